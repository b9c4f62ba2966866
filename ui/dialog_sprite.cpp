#include "ui/dialog_sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/name_shortening.h"
#include "core/text16.h"
#include "platform/ui_application.h"
#include "ui/blend_tables.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_template.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/number_input.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

std::atomic<int32_t> ModalDialogDepth{0};

namespace {

// The text buffer of a binding's exchange, as large as any control text the dialogs read back.
constexpr int kBindingTextCapacity = 4096;
constexpr int kRangeMessageCapacity = 128;

bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string DecimalText(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The text of a key when the table has it, else the text itself.
std::u16string LookedUp(const char16_t* text)
{
    const std::u16string_view view(text, Text16Length(text));
    if (!view.empty() && Resources.textTable.HasKey(view))
        if (const char16_t* found = Resources.textTable.LookUp(view))
            return found;
    return std::u16string(view);
}

}  // namespace

int32_t ParseInteger32(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-')
        negative = *p++ == u'-';
    int64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - u'0'), int64_t{INT32_MAX} + 1);
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int8_t ControlKindOfClass(std::string_view className)
{
    if (className.find("trackbar") != std::string_view::npos)
        return kControlTrackbar;
    if (className == "Static")
        return kControlStatic;
    if (className == "Button")
        return kControlButton;
    if (className == "Edit")
        return kControlEdit;
    if (className == "ListBox")
        return kControlListBox;
    return kControlUnknown;
}

CDialogSprite::CDialogSprite()
{
    flags = 11 | kSpriteDialog;
    opacity = 0;
    descriptors.reserve(16);
}

CDialogSprite::~CDialogSprite()
{
    // Out of the window's list while this is still a whole dialog: CSprite's destructor would take
    // it out only after the members below are gone, and a frame drawing it then reads freed state.
    if (!parent && IsRenderWindowAlive(window))
        window->ForgetTopLevel(this);
    DeleteControls();
    bindings.clear();
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(iconImage);
    FreePixelBuffer(titleImage);
}

void CDialogSprite::DeleteControls()
{
    std::vector<CSprite*> built;
    for (ControlDescriptor& d : descriptors) {
        if (d.sprite)
            built.push_back(d.sprite);
        d.sprite = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        for (CSprite* sprite : built)
            RemoveChild(sprite);
    }
    for (CSprite* sprite : built) {
        sprite->ReleaseBuffers(true);
        delete sprite;
    }
    descriptors.clear();
}

bool CDialogSprite::SetTitle(const char16_t* text, bool lookUp)
{
    const std::u16string shown = lookUp ? LookedUp(text ? text : u"") : std::u16string(text ? text : u"");
    CopyTextTruncated(title, kDialogCaptionCapacity, shown.c_str());
    ScopedPixelBuffer rendered;
    if (!Resources.painter.RenderText(std::u16string_view(title, Text16Length(title)), rendered, nullptr, 0,
                                      std::max(width - 40, 1), nullptr))
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::swap(*titleImage.get(), *rendered.get());
    dirty = 1;
    return true;
}

namespace {

// The middle of an area, never beyond its left or top edge: a dialog larger than the area (a
// window not yet at its size on the screen) keeps its title bar and close button in reach.
POINT CentredOrigin(int areaWidth, int areaHeight, int width, int height)
{
    return POINT{std::max(0, (areaWidth - width) / 2), std::max(0, (areaHeight - height) / 2)};
}

}  // namespace

