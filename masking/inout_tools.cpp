#include "masking/inout_tools.h"

#include <algorithm>
#include <cstring>

#include "algorithms/filters/stroke_grow.h"
#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "masking/mask_cursor_art.h"
#include "masking/mask_view.h"
#include "platform/custom_cursor.h"
#include "ui/panel.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

// 32 x 32 one-bit cursors: a ring for the stroke brushes (filled for inside strokes, a cross for
// outside strokes, a half for the region brush), a plus for an allowed seed and a barred circle
// for a refused one.
void RegisterRegionCursors()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int id : {kCursorSeedAllowed, kCursorSeedRefused, kCursorStrokeOutside, kCursorStrokeInside,
                   kCursorStrokeRegions}) {
        MaskCursorArt art;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int dx = x - 15, dy = y - 15;
                const int d2 = dx * dx + dy * dy;
                if (d2 >= 64 && d2 <= 100) {
                    art.Set(x, y, d2 < 81);
                } else if (d2 < 64) {
                    const bool fill = (id == kCursorStrokeInside) || (id == kCursorStrokeRegions && dx < 0) ||
                                      (id == kCursorStrokeOutside && (dx == dy || dx == -dy)) ||
                                      (id == kCursorSeedRefused && dx == -dy);
                    if (fill)
                        art.Set(x, y, false);
                }
            }
        if (id == kCursorSeedAllowed)
            for (int k = -4; k <= 4; ++k) {
                art.Set(15 + k, 15, false);
                art.Set(15, 15 + k, false);
            }
        art.Register(id, 15, 15);
    }
}

bool HasPlaneData(MaskWorkspace* space, int index, int width, int height)
{
    const PixelBuffer* plane = space->Plane(index);
    return plane && plane->data && plane->width == width && plane->height == height;
}

}  // namespace

int StrokeKindsOf(MaskWorkspace* workspace)
{
    if (!workspace || workspace->PlaneCount() < 3)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(workspace->lock);
    const PixelBuffer* strokes = workspace->Plane(2);
    if (!strokes || !strokes->data)
        return 0;
    int kinds = 0;
    const size_t count = static_cast<size_t>(strokes->width) * strokes->height;
    for (size_t i = 0; i < count && kinds != 3; ++i) {
        if (strokes->data[i] == kStrokeOutside)
            kinds |= 2;
        else if (strokes->data[i] == kStrokeInside)
            kinds |= 1;
    }
    return kinds;
}

int StrokeBrushSize(int kind, int width, int height)
{
    const int base = static_cast<int>(0.4 * std::max(width, height));
    return std::max(5, base / (kind == kStrokeKindRegions ? 8 : 32));
}

// ---- Stroke brush ----------------------------------------------------------------------------

CStrokeTool::CStrokeTool()
{
    recordsUndo = 0;
}

CStrokeTool::~CStrokeTool() = default;

bool CStrokeTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolName)
{
    if (!CMaskPaintTool::Create(toolId, toolIcon, toolName))
        return false;
    if (!panel.FindItem(kMaskRestoreColourItemId)) {
        const RECT item{120, 2, 200, 38};
        const std::u16string text = MaskText(u"dlgReset");
        if (!panel.AddItem(kMaskRestoreColourItemId, &item, 1, text.c_str(), text.c_str(), nullptr))
            return false;
    }
    return true;
}

bool CStrokeTool::Activate()
{
    if (!CMaskPaintTool::Activate())
        return false;
    if (view) {
        savedMode = view->Mode();
        view->SetMode(kMaskViewReference);
    }
    brush.size = StrokeBrushSize(kind, workspace->Width(), workspace->Height());
    brush.softness = 1;
    if (!RebuildTip())
        return false;
    RefreshBrushIcon();
    TipChanged();
    return true;
}

void CStrokeTool::Deactivate(CMaskTool* next)
{
    CMaskPaintTool::Deactivate(next);
    if (view && view->Mode() == kMaskViewReference)
        view->SetMode(savedMode);
}

