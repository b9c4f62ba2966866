#include "app/contracts/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "app/contracts/step_data.h"
#include "app/contracts/temp_files.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/parallel_rows.h"
#include "core/pixel_buffer.h"
#include "core/project_block.h"
#include "core/text16.h"

static_assert(sizeof(HistoryStepLayout) == kHistoryStepBytes);
static_assert(offsetof(HistoryStepLayout, label) == 0);
static_assert(offsetof(HistoryStepLayout, dataOffset) == 64);
static_assert(offsetof(HistoryStepLayout, dataSize) == 68);
static_assert(offsetof(HistoryStepLayout, kind) == 72);
static_assert(offsetof(HistoryStepLayout, layerIndex) == 73);
static_assert(offsetof(HistoryStepLayout, encoding) == 74);
static_assert(offsetof(HistoryStepLayout, layerId) == 76);
static_assert(offsetof(HistoryStepLayout, replayable) == 80);
static_assert(offsetof(HistoryStepLayout, stepId) == 82);
static_assert(offsetof(HistoryStepLayout, params) == 84);
static_assert(offsetof(HistoryStepLayout, paramSize) == 1108);
static_assert(offsetof(HistoryStepLayout, separateParams) == 1112);

namespace {

// Reads or writes the history file at a position through the document block's stream interface.
// Every short or failed write is remembered, so a step is stored only when all of its bytes are.
class HistoryFileStream : public BlockStream {
public:
    HistoryFileStream(int fd, uint64_t position, uint64_t readLimit)
        : fd_(fd), position_(position), end_(position + readLimit)
    {
    }

    size_t Read(void* buffer, size_t count) override
    {
        count = static_cast<size_t>(std::min<uint64_t>(count, Remaining()));
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done,
                                        static_cast<off_t>(position_));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
            position_ += static_cast<uint64_t>(got);
        }
        return done;
    }

    bool Write(const void* buffer, size_t count) override
    {
        if (failed_)
            return false;
        const size_t done = WriteAllAt(fd_, buffer, count, position_, &error_);
        position_ += done;
        written_ += done;
        failed_ = done < count;
        return !failed_;
    }

    uint64_t Remaining() const override { return end_ > position_ ? end_ - position_ : 0; }

    bool Failed() const { return failed_; }
    int ErrorNumber() const { return error_; }
    uint64_t Written() const { return written_; }

private:
    int fd_;
    uint64_t position_;
    uint64_t end_;
    uint64_t written_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes and reports whether the close succeeded (a late write error shows up here).
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

void StoreLabel(char16_t* out, const char16_t* label)
{
    std::fill_n(out, kStepLabelUnits, u'\0');
    if (!label)
        return;
    const size_t length = Text16Length(label, kStepLabelKeptUnits + 1);
    if (length <= static_cast<size_t>(kStepLabelKeptUnits)) {
        std::copy_n(label, length, out);
        return;
    }
    std::copy_n(label, kStepLabelKeptUnits - 1, out);
    out[kStepLabelKeptUnits - 1] = u'.';
    out[kStepLabelKeptUnits] = u'.';
}

bool FitsInt16(int32_t v)
{
    return v >= INT16_MIN && v <= INT16_MAX;
}

// The 80 bytes that begin a layer's record in the document block.
bool EncodeLayerAttributes(const COVLayer& layer, uint8_t* record)
{
    if (!FitsInt16(layer.x) || !FitsInt16(layer.y))
        return false;
    std::memset(record, 0, kLayerAttributeRecordBytes);
    record[0] = 1;
    record[1] = kLayerRecordMark;
    StoreLE16(record + 2, static_cast<uint16_t>(layer.x));
    StoreLE16(record + 4, static_cast<uint16_t>(layer.y));
    record[6] = layer.mask.data ? 1 : 0;
    bool ended = false;
    for (int i = 0; i < kLayerNameLength; ++i) {
        const char16_t c = ended ? 0 : layer.name[i];
        ended |= c == 0;
        StoreLE16(record + 8 + 2 * i, static_cast<uint16_t>(c));
    }
    record[72] = layer.opacity;
    record[73] = layer.blendMode;
    record[74] = layer.visible;
    record[75] = static_cast<uint8_t>(layer.positioned);
    StoreLE32(record + 76, layer.id);
    return true;
}

// Normalises r and clips it to a width x height layer.
StepRect ClipRect(StepRect r, int32_t width, int32_t height)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, 0, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, 0, height);
    return r;
}

bool IsEmpty(const StepRect& r)
{
    return r.left == r.right || r.top == r.bottom;
}

// What the system could still give without swapping (MemAvailable), or INT64_MAX when unknown.
int64_t AvailableMemoryBytes()
{
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file)
        return INT64_MAX;
    char line[128];
    long long kib = -1;
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1)
            break;
    std::fclose(file);
    return kib < 0 ? INT64_MAX : static_cast<int64_t>(kib) * 1024;
}

int FindLayerById(const COVDoc& doc, int32_t id)
{
    for (int i = 0; i < doc.LayerCount(); ++i)
        if (static_cast<int32_t>(doc.layers[static_cast<size_t>(i)]->id) == id)
            return i;
    return -1;
}

} // namespace

const uint8_t* HistoryStep::Parameters() const
{
    if (paramSize <= 0)
        return nullptr;
    if (static_cast<size_t>(paramSize) <= kStepParamBytes)
        return params;
    return separateParams.size() == static_cast<size_t>(paramSize) ? separateParams.data() : nullptr;
}

StepRect HistoryStep::Rect() const
{
    return StepRect{LoadLE32s(params), LoadLE32s(params + 4), LoadLE32s(params + 8), LoadLE32s(params + 12)};
}

