#include "tools/text_tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "core/document.h"
#include "core/rect.h"
#include "core/resample8.h"
#include "core/text16.h"
#include "tools/text_tool_pvt.h"
#include "tools/tool_common.h"
#include "platform/clipboard.h"
#include "ui/clipboard_data.h"
#include "ui/colour_picker.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/string_prompt.h"

namespace {

constexpr int kBoxColour = 0xE6E6E6;
constexpr int kSelectionColour = 0x3399FF;
constexpr uint8_t kSelectionAlpha = 110;
// Ctrl+Z steps kept while a layer is open; a text holds at most 1024 units, so this bounds them.
constexpr size_t kTypingStepLimit = 1000;

}  // namespace

CTextTool& TextTool()
{
    static CTextTool& tool = *new CTextTool;
    return tool;
}

CTextTool::CTextTool()
{
    fontSource = [] { return SystemFontFamilies(); };
}

CTextTool::~CTextTool()
{
    ClearLists();
    for (FontEntry* entry : fonts)
        delete entry;
}

// ------------------------------------------------------------------------------------------------
// Activation and the panel.

int CTextTool::Activate()
{
    if (fonts.empty()) {
        EnumerateFonts();
        TextToolLog("Enum fonts OK");
        if (fonts.empty())
            return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        hoverState = kTextHoverNone;
        layer = nullptr;
        settings = nullptr;
        moving = 0;
        changed = 0;
        pendingNew = 0;
        pendingHighSurrogate = 0;
    }
    document = view ? view->document : nullptr;
    if (!document)
        return 0;
    UpdatePanel();
    return 1;
}

// ------------------------------------------------------------------------------------------------
// Rendering.

void CTextTool::CreateTextFont()
{
    if (!settings)
        return;
    layout.SetFont(*settings);
}

void CTextTool::LayoutAndRender(bool renderAll)
{
    if (!layer || !settings)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layout.hasFont)
        CreateTextFont();
    layout.LayOut(layer, *settings, renderAll);
    if (document)
        std::atomic_ref<int32_t>(document->dirty).store(1);
    MoveInputCaret();
    MarkOverlayDirty(view);
}

void CTextTool::RebuildGlyphs()
{
    if (!layer)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    ClearLists();
    layout.Rebuild(std::u16string_view(layer->text, Text16Length(layer->text, kTextLayerTextUnits)));
    ClampTextSettings(&layer->settings);
    settings = &layer->settings;
    caret = GlyphCount();
    CreateTextFont();
    LayoutAndRender(true);
}

void CTextTool::ClearLists()
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    layout.Clear();
    caret = 0;
    selection = {};
    undoTyping.clear();
    redoTyping.clear();
}

void CTextTool::MoveInputCaret()
{
    if (!view || !view->window || !layer)
        return;
    const POINT c = ImageToCanvas(*view, {layer->x, layer->y + layer->pixels.height + 40});
    POINT w;
    view->PointToWindow(&w, {c.x + view->canvasRect.left, c.y + view->canvasRect.top});
    const double scale = view->window->Scale() > 0 ? view->window->Scale() : 1.0;
    const int dx = static_cast<int>(w.x * scale), dy = static_cast<int>(w.y * scale);
    view->window->host().SetTextInput(true, RECT{dx, dy, dx + 1, dy + 1});
}

// ------------------------------------------------------------------------------------------------
// Layers.

bool CTextTool::LayerStillThere() const
{
    return LayerIndex() >= 0;
}

int CTextTool::LayerIndex() const
{
    if (!document || !layer)
        return -1;
    for (int i = 0; i < document->LayerCount(); ++i)
        if (document->layers[static_cast<size_t>(i)].get() == layer)
            return i;
    return -1;
}

CTextLayer* CTextTool::HitTextLayer(POINT p)
{
    if (!document)
        return nullptr;
    for (int i = document->LayerCount() - 1; i >= 1; --i) {
        COVLayer* candidate = document->GetLayer(i);
        auto* text = dynamic_cast<CTextLayer*>(candidate);
        if (!text || !(text->typeFlags & kLayerIsText) || !text->pixels.data)
            continue;
        const RECT r{text->x, text->y, text->x + text->pixels.width, text->y + text->pixels.height};
        if (PtInRect(r, p))
            return text;
    }
    return nullptr;
}

