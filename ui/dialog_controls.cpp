#include "ui/dialog_controls.h"

#include <memory>

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/dialog_sprite.h"
#include "ui/edit_sprite.h"
#include "ui/flat_simple_list.h"
#include "ui/slider_sprite.h"
#include "ui/static_text.h"

namespace {

// Static texts get sprite ids from 1000 up by their place in the template; the dialog still finds
// them by their template id.
constexpr int kStaticSpriteIdBase = 1000;
constexpr int kControlZOrder = 2;
constexpr int8_t kAnySubKind = -1;

CSprite* MakeStatic(CDialogSprite& dialog, const ControlDescriptor& d, size_t index)
{
    auto control = std::make_unique<CSStaticText>();
    if (!control->Create(&dialog, kStaticSpriteIdBase + static_cast<int>(index), &d.rect, d.caption))
        return nullptr;
    return control.release();
}

CSprite* MakeCheckBox(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CSCheckBox>();
    if (!control->Create(&dialog, dialog.window, d.controlId, &d.rect, kControlZOrder, d.caption))
        return nullptr;
    return control.release();
}

CSprite* MakeRadioButton(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CSRatioButton>();
    if (!control->Create(&dialog, nullptr, d.controlId, &d.rect, kControlZOrder, d.caption))
        return nullptr;
    return control.release();
}

CSprite* MakeButton(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CSButton>();
    if (!control->Create(&dialog, nullptr, d.controlId, &d.rect, kControlZOrder, d.caption, nullptr, 0))
        return nullptr;
    return control.release();
}

CSprite* MakeListBox(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CFlatSimpleList>();
    if (!control->Create(&dialog, nullptr, d.controlId, &d.rect, kControlZOrder))
        return nullptr;
    control->SetRect(d.rect.left, d.rect.top, d.rect.right - d.rect.left, d.rect.bottom - d.rect.top);
    return control.release();
}

CSprite* MakeEdit(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CEditSprite>();
    if (!control->Create(&dialog, nullptr, d.controlId, &d.rect, kControlZOrder, d.caption))
        return nullptr;
    return control.release();
}

CSprite* MakeSlider(CDialogSprite& dialog, const ControlDescriptor& d, size_t)
{
    auto control = std::make_unique<CSliderSprite>();
    if (!control->Create(&dialog, nullptr, d.controlId, &d.rect, kControlZOrder))
        return nullptr;
    return control.release();
}

struct ControlKindEntry {
    int8_t kind;
    int8_t subKind;  // kAnySubKind matches every sub-kind
    CSprite* (*make)(CDialogSprite&, const ControlDescriptor&, size_t);
};

// First match wins: specific sub-kinds before the general entry of their kind.
constexpr ControlKindEntry kControlKinds[] = {
    {kControlStatic, kAnySubKind, MakeStatic},
    {kControlButton, 'C', MakeCheckBox},
    {kControlButton, 'R', MakeRadioButton},
    {kControlButton, kAnySubKind, MakeButton},
    {kControlEdit, kAnySubKind, MakeEdit},
    {kControlListBox, kAnySubKind, MakeListBox},
    {kControlTrackbar, kAnySubKind, MakeSlider},
};

}  // namespace

CSprite* CreateDialogControl(CDialogSprite& dialog, const ControlDescriptor& descriptor, size_t index)
{
    for (const ControlKindEntry& entry : kControlKinds)
        if (entry.kind == descriptor.kind && (entry.subKind == kAnySubKind || entry.subKind == descriptor.subKind))
            return entry.make(dialog, descriptor, index);
    return nullptr;
}