void EncodeHistoryStep(const HistoryStep& step, uint8_t* out)
{
    std::memset(out, 0, kHistoryStepBytes);
    for (int i = 0; i < kStepLabelUnits; ++i)
        StoreLE16(out + offsetof(HistoryStepLayout, label) + 2 * i, static_cast<uint16_t>(step.label[i]));
    StoreLE32(out + offsetof(HistoryStepLayout, dataOffset), step.dataOffset);
    StoreLE32(out + offsetof(HistoryStepLayout, dataSize), step.dataSize);
    out[offsetof(HistoryStepLayout, kind)] = step.kind;
    out[offsetof(HistoryStepLayout, layerIndex)] = step.layerIndex;
    out[offsetof(HistoryStepLayout, encoding)] = step.encoding;
    StoreLE32(out + offsetof(HistoryStepLayout, layerId), static_cast<uint32_t>(step.layerId));
    out[offsetof(HistoryStepLayout, replayable)] = step.replayable;
    StoreLE16(out + offsetof(HistoryStepLayout, stepId), step.stepId);
    std::memcpy(out + offsetof(HistoryStepLayout, params), step.params, kStepParamBytes);
    StoreLE32(out + offsetof(HistoryStepLayout, paramSize), static_cast<uint32_t>(step.paramSize));
    // The pointer slot stays 0: a pointer means nothing outside this run.
}

HistoryStep DecodeHistoryStep(const uint8_t* in)
{
    HistoryStep step;
    for (int i = 0; i < kStepLabelUnits; ++i)
        step.label[i] = static_cast<char16_t>(LoadLE16(in + offsetof(HistoryStepLayout, label) + 2 * i));
    step.label[kStepLabelUnits - 1] = 0;
    step.dataOffset = LoadLE32(in + offsetof(HistoryStepLayout, dataOffset));
    step.dataSize = LoadLE32(in + offsetof(HistoryStepLayout, dataSize));
    step.kind = in[offsetof(HistoryStepLayout, kind)];
    step.layerIndex = in[offsetof(HistoryStepLayout, layerIndex)];
    step.encoding = in[offsetof(HistoryStepLayout, encoding)];
    step.layerId = LoadLE32s(in + offsetof(HistoryStepLayout, layerId));
    step.replayable = in[offsetof(HistoryStepLayout, replayable)];
    step.stepId = LoadLE16(in + offsetof(HistoryStepLayout, stepId));
    std::memcpy(step.params, in + offsetof(HistoryStepLayout, params), kStepParamBytes);
    step.paramSize = LoadLE32s(in + offsetof(HistoryStepLayout, paramSize));
    return step;
}

std::atomic<int64_t> HistoryStore::defaultBackgroundStepPixels{4000000};

HistoryStore::HistoryStore() : directStepLayerBytes(LargestSparePixelBlockBytes())
{
    makeFileName = [] { return MakeTempFileName(u"his"); };
}

// A step being written in the background: the copy it writes from and what the write found.
struct HistoryStore::PendingWrite {
    std::unique_ptr<COVDoc> source;
    HistoryStep step;  // as appended; the write fills its data fields
    uint64_t offset = 0;
    double cost = 0;
    std::vector<StepChunk> known;
    std::string error;
    bool ok = false;
    std::atomic<bool> done{false};
    std::atomic<bool> givenUp{false};
    std::thread thread;
};

HistoryStore::~HistoryStore()
{
    DropStepAhead();
    if (pending_ && pending_->thread.joinable()) {
        pending_->givenUp = true;  // nothing reads the step of a store that goes
        pending_->thread.join();
    }
}

bool HistoryStore::Fail(std::string message)
{
    error_ = std::move(message);
    return false;
}

bool HistoryStore::CreateHistoryFile(COVDoc* doc)
{
    DropStepAhead();
    const std::filesystem::path path = makeFileName ? makeFileName() : std::filesystem::path();
    if (path.empty())
        return Fail("cannot make a history file name");
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !fd.Close())
        return Fail("cannot create the history file " + path.string() + ": " + std::strerror(errno));
    path_ = path;
    doc_ = doc;
    return true;
}

void HistoryStore::Adopt(const std::filesystem::path& path, COVDoc* doc, std::vector<HistoryStep> steps)
{
    FinishPendingStep();
    path_ = path;
    doc_ = doc;
    steps_ = std::move(steps);
    for (HistoryStep& step : steps_)
        step.separateParams.clear();
    current_ = -1;
    cost_ = 0;
    unrecordedChange_ = false;
}

bool HistoryStore::FillRecord(HistoryStep* step, int kind, int layerIndex, const char16_t* label, bool replayable,
                              uint16_t stepId, const void* params, int32_t paramSize)
{
    StoreLabel(step->label, label);
    step->kind = static_cast<uint8_t>(kind);
    const int index = layerIndex == -1 ? doc_->currentLayer : layerIndex;
    if (kind == kStepLayer || kind == kStepLayerRect || kind == kStepLayerAdded) {
        // The layer is taken by its full index; one that does not exist records nothing.
        if (!doc_->GetLayer(index))
            return Fail("no layer " + std::to_string(index) + " to record");
    }
    step->layerIndex = static_cast<uint8_t>(std::clamp(index, 0, 255));
    if (kind == kStepLayerRect) {
        if (!params || paramSize < static_cast<int32_t>(sizeof(StepRect)))
            return Fail("a rectangle step needs its rectangle");
        StepRect rect;
        std::memcpy(&rect, params, sizeof rect);
        const COVLayer* layer = doc_->GetLayer(index);
        if (!IsEmpty(rect)) {
            rect = ClipRect(rect, layer->pixels.width, layer->pixels.height);
            if (IsEmpty(rect))
                return Fail("the rectangle lies outside the layer");
        }
        StoreLE32(step->params, static_cast<uint32_t>(rect.left));
        StoreLE32(step->params + 4, static_cast<uint32_t>(rect.top));
        StoreLE32(step->params + 8, static_cast<uint32_t>(rect.right));
        StoreLE32(step->params + 12, static_cast<uint32_t>(rect.bottom));
        step->replayable = 0;
        step->stepId = stepId;
        return true;
    }
    if (!replayable)
        return true;
    if (paramSize < 0 || (paramSize > 0 && !params))
        return Fail("bad parameter block");
    step->replayable = 1;
    step->stepId = stepId;
    step->paramSize = paramSize;
    if (static_cast<size_t>(paramSize) <= kStepParamBytes) {
        if (paramSize > 0)
            std::memcpy(step->params, params, static_cast<size_t>(paramSize));
    } else {
        const uint8_t* bytes = static_cast<const uint8_t*>(params);
        step->separateParams.assign(bytes, bytes + paramSize);
    }
    return true;
}

