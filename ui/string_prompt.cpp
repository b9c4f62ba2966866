#include "ui/string_prompt.h"

#include <algorithm>
#include <climits>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/static_text.h"
#include "ui/text_format.h"

bool CSStringDialog::Init(const char16_t* titleText, const char16_t* promptText, const char16_t* initial,
                          int maximum)
{
    RECT centred{0, 0, 0, 0};
    if (!Create(kStringPromptTemplate, &centred))
        return false;
    if (!SetTitle(titleText, false))
        return false;
    auto* text = dynamic_cast<CSStaticText*>(GetControl(kStringPromptTextId));
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kStringPromptEditId));
    if (!text || !edit)
        return false;
    CopyTextTruncated(prompt, kStringPromptCapacity, promptText);
    text->SetText(prompt);
    maximumLength = static_cast<uint16_t>(maximum);
    if (maximumLength == 0)
        maximumLength = kStringPromptDefaultMaximum;
    // The field itself takes more than the answer may hold: a name typed or pasted past the limit
    // is refused at OK with the limit in words, never cut where the field stopped taking keys.
    if (initial) {
        CopyTextTruncated(initialText, kStringPromptInitialCapacity, initial);
        edit->SetText(initial);
        edit->MoveCaretToEnd();
    }
    return true;
}

bool CSStringDialog::OnInitDialog()
{
    BindValue(kStringPromptEditId, &result, kBindString);
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kStringPromptEditId));
    if (!edit)
        return false;
    if (window)
        InputRouterFor(window).SetFocusSprite(edit, false);
    edit->filterMode = filterMode;
    if (filterMode == kEditFilterAllowed) {
        if (filterChars.empty())
            edit->filterMode = kEditFilterNone;
        else
            CopyTextTruncated(edit->allowedChars, kEditAllowedCharsCapacity, filterChars.c_str());
    }
    return true;
}

void CSStringDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    if (accept && !accept(result)) {
        SetDefaultFocus();
        return;
    }
    if (result.size() > maximumLength) {
        const char16_t* format = Resources.Text(u"textTooLong");
        const std::u16string message = FormatText(format ? format : u"textTooLong %d %d",
                                                  {static_cast<int>(maximumLength), static_cast<int>(result.size())});
        ShowMessageBox(message.c_str(), kMessageIconError, kMessageButtonsOk);
        SetDefaultFocus();
        return;
    }
    endCode = 1;
}

void CSStringDialog::SetDefaultFocus()
{
    if (CSprite* edit = GetControl(kStringPromptEditId); edit && window)
        InputRouterFor(window).SetFocusSprite(edit, false);
}

bool AskString(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt, POINT position,
               std::function<bool(const std::u16string& answer)> accept)
{
    if (!buffer || maximumLength < 1)
        return false;
    CSStringDialog dialog;
    if (!dialog.Init(title, prompt, buffer, maximumLength))
        return false;
    dialog.accept = std::move(accept);
    if (position.x != -1 && dialog.window) {
        const RECT r = dialog.rect.Load();
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        int x = position.x;
        int y = position.y;
        x -= std::max(0, x + w - dialog.window->LogicalWidth());
        y -= std::max(0, y + h - dialog.window->LogicalHeight());
        dialog.SetRect(x, y, w, h);
    }
    if (dialog.DoModal() != 1)
        return false;
    // The answer is copied whole; the field counts characters and the buffer UTF-16 units, so a
    // text of characters outside the basic plane is cut at the buffer's room, never inside a pair.
    std::u16string_view answer = dialog.result;
    size_t units = std::min(answer.size(), static_cast<size_t>(maximumLength));
    if (units > 0 && units < answer.size() && answer[units - 1] >= 0xD800 && answer[units - 1] <= 0xDBFF)
        --units;
    std::copy_n(answer.data(), units, buffer);
    buffer[units] = u'\0';
    return true;
}

bool IsWholeNumberIn(const std::u16string& text, int minimum, int maximum, int* value)
{
    if (!IsWholeNumberText(text.c_str()))
        return false;
    const int32_t number = ParseInteger32(text.c_str());
    if (number < minimum || number > maximum)
        return false;
    if (value)
        *value = number;
    return true;
}

bool AskNumber(int* value, int minimum, int maximum, int maximumLength, const char16_t* title,
               const char16_t* prompt, POINT position)
{
    if (!value || maximumLength < 1 || maximumLength > 15)
        return false;
    // A value already in the range is proposed; anything else starts the field empty.
    char16_t buffer[16] = {};
    if (*value >= minimum && *value <= maximum) {
        const std::u16string proposed = FormatText(u"%d", {*value});
        if (proposed.size() <= static_cast<size_t>(maximumLength))
            std::copy(proposed.begin(), proposed.end(), buffer);
    }
    int number = 0;
    const auto accept = [&](const std::u16string& answer) {
        if (IsWholeNumberIn(answer, minimum, maximum, &number))
            return true;
        // The messages the edit fields of dialogs give: "12.5" or "1x5" is no whole number, and
        // its leading digits are not what was typed.
        if (answer.find_first_not_of(u" \t") != std::u16string::npos && !IsWholeNumberText(answer.c_str())) {
            const char16_t* whole = Resources.Text(u"dlgUpdateWhole");
            const std::u16string message = FormatText(whole ? whole : u"dlgUpdateWhole: %s", {answer});
            ShowMessageBox(message.c_str(), kMessageIconError, kMessageButtonsOk);
            return false;
        }
        const char16_t* format = Resources.Text(u"dlgUpdateRange");
        const std::u16string message =
            FormatText(format ? format : u"dlgUpdateRange", {minimum, maximum, ParseInteger32(answer.c_str())});
        ShowMessageBox(message.c_str(), kMessageIconError, kMessageButtonsOk);
        return false;
    };
    if (!AskString(buffer, maximumLength, title, prompt, position, accept))
        return false;
    *value = number;
    return true;
}