bool CTextTool::CreateTextLayer(POINT p)
{
    if (!document || document->LayerCount() < 1)
        return false;
    auto made = std::make_unique<CTextLayer>();
    CopyTextTruncated(made->name, kLayerNameLength, TextToolText(u"text"));
    made->x = p.x;
    made->y = p.y;
    if (!AllocBgra16Buffer(&made->pixels, 8, 8))
        return false;
    std::memset(made->pixels.data, 0, static_cast<size_t>(made->pixels.byteCount));
    made->settings = ReadStoredTextSettings();
    CTextLayer* raw = made.get();
    {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        const int at = std::clamp(document->currentLayer + 1, 1, document->LayerCount());
        document->layers.insert(document->layers.begin() + at, std::move(made));
        document->SetCurrentLayer(at);
        document->dirty = 1;
    }
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    layer = raw;
    settings = &raw->settings;
    ClearLists();
    caret = 0;
    CreateTextFont();
    LayoutAndRender(false);
    return true;
}

void CTextTool::RemoveLayer()
{
    const int index = LayerIndex();
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
    }
    if (index >= 0) {
        std::lock_guard<std::recursive_mutex> docGuard(document->lock);
        document->DeleteLayer(index);
        document->dirty = 1;
    }
}

void CTextTool::SaveForRestore()
{
    hasSaved = false;
    if (!layer || !CopyBgra16Buffer(savedPixels, &layer->pixels))
        return;
    savedOffset = {layer->x, layer->y};
    std::copy(layer->text, layer->text + kTextLayerTextUnits, savedText);
    savedSettings = layer->settings;
    hasSaved = true;
}

void CTextTool::RestoreLayer()
{
    if (isNew || !hasSaved || !LayerStillThere())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::swap(layer->pixels, *savedPixels.get());
        layer->x = savedOffset.x;
        layer->y = savedOffset.y;
        std::copy(savedText, savedText + kTextLayerTextUnits, layer->text);
        layer->settings = savedSettings;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    std::atomic_ref<int32_t>(document->dirty).store(1);
}

// ------------------------------------------------------------------------------------------------
// Editing.

void CTextTool::MarkChanged()
{
    changed = 1;
}

void CTextTool::InsertChar(char32_t ch)
{
    if (!layer)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    const int at = layout.Insert(caret, ch);
    if (at < 0)
        return;
    MarkChanged();
    caret = at + 1;
    LayoutAndRender(false);
}

void CTextTool::DeleteGlyph(int index)
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layout.Erase(index))
        return;
    caret = std::clamp(caret, 0, GlyphCount());
    LayoutAndRender(false);
    MarkChanged();
}

void CTextTool::PasteText()
{
    if (!layer)
        return;
    size_t bytes = 0;
    const std::unique_ptr<uint8_t[]> data = CopyClipboardData(CF_TEXT, &bytes);
    if (!data)
        return;
    // The data ends at its first zero byte and never beyond its length.
    const auto* begin = reinterpret_cast<const char*>(data.get());
    const std::string_view utf8(begin, std::find(begin, begin + bytes, '\0') - begin);
    const std::u16string text = Utf8ToUtf16(utf8);
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    DeleteSelection();
    caret = std::clamp(caret, 0, GlyphCount());
    caret += layout.InsertPasted(caret, text);
    MarkChanged();
    LayoutAndRender(false);
}

void CTextTool::CopySelection()
{
    std::u16string text;
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        if (selection.Empty())
            return;
        text = layout.Text(selection.start, selection.end);
    }
    // The layer keeps its breaks as carriage returns; other programs read line feeds.
    std::replace(text.begin(), text.end(), u'\r', u'\n');
    PutClipboardText(text);
}

bool CTextTool::DeleteSelection()
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (selection.Empty())
        return false;
    const TextSelection gone = selection;
    selection = {};
    DeleteRange(gone.start, gone.end);
    return true;
}