void HistoryStore::CutAfterCurrent()
{
    const size_t keep = current_ < 0 ? 0 : static_cast<size_t>(current_) + 1;
    if (keep >= steps_.size())
        return;
    steps_.resize(keep);
    if (onStepsCut)
        onStepsCut();
}

bool HistoryStore::WriteStepData(const std::filesystem::path& path, uint64_t offset, HistoryStep* step,
                                 double* cost, std::vector<StepChunk> known)
{
    std::string why;
    return WriteStepDataFrom(doc_, path, offset, step, cost, std::move(known), &why, nullptr,
                             PackedQuickly(step->kind, step->layerIndex)) ||
           Fail(why);
}

std::vector<COVLayer*> HistoryStore::StepLayers(int kind, int layerIndex) const
{
    std::vector<COVLayer*> layers;
    if (kind == kStepDocument) {
        for (const auto& layer : doc_->layers)
            layers.push_back(layer.get());
    } else if (kind == kStepLayer || kind == kStepLayerAdded) {
        if (COVLayer* layer = doc_->GetLayer(layerIndex))
            layers.push_back(layer);
    }
    return layers;
}

bool HistoryStore::PacksQuickly(int64_t largestLayerBytes) const
{
    // Not a step written at once because memory is short: its larger data would take more of it
    // where the temporary folder lives in memory.
    return largestLayerBytes > directStepLayerBytes;
}

bool HistoryStore::PackedQuickly(int kind, int layerIndex) const
{
    std::lock_guard<std::recursive_mutex> guard(doc_->lock);
    int64_t largest = 0;
    for (const COVLayer* layer : StepLayers(kind, layerIndex))
        largest = std::max<int64_t>(largest, layer->pixels.byteCount);
    return PacksQuickly(largest);
}

bool HistoryStore::WriteStepDataFrom(COVDoc* source, const std::filesystem::path& path, uint64_t offset,
                                     HistoryStep* step, double* cost, std::vector<StepChunk> known,
                                     std::string* error, StepPackGate* gate, bool quick,
                                     const std::atomic<bool>* givenUp)
{
    auto Fail = [error](std::string message) {
        *error = std::move(message);
        return false;
    };
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        return Fail("cannot open the history file " + path.string() + ": " + std::strerror(errno));
    // Pixels are packed, and kept exactly; the attribute records are small and stay as they are.
    step->encoding = step->kind == kStepAttributes ? kStepDataRaw : kStepDataExact;
    HistoryFileStream rawStream(fd.get(), offset, 0);
    PackedStepWriter packedStream(fd.get(), offset, std::move(known), gate, quick);
    packedStream.exactPixels = true;
    packedStream.givenUp = givenUp;
    const bool packed = step->encoding != kStepDataRaw;
    BlockStream& stream = packed ? static_cast<BlockStream&>(packedStream) : rawStream;
    const double area = source->width > 0 && source->height > 0
                            ? static_cast<double>(source->width) * static_cast<double>(source->height)
                            : 1.0;
    bool ok = false;
    std::string why;
    {
        std::lock_guard<std::recursive_mutex> guard(source->lock);
        COVLayer* layer = source->GetLayer(step->layerIndex);
        switch (step->kind) {
        case kStepLayer:
            step->layerId = static_cast<int32_t>(layer->id);
            ok = layer->Serialize(&stream, false);
            *cost += static_cast<double>(layer->pixels.width) * layer->pixels.height / area;
            break;
        case kStepLayerRect: {
            step->layerId = static_cast<int32_t>(layer->id);
            const StepRect rect = step->Rect();
            if (IsEmpty(rect)) {
                ok = layer->Serialize(&stream, false);
                *cost += static_cast<double>(layer->pixels.width) * layer->pixels.height / area;
                break;
            }
            ScopedPixelBuffer block;
            const int width = rect.right - rect.left;
            const int height = rect.bottom - rect.top;
            std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
            if (!layer->pixels.data || !AllocBgra16Buffer(block, width, height)) {
                why = "cannot copy the changed rectangle";
                break;
            }
            for (int y = 0; y < height; ++y)
                std::copy_n(Bgra16Row(&layer->pixels, rect.top + y) + rect.left, width, Bgra16Row(block, y));
            ok = WritePackedImage(block, &stream);
            *cost += static_cast<double>(width) * height / area;
            break;
        }
        case kStepLayerAdded: {
            step->layerId = static_cast<int32_t>(layer->id);
            uint8_t head[6];
            StoreLE16(head, static_cast<uint16_t>(std::max(source->currentLayer, 0)));
            StoreLE32(head + 2, layer->typeFlags);
            ok = stream.Write(head, sizeof head) && layer->Serialize(&stream, false);
            *cost += static_cast<double>(layer->pixels.width) * layer->pixels.height / area;
            break;
        }
        case kStepAttributes: {
            step->layerId = -1;
            uint8_t head[4];
            StoreLE16(head, static_cast<uint16_t>(source->LayerCount()));
            StoreLE16(head + 2, static_cast<uint16_t>(std::max(source->currentLayer, 0)));
            ok = source->LayerCount() <= kMaxBlockCount && stream.Write(head, sizeof head);
            for (const auto& each : source->layers) {
                uint8_t record[kLayerAttributeRecordBytes];
                ok = ok && EncodeLayerAttributes(*each, record) && stream.Write(record, sizeof record);
            }
            break;
        }
        case kStepDocument:
            step->layerId = -1;
            ok = source->Serialize(&stream, false, false);
            if (!ok)
                why = source->lastError;
            *cost = 0;
            break;
        default:
            why = "unknown step kind " + std::to_string(step->kind);
            break;
        }
    }
    if (ok && packed)
        packedStream.Finish();
    const bool closed = fd.Close();
    const bool failed = packed ? packedStream.Failed() : rawStream.Failed();
    const int number = packed ? packedStream.ErrorNumber() : rawStream.ErrorNumber();
    const uint64_t written = packed ? packedStream.Written() : rawStream.Written();
    if (failed)
        return Fail("cannot write the history file: " + std::string(std::strerror(number)));
    if (!ok)
        return Fail(why.empty() ? "cannot record the step" : why);
    if (!closed)
        return Fail("cannot write the history file: " + std::string(std::strerror(errno)));
    if (written == 0 || written > UINT32_MAX)
        return Fail("the step's data is empty or too large");
    step->dataOffset = static_cast<uint32_t>(offset);
    step->dataSize = static_cast<uint32_t>(written);
    return true;
}

