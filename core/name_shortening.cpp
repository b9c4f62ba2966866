#include "core/name_shortening.h"

#include <algorithm>

#include "core/text16.h"

namespace {

constexpr size_t kMaxExtension = 15;  // with its dot

// Appends text to dest[0..length) within capacity (terminator included); returns the new length.
int Append(char16_t* dest, int length, int capacity, std::u16string_view text)
{
    const int room = std::max(0, capacity - 1 - length);
    const int count = std::min<int>(room, static_cast<int>(text.size()));
    std::copy_n(text.data(), count, dest + length);
    return length + count;
}

}  // namespace

void CopyTextTruncated(char16_t* dest, int capacity, const char16_t* src)
{
    if (!dest || capacity <= 0)
        return;
    const std::u16string_view text(src ? src : u"", src ? Text16Length(src) : 0);
    int length;
    if (static_cast<int64_t>(text.size()) < capacity - 1 || capacity < 3)
        length = Append(dest, 0, capacity, text);
    else
        length = Append(dest, Append(dest, 0, capacity, text.substr(0, capacity - 3)), capacity, u"..");
    dest[length] = 0;
}

void MakeShortFileName(std::u16string_view path, char16_t* dest, int capacity)
{
    if (!dest || capacity <= 0)
        return;
    const size_t slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    std::u16string_view title = name;
    std::u16string_view extension;
    const size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string_view::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
        title = name.substr(0, dot);
        extension = name.substr(dot);
    }
    int length = 0;
    if (static_cast<int64_t>(title.size()) < capacity - 17) {
        length = Append(dest, 0, capacity, title);
    } else {
        const int keep = std::max(0, capacity - 19);
        length = Append(dest, 0, capacity, title.substr(0, keep));
        length = Append(dest, length, capacity, u"..");
    }
    length = Append(dest, length, capacity, extension);
    dest[length] = 0;
}
