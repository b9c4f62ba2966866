#include "masking/param_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/resample/image_size.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "masking/mask_common.h"
#include "masking/mask_view.h"
#include "ui/input_router.h"
#include "ui/pic_demo.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kHistoryCell = 28;
constexpr int kInOutCell = 24;
constexpr int kBlueBatchCell = 2;
constexpr int kBlueApplyCell = 8;
constexpr int kInOutCreateCell = 4;
constexpr int kHandleWidth = 13;
constexpr int kHandleHeight = 14;
// A curve change that is not a drag's end (a point deleted).
constexpr int32_t kCurveEditMessage = 100;

void SetButtonImage(CSButton* button, const PixelBuffer* image)
{
    if (!image || !image->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(button->lock);
    if (CopyBgra8Buffer(button->image, image))
        button->dirty = 1;
}

void EnableButton(CSButton* button, bool enable)
{
    button->enabled = enable ? 1 : 0;
    button->opacity = enable ? 255 : 100;
    button->dirty = 1;
}

const PixelBuffer* Cell(const ImageList& list, size_t index)
{
    return index < list.images.size() ? list.images[index] : nullptr;
}

bool AddText(CSprite* parent, CSStaticText* text, const RECT& rect, const char16_t* key)
{
    const std::u16string value = MaskText(key);
    if (!text->Create(parent, 9999, &rect, value.c_str()))
        return false;
    parent->AddChild(text);
    return true;
}

bool AddSlider(CSprite* parent, CSliderSprite* slider, int id, const RECT& rect, int maximum, int value,
               const char16_t* unitKey)
{
    if (!slider->Create(parent, nullptr, id, &rect, 2))
        return false;
    const std::u16string unit = unitKey ? MaskText(unitKey) : std::u16string();
    slider->SetRange(0, maximum, std::clamp(value, 0, maximum), 1, unit.c_str());
    parent->AddChild(slider);
    return true;
}

}  // namespace

// ---- Pure steps ------------------------------------------------------------------------------

std::vector<uint16_t> IdentityLevelTable()
{
    std::vector<uint16_t> table(65536);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>(i);
    return table;
}

std::array<uint8_t, 256> MaskLevelTable(const std::vector<uint16_t>& table)
{
    std::array<uint8_t, 256> out{};
    for (int j = 0; j < 256; ++j)
        out[j] = table.size() == 65536 ? static_cast<uint8_t>(table[257 * j] >> 8) : static_cast<uint8_t>(j);
    return out;
}

void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table)
{
    if (!working || !working->data || table.size() != 65536)
        return;
    Bgra16Pixel* pixels = Bgra16Pixels(working);
    const size_t count = static_cast<size_t>(working->width) * working->height;
    for (size_t i = 0; i < count; ++i)
        pixels[i].a = table[pixels[i].a];
}

void MaskLevelPreviewSize(int width, int height, int* previewWidth, int* previewHeight)
{
    if (width >= height) {
        *previewWidth = kMaskLevelPreviewSide;
        *previewHeight = width > 0 ? static_cast<int>(static_cast<int64_t>(height) * kMaskLevelPreviewSide / width) : 1;
    } else {
        *previewHeight = kMaskLevelPreviewSide;
        *previewWidth = static_cast<int>(static_cast<int64_t>(width) * kMaskLevelPreviewSide / height);
    }
    // A long thin image would give a side of 0.
    *previewWidth = std::max(1, *previewWidth);
    *previewHeight = std::max(1, *previewHeight);
}

bool BuildMaskLevelPreview(const PixelBuffer* working, PixelBuffer* preview)
{
    if (!working || !working->data || working->width <= 0 || working->height <= 0)
        return false;
    int w = 0, h = 0;
    MaskLevelPreviewSize(working->width, working->height, &w, &h);
    if (!ResampleBilinear(nullptr, working, preview, w, h))
        return false;
    Bgra16Pixel* pixels = Bgra16Pixels(preview);
    for (int i = 0; i < w * h; ++i)
        pixels[i].b = pixels[i].g = pixels[i].r = pixels[i].a;
    return true;
}

