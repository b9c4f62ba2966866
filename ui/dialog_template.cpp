#include "ui/dialog_template.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. False on any fault.
bool DecodeUtf8Strict(std::string_view bytes, std::u16string* out)
{
    out->clear();
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        uint32_t code;
        size_t length;
        if (b0 < 0x80) {
            code = b0;
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            code = b0 & 0x1F;
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            code = b0 & 0x0F;
            length = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            code = b0 & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<uint8_t>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            code = code << 6 | (b & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

// Captions come from the parser (always valid) or from code; an unpaired surrogate is written as
// U+FFFD so that the output stays UTF-8.
void AppendUtf8(std::string* out, std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | code >> 6));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | code >> 12));
            out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | code >> 18));
            out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
}

void AppendQuoted(std::string* out, std::u16string_view text)
{
    std::string utf8;
    AppendUtf8(&utf8, text);
    out->push_back('"');
    for (char c : utf8) {
        if (c == '"')
            out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

// Reads the fields of one line: plain words and quoted strings, separated by exactly one space.
class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    bool AtEnd() const { return pos_ >= line_.size(); }

    bool Word(std::string_view* out)
    {
        if (!Separator() || AtEnd() || line_[pos_] == '"' || line_[pos_] == ' ')
            return false;
        const size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] != ' ')
            ++pos_;
        *out = line_.substr(start, pos_ - start);
        return true;
    }

    bool Number(int32_t* out, int32_t low, int32_t high)
    {
        std::string_view word;
        if (!Word(&word))
            return false;
        // Canonical decimals only: no sign but a leading minus, no leading zeros, no "-0".
        const bool negative = word[0] == '-';
        const std::string_view digits = negative ? word.substr(1) : word;
        if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && (digits.size() > 1 || negative)))
            return false;
        int64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (negative)
            value = -value;
        if (value < low || value > high)
            return false;
        *out = static_cast<int32_t>(value);
        return true;
    }

    bool Quoted(std::u16string* out, size_t maxUnits)
    {
        if (!Separator() || AtEnd() || line_[pos_] != '"')
            return false;
        ++pos_;
        std::string bytes;
        for (;;) {
            if (pos_ >= line_.size())
                return false;
            const char c = line_[pos_++];
            if (c == '"') {
                if (pos_ < line_.size() && line_[pos_] == '"') {
                    bytes.push_back('"');
                    ++pos_;
                    continue;
                }
                break;
            }
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                return false;
            bytes.push_back(c);
        }
        return DecodeUtf8Strict(bytes, out) && out->size() <= maxUnits;
    }

private:
    // The first field follows the keyword, which the caller has consumed with the separator.
    bool Separator()
    {
        if (pos_ == 0)
            return true;
        if (pos_ >= line_.size() || line_[pos_] != ' ')
            return false;
        ++pos_;
        return true;
    }

    std::string_view line_;
    size_t pos_ = 0;
};

bool ValidClassName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxTemplateClassName)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '"'; });
}

}  // namespace

const DialogTemplate* DialogTemplateSet::Find(int32_t id) const
{
    for (const DialogTemplate& dialog : dialogs)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}

