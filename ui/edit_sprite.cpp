#include "ui/edit_sprite.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "platform/clipboard.h"
#include "ui/clipboard_data.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_editing.h"
#include "ui/text_format.h"

namespace {

constexpr uint32_t kEnabledTextColour = 0xFFEBEBEB;
constexpr uint32_t kDisabledTextColour = 0xFF808080;
constexpr int kSelectionRaise = 64;
// Rows of a line that a click may hit, below the cell's top.
constexpr int kLineHitHeight = 20;

bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendCodePoint(std::u16string* out, char32_t code)
{
    if (code >= 0x10000) {
        code -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(code));
    }
}

// Code points of a UTF-16 text; unpaired surrogates are dropped, except a file name's escaped
// bytes (core/text16.h), which stay so that editing a name keeps the bytes the user left alone.
std::vector<char32_t> CodePoints(std::u16string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (IsHighSurrogate(c)) {
            if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
                out.push_back(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
                ++i;
            }
        } else if (!IsLowSurrogate(c) || IsEscapedPathByte(c)) {
            out.push_back(c);
        }
    }
    return out;
}

// The characters that typing or a paste inserts: never a control code (C0, DEL or C1). Codes below
// 0x20 are commands or ignored; DEL is what the Delete key's text says, and neither it nor a C1 code
// belongs in a name, a tag or a photo's text fields.
bool IsTypedCharacter(char32_t code)
{
    return code >= 0x20 && !(code >= 0x7F && code <= 0x9F);
}

}  // namespace

CEditSprite::CEditSprite()
{
    idleLevel = 220;
    hoverLevel = 255;
    opacity = 192;
}

CEditSprite::~CEditSprite()
{
    if (window && HasFocus())
        window->host().SetTextInput(false, {0, 0, 0, 0});
    if (window && IsSpriteAlive(&menu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &menu) != stack.end())
            InputRouterFor(window).ClosePopup(&menu);
    }
    std::lock_guard<std::recursive_mutex> hold(lock);
    cells.clear();
}

bool CEditSprite::Create(CSprite* parentSprite, CRenderWindow* hostWindow, int spriteId, const RECT* spriteRect,
                         int z, const char16_t* initialText)
{
    if (!CSprite::Create(parentSprite, hostWindow, spriteId, spriteRect, z))
        return false;
    maxLength = kEditDefaultMaxLength;
    textRect.Store({kEditTextInsetX, kEditTextInsetY, Width() - kEditTextInsetX, Height() - kEditTextInsetY});
    if (!TrySetText(initialText))
        return false;
    // The menu opens in the field's own window (the program has one; tests may have several).
    const RECT menuRect{0, 0, 100, 100};
    return menu.Create(nullptr, window, kEditContextMenuId, &menuRect, kEditContextMenuZOrder);
}

void CEditSprite::SetRect(int x, int y, int w, int h)
{
    CMoveOverSprite::SetRect(x, y, w, h);
    textRect.Store({kEditTextInsetX, kEditTextInsetY, w - kEditTextInsetX, h - kEditTextInsetY});
}

// ---- cells ----

int CEditSprite::GlyphWidth(int index) const
{
    const EditCharCell& cell = cells[static_cast<size_t>(index)];
    return cell.hasGlyph && cell.glyph ? (*cell.glyph)->width : 0;
}

bool CEditSprite::MakeCell(char32_t code, EditCharCell* cell)
{
    cell->code = code;
    cell->hasGlyph = 0;
    cell->glyph.reset();
    if (code == u'\r' || code == u'\n')
        return true;
    auto glyph = std::make_unique<ScopedPixelBuffer>();
    std::u16string text;
    AppendCodePoint(&text, IsEscapedPathByte(code) ? U'\uFFFD' : code);
    if (!Resources.painter.RenderText(text, glyph->get()))
        return false;
    cell->glyph = std::move(glyph);
    cell->hasGlyph = 1;
    return true;
}

void CEditSprite::LayOut(size_t first)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The cells before `first` keep their places: every change lays out from the first cell it
    // moved, so typing or pasting into a long text does not walk the whole text per character.
    first = std::min(first, cells.size());
    int x = 0;
    if (first > 0)
        x = cells[first - 1].x + (cells[first - 1].hasGlyph ? GlyphWidth(static_cast<int>(first - 1)) + 1 : 0);
    for (size_t i = first; i < cells.size(); ++i) {
        cells[i].x = x;
        cells[i].y = 0;
        if (cells[i].hasGlyph)
            x += GlyphWidth(static_cast<int>(i)) + 1;
    }
}