bool IsGreyKeyColour(const Bgra16Pixel& c)
{
    const int y = (6 * c.g + 3 * c.r + c.b) / 10;
    return std::abs(c.b - y) + std::abs(c.g - y) + std::abs(c.r - y) <= 999;
}

int ChromeSpreadAt(int x, int centre)
{
    if (centre <= 0)
        return kChromeSpreadMax;
    const int64_t spread = static_cast<int64_t>(std::abs(x - centre)) * 10000 / centre;
    return static_cast<int>(std::clamp<int64_t>(spread, kChromeSpreadMin, kChromeSpreadMax));
}

int ChromeBandWeight(double x, int lowerSpread, int upperSpread)
{
    const double sigma = (x <= 0 ? lowerSpread : upperSpread) / 10000.0;
    if (sigma <= 0)
        return x == 0 ? 65535 : 0;
    const double w = std::pow(kChromeBandBase, -(x * x) / (2 * sigma * sigma));
    return static_cast<int>(std::clamp(w * 65535.0, 0.0, 65535.0));
}

bool TintIconCorner(const PixelBuffer* icon, uint32_t colour, PixelBuffer* out)
{
    if (!icon || !icon->data || !CopyBgra8Buffer(out, icon))
        return false;
    const int target[3] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                           static_cast<int>((colour >> 16) & 0xFF)};
    for (int y = std::max(0, out->height - 5); y < out->height; ++y)
        for (int x = std::max(1, out->width - 5); x < out->width - 1; ++x) {
            uint8_t* p = Bgra8PixelAddress(out, x, y);
            const int alpha = p[3] == 0 ? 255 : p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(p[k] + alpha * (target[k] - p[k]) / 255);
        }
    return true;
}

// ---- Picker ----------------------------------------------------------------------------------

bool CColorPicker::OnMouseDown(bool left, POINT point, UINT)
{
    if (!left || !view || !page)
        return false;
    const RECT area = view->ImageArea();
    const POINT at{point.x + area.left, point.y + area.top};
    const RECT display = view->DisplayRect();
    const POINT image = view->ViewToImage(at, false);
    // A press beside the picture picks nothing (it must not become a pick of the corner).
    if (at.x < display.left || at.x >= display.right || at.y < display.top || at.y >= display.bottom ||
        image.x < 0 || image.y < 0 || image.x >= view->ImageWidth() || image.y >= view->ImageHeight())
        return true;
    PostSpriteMessage(page, SM_MASK_KEY_POINT, 0, static_cast<int64_t>(image.y) * 65536 + image.x, page);
    return true;
}

bool CColorPicker::OnMouseMove(bool, POINT, POINT)
{
    if (view && view->window)
        view->window->SetCursorId(kCursorMaskPicker);
    return true;
}

void CColorPicker::Deactivate(CMaskTool*)
{
    if (view)
        view->SetMode(rememberedMode);
}

// ---- Hue spread ------------------------------------------------------------------------------

CSChromeRange::CSChromeRange()
{
    flags = 3;
}

CSChromeRange::~CSChromeRange()
{
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
}

bool CSChromeRange::OnCreate()
{
    ScopedPixelBuffer loaded;
    std::filesystem::path path = Resources.painter.SkinPath(u"chromehandle.png");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        path = Resources.painter.BasicPath(u"chromehandle.png");
    if (LoadSkinImage(loaded, path))
        std::swap(*handleImage_.get(), *loaded.get());
    return true;
}

void CSChromeRange::SetKey(const Bgra16Pixel& colour, uint16_t hue)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    keyColour = colour;
    keyHue = hue;
    dirty = 1;
}

