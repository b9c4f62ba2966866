// Sprite dialogs: skinned modal popups whose controls come from a dialog template (dialog_template.h).
// Create lays the template out, builds one control sprite per template control through the control
// factory and adds a close button; DoModal opens the dialog as a popup and runs a nested event loop
// until an end code is set or the window goes away, then fades it out, closes it and deletes its
// controls. Values pass between the caller and the controls through bindings.
//
// Threads: UI thread only, except Draw, which the render thread calls under the dialog's lock. The
// teardown at the end of DoModal holds that lock so that no half-closed dialog is composed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/animation_switch.h"
#include "ui/button.h"
#include "ui/popup_sprite.h"

// The number of DoModal loops running now.
extern std::atomic<int32_t> ModalDialogDepth;
// A dialog lies at this z-order plus the depth it opens at: above the window's pages and the dim
// layer behind dialogs (159), below the busy ring (a long job started from a nested dialog shows
// over it), the focus marker and the tip. Dialogs nested deeper than that share the last z-order.
constexpr int kDialogZOrderBase = 160;
constexpr int kDialogZOrderLast = 168;
// The z-order of a dialog that opens while `depth` modal loops run.
constexpr int DialogZOrderAt(int depth)
{
    return depth < 0 ? kDialogZOrderBase : depth > kDialogZOrderLast - kDialogZOrderBase ? kDialogZOrderLast
                                                                                         : kDialogZOrderBase + depth;
}

// Sprite message a dialog with a tick interval N posts to itself every N-th frame (wparam N).
constexpr int32_t SM_DIALOG_TICK = 101;

// Control kinds of a template's classes.
constexpr int8_t kControlStatic = 0;
constexpr int8_t kControlButton = 1;
constexpr int8_t kControlEdit = 2;
constexpr int8_t kControlListBox = 3;
constexpr int8_t kControlTrackbar = 5;
constexpr int8_t kControlUnknown = -1;

constexpr int kDialogTitleBarHeight = 25;   // added to the template's client height
constexpr int kDialogControlOffset = 30;    // every control moves this far down
constexpr int kDialogCaptionCapacity = 256;
constexpr int kDialogFadeInMs = 500;
constexpr int kDialogClosePauseMs = 100;
constexpr uint8_t kDialogAlphaCap = 220;
constexpr int64_t kDialogOpaquePixels = 200000;  // dialogs this large are not see-through

// "Static" 0, "Button" 1, "Edit" 2, "ListBox" 3 (exact, case-sensitive), any class containing
// "trackbar" 5, anything else -1.
int8_t ControlKindOfClass(std::string_view className);

struct ControlDescriptor {
    int8_t kind = kControlUnknown;
    int8_t subKind = 0;  // 'C' check box, 'R' radio button, 0 otherwise
    RECT rect{};         // in the dialog's coordinates
    char16_t caption[kDialogCaptionCapacity] = {};
    int32_t controlId = 0;
    CSprite* sprite = nullptr;
};

// Binding kinds: the caller's variable and how it is exchanged with the control's text.
constexpr int32_t kBindInt = 1;       // int32_t; saved without a check
constexpr int32_t kBindString = 2;    // std::u16string
constexpr int32_t kBindUnsigned = 3;  // uint32_t; a negative entry is refused ("dlgUpdateUINT")
constexpr int32_t kBindRange = 4;     // int32_t within [minimum, maximum] ("dlgUpdateRange")

struct ValueBinding {
    size_t descriptor;  // index into the dialog's descriptors
    void* variable;
    int32_t kind;
    int32_t maximum;
    int32_t minimum;
};

// Reads an integer as the C library's wcstol does in base 10 (leading white space, a sign, digits;
// no digits give 0) but saturated to 32 bits, whatever the size of long.
int32_t ParseInteger32(const char16_t* text);

class CDialogSprite : public CPopupSprite {
public:
    CDialogSprite();
    ~CDialogSprite() override;