void CEditSprite::FreeCells()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    cells.clear();
}

void CEditSprite::ReleaseBuffers(bool release)
{
    FreeCells();
    if (release)
        menu.ReleaseBuffers(true);
    CMoveOverSprite::ReleaseBuffers(release);
}

int CEditSprite::CharCount()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return static_cast<int>(cells.size());
}

int CEditSprite::Caret()
{
    return caret.load();
}

int EditCharacterCount(std::u16string_view text)
{
    return static_cast<int>(CodePoints(text).size());
}

bool CEditSprite::TrySetText(const char16_t* text)
{
    FreeCells();
    // A text the field can hold is taken whole: cut, it would come back to the caller as another
    // text, and a rename would take a name nobody typed. Only a longer one is cut, marked "..".
    const std::u16string_view given = text ? std::u16string_view(text) : std::u16string_view();
    std::vector<char32_t> codes = CodePoints(given);
    const int capacity = std::max(maxLength, 1);
    if (static_cast<int>(codes.size()) > capacity) {
        std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 2, 0);
        CopyTextTruncated(buffer.data(), capacity, text);
        codes = CodePoints(buffer.data());
    }
    std::vector<EditCharCell> made;
    for (char32_t code : codes) {
        EditCharCell cell;
        if (!MakeCell(code, &cell)) {
            FreeCells();
            MoveCaretToEnd();
            return false;
        }
        made.push_back(std::move(cell));
    }
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        cells = std::move(made);
        LayOut();
        dirty = 1;
    }
    MoveCaretToEnd();
    return true;
}

const char16_t* CEditSprite::GetTextPointer()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    textBuffer_.clear();
    for (const EditCharCell& cell : cells)
        AppendCodePoint(&textBuffer_, cell.code);
    return textBuffer_.c_str();
}

void CEditSprite::GetText(char16_t* buffer, int size, int)
{
    if (!buffer || size <= 0)
        return;
    CopyTextTruncated(buffer, size, GetTextPointer());
}

bool CEditSprite::InsertChar(char32_t code, bool record)
{
    if (CharCount() >= maxLength)
        return false;
    EditCharCell cell;
    if (!MakeCell(code, &cell))
        return false;
    int at;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        at = std::clamp(caret.load(), 0, static_cast<int>(cells.size()));
        cells.insert(cells.begin() + at, std::move(cell));
        LayOut(static_cast<size_t>(at));
        caret = at + 1;
        dirty = 1;
    }
    ScrollToCaret();
    if (record) {
        undoList.push_back({at, kUndoInserted, code});
        redoList.clear();
    }
    return true;
}

void CEditSprite::DeleteChar(int index, bool record)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (index < 0 || index >= static_cast<int>(cells.size()))
        return;
    if (record) {
        undoList.push_back({index, kUndoDeleted, cells[static_cast<size_t>(index)].code});
        redoList.clear();
    }
    cells.erase(cells.begin() + index);
    int start = selStart.load(), end = selEnd.load();
    if (start >= 0) {
        if (index < start) {
            --start;
            --end;
        } else if (index < end) {
            --end;
        }
        if (start == end)
            start = end = -1;
        selStart = start;
        selEnd = end;
    }
    // The caret never points past the text.
    caret = std::min(caret.load(), static_cast<int>(cells.size()));
    LayOut(static_cast<size_t>(index));
    dirty = 1;
}

void CEditSprite::ClearSelection()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    selStart = -1;
    selEnd = -1;
    dirty = 1;
}

void CEditSprite::DeleteSelection()
{
    int start, end;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (selStart.load() == selEnd.load())
            ClearSelection();
        start = selStart.load();
        end = selEnd.load();
        if (start < 0)
            return;
        caret = start;
    }
    // One undo record per character, in the order deleting them one by one from the front gives,
    // but the cells go in one step: a long selection costs no more than a short one per character.
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        end = std::min(end, static_cast<int>(cells.size()));
        if (end > start) {
            for (int i = start; i < end; ++i)
                undoList.push_back({start, kUndoDeleted, cells[static_cast<size_t>(i)].code});
            redoList.clear();
            cells.erase(cells.begin() + start, cells.begin() + end);
            caret = std::min(caret.load(), static_cast<int>(cells.size()));
            LayOut(static_cast<size_t>(start));
            dirty = 1;
        }
    }
    ClearSelection();
    ScrollToCaret();
}

