#include "app/edit_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "app/temp_files.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/compositing.h"
#include "core/resample8.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/tab_frame.h"

namespace {

// Scales the document's composite to fit w x h (never enlarged) as an 8-bit image; an empty
// document or area gives an empty image and true. False when memory runs out.
bool FitComposite(const COVDoc& doc, int w, int h, PixelBuffer* out)
{
    FreePixelBuffer(out);
    if (w <= 0 || h <= 0)
        return true;
    ScopedPixelBuffer composite;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        if (doc.layers.empty() || doc.width <= 0 || doc.height <= 0)
            return true;
        // True alpha: the frame's skin shows through where the photo is transparent.
        if (!CompositeLayersWithAlpha(doc, composite))
            return false;
    }
    const int sw = composite->width;
    const int sh = composite->height;
    const double scale = std::min({1.0, double(w) / sw, double(h) / sh});
    const int dw = std::max(1, static_cast<int>(sw * scale));
    const int dh = std::max(1, static_cast<int>(sh * scale));
    // Average about one source cell per output pixel, capped so that huge photos stay quick.
    const int samples = std::clamp((sw + dw - 1) / dw, 1, 4);
    RectI32 whole{0, 0, 0, 0};
    return ScaleBgra16ToBgra8(composite, out, dw, dh, samples, &whole);
}

// The document block packs colour into 12-bit luma and 10-bit chroma and leaves layer masks out;
// a page that came back from its swap file changed at every tab switch. After the block the swap
// file therefore holds every layer's exact pixels and mask, which replace the packed ones on reload.
constexpr uint8_t kExactLayersMark[8] = {'D', 'V', 'E', 'X', 'A', 'C', 'T', '1'};

bool WriteExactLayers(const COVDoc& doc, BlockStream* file)
{
    std::lock_guard<std::recursive_mutex> guard(doc.lock);
    uint8_t count[4];
    StoreLE32(count, static_cast<uint32_t>(doc.layers.size()));
    if (!file->Write(kExactLayersMark, sizeof kExactLayersMark) || !file->Write(count, sizeof count))
        return false;
    for (const auto& layer : doc.layers) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        const PixelBuffer& pixels = layer->pixels;
        const PixelBuffer& mask = layer->mask;
        const bool hasMask = mask.data != nullptr;
        uint8_t header[17];
        StoreLE32(header, static_cast<uint32_t>(pixels.data ? pixels.width : 0));
        StoreLE32(header + 4, static_cast<uint32_t>(pixels.data ? pixels.height : 0));
        header[8] = hasMask ? 1 : 0;
        StoreLE32(header + 9, static_cast<uint32_t>(hasMask ? mask.width : 0));
        StoreLE32(header + 13, static_cast<uint32_t>(hasMask ? mask.height : 0));
        if (!file->Write(header, sizeof header))
            return false;
        if (pixels.data && !file->Write(pixels.data, static_cast<size_t>(pixels.byteCount)))
            return false;
        if (hasMask && !file->Write(mask.data, static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)))
            return false;
    }
    return true;
}

// Reads what WriteExactLayers wrote over the layers just loaded from the block; false when it does
// not match them.
bool ReadExactLayers(COVDoc* doc, BlockStream* file)
{
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    uint8_t mark[sizeof kExactLayersMark];
    uint8_t count[4];
    if (file->Read(mark, sizeof mark) != sizeof mark || std::memcmp(mark, kExactLayersMark, sizeof mark) != 0 ||
        file->Read(count, sizeof count) != sizeof count || LoadLE32(count) != doc->layers.size())
        return false;
    for (const auto& layer : doc->layers) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        PixelBuffer& pixels = layer->pixels;
        uint8_t header[17];
        if (file->Read(header, sizeof header) != sizeof header)
            return false;
        const int32_t width = LoadLE32s(header);
        const int32_t height = LoadLE32s(header + 4);
        if (width != (pixels.data ? pixels.width : 0) || height != (pixels.data ? pixels.height : 0))
            return false;
        if (pixels.data && (file->Remaining() < static_cast<uint64_t>(pixels.byteCount) ||
                            file->Read(pixels.data, static_cast<size_t>(pixels.byteCount)) !=
                                static_cast<size_t>(pixels.byteCount)))
            return false;
        if (header[8] == 0)
            continue;
        const int32_t maskWidth = LoadLE32s(header + 9);
        const int32_t maskHeight = LoadLE32s(header + 13);
        const int64_t maskBytes = PixelBufferBytes(maskWidth, maskHeight, 1);
        if (maskBytes < 0 || file->Remaining() < static_cast<uint64_t>(maskBytes) ||
            !AllocPlane8Buffer(&layer->mask, maskWidth, maskHeight) ||
            file->Read(layer->mask.data, static_cast<size_t>(maskBytes)) != static_cast<size_t>(maskBytes))
            return false;
    }
    return true;
}

