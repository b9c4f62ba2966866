#include "app/cutout_pages.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/edit_page.h"
#include "app/main_window.h"
#include "app/temp_files.h"
#include "core/byte_io.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace {

std::u16string TextOr(std::u16string_view key, std::u16string_view fallback)
{
    const char16_t* text = Resources.Text(key);
    return text && *text ? std::u16string(text) : std::u16string(fallback);
}

void ShowUnexpected()
{
    const std::u16string text = TextOr(u"unexpect", u"unexpect");
    ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
}

bool IsBgra16Image(const PixelBuffer* image)
{
    return image && image->data && image->width > 0 && image->height > 0 &&
           static_cast<int64_t>(image->byteCount) == PixelBufferBytes(image->width, image->height, 8);
}

bool HoldsPage(CSMainTabFrame& tabs, const CSTabPage* page)
{
    for (int i = 0; i < tabs.PageCount(); ++i)
        if (tabs.PageAt(i) == page)
            return true;
    return false;
}

}  // namespace

// ---- Tools -----------------------------------------------------------------------------------

bool CMaskTool::Activate(CMaskPage*)
{
    return true;
}

void CMaskTool::Deactivate() {}

// ---- Workspace -------------------------------------------------------------------------------

bool MaskWorkspace::SetImage(const PixelBuffer* source)
{
    if (!IsBgra16Image(source))
        return false;
    ScopedPixelBuffer working;
    ScopedPixelBuffer reference;
    if (!CopyBgra16Buffer(working, source) || !CopyBgra16Buffer(reference, source))
        return false;
    std::swap(*working_.get(), *working.get());
    std::swap(*reference_.get(), *reference.get());
    return true;
}

// ---- Mask undo log ---------------------------------------------------------------------------

MaskUndoLog::~MaskUndoLog()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool MaskUndoLog::WriteMask(const PixelBuffer* image, int index)
{
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    std::vector<uint8_t> bytes(count * 2);
    const Bgra16Pixel* pixels = Bgra16Pixels(image);
    for (size_t i = 0; i < count; ++i)
        StoreLE16(&bytes[2 * i], pixels[i].a);
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!file)
        return false;
    file.seekp(static_cast<std::streamoff>(bytes.size()) * index);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    return static_cast<bool>(file);
}

bool MaskUndoLog::Create(const MaskWorkspace* workspace)
{
    const PixelBuffer* image = workspace ? workspace->Working() : nullptr;
    if (!IsBgra16Image(image))
        return false;
    std::filesystem::path path = MakeTempFileName(u"his");
    if (path.empty())
        return false;
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    path_ = std::move(path);
    width_ = image->width;
    height_ = image->height;
    count_ = 0;
    if (!WriteMask(image, 0)) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
        return false;
    }
    count_ = 1;
    return true;
}

bool MaskUndoLog::Record(const MaskWorkspace* workspace)
{
    const PixelBuffer* image = workspace ? workspace->Working() : nullptr;
    if (path_.empty() || !IsBgra16Image(image) || image->width != width_ || image->height != height_)
        return false;
    if (!WriteMask(image, count_))
        return false;
    ++count_;
    return true;
}

bool MaskUndoLog::Undo(MaskWorkspace* workspace)
{
    PixelBuffer* image = workspace ? workspace->Working() : nullptr;
    if (path_.empty() || count_ < 2 || !IsBgra16Image(image) || image->width != width_ || image->height != height_)
        return false;
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    std::vector<uint8_t> bytes(count * 2);
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(bytes.size()) * (count_ - 2));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file || file.gcount() != static_cast<std::streamsize>(bytes.size()))
        return false;
    Bgra16Pixel* pixels = Bgra16Pixels(image);
    for (size_t i = 0; i < count; ++i)
        pixels[i].a = LoadLE16(&bytes[2 * i]);
    --count_;
    return true;
}

// ---- The page --------------------------------------------------------------------------------

CMaskPage::CMaskPage(const char16_t* title) : CSTabPage(title)
{
    flags = flags.load() | kCutoutPageFlag;
}

CMaskPage::~CMaskPage()
{
    SetActiveTool(nullptr);
    // The view borrows the working image: it lets go before the workspace frees it.
    if (IsSpriteAlive(&view))
        view.SetImage16(nullptr, nullptr);
    CSTabPage::ReleaseBuffers(true);
}

