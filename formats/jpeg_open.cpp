#include "formats/jpeg_open.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <turbojpeg.h>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/colour.h"
#include "formats/codecs/jpeg/jpeg_limits.h"

// libjpeg reports fatal errors by longjmp: the function that calls setjmp keeps only trivially
// destructible locals, and everything it owns lives in its caller.

namespace {

struct ErrorTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool dataMissing;
};

void TrapErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }

// Warnings (a damaged but readable file) let the decode go on with what the file holds.
void TrapOutputMessage(j_common_ptr) {}

// A file that ends early, or whose scan ends before its last rows, decodes with the missing rows
// filled in grey: the caller is told, so that the user does not take them for the photo.
void TrapEmitMessage(j_common_ptr cinfo, int level)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (level < 0) {
        ++trap->pub.num_warnings;
        if (trap->pub.msg_code == JWRN_JPEG_EOF || trap->pub.msg_code == JWRN_HIT_MARKER)
            trap->dataMissing = true;
    }
}

// Called while the scans are read in: stops the decode once a scan past the limit begins (the
// survey before the decode has counted them already; this keeps the decoder itself bounded).
void ScanLimit(j_common_ptr common)
{
    if (common->is_decompressor && reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans)
        TrapErrorExit(common);
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    jpeg_progress_mgr progress;
    bool created;
    bool cmyk;
    int width, height;
};

bool ReadHeaderCore(DecodeState* s, const uint8_t* bytes, unsigned long length)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_mem_src(&s->cinfo, bytes, length);
    s->progress.progress_monitor = ScanLimit;
    s->cinfo.progress = &s->progress;
    jpeg_read_header(&s->cinfo, TRUE);
    s->cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->width = static_cast<int>(s->cinfo.image_width);
    s->height = static_cast<int>(s->cinfo.image_height);
    return true;
}

// The same settings as the system codec's full-size decode: replicated chroma, the accurate
// integer DCT, blue-green-red-pad output.
bool ReadRowsCore(DecodeState* s, JSAMPROW* rows)
{
    if (setjmp(s->trap.jump))
        return false;
    s->cinfo.out_color_space = JCS_EXT_BGRX;
    s->cinfo.do_fancy_upsampling = FALSE;
    s->cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&s->cinfo);
    if (static_cast<int>(s->cinfo.output_width) != s->width || static_cast<int>(s->cinfo.output_height) != s->height)
        return false;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const JDIMENSION first = s->cinfo.output_scanline;
        if (jpeg_read_scanlines(&s->cinfo, rows + first, s->cinfo.output_height - first) == 0)
            break;
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The colour models of the chroma smoothing: forward as RgbToYcc8, back with its own rounding.
inline void ToYcc(const uint8_t* in, uint8_t* out)
{
    const int b = in[0], g = in[1], r = in[2];
    const int y = (601 * g + 306 * r + 117 * b) >> 10;
    out[2] = static_cast<uint8_t>(y);
    out[1] = static_cast<uint8_t>(std::clamp(((b - y) * 579 >> 10) + 128, 0, 255));
    out[0] = static_cast<uint8_t>(std::clamp(((r - y) * 730 >> 10) + 128, 0, 255));
}

inline int CbOf(const uint8_t* in)
{
    const int b = in[0], g = in[1], r = in[2];
    const int y = (601 * g + 306 * r + 117 * b) >> 10;
    return std::clamp(((b - y) * 579 >> 10) + 128, 0, 255);
}

void YccRowToRgb(uint8_t* p, int width)
{
    for (int x = 0; x < width; ++x, p += 4) {
        const int cr = p[0], cb = p[1], yv = p[2];
        p[2] = Clamp255(yv + ((cr * 1437 - 183936) >> 10));
        p[1] = Clamp255(yv - ((cr * 731 + cb * 352 - 138624) >> 10));
        p[0] = Clamp255(yv + ((cb * 1812 - 231936) >> 10));
        p[3] = 255;
    }
}