void CTextTool::DeleteRange(int start, int end)
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    start = std::clamp(start, 0, GlyphCount());
    end = std::clamp(end, start, GlyphCount());
    if (start == end)
        return;
    for (int i = end - 1; i >= start; --i)
        layout.Erase(i);
    caret = start;
    selection = {};
    LayoutAndRender(false);
    MarkChanged();
}

void CTextTool::PlaceCaret(POINT p)
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layer)
        return;
    const int size = settings ? settings->size : 20;
    const int spacing = settings ? settings->lineSpacing : 20;
    const int at = layout.CaretFromPoint(p.x - layer->x, p.y - layer->y, size, spacing);
    if (at < 0)
        return;
    caret = at;
    selection = {};
    MarkOverlayDirty(view);
}

int CTextTool::LineOfCaret(int* column) const
{
    return layout.LineOf(caret, column);
}

int CTextTool::LineStartOfCaret() const
{
    int column = 0;
    const int li = LineOfCaret(&column);
    return li < 0 ? caret : layout.lines[static_cast<size_t>(li)].first;
}

int CTextTool::LineEndOfCaret() const
{
    int column = 0;
    const int li = LineOfCaret(&column);
    if (li < 0)
        return caret;
    const auto [first, last] = layout.lines[static_cast<size_t>(li)];
    if (first > last)
        return first;  // the empty line after a final break
    // A line that ends in a break ends before it: End stays on the line.
    return layout.glyphs[static_cast<size_t>(last)]->drawable ? last + 1 : last;
}

int CTextTool::VerticalTarget(bool up) const
{
    int column = 0;
    const int li = LineOfCaret(&column);
    const int target = li + (up ? -1 : 1);
    if (li < 0 || target < 0 || target >= static_cast<int>(layout.lines.size()))
        return caret;
    const auto [first, last] = layout.lines[static_cast<size_t>(target)];
    return std::clamp(first > last ? first : std::min(first + column, last), 0, GlyphCount());
}

void CTextTool::MoveCaretTo(int position, bool extend)
{
    position = std::clamp(position, 0, GlyphCount());
    if (extend)
        selection = ExtendTextSelection(selection, std::clamp(caret, 0, GlyphCount()), position);
    else
        selection = {};
    caret = position;
}

void CTextTool::RunEditKey(const TextEditKey& edit)
{
    const int count = GlyphCount();
    const auto codeAt = [this](int i) { return layout.glyphs[static_cast<size_t>(i)]->character; };
    switch (edit.command) {
    case TextEditCommand::DeleteBack:
    case TextEditCommand::DeleteWordBack:
        if (DeleteSelection())
            break;
        if (edit.command == TextEditCommand::DeleteWordBack)
            DeleteRange(TextWordBoundary(count, caret, false, codeAt), caret);
        else if (caret > 0)
            DeleteRange(caret - 1, caret);
        break;
    case TextEditCommand::DeleteForward:
    case TextEditCommand::DeleteWordForward:
        if (DeleteSelection())
            break;
        if (edit.command == TextEditCommand::DeleteWordForward)
            DeleteRange(caret, TextWordBoundary(count, caret, true, codeAt));
        else
            DeleteRange(caret, caret + 1);
        break;
    case TextEditCommand::Left: MoveCaretTo(caret - 1, edit.extend); break;
    case TextEditCommand::Right: MoveCaretTo(caret + 1, edit.extend); break;
    case TextEditCommand::Up: MoveCaretTo(VerticalTarget(true), edit.extend); break;
    case TextEditCommand::Down: MoveCaretTo(VerticalTarget(false), edit.extend); break;
    case TextEditCommand::LineStart: MoveCaretTo(LineStartOfCaret(), edit.extend); break;
    case TextEditCommand::LineEnd: MoveCaretTo(LineEndOfCaret(), edit.extend); break;
    case TextEditCommand::TextStart: MoveCaretTo(0, edit.extend); break;
    case TextEditCommand::TextEnd: MoveCaretTo(count, edit.extend); break;
    default: RunEditCommand(edit.command); break;
    }
}

