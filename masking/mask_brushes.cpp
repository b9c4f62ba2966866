#include "masking/mask_brushes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/colour_distance.h"
#include "core/parallel_rows.h"
#include "core/pixel_samplers.h"
#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "masking/mask_cursor_art.h"
#include "masking/mask_select_tools.h"
#include "masking/mask_tool_page.h"
#include "masking/mask_view.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

// Rows below this many are not worth a second core.
constexpr int64_t kBrushMinBandRows = 8;

bool EmptyRect(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

RECT ClipToImage(const RECT& r, int width, int height, int margin)
{
    return {std::max(margin, static_cast<int>(r.left)), std::max(margin, static_cast<int>(r.top)),
            std::min(width - margin, static_cast<int>(r.right)), std::min(height - margin, static_cast<int>(r.bottom))};
}

uint32_t OpaqueBgra8(const Bgra16Pixel& colour)
{
    return 0xFF000000u | static_cast<uint32_t>(SrgbEncode(colour.r)) << 16 |
           static_cast<uint32_t>(SrgbEncode(colour.g)) << 8 | SrgbEncode(colour.b);
}

void FillBgra8(PixelBuffer* image, int x0, int y0, int x1, int y1, uint32_t colour)
{
    for (int y = std::max(0, y0); y < std::min(image->height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image->width, x1); ++x)
            std::memcpy(Bgra8PixelAddress(image, x, y), &colour, 4);
}

Bgra16Pixel HslOf(const Bgra16Pixel& colour)
{
    Bgra16Pixel hsl = colour;
    RgbToHsl16(&hsl.b, 1);
    return hsl;
}

// The sample pairs with the distances between their samples, computed once a stroke segment.
struct MattePairs {
    const std::vector<Bgra16Pixel>* foreground;
    const std::vector<Bgra16Pixel>* background;
    double between[kMatteSampleLimit][kMatteSampleLimit];
};

void MeasurePairs(MattePairs* pairs, const std::vector<Bgra16Pixel>& foreground, const std::vector<Bgra16Pixel>& background)
{
    pairs->foreground = &foreground;
    pairs->background = &background;
    for (size_t b = 0; b < background.size() && b < kMatteSampleLimit; ++b)
        for (size_t f = 0; f < foreground.size() && f < kMatteSampleLimit; ++f)
            pairs->between[b][f] = ColorDistance16(foreground[f], background[b]);
}

bool UnmixWithPairs(const MattePairs& pairs, const Bgra16Pixel& p, Bgra16Pixel* result)
{
    const size_t nb = std::min<size_t>(pairs.background->size(), kMatteSampleLimit);
    const size_t nf = std::min<size_t>(pairs.foreground->size(), kMatteSampleLimit);
    // Each sample's distance to p serves every pair it belongs to.
    double toBackground[kMatteSampleLimit];
    double toForeground[kMatteSampleLimit];
    for (size_t b = 0; b < nb; ++b)
        toBackground[b] = ColorDistance16(p, (*pairs.background)[b]);
    for (size_t f = 0; f < nf; ++f)
        toForeground[f] = ColorDistance16(p, (*pairs.foreground)[f]);
    double bestScore = 0;
    double bestEstimate = 0;
    size_t bestBackground = 0;
    bool found = false;
    for (size_t b = 0; b < nb; ++b) {
        for (size_t fi = 0; fi < nf; ++fi) {
            const double f = pairs.between[b][fi];
            double estimate = 0;
            double score = 0;
            if (f >= 0.01) {
                const double h = toBackground[b];
                const double l = toForeground[fi];
                // On a background sample the angle at it is undefined: that pixel is background.
                if (h > 0) {
                    const double m = (h * h + f * f - l * l) / (2 * f * h);
                    estimate = ((m * h * m) / f + (1 - m) * h / f - 0.5) * 1.3 + 0.5;
                    if (!(estimate > 0))
                        estimate = 0;
                    else if (estimate > 1)
                        estimate = 1;
                }
                score = f / (l + h);  // l + h >= f by the triangle inequality
            }
            if (score > bestScore) {
                bestScore = score;
                bestEstimate = estimate;
                bestBackground = b;
                found = true;
            }
        }
    }
    if (!found || bestScore < 0.01)
        return false;
    *result = UnmixForegroundColor((*pairs.background)[bestBackground], p, bestEstimate);
    return true;
}

}  // namespace

