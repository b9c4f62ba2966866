#include "tools/free_crop_tool.h"

#include <algorithm>
#include <cstdlib>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "core/document.h"
#include "core/geometry.h"
#include "tools/crop_tool.h"
#include "tools/tool_common.h"
#include "ui/message_box.h"
#include "ui/pic_demo.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_constants.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

constexpr int kEdgeColour = 0xE6E6E6;

RECT Ordered(RECT r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

}  // namespace

int CFreeCropTool::Create(int toolId, const PixelBuffer* toolIcon, const char16_t* toolTip)
{
    if (!CTool::Create(toolId, toolIcon, toolTip))
        return 0;
    // Made anew for each window the tools are created in (a test makes many).
    panel.ReleaseBuffers(true);
    if (const int32_t key = panel.registryKey.exchange(0))
        UnregisterSprite(key);
    optionsPanel = nullptr;
    const RECT panelRect{0, 0, 100, 40};
    if (!panel.Create(nullptr, CurrentRenderWindow.constructed.load(), kToolPanelIdBase + toolId, &panelRect, 5))
        return 0;
    ClearImageList(&icons);
    if (!LoadImageStrip(&icons, Resources.painter.SkinPath(u"ok.png"), 24) || icons.images.empty())
        return 0;
    {
        const RECT item{0, 5, 100, 35};
        const std::u16string name = ToolText(u"demonstration");
        if (!panel.AddItem(kFreeCropDemoItem, &item, 1, name.c_str(), nullptr, nullptr))
            return 0;
    }
    optionsPanel = &panel;
    return 1;
}

bool CFreeCropTool::DocumentSize(int* width, int* height) const
{
    *width = 0;
    *height = 0;
    if (!view || !view->document)
        return false;
    std::lock_guard<std::recursive_mutex> guard(view->document->lock);
    *width = view->document->width;
    *height = view->document->height;
    return *width > 0 && *height > 0;
}

int CFreeCropTool::Activate()
{
    if (!view || !view->document)
        return 0;
    int layers;
    bool hasMasks;
    {
        COVDoc* doc = view->document;
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        layers = doc->LayerCount();
        hasMasks = doc->selection.data != nullptr || !doc->masks.empty();
    }
    if (layers >= 2) {
        const std::u16string text = ToolText(u"freecropnolayer");
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return 0;
    }
    if (hasMasks) {
        const std::u16string text = ToolText(u"freecropwarning");
        if (ShowMessageBox(text.c_str(), kMessageIconWarning, kMessageButtonsYesNo, kMessageNoId) != kMessageYesId)
            return 0;  // the tool page drops the refusing tool
    }
    view->ZoomToFit();
    EndQuadDrag();
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        pending = 0;
        ForgetFrame();
    }
    MarkOverlayDirty(view);
    return 1;
}

void CFreeCropTool::EndQuadDrag()
{
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        handle = -1;
        dragging = 0;
    }
    if (captured.exchange(0))
        ReleaseMouseFor(view);
}

void CFreeCropTool::Deactivate()
{
    EndQuadDrag();
    if (pending) {
        const std::u16string text = ToolText(u"Cropwarning");
        if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) == kMessageYesId)
            Apply();
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    pending = 0;
    dragging = 0;
    ForgetFrame();
}

void CFreeCropTool::HitTest(POINT p)
{
    int newHandle = -1;
    if (!pending) {
        newHandle = kHandleRotate;  // 10: a new rectangle
    } else {
        const int g = view ? GrabSize(*view) : 3;
        for (int i = 0; i < 4 && newHandle < 0; ++i)
            if (std::abs(p.x - corners[i].x) < g && std::abs(p.y - corners[i].y) < g)
                newHandle = i;
        if (newHandle < 0 && view) {
            const POINT o = ImageToCanvas(*view, p);
            std::lock_guard<std::recursive_mutex> guard(drawLock);  // Draw renews okRect
            if (PtInRect(okRect, o))
                newHandle = kHandleOk;
        }
    }
    handle = newHandle;
    int cursor = IDC_ARROW;
    if (newHandle >= 0 && newHandle < 4)
        cursor = IDC_SIZEALL;
    else if (newHandle == kHandleOk)
        cursor = IDC_HAND;
    else if (newHandle == kHandleRotate)
        cursor = IDC_CROP_FRAME;
    SetToolCursor(view, cursor);
}

