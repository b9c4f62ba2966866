#include "app/layer_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "formats/open_document.h"
#include "ui/clipboard_data.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

namespace {

constexpr int kLayerToolCell = 28;
constexpr int kLayerToolCells = 10;
constexpr int kArrowCellFirst = 8;
constexpr int kArrowCellWidth = 12;
constexpr int kBlendNameSize = 12;
constexpr int kBlendNameMaxUnits = 30;
constexpr int kTipNameMargin = 55;
constexpr int kOpacityBarWidth = 93;
constexpr int kSelectedRowBrighten = 64;
constexpr int kHiddenEyeOpacity = 100;
constexpr uint16_t kLayerCheckerLight = 60000;
constexpr uint16_t kLayerCheckerDark = 30000;

const char16_t* LayerPageText(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : u"";
}

bool Inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool Empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Widened(RECT r, int left, int right)
{
    r.left -= left;
    r.right += right;
    return r;
}

struct BlendModeEntry {
    int mode;
    const char16_t* key;
    const char16_t* tip;
};

// The modes the menu offers, in its order; 3 and 4 are not offered.
constexpr BlendModeEntry kBlendModes[] = {
    {kBlendNormal, u"bmnormal", nullptr},          {kBlendDarken, u"bmdarken", u"mtipDarken"},
    {kBlendLighten, u"bmlighten", u"mtipLighten"}, {kBlendMultiply, u"bmmul", u"mtipMul"},
    {kBlendScreen, u"bmscreen", u"mtipScreen"},    {kBlendOverlay, u"bmoverlay", u"mtipOverlay"},
    {kBlendHardLight, u"bmhardlight", u"mtipHard"}, {kBlendSoftLight, u"bmsoftlight", u"mtipSoft"},
    {kBlendDifference, u"bmdif", u"mtipdif"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Thumbnails and names.

bool MakeLayerThumbnail(const COVDoc* doc, const COVLayer* layer, PixelBuffer* out)
{
    const int64_t W = doc ? doc->width : 0;
    const int64_t H = doc ? doc->height : 0;
    if (W <= 0 || H <= 0 || !layer)
        return false;
    // A sliver of a canvas still gets a one-pixel thumbnail, never an empty one.
    int tw = kLayerThumbnailSize, th = kLayerThumbnailSize;
    if (H < W)
        th = static_cast<int>(std::max<int64_t>(1, H * kLayerThumbnailSize / W));
    else
        tw = static_cast<int>(std::max<int64_t>(1, W * kLayerThumbnailSize / H));
    ScopedPixelBuffer work;
    if (!AllocBgra16Buffer(work, tw, th))
        return false;
    const PixelBuffer* pixels = &layer->pixels;
    const int lw = pixels->data ? pixels->width : 0;
    const int lh = pixels->data ? pixels->height : 0;
    for (int y = 0; y < th; ++y) {
        Bgra16Pixel* row = Bgra16Row(work, y);
        const int64_t r = y * H / th;
        for (int x = 0; x < tw; ++x) {
            const int64_t k = x * W / tw;
            uint64_t sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int64_t sx = k - layer->x + dx;
                    const int64_t sy = r - layer->y + dy;
                    if (sx < 0 || sy < 0 || sx >= lw || sy >= lh)
                        continue;
                    const Bgra16Pixel& p = Bgra16Row(pixels, static_cast<int>(sy))[sx];
                    sum[0] += p.b;
                    sum[1] += p.g;
                    sum[2] += p.r;
                    sum[3] += p.a;
                    ++n;
                }
            uint64_t sample[4] = {0, 0, 0, 0};
            if (n > 0)
                for (int c = 0; c < 4; ++c)
                    sample[c] = sum[c] / n;
            const uint64_t back = ((x / 5 + y / 5) & 1) ? kLayerCheckerLight : kLayerCheckerDark;
            uint64_t out3[3] = {back, back, back};
            if (sample[3] > 255) {
                const uint64_t a = sample[3] / 256;
                for (int c = 0; c < 3; ++c)
                    out3[c] = a == 255 ? sample[c] : (back * (256 - a) + sample[c] * a) / 256;
            }
            row[x] = {static_cast<uint16_t>(out3[0]), static_cast<uint16_t>(out3[1]), static_cast<uint16_t>(out3[2]),
                      0xFFFF};
        }
    }
    return ConvertToBgra8(work, out);
}

std::u16string BlendModeName(int mode)
{
    const char16_t* key = u"bmnormal";
    for (const BlendModeEntry& entry : kBlendModes)
        if (entry.mode == mode)
            key = entry.key;
    const char16_t* text = Resources.Text(key);
    std::u16string name = text ? text : u"";
    if (name.size() > kBlendNameMaxUnits)
        name = name.substr(0, kBlendNameMaxUnits - 1) + u"..";
    return name;
}

// ---------------------------------------------------------------------------------------------
// The list.

CSLayerList::~CSLayerList()
{
    if (window && IsSpriteAlive(&blendMenu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &blendMenu) != stack.end())
            InputRouterFor(window).ClosePopup(&blendMenu);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(eyeImage);
    FreePixelBuffer(arrowImage);
}

bool CSLayerList::OnCreate()
{
    if (!CFlatSimpleList::OnCreate())
        return false;
    FreePixelBuffer(eyeImage);
    FreePixelBuffer(arrowImage);
    if (!Resources.painter.LoadSkinFile(eyeImage, u"eye.png") ||
        !LoadSkinImage(arrowImage, Resources.painter.BasicPath(u"right.png")))
        return false;
    const RECT menuRect{0, 0, 100, 100};
    return blendMenu.Create(nullptr, window, 100, &menuRect, 201);
}

void CSLayerList::ReleaseBuffers(bool release)
{
    if (release)
        blendMenu.ReleaseBuffers(true);
    CFlatSimpleList::ReleaseBuffers(release);
}

int CSLayerList::IndexOfLayer(const COVLayer* layer) const
{
    return document && layer ? document->FindLayerByImage(&layer->pixels) : -1;
}

COVLayer* CSLayerList::LayerOfRow(int row)
{
    if (!document || row < 0)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int count = document->LayerCount();
    if (row >= static_cast<int>(rows.size()) || static_cast<int>(rows.size()) != count)
        return nullptr;
    auto* node = dynamic_cast<CLayerNode*>(rows[row].node);
    COVLayer* layer = document->GetLayer(count - 1 - row);
    return node && node->layer == layer ? layer : nullptr;
}

void CSLayerList::Record(const char16_t* labelKey)
{
    // A change no step can hold stays; the page tells the user.
    if (history && !AddHistoryStep(history, kStepAttributes, -1, LayerPageText(labelKey), false, 0, nullptr, 0))
        history->KeepUnrecordedChange();
}

int CSLayerList::DrawRow(int i)
{
    if (!document)
        return 0;
    // The UI thread changes the layer list under the document lock.
    std::lock_guard<std::recursive_mutex> documentGuard(document->lock);
    const int count = document ? document->LayerCount() : 0;
    if (i < 0 || i >= static_cast<int>(rows.size()) || static_cast<int>(rows.size()) != count)
        return 0;
    auto* node = dynamic_cast<CLayerNode*>(rows[i].node);
    if (!node || !node->layer || node->layer != document->GetLayer(count - 1 - i))
        return 0;
    COVLayer* layer = node->layer;
    if (!node->thumbnail->data) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        if (!MakeLayerThumbnail(document, layer, node->thumbnail))
            return 0;
    }
    const int rh = rowHeight.load();
    const int c = i * rh - scrollY.load();
    if (c > backBuffer.height)
        return 1;
    if (i == selected.load())
        HighlightRows(i * rh, kSelectedRowBrighten, rh);
    RECT clip{0, 0, 0, 0};
    const RECT thumbFrame{4, c + 4, 46, c + 46};
    DrawFrameRect(&backBuffer, &thumbFrame, 0x808080, 255);
    const PixelBuffer* thumb = node->thumbnail;
    BlendImage(&backBuffer, thumb, 5 + (kLayerThumbnailSize - thumb->width) / 2,
               c + 5 + (kLayerThumbnailSize - thumb->height) / 2, true, &clip, 256);
    if (eyeImage->data)
        BlendImage(&backBuffer, eyeImage, 50, c + 5, true, &clip, layer->visible ? 256 : kHiddenEyeOpacity);
    node->eyeZone = {50, c + 5, 70, c + 21};
    int nameY = c + 25;
    if (layer->positioned) {
        node->blendZone = {80, c + 5, backBuffer.width - 16, c + 21};
        const std::u16string name = BlendModeName(layer->blendMode);
        if (!name.empty() && !Empty(node->blendZone))
            Resources.painter.DrawTextAligned(&backBuffer, name, kBlendNameSize, &node->blendZone, 0xC8C8C8, 1, 1);
        if (arrowImage->data)
            BlendImage(&backBuffer, arrowImage, node->blendZone.right, node->blendZone.top, true, &clip, 256);
        node->opacityZone = {50, c + 21, 145, c + 29};
        DrawFrameRect(&backBuffer, &node->opacityZone, 0xDCDCDC, 255);
        const RECT bar{51, c + 22, 51 + layer->opacity * kOpacityBarWidth / 255, c + 28};
        if (!Empty(bar))
            FillRectBlend(&backBuffer, &bar, 0xC0C0C0, 255);
        nameY = c + 33;
    } else {
        node->blendZone = {0, 0, 0, 0};
        node->opacityZone = {0, 0, 0, 0};
    }
    if (!node->textImage->data) {
        const std::u16string_view text = node->text ? std::u16string_view(*node->text) : std::u16string_view();
        Resources.painter.RenderText(text, node->textImage);
    }
    if (node->textImage->data)
        BlendColorByMask(&backBuffer, node->textImage, 50, nameY, &clip, 220, 220, 220);
    rows[i].textX = 50;
    rows[i].textTop = std::max(0, nameY);
    showSelection = 0;
    return 0;
}

void CSLayerList::OnMouseMove(POINT point, UINT flags)
{
    if (pressed.load()) {
        // A drag scrolls the rows, as in any list.
        CFlatSimpleList::OnMouseMove(point, flags);
        return;
    }
    CMoveOverSprite::OnMouseMove(point, flags);
    POINT barPoint;
    if (scrollBar.HitFromOwner(point, &barPoint))
        return;
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    InputRouter* router = window ? &InputRouterFor(window) : nullptr;
    if (!inside) {
        if (router && router->TipShown())
            router->HideTip();
        return;
    }
    const int row = RowFromPoint(point);
    hotZone = kLayerZoneNone;
    if (row != hoverRow.load()) {
        hoverRow = row;
        dirty = 1;
        bool showTip = false;
        std::u16string name;
        if (row >= 0) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            CTreeNode* node = rows[row].node;
            if (!node->textImage->data && node->text)
                Resources.painter.RenderText(*node->text, node->textImage);
            if (node->textImage->data && node->textImage->width > Width() - kTipNameMargin) {
                showTip = true;
                name = node->text ? *node->text : std::u16string();
            }
        }
        if (router) {
            if (showTip) {
                POINT at;
                PointToWindow(&at, {0, (row + 1) * rowHeight.load() - scrollY.load()});
                router->ShowTip(at.x, at.y, name, true, false);
            } else if (router->TipShown()) {
                router->HideTip();
            }
        }
    }
    if (row >= 0) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (auto* node = dynamic_cast<CLayerNode*>(rows[row].node)) {
            if (!Empty(node->eyeZone) && Inside(node->eyeZone, point))
                hotZone = kLayerZoneEye;
            if (!Empty(node->blendZone) && Inside(Widened(node->blendZone, 0, 16), point))
                hotZone = kLayerZoneBlend;
            if (!Empty(node->opacityZone) && Inside(Widened(node->opacityZone, 3, 3), point))
                hotZone = kLayerZoneOpacity;
        }
    }
    OnSetCursor(point);
}

