#include "app/tool_page.h"

#include <string>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/edit_view_face.h"
#include "core/document.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

std::u16string ToolPageTextOrKey(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

// The tool page's buttons by row; row 2 only outside plug-in mode.
constexpr int kRow0[] = {kToolPolygonSelect, kToolFreeSelect, kToolRectSelect, kToolEllipseSelect, kToolColourRange};
constexpr int kRow1[] = {kToolFreePaint, kToolClone, kToolMeshWarp, kToolRepair, kToolRedEye};
constexpr int kRow2[] = {kToolCrop, kToolPerspectiveCrop, kToolMove, kToolTransform, kToolText};

const ToolSlot* SlotOf(int toolId)
{
    for (const ToolSlot& slot : GlobalToolSet().kinds)
        if (slot.id == toolId)
            return &slot;
    return nullptr;
}

}  // namespace

CSToolPage::~CSToolPage() = default;

bool CSToolPage::OnCreate()
{
    if (!CSTabPage::OnCreate())
        return false;
    if (!LoadSkinImage(noToolIcon, Resources.painter.SkinPath(u"no.png")))
        return false;
    const RECT panelRect{0, 0, 150, 120};
    if (!panel.Create(this, window, kToolPagePanelId, &panelRect, 2))
        return false;
    AddChild(&panel);
    const RECT noRect{0, 3 * kToolCellSize, kToolCellSize, 4 * kToolCellSize};
    const std::u16string noTip = ToolPageTextOrKey(u"notool");
    if (!panel.AddItem(kNoToolItem, &noRect, 1, nullptr, noTip.c_str(), noToolIcon))
        return false;
    panel.EnableItem(kNoToolItem, false);
    for (int column = 0; column < 5; ++column) {
        if (!AddToolButton(kRow0[column], column, 0) || !AddToolButton(kRow1[column], column, 1))
            return false;
        if (!pluginMode && !AddToolButton(kRow2[column], column, 2))
            return false;
    }
    frameCounter = 0;
    return true;
}

bool CSToolPage::AddToolButton(int toolId, int column, int row)
{
    const RECT cell{column * kToolCellSize, row * kToolCellSize, (column + 1) * kToolCellSize,
                    (row + 1) * kToolCellSize};
    if (CTool* tool = FindTool(toolId))
        return panel.AddItem(toolId, &cell, 2, nullptr, tool->tip, tool->icon);
    // A kind of tool this build does not have: its button shows, greyed, and says so in its tip.
    const ToolSlot* slot = SlotOf(toolId);
    std::u16string tip = slot ? ToolPageTextOrKey(slot->tipKey) : std::u16string();
    tip += tip.empty() ? u"" : u": ";
    tip += ToolPageTextOrKey(u"toolNotAvailable");
    const ImageList& icons = GlobalToolSet().icons;
    const PixelBuffer* picture = slot && slot->iconCell >= 0 && slot->iconCell < static_cast<int>(icons.images.size())
                                     ? icons.images[static_cast<size_t>(slot->iconCell)]
                                     : nullptr;
    if (!panel.AddItem(toolId, &cell, 2, nullptr, tip.c_str(), picture))
        return false;
    panel.EnableItem(toolId, false);
    return true;
}

void CSToolPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&panel))
        panel.SetRect(0, 0, 150, 120);
}

bool CSToolPage::Draw(DWORD now)
{
    if (++frameCounter % kToolPageRefreshFrames == 0)
        PostSpriteMessage(this, SM_TOOL_PAGE_REFRESH, kToolPageRefreshFrames, 0);
    return CSTabPage::Draw(now);
}

void CSToolPage::ReleaseBuffers(bool release)
{
    CSTabPage::ReleaseBuffers(release);
}

bool CSToolPage::SelectTool(CTool* tool)
{
    if (!page)
        return false;
    EditViewFace& view = page->View();
    if (CTool* current = view.currentTool) {
        if (current->IsBusy())
            return false;
        if (current->GetKind() >= kToolKindOrdinary)
            current->Deactivate();
    }
    view.SetTool(tool);
    panel.UncheckAll();
    bool selected = false;
    if (tool) {
        if (!tool->Activate()) {
            // The refusing tool is current now: dropping it asks it and deactivates it.
            SelectTool(nullptr);
            return false;
        }
        panel.SetItemChecked(tool->id, true);
        selected = true;
    }
    panel.EnableItem(kNoToolItem, selected);
    panel.dirty = 1;
    view.PlaceSelectionPanel();
    return tool == nullptr || selected;
}

void CSToolPage::RefreshButtons()
{
    if (!page || !IsSpriteAlive(&panel))
        return;
    COVDoc& doc = page->Document();
    bool oneLayer;
    bool movable;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        oneLayer = doc.layers.size() == 1;
        const COVLayer* layer = doc.GetCurrentLayer();
        movable = layer && layer->positioned;
    }
    const auto enableBuilt = [this](int toolId, bool enable) {
        if (FindTool(toolId))
            panel.EnableItem(toolId, enable);
    };
    enableBuilt(kToolPerspectiveCrop, oneLayer);
    enableBuilt(kToolMove, movable);
    enableBuilt(kToolTransform, movable);
}

int64_t CSToolPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_TOOL_PAGE_REFRESH) {
        RefreshButtons();
    } else if (message && message->message == SM_PANEL_CLICK && message->sender == &panel) {
        const int item = static_cast<int>(message->wparam);
        if (item == kNoToolItem) {
            SelectTool(nullptr);
        } else if (item == kToolColourRange) {
            // The colour range is a dialog that the tool runs when it is activated; it never stays.
            if (CTool* range = FindTool(item)) {
                range->Activate();
                SelectTool(nullptr);
            }
        } else if (CTool* tool = FindTool(item)) {
            SelectTool(tool);
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}
