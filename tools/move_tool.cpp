#include "tools/move_tool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "core/document.h"
#include "tools/tool_common.h"
#include "ui/message_box.h"
#include "ui/render_window.h"

namespace {

constexpr POINT kNudgeAnchor{200, 200};

bool HasPixels(const PixelBuffer& b)
{
    return b.data && b.width > 0 && b.height > 0;
}

uint8_t* PlaneRow(PixelBuffer* plane, int y)
{
    return plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

const uint8_t* PlaneRow(const PixelBuffer* plane, int y)
{
    return plane->data + static_cast<size_t>(y) * static_cast<size_t>(plane->width);
}

int Clamp32(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

POINT Add(POINT a, int64_t dx, int64_t dy)
{
    return {Clamp32(a.x + dx), Clamp32(a.y + dy)};
}

}  // namespace

void ShiftPlane8(const PixelBuffer* src, PixelBuffer* dst, POINT offset)
{
    if (!src || !dst || !HasPixels(*src) || !HasPixels(*dst))
        return;
    std::memset(dst->data, 0, static_cast<size_t>(dst->width) * static_cast<size_t>(dst->height));
    // dst x takes src x - offset.x: the columns [max(0, ox), min(dst w, src w + ox)).
    const int64_t x0 = std::max<int64_t>(0, offset.x);
    const int64_t x1 = std::min<int64_t>(dst->width, static_cast<int64_t>(src->width) + offset.x);
    const int64_t y0 = std::max<int64_t>(0, offset.y);
    const int64_t y1 = std::min<int64_t>(dst->height, static_cast<int64_t>(src->height) + offset.y);
    if (x0 >= x1)
        return;
    for (int64_t y = y0; y < y1; ++y)
        std::memcpy(PlaneRow(dst, static_cast<int>(y)) + x0,
                    PlaneRow(src, static_cast<int>(y - offset.y)) + (x0 - offset.x), static_cast<size_t>(x1 - x0));
}

CMoveTool::CMoveTool() = default;

CMoveTool::~CMoveTool()
{
    FreePixelBuffer(&cutPixels);
    FreePixelBuffer(&remainderPixels);
    FreePixelBuffer(&savedSelection);
}

bool CMoveTool::HasDocumentSelection() const
{
    return document && HasPixels(document->selection) && document->selection.width == document->width &&
           document->selection.height == document->height;
}

COVLayer* CMoveTool::MovedLayer() const
{
    const int index = MovedLayerIndex();
    return index >= 0 ? document->GetLayer(index) : nullptr;
}

int CMoveTool::MovedLayerIndex() const
{
    if (!document || !hasMovedLayer)
        return -1;
    for (int i = 0; i < document->LayerCount(); ++i)
        if (document->layers[static_cast<size_t>(i)]->id == movedLayerId)
            return i;
    return -1;
}

void CMoveTool::SetChanged()
{
    if (document)
        std::atomic_ref<int32_t>(document->dirty).store(1);
}

int CMoveTool::Activate()
{
    document = view ? view->document : nullptr;
    offset = {0, 0};
    moveKind = PrepareMove();
    if (moveKind == kMoveNothing) {
        const std::u16string text = ToolText(u"toolMoveNothing");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    dragging = 0;
    return 1;
}

int CMoveTool::PrepareMove()
{
    hasMovedLayer = 0;
    FreePixelBuffer(&savedSelection);
    if (!document || document->layers.empty())
        return kMoveNothing;
    COVLayer* current = document->GetCurrentLayer();
    if (!HasDocumentSelection()) {
        if (!current || !current->positioned)
            return kMoveNothing;
        movedLayerId = current->id;
        hasMovedLayer = 1;
        return kMoveLayer;
    }
    const PixelBuffer& selection = document->selection;
    if (!AllocPlane8Buffer(&savedSelection, selection.width, selection.height))
        return kMoveNothing;
    std::memcpy(savedSelection.data, selection.data,
                static_cast<size_t>(selection.width) * static_cast<size_t>(selection.height));
    if (!current || !current->positioned)
        return kMoveSelection;
    movedLayerId = current->id;
    hasMovedLayer = 1;
    if (CutToTempLayer())
        return kMoveContent;
    offset = {0, 0};
    return kMoveSelection;
}

bool CMoveTool::CutToTempLayer()
{
    COVLayer* layer = MovedLayer();
    if (!HasDocumentSelection() || !layer || !layer->positioned || !HasPixels(layer->pixels))
        return false;
    const PixelBuffer& selection = document->selection;
    // The part of the layer on the canvas, in document pixels.
    const int64_t lx = layer->x, ly = layer->y;
    const int64_t ax0 = std::max<int64_t>(0, lx), ay0 = std::max<int64_t>(0, ly);
    const int64_t ax1 = std::min<int64_t>(document->width, lx + layer->pixels.width);
    const int64_t ay1 = std::min<int64_t>(document->height, ly + layer->pixels.height);
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (int64_t y = ay0; y < ay1; ++y) {
        const uint8_t* s = PlaneRow(&selection, static_cast<int>(y));
        const Bgra16Pixel* row = Bgra16Row(&layer->pixels, static_cast<int>(y - ly));
        for (int64_t x = ax0; x < ax1; ++x)
            if (s[x] != 0 && row[x - lx].a != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y + 1);
            }
    }
    if (x0 >= x1 || y0 >= y1)
        return false;
    cutOrigin = {static_cast<int>(x0), static_cast<int>(y0)};
    FreePixelBuffer(&cutPixels);
    FreePixelBuffer(&remainderPixels);
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    if (!AllocBgra16Buffer(&cutPixels, w, h))
        return false;
    std::memset(cutPixels.data, 0, static_cast<size_t>(cutPixels.byteCount));
    if (!CopyBgra16Buffer(&remainderPixels, &layer->pixels)) {
        FreePixelBuffer(&cutPixels);
        return false;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* s = PlaneRow(&selection, static_cast<int>(y));
        Bgra16Pixel* rest = Bgra16Row(&remainderPixels, static_cast<int>(y - ly));
        Bgra16Pixel* cut = Bgra16Row(&cutPixels, static_cast<int>(y - y0));
        for (int64_t x = x0; x < x1; ++x) {
            Bgra16Pixel& p = rest[x - lx];
            const uint32_t c = static_cast<uint32_t>(s[x]) * p.a / 255;
            if (c == 0)
                continue;
            cut[x - x0] = {p.b, p.g, p.r, static_cast<uint16_t>(c)};
            p.a = static_cast<uint16_t>(p.a - c);
        }
    }
    const int index = document->FindLayerByImage(&layer->pixels);
    if (index < 0 || !document->AddLayerTaking(&cutPixels, u"Temp", index + 1)) {
        FreePixelBuffer(&cutPixels);
        FreePixelBuffer(&remainderPixels);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        std::swap(layer->pixels, remainderPixels);
    }
    FreePixelBuffer(&remainderPixels);
    FreePixelBuffer(&cutPixels);
    COVLayer* temp = document->GetLayer(index + 1);
    if (!temp)
        return false;
    sourceLayerId_ = layer->id;
    movedLayerId = temp->id;
    temp->x = cutOrigin.x;
    temp->y = cutOrigin.y;
    layerStart = cutOrigin;
    SetChanged();
    return true;
}

void CMoveTool::ApplyShiftedSelection()
{
    if (!HasDocumentSelection() || savedSelection.width != document->selection.width ||
        savedSelection.height != document->selection.height)
        return;
    if (view && view->window) {
        std::lock_guard<std::recursive_mutex> guard(view->window->frameLock);
        ShiftPlane8(&savedSelection, &document->selection, offset);
    } else {
        ShiftPlane8(&savedSelection, &document->selection, offset);
    }
    SetChanged();
}

void CMoveTool::MoveSelection(POINT p)
{
    offset = Add(startOffset, static_cast<int64_t>(p.x) - dragStart.x, static_cast<int64_t>(p.y) - dragStart.y);
    ApplyShiftedSelection();
}

void CMoveTool::MoveCutContent(POINT p)
{
    const int64_t dx = static_cast<int64_t>(p.x) - dragStart.x, dy = static_cast<int64_t>(p.y) - dragStart.y;
    if (COVLayer* layer = MovedLayer()) {
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        const POINT at = Add(layerStart, dx, dy);
        layer->x = at.x;
        layer->y = at.y;
    }
    offset = Add(startOffset, dx, dy);
    ApplyShiftedSelection();
}

int CMoveTool::OnMouseDown(int left, POINT p, UINT)
{
    if (!left || dragging || !view || moveKind == kMoveNothing)
        return 1;
    dragging = 1;
    captured = 1;
    CaptureMouseFor(view);
    dragStart = CanvasToImage(*view, p);
    startOffset = offset;
    if (COVLayer* layer = MovedLayer(); layer && (moveKind == kMoveLayer || moveKind == kMoveContent)) {
        if (moveKind == kMoveLayer)
            startOffset = {layer->x, layer->y};
        else
            layerStart = {layer->x, layer->y};
    }
    return 1;
}

int CMoveTool::OnMouseMove(int leftHeld, POINT, POINT now)
{
    if (!dragging || !leftHeld || !view)
        return 1;
    const POINT p = CanvasToImage(*view, now);
    switch (moveKind) {
    case kMoveSelection:
        MoveSelection(p);
        break;
    case kMoveLayer:
        if (COVLayer* layer = MovedLayer()) {
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            const POINT at = Add(startOffset, static_cast<int64_t>(p.x) - dragStart.x,
                                 static_cast<int64_t>(p.y) - dragStart.y);
            layer->x = at.x;
            layer->y = at.y;
        }
        SetChanged();
        break;
    case kMoveContent:
        MoveCutContent(p);
        break;
    default:
        break;
    }
    return 1;
}

void CMoveTool::ReleaseDrag()
{
    dragging = 0;
    if (captured.load()) {
        captured = 0;
        ReleaseMouseFor(view);
    }
}

int CMoveTool::OnMouseUp(int left, POINT, UINT)
{
    if (left && dragging)
        ReleaseDrag();
    return 1;
}

void CMoveTool::OnCaptureLost(int)
{
    dragging = 0;
    captured = 0;
}

int CMoveTool::OnKey(UINT key, int press, UINT)
{
    // A nudge re-anchors the drag; during a drag the keys would make the pointer jump.
    if (!press || dragging || !view)
        return 1;
    const int s = NudgeStep(*view);
    switch (key) {
    case VK_LEFT: Nudge(-s, 0); break;
    case VK_UP: Nudge(0, -s); break;
    case VK_RIGHT: Nudge(s, 0); break;
    case VK_DOWN: Nudge(0, s); break;
    default: break;
    }
    return 1;
}

void CMoveTool::Nudge(int dx, int dy)
{
    dragStart = kNudgeAnchor;
    const POINT target = Add(kNudgeAnchor, dx, dy);
    switch (moveKind) {
    case kMoveSelection:
        startOffset = offset;
        MoveSelection(target);
        break;
    case kMoveLayer:
        if (COVLayer* layer = MovedLayer()) {
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            startOffset = {layer->x, layer->y};
            const POINT at = Add(startOffset, dx, dy);
            layer->x = at.x;
            layer->y = at.y;
        }
        SetChanged();
        break;
    case kMoveContent:
        startOffset = offset;
        if (COVLayer* layer = MovedLayer())
            layerStart = {layer->x, layer->y};
        MoveCutContent(target);
        break;
    default:
        break;
    }
}

int CMoveTool::PutContentBack()
{
    const int i = MovedLayerIndex();
    if (i < 1)
        return -1;
    COVLayer* temp = document->GetLayer(i);
    COVLayer* lower = document->GetLayer(i - 1);
    const bool inPlace = temp->x == cutOrigin.x && temp->y == cutOrigin.y && lower->id == sourceLayerId_ &&
                         temp->visible && temp->opacity == 255 && temp->blendMode == kBlendNormal &&
                         HasPixels(temp->pixels) && HasPixels(lower->pixels);
    if (inPlace) {
        {
            std::scoped_lock guard(lower->lock, temp->lock);
            for (int y = 0; y < temp->pixels.height; ++y) {
                const int64_t ly = static_cast<int64_t>(temp->y) + y - lower->y;
                if (ly < 0 || ly >= lower->pixels.height)
                    continue;
                const Bgra16Pixel* cut = Bgra16Row(&temp->pixels, y);
                Bgra16Pixel* row = Bgra16Row(&lower->pixels, static_cast<int>(ly));
                for (int x = 0; x < temp->pixels.width; ++x) {
                    const int64_t lx = static_cast<int64_t>(temp->x) + x - lower->x;
                    if (lx < 0 || lx >= lower->pixels.width || cut[x].a == 0)
                        continue;
                    Bgra16Pixel& p = row[lx];
                    // Both parts carry the layer's own colour; weighting keeps it exact.
                    const uint64_t a0 = p.a, a1 = cut[x].a, sum = a0 + a1;
                    auto mix = [&](uint16_t c0, uint16_t c1) {
                        return static_cast<uint16_t>((c0 * a0 + c1 * a1) / sum);
                    };
                    p = {mix(p.b, cut[x].b), mix(p.g, cut[x].g), mix(p.r, cut[x].r),
                         static_cast<uint16_t>(std::min<uint64_t>(sum, 0xFFFF))};
                }
            }
        }
        document->DeleteLayer(i);
        document->SetCurrentLayer(i - 1);
    } else if (!COVDoc::MergeLayerDown(document, i)) {
        return -1;
    }
    SetChanged();
    return i - 1;
}

void CMoveTool::Deactivate()
{
    ReleaseDrag();
    HistoryStore* history = view ? view->history : nullptr;
    const std::u16string label = ToolText(u"hisMove");
    if (document && moveKind == kMoveContent) {
        const int index = PutContentBack();
        // A move whose step cannot be recorded is taken back to the history's current step.
        if (index >= 0) {
            if (history)
                RecordToolStep(view, kStepLayer, index, label.c_str(), 0, nullptr, 0);
        } else if (MovedLayerIndex() >= 1 && history) {
            // The merge found no memory: the cut layer stays a layer of its own, kept whole.
            RecordToolStep(view, kStepDocument, 0, label.c_str(), 0, nullptr, 0);
        }
    } else if (document && moveKind == kMoveLayer && MovedLayer() && history) {
        RecordToolStep(view, kStepAttributes, -1, label.c_str(), 0, nullptr, 0);
    }
    moveKind = kMoveNothing;
    hasMovedLayer = 0;
    document = nullptr;
    FreePixelBuffer(&cutPixels);
    FreePixelBuffer(&remainderPixels);
    FreePixelBuffer(&savedSelection);
}

CMoveTool& MoveTool()
{
    static CMoveTool& tool = *new CMoveTool;
    return tool;
}
