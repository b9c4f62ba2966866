#include "ui/text_editing.h"

#include <algorithm>

namespace {

bool IsLineBreak(char32_t code)
{
    return code == U'\r' || code == U'\n';
}

// The kind of run a character belongs to: 0 word, 1 other signs, 2 a line break (a run of one).
int RunKind(char32_t code)
{
    return IsLineBreak(code) ? 2 : IsWordCharacter(code) ? 0 : 1;
}

}  // namespace

TextEditKey TextEditKeyFor(UINT key, bool shift, bool control)
{
    switch (key) {
    case VK_BACK: return {control ? TextEditCommand::DeleteWordBack : TextEditCommand::DeleteBack, false};
    case VK_DELETE: return {control ? TextEditCommand::DeleteWordForward : TextEditCommand::DeleteForward, false};
    case VK_LEFT: return {TextEditCommand::Left, shift};
    case VK_RIGHT: return {TextEditCommand::Right, shift};
    case VK_UP: return {TextEditCommand::Up, shift};
    case VK_DOWN: return {TextEditCommand::Down, shift};
    case VK_HOME: return {control ? TextEditCommand::TextStart : TextEditCommand::LineStart, shift};
    case VK_END: return {control ? TextEditCommand::TextEnd : TextEditCommand::LineEnd, shift};
    case VK_INSERT: return {shift && !control ? TextEditCommand::Paste : TextEditCommand::None, false};
    default: return {};
    }
}

TextEditCommand TextEditCommandForCharacter(char32_t code)
{
    switch (code) {
    case 1: return TextEditCommand::SelectAll;
    case 3: return TextEditCommand::Copy;
    case 22: return TextEditCommand::Paste;
    case 24: return TextEditCommand::Cut;
    case 25: return TextEditCommand::Redo;
    case 26: return TextEditCommand::Undo;
    default: return TextEditCommand::None;
    }
}

bool IsTextBlank(char32_t code)
{
    return code == U' ' || code == U'\t' || code == 0xA0 || code == 0x3000;
}

bool IsWordCharacter(char32_t code)
{
    return (code >= U'0' && code <= U'9') || (code >= U'a' && code <= U'z') || (code >= U'A' && code <= U'Z') ||
           code == U'_' || (code >= 0x80 && !IsTextBlank(code));
}

int TextWordBoundary(int count, int caret, bool forward, const std::function<char32_t(int)>& codeAt)
{
    int at = std::clamp(caret, 0, count);
    if (forward) {
        if (at < count && !IsTextBlank(codeAt(at))) {
            const int kind = RunKind(codeAt(at));
            ++at;
            while (kind != 2 && at < count && !IsTextBlank(codeAt(at)) && RunKind(codeAt(at)) == kind)
                ++at;
        }
        while (at < count && IsTextBlank(codeAt(at)))
            ++at;
    } else {
        while (at > 0 && IsTextBlank(codeAt(at - 1)))
            --at;
        if (at > 0) {
            const int kind = RunKind(codeAt(at - 1));
            --at;
            while (kind != 2 && at > 0 && !IsTextBlank(codeAt(at - 1)) && RunKind(codeAt(at - 1)) == kind)
                --at;
        }
    }
    return at;
}

TextSelection ExtendTextSelection(TextSelection selection, int oldCaret, int position)
{
    int anchor = oldCaret;
    if (!selection.Empty())
        anchor = oldCaret == selection.start ? selection.end : oldCaret == selection.end ? selection.start : oldCaret;
    if (position == anchor)
        return {};
    return {std::min(anchor, position), std::max(anchor, position)};
}
