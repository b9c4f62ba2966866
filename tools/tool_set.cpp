#include "tools/tool_set.h"

#include <string>

#include "tools/brush_tools.h"
#include "tools/crop_tool.h"
#include "tools/free_crop_tool.h"
#include "tools/mesh_warp_tool.h"
#include "tools/move_tool.h"
#include "tools/colour_range.h"
#include "tools/selection_tools.h"
#include "tools/text_tool.h"
#include "tools/tool_common.h"
#include "tools/transform_tool.h"
#include "ui/resource_manager.h"

// The tools live for the whole run: they are made on first use and never destroyed, so that no
// sprite of theirs outlives the toolkit's registries at exit.
CCropTool& CropTool()
{
    static CCropTool& tool = *new CCropTool;
    return tool;
}

CFreeCropTool& FreeCropTool()
{
    static CFreeCropTool& tool = *new CFreeCropTool;
    return tool;
}

void DescribeToolKinds()
{
    ToolSet& set = GlobalToolSet();
    if (!set.kinds.empty())
        return;
    set.tools.reserve(32);
    // id, icon cell, tip key, log name, tool-page column and row, the tool when built.
    set.kinds = {
        {kToolPolygonSelect, 0, u"toolPolygon", "Polygon", 0, 0, &PolygonSelTool()},
        {kToolColourRange, 3, u"toolRange", "ColorRange", 4, 0, &ColorRangeTool()},
        {kToolCrop, 12, u"toolCrop", "Crop", 0, 2, &CropTool()},
        {kToolPerspectiveCrop, 13, u"toolFreeCrop", "Free Crop", 1, 2, &FreeCropTool()},
        {kToolMeshWarp, 8, u"toolShape", "Shape Change", 2, 1, &ShapeChangeTool()},
        {kToolRepair, 9, u"toolRepair", "Repair", 3, 1, &RepairTool()},
        {kToolRedEye, 10, u"toolRedeye", "Redeye", 4, 1, &RedeyeTool()},
        {kToolMove, 14, u"toolMove", "Move", 2, 2, &MoveTool()},
        {kToolTransform, 15, u"toolTrans", "Transform", 3, 2, &TransTool()},
        {kToolText, 16, u"toolText", "Text", 4, 2, &TextTool()},
        {kToolFreeSelect, 4, u"toolFreeSel", "Free select", 1, 0, &FreeSelTool()},
        {kToolRectSelect, 1, u"toolRectSel", "Rect sel", 2, 0, &RectSelTool()},
        {kToolEllipseSelect, 2, u"toolRoundSel", "Round", 3, 0, &RoundSelTool()},
        {kToolFreePaint, 7, u"toolFreePaint", "Free Paint", 0, 1, &FreePaintTool()},
        {kToolClone, 6, u"toolCamera", "Camera", 1, 1, &CameraTool()},
    };
}

bool CreateTools()
{
    DescribeToolKinds();
    ToolSet& set = GlobalToolSet();
    WriteLogLine(&Resources, "Create tools");
    ClearImageList(&set.icons);
    if (!LoadImageStrip(&set.icons, Resources.painter.SkinPath(u"toolbar.png"), 24))
        return false;
    WriteLogLine(&Resources, "Create tools - Image List OK");
    // Without our own cursors the tools show the standard ones; they still work.
    if (!RegisterCropCursors())
        WriteLogLine(&Resources, "Create tools - crop cursors missing");
    if (!RegisterSelectionCursors())
        WriteLogLine(&Resources, "Create tools - selection cursors missing");
    std::vector<CTool*> created;
    for (const ToolSlot& slot : set.kinds) {
        if (!slot.tool)
            continue;
        const PixelBuffer* cell = slot.iconCell < static_cast<int>(set.icons.images.size())
                                      ? set.icons.images[static_cast<size_t>(slot.iconCell)]
                                      : nullptr;
        const std::u16string tip = ToolText(slot.tipKey);
        if (!slot.tool->Create(slot.id, cell, tip.c_str()))
            return false;
        WriteLogLine(&Resources, ("Create tools - " + std::string(slot.logName) + " OK").c_str());
        created.push_back(slot.tool);
    }
    ClearToolSet();
    for (CTool* tool : created) {
        set.tools.push_back(tool);
        RegisterTool(tool);
    }
    return true;
}