int CSChromeRange::HandleAt(POINT point)
{
    // The rectangles are laid out by Draw on the render thread.
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (int k = 0; k < 2; ++k) {
        const RECT& r = handleRects[k];
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return k;
    }
    return -1;
}

bool CSChromeRange::Draw(DWORD)
{
    if (!backBuffer.data || !dirty.load())
        return false;
    DrawBand();
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSChromeRange::DrawBand()
{
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    uint8_t* pixels = backBuffer.data;
    if (Grey()) {
        for (int i = 0; i < W * H; ++i) {
            pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = 200;
            pixels[4 * i + 3] = 255;
        }
        handleRects[0] = handleRects[1] = RECT{0, 0, 0, 0};
        return;
    }
    std::memset(pixels, 0, static_cast<size_t>(W) * H * 4);
    const int lower = lowerSpread.load();
    const int upper = upperSpread.load();
    const int half = W / 2;
    const int dl = half - W * lower / 20000;
    const int du = half + W * upper / 20000;
    const int bandRows = std::max(0, H - 12);
    const int split = bandRows / 2;
    for (int i = 0; i < W; ++i) {
        uint8_t top[4] = {0, 0, 0, 255};
        uint8_t bottom[4] = {0, 0, 0, 255};
        if (i != dl && i != du && half > 0) {
            const double x = static_cast<double>(i - half) / half;
            const uint16_t hue = static_cast<uint16_t>(keyHue + static_cast<int>(10000 * x));
            const int w = ChromeBandWeight(x, lower, upper);
            Bgra16Pixel colours[2] = {
                {32767, 65535, hue, 65535},
                {static_cast<uint16_t>((65535 - w) / 2), static_cast<uint16_t>(65535 - w), hue, 65535}};
            HslToRgb16(&colours[0].b, 2);
            ConvertBgra16RunToBgra8(&colours[0], top, 1);
            ConvertBgra16RunToBgra8(&colours[1], bottom, 1);
        }
        for (int y = 0; y < bandRows; ++y)
            std::memcpy(pixels + (static_cast<size_t>(y) * W + i) * 4, y < split ? top : bottom, 4);
    }
    const int handles[2] = {dl, du};
    for (int k = 0; k < 2; ++k) {
        const int d = handles[k];
        handleRects[k] = RECT{d - 6, H - 16, d + 7, H};
        if (handleImage_->data) {
            RECT clip{0, 0, 0, 0};
            BlendImage(&backBuffer, handleImage_, d - 6, H - kHandleHeight, true, &clip, 256);
        } else {
            // Without the skin's handle a plain triangle marks it.
            for (int y = 0; y < kHandleHeight && H - kHandleHeight + y < H; ++y)
                for (int x = d - y / 2; x <= d + y / 2; ++x)
                    if (x >= 0 && x < W && H - kHandleHeight + y >= 0) {
                        uint8_t* p = pixels + (static_cast<size_t>(H - kHandleHeight + y) * W + x) * 4;
                        p[0] = p[1] = p[2] = 230;
                        p[3] = 255;
                    }
        }
    }
    (void)kHandleWidth;
}

void CSChromeRange::OnLButtonDown(POINT point, UINT)
{
    if (Grey())
        return;
    const int k = HandleAt(point);
    if (k < 0)
        return;
    handle = k;
    dragging = 1;
    if (window)
        InputRouterFor(window).CaptureMouse(this);
}

void CSChromeRange::OnMouseMove(POINT point, UINT)
{
    if (Grey())
        return;
    if (!dragging) {
        handle = HandleAt(point);
        return;
    }
    const int c = Width() / 2;
    // Each handle stays on its own side of the centre.
    if (handle == 0 && point.x <= c)
        lowerSpread = ChromeSpreadAt(point.x, c);
    else if (handle == 1 && point.x >= c)
        upperSpread = ChromeSpreadAt(point.x, c);
    dirty = 1;
}

void CSChromeRange::OnLButtonUp(POINT point, UINT flags)
{
    if (!dragging)
        return;
    OnMouseMove(point, flags);
    dragging = 0;
    if (window)
        InputRouterFor(window).ReleaseMouse(this);
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_CHROME_RANGE_CHANGED, lowerSpread.load(), upperSpread.load(), this);
}

