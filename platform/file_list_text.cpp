#include "platform/file_list_text.h"

namespace {

constexpr uint32_t kFileListHeaderSize = 20;
constexpr uint32_t kFileListWide = 2;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The local path a file URI names, or empty for anything else.
std::string LocalPathOf(std::string_view uri)
{
    while (!uri.empty() && (uri.back() == ' ' || uri.back() == '\t'))
        uri.remove_suffix(1);
    if (!StartsWithNoCase(uri, "file:"))
        return {};
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return {};
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost")))
            return {};
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return {};
    // A query or fragment is no part of a file name.
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            if (i + 2 >= rest.size())
                return {};
            const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
            if (hi < 0 || lo < 0)
                return {};
            const char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0')
                return {};
            path.push_back(c);
            i += 2;
        } else if (static_cast<unsigned char>(rest[i]) < 0x20 || rest[i] == 0x7F) {
            return {};  // never in a URI; a raw NUL would cut the name short at the system call
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line))
            return;
        start = end + 1;
    }
}

void AppendUriPaths(std::string_view text, std::vector<std::string>* paths)
{
    ForEachLine(text, [paths](std::string_view line) {
        if (!line.empty() && line[0] != '#') {
            std::string path = LocalPathOf(line);
            if (!path.empty())
                paths->push_back(std::move(path));
        }
        return true;
    });
}

void Put32(std::string* bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<std::string> ParseUriList(std::string_view text)
{
    std::vector<std::string> paths;
    AppendUriPaths(text, &paths);
    return paths;
}

bool ParseCopiedFiles(std::string_view text, bool* cut, std::vector<std::string>* paths)
{
    const size_t end = text.find('\n');
    std::string_view first = text.substr(0, end);
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    if (first != "copy" && first != "cut")
        return false;
    *cut = first == "cut";
    paths->clear();
    if (end != std::string_view::npos)
        AppendUriPaths(text.substr(end + 1), paths);
    return true;
}

std::string PercentEncodePath(std::string_view path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return encoded;
}

std::string MakeFileUri(std::string_view path)
{
    return "file://" + PercentEncodePath(path);
}

std::string MakeUriList(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += MakeFileUri(path) + "\r\n";
    return text;
}

std::string MakeCopiedFiles(const std::vector<std::string>& paths, bool cut)
{
    std::string text = cut ? "cut" : "copy";
    for (const std::string& path : paths)
        text += "\n" + MakeFileUri(path);
    return text;
}

std::string MakeFileListBlock(const std::vector<std::u16string>& paths)
{
    std::string bytes;
    Put32(&bytes, kFileListHeaderSize);
    Put32(&bytes, 0);
    Put32(&bytes, 0);
    Put32(&bytes, 0);
    Put32(&bytes, kFileListWide);
    for (const std::u16string& path : paths) {
        for (const char16_t unit : path) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        bytes.append(2, '\0');
    }
    bytes.append(2, '\0');
    return bytes;
}

bool ParseFileListBlock(const uint8_t* block, size_t size, std::vector<std::u16string>* paths)
{
    if (!block || size < kFileListHeaderSize)
        return false;
    const uint32_t offset = Get32(block);
    if (offset < kFileListHeaderSize || offset > size || Get32(block + 16) == 0)
        return false;
    paths->clear();
    std::u16string current;
    for (size_t at = offset; at + 1 < size; at += 2) {
        const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
        if (unit != 0) {
            current.push_back(unit);
            continue;
        }
        if (current.empty())
            break;
        paths->push_back(std::move(current));
        current.clear();
    }
    if (!current.empty())
        paths->push_back(std::move(current));
    return true;
}

std::vector<std::u16string> SplitZeroTerminatedList(const char16_t* list, size_t units)
{
    std::vector<std::u16string> paths;
    if (!list)
        return paths;
    size_t start = 0;
    for (size_t i = 0; i < units; ++i) {
        if (list[i] != 0)
            continue;
        if (i == start)
            break;
        paths.emplace_back(list + start, i - start);
        start = i + 1;
    }
    if (start < units && list[start] != 0) {
        size_t end = start;
        while (end < units && list[end] != 0)
            ++end;
        paths.emplace_back(list + start, end - start);
    }
    return paths;
}