bool HistoryStore::FarFromLimit(uint64_t offset, int64_t pixels) const
{
    // Packed data never grows to twice its raw bytes: far enough below the offset limit, a step
    // cannot need the roll-over, which must write the document as it is now.
    const uint64_t bound = static_cast<uint64_t>(pixels) * 8 * 2 + (uint64_t{1} << 20);
    return offset + bound < dataLimit;
}

bool HistoryStore::WrittenWhileCallerWaits(int64_t largestLayerBytes, int64_t bytes) const
{
    // A layer no spare block is kept for is copied into pages faulted in one by one, and the copy
    // holds it twice until written; a copy that would take half of what is free could push the
    // system to swap. Packing from the document costs the caller a few times the copy's time but
    // only the packer's batches in memory.
    return largestLayerBytes > directStepLayerBytes || bytes > AvailableMemoryBytes() / 2;
}

bool HistoryStore::StartBackgroundWrite(const HistoryStep& step, uint64_t offset, double cost,
                                        std::vector<StepChunk>* known)
{
    if (step.kind != kStepLayer && step.kind != kStepLayerAdded && step.kind != kStepDocument)
        return false;
    std::lock_guard<std::recursive_mutex> guard(doc_->lock);
    const std::vector<COVLayer*> layers = StepLayers(step.kind, step.layerIndex);
    int64_t pixels = 0;
    int64_t bytes = 0;
    int64_t largest = 0;
    for (COVLayer* layer : layers) {
        pixels += static_cast<int64_t>(layer->pixels.width) * layer->pixels.height;
        largest = std::max<int64_t>(largest, layer->pixels.byteCount);
        bytes += int64_t{layer->pixels.byteCount} + (layer->mask.data ? layer->mask.byteCount : 0);
    }
    if (layers.empty() || pixels < backgroundStepPixels || !FarFromLimit(offset, pixels) ||
        WrittenWhileCallerWaits(largest, bytes))
        return false;

    auto source = std::make_unique<COVDoc>();
    source->width = doc_->width;
    source->height = doc_->height;
    // A layer step's copy holds its one layer; an added layer's step also stores the current index.
    source->currentLayer = step.kind == kStepLayer ? 0 : doc_->currentLayer;
    std::copy(std::begin(doc_->path), std::end(doc_->path), std::begin(source->path));
    // The copy's layers take no ids of their own: later layers are numbered as they would have been.
    const uint32_t nextId = LayerCounter.load();
    bool copied = true;
    for (COVLayer* layer : layers) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        std::unique_ptr<COVLayer> copy = MakeLayerOfType(layer->typeFlags);
        copied = copy && copy->CopyFrom(layer);
        if (!copied)
            break;
        copy->id = layer->id;
        source->layers.push_back(std::move(copy));
    }
    uint32_t afterCopies = nextId + static_cast<uint32_t>(source->layers.size()) + (copied ? 0 : 1);
    LayerCounter.compare_exchange_strong(afterCopies, nextId);
    if (!copied)
        return false;
    // The copy took a kept photo-sized block (or had a fresh one cleared here): the next edit of a
    // layer this size, a paste's or a turn's new buffer, finds one made ready off this thread.
    for (const auto& layer : source->layers)
        KeepSparePixelBlocks(layer->pixels.byteCount, 1);

    pending_ = std::make_unique<PendingWrite>();
    PendingWrite* job = pending_.get();
    job->source = std::move(source);
    job->step = step;
    job->offset = offset;
    job->cost = cost;
    job->known = std::move(*known);
    // No thread can be had when memory runs short: the step is then written while the caller waits.
    try {
        job->thread = std::thread([job, path = path_, written = onStepWritten, before = beforeBackgroundWrite] {
            if (before)
                before(job->givenUp);
            // The frames that show the edit come first: packing gives the row workers up to them.
            BackgroundBandsScope background;
            HistoryStep work = job->step;
            if (work.kind != kStepDocument)
                work.layerIndex = 0;  // the copy holds that one layer
            job->ok = WriteStepDataFrom(job->source.get(), path, job->offset, &work, &job->cost, std::move(job->known),
                                        &job->error, nullptr, false, &job->givenUp);
            work.layerIndex = job->step.layerIndex;
            job->step = std::move(work);
            job->source.reset();
            job->done = true;
            if (written)
                written();
        });
    } catch (const std::system_error&) {
        pending_.reset();
        return false;
    }
    return true;
}

// ---- A step packed ahead ------------------------------------------------------------------------

namespace {

// Collects what a document block holds before its first layer's pixels: every byte written until
// the pixels' bytes (exact, as a step stores them) are asked for, and how many of them.
class BlockHead final : public BlockStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    bool Write(const void* buffer, size_t count) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        head.insert(head.end(), bytes, bytes + count);
        return true;
    }
    uint64_t Remaining() const override { return 0; }
    bool ExactPixels() const override { return true; }
    bool WriteMade(uint64_t count, const ByteMaker&) override
    {
        words = count;
        return false;  // nothing past the head is needed
    }
    std::vector<uint8_t> head;
    uint64_t words = 0;
};

BlockHead HeadOf(COVDoc* doc)
{
    BlockHead head;
    const std::string error = doc->lastError;
    (void)doc->Serialize(&head, false, false);
    doc->lastError = error;
    return head;
}

}  // namespace