void CSChromeRange::OnCaptureLost(int)
{
    if (!dragging)
        return;
    dragging = 0;
    if (parent && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_CHROME_RANGE_CHANGED, lowerSpread.load(), upperSpread.load(), this);
}

bool CSChromeRange::OnSetCursor(POINT point)
{
    if (window && !Grey() && (dragging || HandleAt(point) >= 0)) {
        window->SetCursorId(IDC_HAND);
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}

// ---- Mask-level curve ------------------------------------------------------------------------

bool CMaskLevelBox::Make(CSprite* parentSprite, const RECT& place)
{
    if (!Create(parentSprite, nullptr, kMaskLevelCurveId, &place, 2))
        return false;
    bitMode = 2;
    valueRange = 2;
    CurveBoxPoint start, end;
    start.x = start.y = 0;
    start.kind = kCurvePointEnd;
    end.x = end.y = 65535;
    end.kind = kCurvePointEnd;
    end.tag = ~uint64_t{0};
    points = {start, end};
    BuildLut(true);
    parentSprite->AddChild(this);
    return true;
}

void CMaskLevelBox::PreparePreview(const PixelBuffer* working)
{
    pendingReady = BuildMaskLevelPreview(working, pending);
}

void CMaskLevelBox::TakePreview()
{
    if (!pendingReady)
        return;
    pendingReady = false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*preview.get(), *pending.get());
    FreePixelBuffer(pending);
    source = preview;
    BuildHistograms();
    dirty = 1;
}

// ---- Chroma key ------------------------------------------------------------------------------

CBlueMaskParamPage::CBlueMaskParamPage(CBlueMaskPage* page) : CBlueMaskParamPageBase(MaskText(u"masksettings").c_str())
{
    owner = page;
    picker.page = page;
}

CBlueMaskParamPage::~CBlueMaskParamPage()
{
    if (owner)
        std::erase(owner->tools, &picker);
    CSTabPage::ReleaseBuffers(true);
    ClearImageList(&strip);
}