void CEditSprite::Undo()
{
    if (undoList.empty())
        return;
    const UndoRecord last = undoList.back();
    undoList.pop_back();
    if (last.kind == kUndoInserted) {
        DeleteChar(last.position, false);
        redoList.push_back({last.position, kUndoDeleted, last.code});
    } else {
        caret = std::clamp(last.position, 0, CharCount());
        InsertChar(last.code, false);
        redoList.push_back({last.position, kUndoInserted, last.code});
    }
    dirty = 1;
    NotifyChanged();
}

void CEditSprite::Redo()
{
    if (redoList.empty())
        return;
    const UndoRecord last = redoList.back();
    redoList.pop_back();
    if (last.kind == kUndoDeleted) {
        caret = std::clamp(last.position, 0, CharCount());
        InsertChar(last.code, false);
        undoList.push_back({last.position, kUndoInserted, last.code});
    } else {
        DeleteChar(last.position, false);
        undoList.push_back({last.position, kUndoDeleted, last.code});
    }
    dirty = 1;
    NotifyChanged();
}

void CEditSprite::MoveCaret(int position, bool extend, bool clearFirst)
{
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (clearFirst)
            ClearSelection();
        const int count = static_cast<int>(cells.size());
        position = std::clamp(position, 0, count);
        const int old = std::clamp(caret.load(), 0, count);
        if (position == caret.load())
            return;
        if (extend) {
            int start = selStart.load(), end = selEnd.load();
            if (start >= 0) {
                if (position > old) {
                    if (position > end)
                        end = position;
                    else
                        start = position;
                } else {
                    if (position >= start)
                        end = position;
                    else
                        start = position;
                }
                if (start == end)
                    start = end = -1;
            } else {
                start = std::min(old, position);
                end = std::max(old, position);
            }
            selStart = start;
            selEnd = end;
        }
        caret = position;
        dirty = 1;
    }
    ScrollToCaret();
}

void CEditSprite::MoveCaretToEnd()
{
    ClearSelection();
    MoveCaret(CharCount(), false, false);
    ScrollToCaret();
    scrollX = 0;
    dirty = 1;
}

void CEditSprite::SelectAll()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int count = static_cast<int>(cells.size());
    if (count == 0) {
        ClearSelection();
        return;
    }
    selStart = 0;
    selEnd = count;
    dirty = 1;
}

int CEditSprite::CaretXLocked()
{
    const int count = static_cast<int>(cells.size());
    const int at = std::clamp(caret.load(), 0, count);
    if (count == 0)
        return 0;
    if (at < count)
        return std::max(0, cells[static_cast<size_t>(at)].x - 1);
    const EditCharCell& last = cells.back();
    return last.hasGlyph ? last.x + GlyphWidth(count - 1) + 1 : last.x;
}

int CEditSprite::CaretX()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return CaretXLocked();
}

void CEditSprite::ScrollToCaret()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    ScrollToCaretX(CaretXLocked());
}

void CEditSprite::ScrollToCaretX(int caretX)
{
    const RECT text = textRect.Load();
    const int textWidth = text.right - text.left;
    if (textWidth <= 0)
        return;
    const int a = caretX - scrollX.load();
    int scroll = scrollX.load();
    if (a < 0)
        scroll -= -a;
    else if (a > textWidth)
        scroll += a - textWidth + kEditScrollMargin;
    scroll = std::max(0, scroll);
    if (scroll != scrollX.load()) {
        scrollX = scroll;
        dirty = 1;
    }
}