bool CDialogSprite::Create(int templateId, RECT* r)
{
    CRenderWindow* host = CurrentRenderWindow.created.load();
    const DialogTemplateSet* templates = DialogTemplates();
    const DialogTemplate* dialog = templates ? templates->Find(templateId) : nullptr;
    if (!host || !dialog || !r)
        return false;
    const DialogLayout layout = DialogTemplateLayout(*dialog);

    DeleteControls();
    for (size_t i = 0; i < dialog->items.size(); ++i) {
        const DialogItemTemplate& item = dialog->items[i];
        ControlDescriptor d;
        d.kind = ControlKindOfClass(item.className);
        d.rect = layout.items[i];
        d.rect.top += kDialogControlOffset;
        d.rect.bottom += kDialogControlOffset;
        std::u16string caption = item.caption;
        if (caption.size() > 2 && caption[0] == u'#') {
            d.subKind = static_cast<int8_t>(caption[1] < 0x80 ? caption[1] : 0);
            caption.erase(0, 2);
        }
        CopyTextTruncated(d.caption, kDialogCaptionCapacity, caption.c_str());
        d.controlId = item.id;
        descriptors.push_back(d);
    }
    width = layout.clientWidth;
    height = layout.clientHeight + kDialogTitleBarHeight;

    centred = r->left == r->right;
    if (centred) {
        const POINT at = CentredOrigin(host->AreaWidth(), host->AreaHeight(), width, height);
        *r = {at.x, at.y, at.x + width, at.y + height};
        centredAt = at;
    }
    if (!CSprite::Create(nullptr, host, templateId, r, DialogZOrderAt(ModalDialogDepth.load())))
        return false;
    if (!SetTitle(dialog->caption.c_str()))
        return false;
    if (!iconImage->data) {
        ScopedPixelBuffer icon;
        if (LoadSkinImage(icon, Resources.painter.BasicPath(u"defwndicon.png"))) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            std::swap(*iconImage.get(), *icon.get());
        }
    }
    if (!BuildControls())
        return false;
    const RECT closeRect{width - 27, 7, width - 7, 27};
    if (!closeButton.Create(this, host, 2, &closeRect, 2, nullptr, u"close.png", 0))
        return false;
    // Tab walks the dialog's own buttons and fields; the title bar's close button is for the
    // mouse, as Escape is its key.
    closeButton.tabStop = 0;
    AddChild(&closeButton);
    if (CSprite* defaultControl = GetControl(1))
        InputRouterFor(host).SetFocusSprite(defaultControl, true);
    visible = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    FreeBackBuffers();
    return true;
}

bool CDialogSprite::BuildControls()
{
    for (size_t i = 0; i < descriptors.size(); ++i) {
        ControlDescriptor& d = descriptors[i];
        const std::u16string caption = LookedUp(d.caption);
        CopyTextTruncated(d.caption, kDialogCaptionCapacity, caption.c_str());
        CSprite* sprite = CreateDialogControl(*this, d, i);
        if (!sprite)
            return false;
        sprite->autoDelete = 1;
        d.sprite = sprite;
        AddChild(sprite);
    }
    return true;
}

CSprite* CDialogSprite::GetControl(int controlId)
{
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == controlId)
            return d.sprite;
    return nullptr;
}

bool CDialogSprite::BindValue(int controlId, void* variable, int kind, int maximum, int minimum)
{
    for (size_t i = 0; i < descriptors.size(); ++i)
        if (descriptors[i].controlId == controlId) {
            bindings.push_back({i, variable, kind, maximum, minimum});
            return true;
        }
    return false;
}

bool CDialogSprite::ShowBindingError(CSprite* field, const char16_t* text)
{
    ShowFieldError(field, text);
    return false;
}

void CDialogSprite::ShowFieldError(CSprite* field, const char16_t* text)
{
    ShowMessageBox(text, kMessageIconError, kMessageButtonsOk);
    // The box has given the focus back by now (OnUncovered); the field the box was about takes it.
    FocusField(field);
}

void CDialogSprite::FocusField(CSprite* field)
{
    if (!window || !field || !IsSpriteAlive(field) || !field->visible.load())
        return;
    if (auto* input = dynamic_cast<CMessageSprite*>(field); input && !input->enabled.load())
        return;
    InputRouterFor(window).SetFocusSprite(field, false);
    if (auto* edit = dynamic_cast<CEditSprite*>(field))
        edit->SelectAll();
}

