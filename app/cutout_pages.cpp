#include "app/cutout_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/edit_page.h"
#include "app/main_window.h"
#include "app/temp_files.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

std::u16string CutoutTextOr(std::u16string_view key, std::u16string_view fallback)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(fallback);
}

void ShowUnexpected()
{
    const std::u16string text = CutoutTextOr(u"unexpect", u"unexpect");
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

bool HoldsPage(CSMainTabFrame& tabs, const CSTabPage* page)
{
    for (int i = 0; i < tabs.PageCount(); ++i)
        if (tabs.PageAt(i) == page)
            return true;
    return false;
}

}  // namespace

// ---- The page --------------------------------------------------------------------------------

CMaskPage::CMaskPage(const char16_t* title) : CSTabPage(title)
{
    flags = flags.load() | kCutoutPageFlag;
}

CMaskPage::~CMaskPage()
{
    CSTabPage::ReleaseBuffers(true);
}

const PixelBuffer* CMaskPage::WorkingImage() const
{
    const PixelBuffer* image = workspace.Working();
    return image->data ? image : nullptr;
}

PixelBuffer* CMaskPage::WorkingImage()
{
    PixelBuffer* image = workspace.Working();
    return image->data ? image : nullptr;
}

int CMaskPage::Confirm()
{
    if (!callback)
        return 0;
    const int result = callback(this);
    if (result != 0)
        RequestClose();
    return result;
}

bool CMaskPage::AskCancel()
{
    if (!callback)
        return false;
    const std::u16string text = CutoutTextOr(u"cancelmatwar", u"cancelmatwar");
    if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId)
        return false;
    if (callback(nullptr) == 0)
        return false;
    RequestClose();
    return true;
}

void CMaskPage::RequestClose()
{
    // Closing deletes the page: never from inside the handler of its own button's click.
    PostSpriteMessage(this, SM_MASK_PAGE_CLOSE, 0, 0, this);
}

int64_t CMaskPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MASK_PAGE_CLOSE) {
        if (COrvelleDlg* window = MainWindow(); window && HoldsPage(window->mainTabs, this)) {
            StopWork();
            // The page is deleted here; nothing of it may be touched afterwards.
            window->ClosePage(this);
            return 0;
        }
        return 0;
    }
    if (message && message->message == SM_BUTTON_CLICK) {
        if (message->sender == &doneButton) {
            Confirm();
            return 0;
        }
        if (message->sender == &cancelButton) {
            AskCancel();
            return 0;
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}

MaskPageMaker& MaskPageMakerHook()
{
    static MaskPageMaker maker;
    return maker;
}

// ---- Opening ---------------------------------------------------------------------------------

bool OpenMaskPage(const PixelBuffer& source16, int kind, MaskDoneCallback callback, const char16_t* sourcePath)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return false;
    const std::u16string path = sourcePath ? std::u16string(sourcePath) : std::u16string();
    // A path the page cannot hold whole is refused rather than cut to another file's name.
    if (path.size() >= static_cast<size_t>(kMaskSourcePathLength)) {
        ShowUnexpected();
        return false;
    }
    if (kind != kMaskPageChromaKey && kind != kMaskPageInsideOutside)
        return false;
    const std::u16string title = kind == kMaskPageChromaKey ? CutoutTextOr(u"pageBluescreen", u"pageBluescreen")
                                                             : CutoutTextOr(u"pageInout", u"pageInout");
    std::unique_ptr<CMaskPage> page;
    if (MaskPageMakerHook())
        page.reset(MaskPageMakerHook()(kind, title.c_str(), source16));
    if (!page) {
        ShowUnexpected();
        return false;
    }
    page->callback = callback;
    CSTabPage* source = window->mainTabs.CurrentPage();
    if (window->mainTabs.AddPage(page.get()) < 0) {
        // A page that was never added has no sprites registered beyond what ReleaseBuffers frees.
        page->ReleaseBuffers(true);
        ShowUnexpected();
        return false;
    }
    CMaskPage* added = page.release();
    std::copy(path.begin(), path.end(), added->sourcePath);
    added->sourcePath[path.size()] = 0;
    added->sourcePage = source;
    added->sourcePageKey = source ? source->registryKey.load() : 0;
    window->mainTabs.SelectPage(added, true);
    added->autoDelete = 1;
    window->InvalidateAll();
    return true;
}