namespace {

// The brushes' colour picker from the services; an empty one answers as a cancel (alpha 0).
Bgra16Pixel PickMaskColour(const Bgra16Pixel& start)
{
    const auto& picker = Services().maskColourPicker;
    return picker ? picker(start) : Bgra16Pixel{0, 0, 0, 0};
}

}  // namespace

void RegisterBrushCursors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // A pipette with a filled box (foreground sample) or an empty box (background sample), and a
    // barred ring where no sample is taken.
    for (int id : {kCursorMatteForeground, kCursorMatteBackground}) {
        MaskCursorArt art;
        art.Line(2, 29, 14, 17);
        art.Line(3, 29, 15, 17);
        art.Line(13, 14, 17, 18);
        art.Box(20, 2, 29, 11);
        if (id == kCursorMatteForeground)
            for (int y = 4; y <= 9; ++y)
                art.Line(22, y, 27, y);
        art.Register(id, 2, 29);
    }
    MaskCursorArt refused;
    refused.Ring(15, 15, 10);
    refused.Line(8, 8, 22, 22);
    refused.Register(kCursorMatteRefused, 15, 15);
}

int HueDistance(int a, int b)
{
    const int d = std::abs(a - b);
    return std::min(d, 65536 - d);
}

int SpillWeight(int distance)
{
    if (distance <= 2499)
        return 255;
    if (distance <= 4999)
        return (50000 - 10 * distance) / 98;
    return 0;
}

// ---- Re-matte brush --------------------------------------------------------------------------

CMaskReMatte::CMaskReMatte() = default;
CMaskReMatte::~CMaskReMatte() = default;

bool CMaskReMatte::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskPaintTool::Create(toolId, toolIcon, toolName))
        return false;
    if (panel.FindItem(kMatteResetId))
        return true;
    if (!AllocBgra8Buffer(checker_, kMatteSwatchSide, kMatteSwatchSide))
        return false;
    for (int y = 0; y < kMatteSwatchSide; ++y)
        for (int x = 0; x < kMatteSwatchSide; ++x) {
            const uint32_t colour = ((x / 4) % 2) != ((y / 4) % 2) ? 0xFFE0E0E0u : 0xFF909090u;
            std::memcpy(Bgra8PixelAddress(checker_, x, y), &colour, 4);
        }
    const std::u16string fore = MaskText(u"maskmattefore");
    const std::u16string back = MaskText(u"maskmattebk");
    const std::u16string swatchTip = MaskText(u"maskmattecolortip");
    const std::u16string reset = MaskText(u"maskmattecolorreset");
    const RECT foreRect{120, 2, 157, 20};
    const RECT backRect{120, 20, 157, 38};
    if (!panel.AddItem(kMatteLabelId, &foreRect, kPanelLabelKind, fore.c_str(), u"", nullptr) ||
        !panel.AddItem(kMatteLabelId, &backRect, kPanelLabelKind, back.c_str(), u"", nullptr))
        return false;
    for (int i = 0; i < kMatteSampleLimit; ++i) {
        const RECT top{157 + 18 * i, 2, 175 + 18 * i, 20};
        const RECT bottom{157 + 18 * i, 20, 175 + 18 * i, 38};
        if (!panel.AddItem(kMatteForegroundSwatchId + i, &top, 1, u"", swatchTip.c_str(), checker_) ||
            !panel.AddItem(kMatteBackgroundSwatchId + i, &bottom, 1, u"", swatchTip.c_str(), checker_))
            return false;
    }
    // The reset button carries its text as its face as well, having no picture.
    const RECT resetRect{265, 2, 365, 38};
    if (!panel.AddItem(kMatteResetId, &resetRect, 1, reset.c_str(), reset.c_str(), nullptr))
        return false;
    RefreshSwatches();
    return true;
}

