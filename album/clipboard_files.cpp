#include "album/clipboard_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "album/file_progress.h"
#include "core/scoped_fd.h"
#include "core/text16.h"
#include "platform/clipboard.h"
#include "platform/file_list_text.h"
#include "ui/clipboard_data.h"

namespace fs = std::filesystem;

bool PutFilesOnClipboard(const std::vector<fs::path>& files, bool cut)
{
    std::u16string list;
    for (const fs::path& file : files) {
        list += PathToUtf16(file);
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    return ::PutFilesOnClipboard(list.data(), list.size(), cut ? 0 : 1);
}

std::vector<std::pair<fs::path, std::string>> FoldersThatCannotBeRead(const std::vector<fs::path>& items)
{
    std::vector<std::pair<fs::path, std::string>> unreadable;
    for (const fs::path& item : items) {
        std::error_code error;
        if (!fs::is_directory(item, error))
            continue;
        // Listing needs the right to read the folder; reaching its items, the right to look into
        // it, which a look-up of "." inside it needs too.
        const ScopedFd folder(::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (folder.get() < 0 || ::fstatat(folder.get(), ".", &info, 0) != 0)
            unreadable.emplace_back(item, std::strerror(errno));
    }
    return unreadable;
}

bool PasteFilesFromClipboard(const fs::path& folder, FileOperationResponder* responder, FileOperationResult* result)
{
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> block = CopyClipboardData(CF_HDROP, &size);
    std::vector<std::u16string> paths;
    if (!block || !ParseFileListBlock(block.get(), size, &paths) || paths.empty())
        return false;
    bool move = false;
    size_t effectSize = 0;
    if (const std::unique_ptr<uint8_t[]> effect = CopyClipboardData(CF_PREFERRED_DROPEFFECT, &effectSize);
        effect && effectSize >= 4) {
        uint32_t value = 0;
        std::memcpy(&value, effect.get(), 4);
        move = value == 2;
    }
    std::vector<fs::path> items;
    for (const std::u16string& path : paths)
        items.push_back(PathFromUtf16(path));
    const FileOperationResult done = TransferFilesShowingProgress(items, folder, move, responder);
    EmptyClipboard();
    if (result)
        *result = done;
    return true;
}
