#include "ui/input_router.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>

#include "ui/popup_sprite.h"
#include "ui/render_window.h"
#include "ui/sprite.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

std::array<std::atomic<bool>, 256> keysDown{};

// Process-wide, as the design keeps them: the last accepted key with its time, and the re-entry
// guard of ReleaseMouse.
UINT lastAcceptedKey = 0;
uint32_t lastAcceptedTime = 0;
bool haveAcceptedKey = false;
bool releasingMouse = false;

CMessageSprite* AsMessageSprite(CSprite* sprite)
{
    return dynamic_cast<CMessageSprite*>(sprite);
}

bool ShownInTree(CSprite* sprite)
{
    return sprite->IsVisibleInTree() && sprite->visible.load();
}

// The sprite's own origin in window coordinates: its parent's conversion plus its own rectangle.
POINT ToSprite(CSprite* sprite, POINT windowPoint)
{
    POINT p = windowPoint;
    if (sprite->parent)
        sprite->parent->PointFromWindow(&p, windowPoint);
    const RECT r = sprite->rect.Load();
    return {p.x - r.left, p.y - r.top};
}

}  // namespace

bool IsVirtualKeyDown(UINT key)
{
    return key < keysDown.size() && keysDown[key].load();
}

void TrackKeyMessage(UINT message, UINT key)
{
    if (key >= keysDown.size())
        return;
    if (message == WM_KEYDOWN)
        keysDown[key] = true;
    else if (message == WM_KEYUP)
        keysDown[key] = false;
}

void ResetKeyState()
{
    for (auto& key : keysDown)
        key = false;
}

MenuPlacement PlacePopupMenu(POINT anchor, bool down, bool right, int w, int h, int W, int H)
{
    MenuPlacement placement{0, down, right};
    // Room on the side asked for and on the other one; a side too small is left only for one that
    // is not smaller still.
    const int below = H - anchor.y, above = anchor.y;
    if (down && below < h && above >= below)
        placement.down = false;
    else if (!down && above < h && below >= above)
        placement.down = true;
    const int after = W - anchor.x, before = anchor.x;
    if (right && after < w && before >= after)
        placement.right = false;
    else if (!right && before < w && after >= before)
        placement.right = true;
    placement.x = placement.right ? anchor.x : anchor.x - w;
    return placement;
}

POINT PlaceTip(int x, int y, int w, int h, bool placeLeft, int areaWidth, int areaHeight)
{
    if (placeLeft)
        x -= w;
    if (x + w > areaWidth)
        x = areaWidth - w;
    if (y + h > areaHeight)
        y = areaHeight - h;
    return {x, y};
}

InputRouter::InputRouter(CRenderWindow* window, Clock* clock)
    : window_(window), clock_(clock ? clock : &SteadyClock())
{
    // The focus frame lies exactly over the focus sprite: it must never catch the mouse itself.
    window_->focusIndicator.flags = window_->focusIndicator.flags.load() & ~kSpriteTakesInput;
}

POINT InputRouter::CursorLogical() const
{
    return ToLogical(cursorSource_ ? cursorSource_() : window_->host().CursorPosition());
}

POINT InputRouter::ToLogical(POINT client) const
{
    const int cw = window_->host().ClientWidth();
    const int ch = window_->host().ClientHeight();
    if (cw <= 0 || ch <= 0)
        return {0, 0};
    return {static_cast<int>(static_cast<int64_t>(client.x) * window_->LogicalWidth() / cw),
            static_cast<int>(static_cast<int64_t>(client.y) * window_->LogicalHeight() / ch)};
}

CSprite* InputRouter::HitTestTopLevel(POINT logical)
{
    if (!window_->popupStack.empty()) {
        CSprite* top = window_->popupStack.back();
        CMessageSprite* popup = AsMessageSprite(top);
        if (IsSpriteAlive(top) && popup && popup->enabled.load())
            return top;
    }
    std::vector<CSprite*> order = window_->TopLevelSnapshot();
    std::stable_sort(order.begin(), order.end(),
                     [](CSprite* a, CSprite* b) { return a->zOrder.load() < b->zOrder.load(); });
    std::lock_guard<std::recursive_mutex> guard(window_->listLock);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CSprite* sprite = *it;
        if (!IsSpriteAlive(sprite) || !(sprite->flags.load() & kSpriteTakesInput) || !ShownInTree(sprite) ||
            sprite->closed.load())
            continue;
        CMessageSprite* target = AsMessageSprite(sprite);
        if (target && target->enabled.load() && PtInRect(sprite->rect.Load(), logical))
            return sprite;
    }
    return nullptr;
}

