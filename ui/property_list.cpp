#include "ui/property_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/name_shortening.h"
#include "core/rational.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace {

constexpr int kEditorId = 1;
constexpr int kMenuId = 2;
constexpr int kRowIndent = 16;
constexpr int kValueGap = 5;
constexpr int kMarkerFromRight = 32;
constexpr int kValueMarginRight = 40;
constexpr int kGroupBrighten = 45;
constexpr int kSelectedBrighten = 20;
constexpr int kUnknownCapacity = 32;
constexpr int kChoicesTextLimit = 1023;  // longer texts keep 1021 characters and ".."
constexpr int kChoiceNameLimit = 62;     // longer names keep 61 characters and ".."
constexpr uint32_t kRowSeparator = 0xFF202020;
// Typed rationals beyond these cannot be kept as a 32-bit fraction (x * 10000 for values up to 1,
// the value itself above 1) and are refused like text that is not a number.
constexpr double kRationalMax = 2147483647.0;
constexpr double kRationalMin = -214748.3647;

std::u16string Ascii16(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

void StoreValue(CPropItem* item, std::u16string_view text)
{
    const size_t n = std::min(text.size(), static_cast<size_t>(kPropValueCapacity - 1));
    std::memcpy(item->valueText, text.data(), n * sizeof(char16_t));
    item->valueText[n] = 0;
}

// The longest text a text row keeps whole: its length limit (minValue), within what the value
// holds.
size_t TextRowLimit(const CPropItem& item)
{
    constexpr int kKept = kPropValueCapacity - 2;
    return static_cast<size_t>(item.minValue > 0 ? std::min(item.minValue, kKept) : kKept);
}

std::u16string UnknownText()
{
    const char16_t* text = Resources.Text(u"Unknown");
    std::u16string out = text ? text : u"Unknown";
    if (out.size() > kUnknownCapacity - 1)
        out.resize(kUnknownCapacity - 1);
    return out;
}

CPropItem* Append(CTreeNode* parent, int id, const char16_t* name, uint8_t kind)
{
    if (!parent)
        return nullptr;
    auto* item = new (std::nothrow) CPropItem();
    if (!item)
        return nullptr;
    item->propertyId = id;
    item->kind = kind;
    if (name)
        item->SetText(std::u16string_view(name, Text16Length(name)));
    item->parent = parent;
    parent->children.push_back(item);
    return item;
}

// A decimal integer as typed: blanks, a sign, digits; saturated far outside the 32-bit range so
// that a range check still sees it as out of range.
int64_t ReadTypedInteger(const char16_t* text)
{
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t')
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-')
        negative = *p++ == u'-';
    int64_t n = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p)
        n = std::min<int64_t>(n * 10 + (*p - u'0'), int64_t{1} << 40);
    return negative ? -n : n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items and builders.

CPropItem::~CPropItem()
{
    choices.clear();
}

void CPropItem::Clear()
{
    choices.clear();
    CTreeNode::Clear();
}

int CPropItem::SetChoices(const char16_t* text)
{
    choices.clear();
    if (!text)
        return 0;
    std::u16string all(text, Text16Length(text));
    if (all.size() >= static_cast<size_t>(kChoicesTextLimit)) {
        all.resize(kChoicesTextLimit - 2);
        all += u"..";
    }
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = std::min(all.find(u'|', at), all.size());
        const std::u16string entry = all.substr(at, end - at);
        const size_t caret = entry.find(u'^');
        if (caret == std::u16string::npos)
            break;
        PropChoice choice;
        std::u16string name = entry.substr(0, caret);
        if (name.size() >= static_cast<size_t>(kChoiceNameLimit)) {
            name.resize(kChoiceNameLimit - 1);
            name += u"..";
        }
        std::memcpy(choice.name, name.data(), name.size() * sizeof(char16_t));
        choice.value = ReadDecimalInt32(entry.c_str() + caret + 1);
        choices.push_back(choice);
        at = end + 1;
    }
    return static_cast<int>(choices.size());
}

