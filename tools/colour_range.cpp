#include "tools/colour_range.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms/tone/colour_adjust.h"
#include "app/contracts/edit_page_face.h"
#include "app/contracts/services.h"
#include "app/contracts/shell_face.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "tools/selection_tools.h"
#include "tools/tool_common.h"
#include "ui/check_box.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

const ColourRangePreset kColourRangePresets[7] = {
    {1, u"R", u"Red", {7712, 15904, 24096, 32288}, 20000, false},
    {2, u"Y", u"Yellow", {8000, 15904, 24096, 26000}, 8912, false},
    {3, u"G", u"Green", {7712, 15904, 24096, 32288}, 63776, false},
    {4, u"C", u"Cyan", {7712, 15904, 24096, 32288}, 52768, false},
    {5, u"B", u"Blue", {7712, 15904, 24096, 32288}, 42016, false},
    {6, u"M", u"Magenta", {7712, 15904, 24096, 32288}, 31008, false},
    {7, u"S", u"selSkin", {14563, 16803, 24925, 29966}, 18204, true},
};

namespace {

constexpr int kCheckerCell = 8;
constexpr int kCheckerDark = 160;
constexpr int kCheckerLight = 240;

int Highlight(int y)
{
    if (y < kRangeT160)
        return 0;
    if (y < kRangeT192)
        return (y - kRangeT160) * 255 / (kRangeT192 - kRangeT160);
    return 255;
}

int Midtone(int y)
{
    if (y < kRangeT64)
        return 0;
    if (y < kRangeT100)
        return (y - kRangeT64) * 255 / (kRangeT100 - kRangeT64);
    if (y < kRangeT160)
        return 255;
    if (y < kRangeT192)
        return 255 + (kRangeT160 - y) * 255 / (kRangeT192 - kRangeT160);
    return 0;
}

int Shadow(int y)
{
    if (y < kRangeT64)
        return 255;
    if (y < kRangeT100)
        return 255 + (kRangeT64 - y) * 255 / (kRangeT100 - kRangeT64);
    return 0;
}

// The part of a layer that lies on the document: document columns [x0, x1) and rows [y0, y1).
struct Coverage {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Coverage CoverageOf(const PixelBuffer* pixels, POINT offset, int width, int height)
{
    Coverage c;
    if (!pixels || !pixels->data)
        return c;
    c.x0 = static_cast<int>(std::clamp<int64_t>(offset.x, 0, width));
    c.y0 = static_cast<int>(std::clamp<int64_t>(offset.y, 0, height));
    c.x1 = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(offset.x) + pixels->width, 0, width));
    c.y1 = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(offset.y) + pixels->height, 0, height));
    return c;
}

const Bgra16Pixel* LayerPixelAt(const PixelBuffer* pixels, POINT offset, int x, int y)
{
    return Bgra16Row(pixels, y - offset.y) + (x - offset.x);
}

void MultiplyBySelection(PixelBuffer* mask, const PixelBuffer& selection)
{
    if (!selection.data || selection.width != mask->width || selection.height != mask->height)
        return;
    for (int32_t i = 0; i < mask->byteCount; ++i)
        mask->data[i] = static_cast<uint8_t>(selection.data[i] * mask->data[i] / 255);
}

bool IsChecked(CDialogSprite* dialog, int id)
{
    auto* box = dynamic_cast<CSCheckBox*>(dialog->GetControl(id));
    return box && box->checked.load() != 0;
}

}  // namespace

void BuildHueWeightTable(const int32_t k[4], int32_t offset, uint8_t table[65536])
{
    for (int i = 0; i < 65536; ++i) {
        const int64_t c = (static_cast<int64_t>(i) + offset) & 0xFFFF;
        int64_t v;
        if (c < k[0])
            v = 0;
        else if (c < k[1])
            v = (c - k[0]) * 255 / (k[1] - k[0]);
        else if (c < k[2])
            v = 255;
        else if (c < k[3])
            v = 255 - (c - k[2]) * 255 / (k[3] - k[2]);
        else
            v = 0;
        table[i] = static_cast<uint8_t>(v);
    }
}