bool InputRouter::RouteWindowMessage(UINT message, uint64_t wParam, int64_t lParam, int64_t* result)
{
    if ((message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) || (message >= WM_KEYDOWN && message <= WM_CHAR)) {
        *result = OnInputMessage(message, wParam, lParam);
        return true;
    }
    if (message == WM_DROPFILES || message == WM_APP_DRAGOVER) {
        *result = OnDropMessage(message, reinterpret_cast<const DroppedFiles*>(wParam));
        return true;
    }
    if (message == WM_ACTIVATE)
        OnActivate(wParam != WA_INACTIVE);
    else if (message == WM_TIMER && wParam == kHoverTimerId)
        OnHoverTimer();
    return false;
}

int64_t InputRouter::OnInputMessage(UINT message, uint64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return OnMouseButtonOrMove(message, static_cast<UINT>(wParam & 0xFFFF), PointFromParam(lParam));
    case WM_MOUSEWHEEL: {
        if (!window_->IsActive())
            return 0;
        const POINT p = ToLogical(PointFromParam(lParam));
        CSprite* hit = HitTestTopLevel(p);
        CMessageSprite* target = AsMessageSprite(hit);
        if (!target || !IsSpriteAlive(hit))
            return 0;
        const RECT r = hit->rect.Load();
        target->OnMouseWheel({p.x - r.left, p.y - r.top}, static_cast<short>(wParam >> 16 & 0xFFFF));
        return 1;
    }
    case WM_KEYDOWN: {
        const UINT key = static_cast<UINT>(wParam);
        TrackKeyMessage(WM_KEYDOWN, key);
        const uint32_t now = clock_->NowMs();
        if (haveAcceptedKey && key == lastAcceptedKey && now - lastAcceptedTime < kKeyRepeatIntervalMs)
            return 0;
        haveAcceptedKey = true;
        lastAcceptedKey = key;
        lastAcceptedTime = now;
        if (key == VK_TAB) {
            MoveFocus(IsVirtualKeyDown(VK_SHIFT));
            return 0;
        }
        CSprite* focus = nullptr;
        DispatchHotKey(key, KeyReachesFocus(&focus) ? focus : nullptr);
        focus = nullptr;  // a hot key may have moved the focus
        if (KeyReachesFocus(&focus))
            AsMessageSprite(focus)->OnKeyDown(key, static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>(lParam >> 16));
        return 0;
    }
    case WM_KEYUP: {
        const UINT key = static_cast<UINT>(wParam);
        TrackKeyMessage(WM_KEYUP, key);
        CSprite* focus = nullptr;
        if (KeyReachesFocus(&focus))
            AsMessageSprite(focus)->OnKeyUp(key, static_cast<UINT>(lParam >> 16));
        return 0;
    }
    case WM_CHAR: {
        CSprite* focus = nullptr;
        if (KeyReachesFocus(&focus))
            AsMessageSprite(focus)->OnChar(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF),
                                           static_cast<UINT>(lParam >> 16));
        return 0;
    }
    default:
        return 0;  // the right button's release has no handler
    }
}