int AddUIntPropItem(int id, unsigned value, const char16_t* name, CTreeNode* parent, unsigned defaultValue, bool force)
{
    if (value == defaultValue && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropUnsigned);
    if (!item)
        return 0;
    item->minValue = 0;
    item->maxValue = 0xFFFFFE;
    item->hasValue = value != defaultValue;
    StoreValue(item, Ascii16(std::to_string(value).c_str()));
    return 1;
}

int AddIntPropItem(int id, int value, const char16_t* name, CTreeNode* parent, int defaultValue, bool force)
{
    if (value == defaultValue && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropSigned);
    if (!item)
        return 0;
    item->minValue = -2147483647;
    item->maxValue = 2147483647;
    item->hasValue = value != defaultValue;
    StoreValue(item, Ascii16(std::to_string(value).c_str()));
    return 1;
}

int AddTextPropItem(int id, const char16_t* text, const char16_t* name, CTreeNode* parent, bool force)
{
    const bool empty = !text || !*text;
    if (empty && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropText);
    if (!item)
        return 0;
    item->minValue = kPropValueCapacity - 1;
    item->maxValue = kEditFilterAscii;
    item->hasValue = !empty;
    CopyTextTruncated(item->valueText, kPropValueCapacity, text);
    return 1;
}

int AddDateTimePropItem(int id, const PropDateTime& t, const char16_t* name, CTreeNode* parent, bool force)
{
    if (t.year == 0 && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropText);
    if (!item)
        return 0;
    item->minValue = kPropValueCapacity - 1;
    item->maxValue = kEditFilterAscii;
    if (t.year == 0) {
        item->hasValue = 0;
        StoreValue(item, UnknownText());
        return 1;
    }
    char buffer[128];
    if (t.hour == 0)
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", t.year, t.month, t.day);
    else
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    StoreValue(item, Ascii16(buffer));
    return 1;
}

int AddEnumPropItem(int id, const char16_t* name, const char16_t* choicesText, int chosen, CTreeNode* parent, bool force)
{
    if (chosen == -1 && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropChoice);
    if (!item)
        return 0;
    item->SetChoices(choicesText);
    item->choiceIndex = chosen;
    return 1;
}

std::u16string RationalValueText(int32_t numerator, int32_t denominator)
{
    if (denominator == 0)
        return u"0";
    const double value = static_cast<double>(numerator) / static_cast<double>(denominator);
    char buffer[64];
    // With "." whatever the locale: the same text is read back when the dialog writes the value.
    if (value > 1.0)
        return FormatText(u"%.1f", {value});
    if (numerator == 0)
        return u"0";
    Rational32 r{numerator, denominator};
    SimplifyRational(&r);
    std::snprintf(buffer, sizeof buffer, "%d/%d", r.numerator, r.denominator);
    return Ascii16(buffer);
}

int AddRationalPropItem(int id, uint64_t packed, const char16_t* name, CTreeNode* parent, bool force)
{
    const auto numerator = static_cast<int32_t>(static_cast<uint32_t>(packed & 0xFFFFFFFFu));
    const auto denominator = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
    if (denominator == 0 && !force)
        return 0;
    CPropItem* item = Append(parent, id, name, kPropRational);
    if (!item)
        return 0;
    item->hasValue = denominator != 0;
    if (denominator != 0)
        StoreValue(item, RationalValueText(numerator, denominator));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The list.

CSPropertyList::CSPropertyList()
{
    showSelection = 0;
    clickWave = 0;
    showError = [](const std::u16string& text) { ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk); };
}

CSPropertyList::~CSPropertyList()
{
    if (window && IsSpriteAlive(&choiceMenu)) {
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &choiceMenu) != stack.end())
            InputRouterFor(window).ClosePopup(&choiceMenu);
    }
}

