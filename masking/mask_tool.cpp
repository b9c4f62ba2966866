#include "masking/mask_tool.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/resample8.h"
#include "masking/mask_common.h"
#include "masking/mask_cursor_art.h"
#include "masking/mask_undo_log.h"
#include "masking/mask_view.h"
#include "platform/custom_cursor.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kPreviewSide = 35;
constexpr int kCheckCell = 20;

std::string NarrowName(const char16_t* name)
{
    std::string out;
    for (const char16_t* c = name; *c; ++c)
        out.push_back(*c < 128 ? static_cast<char>(*c) : '_');
    return out;
}

bool IsEmpty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

RECT Union(const RECT& a, const RECT& b)
{
    if (IsEmpty(a))
        return b;
    if (IsEmpty(b))
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

// The program's brush cursors: a ring with a plus (painting in) or a minus (painting out), and a
// pipette for the key-colour picker. 32 x 32, one bit a pixel.
void RegisterMaskCursors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int id : {kCursorMaskPaintIn, kCursorMaskPaintOut, kCursorMaskPicker}) {
        MaskCursorArt art;
        if (id == kCursorMaskPicker) {
            for (int k = 0; k < 12; ++k) {
                art.Set(4 + k, 27 - k, false);
                art.Set(5 + k, 27 - k, true);
                art.Set(4 + k, 26 - k, true);
            }
            for (int y = 2; y < 8; ++y)
                for (int x = 24; x < 30; ++x)
                    art.Set(x, y, false);
        } else {
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const int dx = x - 15, dy = y - 15;
                    const int d2 = dx * dx + dy * dy;
                    if (d2 >= 81 && d2 <= 100)
                        art.Set(x, y, false);
                    else if (d2 >= 64 && d2 < 81)
                        art.Set(x, y, true);
                }
            for (int k = -4; k <= 4; ++k) {
                art.Set(15 + k, 15, false);
                if (id == kCursorMaskPaintIn)
                    art.Set(15, 15 + k, false);
            }
        }
        art.Register(id, id == kCursorMaskPicker ? 4 : 15, id == kCursorMaskPicker ? 27 : 15);
    }
}

int MaskBrushSizeStep(int size, bool enlarge, int width, int height)
{
    return SteppedBrushSize(size, enlarge, width, height);
}

bool CMaskTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    id = toolId;
    if (toolIcon && toolIcon->data && !CopyBgra8Buffer(icon, toolIcon))
        return false;
    CopyTextTruncated(name, kMaskToolNameCapacity, toolName ? toolName : u"");
    return true;
}

// ---- Brush base ------------------------------------------------------------------------------

CMaskPaintTool::CMaskPaintTool()
{
    brush.size = 1;
    brush.softness = 50;
    brush.opacity = 100;
}

CMaskPaintTool::~CMaskPaintTool()
{
    if (IsSpriteAlive(&panel))
        panel.ReleaseBuffers(true);
}

bool CMaskPaintTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskTool::Create(toolId, toolIcon, toolName))
        return false;
    if (!view)
        return false;
    const RECT panelRect{0, 0, 300, kMaskViewPanelHeight};
    if (!IsSpriteAlive(&panel)) {
        if (!panel.Create(view, nullptr, toolId + kMaskOptionsPanelIdBase, &panelRect, 4))
            return false;
        panel.visible = 0;
    }
    if (!brush.MakePreview(kPreviewSide))
        return false;
    if (!panel.FindItem(kMaskBrushItemId)) {
        const RECT item{0, 2, 120, 38};
        const std::u16string text = MaskText(u"setbrushshort");
        const std::u16string tip = MaskText(u"setbrush");
        if (!panel.AddItem(kMaskBrushItemId, &item, 1, text.c_str(), tip.c_str(), &brush.preview))
            return false;
    }
    optionsPanel = &panel;
    return true;
}