void CTextTool::RunEditCommand(TextEditCommand command)
{
    switch (command) {
    case TextEditCommand::SelectAll:
        selection = GlyphCount() > 0 ? TextSelection{0, GlyphCount()} : TextSelection{};
        caret = GlyphCount();
        break;
    case TextEditCommand::Copy: CopySelection(); break;
    case TextEditCommand::Cut:
        CopySelection();
        DeleteSelection();
        break;
    case TextEditCommand::Paste: PasteText(); break;
    case TextEditCommand::Undo: UndoTyping(); break;
    case TextEditCommand::Redo: RedoTyping(); break;
    default: break;
    }
}

void CTextTool::RestoreTyping(const TypingState& state)
{
    layout.Rebuild(state.text);
    // Rebuilding stops where a paste would; a typed text may hold one unit more.
    for (size_t i = layout.Text().size(); i < state.text.size(); ++i) {
        char32_t c = state.text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < state.text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (state.text[++i] - 0xDC00);
        layout.Insert(GlyphCount(), c);
    }
    caret = std::clamp(state.caret, 0, GlyphCount());
    selection = {};
    LayoutAndRender(false);
    MarkChanged();
}

bool CTextTool::UndoTyping()
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (undoTyping.empty())
        return false;
    redoTyping.push_back({layout.Text(), caret});
    RestoreTyping(undoTyping.back());
    undoTyping.pop_back();
    return true;
}

bool CTextTool::RedoTyping()
{
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (redoTyping.empty())
        return false;
    undoTyping.push_back({layout.Text(), caret});
    RestoreTyping(redoTyping.back());
    redoTyping.pop_back();
    return true;
}

int CTextTool::OnKey(UINT key, int press, UINT)
{
    if (!layer || !LayerStillThere())
        return 1;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    caret = std::clamp(caret, 0, GlyphCount());
    // A key that changes the text is one step of Ctrl+Z; the steps go with the layer.
    TypingState before{layout.Text(), caret};
    const auto noteStep = [&] {
        if (layout.Text() == before.text)
            return;
        undoTyping.push_back(std::move(before));
        if (undoTyping.size() > kTypingStepLimit)
            undoTyping.pop_front();
        redoTyping.clear();
    };
    if (!press) {
        // Typed units; an input method's pair comes as two in a row.
        const auto unit = static_cast<char32_t>(key);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingHighSurrogate = static_cast<char16_t>(unit);
            return 1;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const char16_t high = pendingHighSurrogate;
            pendingHighSurrogate = 0;
            if (high) {
                DeleteSelection();
                InsertChar(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
                noteStep();
            }
            return 1;
        }
        pendingHighSurrogate = 0;
        const TextEditCommand command = TextEditCommandForCharacter(unit);
        if (command == TextEditCommand::Undo || command == TextEditCommand::Redo) {
            RunEditCommand(command);
        } else if (command != TextEditCommand::None) {
            RunEditCommand(command);
            noteStep();
        } else if (!IsControlCode(unit)) {
            DeleteSelection();
            InsertChar(unit);
            noteStep();
        }
        MarkOverlayDirty(view);
        return 1;
    }
    if (key == VK_RETURN || key == 10) {
        DeleteSelection();
        InsertChar(key);
    } else {
        RunEditKey(TextEditKeyFor(key, IsVirtualKeyDown(VK_SHIFT), IsVirtualKeyDown(VK_CONTROL)));
    }
    noteStep();
    MarkOverlayDirty(view);
    return 1;
}

// ------------------------------------------------------------------------------------------------
// Pointer.

void CTextTool::Deselect()
{
    // Committed or abandoned already: leaving must find nothing left to ask about, whether the
    // view's owner deactivates the tool or only drops it.
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        hoverState = kTextHoverNone;
        changed = 0;
        pendingNew = 0;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    if (view && view->window)
        view->window->host().SetTextInput(false, RECT{0, 0, 0, 0});
    UpdatePanel();
    DeselectTool(view);
}

