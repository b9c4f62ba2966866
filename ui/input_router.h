// Input routing: hands the render window's mouse, keyboard, wheel and drop messages to sprites,
// and keeps the stack of open popups, the keyboard focus with its focus frame, mouse capture, hot
// keys, the hover timer and the tooltip.
//
// The mouse goes to the top popup while one is open (wherever the pointer is), else to the sprites
// that captured it, else to the top-level sprite under the pointer, whose default handlers pass it
// on to the child under the point. Keys go to hot keys, to Tab navigation and to the focus sprite;
// while a popup is open only sprites inside it get keys. Dropped files go to the sprite under the
// cursor.
//
// Threads: everything runs on the user-interface thread. Hit tests read the top-level list under
// the window's list lock; the hover timer takes each captured sprite's lock to read its rectangle;
// setting the focus takes a sprite's lock only to mark it dirty.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/clock.h"
#include "platform/host_window.h"
#include "platform/window_types.h"

class CRenderWindow;
class CSprite;
class CMessageSprite;
class CPopupSprite;

// Key state the toolkit asks about (Shift, Ctrl, Alt, Space and every other key), kept from the key
// messages the window receives and cleared when the window loses the focus, so that a key released
// in another window never stays down here.
bool IsVirtualKeyDown(UINT key);
void TrackKeyMessage(UINT message, UINT key);
void ResetKeyState();

// Modifier bits of a hot key entry.
constexpr UINT kHotKeyShift = 1;
constexpr UINT kHotKeyCtrl = 2;
constexpr UINT kHotKeyAlt = 4;

// Auto-repeat of one key is limited to one key-down per this many milliseconds.
constexpr uint32_t kKeyRepeatIntervalMs = 100;
// A captured sprite keeps the mouse while the pointer stays within this margin around it.
constexpr int kCaptureMargin = 32;

// The tooltip's content, implemented by the tip balloon.
class TipContent {
public:
    virtual ~TipContent() = default;
    // False when the text or image cannot be set; the tip then stays hidden.
    virtual bool SetTipText(std::u16string_view text) = 0;
    virtual bool SetTipImage(const PixelBuffer* image) = 0;
    virtual int TipContentWidth() = 0;
    virtual int TipContentHeight() = 0;
    virtual void SetTipOpaque(bool opaque) = 0;
};

// Where a popup menu opens: its left edge and the directions chosen.
struct MenuPlacement {
    int x;
    bool down;
    bool right;
};
// Opens downward unless too little room is below (then upward), upward unless too little is above;
// to the right unless too little room is right of the anchor (then to the left, x = anchor - w), to
// the left unless too little is left of it. A menu that fits on neither side stays on the side
// asked for when the other has less room: a long menu scrolls in the larger part of the window
// rather than in a strip. W and H are the back buffer's size.
MenuPlacement PlacePopupMenu(POINT anchor, bool down, bool right, int menuWidth, int menuHeight, int W, int H);

// Where a tip of w x h goes for the point (x, y) inside an area of areaWidth x areaHeight.
POINT PlaceTip(int x, int y, int w, int h, bool placeLeft, int areaWidth, int areaHeight);

class InputRouter {
public:
    // clock: the steady clock when null.
    explicit InputRouter(CRenderWindow* window, Clock* clock = nullptr);

    // The one call a window makes first thing for every window message: input and drop messages
    // are routed and consumed (true, with *result set); activation and the hover timer are observed
    // and left to the window (false), like every other message.
    bool RouteWindowMessage(UINT message, uint64_t wParam, int64_t lParam, int64_t* result);

    // Mouse, wheel and key messages (WM_MOUSEMOVE .. WM_MOUSEWHEEL, WM_KEYDOWN .. WM_CHAR). Returns
    // the message's result; 0 for anything not handled.
    int64_t OnInputMessage(UINT message, uint64_t wParam, int64_t lParam);
    // WM_DROPFILES and the drag-over message: the sprite under the point decides.
    int64_t OnDropMessage(UINT message, const DroppedFiles* files);
    // Timer 99, every second: captures the pointer has left and tips it has left are dropped.
    void OnHoverTimer();
    // WM_ACTIVATE: inactive windows forget which keys are down.
    void OnActivate(bool active);