uint8_t ColourRangeValue(const Bgra16Pixel& px, const ColourRangeCriteria& c, const uint8_t* hueWeights)
{
    const bool bands = c.useHighlight || c.useMidtone || c.useShadow;
    if (!c.useHue && !bands)
        return c.useEdge ? 255 : 0;
    const int r = px.r, g = px.g, b = px.b;
    int t = 0;
    if (c.useHue) {
        int l = 0;
        const uint64_t packed = static_cast<uint64_t>(b) | static_cast<uint64_t>(g) << 16 | static_cast<uint64_t>(r) << 32;
        const uint16_t hue = static_cast<uint16_t>(PixelHueLightness(packed, &l));
        const int hueWeight = hueWeights[hue];
        const int h = 32769 - std::abs(l - 32768);
        const int s = h < 32 ? 0 : std::min(256, ((std::abs(r - l) + std::abs(g - l) + std::abs(b - l)) * 256) / h);
        const int w = l < 256 ? l : l <= 60000 ? 256 : (65536 - l) / 22;
        t = s * w * hueWeight / 65536;
    }
    if (!bands)
        return static_cast<uint8_t>(t);
    const int y = (3 * r + 6 * g + b) / 10;
    int v = 0;
    bool first = true;
    const auto unite = [&](int band) {
        v = first ? band : ((255 - band) * v + 255 * band) / 255;
        first = false;
    };
    if (c.useHighlight)
        unite(Highlight(y));
    if (c.useMidtone)
        unite(Midtone(y));
    if (c.useShadow)
        unite(Shadow(y));
    return static_cast<uint8_t>(c.useHue ? v * t / 255 : v);
}

void ApplyEdgeStrength(PixelBuffer* mask, const PixelBuffer* layerPixels, POINT offset)
{
    if (!mask || !mask->data)
        return;
    const int width = mask->width, height = mask->height;
    const Coverage box = CoverageOf(layerPixels, offset, width, height);
    if (box.x1 - box.x0 <= 2 || box.y1 - box.y0 <= 2)
        return;
    // The luma of the covered box only: nothing outside it is ever read.
    const int bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    std::vector<uint8_t> luma(static_cast<size_t>(bw) * static_cast<size_t>(bh));
    for (int y = box.y0; y < box.y1; ++y) {
        const Bgra16Pixel* src = LayerPixelAt(layerPixels, offset, box.x0, y);
        uint8_t* dst = &luma[static_cast<size_t>(y - box.y0) * static_cast<size_t>(bw)];
        for (int x = 0; x < bw; ++x)
            dst[x] = SrgbEncodeTable[(6 * src[x].g + 3 * src[x].r + src[x].b) / 10];
    }
    const auto at = [&](int x, int y) -> int {
        return luma[static_cast<size_t>(y - box.y0) * static_cast<size_t>(bw) + static_cast<size_t>(x - box.x0)];
    };
    for (int y = box.y0; y < box.y1; ++y) {
        uint8_t* row = mask->data + static_cast<size_t>(y) * static_cast<size_t>(width);
        if (y == box.y0 || y == box.y1 - 1) {
            std::memset(row + box.x0, 0, static_cast<size_t>(bw));
            continue;
        }
        row[box.x0] = 0;
        row[box.x1 - 1] = 0;
        for (int x = box.x0 + 1; x < box.x1 - 1; ++x) {
            const int ul = at(x - 1, y - 1), u = at(x, y - 1), ur = at(x + 1, y - 1);
            const int l = at(x - 1, y), r = at(x + 1, y);
            const int dl = at(x - 1, y + 1), d = at(x, y + 1), dr = at(x + 1, y + 1);
            const int gv = std::abs((ul + u + ur) - (dl + d + dr));
            const int gh = std::abs((ul + l + dl) - (ur + r + dr));
            const int e = std::min(255, std::max(gv, gh));
            row[x] = static_cast<uint8_t>(row[x] * e / 255);
        }
    }
}

bool ComputeColourRangeMask(const COVDoc& doc, const ColourRangeCriteria& criteria, PixelBuffer* out)
{
    std::lock_guard<std::recursive_mutex> guard(doc.lock);
    const COVLayer* layer = doc.GetCurrentLayer();
    if (!layer)
        return false;
    if (!AllocPlane8Buffer(out, doc.width, doc.height))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    std::vector<uint8_t> table(65536);
    BuildHueWeightTable(criteria.corners, criteria.offset, table.data());
    const POINT offset{layer->x, layer->y};
    const Coverage box = CoverageOf(&layer->pixels, offset, doc.width, doc.height);
    if (!box.Empty()) {
        for (int y = box.y0; y < box.y1; ++y) {
            const Bgra16Pixel* src = LayerPixelAt(&layer->pixels, offset, box.x0, y);
            uint8_t* dst = out->data + static_cast<size_t>(y) * static_cast<size_t>(out->width);
            for (int x = box.x0; x < box.x1; ++x)
                dst[x] = ColourRangeValue(src[x - box.x0], criteria, table.data());
        }
    }
    if (criteria.useEdge)
        ApplyEdgeStrength(out, &layer->pixels, offset);
    return true;
}