int CEditSprite::CharFromPoint(POINT point)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    const RECT text = textRect.Load();
    // Text coordinates of the point. (A further 5-pixel bias to the right would make the first
    // character unreachable by a click on its left half.)
    const int cx = point.x - text.left + scrollX.load();
    const int cy = point.y - text.top;
    const int count = static_cast<int>(cells.size());
    int lastEnd = 0;
    for (int i = 0; i < count; ++i) {
        const EditCharCell& cell = cells[static_cast<size_t>(i)];
        const int width = GlyphWidth(i);
        const int previousMid = i == 0 ? 0 : cells[static_cast<size_t>(i - 1)].x + GlyphWidth(i - 1) / 2;
        const bool afterPrevious = i == 0 ? cx >= 0 : previousMid < cx;
        const int right = cell.x + (i == count - 1 ? width : width / 2);
        lastEnd = cell.x + width;
        if (afterPrevious && cx <= right && cy > cell.y && cy <= cell.y + kLineHitHeight)
            return i;
    }
    return cx > lastEnd ? count : -1;
}

// ---- input ----

bool CEditSprite::Accepts(char32_t code) const
{
    switch (filterMode) {
    case kEditFilterFileName:
        return std::u16string_view(u"\"'*/:<>?\\|").find(static_cast<char16_t>(code)) == std::u16string_view::npos ||
               code > 0xFFFF;
    case kEditFilterAllowed:
        if (code == 0 || code > 0xFFFF)
            return false;
        for (int i = 0; i < kEditAllowedCharsCapacity && allowedChars[i]; ++i)
            if (allowedChars[i] == code)
                return true;
        return false;
    case kEditFilterAscii:
        return code <= 127;
    default:
        return true;
    }
}

void CEditSprite::NotifyChanged()
{
    CSprite* target = parent;
    if (target && (target->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(target, SM_TEXT_CHANGED, CharCount(), 0, this);
}

void CEditSprite::Copy()
{
    std::u16string text;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const int start = selStart.load(), end = selEnd.load();
        if (start < 0 || end <= start)
            return;
        for (int i = start; i < end && i < static_cast<int>(cells.size()); ++i)
            AppendCodePoint(&text, cells[static_cast<size_t>(i)].code);
    }
    PutClipboardText(text);
}

void CEditSprite::Paste()
{
    size_t bytes = 0;
    std::unique_ptr<uint8_t[]> data = CopyClipboardData(CF_UNICODETEXT, &bytes);
    if (!data)
        return;
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), data.get(), text.size() * 2);
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos)
        text.resize(end);
    DeleteSelection();
    // The characters typing them one by one would insert, stopping one short of the limit...
    std::vector<EditCharCell> made;
    const int count = CharCount();
    for (char32_t code : CodePoints(text)) {
        if (count + static_cast<int>(made.size()) >= maxLength - 1)
            break;
        EditCharCell cell;
        if (!IsTypedCharacter(code) || !Accepts(code) || !MakeCell(code, &cell))
            continue;
        made.push_back(std::move(cell));
    }
    // ...go in at once, with the undo records and the scroll steps of one at a time: a long paste
    // into a long text no longer moves and lays out the text once per character.
    if (!made.empty()) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const int at = std::clamp(caret.load(), 0, static_cast<int>(cells.size()));
        const bool followed = at < static_cast<int>(cells.size());
        const int m = static_cast<int>(made.size());
        cells.insert(cells.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        LayOut(static_cast<size_t>(at));
        for (int k = 0; k < m; ++k)
            undoList.push_back({at + k, kUndoInserted, cells[static_cast<size_t>(at + k)].code});
        redoList.clear();
        caret = at + m;
        dirty = 1;
        // Where the caret stood after each character: before the cell that followed it (which
        // the next character takes the place of), or at the end of the text.
        for (int k = 1; k <= m; ++k) {
            const EditCharCell& last = cells[static_cast<size_t>(at + k - 1)];
            const int end = last.hasGlyph ? last.x + GlyphWidth(at + k - 1) + 1 : last.x;
            ScrollToCaretX(followed ? std::max(0, end - 1) : end);
        }
    }
    NotifyChanged();
}