    // Builds the dialog from template templateId; rect is in the window's back-buffer coordinates,
    // and a rectangle whose left equals its right is replaced by the centred one (written back).
    // A centred dialog stays centred: when it opens, and whenever the window takes a new size while
    // it is open (a box asked before the window has its size on the screen), until the user drags
    // it; it never starts beyond the window's left or top edge.
    // The dialog stays invisible until DoModal. False when the template is missing, a control's
    // class is not supported, a sprite or buffer cannot be made or the title cannot be rendered;
    // the controls built so far are freed with the dialog.
    bool Create(int templateId, RECT* rect);
    // Runs the dialog: 1 OK, 2 cancel, close button or window gone, 0 when OnInitDialog refused,
    // other values as a subclass sets them. A dialog runs once.
    int DoModal();
    // The control built for the template control with that id; null when none or after DoModal.
    CSprite* GetControl(int id);
    // False (nothing added) when no control has that id.
    bool BindValue(int id, void* variable, int kind, int maximum = 0, int minimum = 0);
    // save false: variables into the controls (false when a bound control is missing). save true:
    // controls into the variables in binding order; the first failure is shown to the user and
    // returns false, leaving later variables unchanged.
    virtual bool UpdateData(bool save);
    // Advances the fade: a changed opacity recomposes the dialog's area without redrawing it.
    void UpdateFade(DWORD now);

    // Hooks for subclasses.
    virtual void OnCommand(int id, int64_t wparam, int64_t lparam);
    virtual bool OnInitDialog() { return true; }
    virtual void OnCancel() { endCode = 2; }
    virtual void OnOK();
    // The dialog's first enabled, shown edit field in template order, else control 1.
    virtual void SetDefaultFocus();

    void OnPopup() override;
    void OnHostResized(int width, int height) override;
    // After a message box or a menu of its own the field that had the focus has it again, or the
    // first field: typing never goes nowhere until Tab.
    void OnUncovered(CSprite* focusBefore) override;
    // Reports a frame whose fade step changed the dialog's opacity as changed, though nothing was
    // redrawn.
    bool Render(DWORD now) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    bool CanFocus() override { return true; }
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    const std::vector<ControlDescriptor>& Descriptors() const { return descriptors; }
    const char16_t* Title() const { return title; }
    int EndCode() const { return endCode.load(); }
    // Sets the end code that ends the loop (subclasses, controls and tests).
    void EndDialog(int code) { endCode = code; }

    std::atomic<int32_t> fadeOnClose{1};
    std::vector<ControlDescriptor> descriptors;
    char16_t title[kDialogCaptionCapacity] = {};
    ScopedPixelBuffer titleImage;
    CSButton closeButton;
    std::atomic<int32_t> endCode{0};
    std::atomic<int32_t> frameCounter{0};
    std::atomic<int32_t> tickInterval{0};
    std::atomic<int32_t> translucent{0};
    std::vector<ValueBinding> bindings;
    int32_t width = 0;
    int32_t height = 0;
    int32_t dragging = 0;
    // Placed by Create in the middle of the window: kept there (see Create).
    bool centred = false;
    // Where centring last put the dialog: a dialog its owner has placed since stays where it was put.
    POINT centredAt{0, 0};
    POINT dragStart{0, 0};
    ScopedPixelBuffer iconImage;

protected:
    // Renders a new title (looked up first when lookUp is set and it is a text key) at the dialog's
    // width - 40. False when it cannot be rendered.
    bool SetTitle(const char16_t* text, bool lookUp = true);
    // Moves a control by its template id (subclasses that grow or rearrange the layout).
    void MoveControl(int id, int dx, int dy);
    // Hides a control and frees its buffers.
    void HideControl(int id);
    // Gives the focus to the first enabled, shown edit field in template order; false when none.
    bool FocusFirstField();
    // Tells in an error box (OK) what is wrong with a field, then gives that field the focus with
    // its text selected: what the user types next goes where the box pointed, not into whichever
    // field had the focus before (or the first one).
    void ShowFieldError(CSprite* field, const char16_t* text);
    void ShowFieldError(int id, const char16_t* text) { ShowFieldError(GetControl(id), text); }
    // Gives a field the focus with its text selected, as after a question about it answered No;
    // nothing when the field is gone, hidden or greyed.
    void FocusField(CSprite* field);
    void FocusField(int id) { FocusField(GetControl(id)); }

private:
    std::atomic<int32_t> fadeStepped_{0};

    bool BuildControls();
    void DeleteControls();
    bool ShowBindingError(CSprite* field, const char16_t* text);
};
