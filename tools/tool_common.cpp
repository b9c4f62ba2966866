#include "tools/tool_common.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "core/document.h"
#include "core/text16.h"
#include "platform/custom_cursor.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

int ClampToInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int64_t TruncToward0(double v)
{
    if (!(v > -9.0e18 && v < 9.0e18))
        return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(v);
}

double SafeZoom(const EditViewFace& view)
{
    return view.zoom > 0 ? view.zoom : 1.0;
}

}  // namespace

POINT CanvasToImage(const EditViewFace& view, POINT p)
{
    const RECT shown = const_cast<EditViewFace&>(view).ImageRectNow();
    const double z = SafeZoom(view);
    const double vx = static_cast<double>(p.x) + view.canvasRect.left - shown.left;
    const double vy = static_cast<double>(p.y) + view.canvasRect.top - shown.top;
    return {ClampToInt(TruncToward0(vx / z + 0.5) + view.sourceRect.left),
            ClampToInt(TruncToward0(vy / z + 0.5) + view.sourceRect.top)};
}

POINT ImageToCanvas(const EditViewFace& view, POINT i)
{
    const RECT shown = const_cast<EditViewFace&>(view).ImageRectNow();
    const double z = SafeZoom(view);
    return {ClampToInt(TruncToward0((static_cast<double>(i.x) - view.sourceRect.left) * z + 0.5) + shown.left -
                       view.canvasRect.left),
            ClampToInt(TruncToward0((static_cast<double>(i.y) - view.sourceRect.top) * z + 0.5) + shown.top -
                       view.canvasRect.top)};
}

int GrabSize(const EditViewFace& view)
{
    return std::max(3, static_cast<int>(std::min(1e6, 6.0 / SafeZoom(view))));
}

int NudgeStep(const EditViewFace& view)
{
    return std::max(1, static_cast<int>(std::min(1e6, 1.0 / SafeZoom(view))));
}

void MarkOverlayDirty(EditViewFace* view)
{
    if (view)
        view->Overlay().dirty = 1;
}

void CaptureMouseFor(EditViewFace* view)
{
    if (view && view->window)
        InputRouterFor(view->window).CaptureMouse(view);
}

void ReleaseMouseFor(EditViewFace* view)
{
    if (view && view->window)
        InputRouterFor(view->window).ReleaseMouse(view);
}

void SetToolCursor(EditViewFace* view, int cursorId)
{
    if (view && view->window)
        view->window->SetCursorId(cursorId);
}

void DeselectTool(EditViewFace* view)
{
    if (view)
        view->DropTool();
}

std::u16string ToolText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

void ShowToolBusy(bool show)
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    if (!window)
        return;
    if (show) {
        RECT centred{0, 0, 0, 0};
        window->ShowBusy(&centred);
    } else {
        window->HideBusy();
    }
}

bool RecordToolStep(EditViewFace* view, int kind, int layerIndex, const char16_t* label, uint16_t stepId,
                    const void* params, int32_t paramSize, const std::function<bool()>& takeBack)
{
    if (!view || !view->history)
        return true;
    HistoryStore* history = view->history;
    if (AddHistoryStep(history, kind, layerIndex, label, false, stepId, params, paramSize))
        return true;
    bool back;
    if (takeBack) {
        back = takeBack();
    } else {
        const int current = history->CurrentIndex();
        back = current >= 0 && GoToHistoryStep(history, current, false);
    }
    if (view->document)
        view->document->dirty = 1;
    if (view->page)
        view->page->RefreshView();
    else
        PostSpriteMessage(view, SM_EDIT_VIEW_REFRESH, 0, 0);
    ShowMessageBox(ToolText(back ? u"errorStepUndone" : u"errorHistoryStep").c_str(), kMessageIconWarning,
                   kMessageButtonsOk);
    return false;
}

bool RecordDocumentStep(EditViewFace* view, const char16_t* labelKey, COVDoc* before)
{
    if (!view || !view->document)
        return false;
    COVDoc* doc = view->document;
    doc->dirty = 1;
    const std::u16string label = ToolText(labelKey);
    const bool recorded = RecordToolStep(view, kStepDocument, 0, label.c_str(), 0, nullptr, 0, [doc, before] {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        return before && COVDoc::CopyFrom(doc, before);
    });
    if (!recorded)
        return false;
    if (view->page)
        view->page->RefreshView();
    else
        PostSpriteMessage(view, SM_EDIT_VIEW_REFRESH, 0, 0);
    return true;
}

