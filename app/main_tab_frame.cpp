#include "app/main_tab_frame.h"

#include <algorithm>
#include <mutex>

#include "app/contracts/edit_page_face.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/project_file.h"
#include "ui/input_router.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_image_loader.h"
#include "ui/sprite_message.h"

namespace {

const RECT kGoAlbumRect{45, 6, 145, 26};
constexpr int kCloseButtonSize = 16;
constexpr int kCloseButtonInset = 20;
constexpr int kCloseButtonTop = 8;
constexpr int kPreviewTop = 40;
// Longest dropped path that is opened; longer ones are skipped like unknown files.
constexpr size_t kDroppedPathMax = 512;
// How near the frame's left, right and bottom edges (and below the strip) its own pixels reach.
constexpr int kFrameBorder = 10;

void HideButton(CSButton& button)
{
    button.visible = 0;
    RECT whole{0, 0, 0, 0};
    button.InvalidateRect(&whole, 1);
    button.FreeBackBuffers();
}

void ShowButton(CSButton& button)
{
    button.visible = 1;
    button.dirty = 1;
}

}  // namespace

CSMainTabFrame::CSMainTabFrame() = default;

CSMainTabFrame::~CSMainTabFrame()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(pageFrame_);
}

bool CSMainTabFrame::Create(CSprite* parentSprite, CRenderWindow* owner, int spriteId, const RECT* r, int z)
{
    // The image is loaded before the frame registers itself, so a missing skin leaves nothing behind.
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(pageFrame_);
        if (!LoadSkinImage(pageFrame_, Resources.painter.SkinPath(u"maintabframe.png")))
            return false;
    }
    if (!CSTabFrame::Create(parentSprite, owner, spriteId, r, z)) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(pageFrame_);
        return false;
    }
    SetRect(r->left, r->top, r->right - r->left, r->bottom - r->top);
    return true;
}

bool CSMainTabFrame::OnCreate()
{
    if (!CSTabFrame::OnCreate())
        return false;
    const char16_t* caption = Resources.Text(u"Go Album");
    if (!goAlbumButton.Create(this, nullptr, kGoAlbumButtonId, &kGoAlbumRect, 1, caption ? caption : u"Go Album",
                              nullptr, 0))
        return false;
    AddChild(&goAlbumButton);
    HideButton(goAlbumButton);
    const RECT close{0, 0, kCloseButtonSize, kCloseButtonSize};
    if (!closeButton.Create(this, nullptr, kTabCloseButtonId, &close, 1, nullptr, u"close.png", 0))
        return false;
    AddChild(&closeButton);
    HideButton(closeButton);
    return true;
}

void CSMainTabFrame::SetRect(int x, int y, int w, int h)
{
    CSTabFrame::SetRect(x, y, w, h);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        stripLeft = kMainTabStripLeft;
        stripRight = w - kMainTabStripRightMargin;
        stripDirty = 1;
    }
    // The base placed its arrows for its own, wider strip.
    UpdateScrollButtons();
}

void CSMainTabFrame::SetAutoGoAlbum(bool on)
{
    autoGoAlbum = on ? 1 : 0;
    if (on)
        UpdateScrollButtons();
    else
        HideButton(goAlbumButton);
}

const PixelBuffer* CSMainTabFrame::GetPageFrameImage()
{
    return pageFrame_.get();
}