void CMaskPaintTool::RefreshBrushIcon()
{
    brush.MakePreview(kPreviewSide);
    if (IsSpriteAlive(&panel))
        panel.SetItemImage(kMaskBrushItemId, &brush.preview);
}

void CMaskPaintTool::SetSettingsName(const char16_t* settings)
{
    CopyTextTruncated(settingsName, 32, settings);
}

bool CMaskPaintTool::RebuildTip()
{
    // Stored settings are clamped before they shape a tip: a size of 0 or a huge one would build an
    // absurd mask.
    brush.Clamp();
    return brush.BuildMask();
}

bool CMaskPaintTool::Activate()
{
    brush.size = 6;
    brush.softness = 40;
    brush.opacity = 100;
    if (settingsName[0]) {
        const std::string name = NarrowName(settingsName);
        brush.size = static_cast<int32_t>(ReadSettingDword("PaintSettings", "PaintSize_" + name, 8));
        brush.opacity = static_cast<int32_t>(ReadSettingDword("PaintSettings", "PaintOpacity_" + name, 100));
        brush.softness = static_cast<int32_t>(ReadSettingDword("PaintSettings", "PaintSoft_" + name, 50));
    }
    if (!RebuildTip())
        return false;
    RefreshBrushIcon();
    if (view)
        undoLog = view->UndoLog();
    if (!workspace || !AllocPlane8Buffer(strokePlane, workspace->Width(), workspace->Height()))
        return false;
    TipChanged();
    SetLastPoint({-1, -1});
    return true;
}

void CMaskPaintTool::Deactivate(CMaskTool*)
{
    if (stroking.load())
        EndStroke();
    if (view) {
        std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
        FreePixelBuffer(cursorImage);
        cursorScale = -1;
    }
    if (settingsName[0]) {
        const std::string name = NarrowName(settingsName);
        WriteSettingDword("PaintSettings", "PaintSize_" + name, static_cast<uint32_t>(brush.size));
        WriteSettingDword("PaintSettings", "PaintOpacity_" + name, static_cast<uint32_t>(brush.opacity));
        WriteSettingDword("PaintSettings", "PaintSoft_" + name, static_cast<uint32_t>(brush.softness));
    }
    FreePixelBuffer(snapshot);
    capturing = 0;
    if (view)
        view->ReleaseMouse();
}

bool CMaskPaintTool::OnOptionsMessage(SpriteMessage* message)
{
    if (!message || message->message != SM_PANEL_CLICK || message->wparam != kMaskBrushItemId || !workspace)
        return false;
    POINT at{0, 0};
    panel.PointToWindow(&at, {38, 38});
    if (brush.RunBrushDialog(LargestBrushSize(workspace->Width(), workspace->Height()), at)) {
        RefreshBrushIcon();
        TipChanged();
    }
    return true;
}

bool CMaskPaintTool::OnChar(UINT character)
{
    bool enlarge;
    if (character == '+' || character == '=' || character == 'A' || character == 'a')
        enlarge = true;
    else if (character == '-' || character == 'Z' || character == 'z')
        enlarge = false;
    else
        return false;
    ChangeSize(enlarge);
    return true;
}

void CMaskPaintTool::ChangeSize(bool enlarge)
{
    if (!workspace)
        return;
    brush.size = MaskBrushSizeStep(brush.size, enlarge, workspace->Width(), workspace->Height());
    RebuildTip();
    RefreshBrushIcon();
    TipChanged();
}

