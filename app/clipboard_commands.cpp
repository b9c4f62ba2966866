#include "app/clipboard_commands.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/clipboard_image.h"
#include "core/algorithm.h"
#include "core/colour.h"
#include "core/parallel_rows.h"
#include "core/pixel_buffer.h"
#include "core/project_block.h"
#include "platform/ui_application.h"
#include "ui/clipboard_data.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace {

std::u16string TextOrKey(std::u16string_view key)
{
    const char16_t* text = Resources.Text(key);
    return text ? std::u16string(text) : std::u16string(key);
}

void ShowError(std::u16string_view key)
{
    const std::u16string text = TextOrKey(key);
    ShowMessageBox(text.c_str(), kMessageIconError, kMessageButtonsOk);
}

// A copy being made off the user-interface thread: the layer and the selection as they were when
// the user copied, and the 8-bit picture once the dither is through. The dither diffuses each
// pixel's error into the next row, so it stays one pass; it only runs on a thread of its own.
struct ClipboardCopyJob {
    uint64_t id = 0;
    ScopedPixelBuffer pixels;
    ScopedPixelBuffer selection;
    int layerX = 0;
    int layerY = 0;
    ScopedPixelBuffer image;
    // The picture as the clipboard keeps it, moved there when it is put on it.
    std::vector<uint8_t> offered;
    int width = 0;
    int height = 0;
    bool made = false;
    std::thread worker;

    void Make()
    {
        made = MakeClipboardCopyOf(pixels, layerX, layerY, selection, image);
        if (!made)
            return;
        width = image->width;
        height = image->height;
        try {
            // Huge pages spare most of a photo's page faults: advised before the pages are touched.
            offered.reserve(static_cast<size_t>(image->byteCount));
            AdviseTransparentHugePages(offered.data(), offered.capacity());
            offered.assign(image->data, image->data + image->byteCount);
        } catch (const std::bad_alloc&) {
            made = false;
        }
        FreePixelBuffer(image);
    }
};

struct PendingClipboardCopy {
    std::unique_ptr<ClipboardCopyJob> job;
    uint64_t lastId = 0;
    // A copy still running when the program ends reads only its own buffers: it is waited for.
    ~PendingClipboardCopy()
    {
        if (job && job->worker.joinable())
            job->worker.join();
    }
};

PendingClipboardCopy& PendingCopy()
{
    static PendingClipboardCopy pending;
    return pending;
}

// Waits for the copy in flight and hands it over (null when there is none).
std::unique_ptr<ClipboardCopyJob> TakePendingCopy()
{
    std::unique_ptr<ClipboardCopyJob> job = std::move(PendingCopy().job);
    if (job && job->worker.joinable())
        job->worker.join();
    return job;
}

}  // namespace

bool ReadClipboardImage(PixelBuffer* out)
{
    // A copy the user made just before is what a paste expects to find.
    FinishClipboardCopy();
    // Our own copy is read as any bitmap would be, without making and decoding one.
    if (PixelBuffer own; ViewOwnClipboardImage(&own)) {
        if (!AllocBgra16Buffer(out, own.width, own.height))
            return false;
        ConvertBgra8ToBgra16Srgb(&own, out);
        // An opaque first pixel converts to full alpha already: nothing to mend whether or not the
        // rest agree (our own copy of a photo is opaque throughout).
        if (own.data[3] != 255 && AlphaIsUniform(&own)) {
            Bgra16Pixel* pixels = Bgra16Pixels(out);
            ParallelRows(int64_t{own.width} * own.height, 1 << 16, [pixels](int64_t first, int64_t end) {
                for (int64_t i = first; i < end; ++i)
                    pixels[i].a = 65535;
            });
        }
        return true;
    }
    for (UINT format : {CF_DIB, CF_DIBV5}) {
        size_t size = 0;
        std::unique_ptr<uint8_t[]> data = CopyClipboardData(format, &size);
        if (!data || size == 0)
            continue;
        ScopedPixelBuffer image8;
        switch (DecodeClipboardDib(data.get(), size, format == CF_DIBV5, image8)) {
        case DibReadResult::kImage:
            break;
        case DibReadResult::kEmpty:
            return false;
        case DibReadResult::kUnsupported:
        case DibReadResult::kBroken:
            ShowError(u"unsupportunPatternpaste");
            return false;
        }
        if (!AllocBgra16Buffer(out, image8->width, image8->height))
            return false;
        ConvertBgra8ToBgra16Srgb(image8, out);
        return true;
    }
    return false;
}