void CEditSprite::OnChar(UINT code, UINT repeat, UINT flags)
{
    if (!enabled.load())
        return;
    char32_t character = code;
    if (IsHighSurrogate(code)) {
        pendingHighSurrogate_ = static_cast<char16_t>(code);
        return;
    }
    if (IsLowSurrogate(code)) {
        const char16_t high = pendingHighSurrogate_;
        pendingHighSurrogate_ = 0;
        if (!high)
            return;
        character = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (code - 0xDC00);
    }
    pendingHighSurrogate_ = 0;
    switch (TextEditCommandForCharacter(character)) {
    case TextEditCommand::SelectAll:
        SelectAll();
        break;
    case TextEditCommand::Copy:
        Copy();
        break;
    case TextEditCommand::Paste:
        Paste();
        break;
    case TextEditCommand::Cut:
        Copy();
        DeleteSelection();
        NotifyChanged();
        break;
    case TextEditCommand::Redo:
        Redo();
        break;
    case TextEditCommand::Undo:
        Undo();
        break;
    default:
        if (!IsTypedCharacter(character) || !Accepts(character))
            break;
        DeleteSelection();
        InsertChar(character, true);
        NotifyChanged();
        break;
    }
    UpdateTextInput(HasFocus());
}

int CEditSprite::WordBoundary(bool forward)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    return TextWordBoundary(static_cast<int>(cells.size()), caret.load(), forward,
                            [this](int i) { return cells[static_cast<size_t>(i)].code; });
}

void CEditSprite::DeleteRange(int start, int end)
{
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const int count = static_cast<int>(cells.size());
        start = std::clamp(start, 0, count);
        end = std::clamp(end, 0, count);
        if (start >= end)
            return;
        selStart = start;
        selEnd = end;
    }
    DeleteSelection();
}

void CEditSprite::ExtendSelection(int position)
{
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const int count = static_cast<int>(cells.size());
        position = std::clamp(position, 0, count);
        const TextSelection extended = ExtendTextSelection({selStart.load(), selEnd.load()},
                                                           std::clamp(caret.load(), 0, count), position);
        selStart = extended.start;
        selEnd = extended.end;
        caret = position;
        dirty = 1;
    }
    ScrollToCaret();
}

void CEditSprite::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (!enabled.load())
        return;
    if (key == VK_RETURN) {
        if (auto* target = dynamic_cast<CMessageSprite*>(parent))
            if (target->flags.load() & kSpriteTakesInput)
                target->OnKeyDown(key, repeat, flags);
        return;
    }
    const TextEditKey edit = TextEditKeyFor(key, IsVirtualKeyDown(VK_SHIFT), IsVirtualKeyDown(VK_CONTROL));
    const bool selected = selStart.load() >= 0 && selStart.load() != selEnd.load();
    // Without Shift an arrow, Home or End drops the selection; with it the selection follows.
    const auto moveTo = [&](int position) {
        if (edit.extend)
            ExtendSelection(position);
        else
            MoveCaret(position, false, true);
    };
    switch (edit.command) {
    case TextEditCommand::DeleteBack:
    case TextEditCommand::DeleteWordBack:
        if (selected) {
            DeleteSelection();
        } else if (edit.command == TextEditCommand::DeleteWordBack) {
            DeleteRange(WordBoundary(false), Caret());
        } else if (Caret() > 0) {
            const int at = std::min(Caret(), CharCount()) - 1;
            DeleteChar(at, true);
            caret = at;
            ScrollToCaret();
        }
        NotifyChanged();
        break;
    case TextEditCommand::DeleteForward:
    case TextEditCommand::DeleteWordForward:
        if (selected)
            DeleteSelection();
        else if (edit.command == TextEditCommand::DeleteWordForward)
            DeleteRange(Caret(), WordBoundary(true));
        else
            DeleteChar(Caret(), true);
        NotifyChanged();
        break;
    // One line: its ends are the text's.
    case TextEditCommand::LineEnd:
    case TextEditCommand::TextEnd:
        moveTo(CharCount());
        break;
    case TextEditCommand::LineStart:
    case TextEditCommand::TextStart:
        moveTo(0);
        break;
    case TextEditCommand::Left:
        moveTo(Caret() - 1);
        break;
    case TextEditCommand::Right:
        moveTo(Caret() + 1);
        break;
    case TextEditCommand::Paste:
        Paste();
        break;
    default:
        return;
    }
    UpdateTextInput(HasFocus());
}

void CEditSprite::OnMouseMove(POINT point, UINT flags)
{
    if (mouseSelecting) {
        if (!(flags & MK_LBUTTON)) {
            mouseSelecting = 0;
            return;
        }
        const int index = CharFromPoint(point);
        if (index >= 0)
            MoveCaret(index, true, false);
        UpdateTextInput(HasFocus());
        return;
    }
    OnSetCursor(point);
    CMoveOverSprite::OnMouseMove(point, flags);
}