int64_t InputRouter::OnMouseButtonOrMove(UINT message, UINT flags, POINT client)
{
    if (!window_->IsActive())
        return 0;
    const POINT p = ToLogical(client);
    CSprite* hit = HitTestTopLevel(p);
    auto deliver = [message](CMessageSprite* target, POINT point, UINT f) {
        switch (message) {
        case WM_MOUSEMOVE: target->OnMouseMove(point, f); break;
        case WM_LBUTTONDOWN: target->OnLButtonDown(point, f); break;
        case WM_LBUTTONUP: target->OnLButtonUp(point, f); break;
        case WM_RBUTTONDOWN: target->OnRButtonDown(point, f); break;
        case WM_LBUTTONDBLCLK: target->OnLButtonDblClk(point, f); break;
        default: break;
        }
    };
    std::vector<CSprite*>& captured = window_->captureList;
    if (captured.empty()) {
        CMessageSprite* target = AsMessageSprite(hit);
        if (target && (message != WM_MOUSEMOVE || IsSpriteAlive(hit))) {
            const RECT r = hit->rect.Load();
            deliver(target, {p.x - r.left, p.y - r.top}, flags);
        }
    } else {
        // Every captured sprite, in order; the walk ends when a handler changed the list.
        const size_t length = captured.size();
        for (size_t i = 0; i < captured.size() && captured.size() == length; ++i) {
            CSprite* sprite = captured[i];
            CMessageSprite* target = AsMessageSprite(sprite);
            if (!target || !IsSpriteAlive(sprite))
                continue;
            deliver(target, ToSprite(sprite, p), flags | kCapturedDelivery);
        }
    }
    if (message == WM_LBUTTONDOWN && hit && IsSpriteAlive(hit)) {
        CSprite* deepest = hit;
        const RECT r = hit->rect.Load();
        POINT local{p.x - r.left, p.y - r.top};
        while (CSprite* child = deepest->ChildFromPoint(local)) {
            const RECT cr = child->rect.Load();
            local = {local.x - cr.left, local.y - cr.top};
            deepest = child;
        }
        CMessageSprite* candidate = AsMessageSprite(deepest);
        if (candidate && candidate->CanFocus() && ShownInTree(deepest))
            SetFocusSprite(deepest, false);
    }
    if (message == WM_MOUSEMOVE)
        UpdateCursor(p);
    return 0;
}

void InputRouter::UpdateCursor(POINT p)
{
    const std::vector<CSprite*> captured = window_->captureList;
    if (captured.empty()) {
        CSprite* hit = HitTestTopLevel(p);
        CMessageSprite* target = AsMessageSprite(hit);
        if (target && IsSpriteAlive(hit)) {
            const RECT r = hit->rect.Load();
            if (target->OnSetCursor({p.x - r.left, p.y - r.top}))
                return;
        }
    } else {
        for (CSprite* sprite : captured) {
            CMessageSprite* target = AsMessageSprite(sprite);
            if (target && IsSpriteAlive(sprite) && target->OnSetCursor(ToSprite(sprite, p)))
                return;
        }
    }
    window_->SetCursorId(IDC_ARROW);
}

bool InputRouter::InsideTopPopup(CSprite* sprite) const
{
    if (window_->popupStack.empty())
        return true;
    const CSprite* top = window_->popupStack.back();
    for (CSprite* s = sprite; s; s = s->parent)
        if (s == top)
            return true;
    return false;
}

bool InputRouter::KeyReachesFocus(CSprite** target)
{
    CSprite* focus = window_->focus.load();
    if (!focus || !IsSpriteAlive(focus) || !AsMessageSprite(focus) || !ShownInTree(focus))
        return false;
    if (!InsideTopPopup(focus))
        return false;
    *target = focus;
    return true;
}

void InputRouter::CaptureMouse(CSprite* sprite)
{
    std::vector<CSprite*>& captured = window_->captureList;
    if (sprite && std::find(captured.begin(), captured.end(), sprite) == captured.end())
        captured.push_back(sprite);
}

void InputRouter::ReleaseMouse(CSprite* sprite)
{
    if (releasingMouse)
        return;
    std::vector<CSprite*>& captured = window_->captureList;
    auto found = std::find(captured.begin(), captured.end(), sprite);
    if (found == captured.end())
        return;
    releasingMouse = true;
    captured.erase(found);
    if (IsSpriteAlive(sprite))
        if (CMessageSprite* target = AsMessageSprite(sprite))
            target->OnCaptureLost(0);
    releasingMouse = false;
}

CSprite* InputRouter::SetFocusSprite(CSprite* sprite, bool byKeyboard)
{
    CSprite* previous = window_->focus.load();
    if (previous == sprite)
        return previous;
    window_->focus = sprite;
    if (previous && IsSpriteAlive(previous)) {
        {
            std::lock_guard<std::recursive_mutex> hold(previous->lock);
            previous->dirty = 1;
        }
        PostSpriteMessage(previous, SM_FOCUS_CHANGED, 0, 0, sprite);
    }
    if (sprite) {
        {
            std::lock_guard<std::recursive_mutex> hold(sprite->lock);
            sprite->dirty = 1;
        }
        PostSpriteMessage(sprite, SM_FOCUS_CHANGED, 1, 0, sprite);
    }
    UpdateFocusIndicator(byKeyboard);
    return previous;
}