bool CSPropertyList::OnCreate()
{
    if (!CSTree::OnCreate())
        return false;
    if (!LoadBgra8Image(editMarker, Resources.painter.BasicPath(u"propedit.png")))
        return false;
    const RECT editRect{0, 0, 100, 20};
    if (!editor.Create(this, window, kEditorId, &editRect, 1, u""))
        return false;
    editor.visible = 0;
    AddChild(&editor);
    const RECT menuRect{0, 0, 100, 100};
    return choiceMenu.Create(nullptr, window, kMenuId, &menuRect, 201);
}

void CSPropertyList::ReleaseBuffers(bool release)
{
    if (release)
        choiceMenu.ReleaseBuffers(true);
    CSTree::ReleaseBuffers(release);
}

CPropItem* CSPropertyList::ItemAt(int row)
{
    return dynamic_cast<CPropItem*>(NodeAt(row));
}

bool CSPropertyList::MakeValueImage(CPropItem* item)
{
    std::u16string text = UnknownText();
    if (item->kind == kPropChoice) {
        for (const PropChoice& choice : item->choices)
            if (choice.value == item->choiceIndex) {
                text = std::u16string(choice.name, Text16Length(choice.name));
                break;
            }
    } else if (item->hasValue && (item->kind == kPropUnsigned || item->kind == kPropSigned ||
                                  item->kind == kPropRational || item->kind == kPropText)) {
        text = std::u16string(item->valueText, Text16Length(item->valueText, kPropValueCapacity));
    }
    const int maxWidth = std::max(1, Width() - nameColumnWidth - kValueMarginRight);
    int cut = 0;
    if (!Resources.painter.RenderText(text, item->valueImage, nullptr, 0, maxWidth, &cut))
        return false;
    item->valueCut = cut;
    return true;
}

int CSPropertyList::DrawRow(int i)
{
    CPropItem* item = ItemAt(i);
    const int rh = rowHeight.load();
    if (!item || !item->children.empty()) {
        if (item)
            HighlightRows(i * rh, kGroupBrighten, rh);
        return CSTree::DrawRow(i);
    }
    const int W = backBuffer.width;
    const int H = backBuffer.height;
    const int y = i * rh - scrollY.load();
    if (y + rh <= 0)
        return 0;
    if (y >= H)
        return 1;
    if (!item->valueImage->data && !MakeValueImage(item))
        return 0;
    if (!item->textImage->data) {
        const std::u16string_view name = item->text ? std::u16string_view(*item->text) : std::u16string_view();
        if (!Resources.painter.RenderText(name, item->textImage))
            return 0;  // an unrenderable name leaves the row blank
    }
    if (i == selected.load())
        HighlightRows(i * rh, kSelectedBrighten, rh);
    uint32_t colour = item->editable ? 0xEBEBEB : 0xC8C8C8;
    if (!item->canEdit)
        colour = 0x808080;
    const uint8_t r = static_cast<uint8_t>(colour >> 16), g = static_cast<uint8_t>(colour >> 8),
                  b = static_cast<uint8_t>(colour);
    const int indent = rows[i].depth * kTreeIndentPerLevel + kRowIndent;
    int x = indent;
    RECT whole{0, 0, 0, 0};
    if (item->icon && item->icon->data) {
        BlendImage(&backBuffer, item->icon, x, y + (rh - item->icon->height) / 2, true, &whole, 256);
        x += item->icon->width + 4;
    }
    const RECT nameClip{0, 0, std::min(nameColumnWidth, W), H};
    BlendColorByMask(&backBuffer, item->textImage, x, y + (rh - item->textImage->height) / 2, &nameClip, b, g, r);
    DrawGradientLine(&backBuffer, {nameColumnWidth + 1, y}, {nameColumnWidth + 1, y + rh}, 0x202020, 0x181818, 1, 2.0);
    item->valueX = nameColumnWidth + 1 + indent + kValueGap;
    item->valueY = y + (rh - item->valueImage->height) / 2;
    // The open edit box takes the place of what it covers, and its inside is translucent: painted
    // under it, the old value (or "Unknown" under an empty box) and the marker would show through
    // behind the text being typed.
    const bool boxOpen = editor.visible.load() != 0;
    const RECT box = editor.rect.Load();
    const auto underBox = [&](int left, int top, const PixelBuffer* image) {
        return boxOpen && left < box.right && left + image->width > box.left && top < box.bottom &&
               top + image->height > box.top;
    };
    if (!underBox(item->valueX, item->valueY, item->valueImage))
        BlendColorByMask(&backBuffer, item->valueImage, item->valueX, item->valueY, &whole, b, g, r);
    const int markerY = y + (rh - editMarker->height) / 2;
    if (item->editable && editMarker->data && !underBox(W - kMarkerFromRight, markerY, editMarker)) {
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, editMarker, W - kMarkerFromRight, markerY, true, &clip, 256);
    }
    if (y + rh >= 0 && y + rh < H)
        for (int px = 0; px < W; ++px)
            std::memcpy(Bgra8PixelAddress(&backBuffer, px, y + rh), &kRowSeparator, 4);
    return 0;
}