const char16_t* TextOf(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

}  // namespace

// Shows the document's composite scaled to fit, centred over the frame's skin. The image is
// rebuilt on the UI thread and handed over under the sprite's lock, which Render holds.
class CSPagePicture : public CMessageSprite {
public:
    ~CSPagePicture() override
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&image_);
    }
    // Clicks land here and keep the focus where it was.
    bool CanFocus() override { return false; }

    bool Rebuild(const COVDoc& doc)
    {
        ScopedPixelBuffer fitted;
        const bool built = FitComposite(doc, Width(), Height(), fitted);
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            std::swap(image_, *fitted.get());
            dirty = 1;
        }
        return built;
    }
    void Drop()
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(&image_);
        dirty = 1;
    }
    // The shown image (UI thread, for the preview).
    const PixelBuffer* Image() const { return &image_; }

    bool Draw(DWORD) override
    {
        if (!dirty.load() || !backBuffer.data)
            return false;
        std::memset(backBuffer.data, 0, static_cast<size_t>(backBuffer.byteCount));
        if (image_.data) {
            const int left = (backBuffer.width - image_.width) / 2;
            const int top = (backBuffer.height - image_.height) / 2;
            const int x0 = std::max(0, -left);
            const int x1 = std::min(image_.width, backBuffer.width - left);
            for (int y = std::max(0, -top); y < image_.height && top + y < backBuffer.height; ++y)
                if (x1 > x0)
                    std::memcpy(Bgra8PixelAddress(&backBuffer, left + x0, top + y), Bgra8PixelAddress(&image_, x0, y),
                                static_cast<size_t>(x1 - x0) * 4);
        }
        RECT whole{0, 0, 0, 0};
        InvalidateRect(&whole, 1);
        return true;
    }
    void ReleaseBuffers(bool release) override
    {
        Drop();
        CMessageSprite::ReleaseBuffers(release);
    }

private:
    PixelBuffer image_{};
};

CSEditPage::CSEditPage(const char16_t* title) : CSTabPage(title)
{
    flags = flags.load() | kEditPageFlag;
}

CSEditPage::~CSEditPage()
{
    if (window)
        RemoveOwnHotKeys();
    if (picture_) {
        RemoveChild(picture_.get());
        picture_.reset();
    }
    const std::filesystem::path historyFile = history_.Path();
    ReleaseHistorySteps(&history_);
    metadata_.Clear();
    doc_.Clear();
    // Nothing reads these files once the page is gone; a closed page must not leave its photo's
    // worth of bytes in the temporary folder until the program ends.
    std::error_code ec;
    if (!historyFile.empty())
        std::filesystem::remove(historyFile, ec);
    if (!swapFilePath_.empty())
        std::filesystem::remove(swapFilePath_, ec);
}

std::function<void(CSEditPage*)>& CSEditPage::SaveCommand()
{
    static std::function<void(CSEditPage*)> command;
    return command;
}

std::function<void(CSEditPage*)>& CSEditPage::ApplyToHostHook()
{
    static std::function<void(CSEditPage*)> hook;
    return hook;
}

bool CSEditPage::OnCreate()
{
    auto picture = std::make_unique<CSPagePicture>();
    const RECT whole{0, 0, Width(), Height()};
    if (!picture->Create(this, nullptr, 1, &whole, 0))
        return false;
    AddChild(picture.get());
    picture_ = std::move(picture);
    if (!CreateHistoryFile(&history_, &doc_))
        return false;
    if (window)
        history_.frameLock = &window->frameLock;
    // The dropped steps included the saved one: nothing the history holds matches the file now.
    history_.onRestarted = [this] { savedStepIndex = -1; };
    history_.onStepRecorded = [this](int index) { NoteStepRecorded(index); };
    if (window) {
        InputRouter& router = InputRouterFor(window);
        router.AddHotKey(this, 'Z', false, false, true);
        router.AddHotKey(this, 'Y', false, false, true);
    }
    RefreshView();
    return true;
}

void CSEditPage::SetRect(int x, int y, int w, int h)
{
    const bool resized = w != Width() || h != Height();
    CSTabPage::SetRect(x, y, w, h);
    if (picture_) {
        picture_->SetRect(0, 0, w, h);
        if (resized && !swappedOut_)
            RefreshView();
    }
}

void CSEditPage::ReleaseBuffers(bool release)
{
    doc_.Clear();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
    }
    // The picture is released with the other children; the page keeps owning it.
    CSTabPage::ReleaseBuffers(release);
}

void CSEditPage::RefreshView()
{
    if (picture_ && !swappedOut_)
        picture_->Rebuild(doc_);
}