void CMaskPaintTool::TipChanged()
{
    auto copy = [this] {
        if (brush.mask.data && AllocPlane8Buffer(cursorTip_, brush.mask.width, brush.mask.height))
            std::memcpy(cursorTip_->data, brush.mask.data, static_cast<size_t>(brush.mask.width) * brush.mask.height);
        else
            FreePixelBuffer(cursorTip_);
        cursorScale = -1;
    };
    if (!view) {
        copy();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
    copy();
    view->RedrawOverlay();
}

void CMaskPaintTool::SetLastPoint(POINT point)
{
    if (!view) {
        lastPoint = point;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(view->Overlay().lock);
    lastPoint = point;
}

void CMaskPaintTool::UpdateCursor()
{
    if (view && view->window)
        view->window->SetCursorId(IDC_CROSS);
}

void CMaskPaintTool::BuildCursorImage()
{
    // Called under the overlay's lock.
    FreePixelBuffer(cursorImage);
    const double s = view ? view->Scale() : 1.0;
    cursorScale = s;
    const PixelBuffer* tip = cursorTip_;
    if (!tip->data)
        return;
    ScopedPixelBuffer white;
    if (!AllocBgra8Buffer(white, tip->width, tip->height))
        return;
    for (int i = 0; i < tip->width * tip->height; ++i) {
        uint8_t* px = white->data + 4 * i;
        px[0] = px[1] = px[2] = 255;
        px[3] = tip->data[i];
    }
    if (s == 1.0) {
        std::swap(*cursorImage.get(), *white.get());
        return;
    }
    const int side = std::max(1, static_cast<int>(tip->width * s));
    ScaleBgra8Buffer(white, cursorImage, side, side, 2, nullptr);
}

void CMaskPaintTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!overlay || !overlay->data || !view)
        return;
    std::memset(overlay->data, 0, static_cast<size_t>(overlay->byteCount));
    if (view->Scale() != cursorScale)
        BuildCursorImage();
    const PixelBuffer* image = cursorImage;
    if (!image->data || lastPoint.x < 1)
        return;
    const int strength = stroking.load() ? 32 : 64;
    const int x0 = lastPoint.x - image->width / 2;
    const int y0 = lastPoint.y - image->height / 2;
    for (int y = 0; y < image->height; ++y) {
        const int oy = y0 + y;
        if (oy < 0 || oy >= overlay->height)
            continue;
        for (int x = 0; x < image->width; ++x) {
            const int ox = x0 + x;
            if (ox < 0 || ox >= overlay->width)
                continue;
            const uint8_t tipValue = image->data[(static_cast<size_t>(y) * image->width + x) * 4 + 3];
            uint8_t* px = overlay->data + (static_cast<size_t>(oy) * overlay->width + ox) * 4;
            px[0] = px[1] = px[2] = 255;
            px[3] = static_cast<uint8_t>(strength * tipValue / 256);
        }
    }
}

bool CMaskPaintTool::OnMouseMove(bool leftDown, POINT, POINT point)
{
    if (!view || !workspace)
        return false;
    const RECT area = view->ImageArea();
    const POINT viewPoint{point.x + area.left, point.y + area.top};
    const POINT image = view->ViewToImage(viewPoint, false);
    const RECT display = view->DisplayRect();
    const bool inside = image.x >= 0 && image.y >= 0 && image.x < workspace->Width() && image.y < workspace->Height() &&
                        viewPoint.x >= area.left && viewPoint.x < area.right && viewPoint.y >= area.top &&
                        viewPoint.y < area.bottom && viewPoint.x >= display.left && viewPoint.x < display.right &&
                        viewPoint.y >= display.top && viewPoint.y < display.bottom;
    const POINT previous = lastPoint;
    if (!inside) {
        SetLastPoint(point);
        // Off the picture and not painting: the rest of the window gets the mouse again.
        if (!stroking.load() && capturing.load()) {
            capturing = 0;
            view->ReleaseMouse();
        }
        view->RedrawOverlay();
        return true;
    }
    UpdateCursor();
    if (!capturing.load()) {
        capturing = 1;
        view->CaptureMouse();
    }
    const POINT from = previous.x == -1 ? image : view->ViewToImage({previous.x + area.left, previous.y + area.top}, false);
    SetLastPoint(point);
    view->RedrawOverlay();
    if (stroking.load()) {
        if (leftDown)
            StrokeSegment(from, image);
        else
            EndStroke();
    }
    return true;
}