bool CBlueMaskParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    if (strip.images.empty()) {
        if (!LoadMaskStrip(&strip, u"history.png", kHistoryCell))
            return false;
        ImageList inout;
        if (!LoadMaskStrip(&inout, u"inouttool.png", kInOutCell))
            return false;
        for (const PixelBuffer* image : inout.images)
            if (!AppendImageCopy(&strip, image))
                return false;
    }
    const RECT pickerRect{5, 10, 45, 50};
    if (!pickerButton.Create(this, nullptr, kBluePickerButtonId, &pickerRect, 1, u"", u"picker.png", 0))
        return false;
    CopyTextTruncated(pickerButton.tip, kButtonTipCapacity, MaskText(u"backgroundpicker"));
    AddChild(&pickerButton);
    if (!AddText(this, &sensitiveText, {60, 8, 235, 24}, u"maskSensitive"))
        return false;
    const RECT rangeRect{60, 27, 235, 52};
    if (!range.Create(this, nullptr, kBlueRangeId, &rangeRect, 2))
        return false;
    AddChild(&range);
    const ChromaKeyParams& block = Owner()->block;
    if (!AddText(this, &featherText, {10, 60, 250, 75}, u"maskFeather") ||
        !AddSlider(this, &featherSlider, kBlueFeatherId, {30, 75, 235, 95}, 8, block.featherRadius, u"dlgpx") ||
        !AddText(this, &edgeText, {10, 95, 250, 110}, u"maskEdgerefine") ||
        !AddSlider(this, &edgeSlider, kBlueEdgeId, {30, 110, 235, 130}, 8, block.edgeRadius, u"dlgpx") ||
        !AddText(this, &reflectionText, {10, 130, 250, 145}, u"maskRemovereflection") ||
        !AddSlider(this, &reflectionSlider, kBlueReflectionId, {30, 145, 235, 165}, 100, block.reflectionRemoval,
                   nullptr) ||
        !AddText(this, &levelText, {10, 165, 235, 180}, u"maskMasklevel"))
        return false;
    if (!curve.Make(this, {35, 180, 186, 330}))
        return false;
    const std::u16string apply = MaskText(u"maskinoutapply");
    const RECT applyRect{10, 340, 195, 380};
    if (!applyButton.Create(this, nullptr, kBlueApplyButtonId, &applyRect, 1, apply.c_str(), nullptr, 0))
        return false;
    SetButtonImage(&applyButton, Cell(strip, kBlueApplyCell));
    EnableButton(&applyButton, false);
    AddChild(&applyButton);
    const RECT batchRect{200, 345, 230, 375};
    if (!batchButton.Create(this, nullptr, kBlueBatchButtonId, &batchRect, 1, u"", nullptr, 0))
        return false;
    SetButtonImage(&batchButton, Cell(strip, kBlueBatchCell));
    CopyTextTruncated(batchButton.tip, kButtonTipCapacity, MaskText(u"batchChromakey"));
    AddChild(&batchButton);
    UpdateBatchButton();

    const std::u16string name = MaskText(u"backgroundpicker");
    picker.Create(kBluePickerButtonId, nullptr, name.c_str());
    picker.button = &pickerButton;
    picker.buttonKind = kMaskToolButtonSprite;
    owner->RegisterTool(&picker);
    return true;
}

bool CBlueMaskParamPage::Draw(DWORD)
{
    if (!backBuffer.data || !dirty.load())
        return false;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    for (int y = 8; y <= 52 && y < backBuffer.height; ++y) {
        if (backBuffer.width <= 52)
            break;
        uint8_t* p = Bgra8PixelAddress(&backBuffer, 52, y);
        p[0] = p[1] = p[2] = 128;
        p[3] = 255;
    }
    dirty = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CBlueMaskParamPage::UpdateBatchButton()
{
    EnableButton(&batchButton, keyRunDone && static_cast<bool>(Services().batchChromakey));
}

ChromaKeySettings CBlueMaskParamPage::Settings()
{
    ChromaKeySettings s;
    s.lowerSpread = range.lowerSpread.load();
    s.upperSpread = range.upperSpread.load();
    s.feather = featherSlider.Value() / std::max(1, featherSlider.divisor.load());
    s.edgeRefinement = edgeSlider.Value() / std::max(1, edgeSlider.divisor.load());
    s.reflectionRemoval = reflectionSlider.Value() / std::max(1, reflectionSlider.divisor.load());
    return s;
}

void CBlueMaskParamPage::SetKeyColour(const Bgra16Pixel& colour, const Bgra16Pixel& hsl)
{
    // RgbToHsl16 puts the hue in the red slot.
    range.SetKey(colour, hsl.r);
}

void CBlueMaskParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    // Called under the image lock: the preview is handed to the curve box later, on this thread,
    // so that no sprite lock is taken inside the image lock.
    curve.PreparePreview(working);
    ApplyMaskLevelTable(working, curve.table);
    PostSpriteMessage(this, SM_MASK_LEVEL_PREVIEW, 0, 0, this);
}

void CBlueMaskParamPage::OnRunDone(bool success)
{
    if (!success)
        return;
    keyRunDone = 1;
    UpdateBatchButton();
    EnableButton(&applyButton, false);
}