// The step a run's result will make, packed on the run's idle threads from a document of its own
// that shows the result as the layer: the document's records and the layer's attributes as they
// are now, the result's pixels in place (not owned). Its writer starts at the first idle moment
// once the result exists, and goes on (or gives up) when HistoryStore says.
class HistoryStore::StepAhead final : public ResultRowsObserver {
public:
    StepAhead(std::filesystem::path path, uint64_t offset, std::vector<StepChunk> known, int steps,
              std::unique_ptr<COVDoc> shadow, bool quick)
        : path_(std::move(path)), offset_(offset), known_(std::move(known)), steps_(steps), shadow_(std::move(shadow)),
          quick_(quick)
    {
    }
    ~StepAhead() override
    {
        Stop();
        // The result belongs to the run, then to the document.
        shadow_->layers[0]->pixels = PixelBuffer{};
    }

    void ResultStarted(const PixelBuffer* result) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!result || !result->data || result->width != shadow_->width || result->height != shadow_->height)
            return;
        PixelBuffer view = *result;
        view.block = nullptr;
        shadow_->layers[0]->pixels = view;
        // Taken before the writer holds the document's lock for as long as it writes.
        head_ = HeadOf(shadow_.get());
        result_ = view.data;
    }
    void RowsFinal(int rows) override
    {
        // The bytes of rows [0, rows): eight a pixel, a row's after the rows before it.
        gate_.SetReadyBytes(uint64_t{static_cast<uint32_t>(rows)} * static_cast<uint32_t>(shadow_->width) * 8);
    }
    bool IdleWork() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!result_ || stopped_)
                return false;
            if (!started_) {
                StartWriter();
                return started_;
            }
        }
        return gate_.Visit();
    }

    // Whether the document, at a step at offset with `steps` steps before it, is the one packed.
    bool Matches(COVDoc* doc, uint64_t offset, int steps)
    {
        std::lock_guard<std::recursive_mutex> guard(doc->lock);
        if (!result_ || offset != offset_ || steps != steps_ || doc->LayerCount() != 1)
            return false;
        const COVLayer* layer = doc->layers[0].get();
        if (layer->pixels.data != result_ || layer->pixels.width != shadow_->width ||
            layer->pixels.height != shadow_->height || layer->mask.data)
            return false;
        const BlockHead real = HeadOf(doc);
        return real.words > 0 && real.words == head_.words && real.head == head_.head;
    }

    // Every row is final: the writer packs the rest. True with the step's data record when written.
    bool Finish(HistoryStep* step, std::string* error)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!started_)
                StartWriter();
        }
        gate_.Go();
        if (writer_.joinable())
            writer_.join();
        if (!written_) {
            *error = error_.empty() ? "cannot record the step" : error_;
            return false;
        }
        step->encoding = work_.encoding;
        step->dataOffset = work_.dataOffset;
        step->dataSize = work_.dataSize;
        step->layerId = work_.layerId;
        return true;
    }

    // Gives up the step; returns once its writer has stopped writing.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopped_ = true;
        }
        gate_.Stop();
        if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id())
            writer_.join();
    }

    uint64_t Offset() const { return offset_; }

private:
    // Under lock_.
    void StartWriter()
    {
        try {
            writer_ = std::thread([this] {
                double cost = 0;
                work_.kind = kStepDocument;
                work_.layerIndex = 0;
                written_ = HistoryStore::WriteStepDataFrom(shadow_.get(), path_, offset_, &work_, &cost,
                                                           std::move(known_), &error_, &gate_, quick_);
            });
            started_ = true;
        } catch (...) {
            stopped_ = true;
        }
    }

    const std::filesystem::path path_;
    const uint64_t offset_;
    std::vector<StepChunk> known_;
    const int steps_;
    std::unique_ptr<COVDoc> shadow_;
    const bool quick_;
    StepPackGate gate_;
    std::mutex lock_;
    const uint8_t* result_ = nullptr;
    BlockHead head_;
    bool started_ = false;
    bool stopped_ = false;
    std::thread writer_;
    HistoryStep work_;
    bool written_ = false;
    std::string error_;
};

std::shared_ptr<ResultRowsObserver> HistoryStore::PrepareStepAhead(int width, int height)
{
    DropStepAhead();
    if (!doc_ || path_.empty() || pending_ || current_ < 0 || current_ != Count() - 1 || width < 1 || height < 1)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(doc_->lock);
    if (doc_->LayerCount() != 1)
        return nullptr;
    const COVLayer* layer = doc_->layers[0].get();
    if (layer->mask.data)
        return nullptr;
    // Only a step written while the caller waits is worth it.
    const int64_t pixels = int64_t{width} * height;
    const int64_t bytes = pixels * static_cast<int64_t>(sizeof(Bgra16Pixel));
    const HistoryStep& current = steps_[static_cast<size_t>(current_)];
    const uint64_t offset = uint64_t{current.dataOffset} + current.dataSize;
    if (pixels < backgroundStepPixels || !WrittenWhileCallerWaits(bytes, bytes) || !FarFromLimit(offset, pixels))
        return nullptr;

    // The document the step will store, its layer still without pixels. Only a plain layer: other
    // kinds store more than their attributes and pixels.
    auto shadow = std::make_unique<COVDoc>();
    shadow->width = width;
    shadow->height = height;
    shadow->currentLayer = doc_->currentLayer;
    std::copy(std::begin(doc_->path), std::end(doc_->path), std::begin(shadow->path));
    const uint32_t nextId = LayerCounter.load();
    std::unique_ptr<COVLayer> copy = MakeLayerOfType(layer->typeFlags);
    uint32_t afterCopy = nextId + 1;
    LayerCounter.compare_exchange_strong(afterCopy, nextId);
    const COVLayer* made = copy.get();
    if (!made || typeid(*made) != typeid(COVLayer))
        return nullptr;
    copy->typeFlags = layer->typeFlags;
    copy->id = layer->id;
    copy->x = layer->x;
    copy->y = layer->y;
    std::copy(std::begin(layer->name), std::end(layer->name), std::begin(copy->name));
    copy->opacity = layer->opacity;
    copy->blendMode = layer->blendMode;
    copy->visible = layer->visible;
    copy->positioned = layer->positioned;
    try {
        shadow->layers.push_back(std::move(copy));
        ahead_ = std::make_shared<StepAhead>(path_, offset, ChunksBeforeNextStep(), Count(), std::move(shadow),
                                             PacksQuickly(bytes));
    } catch (...) {
        return nullptr;
    }
    return ahead_;
}

