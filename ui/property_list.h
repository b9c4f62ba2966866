// The property grid: a two-column tree of named values. Group rows (nodes with children) expand and
// collapse; property rows (CPropItem) show a name and a value, and a click in the value column of
// an editable row edits it in place: numbers and texts in an embedded edit field with a character
// filter, choices in an embedded menu. A commit is checked by the row's kind, stored back into the
// row as text and announced to the parent (sprite message 5, lparam the row's item).
//
// Threads: rows change on the UI thread under the list's lock; the render thread draws them under
// the same lock. Error boxes and the menu are opened with the lock released.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "ui/edit_sprite.h"
#include "ui/menu.h"
#include "ui/tree_node.h"
#include "ui/tree_sprite.h"

// Posted to the parent at every commit (wparam 0, lparam the edited item or 0, no sender).
constexpr int32_t SM_PROPERTY_COMMIT = 5;

// Row kinds.
constexpr uint8_t kPropUnsigned = 1;
constexpr uint8_t kPropSigned = 3;
constexpr uint8_t kPropRational = 4;
constexpr uint8_t kPropText = 6;
constexpr uint8_t kPropChoice = 7;

constexpr int kPropValueCapacity = 256;
constexpr int kPropChoiceNameCapacity = 64;
constexpr int kPropNameColumnWidth = 100;
// Menu ids of the choices: the choice's value plus this.
constexpr int kPropChoiceIdBase = 1000;

// Edit states of the list.
constexpr int kPropEditNone = 0;
constexpr int kPropEditBox = 1;
constexpr int kPropEditMenu = 2;
constexpr int kPropEditBlocked = 3;

struct PropChoice {
    int value = 0;
    char16_t name[kPropChoiceNameCapacity] = {};
};

// Date and time as metadata gives them.
struct PropDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class CPropItem : public CTreeNode {
public:
    // A bare row (group rows): not editable, editing allowed, value known, no value text.
    CPropItem() = default;
    ~CPropItem() override;
    // Empties the choices, then clears the node.
    void Clear() override;
    // Parses "name^value|name^value|..." into choices (see the .cpp for the cuts); returns the count.
    int SetChoices(const char16_t* text);

    int propertyId = 0;
    char16_t valueText[kPropValueCapacity] = {};
    uint8_t kind = 0;
    int minValue = 0;
    int maxValue = 0;
    int choiceIndex = 0;
    std::vector<PropChoice> choices;
    uint8_t editable = 0;
    uint8_t canEdit = 1;
    uint8_t hasValue = 1;
    ScopedPixelBuffer valueImage;
    int valueX = 0;
    int valueY = 0;
    int valueCut = 0;
};

// Row builders: each appends a new item to parent's children (setting its parent) and returns 1, or
// 0 when skipped (see each) or when there is no parent. The caller then installs or refreshes the
// tree and switches `editable` on for rows the user may change.
// Skipped unless forced when value == defaultValue, which also means "no value".
int AddUIntPropItem(int id, unsigned value, const char16_t* name, CTreeNode* parent, unsigned defaultValue, bool force);
int AddIntPropItem(int id, int value, const char16_t* name, CTreeNode* parent, int defaultValue, bool force);
// Skipped unless forced for a null or empty text. 255 characters or more keep 253 and "..".
int AddTextPropItem(int id, const char16_t* text, const char16_t* name, CTreeNode* parent, bool force);
// Skipped unless forced for year 0; the date alone when the hour is 0.
int AddDateTimePropItem(int id, const PropDateTime& time, const char16_t* name, CTreeNode* parent, bool force);
// Skipped unless forced when chosen is -1.
int AddEnumPropItem(int id, const char16_t* name, const char16_t* choicesText, int chosen, CTreeNode* parent, bool force);
// Numerator in the low 32 bits, denominator in the high 32 bits; skipped unless forced for a zero
// denominator.
int AddRationalPropItem(int id, uint64_t packed, const char16_t* name, CTreeNode* parent, bool force);

// The value text of a rational as the grid shows it: "%.1f" above 1, else the simplified fraction
// "n/d", or "0". Never longer than the value field.
std::u16string RationalValueText(int32_t numerator, int32_t denominator);

class CSPropertyList : public CSTree {
public:
    CSPropertyList();
    ~CSPropertyList() override;

    bool OnCreate() override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    bool OnSetCursor(POINT point) override;
    // Not while the edit box is open: a click beside a box that kept a refused text leaves the
    // keys with the box.
    bool CanFocus() override { return CSTree::CanFocus() && !editor.visible.load(); }
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    int DrawRow(int row) override;
    void ReleaseBuffers(bool release) override;

    // Closes an open edit (committing it) and, for a row, opens the editor its kind asks for; -1
    // only closes. An edit whose text is refused stays open, and no other row opens.
    void BeginEdit(int row);
    // Posts message 5, then checks and stores the in-place editor's text into the edited row. False
    // when the text is refused (an error box has said why; the row is unchanged and the editor
    // keeps the text and the focus). A text row takes at most its length (minValue, and never more
    // than kPropValueCapacity - 2 units); a longer text is refused with the limit ("textTooLong").
    bool CommitEdit();
    // Renders the value of an item as the grid shows it; false when it cannot be rendered.
    bool MakeValueImage(CPropItem* item);

    // Shows a refusal; an error box by default. Tests record the text instead.
    std::function<void(const std::u16string&)> showError;

    int nameColumnWidth = kPropNameColumnWidth;
    ScopedPixelBuffer editMarker;
    CEditSprite editor;
    CSMenu choiceMenu;
    CPropItem* editItem = nullptr;
    CEditSprite* activeEditor = nullptr;
    int editKind = kPropEditNone;

protected:
    // The edit box follows its row while the whole box stays in the view; a row scrolled out of it
    // ends the edit as a click elsewhere does (committed).
    void OnScrolled() override;

private:
    CPropItem* ItemAt(int row);
    bool CommitText(CPropItem* item, const char16_t* text);

    bool bringingEditBack_ = false;  // a refused edit's row is being scrolled back into the view
};