bool CSLayerList::OnSetCursor(POINT point)
{
    POINT childPoint;
    if (CMessageSprite* child = ForwardTarget(point, &childPoint))
        return child->OnSetCursor(childPoint);
    if (window)
        window->SetCursorId(hoverRow.load() >= 0 && hotZone.load() != kLayerZoneNone ? IDC_HAND : IDC_ARROW);
    return true;
}

void CSLayerList::OnLButtonDown(POINT point, UINT flags)
{
    POINT barPoint;
    const int row = hoverRow.load();
    const int zone = hotZone.load();
    if (!scrollBar.HitFromOwner(point, &barPoint) && row >= 0 && zone != kLayerZoneNone) {
        if (zone == kLayerZoneEye)
            ToggleVisible(row);
        else if (zone == kLayerZoneBlend)
            ShowBlendMenu();
        else
            SetOpacity(row, point.x);
        return;
    }
    if (page)
        page->DropTool();
    CFlatSimpleList::OnLButtonDown(point, flags);
}

void CSLayerList::ToggleVisible(int row)
{
    COVLayer* layer = LayerOfRow(row);
    if (!layer)
        return;
    layer->visible = layer->visible ? 0 : 1;
    document->dirty = 1;
    dirty = 1;
    Record(u"hisHideShowLayer");
}