void HistoryStore::DropStepAhead()
{
    const std::shared_ptr<StepAhead> ahead = std::move(ahead_);
    if (!ahead)
        return;
    ahead->Stop();
    // What it wrote lies past the last step: the file ends where that step does again.
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > ahead->Offset())
        (void)::truncate(path_.c_str(), static_cast<off_t>(ahead->Offset()));
}

bool HistoryStore::FinishStepAhead(HistoryStep* step, uint64_t offset)
{
    const std::shared_ptr<StepAhead> ahead = ahead_;
    if (!ahead)
        return false;
    if (step->kind != kStepDocument || !ahead->Matches(doc_, offset, Count())) {
        DropStepAhead();
        return false;
    }
    ahead_.reset();
    std::string why;
    if (!ahead->Finish(step, &why)) {
        ahead->Stop();
        // The step is written again as usual, from the same offset.
        return false;
    }
    return true;
}

bool HistoryStore::FinishPendingStep()
{
    if (!pending_)
        return true;
    std::unique_ptr<PendingWrite> job = std::move(pending_);
    const bool waits = !job->done.load();
    if (waits && onBusy)
        onBusy(true);
    job->thread.join();
    if (waits && onBusy)
        onBusy(false);
    // Nothing extends, cuts or moves the list before its pending step is finished: it is the last.
    const uint64_t end = job->offset + job->step.dataSize;
    // An undo may have moved away from the step while it was written: it is still the last one.
    const int index = Count() - 1;
    if (!job->ok || end > dataLimit) {
        error_ = job->ok ? "the step's data is too large" : job->error;
        // What the failed write left past the last step is never read: on a full disk it would
        // keep the disk full, and the crash list, written next, would not fit.
        CutFileAt(job->offset);
        steps_.pop_back();
        current_ = std::min(current_, Count() - 1);
        unrecordedChange_ = true;
        if (onChanged)
            onChanged();
        if (onStepLost)
            onStepLost();
        return false;
    }
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > end)
        (void)::truncate(path_.c_str(), static_cast<off_t>(end));
    cost_ = job->cost;
    steps_.back() = std::move(job->step);
    // The first step too: the page's opening could list nothing while it was being written.
    if (onStepRecorded)
        onStepRecorded(index);
    return true;
}

void HistoryStore::CutFileAt(uint64_t end)
{
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > end)
        (void)::truncate(path_.c_str(), static_cast<off_t>(end));
}

void HistoryStore::AbandonPendingStep()
{
    DropStepAhead();
    if (!pending_)
        return;
    std::unique_ptr<PendingWrite> job = std::move(pending_);
    job->givenUp = true;
    job->thread.join();
    // Nothing extends the list before its pending step is finished: it is the last.
    steps_.pop_back();
    current_ = std::min(current_, Count() - 1);
    unrecordedChange_ = true;
    const uint64_t end =
        steps_.empty() ? 0 : uint64_t{steps_.back().dataOffset} + steps_.back().dataSize;
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > end)
        (void)::truncate(path_.c_str(), static_cast<off_t>(end));
}

void HistoryStore::KeepUnrecordedChange()
{
    unrecordedChange_ = true;
    if (onStepLost)
        onStepLost();
}

std::vector<StepChunk> HistoryStore::ChunksBeforeNextStep() const
{
    std::vector<StepChunk> known;
    if (current_ < 0 || current_ >= Count())
        return known;
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return known;
    // A few steps back at most: an edit rarely leaves alone what the steps before it changed.
    constexpr int kStepsSearched = 8;
    for (int i = current_; i >= 0 && i > current_ - kStepsSearched; --i) {
        const HistoryStep& step = steps_[static_cast<size_t>(i)];
        std::vector<StepChunk> chunks;
        uint64_t raw = 0;
        std::string why;
        if (step.encoding != kStepDataRaw &&
            ReadStepChunks(fd.get(), step.dataOffset, step.dataSize, &chunks, &raw, &why))
            known.insert(known.end(), chunks.begin(), chunks.end());
        if (step.kind == kStepDocument)
            break;
    }
    return known;
}

bool HistoryStore::RestartWithDocument(HistoryStep step)
{
    const std::filesystem::path fresh = makeFileName ? makeFileName() : std::filesystem::path();
    if (fresh.empty())
        return Fail("the history file is full and no new one can be made");
    if (step.kind == kStepLayerRect) {  // its rectangle means nothing for a whole document
        std::memset(step.params, 0, sizeof step.params);
        step.stepId = 0;
    }
    step.kind = kStepDocument;
    step.layerIndex = static_cast<uint8_t>(std::clamp(doc_->currentLayer, 0, 255));
    double cost = 0;
    if (!WriteStepData(fresh, 0, &step, &cost, {}) || uint64_t{step.dataSize} > dataLimit) {
        ::unlink(fresh.c_str());
        return error_.empty() ? Fail("the document is larger than a history file can hold") : false;
    }
    ::unlink(path_.c_str());
    path_ = fresh;
    steps_.clear();
    steps_.push_back(std::move(step));
    current_ = 0;
    cost_ = 0;
    unrecordedChange_ = false;
    if (onRestarted)
        onRestarted();
    if (onChanged)
        onChanged();
    return true;
}