void CSPropertyList::BeginEdit(int row)
{
    CPropItem* item = row >= 0 ? ItemAt(row) : nullptr;
    if (item && item == editItem && activeEditor && editor.visible.load())
        return;
    if (editItem) {
        // A refused text stays in its box, in sight, for the next keys to mend: the row asked for
        // opens once the text is taken.
        if (!CommitEdit())
            return;
        editor.visible = 0;
        dirty = 1;
        activeEditor = nullptr;
        editKind = kPropEditNone;
        editItem = nullptr;
    }
    if (!item)
        return;
    int kind = kPropEditBlocked;
    const char16_t* allowed = nullptr;
    int filter = kEditFilterAllowed;
    switch (item->kind) {
    case kPropUnsigned:
        if (item->minValue == 0 && item->maxValue == 0xFFFFFE) {
            kind = kPropEditBox;
            allowed = u"0123456789-+";
        }
        break;
    case kPropSigned:
        if ((item->minValue == -2147483647 || item->minValue == 0) && item->maxValue == 2147483647) {
            kind = kPropEditBox;
            allowed = u"0123456789-+";
        }
        break;
    case kPropRational:
        kind = kPropEditBox;
        // Either separator is taken and read as the point: one the field dropped would make
        // another number of what was typed ("5,6" would write 56).
        allowed = u"0123456789-+./,";
        break;
    case kPropText:
        // The box takes more than the row keeps: a longer text is refused at its commit with the
        // limit in words, never cut where the box stopped taking keys.
        kind = kPropEditBox;
        filter = item->maxValue == kEditFilterAllowed ? kEditFilterNone : item->maxValue;
        break;
    case kPropChoice: kind = kPropEditMenu; break;
    default: break;
    }
    editKind = kind;
    editItem = item;
    const int depth = rows[row].depth;
    const int x = nameColumnWidth + depth * kTreeIndentPerLevel + 1;
    const int rowTop = row * rowHeight.load() - scrollY.load();
    if (kind == kPropEditBox) {
        editor.filterMode = filter;
        std::memset(editor.allowedChars, 0, sizeof editor.allowedChars);
        if (allowed)
            std::memcpy(editor.allowedChars, allowed, Text16Length(allowed) * sizeof(char16_t));
        editor.maxLength = kEditDefaultMaxLength;
        editor.SetRect(x, rowTop - 2, std::max(1, Width() - x - 17), rowHeight.load() + 4);
        editor.visible = 1;
        dirty = 1;  // the row is drawn again without what the box now covers
        editor.TrySetText(item->valueText);
        activeEditor = &editor;
        if (window)
            InputRouterFor(window).SetFocusSprite(&editor, false);
    } else if (kind == kPropEditMenu && window) {
        activeEditor = nullptr;
        auto& stack = window->popupStack;
        if (std::find(stack.begin(), stack.end(), &choiceMenu) == stack.end())
            choiceMenu.ReleaseBuffers(false);
        for (const PropChoice& choice : item->choices)
            if (choice.value <= INT32_MAX - kPropChoiceIdBase)
                choiceMenu.AddItem(nullptr, choice.value + kPropChoiceIdBase, choice.name, nullptr, nullptr, nullptr,
                                   nullptr);
        POINT at;
        PointToWindow(&at, {x, rowTop});
        InputRouterFor(window).TrackPopupMenu(&choiceMenu, at, true, true, this);
    }
}

