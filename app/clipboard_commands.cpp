#include "app/clipboard_commands.h"

#include <string>

#include "app/clipboard_image.h"
#include "core/colour.h"
#include "core/parallel_rows.h"
#include "core/pixel_buffer.h"
#include "core/project_block.h"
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

}  // namespace

bool ReadClipboardImage(PixelBuffer* out)
{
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
    ScopedPixelBuffer image;
    if (!MakeClipboardCopy(doc, image))
        return false;
    // A paste tends to follow: its layer and its undo step's copy find blocks made ready meanwhile.
    const int64_t pastedBytes = PixelBufferBytes(image->width, image->height, 8);
    if (!PutImageOnClipboard(image))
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
        AddHistoryStep(history, kStepLayerAdded, -1, label.c_str(), false, 0, nullptr, 0);
    }
    return true;
}
