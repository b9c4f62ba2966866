#include "output/paper_sizes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/byte_io.h"
#include "core/own_files.h"
#include "core/program_folders.h"
#include "core/safe_file.h"

namespace fs = std::filesystem;

namespace {

// Far more presets than anyone keeps; bounds what a hostile file can make us allocate.
constexpr uintmax_t kMaxFileBytes = 1 << 20;

void TerminateName(PaperSizePreset* preset)
{
    preset->name[PaperSizePreset::kNameUnits - 1] = 0;
    bool ended = false;
    for (char16_t& unit : preset->name) {
        if (ended)
            unit = 0;
        else if (unit == 0)
            ended = true;
    }
}

double LoadDouble(const uint8_t* p)
{
    const uint64_t bits = LoadLE64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void StoreDouble(uint8_t* p, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    StoreLE64(p, bits);
}

}  // namespace

std::u16string PaperSizePreset::Name() const
{
    size_t length = 0;
    while (length < kNameUnits && name[length] != 0)
        ++length;
    return std::u16string(name, length);
}

void PaperSizePreset::SetName(std::u16string_view text)
{
    std::memset(name, 0, sizeof name);
    std::copy_n(text.data(), std::min(text.size(), kMaxNameLength), name);
}

bool UsablePaperSide(double inches)
{
    return std::isfinite(inches) && inches > 0 && inches <= PaperSizePreset::kMaxInches;
}

bool ParsePaperSizes(const uint8_t* data, size_t size, std::vector<PaperSizePreset>* out)
{
    if (size == 0) {
        out->clear();
        return true;
    }
    if (size < 2)
        return false;
    const size_t recordSize = LoadLE16(data);
    if (recordSize == 0 || recordSize > PaperSizePreset::kRecordSize)
        return false;
    std::vector<PaperSizePreset> presets;
    presets.reserve((size - 2) / recordSize);
    for (size_t at = 2; size - at >= recordSize; at += recordSize) {
        uint8_t record[PaperSizePreset::kRecordSize] = {};
        std::memcpy(record, data + at, recordSize);
        PaperSizePreset preset;
        preset.width = LoadDouble(record);
        preset.height = LoadDouble(record + 8);
        for (size_t i = 0; i < PaperSizePreset::kNameUnits; ++i)
            preset.name[i] = static_cast<char16_t>(LoadLE16(record + 16 + 2 * i));
        TerminateName(&preset);
        if (UsablePaperSide(preset.width) && UsablePaperSide(preset.height))
            presets.push_back(preset);
    }
    *out = std::move(presets);
    return true;
}

std::vector<uint8_t> SerializePaperSizes(const std::vector<PaperSizePreset>& presets)
{
    std::vector<uint8_t> bytes(2 + presets.size() * PaperSizePreset::kRecordSize, 0);
    StoreLE16(bytes.data(), PaperSizePreset::kRecordSize);
    uint8_t* record = bytes.data() + 2;
    for (const PaperSizePreset& source : presets) {
        PaperSizePreset preset = source;
        TerminateName(&preset);
        StoreDouble(record, preset.width);
        StoreDouble(record + 8, preset.height);
        for (size_t i = 0; i < PaperSizePreset::kNameUnits; ++i)
            StoreLE16(record + 16 + 2 * i, preset.name[i]);
        record += PaperSizePreset::kRecordSize;
    }
    return bytes;
}

bool PaperSizeStore::GetPath()
{
    return !filePath.empty() || UserSettingsFile(userFolder, kFileName, &filePath, &lastError);
}

bool PaperSizeStore::Load()
{
    lastError.clear();
    if (!GetPath())
        return false;
    std::vector<uint8_t> bytes;
    bool opened = false;
    fs::path source = filePath;
    bool read = ReadSmallFile(source, kMaxFileBytes, "a paper-size file", &bytes, &opened, &lastError);
    if (!opened) {
        const fs::path folder = programFolder.empty() ? ExecutableFolder() / "basic" : programFolder;
        if (folder.empty())
            return true;
        source = folder / kFileName;
        read = ReadSmallFile(source, kMaxFileBytes, "a paper-size file", &bytes, &opened, &lastError);
        if (!opened)
            return true;
    }
    if (!read || !ParsePaperSizes(bytes.data(), bytes.size(), &presets)) {
        if (read)
            lastError = source.string() + ": not a paper-size file";
        unreadable = source == filePath;
        return false;
    }
    unreadable = false;
    return true;
}

bool PaperSizeStore::Save()
{
    lastError.clear();
    if (!GetPath())
        return false;
    if (unreadable) {
        lastError = filePath.string() + ": left as it is, since it could not be read";
        return false;
    }
    const std::vector<uint8_t> bytes = SerializePaperSizes(presets);
    return WriteOwnFile(filePath, bytes.data(), bytes.size(), &lastError);
}

void PaperSizeStore::SortByArea()
{
    std::stable_sort(presets.begin(), presets.end(), [](const PaperSizePreset& a, const PaperSizePreset& b) {
        return a.width * a.height < b.width * b.height;
    });
}

PaperSizePreset* PaperSizeStore::FindByName(std::u16string_view name)
{
    for (PaperSizePreset& preset : presets)
        if (preset.Name() == name)
            return &preset;
    return nullptr;
}
