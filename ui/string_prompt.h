// The one-line prompt: a title, a prompt text and an edit field, run modally from dialog template
// 129. AskString is the program's way of asking for a name or a number.
//
// Threads: UI thread only; it nests a modal loop.
#pragma once

#include <cstdint>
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

    char16_t prompt[kStringPromptCapacity] = {};
    char16_t initialText[kStringPromptInitialCapacity] = {};
    uint16_t maximumLength = kStringPromptDefaultMaximum;
    int32_t filterMode = 0;
    std::u16string filterChars;
    std::u16string result;  // the answer, bound to the edit field
};

// Asks for one line of text. buffer holds the initial text and has room for maximumLength + 1
// units (maximumLength >= 1). position x = -1 centres the dialog; any other position is its
// top-left corner, pulled back inside the window where it would pass the right or bottom edge.
// True with the answer in buffer when the user pressed OK; false with the buffer unchanged when he
// cancelled or the dialog cannot be made.
bool AskString(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt,
               POINT position = {-1, -1});