bool CMaskReMatte::Activate()
{
    if (!CMaskPaintTool::Activate())
        return false;
    CCutoutPage* page = view ? view->Page() : nullptr;
    if (page) {
        if (!page->FillRefineArea(refineArea_))
            return false;
    } else {
        // Without a page (a workspace alone) the whole picture may change.
        if (!workspace || !AllocPlane8Buffer(refineArea_, workspace->Width(), workspace->Height()))
            return false;
        std::memset(refineArea_->data, 255, static_cast<size_t>(refineArea_->byteCount));
    }
    if (!AllocPlane8Buffer(appliedCoverage_, workspace->Width(), workspace->Height()))
        return false;
    std::memset(appliedCoverage_->data, 0, static_cast<size_t>(appliedCoverage_->byteCount));
    hover_ = kMatteHoverPaint;
    savedViewMode_ = 1;
    showingReference_ = false;
    RefreshSwatches();
    return true;
}

void CMaskReMatte::Deactivate(CMaskTool* next)
{
    // The original shown for a sample pick goes with the tool.
    ShowReference(false);
    CMaskPaintTool::Deactivate(next);
    FreePixelBuffer(refineArea_);
    FreePixelBuffer(appliedCoverage_);
}

void CMaskReMatte::OnStrokeEnd()
{
    if (!appliedCoverage_->data)
        return;
    const RECT r = ClipToImage(applyRect, appliedCoverage_->width, appliedCoverage_->height, 0);
    for (int y = r.top; y < r.bottom; ++y)
        std::memset(appliedCoverage_->data + static_cast<size_t>(y) * appliedCoverage_->width + r.left, 0,
                    static_cast<size_t>(r.right - r.left));
}

bool CMaskReMatte::PointInImage(POINT areaPoint, POINT* image) const
{
    if (!view || !workspace)
        return false;
    const RECT area = view->ImageArea();
    const POINT viewPoint{areaPoint.x + area.left, areaPoint.y + area.top};
    *image = view->ViewToImage(viewPoint, false);
    const RECT display = view->DisplayRect();
    return image->x >= 0 && image->y >= 0 && image->x < workspace->Width() && image->y < workspace->Height() &&
           viewPoint.x >= area.left && viewPoint.x < area.right && viewPoint.y >= area.top && viewPoint.y < area.bottom &&
           viewPoint.x >= display.left && viewPoint.x < display.right && viewPoint.y >= display.top &&
           viewPoint.y < display.bottom;
}

void CMaskReMatte::ShowReference(bool show)
{
    if (!view)
        return;
    if (show && view->Mode() != kMaskViewReference) {
        savedViewMode_ = view->Mode();
        view->SetMode(kMaskViewReference);
        showingReference_ = true;
    } else if (!show && showingReference_ && view->Mode() == kMaskViewReference) {
        view->SetMode(savedViewMode_);
        showingReference_ = false;
    } else {
        return;
    }
    if (CCutoutPage* page = view->Page())
        page->Palette().RefreshButtons();
}

void CMaskReMatte::UpdateHover()
{
    if (lastPoint.x == -1 || !workspace)
        return;
    POINT image;
    if (!PointInImage(lastPoint, &image)) {
        hover_ = kMatteHoverBackground;
    } else {
        const uint16_t alpha = Bgra16Row(workspace->Working(), image.y)[image.x].a;
        hover_ = alpha >= 65001 ? kMatteHoverForeground : alpha < 4096 ? kMatteHoverBackground : kMatteHoverPaint;
        if (!IsVirtualKeyDown(VK_SHIFT) && refineArea_->data &&
            refineArea_->data[static_cast<size_t>(image.y) * refineArea_->width + image.x] == 255 && !foreground_.empty() &&
            !background_.empty())
            hover_ = kMatteHoverPaint;
    }
    ShowReference(hover_ == kMatteHoverForeground || hover_ == kMatteHoverBackground);
}