void CSLayerList::SetOpacity(int row, int x)
{
    COVLayer* layer = LayerOfRow(row);
    if (!layer || !layer->positioned)
        return;
    RECT zone;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        zone = static_cast<CLayerNode*>(rows[row].node)->opacityZone;
    }
    const int width = zone.right - zone.left;
    if (width <= 0)
        return;
    layer->opacity = static_cast<uint8_t>(std::clamp((x - zone.left) * 255 / width, 0, 255));
    document->dirty = 1;
    dirty = 1;
    Record(u"hisLayerOpacity");
}

void CSLayerList::ShowBlendMenu()
{
    const int row = hoverRow.load();
    COVLayer* layer = LayerOfRow(row);
    if (!layer || !layer->positioned || !window || !IsSpriteAlive(&blendMenu))
        return;
    RECT zone;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        zone = static_cast<CLayerNode*>(rows[row].node)->blendZone;
    }
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &blendMenu) == stack.end())
        blendMenu.ReleaseBuffers(false);
    for (const BlendModeEntry& entry : kBlendModes) {
        const int id = kCommandBlendBase + entry.mode;
        blendMenu.AddItem(nullptr, id, LayerPageText(entry.key), nullptr, nullptr, nullptr, nullptr);
        if (entry.tip)
            blendMenu.SetItemTip(id, LayerPageText(entry.tip));
    }
    blendMenuLayer_ = layer;
    POINT corner;
    PointToWindow(&corner, {zone.right, zone.top});
    InputRouterFor(window).TrackPopupMenu(&blendMenu, corner, true, false, this);
}