void CFreeCropTool::SetRect(RECT r)
{
    r = Ordered(r);
    if (r.right == r.left || r.bottom == r.top)
        return;
    int w, h;
    if (!DocumentSize(&w, &h))
        return;
    const RECT c{std::max(0, r.left), std::max(0, r.top), std::min(w - 1, r.right), std::min(h - 1, r.bottom)};
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        corners[0] = {c.left, c.top, 1};
        corners[1] = {c.right, c.top, 1};
        corners[2] = {c.left, c.bottom, 1};
        corners[3] = {c.right, c.bottom, 1};
        pending = 1;
        frameRect = r;
    }
    MarkOverlayDirty(view);
}

void CFreeCropTool::KeepCornersApart()
{
    int w, h;
    DocumentSize(&w, &h);
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    FreeCropCorner& tl = corners[0];
    FreeCropCorner& tr = corners[1];
    FreeCropCorner& bl = corners[2];
    FreeCropCorner& br = corners[3];
    constexpr int g = kFreeCropMinGap;
    tl.x = std::min(tl.x, tr.x - g);
    tl.x = std::min(tl.x, br.x - g);
    tl.y = std::min(tl.y, bl.y - g);
    tl.y = std::min(tl.y, br.y - g);
    tr.x = std::max(tr.x, bl.x + g);
    tr.x = std::max(tr.x, tl.x + g);
    tr.y = std::min(tr.y, bl.y - g);
    tr.y = std::min(tr.y, br.y - g);
    bl.x = std::min(bl.x, tr.x - g);
    bl.x = std::min(bl.x, br.x - g);
    bl.y = std::max(bl.y, tl.y + g);
    bl.y = std::max(bl.y, tr.y + g);
    br.x = std::max(br.x, tl.x + g);
    br.x = std::max(br.x, bl.x + g);
    br.y = std::max(br.y, tl.y + g);
    br.y = std::max(br.y, tr.y + g);
    for (FreeCropCorner& c : corners) {
        c.x = std::clamp(c.x, 1, std::max(1, w - 1));
        c.y = std::clamp(c.y, 1, std::max(1, h - 1));
    }
    MarkOverlayDirty(view);
}

void CFreeCropTool::DragTo(POINT p)
{
    frameRect = Ordered(frameRect);
    if (handle >= 0 && handle < 4) {
        {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            corners[handle].x = p.x;
            corners[handle].y = p.y;
        }
        KeepCornersApart();
    } else if (handle == kHandleRotate) {
        const RECT r = Ordered({drawStart.x, drawStart.y, p.x, p.y});
        if (r.left == frameRect.left && r.top == frameRect.top && r.right == frameRect.right &&
            r.bottom == frameRect.bottom)
            return;
        SetRect(r);
    }
}

int CFreeCropTool::OnMouseDown(int left, POINT point, UINT)
{
    if (!left || !view)
        return 1;
    if (handle == kHandleOk) {
        Apply();
        pending = 0;
        ForgetFrame();
        DeselectTool(view);
        return 1;
    }
    if (dragging || handle == -1)
        return 1;
    captured = 1;
    CaptureMouseFor(view);
    dragging = 1;
    if (handle == kHandleRotate)
        drawStart = CanvasToImage(*view, point);
    return 1;
}