void CSMainTabFrame::GetTabExtent(int index, int* left, int* right)
{
    if (index < 0) {
        *left = *right = -1;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int count = static_cast<int>(pages.size());
    int x = 0;
    for (int i = 0; i < index && i < count; ++i)
        x += pages[static_cast<size_t>(i)]->TitleWidth() + kMainTabExtraWidth;
    *left = x;
    *right = index < count ? x + pages[static_cast<size_t>(index)]->TitleWidth() + kMainTabExtraWidth : x;
}

void CSMainTabFrame::UpdateScrollButtons()
{
    CSTabFrame::UpdateScrollButtons();
    if (PageCount() < 1 || !autoGoAlbum.load())
        return;
    int albumLeft, albumRight;
    GetTabExtent(0, &albumLeft, &albumRight);
    if (scroll.load() >= albumRight)
        ShowButton(goAlbumButton);
    else
        HideButton(goAlbumButton);
}

void CSMainTabFrame::HideCloseButton()
{
    if (closeTab_.exchange(-1) == -1 && !closeButton.visible.load())
        return;
    HideButton(closeButton);
    closeButton.hovered = 0;
    if (window) {
        // A hidden button must not keep the pointer: the next move belongs to the strip again.
        InputRouterFor(window).ReleaseMouse(&closeButton);
        InputRouterFor(window).HideTip();
    }
}

void CSMainTabFrame::OnMouseMove(POINT point, UINT flags)
{
    // The strip stops counting a tab as hovered once the pointer is on a child; on the close button
    // the tab it belongs to stays the one it closes.
    const bool onCloseButton = closeButton.visible.load() && ChildFromPoint(point) == &closeButton;
    if (switchLocked_.load()) {
        // The strip is inert while a cut-out page is current; the page and the buttons still hear
        // the pointer.
        CMessageSprite::OnMouseMove(point, flags);
        if (!onCloseButton)
            HideCloseButton();
        return;
    }
    CSTabFrame::OnMouseMove(point, flags);
    const int tab = onCloseButton ? closeTab_.load() : hoveredTab.load();
    if (tab == closeTab_.load())
        return;
    HideCloseButton();
    CSTabPage* page = PageAt(tab);
    if (!page || !(page->flags.load() & kEditPageFlag))
        return;
    int left, right;
    GetTabExtent(tab, &left, &right);
    const int shift = stripLeft.load() - scroll.load();
    closeTab_ = tab;
    // A tab cut off by either end of the strip gets no button: there it would cover "Go Album" or
    // the arrows and close a page where the user meant to scroll.
    const int closeLeft = right + shift - kCloseButtonInset;
    if (closeLeft >= stripLeft.load() && closeLeft + kCloseButtonSize <= stripRight.load()) {
        closeButton.SetRect(closeLeft, kCloseButtonTop, kCloseButtonSize, kCloseButtonSize);
        ShowButton(closeButton);
    }
    if (tab == currentIndex.load() || !window)
        return;
    if (const PixelBuffer* preview = page->PreviewImage(); preview && preview->data) {
        POINT at;
        PointToWindow(&at, {left + shift, kPreviewTop});
        InputRouterFor(window).ShowImageTip(at.x, at.y, preview);
    }
}

bool CSMainTabFrame::OnSetCursor(POINT point)
{
    if (switchLocked_.load() && !ChildFromPoint(point))
        return false;
    return CSTabFrame::OnSetCursor(point);
}

int64_t CSMainTabFrame::OnSpriteMessage(SpriteMessage* message)
{
    // The arrows (ids 2 and 3) are the tab frame's own: it scrolls once per click.
    if (message && message->message == SM_BUTTON_CLICK) {
        if (message->wparam == kGoAlbumButtonId) {
            CSTabPage* album = PageAt(0);
            if (album && (currentIndex.load() == 0 || SelectPage(album, false))) {
                scrollTarget = 0;
                StartMarkerAnimation();
            }
        } else if (message->wparam == kTabCloseButtonId) {
            CSTabPage* page = PageAt(closeTab_.load());
            HideCloseButton();
            // The hook may remove and delete the page: nothing here touches it afterwards.
            if (page && !(page->flags.load() & kUnclosablePageFlags) && closePage)
                closePage(page);
        }
    }
    return CSTabFrame::OnSpriteMessage(message);
}

bool CSMainTabFrame::PageUnder(POINT point)
{
    CSprite* child = ChildFromPoint(point);
    if (!child)
        return false;
    std::lock_guard<std::recursive_mutex> guard(lock);
    return std::any_of(pages.begin(), pages.end(), [child](const CSTabPage* page) { return page == child; });
}

int CSMainTabFrame::OnDragOver(POINT point)
{
    if (PageUnder(point))
        return CMessageSprite::OnDragOver(point);
    return DROPEFFECT_COPY;
}

int64_t CSMainTabFrame::OnDrop(POINT point, HDROP drop)
{
    if (!drop)
        return 0;
    if (PageUnder(point))
        return CMessageSprite::OnDrop(point, drop);
    int opened = 0;
    for (const std::filesystem::path& file : drop->files) {
        const std::u16string path = PathToUtf16(file);
        if (path.empty() || path.size() > kDroppedPathMax || (GetImageFileType(file) == -1 && !IsProjectFileName(file)))
            continue;
        if (openFile)
            openFile(path);
        ++opened;
    }
    return opened > 0 ? 1 : 0;
}

void CSMainTabFrame::UpdateSwitchLock()
{
    CSTabPage* current = CurrentPage();
    switchLocked_ = current && (current->flags.load() & kCutoutPageFlag) ? 1 : 0;
    if (switchLocked_.load()) {
        hoveredTab = -1;
        HideCloseButton();
        // A capture taken for a hovered tab would swallow the presses meant for the cut-out page.
        if (window)
            InputRouterFor(window).ReleaseMouse(this);
    }
}

bool CSMainTabFrame::SelectPage(CSTabPage* page, bool force)
{
    if (switchLocked_.load() && !force && page != CurrentPage())
        return false;
    const bool selected = CSTabFrame::SelectPage(page, force);
    dirty = 1;
    UpdateSwitchLock();
    return selected;
}

int CSMainTabFrame::RemovePage(CSTabPage* page)
{
    if (IndexOf(page) >= 0) {
        CSTabPage* first = PageAt(0);
        if (PageCount() >= 3 && first && (first->flags.load() & kUnclosablePageFlags) &&
            !(page->flags.load() & kCutoutPageFlag))
            previousIndex = 0;
        // The close button's tab index is about to shift.
        HideCloseButton();
        CSTabFrame::RemovePage(page);
        UpdateSwitchLock();
    }
    return PageCount();
}

bool CSMainTabFrame::HasPixelsIn(const RECT* ownRect)
{
    if (animMode.load())
        return true;
    if (!backBuffer.data || !ownRect)
        return false;
    const int w = Width();
    const int h = Height();
    return ownRect->left < kFrameBorder || ownRect->right > w - kFrameBorder || ownRect->bottom > h - kFrameBorder ||
           ownRect->top < stripBottom.load() + kFrameBorder;
}

void CSMainTabFrame::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(pageFrame_);
    }
    CSTabFrame::ReleaseBuffers(release);
}