int CTextTool::OnMouseMove(int, POINT, POINT point)
{
    if (!view)
        return 0;
    const POINT p = CanvasToImage(*view, point);
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (moving && layer && LayerStillThere()) {
        {
            std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
            layer->x = layerStart.x + (p.x - dragStart.x);
            layer->y = layerStart.y + (p.y - dragStart.y);
        }
        MarkChanged();
        std::atomic_ref<int32_t>(document->dirty).store(1);
        MoveInputCaret();
        MarkOverlayDirty(view);
        return 1;
    }
    int cursor = IDC_IBEAM;
    if (layer) {
        const int size = settings ? settings->size : 0;
        textBox = {layer->x - size, layer->y - size, layer->x + layer->pixels.width + size,
                   layer->y + layer->pixels.height + size};
        const POINT corner = ImageToCanvas(*view, {textBox.right, textBox.bottom});
        commitIcon = {corner.x - 16, corner.y - 16, corner.x, corner.y};
        if (PtInRect(commitIcon, point)) {
            hoverState = kTextHoverCommit;
            cursor = IDC_HAND;
        } else if (PtInRect(textBox, p)) {
            hoverState = kTextHoverInBox;
        } else {
            hoverState = kTextHoverOutside;
            cursor = IDC_SIZEALL;
        }
    } else {
        hoverState = kTextHoverNone;
    }
    SetToolCursor(view, cursor);
    return 1;
}

int CTextTool::OnMouseDown(int left, POINT point, UINT)
{
    if (!left || !view || !document)
        return 1;
    if (layer && !LayerStillThere()) {
        // The layer went away under the tool (an undo): forget it.
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        changed = pendingNew = 0;
    }
    const POINT p = CanvasToImage(*view, point);
    if (layer) {
        OnMouseMove(0, point, point);
        switch (hoverState) {
        case kTextHoverInBox:
            if (!layout.lines.empty())
                PlaceCaret(p);
            break;
        case kTextHoverOutside:
            if (!moving) {
                moving = 1;
                captured = 1;
                CaptureMouseFor(view);
                dragStart = p;
                layerStart = {layer->x, layer->y};
            }
            break;
        case kTextHoverCommit:
            Commit();
            Deselect();
            break;
        default:
            break;
        }
        return 1;
    }
    if (CTextLayer* hit = HitTextLayer(p)) {
        {
            std::lock_guard<std::recursive_mutex> guard(drawLock);
            layer = hit;
            settings = &hit->settings;
        }
        isNew = 0;
        pendingNew = 0;
        SaveForRestore();
        RebuildGlyphs();
        changed = 1;
    } else {
        if (!CreateTextLayer(p))
            return 1;
        isNew = 1;
        pendingNew = 1;
    }
    document->SetCurrentLayer(LayerIndex());
    std::atomic_ref<int32_t>(document->dirty).store(1);
    UpdatePanel();
    MarkOverlayDirty(view);
    return 1;
}

int CTextTool::OnMouseUp(int left, POINT, UINT)
{
    if (!left)
        return 1;
    if (moving) {
        moving = 0;
        captured = 0;
        ReleaseMouseFor(view);
    }
    MarkOverlayDirty(view);
    return 1;
}

void CTextTool::OnCaptureLost(int)
{
    moving = 0;
    captured = 0;
    MarkOverlayDirty(view);
}

int CTextTool::OnDoubleClick(int, POINT, UINT)
{
    if (layer && LayerStillThere())
        Commit();
    Deselect();
    return 1;
}

// ------------------------------------------------------------------------------------------------
// Commit and leaving.

void CTextTool::Commit()
{
    changed = 0;
    pendingNew = 0;
    const int index = LayerIndex();
    if (index < 0)
        return;
    if (layout.glyphs.empty()) {
        RemoveLayer();
        return;
    }
    // Text whose step cannot be recorded goes: the history's current step is read back (a new text
    // layer with it).
    if (!RecordToolStep(view, isNew ? kStepDocument : kStepLayer, index, TextToolText(u"hisText"), 0, nullptr, 0))
        return;
    if (settings)
        WriteStoredTextSettings(*settings);
    if (view && view->page)
        view->page->RefreshView();
}

void CTextTool::SettleEdit(bool keep)
{
    if (keep)
        Commit();
    else if (isNew)
        RemoveLayer();
    else
        RestoreLayer();
    changed = 0;
    pendingNew = 0;
}