void InputRouter::HideSprite(CSprite* sprite)
{
    sprite->visible = 0;
    RECT whole{0, 0, 0, 0};
    sprite->InvalidateRect(&whole, 1);
    sprite->FreeBackBuffers();
}

void InputRouter::UpdateFocusIndicator(bool byKeyboard)
{
    CSFocusIndicate& indicator = window_->focusIndicator;
    CSprite* focus = window_->focus.load();
    CMessageSprite* target = focus && IsSpriteAlive(focus) ? AsMessageSprite(focus) : nullptr;
    indicator.focusSprite = target ? focus : nullptr;
    if (!target) {
        HideSprite(&indicator);
        focusTarget_ = nullptr;
        return;
    }
    RECT r{0, 0, 0, 0};
    focus->GetFocusRect(&r);
    if (r.right == r.left) {
        const RECT own{0, 0, focus->Width(), focus->Height()};
        focus->RectToWindow(&r, &own);
    }
    indicator.SetRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (onFocusPoint_)
        onFocusPoint_(r.bottom < window_->LogicalHeight() - 30 ? POINT{r.left, r.bottom} : POINT{r.left, r.bottom - 40});
    if (!target->ShowsFocusFrame()) {
        HideSprite(&indicator);
        focusTarget_ = nullptr;
        return;
    }
    indicator.opacity = byKeyboard ? 255 : (focus->flags.load() & kSpritePopup) ? 0 : 32;
    if (!indicator.visible.load()) {
        indicator.visible = 1;
        indicator.dirty = 1;
    }
    focusTarget_ = focus;
}

void InputRouter::MoveFocus(bool backwards)
{
    std::vector<CSprite*> candidates;
    if (!window_->popupStack.empty()) {
        CSprite* top = window_->popupStack.back();
        if (IsSpriteAlive(top))
            top->CollectFocusable(candidates);
    } else {
        for (CSprite* sprite : window_->TopLevelSnapshot()) {
            if (!IsSpriteAlive(sprite))
                continue;
            CMessageSprite* target = AsMessageSprite(sprite);
            if (target && (sprite->flags.load() & kSpriteTakesInput) && ShownInTree(sprite) && target->CanFocus())
                candidates.push_back(sprite);
            sprite->CollectFocusable(candidates);
        }
    }
    if (candidates.empty())
        return;
    const auto found = std::find(candidates.begin(), candidates.end(), window_->focus.load());
    size_t next;
    if (found == candidates.end())
        next = backwards ? candidates.size() - 1 : 0;
    else {
        const size_t i = static_cast<size_t>(found - candidates.begin());
        next = backwards ? (i == 0 ? candidates.size() - 1 : i - 1) : (i + 1 == candidates.size() ? 0 : i + 1);
    }
    SetFocusSprite(candidates[next], true);
}

void InputRouter::AddHotKey(CSprite* sprite, UINT key, bool shift, bool alt, bool ctrl)
{
    (void)alt;  // never stored: every hot key needs Alt up
    const UINT modifiers = (shift ? kHotKeyShift : 0) | (ctrl ? kHotKeyCtrl : 0);
    for (const HotKeyEntry& entry : window_->hotKeys)
        if (entry.sprite == sprite && entry.key == key && entry.modifiers == modifiers)
            return;
    window_->hotKeys.push_back({key, modifiers, sprite, 0});
}

void InputRouter::RemoveHotKeys(CSprite* sprite)
{
    if (!sprite || !(sprite->flags.load() & kSpriteTakesInput))
        return;
    auto& keys = window_->hotKeys;
    keys.erase(std::remove_if(keys.begin(), keys.end(), [sprite](const HotKeyEntry& e) { return e.sprite == sprite; }),
               keys.end());
}

int InputRouter::DispatchHotKey(UINT key, const CSprite* focus)
{
    const UINT held = (IsVirtualKeyDown(VK_SHIFT) ? kHotKeyShift : 0) | (IsVirtualKeyDown(VK_CONTROL) ? kHotKeyCtrl : 0) |
                      (IsVirtualKeyDown(VK_MENU) ? kHotKeyAlt : 0);
    // A handler may add or remove hot keys: walk a copy, and skip entries whose sprite died.
    const std::vector<HotKeyEntry> entries = window_->hotKeys;
    for (const HotKeyEntry& entry : entries) {
        if (entry.key != key || entry.modifiers != held || entry.sprite == focus || !IsSpriteAlive(entry.sprite))
            continue;
        CMessageSprite* target = AsMessageSprite(entry.sprite);
        if (!target || !ShownInTree(entry.sprite) || !target->CanFocus() || !InsideTopPopup(entry.sprite))
            continue;
        target->OnKeyDown(key, 1, 0);
    }
    return 0;
}