bool CMaskPaintTool::OnMouseDown(bool left, POINT point, UINT)
{
    if (!left || stroking.load() || !view || !workspace)
        return false;
    const RECT area = view->ImageArea();
    const POINT image = view->ViewToImage({point.x + area.left, point.y + area.top}, false);
    if (!BeginStroke())
        return true;
    StrokeSegment(image, image);
    return true;
}

bool CMaskPaintTool::OnMouseUp(bool, POINT, UINT)
{
    if (stroking.load())
        EndStroke();
    return true;
}

void CMaskPaintTool::OnCaptureLost()
{
    if (stroking.load())
        EndStroke();
    SetLastPoint({-1, -1});
    capturing = 0;
}

bool CMaskPaintTool::BeginStroke()
{
    if (!workspace || !strokePlane->data)
        return false;
    // The snapshot keeps its buffer from stroke to stroke: a fresh one of a large image would cost
    // every page again.
    const PixelBuffer* working = workspace->Working();
    if (snapshot->data && snapshot->byteCount == working->byteCount && snapshot->width == working->width) {
        std::memcpy(snapshot->data, working->data, static_cast<size_t>(working->byteCount));
    } else if (!CopyBgra16Buffer(snapshot, working)) {
        return false;
    }
    stroking = 1;
    std::memset(strokePlane->data, 0, static_cast<size_t>(strokePlane->byteCount));
    dirtyRect = {0, 0, 0, 0};
    applyRect = {0, 0, 0, 0};
    painted = 0;
    if (undoLog && recordsUndo && undoLog->Count() == 0)
        undoLog->Add(kMaskUndoKeyframe);
    return true;
}

void CMaskPaintTool::StrokeSegment(POINT a, POINT b)
{
    if (!workspace || !strokePlane->data || !brush.mask.data)
        return;
    const int width = workspace->Width();
    const int height = workspace->Height();
    const int n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    if (IsEmpty(dirtyRect))
        dirtyRect = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
    const PixelBuffer* tip = &brush.mask;
    const int tw = tip->width;
    const int th = tip->height;
    const int opacity = brush.opacity;
    RECT segment{0, 0, 0, 0};
    for (int i = 0; i <= n; ++i) {
        const int cx = n == 0 ? a.x : a.x + (b.x - a.x) * i / n;
        const int cy = n == 0 ? a.y : a.y + (b.y - a.y) * i / n;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height)
            continue;
        const int left = cx - tw / 2;
        const int top = cy - th / 2;
        const int x0 = std::max(0, left), x1 = std::min(width, left + tw);
        const int y0 = std::max(0, top), y1 = std::min(height, top + th);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* tipRow = tip->data + static_cast<size_t>(y - top) * tw;
            uint8_t* planeRow = strokePlane->data + static_cast<size_t>(y) * width;
            for (int x = x0; x < x1; ++x) {
                const int o = tipRow[x - left] * opacity / 100;
                if (o != 0 && o > planeRow[x])
                    planeRow[x] = static_cast<uint8_t>(o);
            }
        }
        if (x0 < x1 && y0 < y1) {
            segment = Union(segment, RECT{x0, y0, x1, y1});
            painted = 1;
        }
    }
    dirtyRect = Union(dirtyRect, segment);
    applyRect = Union(applyRect, dirtyRect);
    // Pixels outside this segment's stamps keep their coverage, so recomputing them would give
    // what they hold already.
    if (!IsEmpty(segment))
        ApplyStroke(segment);
}

void CMaskPaintTool::EndStroke()
{
    stroking = 0;
    if (!IsEmpty(dirtyRect) && painted && recordsUndo && undoLog)
        undoLog->Add(kMaskUndoRect, &dirtyRect);
    OnStrokeEnd();
    if (view)
        view->RedrawOverlay();
}

// ---- Mask brush ------------------------------------------------------------------------------

CMaskFreePaint::CMaskFreePaint() = default;