int CFreeCropTool::OnMouseMove(int, POINT, POINT point)
{
    if (!view)
        return 0;
    const POINT p = CanvasToImage(*view, point);
    if (dragging)
        DragTo(p);
    else
        HitTest(p);
    return 1;
}

int CFreeCropTool::OnMouseUp(int left, POINT point, UINT)
{
    if (!left || !view)
        return 1;
    if (dragging) {
        if (handle == kHandleRotate) {
            const POINT p = CanvasToImage(*view, point);
            SetRect({drawStart.x, drawStart.y, p.x, p.y});
        }
        {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            handle = -1;
            dragging = 0;
        }
        captured = 0;
        ReleaseMouseFor(view);
    } else if (handle == -1) {
        // A click on nothing drops the quadrilateral.
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        pending = 0;
        ForgetFrame();
        MarkOverlayDirty(view);
    }
    return 1;
}

void CFreeCropTool::OnCaptureLost(int)
{
    if (!dragging)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    handle = -1;
    dragging = 0;
    captured = 0;
}

int CFreeCropTool::OnDoubleClick(int, POINT, UINT)
{
    if (pending) {
        // The double click's second press may have grabbed a corner for a drag.
        EndQuadDrag();
        Apply();
        ForgetFrame();
        pending = 0;
        DeselectTool(view);
    }
    return 1;
}

int CFreeCropTool::OnMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->wparam == kFreeCropDemoItem) {
        const std::u16string title = ToolText(u"demonstration");
        ShowDemoPicture(Resources.painter.SkinPath(u"freecropdemo.jpg"), title.c_str(), nullptr);
        return 1;
    }
    return 0;
}

int CFreeCropTool::Apply()
{
    if (!view || !view->document)
        return 0;
    COVDoc* doc = view->document;
    ShowToolBusy(true);
    COVDoc saved;
    if (!COVDoc::CopyFrom(&saved, doc)) {
        ShowToolBusy(false);
        return 0;
    }
    QuadPoint quad[4];
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        for (int i = 0; i < 4; ++i)
            quad[i] = {corners[i].x, corners[i].y};
    }
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        QuadMapping mapping;
        ok = FreeCropDocument(&mapping, doc, quad);
        if (!ok)
            COVDoc::CopyFrom(doc, &saved);
    }
    ShowToolBusy(false);
    if (!ok) {
        if (view->page)
            view->page->RefreshView();
        return 0;
    }
    return RecordDocumentStep(view, u"hisfreecrop", &saved) ? 1 : 0;
}

void CFreeCropTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    okRect = {0, 0, 0, 0};
    if (!pending)
        return;
    POINT o[4];
    for (int i = 0; i < 4; ++i)
        o[i] = ImageToCanvas(*view, {corners[i].x, corners[i].y});
    DrawOverlayLine(overlay, o[0], o[1], kEdgeColour, 255);
    DrawOverlayLine(overlay, o[1], o[3], kEdgeColour, 255);
    DrawOverlayLine(overlay, o[3], o[2], kEdgeColour, 255);
    DrawOverlayLine(overlay, o[2], o[0], kEdgeColour, 255);
    RECT clip{0, 0, 0, 0};
    if (const PixelBuffer* glyph = Resources.painter.Glyph(kGlyphSquareHandle))
        for (const POINT& c : o)
            BlendImage(overlay, glyph, c.x - 5, c.y - 5, true, &clip, 256);
    if (!icons.images.empty()) {
        const int64_t sx = static_cast<int64_t>(corners[0].x) + corners[1].x + corners[2].x + corners[3].x;
        const int64_t sy = static_cast<int64_t>(corners[0].y) + corners[1].y + corners[2].y + corners[3].y;
        const POINT c = ImageToCanvas(*view, {static_cast<int>(sx / 4), static_cast<int>(sy / 4)});
        BlendImage(overlay, icons.images[0], c.x, c.y, true, &clip, 256);
        okRect = {c.x, c.y, c.x + 24, c.y + 24};
    }
}
