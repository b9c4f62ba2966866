#include "album/name_order.h"

#include <wchar.h>

#include <mutex>
#include <vector>

#include "core/text16.h"

namespace {

// UTF-16 to the C library's wide characters (code points), surrogate pairs joined; escaped name
// bytes and other lone surrogates stay as their unit.
std::wstring WideOf(std::u16string_view text, bool fold)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = fold ? FoldCase16(text[i]) : text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

std::wstring Transformed(const std::wstring& wide, locale_t locale)
{
    if (locale == static_cast<locale_t>(0))
        return wide;
    std::vector<wchar_t> out(wide.size() * 4 + 16);
    for (;;) {
        const size_t needed = wcsxfrm_l(out.data(), wide.c_str(), out.size(), locale);
        if (needed < out.size())
            return std::wstring(out.data(), needed);
        out.resize(needed + 1);
    }
}

}  // namespace

NameCollation::NameCollation(const char* localeName)
{
    if (localeName && *localeName)
        locale_ = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, localeName, static_cast<locale_t>(0));
}

NameCollation::~NameCollation()
{
    if (locale_ != static_cast<locale_t>(0))
        freelocale(locale_);
}

std::wstring NameCollation::Key(std::string_view name) const
{
    return Key(std::u16string_view(PathBytesToUtf16(name)));
}

std::wstring NameCollation::Key(std::u16string_view name) const
{
    // First the collation of the case-folded name (the C locale's would put "Zebra" before
    // "apfel"), then that of the name itself, then the code units: no two names ever tie.
    std::wstring key = Transformed(WideOf(name, true), locale_);
    key.push_back(L'\0');
    key += Transformed(WideOf(name, false), locale_);
    key.push_back(L'\0');
    key += WideOf(name, false);
    return key;
}

std::shared_ptr<const NameCollation> DesktopNameCollation()
{
    static std::mutex mutex;
    static std::string name;
    static std::shared_ptr<const NameCollation> collation;
    const char* current = setlocale(LC_COLLATE, nullptr);
    const std::string now = current ? current : "C";
    std::lock_guard<std::mutex> guard(mutex);
    if (!collation || now != name) {
        collation = std::make_shared<const NameCollation>(now.c_str());
        name = now;
    }
    return collation;
}