CMaskFreePaint::~CMaskFreePaint()
{
    ClearImageList(&checkImages_);
}

bool CMaskFreePaint::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskPaintTool::Create(toolId, toolIcon, toolName))
        return false;
    if (checkImages_.images.empty() && !LoadMaskStrip(&checkImages_, u"checkbox.png", kCheckCell))
        return false;
    if (!panel.FindItem(kMaskRestoreColourItemId)) {
        const RECT item{120, 2, 290, 38};
        const std::u16string text = MaskText(u"recovorgcolor");
        const PixelBuffer* checked = checkImages_.images.size() > 1 ? checkImages_.images[1] : nullptr;
        if (!panel.AddItem(kMaskRestoreColourItemId, &item, 1, text.c_str(), text.c_str(), checked))
            return false;
    }
    restoreColour = 1;
    return true;
}

void CMaskFreePaint::ShowRestoreState()
{
    const size_t cell = restoreColour ? 1 : 0;
    if (cell < checkImages_.images.size() && IsSpriteAlive(&panel))
        panel.SetItemImage(kMaskRestoreColourItemId, checkImages_.images[cell]);
}

bool CMaskFreePaint::Activate()
{
    paintIn = 1;
    return CMaskPaintTool::Activate();
}

bool CMaskFreePaint::OnOptionsMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kMaskRestoreColourItemId) {
        restoreColour = restoreColour ? 0 : 1;
        ShowRestoreState();
        return true;
    }
    return CMaskPaintTool::OnOptionsMessage(message);
}

bool CMaskFreePaint::OnModifierKey(UINT)
{
    // The mode holds for a whole stroke.
    if (!stroking.load())
        paintIn = IsVirtualKeyDown(VK_SHIFT) ? 0 : 1;
    UpdateCursor();
    return true;
}

void CMaskFreePaint::UpdateCursor()
{
    if (view && view->window) {
        RegisterMaskCursors();
        view->window->SetCursorId(paintIn ? kCursorMaskPaintIn : kCursorMaskPaintOut);
    }
}

void CMaskFreePaint::ApplyStroke(const RECT& rect)
{
    if (!workspace || !snapshot->data)
        return;
    PixelBuffer* working = workspace->Working();
    const PixelBuffer* reference = workspace->Reference();
    const int width = working->width;
    const int x0 = std::max(0, static_cast<int>(rect.left));
    const int y0 = std::max(0, static_cast<int>(rect.top));
    const int x1 = std::min(width, static_cast<int>(rect.right));
    const int y1 = std::min(working->height, static_cast<int>(rect.bottom));
    {
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* coverage = strokePlane->data + static_cast<size_t>(y) * width;
            const Bgra16Pixel* s = Bgra16Row(snapshot, y);
            const Bgra16Pixel* r = Bgra16Row(reference, y);
            Bgra16Pixel* d = Bgra16Row(working, y);
            for (int x = x0; x < x1; ++x) {
                const uint32_t a = coverage[x];
                if (a == 0)
                    continue;
                if (paintIn) {
                    const uint32_t alpha = (s[x].a * (255 - a) + a * 65535) / 255;
                    d[x].a = static_cast<uint16_t>(alpha);
                    if (restoreColour) {
                        const uint32_t h = alpha / 256;
                        d[x].b = static_cast<uint16_t>((h * r[x].b + s[x].b * (255 - h)) / 255);
                        d[x].g = static_cast<uint16_t>((h * r[x].g + s[x].g * (255 - h)) / 255);
                        d[x].r = static_cast<uint16_t>((h * r[x].r + s[x].r * (255 - h)) / 255);
                    } else {
                        d[x].b = s[x].b;
                        d[x].g = s[x].g;
                        d[x].r = s[x].r;
                    }
                } else {
                    d[x] = s[x];
                    d[x].a = static_cast<uint16_t>(s[x].a * (255 - a) / 255);
                }
            }
        }
    }
    workspace->changed = 1;
}
