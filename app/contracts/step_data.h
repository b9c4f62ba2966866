// Packed step data of the undo history: the bytes a step would store, cut into chunks of
// kStepChunkBytes, each packed on its own with zstd after a byte-plane filter (on the row workers,
// each taking the next chunk), and a table that finds them. A chunk whose bytes equal a chunk
// already in the file (the part of a photo an edit left alone, found among the chunks of the step
// the edit started from) is not written again: its table entry points at the earlier copy. The
// chunks count in groups of 32: a chunk is compared only with the copies that were in the file
// when its group began, so which copy it points at never depends on the workers' timing. Every reuse is checked byte for byte
// against the earlier copy unpacked; a hash only picks the candidates.
//
// Layout of a packed step (all little-endian): the new chunks' zstd frames, then one entry per
// chunk {u64 file offset, u32 stored bytes, u32 raw bytes, u64 hash of the raw bytes}, then the
// trailer {u32 chunk count, u32 magic "DVHZ", u64 raw bytes}. Entries point only at bytes before
// the trailer's step or inside it; the table is read from the step's end.
//
// Not thread-safe: a stream belongs to the one caller that reads or writes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/block_stream.h"

constexpr size_t kStepChunkBytes = 256 * 1024;
constexpr size_t kStepChunkEntryBytes = 24;
constexpr size_t kStepTrailerBytes = 16;
constexpr uint32_t kStepChunkMagic = 0x5A485644;  // "DVHZ"

struct StepChunk {
    uint64_t offset = 0;
    uint32_t stored = 0;
    uint32_t raw = 0;
    uint64_t hash = 0;
};

// The chunk table of the packed step at [offset, offset + size) of the file, checked against the
// file's size; false with *why when it is damaged.
bool ReadStepChunks(int fd, uint64_t offset, uint64_t size, std::vector<StepChunk>* chunks, uint64_t* rawBytes,
                    std::string* why);

// The hash of a chunk's raw bytes (in, count bytes), as its table entry stores it, and the filtered
// bytes the chunk is packed from (out, count bytes).
uint64_t HashAndFilterStepChunk(const uint8_t* in, uint8_t* out, size_t count);
// The same for two chunks. plain: without the vector code the processor may offer, for the same
// results (tests compare the two).
void HashAndFilterStepChunks(const uint8_t* const in[2], uint8_t* const out[2], const size_t count[2], uint64_t hash[2],
                             bool plain = false);

// Writes count bytes at a file position, retrying short and interrupted writes. Returns the bytes
// written; fewer than count sets *error (errno, or ENOSPC when the file takes nothing more).
size_t WriteAllAt(int fd, const void* data, size_t count, uint64_t position, int* error);

// Lets the chunks of a packed step's made bytes (its first WriteMade, a layer's pixel words) be
// packed while what they are made from is still being finished elsewhere. The writer publishes its
// packing and waits; a thread with nothing else to do packs one chunk whose bytes are final, in
// the chunks' order, through Visit; the owner then says go (every byte final: the writer packs the
// rest on the row workers as usual) or stop (the step fails). The file gets the same bytes either
// way: the chunks, their groups and their order do not depend on who packs them or when.
class StepPackGate {
public:
    // Made bytes [0, bytes) of the writer's first WriteMade are final (never lowered).
    void SetReadyBytes(uint64_t bytes);
    uint64_t ReadyBytes() const { return ready_.load(std::memory_order_acquire); }
    // Packs one ready chunk of a published packing; false when there was none to pack.
    bool Visit();
    // Every byte is final: the writer goes on on its own. Or the step is given up.
    void Go();
    void Stop();

    // The writer's side: publishes `pack` (one chunk, or false when none is ready) and waits for
    // Go or Stop, whose answer it returns; when it returns, no visitor is inside `pack` any more.
    // Meanwhile it runs `between` (when given) each time a visitor nudges it.
    bool PublishAndWait(const std::function<bool()>& pack, const std::function<void()>& between);
    // A visitor left work for `between`.
    void Nudge();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<bool()>* pack_ = nullptr;
    int visitors_ = 0;
    // Threads that visit at once: each holds a packer's buffers, beside the run's working memory.
    static constexpr int kMostVisitors = 4;
    bool answered_ = false;
    bool go_ = false;
    bool nudged_ = false;
    std::atomic<uint64_t> ready_{0};
};

