// File lists other programs put on the clipboard: URI lists, copied-files texts and file-list
// blocks from arbitrary bytes. What is read is written back and reads again the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_list_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> paths = ParseUriList(text);
    for (const std::string& path : paths)
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
            __builtin_trap();
    if (ParseUriList(MakeUriList(paths)) != paths)
        __builtin_trap();

    bool cut = false;
    std::vector<std::string> copied;
    if (ParseCopiedFiles(text, &cut, &copied)) {
        bool again = !cut;
        std::vector<std::string> reread;
        if (!ParseCopiedFiles(MakeCopiedFiles(copied, cut), &again, &reread) || again != cut || reread != copied)
            __builtin_trap();
    }

    std::vector<std::u16string> listed;
    if (ParseFileListBlock(data, size, &listed)) {
        const std::string block = MakeFileListBlock(listed);
        std::vector<std::u16string> reread;
        if (!ParseFileListBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), &reread) ||
            reread != listed)
            __builtin_trap();
    }
    return 0;
}