bool RegisterCropCursors()
{
    for (int id : {IDC_CROP_FRAME, IDC_CROP_ROTATE}) {
        if (HasCustomCursor(id))
            continue;
        ScopedPixelBuffer picture;
        const std::u16string name = u"cursor" + Utf8ToUtf16(std::to_string(id)) + u".png";
        if (!LoadSkinImage(picture, Resources.painter.BasicPath(name)) || picture->width != 32 || picture->height != 32)
            return false;
        uint8_t andMask[128];
        uint8_t xorMask[128];
        std::fill_n(andMask, 128, uint8_t{0xFF});
        std::fill_n(xorMask, 128, uint8_t{0});
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* p = Bgra8PixelAddress(picture, x, y);
                if (p[3] < 128)
                    continue;
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                andMask[y * 4 + x / 8] &= static_cast<uint8_t>(~bit);
                if (p[0] + p[1] + p[2] >= 3 * 128)
                    xorMask[y * 4 + x / 8] |= bit;
            }
        if (!RegisterMonochromeCursor(id, andMask, xorMask, 15, 15))
            return false;
    }
    return true;
}

void PutOverlayPixel(PixelBuffer* target, int x, int y, int colour, uint8_t alpha)
{
    if (!target || !target->data || x < 0 || y < 0 || x >= target->width || y >= target->height)
        return;
    uint8_t* p = Bgra8PixelAddress(target, x, y);
    p[0] = static_cast<uint8_t>(colour);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour >> 16);
    p[3] = alpha;
}

void DrawOverlayLine(PixelBuffer* target, POINT from, POINT to, int colour, uint8_t alpha, bool dashed)
{
    if (!target || !target->data)
        return;
    // Clip to the overlay (with a margin) first, so that a frame zoomed far past the canvas costs no
    // more than one across it.
    double x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
    const double lo = -2, hiX = target->width + 2.0, hiY = target->height + 2.0;
    double t0 = 0, t1 = 1;
    const double ddx = x1 - x0, ddy = y1 - y0;
    const double p[4] = {-ddx, ddx, -ddy, ddy};
    const double q[4] = {x0 - lo, hiX - x0, y0 - lo, hiY - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    if (t0 > t1)
        return;
    int64_t ax = std::llround(x0 + t0 * ddx), ay = std::llround(y0 + t0 * ddy);
    const int64_t bx = std::llround(x0 + t1 * ddx), by = std::llround(y0 + t1 * ddy);
    const int64_t dx = std::llabs(bx - ax), dy = -std::llabs(by - ay);
    const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
    int64_t err = dx + dy;
    for (int64_t step = 0;; ++step) {
        if (!dashed || (step / 4) % 2 == 0)
            PutOverlayPixel(target, static_cast<int>(ax), static_cast<int>(ay), colour, alpha);
        if (ax == bx && ay == by)
            break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            ax += sx;
        }
        if (e2 <= dx) {
            err += dx;
            ay += sy;
        }
    }
}

bool PointInQuad(const POINT c[4], POINT p)
{
    const POINT ring[4] = {c[0], c[1], c[3], c[2]};
    bool inside = false;
    for (int i = 0; i < 4; ++i) {
        const POINT a = ring[i];
        const POINT b = ring[(i + 1) % 4];
        const int64_t lowY = std::min(a.y, b.y), highY = std::max(a.y, b.y);
        if (p.y < lowY || p.y >= highY)
            continue;
        const int64_t xAt = a.x + (static_cast<int64_t>(p.y) - a.y) * (static_cast<int64_t>(b.x) - a.x) /
                                      (static_cast<int64_t>(b.y) - a.y);
        if (p.x >= xAt)
            inside = !inside;
    }
    return inside;
}

bool IsLargeOverlayFrame(const POINT o[4])
{
    const double topLength = std::hypot(static_cast<double>(o[1].x) - o[0].x, static_cast<double>(o[1].y) - o[0].y);
    const double rightLength = std::hypot(static_cast<double>(o[3].x) - o[1].x, static_cast<double>(o[3].y) - o[1].y);
    return topLength > 100 && rightLength > 100;
}

RECT DrawFrameOkButton(PixelBuffer* overlay, const PixelBuffer* button, POINT centre, bool largeFrame, int opacity)
{
    if (!overlay || !button)
        return {0, 0, 0, 0};
    int left;
    if (largeFrame)
        left = centre.x - 12;
    else
        left = centre.x > overlay->width / 2 ? centre.x - 82 : centre.x + 70;
    const int top = centre.y - 12;
    RECT clip{0, 0, 0, 0};
    BlendImage(overlay, button, left, top, true, &clip, opacity);
    return {left, top, left + 24, top + 24};
}