void CEditSprite::OnLButtonDown(POINT point, UINT flags)
{
    if (!enabled.load())
        return;
    const int index = CharFromPoint(point);
    if (index < 0)
        return;
    MoveCaret(index, false, true);
    mouseAnchor = index;
    mouseSelecting = 1;
    UpdateTextInput(HasFocus());
}

void CEditSprite::OnLButtonUp(POINT point, UINT flags)
{
    if (!enabled.load() || !mouseSelecting)
        return;
    if (CharFromPoint(point) == mouseAnchor)
        ClearSelection();
    mouseSelecting = 0;
}

void CEditSprite::OnLButtonDblClk(POINT point, UINT flags)
{
    SelectAll();
}

void CEditSprite::OnCaptureLost(int)
{
    mouseSelecting = 0;
}

bool CEditSprite::OnSetCursor(POINT point)
{
    if (!window)
        return false;
    window->SetCursorId(enabled.load() && PtInRect(textRect.Load(), point) ? IDC_IBEAM : IDC_ARROW);
    return true;
}

void CEditSprite::OnRButtonDown(POINT point, UINT flags)
{
    if (PtInRect(textRect.Load(), point)) {
        OpenContextMenu(point);
        return;
    }
    CMoveOverSprite::OnRButtonDown(point, flags);
}

void CEditSprite::OpenContextMenu(POINT point)
{
    if (!window || !IsSpriteAlive(&menu))
        return;
    const char16_t* ctrl = Resources.Text(u"Ctrl");
    auto label = [](const char16_t* key) {
        const char16_t* text = Resources.Text(key);
        return std::u16string(text ? text : key);
    };
    auto accelerator = [&](char letter) {
        return FormatText(u"%s+%c", {ctrl ? ctrl : u"Ctrl", static_cast<int>(letter)});
    };
    // A menu that was filled but never shown (an icon was missing) starts again from nothing, so
    // that its separators are never doubled.
    const auto& stack = window->popupStack;
    if (std::find(stack.begin(), stack.end(), &menu) == stack.end())
        menu.ReleaseBuffers(false);
    menu.AddItem(u"C", kEditMenuCopy, label(u"Copy").c_str(), u"menucopy.png", accelerator('C').c_str(), nullptr, nullptr);
    menu.AddItem(u"T", kEditMenuCut, label(u"Cut").c_str(), u"menucut.png", accelerator('X').c_str(), nullptr, nullptr);
    menu.AddItem(u"P", kEditMenuPaste, label(u"Paste").c_str(), u"menupaste.png", accelerator('V').c_str(), nullptr,
                 nullptr);
    menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    menu.AddItem(u"U", kEditMenuUndo, label(u"Undo").c_str(), u"menuundo.png", accelerator('Z').c_str(), nullptr, nullptr);
    menu.AddItem(u"R", kEditMenuRedo, label(u"Redo").c_str(), u"menuredo.png", accelerator('Y').c_str(), nullptr, nullptr);
    menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    menu.AddItem(nullptr, kEditMenuSelectAll, label(u"SelectAll").c_str(), nullptr, accelerator('A').c_str(), nullptr,
                 nullptr);
    menu.AddItem(nullptr, kEditMenuReset, label(u"EditReset").c_str(), nullptr, nullptr, nullptr, nullptr);
    menu.EnableItem(kEditMenuUndo, !undoList.empty());
    menu.EnableItem(kEditMenuRedo, !redoList.empty());
    POINT at;
    PointToWindow(&at, point);
    InputRouterFor(window).TrackPopupMenu(&menu, at, true, true, this);
}

void CEditSprite::RunMenuCommand(int command)
{
    switch (command) {
    case kEditMenuCopy:
        Copy();
        break;
    case kEditMenuCut:
        Copy();
        DeleteSelection();
        NotifyChanged();
        break;
    case kEditMenuPaste:
        Paste();
        break;
    case kEditMenuUndo:
        Undo();
        break;
    case kEditMenuRedo:
        Redo();
        break;
    case kEditMenuSelectAll:
        SelectAll();
        break;
    case kEditMenuReset:
        TrySetText(u"");
        MoveCaretToEnd();
        break;
    default:
        return;
    }
    if (window)
        InputRouterFor(window).SetFocusSprite(this, false);
    UpdateTextInput(HasFocus());
}

