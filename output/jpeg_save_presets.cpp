#include "output/jpeg_save_presets.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/byte_io.h"
#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/safe_file.h"
#include "formats/metadata_container.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxPresetFileBytes = 64ull << 20;

bool FieldsInRange(const JpegOptimizeParams& b)
{
    return b.chromaMode <= kJpegChromaAuto && b.metadataPolicy <= 2 && b.resizeMode <= kJpegResizePixelCount &&
           b.targetMode <= kJpegTargetSearchQuality && b.quality >= 0 && b.quality <= 100 && b.smoothing >= 0 &&
           b.smoothing <= 100 && b.resizeValue >= 0 && b.targetKB >= 0;
}

}  // namespace

std::u16string JpegPreset::Name() const
{
    const char16_t* end = std::find(name, name + kJpegPresetNameUnits, u'\0');
    return std::u16string(name, end);
}

void JpegPreset::SetName(std::u16string_view text)
{
    std::fill(std::begin(name), std::end(name), u'\0');
    const size_t n = std::min(text.size(), kJpegPresetNameLength);
    std::copy_n(text.data(), n, name);
}

JpegOptimizeParams StoredJpegBlock(const JpegOptimizeParams& block)
{
    JpegOptimizeParams stored;
    std::memcpy(&stored, &block, sizeof stored);
    stored.source = nullptr;
    stored.working = nullptr;
    stored.thirdImage = nullptr;
    return stored;
}

bool SameJpegBlock(const JpegOptimizeParams& a, const JpegOptimizeParams& b)
{
    const JpegOptimizeParams x = StoredJpegBlock(a);
    const JpegOptimizeParams y = StoredJpegBlock(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool ParseJpegPresets(const uint8_t* data, size_t size, std::vector<JpegPreset>* out, std::string* error)
{
    if (!data || size < 2) {
        *error = "the preset file has no record size";
        return false;
    }
    const size_t r = LoadLE16(data);
    // A size of 0 would never advance through the file.
    if (r == 0 || r > kJpegPresetBytes) {
        *error = "the preset file's record size is not usable";
        return false;
    }
    std::vector<JpegPreset> presets;
    for (size_t at = 2; size - at >= r; at += r) {
        uint8_t raw[kJpegPresetBytes] = {};
        std::memcpy(raw, data + at, r);
        JpegPreset preset;
        std::memcpy(preset.name, raw, sizeof preset.name);
        if (!JpegOptimizeParamsFromPreset(raw + 64, sizeof(JpegOptimizeParams), &preset.block))
            continue;
        preset.name[kJpegPresetNameUnits - 1] = u'\0';
        if (!FieldsInRange(preset.block))
            continue;
        presets.push_back(preset);
    }
    *out = std::move(presets);
    return true;
}

std::vector<uint8_t> SerializeJpegPresets(const std::vector<JpegPreset>& presets)
{
    std::vector<uint8_t> bytes(2 + presets.size() * kJpegPresetBytes);
    StoreLE16(bytes.data(), static_cast<uint16_t>(kJpegPresetBytes));
    uint8_t* at = bytes.data() + 2;
    for (const JpegPreset& preset : presets) {
        JpegPreset stored;
        std::memcpy(stored.name, preset.name, sizeof stored.name);
        stored.name[kJpegPresetNameUnits - 1] = u'\0';
        stored.block = StoredJpegBlock(preset.block);
        std::memcpy(at, &stored, kJpegPresetBytes);
        at += kJpegPresetBytes;
    }
    return bytes;
}

int32_t JpegImageTargetKB(uint32_t targetKB, uint64_t estimate)
{
    const int64_t wanted = static_cast<int64_t>(targetKB) * 1024;
    const int64_t est = static_cast<int64_t>(std::min<uint64_t>(estimate, uint64_t{1} << 62));
    const int64_t bytes = std::max<int64_t>(wanted - est, 1024);
    return static_cast<int32_t>(std::min<int64_t>((bytes + 512) >> 10, std::numeric_limits<int32_t>::max()));
}

bool JpegPresetStore::MakePath()
{
    return !filePath.empty() || UserSettingsFile(userFolder, kFileName, &filePath, &lastError);
}

bool JpegPresetStore::Load()
{
    lastError.clear();
    if (!MakePath())
        return false;
    std::error_code ec;
    fs::path source = filePath;
    if (!fs::exists(source, ec)) {
        const fs::path folder = programFolder.empty() ? ExecutableFolder() : programFolder;
        if (folder.empty())
            return true;
        source = folder / kFileName;
        if (!fs::exists(source, ec))
            return true;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(source, &bytes, kMaxPresetFileBytes)) {
        lastError = source.string() + ": cannot be read";
        unreadable = source == filePath;
        return false;
    }
    if (!ParseJpegPresets(bytes.data(), bytes.size(), &presets, &lastError)) {
        lastError = source.string() + ": " + lastError;
        unreadable = source == filePath;
        return false;
    }
    unreadable = false;
    return true;
}

bool JpegPresetStore::Save()
{
    lastError.clear();
    if (filePath.empty() && !MakePath())
        return false;
    if (unreadable) {
        lastError = filePath.string() + ": left as it is, since it could not be read";
        return false;
    }
    const std::vector<uint8_t> bytes = SerializeJpegPresets(presets);
    return WriteOwnFile(filePath, bytes.data(), bytes.size(), &lastError);
}