void CStrokeTool::UpdateCursor()
{
    if (!view || !view->window)
        return;
    RegisterRegionCursors();
    const int cursor = kind == kStrokeKindOutside  ? kCursorStrokeOutside
                       : kind == kStrokeKindInside ? kCursorStrokeInside
                       : kind == kStrokeKindRegions ? kCursorStrokeRegions
                                                    : IDC_CROSS;
    view->window->SetCursorId(cursor);
}

void CStrokeTool::PlanesChanged()
{
    if (page && page->ParamPage())
        page->ParamPage()->OnPlanesChanged();
}

void CStrokeTool::Reset()
{
    if (!workspace || workspace->PlaneCount() < 3)
        return;
    if (kind == kStrokeKindRegions) {
        if (StrokeKinds() == 3 && page)
            page->GrowStrokes();
    } else {
        std::lock_guard<std::recursive_mutex> guard(workspace->lock);
        FreePixelBuffer(workspace->Plane(2));
    }
    workspace->changed = 1;
    PlanesChanged();
}

bool CStrokeTool::OnOptionsMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kMaskRestoreColourItemId) {
        Reset();
        return true;
    }
    return CMaskPaintTool::OnOptionsMessage(message);
}

void CStrokeTool::ApplyStroke(const RECT& rect)
{
    if (!workspace || workspace->PlaneCount() < 3 || !strokePlane->data)
        return;
    const int width = workspace->Width();
    const int height = workspace->Height();
    const int x0 = std::max(0, static_cast<int>(rect.left));
    const int y0 = std::max(0, static_cast<int>(rect.top));
    const int x1 = std::min(width, static_cast<int>(rect.right));
    const int y1 = std::min(height, static_cast<int>(rect.bottom));
    {
        std::lock_guard<std::recursive_mutex> guard(workspace->lock);
        PixelBuffer* strokes = workspace->Plane(2);
        if (!HasPlaneData(workspace, 2, width, height)) {
            if (!AllocPlane8Buffer(strokes, width, height))
                return;
            std::memset(strokes->data, 0, static_cast<size_t>(strokes->byteCount));
        }
        if (kind == kStrokeKindOutside || kind == kStrokeKindInside) {
            const uint8_t value = static_cast<uint8_t>(kind);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* coverage = strokePlane->data + static_cast<size_t>(y) * width;
                uint8_t* row = strokes->data + static_cast<size_t>(y) * width;
                for (int x = x0; x < x1; ++x)
                    if (coverage[x] > 128)
                        row[x] = value;
            }
        } else if (kind == kStrokeKindRegions && HasPlaneData(workspace, 0, width, height) &&
                   HasPlaneData(workspace, 1, width, height)) {
            uint8_t* sure = workspace->Plane(0)->data;
            uint8_t* possible = workspace->Plane(1)->data;
            for (int y = y0; y < y1; ++y) {
                const size_t row = static_cast<size_t>(y) * width;
                for (int x = x0; x < x1; ++x) {
                    const uint8_t d = strokePlane->data[row + x];
                    if (d == 0)
                        continue;
                    sure[row + x] = std::min<uint8_t>(sure[row + x], static_cast<uint8_t>(255 - d));
                    possible[row + x] = std::max(possible[row + x], d);
                }
            }
        }
    }
    workspace->changed = 1;
}

void CStrokeTool::OnStrokeEnd()
{
    if ((kind == kStrokeKindOutside || kind == kStrokeKindInside) && StrokeKinds() == 3 && page)
        page->GrowStrokes();
    PlanesChanged();
}

// ---- Seed tool -------------------------------------------------------------------------------

bool CInjectTool::Activate()
{
    if (view) {
        savedMode = view->Mode();
        view->SetMode(kMaskViewReference);
    }
    seeds.clear();
    allowed = 0;
    return true;
}

void CInjectTool::Deactivate(CMaskTool*)
{
    if (view && view->Mode() == kMaskViewReference)
        view->SetMode(savedMode);
}

POINT CInjectTool::ImagePoint(POINT areaPoint) const
{
    const RECT area = view->ImageArea();
    return view->ViewToImage({areaPoint.x + area.left, areaPoint.y + area.top}, false);
}

