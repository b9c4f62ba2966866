#include "tools/tools.h"

#include <string>

#include "app/contracts/command_ids.h"
#include "app/contracts/edit_page_face.h"
#include "app/contracts/services.h"
#include "tools/colour_range.h"
#include "tools/tool_common.h"
#include "tools/tool_set.h"
#include "ui/message_box.h"

namespace {

// The editor's menu commands select their tool through the page's tool page; a tool the start-up
// could not create says so.
void SelectToolOfPage(EditPageFace* page, int toolId)
{
    if (!page)
        return;
    CTool* tool = FindTool(toolId);
    if (!tool) {
        const std::u16string text = ToolText(u"toolNotAvailable");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    page->SelectTool(tool);
}

}  // namespace

void InstallTools(AppServices& services)
{
    // After a background change the cut-out is placed with the free transform, once it is built.
    services.selectFreeTransformTool = [](EditPageFace* page) {
        if (page && FindTool(kToolTransform))
            page->SelectTool(FindTool(kToolTransform));
    };
    DescribeToolKinds();
    services.createTools = [] { return CreateTools(); };
    services.colourRangeTarget = ActiveEditPageTarget;
    services.RegisterEditorDialog(cmd::kCrop, [](EditorCommandContext& commands) {
        SelectToolOfPage(commands.page, kToolCrop);
    });
    services.RegisterEditorDialog(cmd::kFreeCrop, [](EditorCommandContext& commands) {
        SelectToolOfPage(commands.page, kToolPerspectiveCrop);
    });
    services.RegisterEditorDialog(cmd::kShape, [](EditorCommandContext& commands) {
        SelectToolOfPage(commands.page, kToolMeshWarp);
    });
    services.RegisterEditorDialog(cmd::kRepairTool, [](EditorCommandContext& commands) {
        SelectToolOfPage(commands.page, kToolRepair);
    });
    services.RegisterEditorDialog(cmd::kRedEyeTool, [](EditorCommandContext& commands) {
        SelectToolOfPage(commands.page, kToolRedEye);
    });
}