void InputRouter::OpenPopup(CSprite* popup)
{
    if (!popup)
        return;
    CPopupSprite* asPopup = dynamic_cast<CPopupSprite*>(popup);
    CSprite& dim = window_->rootLayer;
    if ((popup->flags.load() & kSpriteDialog) && asPopup && asPopup->dimBackground.load() && !dim.visible.load()) {
        if (buildDimLayer_)
            buildDimLayer_();
        else
            window_->BuildDimLayer();
        dim.visible = 1;
        dim.dirty = 1;
    }
    const std::vector<CSprite*> topLevel = window_->TopLevelSnapshot();
    if (std::find(topLevel.begin(), topLevel.end(), popup) != topLevel.end())
        popup->closed = 0;
    else
        window_->AddTopLevel(popup);
    // A popup reopened before the frame dropped it is still on top again.
    auto& stack = window_->popupStack;
    if (std::find(stack.begin(), stack.end(), popup) == stack.end())
        stack.push_back(popup);
    if (asPopup)
        asPopup->OnPopup();
    CSprite* before = window_->focus.load();
    if (before != popup) {
        auto entry = std::find_if(focusBeforePopup_.begin(), focusBeforePopup_.end(),
                                  [popup](const auto& e) { return e.first == popup; });
        if (entry == focusBeforePopup_.end())
            focusBeforePopup_.emplace_back(popup, before);
        else
            entry->second = before;
    }
    SetFocusSprite(popup, false);
    window_->captureList.clear();
}

void InputRouter::ClosePopup(CSprite* popup)
{
    // A tip shown for something inside the popup goes with it.
    HideTip();
    LeavePopupStack(popup);
    if (popup)
        popup->closed = 1;
    auto& stack = window_->popupStack;
    if (stack.empty() && window_->rootLayer.visible.load())
        HideSprite(&window_->rootLayer);
}

void InputRouter::LeavePopupStack(CSprite* popup)
{
    auto& stack = window_->popupStack;
    const auto found = std::find(stack.begin(), stack.end(), popup);
    // A popup that already left must not take the focus or a drag from what came up since.
    if (found == stack.end())
        return;
    stack.erase(found);
    CSprite* focusBefore = nullptr;
    const auto entry = std::find_if(focusBeforePopup_.begin(), focusBeforePopup_.end(),
                                    [popup](const auto& e) { return e.first == popup; });
    if (entry != focusBeforePopup_.end()) {
        focusBefore = entry->second;
        focusBeforePopup_.erase(entry);
    }
    CSprite* top = stack.empty() ? nullptr : stack.back();
    SetFocusSprite(top, false);
    if (auto* uncovered = dynamic_cast<CPopupSprite*>(top))
        uncovered->OnUncovered(focusBefore);
    if (popup && (popup->flags.load() & kSpriteTakesInput))
        ReleaseMouse(popup);
    window_->captureList.clear();
}

bool InputRouter::TrackPopupMenu(CPopupSprite* menu, POINT anchor, bool down, bool right, void* owner)
{
    HideTip();
    if (!menu)
        return false;
    menu->SetPopupOwner(owner);
    int w = 0, h = 0;
    if (!menu->MeasurePopup(&w, &h))
        return false;
    const int W = window_->LogicalWidth();
    const int H = window_->LogicalHeight();
    const MenuPlacement placement = PlacePopupMenu(anchor, down, right, w, h, W, H);
    menu->SetRect(placement.x, 0, w, H);
    menu->SetPopupPlacement(anchor.y, placement.down, placement.right);
    OpenPopup(menu);
    return true;
}

void InputRouter::SetTip(CSprite* sprite, TipContent* content)
{
    tipSprite_ = sprite;
    tipContent_ = content;
}

bool InputRouter::TipShown() const
{
    return tipSprite_ && tipSprite_->visible.load();
}

void InputRouter::HideTip()
{
    if (tipSprite_)
        HideSprite(tipSprite_);
}

