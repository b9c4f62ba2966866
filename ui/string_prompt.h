// The one-line prompt: a title, a prompt text and an edit field, run modally from dialog template
// 129. AskString is the program's way of asking for a name or a number.
//
// Threads: UI thread only; it nests a modal loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/dialog_sprite.h"

constexpr int kStringPromptTemplate = 129;
constexpr int kStringPromptTextId = 1002;
constexpr int kStringPromptEditId = 1003;
constexpr int kStringPromptCapacity = 256;
constexpr int kStringPromptInitialCapacity = 64;
constexpr int kStringPromptDefaultMaximum = 4096;

class CSStringDialog : public CDialogSprite {
public:
    // Creates the dialog centred with this title (shown as given) and prompt, and the edit field
    // holding the initial text with the caret at its end. maximumLength is taken as 16 bits, 0
    // meaning 4096. False when the dialog or its prompt text cannot be made.
    bool Init(const char16_t* title, const char16_t* prompt, const char16_t* initialText, int maximumLength);

    bool OnInitDialog() override;
    void SetDefaultFocus() override;
    // OK ends the prompt only when the answer passes `accept` (when set) and holds at most
    // maximumLength units; otherwise the user has been told why (by `accept`, or by the length
    // message naming the limit) and the prompt stays open with the text as typed.
    void OnOK() override;

    char16_t prompt[kStringPromptCapacity] = {};
    char16_t initialText[kStringPromptInitialCapacity] = {};
    uint16_t maximumLength = kStringPromptDefaultMaximum;
    int32_t filterMode = 0;
    std::u16string filterChars;
    std::u16string result;  // the answer, bound to the edit field
    std::function<bool(const std::u16string& answer)> accept;
};

// Asks for one line of text. buffer holds the initial text and has room for maximumLength + 1
// units (maximumLength >= 1); a longer answer is refused with the limit in words, never cut.
// position x = -1 centres the dialog; any other position is its top-left corner, pulled back
// inside the window where it would pass the right or bottom edge.
// True with the answer in buffer when the user pressed OK; false with the buffer unchanged when he
// cancelled or the dialog cannot be made.
bool AskString(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt,
               POINT position = {-1, -1}, std::function<bool(const std::u16string& answer)> accept = {});

// True when text is a whole number (a sign, digits, blanks around allowed) from minimum to maximum.
bool IsWholeNumberIn(const std::u16string& text, int minimum, int maximum, int* value);
// Asks for a whole number from minimum to maximum in at most maximumLength characters, proposing
// *value when it lies in the range, at position as AskString places it. Text that is no whole
// number ("12.5", "1x5") gets the edit fields' whole-number message ("dlgUpdateWhole"), a whole
// number outside the range or nothing their range message ("dlgUpdateRange"), and the prompt stays
// open with what was typed. True with *value set when the user pressed OK; false, *value
// unchanged, when he cancelled.
bool AskNumber(int* value, int minimum, int maximum, int maximumLength, const char16_t* title,
               const char16_t* prompt, POINT position = {-1, -1});