bool CSEditPage::StepHistory(int delta)
{
    const int target = history_.CurrentIndex() + delta;
    if (swappedOut_ || history_.CurrentIndex() < 0 || target < 0 || target >= history_.Count())
        return false;
    const bool replayed = GoToHistoryStep(&history_, target, true);
    // A failed replay still leaves the document at the last step applied: show that.
    RefreshView();
    return replayed;
}

void CSEditPage::NoteStepRecorded(int index)
{
    if (savedStepIndex >= index)
        savedStepIndex = -1;
}

void CSEditPage::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (key != 'Z' && key != 'Y')
        return;
    if (!IsVirtualKeyDown(VK_CONTROL) || IsVirtualKeyDown(VK_SHIFT) || IsVirtualKeyDown(VK_MENU))
        return;
    if (window && window->focus.load() == this) {
        if (echoKey_ == key) {
            echoKey_ = 0;
            return;
        }
        echoKey_ = key;
    }
    // Undo and redo wait while a tool is current; no editing tool exists on the page yet.
    StepHistory(key == 'Z' ? -1 : 1);
}

bool CSEditPage::IsModified() const
{
    return history_.CurrentIndex() != savedStepIndex;
}

void CSEditPage::MarkSaved()
{
    savedStepIndex = history_.CurrentIndex();
}

void CSEditPage::RemoveOwnHotKeys()
{
    window->RemoveHotKeys(this);
    echoKey_ = 0;
}

bool CSEditPage::CanClose()
{
    if (!IsModified()) {
        if (window)
            RemoveOwnHotKeys();
        return true;
    }
    if (hostPage) {
        const int answer = ShowMessageBox(TextOf(u"pluginapplyask"), kMessageIconWarning, kMessageButtonsYesNo);
        if (answer != kMessageYesId && answer != kMessageNoId)
            return false;
        if (answer == kMessageYesId && ApplyToHostHook())
            ApplyToHostHook()(this);
        if (window)
            RemoveOwnHotKeys();
        return true;
    }
    if (auto* frame = dynamic_cast<CSTabFrame*>(parent); frame && frame->CurrentPage() != this)
        frame->SelectPage(this, false);
    const int answer = ShowMessageBox(TextOf(u"onclosesave"), kMessageIconWarning, kMessageButtonsYesNo);
    bool closes = false;
    if (answer == kMessageNoId) {
        closes = true;
    } else if (answer == kMessageYesId && !swappedOut_ && SaveCommand()) {
        // A page whose document could not be brought back has nothing to save.
        SaveCommand()(this);
        closes = !IsModified();
    }
    if (closes && window)
        RemoveOwnHotKeys();
    return closes;
}

void CSEditPage::BuildPreview()
{
    ScopedPixelBuffer made;
    const PixelBuffer* shown = picture_ ? picture_->Image() : nullptr;
    bool built;
    if (shown && shown->data) {
        const double scale = std::min({1.0, double(kPagePreviewWidth) / shown->width,
                                       double(kPagePreviewHeight) / shown->height});
        const int w = std::max(1, static_cast<int>(shown->width * scale));
        const int h = std::max(1, static_cast<int>(shown->height * scale));
        RectI32 whole{0, 0, 0, 0};
        built = ScaleBgra8Buffer(shown, made, w, h, std::clamp((shown->width + w - 1) / w, 1, 4), &whole);
    } else {
        built = FitComposite(doc_, kPagePreviewWidth, kPagePreviewHeight, made);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(preview_);
    if (built)
        std::swap(*preview_.get(), *made.get());
}

bool CSEditPage::SwapOut()
{
    if (swapFilePath_.empty()) {
        swapFilePath_ = makeSwapFileName ? makeSwapFileName() : MakeTempFileName(u"pagemem");
        if (swapFilePath_.empty())
            return false;
    }
    FileBlockStream file;
    if (file.OpenForWriting(swapFilePath_) && doc_.Serialize(&file, false, true) && WriteExactLayers(doc_, &file) &&
        file.Close())
        return true;
    std::error_code ec;
    std::filesystem::remove(swapFilePath_, ec);
    swapFilePath_.clear();
    return false;
}

void CSEditPage::OnDeactivate()
{
    if (swappedOut_ || doc_.layers.empty())
        return;
    BuildPreview();
    if (!SwapOut())
        return;
    doc_.Clear();
    swappedOut_ = true;
    if (picture_)
        picture_->Drop();
}

bool CSEditPage::OnActivate()
{
    if (!swappedOut_)
        return true;
    FileBlockStream file;
    if (!file.OpenForReading(swapFilePath_) || !doc_.Serialize(&file, true, true))
        return false;
    if (!ReadExactLayers(&doc_, &file)) {
        // Half a document is no document: the page stays in the background, its file kept.
        doc_.Clear();
        return false;
    }
    swappedOut_ = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
    }
    RefreshView();
    return true;
}

const PixelBuffer* CSEditPage::PreviewImage()
{
    return preview_.get()->data ? preview_.get() : nullptr;
}
