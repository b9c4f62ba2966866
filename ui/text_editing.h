// What the keys do to a text being typed, shared by the edit field and the text tool so that both
// answer the same keys the same way: which key is which command, where Ctrl+Backspace and
// Ctrl+Delete stop, and how Shift with a caret move grows or shrinks the selection. The owners keep
// their text, caret and selection; these functions only decide.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window_types.h"

enum class TextEditCommand {
    None,
    DeleteBack,         // Backspace: the selection, else the character before the caret
    DeleteWordBack,     // Ctrl+Backspace: the selection, else back to the start of the word
    DeleteForward,      // Delete
    DeleteWordForward,  // Ctrl+Delete
    Left,
    Right,
    Up,
    Down,
    LineStart,  // Home; Ctrl+Home is TextStart
    LineEnd,    // End; Ctrl+End is TextEnd
    TextStart,
    TextEnd,
    SelectAll,  // Ctrl+A
    Copy,       // Ctrl+C
    Cut,        // Ctrl+X
    Paste,      // Ctrl+V, Shift+Insert
    Undo,       // Ctrl+Z
    Redo,       // Ctrl+Y
};

struct TextEditKey {
    TextEditCommand command = TextEditCommand::None;
    // A caret move with Shift held: the selection follows the caret.
    bool extend = false;
};

// The command of a key press (virtual-key code) with the modifiers held; None for keys that are
// not editing keys (Return, letters: those arrive as characters).
TextEditKey TextEditKeyFor(UINT key, bool shift, bool control);
// The command of a typed control character (Ctrl+A is 1, Ctrl+C 3, Ctrl+V 22, Ctrl+X 24,
// Ctrl+Y 25, Ctrl+Z 26); None for any other character.
TextEditCommand TextEditCommandForCharacter(char32_t code);

// A blank between words: space, tab, no-break space, ideographic space.
bool IsTextBlank(char32_t code);
// A letter, digit or underscore, or any character beyond ASCII that is no blank, so that accented
// words go whole; other signs make runs of their own.
bool IsWordCharacter(char32_t code);

// Where Ctrl+Delete (forward) or Ctrl+Backspace stops from the caret in a text of `count`
// characters read through codeAt: past one run of word characters or of other signs and the
// blanks beside it. A line break is a run of its own: it goes alone, and no run crosses it.
int TextWordBoundary(int count, int caret, bool forward, const std::function<char32_t(int)>& codeAt);

// A selection [start, end), both -1 when nothing is selected.
struct TextSelection {
    int start = -1;
    int end = -1;
    bool Empty() const { return start < 0 || start == end; }
};
// A Shift key's move of the caret from oldCaret to position: the end of the selection the caret did
// not stand at stays put (the old caret without a selection), so that each press grows or shrinks
// the selection from where it began; empty when the caret comes back to it.
TextSelection ExtendTextSelection(TextSelection selection, int oldCaret, int position);