bool CopyToClipboard(const COVDoc* doc)
{
    // A copy still being made is replaced by this one.
    TakePendingCopy();
    const COVLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
    if (!layer || !layer->pixels.data || layer->pixels.width <= 0 || layer->pixels.height <= 0)
        return false;
    // The user goes on editing while the copy is made: it reads a snapshot, taken in bands on the
    // row workers.
    auto job = std::make_unique<ClipboardCopyJob>();
    if (!CopyBgra16Buffer(job->pixels, &layer->pixels))
        return false;
    const PixelBuffer& selection = doc->selection;
    if (selection.data && selection.width > 0 && selection.height > 0) {
        if (!AllocPlane8Buffer(job->selection, selection.width, selection.height))
            return false;
        std::memcpy(job->selection->data, selection.data, static_cast<size_t>(selection.width) * selection.height);
    }
    job->layerX = layer->x;
    job->layerY = layer->y;
    job->id = ++PendingCopy().lastId;
    ClipboardCopyJob* running = job.get();
    const uint64_t id = job->id;
    try {
        job->worker = std::thread([running, id] {
            running->Make();
            // The clipboard belongs to the user-interface thread: the picture goes on it there,
            // unless a later copy or a paste has taken this one over meanwhile.
            PostToUiThread([id] {
                if (PendingCopy().job && PendingCopy().job->id == id)
                    FinishClipboardCopy();
            });
        });
    } catch (const std::system_error&) {
        running->Make();
        PendingCopy().job = std::move(job);
        return FinishClipboardCopy();
    }
    PendingCopy().job = std::move(job);
    return true;
}

bool ClipboardCopyPending()
{
    return PendingCopy().job != nullptr;
}

bool FinishClipboardCopy()
{
    std::unique_ptr<ClipboardCopyJob> job = TakePendingCopy();
    if (!job || !job->made)
        return false;
    // The snapshot's blocks are kept warm for the layer a paste makes next.
    FreePixelBuffer(job->pixels);
    FreePixelBuffer(job->selection);
    // A paste tends to follow: its layer and its undo step's copy find blocks made ready meanwhile.
    const int64_t pastedBytes = PixelBufferBytes(job->width, job->height, 8);
    if (!PutImagePixelsOnClipboard(std::move(job->offered), job->width, job->height))
        return false;
    KeepSparePixelBlocks(pastedBytes, 2);
    return true;
}

bool PasteAsLayer(COVDoc* doc, HistoryStore* history, const std::function<void()>& dropTool)
{
    if (!doc || doc->layers.empty())
        return false;
    ScopedPixelBuffer image;
    if (!ReadClipboardImage(image))
        return false;
    // Every step stores a layer index in one byte: a 256th layer could never be saved or undone.
    if (doc->LayerCount() >= kMaxBlockCount) {
        ShowError(u"toomanylayers");
        return false;
    }
    if (dropTool)
        dropTool();
    const std::u16string name = TextOrKey(u"pastelayer");
    if (!doc->AddLayerTaking(image, name.c_str(), doc->currentLayer + 1))
        return false;
    doc->dirty = 1;
    if (history) {
        const std::u16string label = TextOrKey(u"hisPaste");
        // The step holds the new layer alone: the layers under it are as the step before stored them.
        // A layer no step can hold stays; the page tells the user.
        if (!AddHistoryStep(history, kStepLayerAdded, -1, label.c_str(), false, 0, nullptr, 0))
            history->KeepUnrecordedChange();
    }
    return true;
}