void CMaskReMatte::UpdateCursor()
{
    if (!view || !view->window)
        return;
    RegisterBrushCursors();
    int id = IDC_ARROW;
    if (hover_ == kMatteHoverForeground)
        id = foreground_.size() >= kMatteSampleLimit ? kCursorMatteRefused : kCursorMatteForeground;
    else if (hover_ == kMatteHoverBackground)
        id = background_.size() >= kMatteSampleLimit ? kCursorMatteRefused : kCursorMatteBackground;
    else if (hover_ == kMatteHoverPaint)
        id = foreground_.empty() && background_.empty() ? kCursorMatteRefused : IDC_CROSS;
    view->window->SetCursorId(id);
}

bool CMaskReMatte::OnMouseMove(bool leftDown, POINT last, POINT point)
{
    if (!view || !workspace)
        return false;
    POINT image;
    if (!PointInImage(point, &image)) {
        SetLastPoint({-1, -1});
        hover_ = kMatteHoverNone;
        ShowReference(false);
        // Giving up the mouse also ends a running stroke (the view reports the lost capture).
        capturing = 0;
        view->ReleaseMouse();
        UpdateCursor();
        view->RedrawOverlay();
        return true;
    }
    if (!stroking.load()) {
        SetLastPoint(point);
        UpdateHover();
    }
    return CMaskPaintTool::OnMouseMove(leftDown, last, point);
}

bool CMaskReMatte::OnModifierKey(UINT)
{
    UpdateHover();
    UpdateCursor();
    return true;
}

bool CMaskReMatte::OnMouseDown(bool left, POINT point, UINT flags)
{
    if (!stroking.load() && view && workspace) {
        if (!left) {
            ClearSamples();
            UpdateHover();
            UpdateCursor();
            return true;
        }
        if (hover_ == kMatteHoverForeground || hover_ == kMatteHoverBackground) {
            POINT image;
            if (PointInImage(point, &image))
                AddSample(image, hover_ == kMatteHoverForeground);
            UpdateHover();
            UpdateCursor();
            return true;
        }
    }
    return CMaskPaintTool::OnMouseDown(left, point, flags);
}

void CMaskReMatte::AddSample(POINT imagePoint, bool foregroundSample)
{
    if (!workspace)
        return;
    std::vector<Bgra16Pixel>& list = foregroundSample ? foreground_ : background_;
    if (list.size() < kMatteSampleLimit)
        list.push_back(SampleDiscColor(workspace->Reference(), imagePoint.x, imagePoint.y, 1));
    RefreshSwatches();
}

void CMaskReMatte::ClearSamples()
{
    foreground_.clear();
    background_.clear();
    RefreshSwatches();
}