ColourRangeTarget ActiveEditPageTarget()
{
    ColourRangeTarget target;
    ShellFace* shell = MainShell();
    EditPageFace* page = shell ? shell->ActiveEditPage() : nullptr;
    if (!page)
        return target;
    target.doc = &page->Document();
    target.storeMask = [page](const char16_t* name) { return page->StoreDocMask(name); };
    return target;
}

// ---- The dialog ---------------------------------------------------------------------------------

CSelColorDlg::CSelColorDlg() = default;

CSelColorDlg::~CSelColorDlg()
{
    ClosePopupIfOpen(window, &presetMenu);
    if (IsSpriteAlive(&presetMenu))
        presetMenu.ReleaseBuffers(true);
    // The bar and the view are members: they leave the child list before they go.
    std::lock_guard<std::recursive_mutex> guard(lock);
    RemoveChild(&rangeBar);
    RemoveChild(&previewView);
}

bool CSelColorDlg::OnInitDialog()
{
    fromAll = 1;
    combineMode = 0;
    previewStyle = kRangePreviewTransparent;
    useHue = 0;
    previewPending = 0;
    tickInterval = kRangeTickFrames;
    CSprite* hueCheck = GetControl(kRangeHueCheck);
    CSprite* previewButton = GetControl(kRangePreviewButton);
    if (!hueCheck || !previewButton)
        return false;
    const RECT c = hueCheck->rect.Load();
    const int down = (c.bottom - c.top) + 10;
    const RECT barRect{c.left + 10, c.top + down, c.right - 10, c.top + down + 32};
    if (!rangeBar.Create(this, window, kRangeBarId, &barRect, 2))
        return false;
    AddChild(&rangeBar);
    const RECT menuRect{0, 0, 100, 100};
    if (!presetMenu.Create(nullptr, window, kRangePresetMenuId, &menuRect, 201))
        return false;
    const RECT p = previewButton->rect.Load();
    const RECT viewRect{p.left, 40, width - 15, p.top - 40};
    if (viewRect.right <= viewRect.left || viewRect.bottom <= viewRect.top ||
        !previewView.Create(this, window, kRangePreviewViewId, &viewRect, 2))
        return false;
    AddChild(&previewView);
    // The preview follows every change by itself.
    HideControl(kRangePreviewButton);
    const int ids[5] = {kRangeHueCheck, kRangeHighlightCheck, kRangeMidtoneCheck, kRangeShadowCheck, kRangeEdgeCheck};
    int32_t* fields[5] = {&useHue, &useHighlight, &useMidtone, &useShadow, &useEdge};
    for (int i = 0; i < 5; ++i)
        if (!BindValue(ids[i], fields[i], kBindInt))
            return false;
    UpdateData(false);
    UpdateControls();
    return true;
}

void CSelColorDlg::SetCheck(int id, int32_t* field, bool on)
{
    *field = on ? 1 : 0;
    ShowChecked(this, id, on);
}

void CSelColorDlg::UpdateControls()
{
    ShowChecked(this, kRangeAllRadio, fromAll != 0);
    ShowChecked(this, kRangeSelectedRadio, fromAll == 0);
    ShowChecked(this, kRangeReplaceRadio, combineMode == kSelectionNew);
    ShowChecked(this, kRangeAddRadio, combineMode == kSelectionAdd);
    ShowChecked(this, kRangeSubtractRadio, combineMode == kSelectionSubtract);
    ShowChecked(this, kRangeMaskStyleRadio, previewStyle == kRangePreviewMask);
    ShowChecked(this, kRangeTransparentStyleRadio, previewStyle == kRangePreviewTransparent);
    if (IsSpriteAlive(&rangeBar)) {
        rangeBar.enabled = IsChecked(this, kRangeHueCheck) ? 1 : 0;
        rangeBar.dirty = 1;
    }
}