void CInjectTool::SetCursor(int id)
{
    if (view && view->window) {
        RegisterRegionCursors();
        view->window->SetCursorId(id);
    }
}

bool CInjectTool::CheckAllowed(POINT image)
{
    allowed = 0;
    if (!workspace || workspace->PlaneCount() < 2)
        return false;
    std::lock_guard<std::recursive_mutex> guard(workspace->lock);
    const PixelBuffer* sure = workspace->Plane(0);
    const PixelBuffer* possible = workspace->Plane(1);
    if (!sure->data || !possible->data)
        return false;
    const int x0 = std::clamp<int>(image.x, 0, sure->width - 1), y0 = std::clamp<int>(image.y, 0, sure->height - 1);
    const int x1 = std::clamp<int>(image.x, 0, possible->width - 1),
              y1 = std::clamp<int>(image.y, 0, possible->height - 1);
    const bool ok = sure->data[static_cast<size_t>(y0) * sure->width + x0] != 255 &&
                    possible->data[static_cast<size_t>(y1) * possible->width + x1] != 0;
    allowed = ok ? 1 : 0;
    return ok;
}

bool CInjectTool::OnMouseMove(bool, POINT, POINT point)
{
    if (!view || !workspace)
        return false;
    const bool ok = CheckAllowed(ImagePoint(point));
    const bool planes = workspace->PlaneCount() >= 2 && workspace->Plane(0)->data && workspace->Plane(1)->data;
    SetCursor(ok || !planes ? kCursorSeedAllowed : kCursorSeedRefused);
    return true;
}

bool CInjectTool::OnMouseDown(bool left, POINT point, UINT)
{
    if (!view || !workspace)
        return false;
    return Press(left, ImagePoint(point));
}

bool CInjectTool::Press(bool left, POINT image)
{
    if (!workspace || planeIndex < 0 || planeIndex >= workspace->PlaneCount() || !allowed)
        return false;
    const int width = workspace->Width();
    const int height = workspace->Height();
    const POINT plus[5] = {{image.x, image.y}, {image.x + 1, image.y}, {image.x - 1, image.y},
                           {image.x, image.y - 1}, {image.x, image.y + 1}};
    bool created = false;
    {
        std::lock_guard<std::recursive_mutex> guard(workspace->lock);
        PixelBuffer* plane = workspace->Plane(planeIndex);
        if (!plane->data) {
            if (!AllocPlane8Buffer(plane, width, height))
                return false;
            std::memset(plane->data, planeIndex == 0 ? 0 : 255, static_cast<size_t>(plane->byteCount));
            created = true;
        }
        auto mark = [&](POINT at, uint8_t value) {
            for (const POINT& p : plus) {
                const POINT q{p.x - image.x + at.x, p.y - image.y + at.y};
                const int x = std::clamp<int>(q.x, 0, plane->width - 1);
                const int y = std::clamp<int>(q.y, 0, plane->height - 1);
                plane->data[static_cast<size_t>(y) * plane->width + x] = value;
            }
        };
        if (left) {
            mark(image, planeIndex == 0 ? 255 : 0);
            seeds.push_back(image);
        } else if (!seeds.empty()) {
            mark(seeds.back(), planeIndex == 0 ? 0 : 255);
            seeds.pop_back();
        }
    }
    if (left) {
        // The seeded pixels show the photo's own colours again (the mask stays as it is).
        PixelBuffer* working = workspace->Working();
        const PixelBuffer* reference = workspace->Reference();
        std::lock_guard<std::mutex> guard(workspace->imageLock);
        for (const POINT& p : plus) {
            if (p.x < 0 || p.y < 0 || p.x >= working->width || p.y >= working->height)
                continue;
            const Bgra16Pixel r = Bgra16Row(reference, std::clamp<int>(p.y, 0, reference->height - 1))
                [std::clamp<int>(p.x, 0, reference->width - 1)];
            Bgra16Pixel& d = Bgra16Row(working, p.y)[p.x];
            d.b = r.b;
            d.g = r.g;
            d.r = r.r;
        }
    }
    workspace->changed = 1;
    if (created && page && page->ParamPage())
        page->ParamPage()->OnPlanesChanged();
    return true;
}