// The sRGB conversion's blue and red depend on one 8-bit channel and green only: tables of all
// 65536 pairs, [green * 256 + channel], filled by the conversion itself so that every value is the
// conversion's own. Made per open: the gamma tables they come from are read at that moment.
bool MakeSrgbMix(std::vector<uint16_t>* blue, std::vector<uint16_t>* red)
{
    PixelBuffer pairs, converted;
    InitPixelBuffer(&pairs);
    InitPixelBuffer(&converted);
    bool ok = AllocBgra8Buffer(&pairs, 256, 256) && AllocBgra16Buffer(&converted, 256, 256);
    if (ok) {
        for (int i = 0; i < 65536; ++i) {
            pairs.data[4 * i] = static_cast<uint8_t>(i & 255);
            pairs.data[4 * i + 1] = static_cast<uint8_t>(i >> 8);
            pairs.data[4 * i + 2] = static_cast<uint8_t>(i & 255);
            pairs.data[4 * i + 3] = 255;
        }
        ConvertBgra8ToBgra16Srgb(&pairs, &converted);
        try {
            blue->resize(65536);
            red->resize(65536);
            const Bgra16Pixel* p = Bgra16Pixels(&converted);
            for (size_t i = 0; i < 65536; ++i) {
                (*blue)[i] = p[i].b;
                (*red)[i] = p[i].r;
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    FreePixelBuffer(&pairs);
    FreePixelBuffer(&converted);
    return ok;
}

struct FusedPass {
    const std::vector<uint8_t*>* rows;  // source BGRX row of each image row
    int width, height;
    bool smooth;
    int colourSpace;
    PixelBuffer* out;
    const uint16_t* blueMix;  // MakeSrgbMix's tables (sRGB only)
    const uint16_t* redMix;

    // Pixels of the 2 x 2 chroma check in rows [first, end) (first even).
    int64_t CountDiffering(int first, int end) const
    {
        int64_t differing = 0;
        for (int y = first; y < end && y <= height - 3; y += 2) {
            const uint8_t* row = (*rows)[y];
            const uint8_t* below = (*rows)[y + 1];
            for (int x = 0; x <= width - 3; x += 2) {
                const int cb = CbOf(row + 4 * x);
                if (std::abs(cb - CbOf(row + 4 * x + 4)) > 2 || std::abs(cb - CbOf(below + 4 * x)) > 2)
                    ++differing;
            }
        }
        return differing;
    }

    void ToYccRow(int y, uint8_t* ycc) const
    {
        const uint8_t* in = (*rows)[y];
        for (int x = 0; x < width; ++x)
            ToYcc(in + 4 * x, ycc + 4 * x);
    }

    void Store(const uint8_t* rgb, int y) const
    {
        Bgra16Pixel* out16 = Bgra16Row(out, y);
        if (colourSpace == kColourSpaceAdobe) {
            for (int x = 0; x < width; ++x) {
                out16[x].b = SrgbDecodeTable[rgb[4 * x]];
                out16[x].g = SrgbDecodeTable[rgb[4 * x + 1]];
                out16[x].r = SrgbDecodeTable[rgb[4 * x + 2]];
                out16[x].a = 65535;
            }
            return;
        }
        for (int x = 0; x < width; ++x) {
            const int b = rgb[4 * x], g = rgb[4 * x + 1], r = rgb[4 * x + 2];
            out16[x].b = blueMix[g * 256 + b];
            out16[x].g = SrgbDecodeTable[g];
            out16[x].r = redMix[g * 256 + r];
            out16[x].a = 65535;
        }
    }

    // Output rows [first, end), first even. Three rows of chroma-model values: the pair and the
    // row below it, which becomes the next pair's first row.
    void Run(int first, int end, uint8_t* work) const
    {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        uint8_t* top = work;
        uint8_t* middle = work + rowBytes;
        uint8_t* bottom = work + 2 * rowBytes;
        if (first < end)
            ToYccRow(first, top);
        for (int y = first; y < end; y += 2) {
            const bool hasSecond = y + 1 < height;
            const bool hasThird = y + 2 < height;
            if (hasSecond)
                ToYccRow(y + 1, middle);
            if (hasThird)
                ToYccRow(y + 2, bottom);
            // Only even-even pixels are read, and they are never written.
            if (smooth && y < height - 2) {
                for (int x = 0; x <= width - 3; x += 2)
                    for (int c = 0; c < 2; ++c) {
                        const int p = top[4 * x + c], r = top[4 * x + 8 + c];
                        const int d = bottom[4 * x + c], q = bottom[4 * x + 8 + c];
                        top[4 * x + 4 + c] = static_cast<uint8_t>((p + r) >> 1);
                        middle[4 * x + c] = static_cast<uint8_t>((p + d) >> 1);
                        middle[4 * x + 4 + c] = static_cast<uint8_t>((p + r + d + q) >> 2);
                    }
            }
            YccRowToRgb(top, width);
            Store(top, y);
            if (hasSecond && y + 1 < end) {
                YccRowToRgb(middle, width);
                Store(middle, y + 1);
            }
            std::swap(top, bottom);
        }
    }
};

// Splits [first, end) into bands of whole row pairs over up to `threads` threads and waits for all.
template <typename Body>
void RunInBands(int first, int end, int threads, Body body)
{
    const int pairs = (end - first + 1) / 2;
    const int count = std::max(1, std::min(threads, pairs));
    std::vector<std::thread> started;
    int bandStart = first;
    for (int i = 0; i < count; ++i) {
        const int bandEnd = i == count - 1 ? end : first + 2 * static_cast<int>(static_cast<int64_t>(pairs) * (i + 1) / count);
        if (i < count - 1) {
            try {
                started.emplace_back(body, bandStart, bandEnd);
            } catch (const std::system_error&) {
                body(bandStart, bandEnd);  // no thread to spare: this one does the band
            }
        } else {
            body(bandStart, bandEnd);
        }
        bandStart = bandEnd;
    }
    for (std::thread& t : started)
        t.join();
}

struct DecodeGuard {
    DecodeState* s;
    ~DecodeGuard()
    {
        if (s->created)
            jpeg_destroy_decompress(&s->cinfo);
        delete s;
    }
};

}  // namespace

// Asks for transparent huge pages on the whole 2 MB pages inside a fresh, untouched block: its first
// touch then costs one fault per 2 MB instead of one per 4 KB, which on a 24 MP image is most of the
// kernel's share of opening it. Only advice: a refusal changes nothing.
void AdviseHugePages(void* start, size_t bytes)
{
    constexpr uintptr_t kHugePage = 2u << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Faults in the pages of a fresh block ahead of their first use, in 8 MB steps, so that other
// threads take the kernel's share of a first touch while the decoder runs. Only a hint: a kernel
// without the request leaves the faults to the first writes.
void PrefaultPages(uint8_t* start, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    constexpr size_t kStep = 8u << 20;
    uintptr_t at = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kPage - 1);
    while (at < end) {
        const size_t length = std::min<size_t>(kStep, end - at);
        if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0)
            return;
        at += length;
    }
#else
    (void)start;
    (void)bytes;
#endif
}

int DefaultJpegOpenThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 8u));
}

