#include "dialogs/ratio_presets.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/byte_io.h"
#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/safe_file.h"

namespace fs = std::filesystem;

namespace {

// Far beyond any list a person keeps (about 14 000 presets); it bounds what a hostile file of
// one-byte records could make us allocate.
constexpr uintmax_t kMaxFileBytes = 1 << 20;

void ZeroNameTail(RatioPreset* preset)
{
    preset->name[RatioPreset::kNameUnits - 1] = 0;
    bool ended = false;
    for (char16_t& unit : preset->name) {
        if (ended)
            unit = 0;
        else if (unit == 0)
            ended = true;
    }
}

}  // namespace

std::u16string RatioPreset::Name() const
{
    size_t length = 0;
    while (length < kNameUnits && name[length] != 0)
        ++length;
    return std::u16string(name, length);
}

void RatioPreset::SetName(std::u16string_view text)
{
    std::memset(name, 0, sizeof name);
    const size_t length = std::min(text.size(), kMaxNameLength);
    std::copy_n(text.data(), length, name);
}

bool ParseRatioPresets(const uint8_t* data, size_t size, std::vector<RatioPreset>* out)
{
    if (size == 0) {
        out->clear();
        return true;
    }
    if (size < 2)
        return false;
    const size_t recordSize = LoadLE16(data);
    if (recordSize == 0 || recordSize > RatioPreset::kRecordSize)
        return false;
    std::vector<RatioPreset> presets;
    presets.reserve((size - 2) / recordSize);
    for (size_t at = 2; size - at >= recordSize; at += recordSize) {
        uint8_t record[RatioPreset::kRecordSize] = {};
        std::memcpy(record, data + at, recordSize);
        RatioPreset preset;
        for (size_t i = 0; i < RatioPreset::kNameUnits; ++i)
            preset.name[i] = static_cast<char16_t>(LoadLE16(record + 2 * i));
        ZeroNameTail(&preset);
        preset.width = std::max<int32_t>(0, LoadLE32s(record + 64));
        preset.height = std::max<int32_t>(0, LoadLE32s(record + 68));
        presets.push_back(preset);
    }
    *out = std::move(presets);
    return true;
}

std::vector<uint8_t> SerializeRatioPresets(const std::vector<RatioPreset>& presets)
{
    std::vector<uint8_t> bytes(2 + presets.size() * RatioPreset::kRecordSize, 0);
    StoreLE16(bytes.data(), RatioPreset::kRecordSize);
    uint8_t* record = bytes.data() + 2;
    for (const RatioPreset& source : presets) {
        RatioPreset preset = source;
        ZeroNameTail(&preset);
        for (size_t i = 0; i < RatioPreset::kNameUnits; ++i)
            StoreLE16(record + 2 * i, preset.name[i]);
        StoreLE32(record + 64, static_cast<uint32_t>(preset.width));
        StoreLE32(record + 68, static_cast<uint32_t>(preset.height));
        record += RatioPreset::kRecordSize;
    }
    return bytes;
}

bool RatioPresetList::EnsurePath()
{
    return !filePath_.empty() || UserSettingsFile(userFolder_, kFileName, &filePath_, &lastError_);
}

bool RatioPresetList::Load()
{
    lastError_.clear();
    if (!EnsurePath())
        return false;
    std::vector<uint8_t> bytes;
    bool opened = false;
    fs::path source = filePath_;
    bool read = ReadSmallFile(source, kMaxFileBytes, "a preset file", &bytes, &opened, &lastError_);
    if (!opened) {
        const fs::path folder = programFolder_.empty() ? ExecutableFolder() : programFolder_;
        if (folder.empty())
            return true;
        source = folder / kFileName;
        read = ReadSmallFile(source, kMaxFileBytes, "a preset file", &bytes, &opened, &lastError_);
        if (!opened)
            return true;
    }
    if (!read)
        return false;
    if (!ParseRatioPresets(bytes.data(), bytes.size(), &presets_)) {
        lastError_ = source.string() + ": not a ratio preset file";
        return false;
    }
    return true;
}

bool RatioPresetList::Save()
{
    lastError_.clear();
    if (!EnsurePath())
        return false;
    const std::vector<uint8_t> bytes = SerializeRatioPresets(presets_);
    return WriteOwnFile(filePath_, bytes.data(), bytes.size(), &lastError_);
}

void RatioPresetList::SortByName()
{
    std::stable_sort(presets_.begin(), presets_.end(), [](const RatioPreset& a, const RatioPreset& b) {
        return a.Name() < b.Name();
    });
}

RatioPreset* RatioPresetList::FindByName(std::u16string_view name)
{
    for (RatioPreset& preset : presets_)
        if (preset.Name() == name)
            return &preset;
    return nullptr;
}

bool RatioPresetList::RemoveBySize(uint32_t width, uint32_t height)
{
    const auto match = std::find_if(presets_.begin(), presets_.end(), [&](const RatioPreset& preset) {
        return static_cast<uint32_t>(preset.width) == width && static_cast<uint32_t>(preset.height) == height;
    });
    if (match == presets_.end())
        return false;
    presets_.erase(match);
    return true;
}