int64_t CBlueMaskParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    if (message->message == SM_MASK_LEVEL_PREVIEW) {
        curve.TakePreview();
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &pickerButton) {
        if (owner->ActiveTool() == &picker) {
            owner->SetActiveTool(nullptr);
            return 0;
        }
        picker.rememberedMode = owner->view.Mode();
        rememberedMode = picker.rememberedMode;
        if (owner->SetActiveTool(&picker))
            owner->view.SetMode(kMaskViewReference);
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &batchButton) {
        if (Services().batchChromakey && keyRunDone)
            Services().batchChromakey(Owner(), curve.table);
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &applyButton) {
        EnableButton(&applyButton, false);
        owner->SetActiveTool(nullptr);
        owner->RequestRun();
        return 0;
    }
    if (message->message == SM_SLIDER_CHANGED || message->message == kCurveEditMessage ||
        message->message == SM_CURVE_CHANGED) {
        // Settings wait for the apply button, which is of use once a key exists.
        if (!Owner()->samples.empty())
            EnableButton(&applyButton, true);
    }
    return CSTabPage::OnSpriteMessage(message);
}

// ---- Inside/outside --------------------------------------------------------------------------

CInOutParamPage::CInOutParamPage(CInOutMaskPage* page) : CInOutParamPageBase(MaskText(u"masksettings").c_str())
{
    owner = page;
    insideFill.planeIndex = 0;
    outsideFill.planeIndex = 1;
    insideFill.page = outsideFill.page = page;
    insideStroke.page = middleStroke.page = outsideStroke.page = page;
    insideStroke.kind = kStrokeKindInside;
    middleStroke.kind = kStrokeKindRegions;
    outsideStroke.kind = kStrokeKindOutside;
}

CInOutParamPage::~CInOutParamPage()
{
    // The page's tool list must not keep tools that go with this page.
    if (owner)
        for (CMaskTool* tool : {insidePolygon.get(), outsidePolygon.get(), static_cast<CMaskTool*>(&insideFill),
                                static_cast<CMaskTool*>(&outsideFill), static_cast<CMaskTool*>(&insideStroke),
                                static_cast<CMaskTool*>(&middleStroke), static_cast<CMaskTool*>(&outsideStroke)})
            if (tool)
                std::erase(owner->tools, tool);
    CSTabPage::ReleaseBuffers(true);
    ClearImageList(&strip);
}

bool CInOutParamPage::AddTool(CMaskTool* tool, int id, int cell, uint32_t corner, const char16_t* key, const RECT& rect)
{
    auto icon = std::make_unique<ScopedPixelBuffer>();
    if (!TintIconCorner(Cell(strip, cell), corner, *icon))
        return false;
    const std::u16string name = MaskText(key);
    if (!panel.AddItem(id, &rect, 2, u"", name.c_str(), *icon))
        return false;
    if (!tool) {
        // That tool comes with the selection tools: its item stays greyed.
        panel.EnableItem(id, false);
        icons_.push_back(std::move(icon));
        return true;
    }
    tool->view = &owner->view;
    tool->workspace = &owner->workspace;
    tool->button = &panel;
    tool->buttonKind = kMaskToolButtonPanelItem;
    if (!tool->Create(id, *icon, name.c_str()))
        return false;
    owner->RegisterTool(tool);
    icons_.push_back(std::move(icon));
    return true;
}