bool InputRouter::ShowTip(int x, int y, std::u16string_view text, bool opaque, bool placeLeft)
{
    if (!tipSprite_ || !tipContent_)
        return false;
    if (TipShown())
        HideTip();
    if (!tipContent_->SetTipText(text))
        return false;
    const int w = tipContent_->TipContentWidth() + 8;
    const int h = tipContent_->TipContentHeight() + 8;
    tipContent_->SetTipOpaque(opaque);
    // The tip lives in back-buffer coordinates, so it is kept inside the back buffer.
    const POINT at = PlaceTip(x, y, w, h, placeLeft, window_->LogicalWidth(), window_->LogicalHeight());
    tipSprite_->SetRect(at.x, at.y, w, h);
    tipSprite_->visible = 1;
    tipSprite_->dirty = 1;
    return true;
}

bool InputRouter::ShowImageTip(int x, int y, const PixelBuffer* image)
{
    if (!tipSprite_ || !tipContent_ || !image)
        return false;
    if (TipShown())
        HideTip();
    if (!tipContent_->SetTipImage(image))
        return false;
    const POINT at = PlaceTip(x, y, image->width, image->height, false, window_->LogicalWidth(), window_->LogicalHeight());
    tipSprite_->SetRect(at.x, at.y, image->width, image->height);
    tipSprite_->visible = 1;
    tipSprite_->dirty = 1;
    return true;
}

void InputRouter::OnHoverTimer()
{
    const POINT cursor = ToLogical(cursorSource_ ? cursorSource_() : window_->host().CursorPosition());
    const std::vector<CSprite*> captured = window_->captureList;
    for (CSprite* sprite : captured) {
        if (!IsSpriteAlive(sprite)) {
            auto& list = window_->captureList;
            list.erase(std::remove(list.begin(), list.end(), sprite), list.end());
            continue;
        }
        bool keep;
        {
            std::lock_guard<std::recursive_mutex> hold(sprite->lock);
            RECT r;
            const RECT own{0, 0, sprite->Width(), sprite->Height()};
            sprite->RectToWindow(&r, &own);
            const RECT grown{r.left - kCaptureMargin, r.top - kCaptureMargin, r.right + kCaptureMargin,
                             r.bottom + kCaptureMargin};
            keep = sprite->visible.load() && PtInRect(grown, cursor);
        }
        if (!keep)
            ReleaseMouse(sprite);
    }
    if (TipShown()) {
        const RECT tip = tipSprite_->rect.Load();
        const int d = (tip.right - tip.left) / 2 + 100;
        const POINT centre{(tip.left + tip.right) / 2, (tip.top + tip.bottom) / 2};
        const RECT near{cursor.x - d, cursor.y - 200, cursor.x + d, cursor.y + 200};
        if (!PtInRect(near, centre))
            HideTip();
    }
}

void InputRouter::OnActivate(bool active)
{
    if (!active)
        ResetKeyState();
}

int64_t InputRouter::OnDropMessage(UINT message, const DroppedFiles* files)
{
    if (!files)
        return message == WM_APP_DRAGOVER ? DROPEFFECT_NONE : 0;
    const POINT p = ToLogical(files->point);
    CSprite* hit = HitTestTopLevel(p);
    CMessageSprite* target = AsMessageSprite(hit);
    if (!target || !IsSpriteAlive(hit))
        return message == WM_APP_DRAGOVER ? DROPEFFECT_NONE : 0;
    const RECT r = hit->rect.Load();
    const POINT local{p.x - r.left, p.y - r.top};
    if (message == WM_APP_DRAGOVER)
        return target->OnDragOver(local) == 0 ? DROPEFFECT_NONE : DROPEFFECT_COPY;
    return target->OnDrop(local, files);
}

namespace {

std::map<CRenderWindow*, std::unique_ptr<InputRouter>>& Routers()
{
    static std::map<CRenderWindow*, std::unique_ptr<InputRouter>> routers;
    return routers;
}

}  // namespace

InputRouter& InputRouterFor(CRenderWindow* window)
{
    std::unique_ptr<InputRouter>& router = Routers()[window];
    if (!router)
        router = std::make_unique<InputRouter>(window);
    return *router;
}

InputRouter& InstallInputRouter(CRenderWindow* window, Clock* clock)
{
    std::unique_ptr<InputRouter>& router = Routers()[window];
    router = std::make_unique<InputRouter>(window, clock);
    return *router;
}

void ForgetInputRouter(CRenderWindow* window)
{
    Routers().erase(window);
}
