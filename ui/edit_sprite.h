// The single-line edit field: one glyph image per character, a blinking caret, selection by mouse,
// Shift and keyboard shortcuts, clipboard copy, cut and paste, an unbounded character-by-character
// undo and redo history, a context menu and optional input filters. It tells its parent after every
// change the user makes (SM_TEXT_CHANGED, wparam the character count).
//
// A character is one Unicode code point: a surrogate pair (typed, committed by the input method or
// pasted) is one cell, one caret step and one undo step.
//
// Threads: everything runs on the UI thread except Draw, which the render thread calls under the
// sprite's lock. Every change of the cells, the caret, the selection and the scroll position is
// made under that lock; the lock is never held while calling into the window or its router.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/menu.h"
#include "ui/move_over_sprite.h"

// To the parent after every change the user makes; wparam the character count, lparam 0.
constexpr int32_t SM_TEXT_CHANGED = 13;

constexpr int kEditDefaultMaxLength = 4096;
constexpr int kEditAllowedCharsCapacity = 256;
constexpr int kEditContextMenuId = 100;
constexpr int kEditContextMenuZOrder = 201;
constexpr uint32_t kCaretBlinkMs = 350;
constexpr int kCaretHeight = 14;
constexpr int kEditTextInsetX = 5;
constexpr int kEditTextInsetY = 4;
// Where the caret lands when typing pushes it past the right edge.
constexpr int kEditScrollMargin = 10;

// Input filters.
constexpr int kEditFilterNone = 0;
constexpr int kEditFilterFileName = 1;   // refuses " ' * / : < > ? \ |
constexpr int kEditFilterAllowed = 2;    // only the characters of allowedChars
constexpr int kEditFilterAscii = 3;      // only codes up to 127

// Context menu commands (the ids of its entries).
enum EditMenuCommand {
    kEditMenuCopy = 1,
    kEditMenuCut = 2,
    kEditMenuPaste = 3,
    kEditMenuUndo = 4,
    kEditMenuRedo = 5,
    kEditMenuSelectAll = 6,
    kEditMenuReset = 7,
};

struct EditCharCell {
    char32_t code = 0;
    std::unique_ptr<ScopedPixelBuffer> glyph;  // null for carriage return and line feed
    int x = 0;
    int y = 0;
    uint8_t hasGlyph = 0;
};

struct UndoRecord {
    int position;
    uint16_t kind;  // kUndoInserted or kUndoDeleted
    char32_t code;
};
constexpr uint16_t kUndoInserted = 0;
constexpr uint16_t kUndoDeleted = 1;

// How many characters (cells) a field makes of the text, to compare with maxLength.
int EditCharacterCount(std::u16string_view text);

class CEditSprite : public CMoveOverSprite {
public:
    CEditSprite();
    ~CEditSprite() override;

    // Attaches and creates the sprite, registers it, sets maxLength to 4096, sets the initial text
    // (null: empty) and creates the context menu. The caller appends the field to its parent. False
    // when any step fails.
    bool Create(CSprite* parentSprite, CRenderWindow* hostWindow, int spriteId, const RECT* spriteRect, int z,
                const char16_t* initialText);

    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;
    void SetRect(int x, int y, int w, int h) override;
    bool CanFocus() override { return true; }
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonUp(POINT point, UINT flags) override;
    void OnRButtonDown(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT point, UINT flags) override;
    void OnChar(UINT code, UINT repeat, UINT flags) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnCaptureLost(int) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    // The text cut with CopyTextTruncated at size (size - 1 units or more keep size - 3 and "..").
    void GetText(char16_t* buffer, int size, int) override;
    void SetText(const char16_t* text) override { TrySetText(text); }

    // Replaces the whole text, then moves the caret to the end showing the start of the text. A text
    // of at most maxLength characters is held as it is; a longer one is cut like GetText cuts. The
    // history stays. False, with the field empty, when a glyph cannot be rendered.
    bool TrySetText(const char16_t* text);
    // The plain text, rebuilt from the cells; valid until the next change.
    const char16_t* GetTextPointer();

    // Editing steps, as the keys, the menu and the clipboard use them.
    bool InsertChar(char32_t code, bool record);
    void DeleteChar(int index, bool record);
    void DeleteSelection();
    void Undo();
    void Redo();
    void MoveCaret(int position, bool extend, bool clearFirst);
    void MoveCaretToEnd();
    void ScrollToCaret();
    void SelectAll();
    // Selected characters to the clipboard as Unicode text; nothing without a selection.
    void Copy();
    // The clipboard's text, as typed: control codes are dropped and the filter applies; stops one
    // character short of maxLength. Nothing when the clipboard holds no text.
    void Paste();
    // The character index under a point of the field; the count past the end, -1 when none.
    int CharFromPoint(POINT point);
    // True when the filter lets the character in.
    bool Accepts(char32_t code) const;

    int CharCount();
    int Caret();
    int SelectionStart() const { return selStart.load(); }
    int SelectionEnd() const { return selEnd.load(); }
    int ScrollX() const { return scrollX.load(); }
    RECT TextRect() const { return textRect.Load(); }
    // The caret's x in text coordinates (before scrolling).
    int CaretX();
    size_t UndoCount() const { return undoList.size(); }
    size_t RedoCount() const { return redoList.size(); }
    CSMenu& ContextMenu() { return menu; }

    std::atomic<int32_t> selStart{-1};
    std::atomic<int32_t> selEnd{-1};
    std::vector<EditCharCell> cells;
    int maxLength = kEditDefaultMaxLength;
    std::atomic<int32_t> caret{0};
    AtomicRect textRect;
    std::atomic<int32_t> scrollX{0};
    std::deque<UndoRecord> undoList;
    std::deque<UndoRecord> redoList;
    std::atomic<int32_t> blinkPhase{0};
    std::atomic<int32_t> caretShown{0};  // the last drawing showed the caret
    int mouseSelecting = 0;
    int mouseAnchor = 0;
    int filterMode = kEditFilterNone;
    char16_t allowedChars[kEditAllowedCharsCapacity] = {};

private:
    void LayOut(size_t first = 0);  // places the cells from `first` on
    void ScrollToCaretX(int caretX);  // ScrollToCaret for a caret at caretX (lock held)
    void ClearSelection();
    // Where Ctrl+Delete (forward) or Ctrl+Backspace stops from the caret: past the run of one kind
    // of character and the blanks beside it.
    int WordBoundary(bool forward);
    // Deletes [start, end) as a selection is deleted: one undo record per character.
    void DeleteRange(int start, int end);
    // A Shift key's move: the caret goes to position and the selection runs from the end of the
    // old selection the caret did not stand at (the old caret without one) to the new caret.
    void ExtendSelection(int position);
    void FreeCells();
    int GlyphWidth(int index) const;
    bool MakeCell(char32_t code, EditCharCell* cell);
    int CaretXLocked();
    void NotifyChanged();
    void OpenContextMenu(POINT point);
    void RunMenuCommand(int command);
    // The input method follows the caret while the field has the keyboard focus.
    void UpdateTextInput(bool focused);
    bool HasFocus() const;

    std::u16string textBuffer_;
    char16_t pendingHighSurrogate_ = 0;
    CSMenu menu;
};
