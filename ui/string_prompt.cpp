#include "ui/string_prompt.h"

#include <algorithm>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/static_text.h"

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
    // The limit comes first, so that a longer initial text is never shown whole.
    if (maximumLength < kStringPromptDefaultMaximum)
        edit->maxLength = maximumLength;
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
    if (maximumLength < kStringPromptDefaultMaximum)
        edit->maxLength = maximumLength;
    edit->filterMode = filterMode;
    if (filterMode == kEditFilterAllowed) {
        if (filterChars.empty())
            edit->filterMode = kEditFilterNone;
        else
            CopyTextTruncated(edit->allowedChars, kEditAllowedCharsCapacity, filterChars.c_str());
    }
    return true;
}

void CSStringDialog::SetDefaultFocus()
{
    if (CSprite* edit = GetControl(kStringPromptEditId); edit && window)
        InputRouterFor(window).SetFocusSprite(edit, false);
}

bool AskString(char16_t* buffer, int maximumLength, const char16_t* title, const char16_t* prompt, POINT position)
{
    if (!buffer || maximumLength < 1)
        return false;
    CSStringDialog dialog;
    if (!dialog.Init(title, prompt, buffer, maximumLength))
        return false;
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