// Writes a packed step at a file position; the bytes arrive through Write like any stream's.
class PackedStepWriter : public BlockStream {
public:
    // `known`: chunks already in the file that new chunks may point at. With a gate, the chunks of
    // the first WriteMade are packed ahead through it (see StepPackGate). quick: the chunks are packed
    // far faster and a sixth larger (a photo's noise), for a step the user waits for.
    PackedStepWriter(int fd, uint64_t offset, std::vector<StepChunk> known, StepPackGate* gate = nullptr,
                     bool quick = false);
    ~PackedStepWriter() override;

    size_t Read(void*, size_t) override { return 0; }
    bool Write(const void* buffer, size_t count) override;
    uint64_t Remaining() const override { return 0; }
    bool WriteMade(uint64_t count, const ByteMaker& make) override;
    // The image blocks written here keep their pixels exactly (see ExactPixels) when set.
    bool ExactPixels() const override { return exactPixels; }
    bool exactPixels = false;
    // When set and it turns true, the step is given up: no further chunk is packed, and the writer
    // fails (ECANCELED) at its next write instead of finishing the step.
    const std::atomic<bool>* givenUp = nullptr;

    // Packs what is left and writes the table. False when any write failed.
    bool Finish();
    bool Failed() const { return failed_; }
    int ErrorNumber() const { return error_; }
    // Bytes written to the file at the step's position (its data size once finished).
    uint64_t Written() const { return written_; }

private:
    // The raw bytes of chunk k of a run; scratch holds kStepChunkBytes the source may fill.
    using ChunkSource = std::function<const uint8_t*(size_t k, uint8_t* scratch)>;
    bool Flush();
    // Whether the step was given up; fails the writer when it was.
    bool GivenUp();
    // Packs `count` chunks of `bytes` raw bytes in all (only the last may be short) on the row
    // workers and writes them in order, or points them at their earlier copies. No worker waits
    // for another's chunk except to write in order, and at most two groups' packed chunks wait.
    // The chunks count in groups of 32, after a first group of firstGroup chunks when it is not 0.
    // madeEnd (with the gate): the made bytes chunk k needs, so that it is packed ahead only once
    // they are final.
    bool PackChunks(size_t count, size_t bytes, const ChunkSource& source, size_t firstGroup = 0,
                    const std::function<uint64_t(size_t k)>& madeEnd = nullptr);
    bool PutBytes(const void* data, size_t count);
    struct PackScratch;
    // A worker's packing buffers: kept ones first, else fresh (null when none can be had).
    std::unique_ptr<PackScratch> TakeScratch();
    void GiveBackScratch(std::unique_ptr<PackScratch> scratch);

    int fd_;
    uint64_t position_;
    uint64_t written_ = 0;
    uint64_t raw_ = 0;
    std::vector<StepChunk> known_;
    bool quick_ = false;
    std::vector<StepChunk> table_;
    std::vector<uint8_t> batch_;  // raw bytes of the chunks not packed yet
    std::unique_ptr<uint8_t[]> packed_;  // packed chunks of one batch, before they are written
    size_t packedSize_ = 0;
    std::mutex scratchLock_;
    std::vector<std::unique_ptr<PackScratch>> spareScratch_;
    bool failed_ = false;
    int error_ = 0;
    StepPackGate* gate_ = nullptr;
    bool gateUsed_ = false;  // the gate serves the first WriteMade only
};

// Reads a packed step back as the bytes that were written.
class PackedStepReader : public BlockStream {
public:
    PackedStepReader(int fd, std::vector<StepChunk> chunks, uint64_t rawBytes);

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void*, size_t) override { return false; }
    uint64_t Remaining() const override { return raw_ - done_; }
    // Set for a step whose image blocks were written with exact pixels.
    bool ExactPixels() const override { return exactPixels; }
    bool exactPixels = false;
    // A chunk could not be read or unpacked: the bytes stop there.
    bool Failed() const { return failed_; }

private:
    bool Fill();

    int fd_;
    std::vector<StepChunk> chunks_;
    uint64_t raw_;
    uint64_t done_ = 0;
    size_t next_ = 0;                 // the first chunk not unpacked yet
    std::vector<uint8_t> buffer_;    // unpacked chunks not read yet
    size_t at_ = 0;
    bool failed_ = false;
};