void CSPropertyList::OnScrolled()
{
    if (!editItem || !activeEditor || !editor.visible.load() || bringingEditBack_)
        return;
    const int row = RowOfNode(editItem);
    const int rh = rowHeight.load();
    if (row < 0) {
        BeginEdit(-1);
        return;
    }
    if (const int top = row * rh - scrollY.load() - 2; top < 0 || top + rh + 4 > Height()) {
        BeginEdit(-1);
        if (!editItem)
            return;
        // Refused: the row comes back to the middle of the view with its box and the text typed.
        bringingEditBack_ = true;
        SetScrollY(static_cast<int64_t>(row) * rh - Height() / 2);
        UpdateScrollBar();
        bringingEditBack_ = false;
    }
    const RECT box = editor.rect.Load();
    editor.SetRect(box.left, row * rh - scrollY.load() - 2, box.right - box.left, box.bottom - box.top);
    dirty = 1;
}

bool CSPropertyList::CommitText(CPropItem* item, const char16_t* text)
{
    switch (item->kind) {
    case kPropUnsigned:
    case kPropSigned: {
        // A whole number and nothing else ("1-5" or "12+" is not read as 1 or 12); empty is 0.
        const int64_t n = ReadTypedInteger(text);
        if (*text && !IsWholeNumberText(text)) {
            const char16_t* message = Resources.Text(u"propUpdateErr");
            showError(message ? message : u"propUpdateErr");
            return false;
        }
        if (n < item->minValue || n > item->maxValue) {
            const char16_t* format = Resources.Text(u"dlgUpdateRange");
            const int shown = static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
            showError(FormatText(format ? format : u"%d..%d: %d", {item->minValue, item->maxValue, shown}));
            return false;
        }
        StoreValue(item, Ascii16(std::to_string(n).c_str()));
        return true;
    }
    case kPropText: {
        const size_t length = Text16Length(text);
        const size_t limit = TextRowLimit(*item);
        if (length > limit) {
            const char16_t* format = Resources.Text(u"textTooLong");
            showError(FormatText(format ? format : u"textTooLong %d %d",
                                 {static_cast<int>(limit), static_cast<int>(std::min<size_t>(length, INT32_MAX))}));
            return false;
        }
        StoreValue(item, std::u16string_view(text, length));
        return true;
    }
    case kPropRational: {
        double x = 0;
        if (!*text || !ParseRational(text, &x) || !std::isfinite(x) || x > kRationalMax || x < kRationalMin) {
            const char16_t* message = Resources.Text(u"propUpdateErr");
            showError(message ? message : u"propUpdateErr");
            return false;
        }
        if (x > 1.0) {
            StoreValue(item, FormatText(u"%.1f", {x}));
            return true;
        }
        // Rounded to the nearest, also below 0: -0.7 is -7000/10000, not -6999.
        const auto numerator = static_cast<int32_t>(std::lround(x * 10000));
        StoreValue(item, numerator == 0 ? std::u16string(u"0") : RationalValueText(numerator, 10000));
        return true;
    }
    default: return false;
    }
}

