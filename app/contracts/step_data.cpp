#include "app/contracts/step_data.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zstd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DV_STEP_WIDE 1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "core/byte_io.h"
#include "core/parallel_rows.h"

namespace {

// Chunks gathered, unpacked or packed in a group at once: one group keeps every row worker busy.
constexpr size_t kBatchChunks = 32;
// Packed chunks waiting for their turn to be written. Two groups: each worker holds two chunks, the
// one writing in order holds up its second, and a worker the system lets wait a few milliseconds
// holds up the chunks after it; with one group the other workers soon waited for a free slot
// (an eighth of the workers' time in an enlarged photo's step on a busy machine).
constexpr size_t kPackSlots = 2 * kBatchChunks;
// Packed chunks ready in order go into the file in one write of up to this many: one call, one
// turn of the file's lock and of its checks instead of one per chunk.
constexpr size_t kWriteRun = 8;
// The fastest ordinary level: recording a step must stay within a user's action, and the slower
// levels gain little on the noise of a photo.
constexpr int kPackLevel = 1;
// The level of a step packed while the user waits for all of it (a layer too large to copy): the
// first of the fast levels, where zstd stores the literals as they are. Their entropy coding is
// three quarters of the packing's time on a photo and gains a sixth of its bytes; repeats (flat
// areas) still pack nearly as well, which the faster levels no longer find.
constexpr int kQuickPackLevel = -1;

// The chunk's hash and its filtered bytes (below) in one pass over it, a block at a time.
//
// The hash mixes eight bytes at a time in four chains, word w of the chunk into chain w mod 4: each
// step of a chain waits for the multiply before it, and the four chains' steps go side by side in
// that wait. The chains are then folded into one, which mixes the bytes left over one by one.
//
// The filter: each byte less the byte four before it (the same byte of the previous pixel's
// packed word), then the bytes sorted into four planes by their place in the word: neighbouring
// pixels are alike, so the differences are mostly small, and each plane keeps one kind of byte
// (the high bits of luma apart from the noisy low bits of chroma), which the entropy coder packs
// far better. The last bytes of a chunk whose length is no multiple of four stay in their places.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr size_t kHashChains = 4;

[[gnu::always_inline]] inline uint64_t HashStep(uint64_t h, uint64_t word)
{
    h = (h ^ word) * kHashMultiplier;
    return h ^ (h >> 29);
}

// Words from byte *i to end (a multiple of 8) into the chains; *i is a multiple of 8.
[[gnu::always_inline]] inline void HashWords(const uint8_t* in, size_t* i, size_t end, uint64_t* chains)
{
    uint64_t c0 = chains[0], c1 = chains[1], c2 = chains[2], c3 = chains[3];
    size_t at = *i;
    // Whole rounds of the four chains from a word of chain 0.
    if (at % 32 == 0)
        for (; at + 32 <= end; at += 32) {
            uint64_t w[4];
            std::memcpy(w, in + at, sizeof w);
            c0 = HashStep(c0, w[0]);
            c1 = HashStep(c1, w[1]);
            c2 = HashStep(c2, w[2]);
            c3 = HashStep(c3, w[3]);
        }
    chains[0] = c0, chains[1] = c1, chains[2] = c2, chains[3] = c3;
    for (; at < end; at += 8) {
        uint64_t word;
        std::memcpy(&word, in + at, 8);
        uint64_t& chain = chains[(at / 8) % kHashChains];
        chain = HashStep(chain, word);
    }
    *i = at;
}

__attribute__((always_inline)) inline void DifferenceWords(const uint8_t* in, uint8_t* const* planes, size_t* j,
                                                           size_t end)
{
    for (; *j < end; ++*j) {
        const uint8_t* word = in + 4 * *j;
        planes[0][*j] = static_cast<uint8_t>(word[0] - word[-4]);
        planes[1][*j] = static_cast<uint8_t>(word[1] - word[-3]);
        planes[2][*j] = static_cast<uint8_t>(word[2] - word[-2]);
        planes[3][*j] = static_cast<uint8_t>(word[3] - word[-1]);
    }
}

// The last bytes: the chains folded, the bytes the eight-byte words leave mixed in, and those of no
// whole word, which stay in their places.
__attribute__((always_inline)) inline uint64_t FinishHashAndDifference(const uint8_t* in, uint8_t* out, size_t count,
                                                                       size_t i, const uint64_t* chains)
{
    uint64_t h = chains[0];
    for (size_t k = 1; k < kHashChains; ++k)
        h = HashStep(h, chains[k]);
    for (; i < count; ++i)
        h = (h ^ in[i]) * 0x100000001B3ull;
    const size_t q = count / 4;
    for (size_t r = 0; r < count % 4; ++r) {
        const size_t at = 4 * q + r;
        out[at] = static_cast<uint8_t>(at < 4 ? in[at] : in[at] - in[at - 4]);
    }
    return h ^ (h >> 32);
}

// One chunk's pass: the hash's place (i) and the filter's (j, in words).
struct ChunkPass {
    ChunkPass(const uint8_t* bytes, uint8_t* filtered, size_t n)
        : in(bytes), out(filtered), count(n), q(n / 4), hashedBytes(n - n % 8),
          planes{filtered, filtered + q, filtered + 2 * q, filtered + 3 * q}
    {
        const uint64_t seed = 0x243F6A8885A308D3ull ^ n;
        for (size_t k = 0; k < kHashChains; ++k)
            chains[k] = seed + k;
        if (q > 0)
            for (int k = 0; k < 4; ++k)
                planes[k][0] = in[k];
    }