void CSLayerList::SetBlendMode(int row, int mode)
{
    if (row < 0 || mode < 0 || mode > kHighestBlendMode)
        return;
    COVLayer* layer = LayerOfRow(row);
    if (!layer || !layer->positioned || layer->blendMode == mode)
        return;
    layer->blendMode = static_cast<uint8_t>(mode);
    document->dirty = 1;
    dirty = 1;
    Record(u"hisChangeBlendMode");
}

int64_t CSLayerList::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MENU_CHOICE && message->sender == &blendMenu) {
        const int64_t mode = message->wparam - kCommandBlendBase;
        const int index = IndexOfLayer(blendMenuLayer_);
        blendMenuLayer_ = nullptr;
        if (mode >= 0 && mode < 100 && index >= 0)
            SetBlendMode(document->LayerCount() - 1 - index, static_cast<int>(mode));
    }
    return CFlatSimpleList::OnSpriteMessage(message);
}

// ---------------------------------------------------------------------------------------------
// The page.

CSLayerPage::CSLayerPage(const char16_t* title) : CSTabPage(title)
{
    layerList.page = this;
}

CSLayerPage::~CSLayerPage()
{
    if (window && IsSpriteAlive(&newLayerMenu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &newLayerMenu) != stack.end())
            InputRouterFor(window).ClosePopup(&newLayerMenu);
    }
    RemoveChild(&layerList);
    RemoveChild(&buttonPanel);
    std::lock_guard<std::recursive_mutex> guard(lock);
    DestroyImageList(&buttonIcons);
}

void CSLayerPage::SetDocument(COVDoc* doc)
{
    document = doc;
    layerList.document = doc;
}

void CSLayerPage::SetHistory(HistoryStore* store)
{
    history = store;
    layerList.history = store;
}

