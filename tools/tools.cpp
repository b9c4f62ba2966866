#include "tools/tools.h"

#include <string>

#include "app/after_matting.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "tools/tool_common.h"
#include "tools/tool_set.h"
#include "ui/message_box.h"

namespace {

// The editor's menu commands select their tool through the page's tool page; a tool the start-up
// could not create says so.
void SelectToolOfPage(CSEditPage* page, int toolId)
{
    if (!page)
        return;
    CTool* tool = FindTool(toolId);
    if (!tool) {
        const std::u16string text = ToolText(u"toolNotAvailable");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    page->toolPage.SelectTool(tool);
}

}  // namespace

void InstallTools()
{
    // After a background change the cut-out is placed with the free transform, once it is built.
    SelectFreeTransformToolHook() = [](CSEditPage* page) {
        if (page && FindTool(kToolTransform))
            page->toolPage.SelectTool(FindTool(kToolTransform));
    };
    DescribeToolKinds();
    CreateToolsHook() = [] { return CreateTools(); };
    RegisterEditorDialog(cmd::kCrop, [](CEditorCommands& commands) { SelectToolOfPage(commands.page, kToolCrop); });
    RegisterEditorDialog(cmd::kFreeCrop,
                         [](CEditorCommands& commands) { SelectToolOfPage(commands.page, kToolPerspectiveCrop); });
    RegisterEditorDialog(cmd::kShape, [](CEditorCommands& commands) { SelectToolOfPage(commands.page, kToolMeshWarp); });
    RegisterEditorDialog(cmd::kRepairTool, [](CEditorCommands& commands) { SelectToolOfPage(commands.page, kToolRepair); });
    RegisterEditorDialog(cmd::kRedEyeTool, [](CEditorCommands& commands) { SelectToolOfPage(commands.page, kToolRedEye); });
}