void CMaskReMatte::SwatchClicked(std::vector<Bgra16Pixel>* list, size_t index)
{
    if (index < list->size()) {
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    const Bgra16Pixel chosen = PickMaskColour(Bgra16Pixel{0, 0, 0, 0xFFFF});
    // A cancelled pick answers with alpha 0: it adds nothing.
    if (chosen.a == 0 || list->size() >= kMatteSampleLimit)
        return;
    list->push_back(Bgra16Pixel{chosen.b, chosen.g, chosen.r, 0xFFFF});
}

bool CMaskReMatte::OnOptionsMessage(SpriteMessage* message)
{
    if (!message || message->message != SM_PANEL_CLICK)
        return CMaskPaintTool::OnOptionsMessage(message);
    const int item = static_cast<int>(message->wparam);
    if (item >= kMatteForegroundSwatchId && item < kMatteForegroundSwatchId + kMatteSampleLimit) {
        SwatchClicked(&foreground_, static_cast<size_t>(item - kMatteForegroundSwatchId));
    } else if (item >= kMatteBackgroundSwatchId && item < kMatteBackgroundSwatchId + kMatteSampleLimit) {
        SwatchClicked(&background_, static_cast<size_t>(item - kMatteBackgroundSwatchId));
    } else if (item == kMatteResetId) {
        foreground_.clear();
        background_.clear();
    } else {
        return CMaskPaintTool::OnOptionsMessage(message);
    }
    RefreshSwatches();
    return true;
}

void CMaskReMatte::RefreshSwatches()
{
    if (!IsSpriteAlive(&panel) || !checker_->data)
        return;
    if (!AllocBgra8Buffer(swatch_, kMatteSwatchSide, kMatteSwatchSide))
        return;
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<Bgra16Pixel>& list = kind == 0 ? foreground_ : background_;
        const int base = kind == 0 ? kMatteForegroundSwatchId : kMatteBackgroundSwatchId;
        for (int i = 0; i < kMatteSampleLimit; ++i) {
            if (static_cast<size_t>(i) < list.size()) {
                FillBgra8(swatch_, 0, 0, kMatteSwatchSide, kMatteSwatchSide, OpaqueBgra8(list[i]));
                panel.SetItemImage(base + i, swatch_);
            } else {
                panel.SetItemImage(base + i, checker_);
            }
            panel.EnableItem(base + i, true);
        }
    }
    panel.dirty = 1;
}

bool CMaskReMatte::Unmix(const Bgra16Pixel& p, const std::vector<Bgra16Pixel>& foregroundSamples,
                         const std::vector<Bgra16Pixel>& backgroundSamples, Bgra16Pixel* result)
{
    if (foregroundSamples.empty() || backgroundSamples.empty())
        return false;
    MattePairs pairs;
    MeasurePairs(&pairs, foregroundSamples, backgroundSamples);
    return UnmixWithPairs(pairs, p, result);
}

void CMaskReMatte::ApplyStroke(const RECT& rect)
{
    if (!workspace || !snapshot->data || foreground_.empty() || background_.empty() || !refineArea_->data ||
        !appliedCoverage_->data)
        return;
    PixelBuffer* working = workspace->Working();
    const PixelBuffer* reference = workspace->Reference();
    const int width = working->width;
    const RECT r = ClipToImage(rect, width, working->height, 0);
    if (EmptyRect(r))
        return;
    MattePairs pairs;
    MeasurePairs(&pairs, foreground_, background_);
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        ParallelRows(r.bottom - r.top, kBrushMinBandRows, [&](int64_t first, int64_t end) {
            for (int64_t row = first; row < end; ++row) {
                const int y = r.top + static_cast<int>(row);
                const uint8_t* coverage = strokePlane->data + static_cast<size_t>(y) * width;
                const uint8_t* refine = refineArea_->data + static_cast<size_t>(y) * width;
                uint8_t* applied = appliedCoverage_->data + static_cast<size_t>(y) * width;
                const Bgra16Pixel* s = Bgra16Row(snapshot, y);
                const Bgra16Pixel* p = Bgra16Row(reference, y);
                Bgra16Pixel* d = Bgra16Row(working, y);
                for (int x = r.left; x < r.right; ++x) {
                    const uint32_t c = coverage[x];
                    const uint32_t area = refine[x];
                    if (c == applied[x] || area == 0)
                        continue;
                    applied[x] = static_cast<uint8_t>(c);
                    Bgra16Pixel u;
                    if (!UnmixWithPairs(pairs, p[x], &u))
                        continue;
                    const uint32_t g = area * c / 255;
                    d[x].b = static_cast<uint16_t>((g * u.b + s[x].b * (255 - g)) / 255);
                    d[x].g = static_cast<uint16_t>((g * u.g + s[x].g * (255 - g)) / 255);
                    d[x].r = static_cast<uint16_t>((g * u.r + s[x].r * (255 - g)) / 255);
                    d[x].a = static_cast<uint16_t>((g * u.a + s[x].a * (255 - g)) / 255);
                }
            }
        });
    }
    workspace->changed = 1;
}