bool CSLayerPage::OnCreate()
{
    const int w = Width();
    const int h = Height();
    const RECT listRect{kLayerButtonColumn, 0, std::max(kLayerButtonColumn, w), h};
    if (!layerList.Create(this, nullptr, 1, &listRect, 2))
        return false;
    layerList.document = document;
    layerList.history = history;
    layerList.rowHeight = kLayerRowHeight;
    AddChild(&layerList);
    ClearImageList(&buttonIcons);
    if (!LoadImageStrip(&buttonIcons, Resources.painter.SkinPath(u"layertool.png"), kLayerToolCell) ||
        static_cast<int>(buttonIcons.images.size()) < kLayerToolCells ||
        !RescaleImageList(&buttonIcons, kArrowCellWidth, kArrowCellFirst, kArrowCellFirst + 2))
        return false;
    const RECT panelRect{0, 0, kLayerButtonColumn, h};
    if (!buttonPanel.Create(this, nullptr, 2, &panelRect, 2))
        return false;
    struct Button {
        int id;
        const char16_t* tip;
        RECT rect;
        int cell;
    };
    const Button table[] = {
        {kLayerButtonNew, u"new layer", {0, 0, 30, 28}, 0},
        {kLayerButtonDelete, u"del layer", {0, 28, 30, 56}, 1},
        {kLayerButtonMerge, u"merge layer", {0, 56, 30, 84}, 2},
        {kLayerButtonRename, u"edit layer", {0, 84, 30, 112}, 3},
        {kLayerButtonSave, u"save layer", {0, 112, 30, 140}, 4},
        {kLayerButtonUp, u"moveup", {0, 175, 15, 195}, 8},
        {kLayerButtonDown, u"movedown", {15, 175, 30, 195}, 9},
    };
    for (const Button& b : table)
        if (!buttonPanel.AddItem(b.id, &b.rect, 1, nullptr, LayerPageText(b.tip), buttonIcons.images[static_cast<size_t>(b.cell)]))
            return false;
    AddChild(&buttonPanel);
    const RECT menuRect{0, 0, 100, 100};
    if (!newLayerMenu.Create(nullptr, window, 100, &menuRect, 201))
        return false;
    UpdateButtons();
    return true;
}

void CSLayerPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&layerList))
        layerList.SetRect(kLayerButtonColumn, 0, std::max(0, w - kLayerButtonColumn), h);
    if (IsSpriteAlive(&buttonPanel))
        buttonPanel.SetRect(0, 0, kLayerButtonColumn, h);
}

void CSLayerPage::ReleaseBuffers(bool release)
{
    if (release) {
        newLayerMenu.ReleaseBuffers(true);
        std::lock_guard<std::recursive_mutex> guard(lock);
        ClearImageList(&buttonIcons);
    }
    CSTabPage::ReleaseBuffers(release);
}

bool CSLayerPage::RefreshList()
{
    if (!document)
        return false;
    const int previous = layerList.selected.load();
    layerList.DeleteAllItems();
    {
        std::lock_guard<std::recursive_mutex> guard(layerList.lock);
        std::lock_guard<std::recursive_mutex> documentGuard(document->lock);
        for (int i = document->LayerCount() - 1; i >= 0; --i) {
            auto* node = new CLayerNode;
            COVLayer* layer = document->GetLayer(i);
            node->SetText(std::u16string_view(layer->name));
            node->layer = layer;
            layerList.rootNode.children.push_back(node);
        }
    }
    if (layerList.root != &layerList.rootNode)
        layerList.SetRoot(&layerList.rootNode);
    else
        layerList.Refresh();
    if (document->GetCurrentLayer()) {
        const int row = document->LayerCount() - 1 - std::clamp(document->currentLayer, 0, document->LayerCount() - 1);
        // The bar glides from the row that was selected before the rebuild.
        layerList.selected = previous;
        layerList.SelectRow(row, false, true);
        layerList.dirty = 1;
        layerList.EnsureRowVisible(row);
    }
    return true;
}