    // The block loop from where the pass stands to the chunk's end; the hash.
    __attribute__((always_inline)) uint64_t Finish()
    {
        for (size_t blockEnd = (i / kBlockBytes + 1) * kBlockBytes; i < hashedBytes || j < q; blockEnd += kBlockBytes) {
            HashWords(in, &i, std::min(blockEnd, hashedBytes), chains);
            DifferenceWords(in, planes, &j, std::min(blockEnd / 4, q));
        }
        return FinishHashAndDifference(in, out, count, i, chains);
    }

    static constexpr size_t kBlockBytes = 256;  // a multiple of 32: blocks end between rounds of the chains
    const uint8_t* in;
    uint8_t* out;
    size_t count, q, hashedBytes;
    uint8_t* planes[4];
    uint64_t chains[kHashChains];
    size_t i = 0;
    size_t j = 1;
};

// Kept out of line: inlined into the packing loop, the chains ran short of registers and went
// through memory on every step.
__attribute__((noinline)) uint64_t HashAndDifferenceOne(const uint8_t* in, uint8_t* out, size_t count)
{
    ChunkPass pass(in, out, count);
    return pass.Finish();
}

#ifdef DV_STEP_WIDE
#define DV_STEP_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// GCC 12 takes the placeholder halves inside its own 512-bit intrinsics for unset values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The filter for the 64 words of a block from word j on (j > 0), sixteen at a time: the
// differences of a register of words, then one byte permutation sorts them into their planes.
DV_STEP_WIDE_TARGET __attribute__((always_inline)) inline void DifferenceBlockWide(const uint8_t* in,
                                                                                   uint8_t* const* planes, size_t j,
                                                                                   __m512i sort)
{
    for (size_t w = j; w < j + 64; w += 16) {
        const __m512i now = _mm512_loadu_si512(in + 4 * w);
        const __m512i before = _mm512_loadu_si512(in + 4 * w - 4);
        const __m512i sorted = _mm512_permutexvar_epi8(sort, _mm512_sub_epi8(now, before));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + w), _mm512_castsi512_si128(sorted));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + w), _mm512_extracti32x4_epi32(sorted, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[2] + w), _mm512_extracti32x4_epi32(sorted, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[3] + w), _mm512_extracti32x4_epi32(sorted, 3));
    }
}

// HashAndDifferenceOne with the filter in 512-bit registers, where the processor has them: with
// four chains of multiplies the plain filter no longer fits in their waits.
DV_STEP_WIDE_TARGET __attribute__((noinline)) uint64_t HashAndDifferenceOneWide(const uint8_t* in, uint8_t* out,
                                                                                size_t count)
{
    ChunkPass pass(in, out, count);
    const size_t whole = pass.hashedBytes / ChunkPass::kBlockBytes * ChunkPass::kBlockBytes;
    // Byte p of sixteen words' differences goes to plane p / 16, place p % 16.
    alignas(64) uint8_t pick[64];
    for (int p = 0; p < 64; ++p)
        pick[p] = static_cast<uint8_t>(4 * (p % 16) + p / 16);
    const __m512i sort = _mm512_load_si512(pick);
    for (size_t i = 0; i < whole; i += ChunkPass::kBlockBytes) {
        HashWords(in, &pass.i, i + ChunkPass::kBlockBytes, pass.chains);
        // The first word has none before it.
        if (i == 0)
            DifferenceWords(in, pass.planes, &pass.j, ChunkPass::kBlockBytes / 4);
        else
            DifferenceBlockWide(in, pass.planes, i / 4, sort);
    }
    pass.j = std::max(pass.j, std::min(whole / 4, pass.q));
    return pass.Finish();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool WideFilter()
{
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return wide;
}
#endif

uint64_t HashAndFilterOne(const uint8_t* in, uint8_t* out, size_t count, bool plain)
{
#ifdef DV_STEP_WIDE
    if (!plain && WideFilter())
        return HashAndDifferenceOneWide(in, out, count);
#endif
    (void)plain;
    return HashAndDifferenceOne(in, out, count);
}

}  // namespace

uint64_t HashAndFilterStepChunk(const uint8_t* in, uint8_t* out, size_t count)
{
    return HashAndFilterOne(in, out, count, false);
}

void HashAndFilterStepChunks(const uint8_t* const in[2], uint8_t* const out[2], const size_t count[2], uint64_t hash[2],
                             bool plain)
{
    for (int k = 0; k < 2; ++k)
        hash[k] = HashAndFilterOne(in[k], out[k], count[k], plain);
}