// ---- Spill brush -----------------------------------------------------------------------------

CMaskDesatTool::CMaskDesatTool() : weights_(65536, 0) {}
CMaskDesatTool::~CMaskDesatTool() = default;

bool CMaskDesatTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskPaintTool::Create(toolId, toolIcon, toolName))
        return false;
    if (panel.FindItem(kDesatTargetId))
        return true;
    const std::u16string hueTip = MaskText(u"maskDesatHue");
    const std::u16string to = MaskText(u"maskto");
    const std::u16string targetTip = MaskText(u"maskDesatTo");
    const RECT hueRect{120, 2, 156, 38};
    const RECT toRect{156, 2, 192, 38};
    const RECT targetRect{192, 2, 228, 38};
    if (!panel.AddItem(kDesatHueId, &hueRect, 2, u"", hueTip.c_str(), nullptr) ||
        !panel.AddItem(kDesatToLabelId, &toRect, kPanelLabelKind, to.c_str(), u"", nullptr) ||
        !panel.AddItem(kDesatTargetId, &targetRect, 2, u"", targetTip.c_str(), nullptr))
        return false;
    RefreshButtons();
    return true;
}

bool CMaskDesatTool::Activate()
{
    state_ = 1;
    spillHue_ = -1;
    std::fill(weights_.begin(), weights_.end(), 0);
    hueColour_ = {0, 0, 0, 0xFFFF};
    SetTarget({0, 0, 0, 0xFFFF});
    if (!CMaskPaintTool::Activate())
        return false;
    RefreshButtons();
    return true;
}

void CMaskDesatTool::SetTarget(const Bgra16Pixel& colour)
{
    targetColour_ = {colour.b, colour.g, colour.r, 0xFFFF};
    targetHsl_ = HslOf(targetColour_);
}

void CMaskDesatTool::ForgetHue()
{
    spillHue_ = -1;
    std::fill(weights_.begin(), weights_.end(), 0);
}

void CMaskDesatTool::UseSpillHue(int hue)
{
    spillHue_ = hue;
    state_ = 0;
    BuildHueTable();
    RefreshButtons();
}

void CMaskDesatTool::BuildHueTable()
{
    if (spillHue_ >= 0) {
        Bgra16Pixel hsl{32768, 65535, static_cast<uint16_t>(spillHue_), 0xFFFF};  // L, S, H in B, G, R
        HslToRgb16(&hsl.b, 1);
        hueColour_ = {hsl.b, hsl.g, hsl.r, 0xFFFF};
    } else {
        hueColour_ = {0, 0, 0, 0xFFFF};
    }
    if ((6 * targetColour_.g + 3 * targetColour_.r + targetColour_.b) / 10 == 0)
        SetTarget({hueColour_.b, hueColour_.b, hueColour_.b, 0xFFFF});
    for (int h = 0; h < 65536; ++h)
        weights_[static_cast<size_t>(h)] = spillHue_ >= 0 ? static_cast<uint8_t>(SpillWeight(HueDistance(h, spillHue_))) : 0;
}

void CMaskDesatTool::PickColour(POINT imagePoint)
{
    if (!workspace)
        return;
    const PixelBuffer* working = workspace->Working();
    Bgra16Pixel colour;
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        colour = SampleDiscColor(working, imagePoint.x, imagePoint.y, 1);
        // Where the working image is cut away its colours say little: the original's count.
        if (DiscMeanAlpha(working, imagePoint.x, imagePoint.y, 1) < 17)
            colour = SampleDiscColor(workspace->Reference(), imagePoint.x, imagePoint.y, 1);
    }
    if (state_ == 1) {
        spillHue_ = HslOf(colour).r;
        BuildHueTable();
    } else if (state_ == 2) {
        SetTarget(colour);
    }
    state_ = 0;
    RefreshButtons();
}

