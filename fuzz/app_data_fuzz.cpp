// The shell's readers of outside data from arbitrary bytes: config.dat, the settings file and a
// stored undo history (step records and their history file), chosen by the first byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/contracts/config_file.h"
#include "app/contracts/history_store.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "ui/settings_store.h"

namespace {

void CheckConfig(const uint8_t* data, size_t size)
{
    ConfigContents contents;
    if (ParseConfigData(data, size, &contents) != ConfigParse::Ok)
        return;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!SerializeConfigData(contents, &bytes, &error))
        __builtin_trap();  // whatever the reader takes, the writer writes
    ConfigContents again;
    if (ParseConfigData(bytes.data(), bytes.size(), &again) != ConfigParse::Ok || again.favourites != contents.favourites ||
        again.root != contents.root || again.indexedFolders != contents.indexedFolders)
        __builtin_trap();
}

void CheckSettings(const uint8_t* data, size_t size)
{
    const std::string once = SerializeSettings(ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size)));
    if (SerializeSettings(ParseSettings(once)) != once)
        __builtin_trap();  // a written file reads back to the same bytes
}

bool AddLayer(COVDoc* doc, int width, int height, uint16_t value)
{
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, width, height))
        return false;
    for (int i = 0; i < image->pixelCount; ++i)
        Bgra16Pixels(image)[i] = Bgra16Pixel{value, static_cast<uint16_t>(i), 7, 65535};
    return doc->AddLayer(image, u"layer", -1);
}

// Input: a step count, that many 1120-byte records, then the history file's bytes.
void CheckHistory(const uint8_t* data, size_t size)
{
    static const int file = memfd_create("history", MFD_CLOEXEC);
    if (file < 0 || size < 1)
        return;
    const size_t count = std::min<size_t>(data[0] % 8, (size - 1) / kHistoryStepBytes);
    std::vector<HistoryStep> steps;
    for (size_t i = 0; i < count; ++i)
        steps.push_back(DecodeHistoryStep(data + 1 + i * kHistoryStepBytes));
    const uint8_t* contents = data + 1 + count * kHistoryStepBytes;
    const size_t length = size - 1 - count * kHistoryStepBytes;
    if (ftruncate(file, 0) != 0 || (length > 0 && pwrite(file, contents, length, 0) != static_cast<ssize_t>(length)))
        return;
    COVDoc doc;
    if (!AddLayer(&doc, 24, 16, 100) || !AddLayer(&doc, 8, 8, 200))
        return;
    // Layer ids of steps are matched by value; give the fuzzer small ones to hit.
    doc.layers[0]->id = 1;
    doc.layers[1]->id = 2;
    HistoryStore store;
    store.Adopt("/proc/self/fd/" + std::to_string(file), &doc, std::move(steps));
    for (int i = store.Count() - 1; i >= 0; --i)
        store.GoToHistoryStep(i, false);
    volatile uint32_t sum = 0;
    for (const auto& layer : doc.layers)
        for (int32_t i = 0; i < layer->pixels.byteCount; i += 97)
            sum = sum + layer->pixels.data[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        CheckConfig(data + 1, size - 1);
        break;
    case 1:
        CheckSettings(data + 1, size - 1);
        break;
    default:
        CheckHistory(data + 1, size - 1);
        break;
    }
    return 0;
}