bool CDialogSprite::UpdateData(bool save)
{
    for (const ValueBinding& binding : bindings) {
        CSprite* sprite = binding.descriptor < descriptors.size() ? descriptors[binding.descriptor].sprite : nullptr;
        auto* control = dynamic_cast<CDialogControl*>(sprite);
        if (!control || !binding.variable)
            return false;
        if (!save) {
            switch (binding.kind) {
            case kBindInt:
            case kBindRange:
                control->SetText(DecimalText(*static_cast<int32_t*>(binding.variable)).c_str());
                break;
            case kBindUnsigned:
                control->SetText(DecimalText(*static_cast<uint32_t*>(binding.variable)).c_str());
                break;
            case kBindString:
                control->SetText(static_cast<std::u16string*>(binding.variable)->c_str());
                break;
            default:
                break;
            }
            continue;
        }
        std::u16string text(kBindingTextCapacity, u'\0');
        control->GetText(text.data(), kBindingTextCapacity, 0);
        text.resize(Text16Length(text.c_str()));
        const int32_t value = ParseInteger32(text.c_str());
        // A number field holds a whole number and nothing else: "320,5" or "12 KB" read as their
        // leading digits would be another value than the one typed. An empty field stays 0.
        if ((binding.kind == kBindUnsigned || binding.kind == kBindRange) && dynamic_cast<CEditSprite*>(control) &&
            !IsWholeNumberText(text.c_str()) && text.find_first_not_of(u" \t") != std::u16string::npos) {
            const char16_t* format = Resources.Text(u"dlgUpdateWhole");
            return ShowBindingError(sprite, FormatText(format ? format : u"dlgUpdateWhole: %s", {text}).c_str());
        }
        switch (binding.kind) {
        case kBindInt:
            *static_cast<int32_t*>(binding.variable) = value;
            break;
        case kBindString:
            *static_cast<std::u16string*>(binding.variable) = text;
            break;
        case kBindUnsigned:
            if (value < 0) {
                const char16_t* message = Resources.Text(u"dlgUpdateUINT");
                return ShowBindingError(sprite, message ? message : u"dlgUpdateUINT");
            }
            *static_cast<uint32_t*>(binding.variable) = static_cast<uint32_t>(value);
            break;
        case kBindRange:
            if (value < binding.minimum || value > binding.maximum) {
                const char16_t* format = Resources.Text(u"dlgUpdateRange");
                const std::u16string formatted =
                    FormatText(format ? format : u"dlgUpdateRange", {binding.minimum, binding.maximum, value});
                char16_t message[kRangeMessageCapacity];
                CopyTextTruncated(message, kRangeMessageCapacity, formatted.c_str());
                return ShowBindingError(sprite, message);
            }
            *static_cast<int32_t*>(binding.variable) = value;
            break;
        default:
            break;
        }
    }
    return true;
}

void CDialogSprite::OnOK()
{
    if (UpdateData(true))
        endCode = 1;
}

void CDialogSprite::OnCommand(int commandId, int64_t, int64_t)
{
    if (commandId == 1)
        OnOK();
    else if (commandId == 2)
        OnCancel();
}

bool CDialogSprite::FocusFirstField()
{
    if (!window)
        return false;
    for (const ControlDescriptor& d : descriptors) {
        auto* edit = dynamic_cast<CEditSprite*>(d.sprite);
        if (edit && edit->enabled.load() && edit->visible.load()) {
            InputRouterFor(window).SetFocusSprite(edit, false);
            return true;
        }
    }
    return false;
}

void CDialogSprite::SetDefaultFocus()
{
    if (FocusFirstField())
        return;
    if (CSprite* control = GetControl(1); control && window)
        InputRouterFor(window).SetFocusSprite(control, false);
}

void CDialogSprite::OnUncovered(CSprite* focusBefore)
{
    if (!window)
        return;
    bool inside = false;
    if (focusBefore && IsSpriteAlive(focusBefore) && dynamic_cast<CEditSprite*>(focusBefore) &&
        focusBefore->visible.load())
        for (const CSprite* up = focusBefore->parent; up && !inside; up = up->parent)
            inside = up == this;
    // Not SetDefaultFocus: a dialog's own may do more than focus (pick a first row).
    if (inside)
        InputRouterFor(window).SetFocusSprite(focusBefore, false);
    else
        FocusFirstField();
}

void CDialogSprite::OnPopup()
{
    if (window)
        InputRouterFor(window).HideTip();
    visible = 1;
    dirty = 1;
}

