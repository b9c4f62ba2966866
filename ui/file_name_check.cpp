#include "ui/file_name_check.h"

#include "core/file_names.h"
#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

bool AcceptTypedFileName(std::u16string_view name)
{
    if (IsSingleFileName(name))
        return true;
    const char16_t* key = HasControlCode(name) ? u"renameControlCode" : u"renameBadName";
    const char16_t* text = Resources.Text(key);
    ShowMessageBox(text ? text : key, kMessageIconError, kMessageButtonsOk);
    return false;
}

OpenFileAnswer AskCheckedSaveFileName(const std::u16string& filters, const std::filesystem::path& suggested,
                                      std::filesystem::path* chosen, int* filterIndex, bool confirmOverwrite)
{
    std::filesystem::path asked = suggested;
    int index = filterIndex ? *filterIndex : 0;
    while (true) {
        std::filesystem::path answer;
        const OpenFileAnswer result = AskSaveFileName(filters, asked, &answer, &index, confirmOverwrite);
        if (result != OpenFileAnswer::kChosen)
            return result;
        // The folder is one the dialog showed; the name is what was typed or pasted.
        if (AcceptTypedFileName(PathToUtf16(answer.filename()))) {
            if (chosen)
                *chosen = answer;
            if (filterIndex)
                *filterIndex = index;
            return result;
        }
        asked = answer;
    }
}