bool HistoryStore::AddHistoryStep(int kind, int layerIndex, const char16_t* label, bool replayable, uint16_t stepId,
                                  const void* params, int32_t paramSize)
{
    // The step before must be in the file (and in the recovery list) before this one starts.
    FinishPendingStep();
    error_.clear();
    if (!doc_ || path_.empty())
        return Fail("the history has no file");
    if (kind != kStepLayer && kind != kStepLayerRect && kind != kStepAttributes && kind != kStepLayerAdded &&
        kind != kStepDocument)
        return Fail("unknown step kind " + std::to_string(kind));
    if (current_ >= Count())
        current_ = Count() - 1;
    if (steps_.empty() || current_ < 0 || unrecordedChange_)
        kind = kStepDocument;
    else if ((kind == kStepLayer || kind == kStepLayerAdded) && (doc_->LayerCount() == 1 || cost_ > 3.0))
        kind = kStepDocument;

    HistoryStep step;
    if (!FillRecord(&step, kind, layerIndex, label, replayable, stepId, params, paramSize))
        return false;
    {
        // A history file that cannot be opened changes nothing, the redo branch included.
        FileDescriptor probe(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
        if (probe.get() < 0)
            return Fail("cannot open the history file " + path_.string() + ": " + std::strerror(errno));
    }
    const uint64_t offset =
        current_ < 0 ? 0 : uint64_t{steps_[static_cast<size_t>(current_)].dataOffset} + steps_[static_cast<size_t>(current_)].dataSize;
    // The chunks of the state the edit began from, found before a cut can drop their steps.
    std::vector<StepChunk> known = ChunksBeforeNextStep();
    const int countBeforeCut = Count();
    CutAfterCurrent();
    // A step that fails once the redo branch is cut leaves a shorter list: the owner shows it.
    const auto failedAfterCut = [this, countBeforeCut] {
        if (Count() != countBeforeCut && onChanged)
            onChanged();
        return false;
    };
    double cost = cost_;
    if (offset >= dataLimit) {
        DropStepAhead();
        error_.clear();
        return RestartWithDocument(std::move(step)) || failedAfterCut();
    }
    HistoryStep attempt = step;
    // A step packed ahead for this document is finished instead of written again.
    const bool packedAhead = ahead_ && FinishStepAhead(&attempt, offset);
    if (packedAhead) {
        cost = 0;  // a whole-document step starts the count again
    } else {
        if (StartBackgroundWrite(step, offset, cost, &known)) {
            steps_.push_back(std::move(step));
            current_ = Count() - 1;
            unrecordedChange_ = false;
            if (onChanged)
                onChanged();
            return true;
        }
        attempt = step;
        if (!WriteStepData(path_, offset, &attempt, &cost, known)) {
            CutFileAt(offset);  // as a failed background write does
            return failedAfterCut();
        }
    }
    if (offset + attempt.dataSize > dataLimit) {
        error_.clear();
        return RestartWithDocument(std::move(step)) || failedAfterCut();
    }
    // The bytes of a cut redo branch past the new step are never read again.
    const uint64_t end = offset + attempt.dataSize;
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > end)
        (void)::truncate(path_.c_str(), static_cast<off_t>(end));
    if (packedAhead)
        ++packedAhead_;
    cost_ = cost;
    steps_.push_back(std::move(attempt));
    Appended();
    return true;
}

void HistoryStore::Appended()
{
    current_ = Count() - 1;
    unrecordedChange_ = false;
    if (current_ > 0 && onStepRecorded)
        onStepRecorded(current_);
    if (onChanged)
        onChanged();
}

bool HistoryStore::FinishPendingStepBefore(int index)
{
    // A replay up to an earlier step reads only steps already in the file, and the step being
    // written goes on from its own copy: an undo right after a photo-sized edit does not wait for
    // it. Only going to that step itself needs its data.
    return !pending_ || index < Count() - 1 || FinishPendingStep();
}

bool HistoryStore::GoToHistoryStep(int index, bool skipIfCurrent)
{
    FinishPendingStepBefore(index);
    if (!doc_ || index < 0 || index >= Count())
        return Fail("no step " + std::to_string(index));
    const int32_t width = doc_->width;
    const int32_t height = doc_->height;
    if (index == current_ && skipIfCurrent)
        return true;
    const int before = current_;
    int start = 0;
    if (current_ >= 0 && index > current_) {
        start = current_ + 1;
    } else {
        start = index;
        while (start > 0 && steps_[static_cast<size_t>(start)].kind != kStepDocument)
            --start;
    }
    bool ok = true;
    for (int i = start; i <= index && ok; ++i)
        ok = ReadHistoryStep(i);
    // The document shows a recorded state again.
    if (ok)
        unrecordedChange_ = false;
    if (doc_->width != width || doc_->height != height)
        FreePixelBuffer(&doc_->selection);
    doc_->dirty = 1;
    if (onChanged)
        onChanged();
    if (current_ != before && onMoved)
        onMoved();
    return ok;
}