bool CInOutParamPage::OnCreate()
{
    if (!owner || !CSTabPage::OnCreate())
        return false;
    if (strip.images.empty() && !LoadMaskStrip(&strip, u"inouttool.png", kInOutCell))
        return false;
    if (strip.images.size() < 7)
        return false;
    const RECT panelRect{5, 5, 235, 125};
    if (!panel.Create(this, nullptr, kInOutPanelId, &panelRect, 1))
        return false;
    AddChild(&panel);
    const std::u16string inside = MaskText(u"maskInside");
    const std::u16string outside = MaskText(u"maskOutside");
    const RECT insideRect{0, 0, 100, 16};
    const RECT outsideRect{115, 0, 200, 16};
    if (!panel.AddItem(kInOutInsideLabel, &insideRect, kPanelLabelKind, inside.c_str(), u"", nullptr) ||
        !panel.AddItem(kInOutOutsideLabel, &outsideRect, kPanelLabelKind, outside.c_str(), u"", nullptr))
        return false;
    const auto& makePolygon = Services().inOutPolygonToolMaker;
    if (!insidePolygon && makePolygon)
        insidePolygon = makePolygon(0, this);
    if (!outsidePolygon && makePolygon)
        outsidePolygon = makePolygon(1, this);
    if (!AddTool(insidePolygon.get(), kInOutInsidePolygon, 0, kTintGreen, u"maskInPolygon", {0, 20, 35, 55}) ||
        !AddTool(&insideFill, kInOutInsideFill, 1, kTintGreen, u"maskInInject", {35, 20, 70, 55}))
        return false;
    const std::u16string showIn = MaskText(u"maskinoutshowin");
    const RECT showInRect{70, 20, 105, 55};
    if (!panel.AddItem(kInOutShowInside, &showInRect, 2, u"", showIn.c_str(), Cell(strip, 5)))
        return false;
    if (!AddTool(outsidePolygon.get(), kInOutOutsidePolygon, 0, kTintBlue, u"maskOutPolygon", {115, 20, 150, 55}) ||
        !AddTool(&outsideFill, kInOutOutsideFill, 1, kTintBlue, u"maskOutInject", {150, 20, 185, 55}))
        return false;
    const std::u16string showOut = MaskText(u"maskinoutshowout");
    const RECT showOutRect{185, 20, 220, 55};
    if (!panel.AddItem(kInOutShowOutside, &showOutRect, 2, u"", showOut.c_str(), Cell(strip, 5)))
        return false;
    if (!AddTool(&insideStroke, kInOutInsideStroke, 2, kTintGreen, u"maskStrokeinTool", {0, 55, 35, 90}) ||
        !AddTool(&middleStroke, kInOutMiddleStroke, 2, kTintRed, u"maskStrokemidTool", {57, 55, 92, 90}) ||
        !AddTool(&outsideStroke, kInOutOutsideStroke, 2, kTintBlue, u"maskStrokeoutTool", {115, 55, 150, 90}))
        return false;
    const std::u16string help = MaskText(u"maskaskStroke");
    const RECT helpRect{185, 55, 220, 90};
    if (!panel.AddItem(kInOutStrokeHelp, &helpRect, 1, u"", help.c_str(), Cell(strip, 6)))
        return false;

    if (!AddText(this, &levelText, {5, 125, 235, 140}, u"maskMasklevel") || !curve.Make(this, {35, 140, 196, 300}))
        return false;
    const RECT createRect{10, 310, 220, 350};
    const std::u16string text = MaskText(u"maskinoutcreat");
    if (!createButton.Create(this, nullptr, kInOutCreateButtonId, &createRect, 1, text.c_str(), nullptr, 0))
        return false;
    SetButtonImage(&createButton, Cell(strip, kInOutCreateCell));
    AddChild(&createButton);
    UpdateButtons();
    return true;
}

void CInOutParamPage::UpdateButtons()
{
    MaskWorkspace& space = owner->workspace;
    bool ready = false, outsideReady = false;
    {
        std::lock_guard<std::recursive_mutex> guard(space.lock);
        const PixelBuffer* plane0 = space.Plane(0);
        const PixelBuffer* plane1 = space.Plane(1);
        outsideReady = plane1 && plane1->data;
        ready = plane0 && plane0->data && outsideReady;
    }
    EnableButton(&createButton, ready);
    if (IsSpriteAlive(&panel)) {
        panel.EnableItem(kInOutMiddleStroke, ready);
        panel.EnableItem(kInOutOutsideFill, outsideReady);
        panel.SetItemChecked(kInOutShowInside, switches.showInside.load() != 0);
        panel.SetItemChecked(kInOutShowOutside, switches.showOutside.load() != 0);
        panel.dirty = 1;
    }
}