namespace {

void Undifference(const uint8_t* in, uint8_t* out, size_t count)
{
    const size_t q = count / 4;
    const uint8_t* planes[4] = {in, in + q, in + 2 * q, in + 3 * q};
    for (size_t j = 0; j < q; ++j) {
        out[4 * j] = planes[0][j];
        out[4 * j + 1] = planes[1][j];
        out[4 * j + 2] = planes[2][j];
        out[4 * j + 3] = planes[3][j];
    }
    // Each byte adds the byte four before it, already summed: a running sum per byte of the word.
    size_t i = 0;
#ifdef __SSE2__
    // Four words at a time: the sums inside the vector in two shifted adds, then the last word of
    // the vector before added to all four.
    __m128i carry = _mm_setzero_si128();
    for (; i + 16 <= 4 * q; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        carry = _mm_shuffle_epi32(v, 0xFF);
    }
#endif
    for (i = std::max<size_t>(i, 4); i < 4 * q; ++i)
        out[i] = static_cast<uint8_t>(out[i] + out[i - 4]);
    for (size_t r = 0; r < count % 4; ++r) {
        i = 4 * q + r;
        out[i] = static_cast<uint8_t>(i < 4 ? in[i] : in[i] + out[i - 4]);
    }
}

// Every frame carries a checksum of its content: a chunk damaged on disk fails instead of
// replaying wrong pixels.
struct CompressContext {
    explicit CompressContext(int level)
    {
        if (context && (ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
                        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)))) {
            ZSTD_freeCCtx(context);
            context = nullptr;
        }
    }
    ~CompressContext() { ZSTD_freeCCtx(context); }
    ZSTD_CCtx* context = ZSTD_createCCtx();
};

struct DecompressContext {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~DecompressContext() { ZSTD_freeDCtx(context); }
};

// Unpacks a stored chunk into raw bytes; false unless it gives exactly `count` bytes.
bool Unpack(DecompressContext& d, const uint8_t* stored, size_t storedBytes, uint8_t* out, size_t count,
            std::vector<uint8_t>* scratch)
{
    scratch->resize(count);
    if (!d.context)
        return false;
    const size_t got = ZSTD_decompressDCtx(d.context, scratch->data(), count, stored, storedBytes);
    if (ZSTD_isError(got) || got != count)
        return false;
    Undifference(scratch->data(), out, count);
    return true;
}

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, static_cast<uint8_t*>(buffer) + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool ReadStepChunks(int fd, uint64_t offset, uint64_t size, std::vector<StepChunk>* chunks, uint64_t* rawBytes,
                    std::string* why)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < offset + size) {
        *why = "its data lies beyond the history file";
        return false;
    }
    uint8_t trailer[kStepTrailerBytes];
    if (size < kStepTrailerBytes || !ReadAt(fd, trailer, sizeof trailer, offset + size - kStepTrailerBytes) ||
        LoadLE32(trailer + 4) != kStepChunkMagic) {
        *why = "its packed data has no table";
        return false;
    }
    const uint64_t count = LoadLE32(trailer);
    const uint64_t raw = LoadLE64(trailer + 8);
    if (count * kStepChunkEntryBytes > size - kStepTrailerBytes || count > raw ||
        raw > count * uint64_t{kStepChunkBytes}) {
        *why = "its chunk table is damaged";
        return false;
    }
    const uint64_t tableStart = offset + size - kStepTrailerBytes - count * kStepChunkEntryBytes;
    std::vector<uint8_t> table(static_cast<size_t>(count) * kStepChunkEntryBytes);
    if (!ReadAt(fd, table.data(), table.size(), tableStart)) {
        *why = "its chunk table cannot be read";
        return false;
    }
    const uint64_t maxStored = ZSTD_compressBound(kStepChunkBytes);
    std::vector<StepChunk> out(static_cast<size_t>(count));
    uint64_t total = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* e = table.data() + i * kStepChunkEntryBytes;
        StepChunk& c = out[i];
        c.offset = LoadLE64(e);
        c.stored = LoadLE32(e + 8);
        c.raw = LoadLE32(e + 12);
        c.hash = LoadLE64(e + 16);
        // Every chunk lies before the table, and only the last may be short.
        if (c.stored == 0 || c.stored > maxStored || c.offset > tableStart || c.stored > tableStart - c.offset ||
            c.raw == 0 || c.raw > kStepChunkBytes || (i + 1 < out.size() && c.raw != kStepChunkBytes)) {
            *why = "its chunk table is damaged";
            return false;
        }
        total += c.raw;
    }
    if (total != raw) {
        *why = "its chunk table is damaged";
        return false;
    }
    *chunks = std::move(out);
    *rawBytes = raw;
    return true;
}