ColourRangeCriteria CSelColorDlg::Criteria() const
{
    ColourRangeCriteria c;
    c.useHue = useHue;
    c.useHighlight = useHighlight;
    c.useMidtone = useMidtone;
    c.useShadow = useShadow;
    c.useEdge = useEdge;
    for (int i = 0; i < 4; ++i)
        c.corners[i] = rangeBar.values[i].load();
    c.offset = rangeBar.offset.load();
    return c;
}

bool CSelColorDlg::ComputeRangeMask(PixelBuffer* out)
{
    return target.doc && ComputeColourRangeMask(*target.doc, Criteria(), out);
}

void CSelColorDlg::OnCommand(int id, int64_t wparam, int64_t lparam)
{
    if (id == kRangePresetButton)
        ShowPresetMenu();
    CDialogSprite::OnCommand(id, wparam, lparam);
}

int64_t CSelColorDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    const int64_t id = message->wparam;
    if (message->message == SM_MENU_CHOICE && message->sender == &presetMenu) {
        ApplyPreset(static_cast<int>(id));
    } else if (message->message == SM_CHECK_CHANGED) {
        switch (id) {
        case kRangeAllRadio:
            fromAll = 1;
            previewPending = 1;
            break;
        case kRangeSelectedRadio:
            fromAll = 0;
            previewPending = 1;
            break;
        case kRangeReplaceRadio:
            combineMode = kSelectionNew;
            break;
        case kRangeAddRadio:
            combineMode = kSelectionAdd;
            break;
        case kRangeSubtractRadio:
            combineMode = kSelectionSubtract;
            break;
        case kRangeEdgeCheck:
            SetCheck(kRangeHueCheck, &useHue, false);
            SetCheck(kRangeHighlightCheck, &useHighlight, false);
            SetCheck(kRangeMidtoneCheck, &useMidtone, false);
            SetCheck(kRangeShadowCheck, &useShadow, false);
            previewPending = 1;
            break;
        case kRangeMaskStyleRadio:
            previewStyle = kRangePreviewMask;
            RefreshPreview();
            break;
        case kRangeTransparentStyleRadio:
            previewStyle = kRangePreviewTransparent;
            RefreshPreview();
            break;
        default:
            previewPending = 1;
            break;
        }
    } else if (message->message == SM_RANGE_CHANGED) {
        previewPending = 1;
    } else if (message->message == SM_DIALOG_TICK) {
        if (previewPending)
            RefreshPreview();
    }
    UpdateControls();
    return CDialogSprite::OnSpriteMessage(message);
}

