#include "app/contracts/cutout_pages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/shell_face.h"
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
    if (ShowMessageBox(text.c_str(), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) != kMessageYesId)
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
        if (ShellFace* shell = MainShell(); shell && shell->HoldsPage(this)) {
            StopWork();
            // The page is deleted here; nothing of it may be touched afterwards.
            shell->ClosePage(this);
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
