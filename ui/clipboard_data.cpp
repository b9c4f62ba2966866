#include "ui/clipboard_data.h"

#include <cstring>
#include <new>
#include <string>

#include "core/text16.h"
#include "platform/clipboard.h"

std::unique_ptr<uint8_t[]> CopyClipboardData(UINT format, size_t* byteCount)
{
    if (byteCount)
        *byteCount = 0;
    if (format != CF_UNICODETEXT && format != CF_TEXT)
        return nullptr;
    std::u16string text;
    if (!ReadClipboardText(&text))
        return nullptr;
    std::string bytes;
    if (format == CF_UNICODETEXT) {
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        bytes.append(2, '\0');
    } else {
        bytes = Utf16ToUtf8(text);
        bytes.push_back('\0');
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes.size()]);
    if (!copy)
        return nullptr;
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    if (byteCount)
        *byteCount = bytes.size();
    return copy;
}
