#include "output/scheme_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/byte_io.h"
#include "core/own_files.h"
#include "core/safe_file.h"
#include "core/text16.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

// Takes one record body (id, size word, parameters; L bytes). False when it is damaged or the
// step cannot be kept, which ends the reading.
bool TakeRecord(SchemeData* scheme, const uint8_t* body, uint32_t length)
{
    if (length < kSchemeRecordFields)
        return false;
    const uint16_t id = LoadLE16(body);
    const uint32_t size = LoadLE32(body + 2);
    // The size word is untrusted: a block never reaches past its own record.
    if (size > length - kSchemeRecordFields)
        return false;
    return scheme->AppendStep(id, body + kSchemeRecordFields, size);
}

}  // namespace

bool SchemeData::AppendStep(uint16_t stepId, const uint8_t* bytes, uint32_t size)
{
    if (steps.size() >= kSchemeMaxSteps || (size && !bytes))
        return false;
    std::unique_ptr<SchemeStep> step(new (std::nothrow) SchemeStep);
    if (!step)
        return false;
    step->stepId = stepId;
    step->paramSize = size;
    if (size < kSchemeInlineBytes) {
        if (size)
            std::memcpy(step->params, bytes, size);
    } else {
        try {
            step->heapParams.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    try {
        steps.push_back(std::move(step));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

size_t SchemeData::AppendRecords(const uint8_t* bytes, size_t size)
{
    size_t taken = 0;
    size_t at = 0;
    while (bytes && size - at >= 4) {
        const uint32_t length = LoadLE32(bytes + at);
        if (length > kSchemeMaxRecord || size - at - 4 < length)
            break;
        if (!TakeRecord(this, bytes + at + 4, length))
            break;
        at += 4 + static_cast<size_t>(length);
        ++taken;
    }
    return taken;
}

bool SchemeData::Load(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in)
        return false;
    std::vector<uint8_t> body(kSchemeMaxRecord);
    for (;;) {
        uint8_t head[4];
        if (std::fread(head, 1, 4, in.get()) != 4)
            break;
        const uint32_t length = LoadLE32(head);
        if (length > kSchemeMaxRecord || std::fread(body.data(), 1, length, in.get()) != length)
            break;
        if (!TakeRecord(this, body.data(), length))
            break;
    }
    // A folder cannot be read as a file even though it opens.
    if (std::ferror(in.get()))
        return false;
    path = file;
    std::u16string stem = PathToUtf16(file.stem());
    if (stem.size() > kSchemeNameUnits)
        stem.resize(kSchemeNameUnits);
    name = stem;
    isFolder = false;
    return true;
}

std::vector<uint8_t> EncodeSchemeRecords(const SchemeData& scheme)
{
    std::vector<uint8_t> out;
    for (const auto& step : scheme.steps) {
        // Never more than the step holds, whatever its size field says.
        const uint32_t held = step->heapParams.empty() ? static_cast<uint32_t>(kSchemeInlineBytes)
                                                       : static_cast<uint32_t>(step->heapParams.size());
        const uint32_t size = step->paramSize < held ? step->paramSize : held;
        const size_t at = out.size();
        out.resize(at + 4 + kSchemeRecordFields + size);
        StoreLE32(out.data() + at, size + kSchemeRecordFields);
        StoreLE16(out.data() + at + 4, step->stepId);
        StoreLE32(out.data() + at + 6, size);
        if (size)
            std::memcpy(out.data() + at + 10, step->Bytes(), size);
    }
    return out;
}

bool WriteSchemeFile(const SchemeData& scheme, const std::filesystem::path& file, std::string* error, bool ownFolder)
{
    const std::vector<uint8_t> bytes = EncodeSchemeRecords(scheme);
    return ownFolder ? WriteOwnFile(file, bytes.data(), bytes.size(), error)
                     : WriteFileSafely(file, bytes.data(), bytes.size(), error);
}