// One worker's buffers and contexts for packing chunks. A step's batches reuse them: fresh ones
// per batch would have the kernel clear their pages again some hundred times for a large step.
struct PackedStepWriter::PackScratch {
    explicit PackScratch(bool quick) : c(quick ? kQuickPackLevel : kPackLevel) {}
    CompressContext c;
    DecompressContext d;
    // Filled before they are read: never cleared. Two of each: a worker takes two chunks at a time.
    std::unique_ptr<uint8_t[]> differences[2] = {std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kStepChunkBytes]),
                                                 std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kStepChunkBytes])};
    std::unique_ptr<uint8_t[]> made[2] = {std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kStepChunkBytes]),
                                          std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kStepChunkBytes])};
    std::vector<uint8_t> stored, unpacked, unpackScratch;
};

void StepPackGate::SetReadyBytes(uint64_t bytes)
{
    uint64_t now = ready_.load(std::memory_order_acquire);
    while (bytes > now && !ready_.compare_exchange_weak(now, bytes, std::memory_order_acq_rel))
        ;
}

bool StepPackGate::Visit()
{
    const std::function<bool()>* pack = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!pack_ || answered_ || visitors_ >= kMostVisitors)
            return false;
        ++visitors_;
        pack = pack_;
    }
    const bool packed = (*pack)();
    {
        std::lock_guard<std::mutex> guard(lock_);
        --visitors_;
    }
    changed_.notify_all();
    return packed;
}

void StepPackGate::Go()
{
    SetReadyBytes(UINT64_MAX);
    {
        std::lock_guard<std::mutex> guard(lock_);
        answered_ = true;
        go_ = true;
    }
    changed_.notify_all();
}

void StepPackGate::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        answered_ = true;
    }
    changed_.notify_all();
}

void StepPackGate::Nudge()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        nudged_ = true;
    }
    changed_.notify_all();
}

bool StepPackGate::PublishAndWait(const std::function<bool()>& pack, const std::function<void()>& between)
{
    std::unique_lock<std::mutex> guard(lock_);
    pack_ = &pack;
    const auto serve = [&] {
        nudged_ = false;
        if (between) {
            guard.unlock();
            between();
            guard.lock();
        }
    };
    while (!answered_) {
        changed_.wait(guard, [this] { return answered_ || nudged_; });
        serve();
    }
    pack_ = nullptr;
    while (visitors_ > 0) {
        changed_.wait(guard, [this] { return visitors_ == 0 || nudged_; });
        serve();
    }
    serve();
    return go_;
}

PackedStepWriter::PackedStepWriter(int fd, uint64_t offset, std::vector<StepChunk> known, StepPackGate* gate,
                                   bool quick)
    : fd_(fd), position_(offset), known_(std::move(known)), quick_(quick), gate_(gate)
{
}

PackedStepWriter::~PackedStepWriter() = default;

std::unique_ptr<PackedStepWriter::PackScratch> PackedStepWriter::TakeScratch()
{
    {
        std::lock_guard<std::mutex> guard(scratchLock_);
        if (!spareScratch_.empty()) {
            std::unique_ptr<PackScratch> kept = std::move(spareScratch_.back());
            spareScratch_.pop_back();
            return kept;
        }
    }
    std::unique_ptr<PackScratch> made(new (std::nothrow) PackScratch(quick_));
    if (made && (!made->differences[0] || !made->differences[1] || !made->made[0] || !made->made[1]))
        made.reset();
    return made;
}

void PackedStepWriter::GiveBackScratch(std::unique_ptr<PackScratch> scratch)
{
    std::lock_guard<std::mutex> guard(scratchLock_);
    try {
        spareScratch_.push_back(std::move(scratch));
    } catch (...) {
    }
}