void CInOutParamPage::OnRunDone(bool)
{
    const std::u16string text = MaskText(u"maskinoutapply");
    createButton.SetText(text.c_str());
    UpdateButtons();
}

void CInOutParamPage::SwitchesChanged()
{
    owner->workspace.changed = 1;
    PostSpriteMessage(&owner->view, SM_MASK_SWITCHES_CHANGED, 0, 0, this);
    UpdateButtons();
}

void CInOutParamPage::OnItem(int id)
{
    const int32_t inside = switches.showInside.load();
    const int32_t outside = switches.showOutside.load();
    auto activate = [&](CMaskTool* tool) {
        if (tool)
            owner->SetActiveTool(tool);
    };
    switch (id) {
    case kInOutInsidePolygon:
    case kInOutInsideFill:
        activate(id == kInOutInsidePolygon ? insidePolygon.get() : &insideFill);
        switches.showInside = 1;
        break;
    case kInOutOutsidePolygon:
    case kInOutOutsideFill:
        activate(id == kInOutOutsidePolygon ? outsidePolygon.get() : &outsideFill);
        switches.showOutside = 1;
        break;
    case kInOutInsideStroke:
        switches.strokesShown = 1;
        insideStroke.kind = kStrokeKindInside;
        activate(&insideStroke);
        switches.showInside = 1;
        break;
    case kInOutOutsideStroke:
        switches.strokesShown = 1;
        outsideStroke.kind = kStrokeKindOutside;
        activate(&outsideStroke);
        switches.showOutside = 1;
        break;
    case kInOutMiddleStroke:
        switches.strokesShown = 1;
        middleStroke.kind = kStrokeKindRegions;
        activate(&middleStroke);
        switches.showInside = 1;
        switches.showOutside = 1;
        break;
    case kInOutShowInside:
        switches.showInside = inside ? 0 : 1;
        break;
    case kInOutShowOutside:
        switches.showOutside = outside ? 0 : 1;
        break;
    case kInOutStrokeHelp: {
        const std::u16string title = MaskText(u"maskaskStroke");
        const std::u16string body = MaskText(u"maskStrokeSteps");
        ShowDemoPicture(Resources.painter.SkinPath(u"strokedemo.jpg"), title.c_str(), body.c_str());
        return;
    }
    default:
        return;
    }
    if (switches.showInside.load() != inside || switches.showOutside.load() != outside)
        SwitchesChanged();
    else
        UpdateButtons();
}

int64_t CInOutParamPage::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CSTabPage::OnSpriteMessage(message);
    if (message->message == SM_MASK_LEVEL_PREVIEW) {
        curve.TakePreview();
        return 0;
    }
    if (message->message == SM_BUTTON_CLICK && message->sender == &createButton) {
        EnableButton(&createButton, false);
        Owner()->runMode = 2;
        owner->SetActiveTool(nullptr);
        owner->RequestRun();
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->sender == &panel) {
        OnItem(static_cast<int>(message->wparam));
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}

void CInOutParamPage::ApplyMaskLevel(PixelBuffer* working)
{
    curve.PreparePreview(working);
    ApplyMaskLevelTable(working, curve.table);
    PostSpriteMessage(this, SM_MASK_LEVEL_PREVIEW, 0, 0, this);
}

void InstallParamPages(AppServices& services)
{
    if (!services.blueParamPageMaker)
        services.blueParamPageMaker = [](CBlueMaskPage* page) -> std::unique_ptr<CBlueMaskParamPageBase> {
            return std::make_unique<CBlueMaskParamPage>(page);
        };
    if (!services.inOutParamPageMaker)
        services.inOutParamPageMaker = [](CInOutMaskPage* page) -> std::unique_ptr<CInOutParamPageBase> {
            return std::make_unique<CInOutParamPage>(page);
        };
}