void CSelColorDlg::ShowPresetMenu()
{
    if (!window || !IsSpriteAlive(&presetMenu))
        return;
    presetMenu.ReleaseBuffers(false);
    for (const ColourRangePreset& preset : kColourRangePresets) {
        if (preset.midtone)
            presetMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::u16string text = ToolText(preset.textKey);
        presetMenu.AddItem(preset.letter, preset.id, text.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    POINT corner{0, 0};
    if (CSprite* button = GetControl(kRangePresetButton)) {
        const RECT r = button->rect.Load();
        button->PointToWindow(&corner, {0, r.bottom - r.top});
    }
    InputRouterFor(window).TrackPopupMenu(&presetMenu, corner, true, true, this);
}

void CSelColorDlg::ApplyPreset(int id)
{
    const ColourRangePreset* chosen = nullptr;
    for (const ColourRangePreset& preset : kColourRangePresets)
        if (preset.id == id)
            chosen = &preset;
    bool skin = false;
    if (chosen) {
        for (int i = 0; i < 4; ++i)
            rangeBar.values[i] = chosen->corners[i];
        rangeBar.offset = chosen->offset;
        skin = chosen->midtone;
    }
    SetCheck(kRangeHueCheck, &useHue, true);
    SetCheck(kRangeHighlightCheck, &useHighlight, false);
    SetCheck(kRangeMidtoneCheck, &useMidtone, skin);
    SetCheck(kRangeShadowCheck, &useShadow, false);
    SetCheck(kRangeEdgeCheck, &useEdge, false);
    rangeBar.dirty = 1;
    previewPending = 1;
}

void CSelColorDlg::RefreshPreview()
{
    previewPending = 0;
    if (!UpdateData(true))
        return;
    if (!useHue && !useHighlight && !useMidtone && !useShadow && !useEdge)
        return;
    ShowToolBusy(true);
    ScopedPixelBuffer mask;
    if (ComputeRangeMask(mask)) {
        if (!fromAll) {
            std::lock_guard<std::recursive_mutex> guard(target.doc->lock);
            MultiplyBySelection(mask, target.doc->selection);
        }
        RenderPreview(mask);
    }
    ShowToolBusy(false);
}

bool CSelColorDlg::RenderPreview(const PixelBuffer* mask)
{
    if (!target.doc || !mask || !mask->data)
        return false;
    COVDoc& doc = *target.doc;
    std::lock_guard<std::recursive_mutex> docGuard(doc.lock);
    const COVLayer* layer = doc.GetCurrentLayer();
    if (!layer || mask->width != doc.width || mask->height != doc.height)
        return false;
    std::lock_guard<std::recursive_mutex> viewGuard(previewView.lock);
    const bool fresh = !previewImage->data || previewImage->width != doc.width || previewImage->height != doc.height;
    if (fresh) {
        // The view must never draw a buffer being replaced.
        if (previewShown)
            previewView.SetImage(nullptr, nullptr);
        previewShown = 0;
        if (!AllocBgra8Buffer(previewImage, doc.width, doc.height))
            return false;
    }
    std::memset(previewImage->data, 0, static_cast<size_t>(previewImage->byteCount));
    const POINT offset{layer->x, layer->y};
    const Coverage box = CoverageOf(&layer->pixels, offset, doc.width, doc.height);
    if (!box.Empty())
        for (int y = box.y0; y < box.y1; ++y)
            ConvertBgra16RunToBgra8(LayerPixelAt(&layer->pixels, offset, box.x0, y),
                                    Bgra8PixelAddress(previewImage, box.x0, y), box.x1 - box.x0);
    for (int y = 0; y < doc.height; ++y) {
        uint8_t* px = Bgra8PixelAddress(previewImage, 0, y);
        const uint8_t* m = mask->data + static_cast<size_t>(y) * static_cast<size_t>(mask->width);
        for (int x = 0; x < doc.width; ++x, px += 4) {
            if (previewStyle == kRangePreviewMask) {
                px[0] = px[1] = px[2] = m[x];
            } else {
                px[3] = static_cast<uint8_t>(px[3] * m[x] / 255);
            }
            const int alpha = px[3];
            if (alpha == 255)
                continue;
            const int grey = ((x / kCheckerCell + y / kCheckerCell) & 1) ? kCheckerDark : kCheckerLight;
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<uint8_t>(px[k] + (grey - px[k]) * (255 - alpha) / 255);
            px[3] = 255;
        }
    }
    if (!previewShown) {
        previewView.SetImage(previewImage, ToolText(u"dlgCRPreview").c_str());
        previewShown = 1;
    }
    previewView.dirty = 1;
    ++previewsRendered;
    return true;
}

void CSelColorDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    if (!useHue && !useHighlight && !useMidtone && !useShadow && !useEdge) {
        const std::u16string text = ToolText(u"atleastonesel");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    ShowToolBusy(true);
    ScopedPixelBuffer mask;
    if (!ComputeRangeMask(mask)) {
        ShowToolBusy(false);
        const std::u16string text = ToolText(u"errselcolor");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return;
    }
    ShowToolBusy(false);
    COVDoc& doc = *target.doc;
    bool hasSelection;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        hasSelection = doc.selection.data != nullptr;
        if (hasSelection && !fromAll)
            MultiplyBySelection(mask, doc.selection);
    }
    if (hasSelection && target.storeMask) {
        const std::u16string name = ToolText(u"Lastarea");
        target.storeMask(name.c_str());
    }
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        MergeSelectionPlane(&doc.selection, mask, combineMode);
    }
    std::atomic_ref<int32_t>(doc.dirty).store(1);
    if (UpdateData(true))
        EndDialog(1);
}

// ---- The tool -----------------------------------------------------------------------------------

int CColorRangeTool::Activate()
{
    CSelColorDlg dialog;
    dialog.SetTarget(Services().colourRangeTarget ? Services().colourRangeTarget() : ColourRangeTarget{});
    RECT rect{0, 0, 0, 0};
    if (!dialog.Target().doc || !dialog.Create(kColourRangeTemplate, &rect)) {
        const std::u16string text = ToolText(u"errselcolor");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    dialog.DoModal();
    return 0;
}

CColorRangeTool& ColorRangeTool()
{
    static CColorRangeTool& tool = *new CColorRangeTool;
    return tool;
}