int CDialogSprite::DoModal()
{
    CRenderWindow* host = window;
    if (!host || !registryKey.load())
        return 0;
    bool opened = false;
    int code = 0;
    if (OnInitDialog()) {
        // The window may have taken its size since Create, and OnInitDialog may have grown the box.
        OnHostResized(host->AreaWidth(), host->AreaHeight());
        InputRouter& router = InputRouterFor(host);
        router.OpenPopup(this);
        ++ModalDialogDepth;
        opened = true;
        router.AddHotKey(this, VK_ESCAPE, false, false, false);
        SetDefaultFocus();
        if (AnimationsEnabled.load()) {
            const uint32_t now = host->clock().NowMs();
            animStart = now;
            animEnd = now + kDialogFadeInMs;
            animMode = 1;
        } else {
            animMode = 0;
            opacity = 255;
        }
        dirty = 1;
        endCode = 0;
        // Nested dialogs each run a loop of their own; when the window goes, every one of them
        // ends, innermost first.
        RunNestedLoop([&] { return endCode.load() != 0 || !host->host().IsWindow(); });
        if (endCode.load() == 0)
            endCode = 2;
        code = endCode.load();
        if (fadeOnClose.load() && AnimationsEnabled.load() && host->host().IsWindow()) {
            const RECT area = rect.Load();
            host->FadeOutRect(&area, nullptr);
        }
    }
    if (host->host().IsWindow())
        host->WaitPresenting([] { return false; }, kDialogClosePauseMs);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    visible = 0;
    InvalidateRect(&whole, 1);
    // A frame that began before the dialog was hidden may still be drawing it: wait for that frame
    // to end (later frames skip it), so that neither the buffers freed here nor the members the
    // caller destroys next are read by the render thread.
    { std::lock_guard<std::recursive_mutex> frameEnd(host->frameLock); }
    FreeBackBuffers();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        InputRouter& router = InputRouterFor(host);
        router.ClosePopup(this);
        router.RemoveHotKeys(this);
        if (opened)
            --ModalDialogDepth;
        if (const int32_t key = registryKey.exchange(0))
            UnregisterSprite(key);
        ReleaseBuffers(false);
    }
    return code;
}

void CDialogSprite::ReleaseBuffers(bool release)
{
    for (ControlDescriptor& d : descriptors)
        if (d.sprite) {
            d.sprite->removeRequested = 1;
            d.sprite->autoDelete = 1;
        }
    bindings.clear();
    CSprite::ReleaseBuffers(release);
    descriptors.clear();
}

void CDialogSprite::UpdateFade(DWORD now)
{
    const uint32_t span = animEnd.load() - animStart.load();
    const uint64_t progress = span ? static_cast<uint64_t>(static_cast<uint32_t>(now - animStart.load())) * 255 / span : 255;
    const int32_t before = opacity.load();
    if (progress > 254) {
        if (endCode.load() != 0) {
            opacity = 0;
        } else {
            animMode = 0;
            opacity = 255;
        }
    } else {
        opacity = animMode.load() == 1 ? static_cast<int32_t>(progress) : 255 - static_cast<int32_t>(progress);
    }
    // A fade step changes only the dialog's weight in the window: its own picture and its
    // controls' stay as drawn, and the window recomposes the dialog's area. Redrawing the whole
    // dialog on every step kept the render thread from showing the frames on time.
    if (opacity.load() != before) {
        fadeStepped_ = 1;
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
    }
}

bool CDialogSprite::Render(DWORD now)
{
    const bool drawn = CPopupSprite::Render(now);
    return fadeStepped_.exchange(0) != 0 || drawn;
}