    CSprite* HitTestTopLevel(POINT logical);
    void CaptureMouse(CSprite* sprite);
    void ReleaseMouse(CSprite* sprite);
    // Returns the previous focus; nothing changes when the sprite already has the focus.
    CSprite* SetFocusSprite(CSprite* sprite, bool byKeyboard);
    void UpdateFocusIndicator(bool byKeyboard);
    void MoveFocus(bool backwards);
    // Every hot key requires Alt to be up: the alt argument is not stored.
    void AddHotKey(CSprite* sprite, UINT key, bool shift, bool alt, bool ctrl);
    // Every owner of the key gets it, but `focus`, which is about to get it as the focus anyway.
    int DispatchHotKey(UINT key, const CSprite* focus = nullptr);
    void RemoveHotKeys(CSprite* sprite);

    void OpenPopup(CSprite* popup);
    // Takes the popup off the stack and hides it. Focus moves to the popup below and the mouse is
    // released only when the popup was still on the stack.
    void ClosePopup(CSprite* popup);
    // Takes the popup off the stack but leaves it shown (a menu fading out after its choice): input
    // goes to the popup below it, or to the window, at once.
    void LeavePopupStack(CSprite* popup);
    // Lets the menu measure itself (false: nothing is shown), places it and opens it as a popup.
    bool TrackPopupMenu(CPopupSprite* menu, POINT anchor, bool down, bool right, void* owner);

    // The tooltip: the window's tip sprite and its content (the tip balloon implements both).
    void SetTip(CSprite* sprite, TipContent* content);
    bool ShowTip(int x, int y, std::u16string_view text, bool opaque, bool placeLeft);
    bool ShowImageTip(int x, int y, const PixelBuffer* image);
    void HideTip();
    bool TipShown() const;

    // Client point (device pixels) to logical (back-buffer) coordinates.
    POINT ToLogical(POINT client) const;
    // Where the cursor is, in logical coordinates.
    POINT CursorLogical() const;

    // Where the cursor is, in client coordinates (the window's cursor unless a test sets one).
    void SetCursorSource(std::function<POINT()> source) { cursorSource_ = std::move(source); }
    // Called with the focus point (bottom-left of the focus rectangle) whenever the focus frame
    // moves; the main window keeps its input-method anchor there.
    void SetFocusPointHandler(std::function<void(POINT)> handler) { onFocusPoint_ = std::move(handler); }
    // Makes the dimmed copy of the window behind dimming dialogs; called before the dim layer is
    // shown. Without one the window's own grey copy is made.
    void SetDimLayerBuilder(std::function<void()> builder) { buildDimLayer_ = std::move(builder); }

    CSprite* FocusIndicatorTarget() const { return focusTarget_; }

private:
    int64_t OnMouseButtonOrMove(UINT message, UINT flags, POINT client);
    void UpdateCursor(POINT logical);
    bool KeyReachesFocus(CSprite** target);
    bool InsideTopPopup(CSprite* sprite) const;
    void HideSprite(CSprite* sprite);

    CRenderWindow* window_;
    Clock* clock_;
    CSprite* tipSprite_ = nullptr;
    TipContent* tipContent_ = nullptr;
    CSprite* focusTarget_ = nullptr;
    // What had the focus when each open popup opened (compared by address only: it may be gone).
    std::vector<std::pair<CSprite*, CSprite*>> focusBeforePopup_;
    std::function<POINT()> cursorSource_;
    std::function<void(POINT)> onFocusPoint_;
    std::function<void()> buildDimLayer_;
};

// The router of a window, made on its first use. Widgets reach popups, focus, capture, hot keys and
// the tip through it; the window routes its messages through it and forgets it when destroyed.
// UI thread only.
InputRouter& InputRouterFor(CRenderWindow* window);
void ForgetInputRouter(CRenderWindow* window);
// Replaces the window's router with one on the given clock (tests drive time through it).
InputRouter& InstallInputRouter(CRenderWindow* window, Clock* clock);