namespace {

// The bytes of several buffers in turn at a file position, as WriteAllAt writes one (parts is
// used up as it goes).
size_t WriteAllPartsAt(int fd, iovec* parts, int count, uint64_t position, int* error)
{
    size_t done = 0;
    while (count > 0) {
        const ssize_t put = ::pwritev(fd, parts, count, static_cast<off_t>(position + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            *error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(put);
        // After a short write, on from the first byte not written.
        size_t left = static_cast<size_t>(put);
        for (; count > 0 && left >= parts->iov_len; ++parts, --count)
            left -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return done;
}

}  // namespace

size_t WriteAllAt(int fd, const void* data, size_t count, uint64_t position, int* error)
{
    if (count == 0)
        return 0;
    iovec part{const_cast<void*>(data), count};
    return WriteAllPartsAt(fd, &part, 1, position, error);
}

bool PackedStepWriter::PutBytes(const void* data, size_t count)
{
    if (failed_)
        return false;
    const size_t done = WriteAllAt(fd_, data, count, position_, &error_);
    position_ += done;
    written_ += done;
    failed_ = done < count;
    return !failed_;
}

bool PackedStepWriter::GivenUp()
{
    if (!givenUp || !givenUp->load())
        return false;
    if (!failed_) {
        failed_ = true;
        error_ = ECANCELED;
    }
    return true;
}

bool PackedStepWriter::Write(const void* buffer, size_t count)
{
    if (failed_ || GivenUp())
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const size_t batchBytes = kBatchChunks * kStepChunkBytes;
    while (count > 0) {
        const size_t take = std::min(count, batchBytes - batch_.size());
        try {
            batch_.insert(batch_.end(), bytes, bytes + take);
        } catch (...) {
            failed_ = true;
            error_ = ENOMEM;
            return false;
        }
        bytes += take;
        count -= take;
        if (batch_.size() == batchBytes && !Flush())
            return false;
    }
    return true;
}

// Whether the chunk stored at `old` holds exactly these raw bytes. Unpacking a chunk costs far less
// than packing one, so an unchanged chunk is found without packing it again.
bool SameAsStored(int fd, const StepChunk& old, const uint8_t* raw, size_t count, DecompressContext& d,
                  std::vector<uint8_t>* stored, std::vector<uint8_t>* unpacked, std::vector<uint8_t>* scratch)
{
    if (old.raw != count)
        return false;
    stored->resize(old.stored);
    unpacked->resize(count);
    return ReadAt(fd, stored->data(), old.stored, old.offset) &&
           Unpack(d, stored->data(), old.stored, unpacked->data(), count, scratch) &&
           std::memcmp(unpacked->data(), raw, count) == 0;
}

bool PackedStepWriter::Flush()
{
    if (batch_.empty())
        return !failed_;
    const size_t count = (batch_.size() + kStepChunkBytes - 1) / kStepChunkBytes;
    const bool ok = PackChunks(count, batch_.size(), [this](size_t k, uint8_t*) {
        return batch_.data() + k * kStepChunkBytes;
    });
    batch_.clear();
    return ok;
}

bool PackedStepWriter::WriteMade(uint64_t count, const ByteMaker& make)
{
    if (failed_ || GivenUp())
        return false;
    // Only the first made bytes go through the gate; no byte of them is made before it says so.
    StepPackGate* const gate = gate_ && !gateUsed_ ? gate_ : nullptr;
    if (gate)
        gateUsed_ = true;
    uint64_t done = 0;
    // Pending bytes first complete their chunk.
    const auto keep = [&](size_t n) {
        const size_t at = batch_.size();
        try {
            batch_.resize(at + n);
        } catch (...) {
            failed_ = true;
            error_ = ENOMEM;
            return false;
        }
        make(done, n, batch_.data() + at);
        done += n;
        return true;
    };
    // Whole chunks are made by the workers that pack them: each chunk's bytes are made, hashed and
    // packed while they are in the cache, and never gathered into the batch. The chunk the gathered
    // bytes began is completed by its worker too, in the same run: the gathered chunks stay a group
    // of their own, as when they were packed first and alone, so every chunk points at the copy it did
    // (the batch never holds a whole group: Write packs it when it does).
    const size_t gathered = batch_.size();
    const size_t pending = gathered % kStepChunkBytes;
    const uint64_t completing = pending == 0 ? 0 : kStepChunkBytes - pending;
    if (gate && count < completing + kStepChunkBytes && !gate->PublishAndWait([] { return false; }, nullptr)) {
        failed_ = true;
        error_ = ECANCELED;
        return false;
    }
    if (count >= completing + kStepChunkBytes) {
        const size_t before = (gathered + kStepChunkBytes - 1) / kStepChunkBytes;  // the gathered chunks
        const size_t whole = gathered / kStepChunkBytes;
        const size_t chunks = static_cast<size_t>((count - completing) / kStepChunkBytes);
        if (!PackChunks(
                before + chunks, (before + chunks) * kStepChunkBytes,
                [&](size_t k, uint8_t* scratch) {
                    if (k < whole)
                        return static_cast<const uint8_t*>(batch_.data() + k * kStepChunkBytes);
                    if (k < before) {
                        std::memcpy(scratch, batch_.data() + k * kStepChunkBytes, pending);
                        make(0, static_cast<size_t>(completing), scratch + pending);
                    } else {
                        make(completing + (k - before) * kStepChunkBytes, kStepChunkBytes, scratch);
                    }
                    return static_cast<const uint8_t*>(scratch);
                },
                before,
                gate ? std::function<uint64_t(size_t)>([&](size_t k) {
                    return k < before ? completing : completing + (k - before + 1) * uint64_t{kStepChunkBytes};
                })
                     : nullptr))
            return false;
        batch_.clear();
        done = completing + uint64_t{chunks} * kStepChunkBytes;
    }
    // The rest waits for the bytes that follow it.
    if (done < count && !keep(static_cast<size_t>(count - done)))
        return false;
    if (batch_.size() >= kBatchChunks * kStepChunkBytes)
        return Flush();
    return true;
}

bool PackedStepWriter::PackChunks(size_t count, size_t bytes, const ChunkSource& source, size_t firstGroup,
                                  const std::function<uint64_t(size_t k)>& madeEnd)
{
    // Packed ahead through the gate: chunks are taken one at a time, each once its bytes are final.
    StepPackGate* const gate = madeEnd ? gate_ : nullptr;
    static thread_local bool visiting = false;
    const size_t bound = ZSTD_compressBound(kStepChunkBytes);
    // Packed chunks wait in slots for their turn to be written: a chunk is packed only once the one
    // `slots` before it is in the file, so a huge step holds two groups' packed bytes, not its own.
    // Packing ahead (in a run's idle moments, beside its working memory) holds fewer.
    const size_t slots = std::min(count, gate ? kBatchChunks : kPackSlots);
    if (packedSize_ < slots * bound) {
        try {
            packed_.reset(new uint8_t[slots * bound]);
        } catch (...) {
            failed_ = true;
            error_ = ENOMEM;
            return false;
        }
        packedSize_ = slots * bound;
    }
    uint8_t* packed = packed_.get();
    std::vector<size_t> sizes(count, 0);
    std::vector<uint64_t> hashes(count, 0);
    std::vector<uint8_t> hashed(count, 0);
    // Per chunk: the index in known_ followed by fresh of an earlier copy, or -1 when it is packed anew.
    std::vector<int64_t> copies(count, -1);
    // The chunks are packed in groups of kBatchChunks, and a chunk may point only at the chunks that
    // were in the file when its group began: the ones known before and those of the groups before.
    // Which earlier copy a chunk points at is part of the file's bytes.
    std::vector<StepChunk> fresh;
    fresh.reserve(count);
    const StepChunk* freshChunks = fresh.data();  // stays put: never more than count entries
    // Chunk k's group, and the first chunk of group g.
    const auto groupOf = [firstGroup](size_t k) {
        return firstGroup == 0 ? k / kBatchChunks : k < firstGroup ? 0 : 1 + (k - firstGroup) / kBatchChunks;
    };
    const auto groupStart = [firstGroup](size_t g) {
        return firstGroup == 0 ? g * kBatchChunks : g == 0 ? 0 : firstGroup + (g - 1) * kBatchChunks;
    };
    std::vector<size_t> freshBeforeGroup(groupOf(count) + 1, 0);
    std::unordered_set<uint64_t> knownHashes;
    for (const StepChunk& c : known_)
        knownHashes.insert(c.hash);
    using HashIndex = std::unordered_multimap<uint64_t, size_t>;
    // Per group, the index of what its chunks may point at, made when one of them first needs it.
    std::vector<std::shared_ptr<const HashIndex>> indexes(freshBeforeGroup.size());

    // Chunks [from, end) go into the file once every chunk before them has: the file and the table
    // keep the chunks' order, and the writes run beside the packing of the chunks after them.
    const auto commit = [&](size_t from, size_t end) {
        iovec parts[kWriteRun];
        int partCount = 0;
        size_t partBytes = 0;
        bool missing = false;  // a chunk no worker could pack
        for (size_t i = from; i < end && !failed_; ++i) {
            const uint32_t raw = static_cast<uint32_t>(std::min(kStepChunkBytes, bytes - i * kStepChunkBytes));
            StepChunk chunk{position_ + partBytes, static_cast<uint32_t>(sizes[i]), raw, hashes[i]};
            if (copies[i] >= 0) {
                const size_t at = static_cast<size_t>(copies[i]);
                chunk = at < known_.size() ? known_[at] : freshChunks[at - known_.size()];
            } else {
                if (sizes[i] == 0) {
                    missing = true;
                    break;
                }
                parts[partCount++] = iovec{packed + (i % slots) * bound, chunk.stored};
                partBytes += chunk.stored;
                fresh.push_back(chunk);
            }
            table_.push_back(chunk);
            raw_ += raw;
            if (groupStart(groupOf(i + 1)) == i + 1)
                freshBeforeGroup[groupOf(i + 1)] = fresh.size();
        }
        if (partCount > 0 && !failed_) {
            const size_t done = WriteAllPartsAt(fd_, parts, partCount, position_, &error_);
            position_ += done;
            written_ += done;
            failed_ = done < partBytes;
        }
        if (missing && !failed_) {
            failed_ = true;
            error_ = ENOMEM;
        }
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> ready(count, 0);
    size_t committed = 0;
    size_t hashedBefore = 0;  // chunks [0, hashedBefore) all have their hashes
    bool committing = false;
    bool noMemory = false;
    // Writes the chunks that are ready, in order, unless another thread is writing them now.
    const auto drain = [&](std::unique_lock<std::mutex>& guard) {
        if (committing)
            return;  // the worker writing now takes this chunk too when its turn comes
        committing = true;
        while (committed < count && ready[committed]) {
            const size_t from = committed;
            size_t end = from + 1;
            while (end < count && end - from < kWriteRun && ready[end])
                ++end;
            guard.unlock();
            commit(from, end);
            guard.lock();
            committed = end;
            changed.notify_all();
        }
        committing = false;
    };
    // A chunk packed (or pointed at its copy). A visitor of the gate leaves the writing to the
    // writer's own thread, which waits for the gate meanwhile: a run's thread waits for the file
    // only when the writer is a whole group of slots behind, or when its chunk may repeat one of
    // the groups before (it is compared with them once they are in the file). Visitors that skipped
    // a full slot instead left more of the step to its end (+0.008 s) for no gain in the run.
    const auto finished = [&](size_t k) {
        std::unique_lock<std::mutex> guard(lock);
        ready[k] = 1;
        if (gate && visiting) {
            guard.unlock();
            gate->Nudge();
            return;
        }
        drain(guard);
    };
    // Whether a chunk of the groups before group `g` has this hash; *unsure when some of them have
    // none yet. Called under the lock.
    const auto earlierHasHash = [&](size_t g, uint64_t hash, bool* unsure) {
        *unsure = hashedBefore < groupStart(g);
        for (size_t j = 0; j < groupStart(g); ++j)
            if (hashed[j] && hashes[j] == hash)
                return true;
        return false;
    };
    // The index for group g once every chunk before the group is in the file; null without memory.
    const auto groupIndex = [&](size_t g) -> std::shared_ptr<const HashIndex> {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return committed >= std::min(count, groupStart(g)); });
        if (!indexes[g]) {
            // Made as the packer always made it: the known chunks, then the earlier groups' in order.
            try {
                auto made = std::make_shared<HashIndex>();
                for (size_t k = 0; k < known_.size(); ++k)
                    made->emplace(known_[k].hash, k);
                for (size_t k = 0; k < freshBeforeGroup[g]; ++k)
                    made->emplace(freshChunks[k].hash, known_.size() + k);
                indexes[g] = std::move(made);
            } catch (...) {
                return nullptr;
            }
            // Workers are rarely two groups behind; one that is makes its index again.
            if (g >= 2)
                indexes[g - 2].reset();
        }
        return indexes[g];
    };
    // Packs chunk k from its filtered bytes in scratch into its slot once the slot is free.
    const auto compress = [&](size_t k, const uint8_t* differences, size_t rawBytes, PackScratch& scratch) {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return k < committed + slots; });
        }
        ZSTD_CCtx* context = scratch.c.context;
        const size_t size =
            context ? ZSTD_compress2(context, packed + (k % slots) * bound, bound, differences, rawBytes) : 0;
        sizes[k] = size == 0 || ZSTD_isError(size) ? 0 : size;
    };
    // Packs chunk k, hashed and filtered, or points it at an earlier copy.
    const auto settle = [&](size_t k, const uint8_t* raw, const uint8_t* differences, size_t rawBytes, uint64_t hash,
                            PackScratch& scratch) {
        const size_t group = groupOf(k);
        bool unsure = false;
        bool candidate = knownHashes.count(hash) != 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            candidate = earlierHasHash(group, hash, &unsure) || candidate;
        }
        // Nearly every chunk of a new picture is packed at once; one whose hash turns up in an
        // earlier group meanwhile is compared like any other.
        bool packedAnew = false;
        if (!candidate) {
            compress(k, differences, rawBytes, scratch);
            packedAnew = true;
            if (unsure) {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return hashedBefore >= groupStart(group); });
                candidate = earlierHasHash(group, hash, &unsure);
            }
        }
        if (candidate) {
            const std::shared_ptr<const HashIndex> candidates = groupIndex(group);
            if (!candidates) {
                std::lock_guard<std::mutex> guard(lock);
                noMemory = true;
            } else {
                auto [from, to] = candidates->equal_range(hash);
                for (auto it = from; it != to && copies[k] < 0; ++it) {
                    const StepChunk& old = it->second < known_.size() ? known_[it->second]
                                                                      : freshChunks[it->second - known_.size()];
                    if (SameAsStored(fd_, old, raw, rawBytes, scratch.d, &scratch.stored, &scratch.unpacked,
                                     &scratch.unpackScratch))
                        copies[k] = static_cast<int64_t>(it->second);
                }
                if (copies[k] < 0 && !packedAnew)
                    compress(k, differences, rawBytes, scratch);
            }
        }
        finished(k);
    };
    // Each worker takes the next two chunks not taken yet: chunks cost unequal time (a reused chunk
    // is only compared, a busy core runs slower), and no worker waits for a group's last chunk. A
    // worker waits only for chunks before its own, so taking two never stalls the others.
    std::atomic<size_t> next{0};
    // The next chunks for a worker (two) or a visitor of the gate (one, and only once its bytes are
    // final); 0 when none is left or ready.
    const auto take = [&](bool visitor, size_t* first) -> size_t {
        size_t k = next.load();
        for (;;) {
            if (k >= count || (givenUp && givenUp->load()))
                return 0;
            const size_t want = visitor ? 1 : std::min<size_t>(2, count - k);
            if (gate && gate->ReadyBytes() < madeEnd(k + want - 1))
                return 0;
            if (next.compare_exchange_weak(k, k + want)) {
                *first = k;
                return want;
            }
        }
    };
    const auto work = [&](bool visitor) {
        // A visitor takes no buffers when no chunk is ready for it.
        if (visitor) {
            const size_t k = next.load();
            if (k >= count || gate->ReadyBytes() < madeEnd(k))
                return false;
        }
        std::unique_ptr<PackScratch> scratch = TakeScratch();
        if (!scratch)
            return false;  // the other workers take the chunks; when none can, the step fails (size 0)
        bool packed = false;
        for (;;) {
            size_t k = 0;
            const size_t taken = take(visitor, &k);
            if (taken == 0)
                break;
            packed = true;
            const uint8_t* raw[2] = {};
            uint8_t* const differences[2] = {scratch->differences[0].get(), scratch->differences[1].get()};
            size_t rawBytes[2] = {};
            uint64_t hash[2] = {};
            for (size_t t = 0; t < taken; ++t) {
                raw[t] = source(k + t, scratch->made[t].get());
                rawBytes[t] = std::min(kStepChunkBytes, bytes - (k + t) * kStepChunkBytes);
            }
            if (taken == 2)
                HashAndFilterStepChunks(raw, differences, rawBytes, hash);
            else
                hash[0] = HashAndFilterStepChunk(raw[0], differences[0], rawBytes[0]);
            {
                std::lock_guard<std::mutex> guard(lock);
                for (size_t t = 0; t < taken; ++t) {
                    hashes[k + t] = hash[t];
                    hashed[k + t] = 1;
                }
                const size_t before = hashedBefore;
                while (hashedBefore < count && hashed[hashedBefore])
                    ++hashedBefore;
                if (hashedBefore != before)
                    changed.notify_all();
            }
            for (size_t t = 0; t < taken; ++t)
                settle(k + t, raw[t], differences[t], rawBytes[t], hash[t], *scratch);
            if (visitor)
                break;
        }
        GiveBackScratch(std::move(scratch));
        return packed;
    };
    bool going = true;
    if (gate) {
        const std::function<bool()> visit = [&] {
            visiting = true;
            const bool packed = work(true);
            visiting = false;
            return packed;
        };
        const std::function<void()> write = [&] {
            std::unique_lock<std::mutex> guard(lock);
            drain(guard);
        };
        going = gate->PublishAndWait(visit, write);
        if (!going && !failed_) {
            failed_ = true;
            error_ = ECANCELED;
        }
    }
    if (going)
        ParallelRows(static_cast<int64_t>(std::min(count, kBatchChunks)), 1,
                     [&](int64_t, int64_t) { (void)work(false); });
    // Chunks no worker could take (none had its buffers) fail the step below; a step given up
    // leaves the rest untaken.
    if (GivenUp())
        return false;
    for (size_t i = committed; i < count; ++i)
        commit(i, i + 1);
    if (noMemory && !failed_) {
        failed_ = true;
        error_ = ENOMEM;
    }
    known_.insert(known_.end(), fresh.begin(), fresh.end());
    return !failed_;
}