int64_t CEditSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MENU_CHOICE) {
        RunMenuCommand(static_cast<int>(message->wparam));
        return 1;
    }
    if (message && message->message == SM_FOCUS_CHANGED)
        UpdateTextInput(HasFocus());
    return CMoveOverSprite::OnSpriteMessage(message);
}

// ---- input method ----

bool CEditSprite::HasFocus() const
{
    return window && window->focus.load() == this;
}

void CEditSprite::UpdateTextInput(bool focused)
{
    if (!window)
        return;
    if (!focused) {
        // Another field may have taken the input method meanwhile; only the focus switches it off.
        CSprite* focus = window->focus.load();
        if (!focus || !dynamic_cast<CEditSprite*>(focus))
            window->host().SetTextInput(false, {0, 0, 0, 0});
        return;
    }
    const RECT text = textRect.Load();
    const int x = text.left + CaretX() - scrollX.load();
    const RECT own{x, text.top, x + 1, text.top + kCaretHeight};
    RECT inWindow;
    RectToWindow(&inWindow, &own);
    const double scale = window->Scale();
    const RECT device{static_cast<int>(inWindow.left * scale), static_cast<int>(inWindow.top * scale),
                      static_cast<int>(inWindow.right * scale), static_cast<int>(inWindow.bottom * scale)};
    window->host().SetTextInput(true, device);
}

// ---- drawing ----

bool CEditSprite::Draw(DWORD now)
{
    CMoveOverSprite::Draw(now);
    std::lock_guard<std::recursive_mutex> hold(lock);
    const int count = static_cast<int>(cells.size());
    caret = std::clamp(caret.load(), 0, count);

    // Only a caret that is shown or is to be shown blinks: a field without the focus stays still.
    const int phase = static_cast<int>(now / kCaretBlinkMs);
    bool drawCaret = false;
    if (phase != blinkPhase.load()) {
        drawCaret = (phase & 1) && HasFocus();
        if (drawCaret || caretShown.load())
            dirty = 1;
    }
    blinkPhase = phase;
    if (!dirty.load() || !backBuffer.data)
        return false;

    const int w = backBuffer.width, h = backBuffer.height;
    std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
    if (const PixelBuffer* frame = Resources.painter.RoundFrameImage())
        DrawNinePartFrame(&backBuffer, frame, 0, 0);
    const RECT text{kEditTextInsetX, kEditTextInsetY, w - kEditTextInsetX, h - kEditTextInsetY};
    textRect.Store(text);

    const uint32_t colour = enabled.load() ? kEnabledTextColour : kDisabledTextColour;
    const uint8_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
    const int start = selStart.load(), end = selEnd.load();
    const int scroll = scrollX.load();
    for (int i = 0; i < count; ++i) {
        const EditCharCell& cell = cells[static_cast<size_t>(i)];
        if (!cell.hasGlyph || !cell.glyph)
            continue;
        const PixelBuffer* glyph = cell.glyph->get();
        const int x = text.left + cell.x - scroll;
        const int y = text.top + cell.y;
        if (i >= start && i < end) {
            const int x0 = std::max<int>(x, text.left), x1 = std::min<int>(x + glyph->width + 1, text.right);
            const int y0 = std::max<int>(y, text.top), y1 = std::min<int>(y + glyph->height, text.bottom);
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px) {
                    uint8_t* p = Bgra8PixelAddress(&backBuffer, px, py);
                    p[0] = static_cast<uint8_t>(p[0] + kSelectionRaise);
                    p[1] = static_cast<uint8_t>(p[1] + kSelectionRaise);
                    p[2] = static_cast<uint8_t>(p[2] + kSelectionRaise);
                    p[3] = 255;
                }
        }
        BlendColorByMask(&backBuffer, glyph, x, y, &text, b, g, r);
    }

    caretShown = drawCaret && enabled.load() ? 1 : 0;
    if (caretShown.load()) {
        const int x = text.left + CaretXLocked() - scroll;
        if (x >= text.left && x < text.right)
            for (int row = 0; row < kCaretHeight; ++row) {
                const int y = text.top + row;
                if (y < text.top || y >= text.bottom)
                    continue;
                uint8_t* p = Bgra8PixelAddress(&backBuffer, x, y);
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
    }
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}