bool CMaskPage::OnCreate()
{
    if (!CSTabPage::OnCreate())
        return false;
    const int w = Width();
    const int h = Height();
    const RECT viewRect{0, 0, w, std::max(0, h - kMaskPageButtonHeight - 2 * kMaskPageButtonGap)};
    if (!view.Create(this, nullptr, kMaskPageViewId, &viewRect, 0))
        return false;
    AddChild(&view);
    const int top = std::max(0, h - kMaskPageButtonHeight - kMaskPageButtonGap);
    const RECT done{w - 2 * (kMaskPageButtonWidth + kMaskPageButtonGap), top, w - kMaskPageButtonWidth - 2 * kMaskPageButtonGap,
                    top + kMaskPageButtonHeight};
    const std::u16string doneText = TextOr(u"OK", u"OK");
    if (!doneButton.Create(this, nullptr, kMaskPageDoneId, &done, 1, doneText.c_str(), nullptr, 0))
        return false;
    AddChild(&doneButton);
    const RECT cancel{w - kMaskPageButtonWidth - kMaskPageButtonGap, top, w - kMaskPageButtonGap, top + kMaskPageButtonHeight};
    const std::u16string cancelText = TextOr(u"Cancel", u"Cancel");
    if (!cancelButton.Create(this, nullptr, kMaskPageCancelId, &cancel, 1, cancelText.c_str(), nullptr, 0))
        return false;
    AddChild(&cancelButton);
    RefreshImage();
    return true;
}

void CMaskPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    const int viewHeight = std::max(0, h - kMaskPageButtonHeight - 2 * kMaskPageButtonGap);
    const int top = std::max(0, h - kMaskPageButtonHeight - kMaskPageButtonGap);
    if (IsSpriteAlive(&view))
        view.SetRect(0, 0, w, viewHeight);
    if (IsSpriteAlive(&doneButton))
        doneButton.SetRect(w - 2 * (kMaskPageButtonWidth + kMaskPageButtonGap), top, kMaskPageButtonWidth,
                           kMaskPageButtonHeight);
    if (IsSpriteAlive(&cancelButton))
        cancelButton.SetRect(w - kMaskPageButtonWidth - kMaskPageButtonGap, top, kMaskPageButtonWidth,
                             kMaskPageButtonHeight);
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

bool CMaskPage::SetActiveTool(CMaskTool* tool)
{
    if (tool == activeTool_)
        return true;
    if (activeTool_)
        activeTool_->Deactivate();
    activeTool_ = nullptr;
    if (!tool)
        return true;
    if (!tool->Activate(this))
        return false;
    activeTool_ = tool;
    return true;
}

void CMaskPage::RefreshImage()
{
    if (IsSpriteAlive(&view))
        view.SetImage16(WorkingImage(), nullptr);
}

int CMaskPage::Confirm()
{
    const int result = callback ? callback(this) : 1;
    if (result != 0)
        RequestClose();
    return result;
}

void CMaskPage::Abandon()
{
    RequestClose();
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
            Abandon();
            return 0;
        }
    }
    return CSTabPage::OnSpriteMessage(message);
}

// ---- Opening ---------------------------------------------------------------------------------

bool OpenMaskPage(const PixelBuffer& source16, int kind, MaskDoneCallback callback, const char16_t* sourcePath)
{
    COrvelleDlg* window = MainWindow();
    if (!window)
        return false;
    std::unique_ptr<CMaskPage> page;
    if (kind == kMaskPageChromaKey) {
        const std::u16string title = TextOr(u"pageBluescreen", u"pageBluescreen");
        page.reset(new (std::nothrow) CBlueMaskPage(title.c_str()));
    } else if (kind == kMaskPageInsideOutside) {
        const std::u16string title = TextOr(u"pageInout", u"pageInout");
        page.reset(new (std::nothrow) CInOutMaskPage(title.c_str()));
    }
    if (!page)
        return false;
    const std::u16string path = sourcePath ? std::u16string(sourcePath) : std::u16string();
    // A path the page cannot hold whole is refused rather than cut to another file's name.
    if (path.size() >= static_cast<size_t>(kMaskSourcePathLength)) {
        ShowUnexpected();
        return false;
    }
    page->callback = callback;
    if (!page->workspace.SetImage(&source16) || !page->undoLog.Create(&page->workspace)) {
        ShowUnexpected();
        return false;
    }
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
    added->RefreshImage();
    window->mainTabs.SelectPage(added, true);
    added->autoDelete = 1;
    window->InvalidateAll();
    return true;
}