bool CTextTool::FinishBeforeClose()
{
    if (!layer || !LayerStillThere() || !changed)
        return true;
    // Closing the box answers neither: the close stops and the text stays as typed, since taking
    // it for "No" would throw away what the user never agreed to lose.
    const int answer = ShowMessageBox(TextToolText(u"textConfirm"), kMessageIconQuestion, kMessageButtonsYesNo);
    if (answer != kMessageYesId && answer != kMessageNoId)
        return false;
    SettleEdit(answer == kMessageYesId);
    MarkOverlayDirty(view);
    return true;
}

void CTextTool::Deactivate()
{
    if (moving || captured.load()) {
        moving = 0;
        captured = 0;
        ReleaseMouseFor(view);
    }
    if (layer && LayerStillThere()) {
        if (!changed) {
            if (pendingNew)
                RemoveLayer();
        } else {
            const int answer = ShowMessageBox(TextToolText(u"textConfirm"), kMessageIconQuestion, kMessageButtonsYesNo);
            SettleEdit(answer == kMessageYesId);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock);
        ClearLists();
        layer = nullptr;
        settings = nullptr;
        hoverState = kTextHoverNone;
        changed = 0;
        pendingNew = 0;
    }
    FreePixelBuffer(savedPixels);
    hasSaved = false;
    if (view && view->window)
        view->window->host().SetTextInput(false, RECT{0, 0, 0, 0});
    UpdatePanel();
    MarkOverlayDirty(view);
    if (view && view->page)
        view->page->RefreshView();
}

// ------------------------------------------------------------------------------------------------
// Drawing (render thread).

void CTextTool::Draw(PixelBuffer* overlay, DWORD)
{
    if (!view || !overlay || !overlay->data)
        return;
    std::lock_guard<std::recursive_mutex> guard(drawLock);
    if (!layer || !settings)
        return;
    const int size = settings->size;
    const int w = layer->pixels.data ? layer->pixels.width : 0;
    const int h = layer->pixels.data ? layer->pixels.height : 0;
    textBox = {layer->x - size, layer->y - size, layer->x + w + size, layer->y + h + size};
    const POINT a = ImageToCanvas(*view, {textBox.left, textBox.top});
    const POINT b = ImageToCanvas(*view, {textBox.right, textBox.bottom});
    commitIcon = {b.x - 16, b.y - 16, b.x, b.y};
    DrawOverlayLine(overlay, {a.x, a.y}, {b.x, a.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {b.x, a.y}, {b.x, b.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {b.x, b.y}, {a.x, b.y}, kBoxColour, 255);
    DrawOverlayLine(overlay, {a.x, b.y}, {a.x, a.y}, kBoxColour, 255);

    // The selected glyphs under a tint, a break as half the size wide.
    for (int i = std::max(0, selection.start); i < std::min(selection.end, GlyphCount()); ++i) {
        RECT box = layout.glyphs[static_cast<size_t>(i)]->box;
        if (box.right == box.left)
            box.right = box.left + std::max(1, size / 2);
        const POINT c0 = ImageToCanvas(*view, {box.left + layer->x, box.top + layer->y});
        const POINT c1 = ImageToCanvas(*view, {box.right + layer->x, box.bottom + layer->y});
        for (int y = std::max(0, c0.y); y < std::min(c1.y, overlay->height); ++y)
            for (int x = std::max(0, c0.x); x < std::min(c1.x, overlay->width); ++x)
                PutOverlayPixel(overlay, x, y, kSelectionColour, kSelectionAlpha);
    }
    if (RECT box; layout.CaretBox(caret, size, settings->lineSpacing, &box)) {
        const POINT c0 = ImageToCanvas(*view, {box.left + layer->x, box.top + layer->y});
        const POINT c1 = ImageToCanvas(*view, {box.right + layer->x, box.bottom + layer->y});
        const RECT onScreen{c0.x, c0.y, c1.x, c1.y};
        FillRectBlend(overlay, &onScreen, 0xFFFFFF, 255);
    }
    if (icons.images.size() > kTextIconCommit) {
        RECT clip{0, 0, 0, 0};
        BlendImage(overlay, icons.images[kTextIconCommit], commitIcon.left, commitIcon.top, true, &clip, 256);
    }
}