void CMaskDesatTool::RefreshButtons()
{
    if (!IsSpriteAlive(&panel))
        return;
    auto icon = [](ScopedPixelBuffer& image, const Bgra16Pixel& colour) {
        if (!AllocBgra8Buffer(image, kDesatIconSide, kDesatIconSide))
            return false;
        std::memset(image->data, 0, static_cast<size_t>(image->byteCount));
        FillBgra8(image, 1, 1, 23, 23, OpaqueBgra8(colour));
        const RECT frame{0, 0, kDesatIconSide, kDesatIconSide};
        DrawFrameRect(image, &frame, static_cast<int>(0xFFFFFFFFu), 128);
        return true;
    };
    if (icon(hueIcon_, hueColour_))
        panel.SetItemImage(kDesatHueId, hueIcon_);
    if (icon(targetIcon_, targetColour_))
        panel.SetItemImage(kDesatTargetId, targetIcon_);
    panel.SetItemChecked(kDesatHueId, state_ == 1);
    panel.SetItemChecked(kDesatTargetId, state_ == 2);
    panel.dirty = 1;
}

bool CMaskDesatTool::OnMouseDown(bool left, POINT point, UINT flags)
{
    if (!view || !workspace)
        return false;
    if (state_ == 1 || state_ == 2) {
        if (!left)
            return true;
        const RECT area = view->ImageArea();
        const POINT image = view->ViewToImage({point.x + area.left, point.y + area.top}, false);
        if (image.x >= 0 && image.y >= 0 && image.x < workspace->Width() && image.y < workspace->Height())
            PickColour(image);
        return true;
    }
    if (!left && !stroking.load()) {
        state_ = 1;
        ForgetHue();
        RefreshButtons();
        return true;
    }
    return CMaskPaintTool::OnMouseDown(left, point, flags);
}

bool CMaskDesatTool::OnMouseMove(bool leftDown, POINT last, POINT point)
{
    if (state_ == 0)
        return CMaskPaintTool::OnMouseMove(leftDown, last, point);
    if (!view || !workspace)
        return false;
    const RECT area = view->ImageArea();
    const POINT image = view->ViewToImage({point.x + area.left, point.y + area.top}, false);
    const bool inside = image.x >= 0 && image.y >= 0 && image.x < workspace->Width() && image.y < workspace->Height();
    // While picking no footprint is drawn.
    SetLastPoint({-1, -1});
    view->RedrawOverlay();
    if (view->window) {
        RegisterMaskCursors();
        view->window->SetCursorId(inside ? kCursorMaskPicker : IDC_ARROW);
    }
    return true;
}

bool CMaskDesatTool::OnOptionsMessage(SpriteMessage* message)
{
    if (!message)
        return false;
    const int item = static_cast<int>(message->wparam);
    if (message->message == SM_PANEL_CLICK && item == kDesatHueId) {
        state_ = 1;
        ForgetHue();
    } else if (message->message == SM_PANEL_CLICK && item == kDesatTargetId) {
        state_ = 2;
    } else if (message->message == SM_PANEL_DOUBLE_CLICK && item == kDesatHueId) {
        const Bgra16Pixel chosen = PickMaskColour(hueColour_);
        // A cancelled pick (alpha 0) keeps everything as it was.
        if (chosen.a != 0) {
            hueColour_ = {chosen.b, chosen.g, chosen.r, 0xFFFF};
            spillHue_ = HslOf(hueColour_).r;
            state_ = 0;
            BuildHueTable();
        }
    } else if (message->message == SM_PANEL_DOUBLE_CLICK && item == kDesatTargetId) {
        const Bgra16Pixel chosen = PickMaskColour(hueColour_);
        if (chosen.a != 0) {
            SetTarget(chosen);
            state_ = 0;
        }
    } else {
        return CMaskPaintTool::OnOptionsMessage(message);
    }
    RefreshButtons();
    return true;
}