bool HistoryStore::ReadHistoryStep(int index)
{
    FinishPendingStepBefore(index);
    if (!doc_ || index < 0 || index >= Count())
        return Fail("no step " + std::to_string(index));
    const HistoryStep& step = steps_[static_cast<size_t>(index)];
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Fail("cannot open the history file " + path_.string() + ": " + std::strerror(errno));
    // Readers size their buffers by what is left, so a damaged size must not reach past the file.
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) < uint64_t{step.dataOffset} + step.dataSize)
        return Fail("step " + std::to_string(index) + ": its data lies beyond the history file");
    HistoryFileStream rawStream(fd.get(), step.dataOffset, step.dataSize);
    std::vector<StepChunk> chunks;
    uint64_t rawBytes = 0;
    std::string why;
    if (step.encoding != kStepDataRaw && step.encoding != kStepDataPacked && step.encoding != kStepDataExact)
        return Fail("step " + std::to_string(index) + ": unknown data encoding " + std::to_string(step.encoding));
    const bool packed = step.encoding != kStepDataRaw;
    if (packed && !ReadStepChunks(fd.get(), step.dataOffset, step.dataSize, &chunks, &rawBytes, &why))
        return Fail("step " + std::to_string(index) + ": " + why);
    PackedStepReader packedStream(fd.get(), std::move(chunks), rawBytes);
    packedStream.exactPixels = step.encoding == kStepDataExact;
    BlockStream& stream = packed ? static_cast<BlockStream&>(packedStream) : rawStream;
    std::unique_lock<std::recursive_mutex> frame;
    if (frameLock)
        frame = std::unique_lock<std::recursive_mutex>(*frameLock);
    std::lock_guard<std::recursive_mutex> guard(doc_->lock);
    switch (step.kind) {
    case kStepDocument:
        if (!doc_->Serialize(&stream, true, false))
            return Fail("step " + std::to_string(index) + ": " + doc_->lastError);
        break;
    case kStepLayer:
    case kStepLayerRect: {
        const int layerIndex = FindLayerById(*doc_, step.layerId);
        if (layerIndex < 0)
            return Fail("step " + std::to_string(index) + ": its layer is gone");
        COVLayer* layer = doc_->layers[static_cast<size_t>(layerIndex)].get();
        StepRect rect = step.kind == kStepLayerRect ? step.Rect() : StepRect{0, 0, 0, 0};
        if (IsEmpty(rect)) {
            std::unique_ptr<COVLayer> fresh = MakeLayerOfType(layer->typeFlags);
            if (!fresh || !fresh->Serialize(&stream, true))
                return Fail("step " + std::to_string(index) + ": the layer record is damaged");
            fresh->id = layer->id;
            doc_->layers[static_cast<size_t>(layerIndex)] = std::move(fresh);
            break;
        }
        if (rect.left > rect.right)
            std::swap(rect.left, rect.right);
        if (rect.top > rect.bottom)
            std::swap(rect.top, rect.bottom);
        ScopedPixelBuffer block;
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        // The block must cover exactly its rectangle, and the rectangle lie inside the layer.
        if (!layer->pixels.data || rect.left < 0 || rect.top < 0 || rect.right > layer->pixels.width ||
            rect.bottom > layer->pixels.height || !ReadPackedImage(&stream, block) ||
            block->width != rect.right - rect.left || block->height != rect.bottom - rect.top)
            return Fail("step " + std::to_string(index) + ": the rectangle does not match its layer");
        for (int y = 0; y < block->height; ++y)
            std::copy_n(Bgra16Row(block, y), block->width, Bgra16Row(&layer->pixels, rect.top + y) + rect.left);
        break;
    }
    case kStepLayerAdded: {
        // Replays start from the state before, which never holds the layer yet.
        const int at = step.layerIndex;
        uint8_t head[6];
        if (stream.Read(head, sizeof head) != sizeof head)
            return Fail("step " + std::to_string(index) + ": short layer data");
        const int currentLayer = LoadLE16(head);
        if (at > doc_->LayerCount() || doc_->LayerCount() >= kMaxBlockCount || currentLayer > doc_->LayerCount() ||
            FindLayerById(*doc_, step.layerId) >= 0)
            return Fail("step " + std::to_string(index) + ": the layers do not match");
        std::unique_ptr<COVLayer> added = MakeLayerOfType(LoadLE32(head + 2));
        if (!added || !added->Serialize(&stream, true) || static_cast<int32_t>(added->id) != step.layerId)
            return Fail("step " + std::to_string(index) + ": the layer record is damaged");
        doc_->layers.insert(doc_->layers.begin() + at, std::move(added));
        doc_->SetCurrentLayer(currentLayer);
        break;
    }
    case kStepAttributes: {
        uint8_t head[4];
        if (stream.Read(head, sizeof head) != sizeof head)
            return Fail("step " + std::to_string(index) + ": short attribute data");
        const int count = LoadLE16(head);
        const int currentLayer = LoadLE16(head + 2);
        if (count != doc_->LayerCount() || currentLayer >= count)
            return Fail("step " + std::to_string(index) + ": the layers do not match");
        std::vector<uint8_t> records(static_cast<size_t>(count) * kLayerAttributeRecordBytes);
        if (stream.Read(records.data(), records.size()) != records.size())
            return Fail("step " + std::to_string(index) + ": short attribute data");
        for (int i = 0; i < count; ++i)
            if (records[static_cast<size_t>(i) * kLayerAttributeRecordBytes + 1] != kLayerRecordMark)
                return Fail("step " + std::to_string(index) + ": damaged attribute record");
        doc_->SetCurrentLayer(currentLayer);
        for (int i = 0; i < count; ++i) {
            const uint8_t* record = records.data() + static_cast<size_t>(i) * kLayerAttributeRecordBytes;
            COVLayer* layer = doc_->layers[static_cast<size_t>(i)].get();
            layer->x = LoadLE16s(record + 2);
            layer->y = LoadLE16s(record + 4);
            for (int k = 0; k < kLayerNameLength; ++k)
                layer->name[k] = static_cast<char16_t>(LoadLE16(record + 8 + 2 * k));
            layer->name[kLayerNameLength - 1] = 0;
            layer->opacity = record[72];
            layer->blendMode = record[73];
            layer->visible = record[74];
            layer->positioned = record[75];
        }
        break;
    }
    default:
        return Fail("step " + std::to_string(index) + ": unknown kind " + std::to_string(step.kind));
    }
    current_ = index;
    return true;
}

void HistoryStore::ClearHistorySteps()
{
    DropStepAhead();
    FinishPendingStep();
    steps_.clear();
    current_ = -1;
    unrecordedChange_ = false;
}

void HistoryStore::ReleaseHistorySteps()
{
    ClearHistorySteps();
    steps_.shrink_to_fit();
}

bool CreateHistoryFile(HistoryStore* store, COVDoc* doc)
{
    return store->CreateHistoryFile(doc);
}

bool AddHistoryStep(HistoryStore* store, int kind, int layerIndex, const char16_t* label, bool replayable,
                    uint16_t stepId, const void* params, int32_t paramSize)
{
    return store->AddHistoryStep(kind, layerIndex, label, replayable, stepId, params, paramSize);
}

bool GoToHistoryStep(HistoryStore* store, int index, bool skipIfCurrent)
{
    return store->GoToHistoryStep(index, skipIfCurrent);
}

void ClearHistorySteps(HistoryStore* store)
{
    store->ClearHistorySteps();
}

void ReleaseHistorySteps(HistoryStore* store)
{
    store->ReleaseHistorySteps();
}