bool ParseDialogTemplates(std::string_view text, DialogTemplateSet* out, std::string* error)
{
    DialogTemplateSet set;
    std::set<int32_t> ids;
    std::vector<std::string> comments;
    DialogTemplate* open = nullptr;
    size_t lineNumber = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "dialog templates, line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        ++lineNumber;
        const size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return fail("the last line has no line feed");
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > kMaxTemplateLine)
            return fail("line too long");
        if (line.empty() || line[0] == '#') {
            if (open)
                return fail("comment inside a dialog");
            comments.emplace_back(line);
            continue;
        }
        LineReader reader(line);
        std::string_view keyword;
        if (!reader.Word(&keyword))
            return fail("expected a keyword");
        if (keyword == "DIALOG") {
            if (open)
                return fail("DIALOG before END");
            if (set.dialogs.size() >= kMaxDialogTemplates)
                return fail("too many dialogs");
            DialogTemplate dialog;
            if (!reader.Number(&dialog.id, 1, 65535) || !reader.Quoted(&dialog.caption, kMaxTemplateCaption) ||
                !reader.Number(&dialog.cx, 0, kMaxTemplateDialogUnits) ||
                !reader.Number(&dialog.cy, 0, kMaxTemplateDialogUnits) || !reader.AtEnd())
                return fail("expected DIALOG id \"caption\" width height");
            if (!ids.insert(dialog.id).second)
                return fail("dialog " + std::to_string(dialog.id) + " is defined twice");
            dialog.leadingComments.swap(comments);
            set.dialogs.push_back(std::move(dialog));
            open = &set.dialogs.back();
        } else if (keyword == "FONT") {
            if (!open || open->hasFont || !open->items.empty())
                return fail("FONT belongs right after DIALOG");
            if (!reader.Number(&open->points, 1, 0x7FFF) || !reader.Number(&open->weight, 0, 1000) ||
                !reader.Number(&open->italic, 0, 1) || !reader.Quoted(&open->face, 31) || open->face.empty() ||
                !reader.AtEnd())
                return fail("expected FONT points weight italic \"face\"");
            open->hasFont = true;
        } else if (keyword == "CONTROL") {
            if (!open)
                return fail("CONTROL outside a dialog");
            if (open->items.size() >= kMaxTemplateItems)
                return fail("too many controls");
            DialogItemTemplate item;
            std::u16string className;
            if (!reader.Quoted(&className, kMaxTemplateClassName) || !reader.Number(&item.id, -1, 65535) ||
                !reader.Quoted(&item.caption, kMaxTemplateCaption) ||
                !reader.Number(&item.x, -kMaxTemplateDialogUnits - 1, kMaxTemplateDialogUnits) ||
                !reader.Number(&item.y, -kMaxTemplateDialogUnits - 1, kMaxTemplateDialogUnits) ||
                !reader.Number(&item.cx, 0, kMaxTemplateDialogUnits) ||
                !reader.Number(&item.cy, 0, kMaxTemplateDialogUnits) || !reader.AtEnd())
                return fail("expected CONTROL \"class\" id \"caption\" x y width height");
            item.className.assign(className.begin(), className.end());
            if (!std::all_of(className.begin(), className.end(), [](char16_t c) { return c < 0x80; }) ||
                !ValidClassName(item.className))
                return fail("a class name is printable ASCII without spaces");
            open->items.push_back(std::move(item));
        } else if (keyword == "END") {
            if (!open || !reader.AtEnd())
                return fail("END without DIALOG");
            open = nullptr;
        } else {
            return fail("unknown keyword");
        }
    }
    if (open)
        return fail("the last dialog has no END");
    set.trailingComments.swap(comments);
    *out = std::move(set);
    if (error)
        error->clear();
    return true;
}

std::string WriteDialogTemplates(const DialogTemplateSet& set)
{
    std::string out;
    auto number = [&out](int32_t value) {
        out.push_back(' ');
        out += std::to_string(value);
    };
    for (const DialogTemplate& dialog : set.dialogs) {
        for (const std::string& comment : dialog.leadingComments)
            out += comment + "\n";
        out += "DIALOG";
        number(dialog.id);
        out.push_back(' ');
        AppendQuoted(&out, dialog.caption);
        number(dialog.cx);
        number(dialog.cy);
        out.push_back('\n');
        if (dialog.hasFont) {
            out += "FONT";
            number(dialog.points);
            number(dialog.weight);
            number(dialog.italic);
            out.push_back(' ');
            AppendQuoted(&out, dialog.face);
            out.push_back('\n');
        }
        for (const DialogItemTemplate& item : dialog.items) {
            out += "CONTROL ";
            AppendQuoted(&out, std::u16string(item.className.begin(), item.className.end()));
            number(item.id);
            out.push_back(' ');
            AppendQuoted(&out, item.caption);
            number(item.x);
            number(item.y);
            number(item.cx);
            number(item.cy);
            out.push_back('\n');
        }
        out += "END\n";
    }
    for (const std::string& comment : set.trailingComments)
        out += comment + "\n";
    return out;
}

namespace {

int RoundUnits(int32_t units, int base, int divisor)
{
    return static_cast<int>(static_cast<double>(units) * base / divisor + 0.5);
}

}  // namespace

DialogLayout DialogTemplateLayout(const DialogTemplate& dialog)
{
    DialogLayout layout;
    layout.clientWidth = RoundUnits(dialog.cx, kDialogBaseUnitX, 4);
    layout.clientHeight = RoundUnits(dialog.cy, kDialogBaseUnitY, 8);
    layout.items.reserve(dialog.items.size());
    for (const DialogItemTemplate& item : dialog.items) {
        const int x = RoundUnits(item.x, kDialogBaseUnitX, 4);
        const int y = RoundUnits(item.y, kDialogBaseUnitY, 8);
        layout.items.push_back(
            {x, y, x + RoundUnits(item.cx, kDialogBaseUnitX, 4), y + RoundUnits(item.cy, kDialogBaseUnitY, 8)});
    }
    return layout;
}