void CMaskDesatTool::ApplyStroke(const RECT& rect)
{
    if (!workspace || !snapshot->data)
        return;
    PixelBuffer* working = workspace->Working();
    const int width = working->width;
    const RECT r = ClipToImage(rect, width, working->height, 0);
    if (EmptyRect(r))
        return;
    const uint16_t targetH = targetHsl_.r;
    const uint16_t targetS = targetHsl_.g;
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        ParallelRows(r.bottom - r.top, kBrushMinBandRows, [&](int64_t first, int64_t end) {
            for (int64_t row = first; row < end; ++row) {
                const int y = r.top + static_cast<int>(row);
                const uint8_t* coverage = strokePlane->data + static_cast<size_t>(y) * width;
                const Bgra16Pixel* s = Bgra16Row(snapshot, y);
                Bgra16Pixel* d = Bgra16Row(working, y);
                for (int x = r.left; x < r.right; ++x) {
                    const uint32_t c = coverage[x];
                    if (c == 0)
                        continue;
                    Bgra16Pixel hsl = s[x];
                    RgbToHsl16(&hsl.b, 1);
                    const uint32_t w = weights_[hsl.r] * c / 255;
                    if (w == 0)
                        continue;
                    hsl.r = targetH;
                    hsl.g = targetS;
                    HslToRgb16(&hsl.b, 1);
                    d[x].b = static_cast<uint16_t>((w * hsl.b + s[x].b * (255 - w)) / 255);
                    d[x].g = static_cast<uint16_t>((w * hsl.g + s[x].g * (255 - w)) / 255);
                    d[x].r = static_cast<uint16_t>((w * hsl.r + s[x].r * (255 - w)) / 255);
                    d[x].a = s[x].a;
                }
            }
        });
    }
    workspace->changed = 1;
}

// ---- Feather brush ---------------------------------------------------------------------------

void CMaskFeatherTool::ApplyStroke(const RECT&)
{
    if (!workspace || !snapshot->data)
        return;
    PixelBuffer* working = workspace->Working();
    const int width = working->width;
    // The whole stroke so far softens again at every segment; the outermost rows and columns keep
    // their alpha (their neighbourhood is incomplete).
    const RECT r = ClipToImage(applyRect, width, working->height, 1);
    if (EmptyRect(r))
        return;
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        ParallelRows(r.bottom - r.top, kBrushMinBandRows * 8, [&](int64_t first, int64_t end) {
            for (int64_t row = first; row < end; ++row) {
                const int y = r.top + static_cast<int>(row);
                const uint8_t* coverage = strokePlane->data + static_cast<size_t>(y) * width;
                const Bgra16Pixel* above = Bgra16Row(snapshot, y - 1);
                const Bgra16Pixel* here = Bgra16Row(snapshot, y);
                const Bgra16Pixel* below = Bgra16Row(snapshot, y + 1);
                Bgra16Pixel* d = Bgra16Row(working, y);
                for (int x = r.left; x < r.right; ++x) {
                    const uint32_t c = coverage[x];
                    if (c == 0)
                        continue;
                    uint32_t sum = 0;
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += above[x + dx].a + here[x + dx].a + below[x + dx].a;
                    const uint32_t m = sum / 9;
                    d[x].a = static_cast<uint16_t>((c * m + (255 - c) * d[x].a) / 255);
                }
            }
        });
    }
    workspace->changed = 1;
}

// ---- Palette -----------------------------------------------------------------------------------

void InstallMaskRefiningTools(AppServices& services)
{
    services.maskColourPicker = [](const Bgra16Pixel& start) { return ShowColorPicker(start); };
    services.maskPaletteToolMaker = [](int id) -> std::unique_ptr<CMaskTool> {
        switch (id) {
        case kMaskItemSelectTool:
            return std::make_unique<CModifySelectTool>();
        case kMaskItemMatteTool:
            return std::make_unique<CMaskReMatte>();
        case kMaskItemDesatTool:
            return std::make_unique<CMaskDesatTool>();
        case kMaskItemFeatherTool:
            return std::make_unique<CMaskFeatherTool>();
        default:
            return nullptr;
        }
    };
}