void CSLayerPage::UpdateButtons()
{
    const int count = document ? document->LayerCount() : 0;
    const int current = count > 0 ? std::clamp(document->currentLayer, 0, count - 1) : -1;
    const COVLayer* layer = current >= 0 ? document->GetLayer(current) : nullptr;
    buttonPanel.EnableItem(kLayerButtonDelete, count > 1 && layer && layer->positioned);
    buttonPanel.EnableItem(kLayerButtonMerge, current > 0);
    buttonPanel.EnableItem(kLayerButtonUp, current > 0 && current < count - 1);
    buttonPanel.EnableItem(kLayerButtonDown, current > 1);
}

void CSLayerPage::DropTool()
{
    if (dropTool)
        dropTool();
}

void CSLayerPage::Record(int kind, const char16_t* labelKey)
{
    // A change no step can hold stays; the page tells the user.
    if (history && !AddHistoryStep(history, kind, -1, LayerPageText(labelKey), false, 0, nullptr, 0))
        history->KeepUnrecordedChange();
}

bool CSLayerPage::RoomForLayer()
{
    if (document && document->LayerCount() < kMaxDocumentLayers)
        return true;
    ShowMessageBox(LayerPageText(u"layerlimit"), kMessageIconInfo, kMessageButtonsOk);
    return false;
}

int64_t CSLayerPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &layerList && message->message == SM_TREE_SELECTION && document) {
        auto* node = dynamic_cast<CLayerNode*>(layerList.GetSelectedNode());
        if (node && node->layer != document->GetCurrentLayer()) {
            const int index = layerList.IndexOfLayer(node->layer);
            if (index >= 0) {
                DropTool();
                document->SetCurrentLayer(index);
                Record(kStepAttributes, u"hisLayerChange");
            }
        }
    } else if (message && message->sender == &buttonPanel && message->message == SM_PANEL_CLICK) {
        switch (message->wparam) {
        case kLayerButtonNew: ShowNewLayerMenu(); break;
        case kLayerButtonDelete: DeleteLayer(); break;
        case kLayerButtonMerge: MergeDown(); break;
        case kLayerButtonRename: RenameLayer(); break;
        case kLayerButtonSave: SaveLayer(); break;
        case kLayerButtonUp: MoveLayer(true); break;
        case kLayerButtonDown: MoveLayer(false); break;
        default: break;
        }
        DropTool();
    } else if (message && message->sender == &newLayerMenu && message->message == SM_MENU_CHOICE) {
        switch (message->wparam) {
        case kCommandBlankLayer: NewBlankLayer(); break;
        case kCommandLoadLayer: LoadLayerFromFile(); break;
        case kCommandPaste:
            if (pasteAsLayer)
                pasteAsLayer();
            break;
        default: break;
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CSLayerPage::ShowNewLayerMenu()
{
    if (!window || !IsSpriteAlive(&newLayerMenu))
        return;
    auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &newLayerMenu) == stack.end())
        newLayerMenu.ReleaseBuffers(false);
    newLayerMenu.AddItem(nullptr, kCommandBlankLayer, LayerPageText(u"menublanklayer"), nullptr, nullptr, nullptr, nullptr);
    newLayerMenu.AddItem(nullptr, kCommandLoadLayer, LayerPageText(u"menuloadlayer"), nullptr, nullptr, nullptr, nullptr);
    newLayerMenu.AddItem(nullptr, kCommandPaste, LayerPageText(u"menuPaste"), nullptr, nullptr, nullptr, nullptr);
    const auto& offers = Services().clipboardHasLayerSource;
    newLayerMenu.EnableItem(kCommandPaste, offers && offers());
    POINT corner;
    PointToWindow(&corner, {5, 5});
    InputRouterFor(window).TrackPopupMenu(&newLayerMenu, corner, true, false, this);
}

void CSLayerPage::NewBlankLayer()
{
    if (!document || document->width <= 0 || document->height <= 0 || !RoomForLayer())
        return;
    const std::u16string proposed = FormatText(LayerPageText(u"LayerCount"), {document->LayerCount()});
    char16_t name[kLayerNamePromptLength + 1] = {};
    const size_t kept = std::min<size_t>(proposed.size(), kLayerNamePromptLength);
    std::copy_n(proposed.data(), kept, name);
    POINT at;
    PointToWindow(&at, {-300, 0});
    const auto& ask = Services().namePrompt;
    if (!ask || !ask(name, kLayerNamePromptLength, LayerPageText(u"newlayer"), LayerPageText(u"newLayername"), at))
        return;
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, document->width, document->height))
        return;
    std::memset(image->data, 0, static_cast<size_t>(image->byteCount));
    DropTool();
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        if (!document->AddLayer(image, name, -1))
            return;
    }
    document->dirty = 1;
    Record(kStepDocument, u"newlayer");
}