int DecodeJpegToWorking(const uint8_t* bytes, size_t length, int colourSpace, PixelBuffer* out16, int threads,
                        bool* dataMissing)
{
    if (dataMissing)
        *dataMissing = false;
    if (!bytes || !out16 || length < 4 || length > ULONG_MAX)
        return kJpegWorkingFailed;
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return kJpegWorkingNotHandled;
    // The system codec's own header check decides which files it reads (it refuses, for one,
    // sampling layouts it cannot name); anything it refuses goes the general way, to the same answer.
    {
        tjhandle handle = tjInitDecompress();
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        // A warning (stray bytes before a marker) leaves the header readable, as it does there.
        const bool accepted =
            handle &&
            (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(length), &w, &h, &subsampling,
                                 &colourspace) == 0 ||
             tjGetErrorCode(handle) == TJERR_WARNING) &&
            w > 0 && h > 0;
        if (handle)
            tjDestroy(handle);
        if (!accepted)
            return kJpegWorkingNotHandled;
        // A damaged file that would keep the decoder busy for seconds is refused before the work,
        // as the general path refuses it.
        if (JpegBoundsError(bytes, length, w, h))
            return kJpegWorkingFailed;
    }
    if (threads < 1)
        threads = DefaultJpegOpenThreads();
    auto* state = new (std::nothrow) DecodeState();
    if (!state)
        return kJpegWorkingFailed;
    DecodeGuard guard {state};
    state->created = false;
    state->cinfo.err = jpeg_std_error(&state->trap.pub);
    state->trap.pub.error_exit = TrapErrorExit;
    state->trap.pub.output_message = TrapOutputMessage;
    state->trap.pub.emit_message = TrapEmitMessage;
    state->trap.dataMissing = false;
    if (!ReadHeaderCore(state, bytes, static_cast<unsigned long>(length)))
        return kJpegWorkingFailed;
    // A header that needed a warning (stray bytes before a marker) still describes the picture.
    if (state->cmyk)
        return kJpegWorkingNotHandled;
    const int width = state->width, height = state->height;
    if (width < 1 || height < 1 || PixelBufferBytes(width, height, 8) < 0)
        return kJpegWorkingFailed;

    PixelBuffer result;
    InitPixelBuffer(&result);
    if (!AllocBgra16Buffer(&result, width, height))
        return kJpegWorkingFailed;
    struct ResultGuard {
        PixelBuffer* buffer;
        ~ResultGuard()
        {
            if (buffer)
                FreePixelBuffer(buffer);
        }
    } resultGuard {&result};

    // Output rows [0, middle) lie wholly below the destination's upper half, where the decoder puts
    // source rows [0, middle); rows from `middle` on go to a temporary, so the second half of the
    // output, which overwrites that upper half, reads only the temporary.
    const int middle = (height / 2) & ~1;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const size_t halfBytes = static_cast<size_t>(result.byteCount) / 2;
    std::unique_ptr<uint8_t[]> lower(new (std::nothrow) uint8_t[rowBytes * static_cast<size_t>(height - middle)]);
    std::vector<uint8_t*> rows;
    try {
        rows.resize(static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return kJpegWorkingFailed;
    }
    if (!lower)
        return kJpegWorkingFailed;
    AdviseHugePages(result.data, static_cast<size_t>(result.byteCount));
    AdviseHugePages(lower.get(), rowBytes * static_cast<size_t>(height - middle));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = y < middle ? result.data + halfBytes + rowBytes * static_cast<size_t>(y)
                                                  : lower.get() + rowBytes * static_cast<size_t>(y - middle);
    // While the decoder fills the upper half and the temporary, other threads fault in those (just
    // ahead of it) and the lower half, which the conversion writes next.
    std::vector<std::thread> prefaulting;
    if (threads > 1) {
        uint8_t* const upper = result.data + halfBytes;
        uint8_t* const lowerStart = lower.get();
        const size_t lowerBytes = rowBytes * static_cast<size_t>(height - middle);
        try {
            prefaulting.emplace_back([=] {
                PrefaultPages(upper, halfBytes);
                PrefaultPages(lowerStart, lowerBytes);
            });
            const int helpers = std::min(threads - 1, 3);
            for (int i = 0; i < helpers; ++i) {
                const size_t from = halfBytes * static_cast<size_t>(i) / static_cast<size_t>(helpers);
                const size_t to = halfBytes * static_cast<size_t>(i + 1) / static_cast<size_t>(helpers);
                uint8_t* const block = result.data + from;
                prefaulting.emplace_back([=] { PrefaultPages(block, to - from); });
            }
        } catch (const std::system_error&) {
            // fewer helpers: the first writes take the faults
        }
    }
    const bool decoded = ReadRowsCore(state, rows.data());
    for (std::thread& t : prefaulting)
        t.join();
    if (!decoded)
        return kJpegWorkingFailed;

    std::vector<uint16_t> blueMix, redMix;
    if (colourSpace != kColourSpaceAdobe && !MakeSrgbMix(&blueMix, &redMix))
        return kJpegWorkingFailed;
    FusedPass pass {&rows, width, height, false, colourSpace, &result, blueMix.data(), redMix.data()};
    if (width >= 3 && height >= 3) {
        std::vector<int64_t> counts(static_cast<size_t>(threads), 0);
        std::atomic<int> next {0};
        RunInBands(0, height, threads, [&](int first, int end) {
            counts[static_cast<size_t>(next++)] = pass.CountDiffering(first, end);
        });
        int64_t differing = 0;
        for (int64_t c : counts)
            differing += c;
        pass.smooth = differing < static_cast<int64_t>(width) * height / 10;
    }

    std::atomic<bool> failed {false};
    auto convert = [&](int first, int end) {
        std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[rowBytes * 3]);
        if (!work) {
            failed = true;
            return;
        }
        pass.Run(first, end, work.get());
    };
    RunInBands(0, middle, threads, convert);
    RunInBands(middle, height, threads, convert);
    if (failed)
        return kJpegWorkingFailed;
    FreePixelBuffer(out16);
    *out16 = result;
    resultGuard.buffer = nullptr;
    if (dataMissing)
        *dataMissing = state->trap.dataMissing;
    return kJpegWorkingDone;
}