bool PackedStepWriter::Finish()
{
    if (!Flush())
        return false;
    std::vector<uint8_t> tail(table_.size() * kStepChunkEntryBytes + kStepTrailerBytes);
    uint8_t* e = tail.data();
    for (const StepChunk& c : table_) {
        StoreLE64(e, c.offset);
        StoreLE32(e + 8, c.stored);
        StoreLE32(e + 12, c.raw);
        StoreLE64(e + 16, c.hash);
        e += kStepChunkEntryBytes;
    }
    StoreLE32(e, static_cast<uint32_t>(table_.size()));
    StoreLE32(e + 4, kStepChunkMagic);
    StoreLE64(e + 8, raw_);
    return PutBytes(tail.data(), tail.size());
}

PackedStepReader::PackedStepReader(int fd, std::vector<StepChunk> chunks, uint64_t rawBytes)
    : fd_(fd), chunks_(std::move(chunks)), raw_(rawBytes)
{
}

bool PackedStepReader::Fill()
{
    const size_t first = next_;
    const size_t count = std::min(kBatchChunks, chunks_.size() - first);
    if (count == 0)
        return false;
    try {
        buffer_.resize(count * kStepChunkBytes);
    } catch (...) {
        failed_ = true;
        return false;
    }
    std::vector<uint8_t> ok(count, 0);
    ParallelRows(static_cast<int64_t>(count), 1, [&](int64_t from, int64_t end) {
        std::vector<uint8_t> stored, scratch;
        DecompressContext d;
        for (int64_t k = from; k < end; ++k) {
            const StepChunk& c = chunks_[first + static_cast<size_t>(k)];
            uint8_t* out = buffer_.data() + static_cast<size_t>(k) * kStepChunkBytes;
            stored.resize(c.stored);
            if (ReadAt(fd_, stored.data(), c.stored, c.offset) && Unpack(d, stored.data(), c.stored, out, c.raw, &scratch))
                ok[static_cast<size_t>(k)] = 1;
        }
    });
    // The bytes stop at the first chunk that could not be read.
    size_t good = 0;
    uint64_t bytes = 0;
    while (good < count && ok[good]) {
        bytes += chunks_[first + good].raw;
        ++good;
    }
    buffer_.resize(static_cast<size_t>(bytes));
    at_ = 0;
    next_ = first + good;
    if (good < count) {
        failed_ = true;
        next_ = chunks_.size();
    }
    return bytes > 0;
}

size_t PackedStepReader::Read(void* buffer, size_t count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (at_ == buffer_.size() && (failed_ || !Fill()))
            break;
        const size_t take = std::min(count - done, buffer_.size() - at_);
        std::memcpy(out + done, buffer_.data() + at_, take);
        at_ += take;
        done += take;
    }
    done_ += done;
    return done;
}