bool CDialogSprite::Draw(DWORD now)
{
    if (animMode.load() != 0)
        UpdateFade(now);
    if (const int n = tickInterval.load(); n > 0) {
        const int count = ++frameCounter;
        if (count % n == 0)
            PostSpriteMessage(this, SM_DIALOG_TICK, n, 0, nullptr);
    }
    if (!dirty.load() || !backBuffer.data)
        return false;
    const PixelBuffer* frame = Resources.painter.RoundFrameImage();
    if (!frame || !DrawNinePartFrame(&backBuffer, frame, 0, 0))
        return false;
    RECT clip{0, 0, 0, 0};
    int titleX = 10;
    if (iconImage->data) {
        BlendImage(&backBuffer, iconImage, 7, ((kDialogTitleBarHeight - iconImage->height) >> 1) + 5, true, &clip, 256);
        titleX = iconImage->width + 10;
    }
    if (titleImage->data)
        BlendColorByMask(&backBuffer, titleImage, titleX, 9, nullptr, 235, 235, 235);

    const int W = backBuffer.width;
    const int H = backBuffer.height;
    if (const BlendTables* tables = BlendTablesIfBuilt()) {
        // The title bar is lightened toward white, more with every row, on the frame's dark pixels.
        for (int row = 0; 3 * row < 93 && row < H; ++row) {
            uint8_t* p = Bgra8PixelAddress(&backBuffer, 0, row);
            for (int x = 0; x < W; ++x, p += 4) {
                const int A = p[3];
                const int G = p[1];
                if (A == 0 || G >= 32)
                    continue;
                const int a = ((((255 - G) * A) >> 8) * ((3 * row) >> 1)) >> 8;
                if (a <= 0)
                    continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(tables->U[a][p[c]] + tables->T[a][255]);
            }
        }
    }
    if (static_cast<int64_t>(W) * H < kDialogOpaquePixels || translucent.load())
        for (int i = 0; i < backBuffer.pixelCount; ++i)
            backBuffer.data[4 * i + 3] = std::min<uint8_t>(backBuffer.data[4 * i + 3], kDialogAlphaCap);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CDialogSprite::OnLButtonDown(POINT point, UINT flags)
{
    POINT local;
    if (CMessageSprite* child = ForwardTarget(point, &local)) {
        child->OnLButtonDown(local, flags);
        return;
    }
    if (point.y < 40 && window) {
        InputRouterFor(window).CaptureMouse(this);
        dragging = 1;
        centred = false;  // where the user puts it, it stays
        dragStart = point;
    }
}

void CDialogSprite::OnHostResized(int areaWidth, int areaHeight)
{
    if (!centred || areaWidth <= 0 || areaHeight <= 0)
        return;
    const RECT old = rect.Load();
    if (old.left != centredAt.x || old.top != centredAt.y) {
        centred = false;  // placed by its owner (a prompt beside the pointer): it stays there
        return;
    }
    const POINT at = CentredOrigin(areaWidth, areaHeight, old.right - old.left, old.bottom - old.top);
    centredAt = at;
    if (at.x == old.left && at.y == old.top)
        return;
    if (window)
        window->InvalidateWindowRect(&old);
    SetRect(at.x, at.y, old.right - old.left, old.bottom - old.top);
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
}

void CDialogSprite::OnMouseMove(POINT point, UINT flags)
{
    if (dragging) {
        POINT inWindow;
        PointToWindow(&inWindow, point);
        const RECT old = rect.Load();
        if (window)
            window->InvalidateWindowRect(&old);
        SetRect(inWindow.x - dragStart.x, inWindow.y - dragStart.y, old.right - old.left, old.bottom - old.top);
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return;
    }
    POINT local;
    if (CMessageSprite* child = ForwardTarget(point, &local))
        child->OnMouseMove(local, flags);
    else if (window)
        window->SetCursorId(IDC_ARROW);
}

void CDialogSprite::OnLButtonUp(POINT point, UINT flags)
{
    if (dragging) {
        dragging = 0;
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
        return;
    }
    POINT local;
    if (CMessageSprite* child = ForwardTarget(point, &local))
        child->OnLButtonUp(local, flags);
}

void CDialogSprite::OnKeyDown(UINT key, UINT, UINT)
{
    if (key == VK_RETURN)
        OnOK();
    else if (key == VK_ESCAPE)
        OnCancel();
}

int64_t CDialogSprite::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_BUTTON_CLICK)
        OnCommand(static_cast<int>(message->wparam), message->wparam, message->lparam);
    return CMessageSprite::OnSpriteMessage(message);
}

void CDialogSprite::MoveControl(int controlId, int dx, int dy)
{
    for (ControlDescriptor& d : descriptors)
        if (d.controlId == controlId && d.sprite) {
            d.rect = {d.rect.left + dx, d.rect.top + dy, d.rect.right + dx, d.rect.bottom + dy};
            const RECT r = d.sprite->rect.Load();
            d.sprite->SetRect(r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top);
        }
}

void CDialogSprite::HideControl(int controlId)
{
    if (CSprite* control = GetControl(controlId)) {
        control->visible = 0;
        RECT whole{0, 0, 0, 0};
        control->InvalidateRect(&whole, 1);
        control->FreeBackBuffers();
    }
}