bool CSPropertyList::CommitEdit()
{
    if (parent && IsSpriteAlive(parent) && (parent->flags.load() & kSpriteTakesInput))
        PostSpriteMessage(parent, SM_PROPERTY_COMMIT, 0, reinterpret_cast<int64_t>(editItem));
    if (!editItem || !activeEditor || editKind != kPropEditBox)
        return true;
    // The whole text typed: a text the row cannot keep is refused, never cut to fit.
    const std::u16string text = activeEditor->GetTextPointer();
    CPropItem* item = editItem;
    // Checked on a scratch item without the lock (a refusal opens a modal box); the row changes only
    // when the text is accepted. A text row's value left as it came is kept as it is.
    CPropItem probe;
    probe.kind = item->kind;
    probe.minValue = item->minValue;
    probe.maxValue = item->maxValue;
    const bool untouched =
        item->kind == kPropText && text == std::u16string_view(item->valueText, Text16Length(item->valueText, kPropValueCapacity));
    if (untouched) {
        std::memcpy(probe.valueText, item->valueText, sizeof probe.valueText);
    } else if (!CommitText(&probe, text.c_str())) {
        // The box stays open with the text and takes the keys again.
        if (window && activeEditor)
            InputRouterFor(window).SetFocusSprite(activeEditor, false);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::memcpy(item->valueText, probe.valueText, sizeof item->valueText);
    FreePixelBuffer(item->valueImage);
    item->hasValue = 1;
    dirty = 1;
    return true;
}

void CSPropertyList::OnLButtonDown(POINT point, UINT flags)
{
    const RECT bar = scrollBar.rect.Load();
    const bool onBar = scrollBar.visible.load() && PtInRect(bar, point);
    const int row = onBar ? -1 : RowFromPoint(point);
    CPropItem* item = row >= 0 ? ItemAt(row) : nullptr;
    const bool onValue = item && item->children.empty() && item->canEdit && item->editable && point.x > nameColumnWidth;
    // A click while a row is edited closes the edit; a refused text keeps its box open and the
    // click does nothing more.
    const bool editing = editItem != nullptr;
    if (editing) {
        BeginEdit(-1);
        if (editItem)
            return;
    }
    if (onValue) {
        SelectRow(row, true, true);
        if (!editing)
            BeginEdit(row);
        CMessageSprite::OnLButtonDown(point, flags);
        return;
    }
    CSTree::OnLButtonDown(point, flags);
}

void CSPropertyList::OnMouseMove(POINT point, UINT flags)
{
    CSTree::OnMouseMove(point, flags);
    if (!window || point.x <= nameColumnWidth)
        return;
    const int row = RowFromPoint(point);
    CPropItem* item = row >= 0 ? ItemAt(row) : nullptr;
    if (item && item->children.empty() && item->canEdit && item->valueCut && item != editItem) {
        POINT at;
        PointToWindow(&at, {item->valueX - 4, item->valueY - 4});
        InputRouterFor(window).ShowTip(at.x, at.y,
                                       std::u16string_view(item->valueText, Text16Length(item->valueText, kPropValueCapacity)),
                                       true, false);
    } else {
        InputRouterFor(window).HideTip();
    }
}

bool CSPropertyList::OnSetCursor(POINT point)
{
    const RECT bar = scrollBar.rect.Load();
    if ((scrollBar.visible.load() && PtInRect(bar, point)) || (editor.visible.load() && PtInRect(editor.rect.Load(), point)))
        return CSTree::OnSetCursor(point);
    const int row = RowFromPoint(point);
    CPropItem* item = row >= 0 ? ItemAt(row) : nullptr;
    const bool hand = item && (!item->children.empty() || (item->editable && item->canEdit));
    if (window)
        window->SetCursorId(hand ? IDC_HAND : IDC_ARROW);
    return true;
}

int64_t CSPropertyList::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MENU_CHOICE && message->sender == &choiceMenu) {
        if (editItem && editItem->kind == kPropChoice) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            editItem->choiceIndex = static_cast<int>(message->wparam - kPropChoiceIdBase);
            FreePixelBuffer(editItem->valueImage);
            editItem->hasValue = 1;
            for (const PropChoice& choice : editItem->choices)
                if (int64_t{choice.value} + kPropChoiceIdBase == message->wparam)
                    StoreValue(editItem, std::u16string_view(choice.name, Text16Length(choice.name)));
            dirty = 1;
        }
        CommitEdit();
        return 1;
    }
    return CSTree::OnSpriteMessage(message);
}
