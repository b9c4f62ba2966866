#include "album/album_prompts.h"

#include <filesystem>
#include <string>

#include "album/folder_tree.h"
#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

const char16_t* AlbumPromptText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

class AlbumMessageBoxes final : public FileOperationResponder {
public:
    ReplaceAnswer AskReplace(const std::filesystem::path& source, const std::filesystem::path& target) override
    {
        const std::u16string text = FormatText(AlbumPromptText(u"fileop_replace"), {std::u16string_view(PathToUtf16(target))});
        return ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) == kMessageYesId
                   ? ReplaceAnswer::Yes
                   : ReplaceAnswer::No;
    }

    void ReportError(const std::filesystem::path& item, const char16_t* messageKey, const std::string& detail) override
    {
        std::u16string text = AlbumPromptText(messageKey);
        text += u"\n" + PathToUtf16(item);
        if (!detail.empty())
            text += u"\n" + Utf8ToUtf16(detail);
        ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
    }
};

}  // namespace

FileOperationResponder* MessageBoxResponder()
{
    static AlbumMessageBoxes responder;
    return &responder;
}

bool AskPlaceName(std::u16string* text, int maximumLength)
{
    std::u16string buffer = *text;
    buffer.resize(static_cast<size_t>(maximumLength) + 1, u'\0');
    const char16_t* title = Resources.Text(u"RenameGPS");
    const char16_t* prompt = Resources.Text(u"RenameGPSTip");
    if (!AskString(buffer.data(), maximumLength, title ? title : u"RenameGPS", prompt ? prompt : u"RenameGPSTip"))
        return false;
    text->assign(buffer.c_str());
    return true;
}

std::u16string FolderNameRefusal(std::u16string_view typed, const char16_t* badNameKey)
{
    const auto text = [](const char16_t* key) {
        const char16_t* found = Resources.Text(key);
        return found && *found ? std::u16string(found) : std::u16string(key);
    };
    if (!IsSingleFolderName(typed))
        return text(HasControlCode(typed) ? u"folderControlCode" : badNameKey);
    if (const int bytes = FolderNameBytes(typed); bytes > kFolderNameMaxBytes)
        return FormatText(text(u"AlbumFolderNameLong"), {kFolderNameMaxBytes, bytes});
    return {};
}