void CSLayerPage::LoadLayerFromFile()
{
    const auto& choose = Services().openImageFile;
    if (!document || !choose)
        return;
    const std::filesystem::path path = choose(LayerPageText(u"AllSupportFile"));
    if (!path.empty())
        AddLayerFromFile(path);
}

bool CSLayerPage::AddLayerFromFile(const std::filesystem::path& path)
{
    if (!document || document->LayerCount() == 0 || !RoomForLayer())
        return false;
    // In the colours the photo opens in: its profile or EXIF colour space read, as the edit view's
    // own layer from a file reads them.
    ScopedPixelBuffer picture;
    if (!DecodeImageFileSrgb(path, picture) || !picture->data)
        return false;
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, picture->width, picture->height))
        return false;
    ConvertBgra8ToBgra16Srgb(picture, image);
    std::u16string name = PathToUtf16(path.stem());
    if (name.size() > kLayerFileNameLength)
        name.resize(kLayerFileNameLength);
    DropTool();
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        if (!document->AddLayer(image, name.c_str(), -1))
            return false;
    }
    document->dirty = 1;
    Record(kStepDocument, u"newlayer");
    return true;
}

void CSLayerPage::DeleteLayer()
{
    if (!document || document->LayerCount() < 2)
        return;
    const COVLayer* layer = document->GetCurrentLayer();
    if (!layer || !layer->positioned)
        return;
    DropTool();
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        document->DeleteLayer(document->currentLayer);
    }
    document->dirty = 1;
    Record(kStepDocument, u"delLayer");
}

void CSLayerPage::MergeDown()
{
    const COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    if (!layer || !layer->positioned || document->currentLayer <= 0)
        return;
    DropTool();
    if (!COVDoc::MergeLayerDown(document, document->currentLayer))
        return;
    document->dirty = 1;
    Record(kStepDocument, u"hismergedown");
}

void CSLayerPage::RenameLayer()
{
    COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    if (!layer)
        return;
    // The whole name is offered, up to the 31 units the layer keeps (a file's name may be longer
    // than the 28 typed here): a name cut in the prompt would come back on OK as another name.
    const std::u16string_view current(layer->name, Text16Length(layer->name, kLayerNameLength - 1));
    const int room = std::max(kLayerNamePromptLength, static_cast<int>(current.size()));
    char16_t name[kLayerNameLength] = {};
    std::copy(current.begin(), current.end(), name);
    POINT at;
    PointToWindow(&at, {-300, 0});
    const auto& ask = Services().namePrompt;
    if (!ask || !ask(name, room, LayerPageText(u"changelayername"), u"", at))
        return;
    // The answer holds at most room units, which the layer keeps whole.
    const size_t length = Text16Length(name, static_cast<size_t>(room));
    std::fill(std::begin(layer->name), std::end(layer->name), u'\0');
    std::copy_n(name, length, layer->name);
    RefreshList();
    Record(kStepAttributes, u"hischangeLayerName");
}

void CSLayerPage::SaveLayer()
{
    COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
    if (layer && saveLayer)
        saveLayer(layer);
    else if (layer && Services().layerExporter)
        Services().layerExporter(layer);
}

void CSLayerPage::MoveLayer(bool up)
{
    if (!document)
        return;
    const int count = document->LayerCount();
    const int i = document->currentLayer;
    int other = -1;
    if (up && i >= 1 && i < count - 1)
        other = i + 1;
    else if (!up && i >= 2 && i < count)
        other = i - 1;
    if (other < 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(document->lock);
        std::swap(document->layers[static_cast<size_t>(i)], document->layers[static_cast<size_t>(other)]);
        document->SetCurrentLayer(other);
    }
    document->dirty = 1;
    // A whole-document step: the order is part of the document, and later attribute steps replay
    // by layer index.
    Record(kStepDocument, u"hisMoveLayer");
}
