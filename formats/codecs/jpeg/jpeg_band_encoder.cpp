#include "formats/codecs/jpeg/jpeg_band_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <new>


#include "core/algorithm.h"
#include "core/parallel_rows.h"
#include "formats/codecs/jpeg/jpeg_internal.h"  // the forward DCT and entropy coder of a band
#include "formats/codecs/jpeg/raster_image_jpg.h"

// The library's optimal-table builder (exported, declared only in its private headers).
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// Coefficient magnitudes a baseline 8-bit stream can code: 10 bits for AC, 11 for DC differences.
constexpr int kBandMaxCoefBits = 10;

// ---- the library's compressor for one band, with its DCT and entropy coder replaced ----

struct BandErrorTrap {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void BandErrorExit(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<BandErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    longjmp(trap->jump, 1);
}

void BandQuietMessage(j_common_ptr, int) {}

struct BandDiscard {
    jpeg_destination_mgr pub;
    JOCTET buffer[4096];
};

void BandDiscardInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<BandDiscard*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean BandDiscardEmpty(j_compress_ptr cinfo)
{
    BandDiscardInit(cinfo);
    return TRUE;
}

void BandDiscardTerm(j_compress_ptr) {}

// The AAN fast integer DCT with 8-bit constants and truncating products, on 16-bit elements, as
// the library's fast method computes it; the output keeps the AAN scale factors, which the
// quantisation divisors fold in. One call transforms the eight columns of d at once (element i
// of line k at d[k * 8 + i]), a loop the compiler turns into vector code.
inline int16_t BandMultiply(int value, int constant)
{
    return static_cast<int16_t>((value * constant) >> 8);
}

void BandDctColumns(int16_t* d)
{
    constexpr int k0382 = 98, k0541 = 139, k0707 = 181, k1306 = 334;
    for (int i = 0; i < 8; ++i) {
        const int16_t tmp0 = static_cast<int16_t>(d[i] + d[56 + i]);
        const int16_t tmp7 = static_cast<int16_t>(d[i] - d[56 + i]);
        const int16_t tmp1 = static_cast<int16_t>(d[8 + i] + d[48 + i]);
        const int16_t tmp6 = static_cast<int16_t>(d[8 + i] - d[48 + i]);
        const int16_t tmp2 = static_cast<int16_t>(d[16 + i] + d[40 + i]);
        const int16_t tmp5 = static_cast<int16_t>(d[16 + i] - d[40 + i]);
        const int16_t tmp3 = static_cast<int16_t>(d[24 + i] + d[32 + i]);
        const int16_t tmp4 = static_cast<int16_t>(d[24 + i] - d[32 + i]);

        const int16_t tmp10 = static_cast<int16_t>(tmp0 + tmp3);
        const int16_t tmp13 = static_cast<int16_t>(tmp0 - tmp3);
        const int16_t tmp11 = static_cast<int16_t>(tmp1 + tmp2);
        const int16_t tmp12 = static_cast<int16_t>(tmp1 - tmp2);
        d[i] = static_cast<int16_t>(tmp10 + tmp11);
        d[32 + i] = static_cast<int16_t>(tmp10 - tmp11);
        const int16_t z1 = BandMultiply(static_cast<int16_t>(tmp12 + tmp13), k0707);
        d[16 + i] = static_cast<int16_t>(tmp13 + z1);
        d[48 + i] = static_cast<int16_t>(tmp13 - z1);

        const int16_t odd10 = static_cast<int16_t>(tmp4 + tmp5);
        const int16_t odd11 = static_cast<int16_t>(tmp5 + tmp6);
        const int16_t odd12 = static_cast<int16_t>(tmp6 + tmp7);
        const int16_t z5 = BandMultiply(static_cast<int16_t>(odd10 - odd12), k0382);
        const int16_t z2 = static_cast<int16_t>(BandMultiply(odd10, k0541) + z5);
        const int16_t z4 = static_cast<int16_t>(BandMultiply(odd12, k1306) + z5);
        const int16_t z3 = BandMultiply(odd11, k0707);
        const int16_t z11 = static_cast<int16_t>(tmp7 + z3);
        const int16_t z13 = static_cast<int16_t>(tmp7 - z3);
        d[40 + i] = static_cast<int16_t>(z13 + z2);
        d[24 + i] = static_cast<int16_t>(z13 - z2);
        d[8 + i] = static_cast<int16_t>(z11 + z4);
        d[56 + i] = static_cast<int16_t>(z11 - z4);
    }
}

// Replaces the library's DCT and quantisation: the blocks it hands on hold the raw DCT. The
// samples are loaded transposed, so that the first column pass transforms the rows; one
// transpose back, and the second pass transforms the columns.
void BandRawDct(j_compress_ptr, jpeg_component_info*, JSAMPARRAY sampleData, JBLOCKROW blocks, JDIMENSION startRow,
                JDIMENSION startColumn, JDIMENSION count)
{
    sampleData += startRow;
    alignas(16) int16_t t[64];
    for (JDIMENSION b = 0; b < count; ++b, startColumn += DCTSIZE) {
        for (int y = 0; y < DCTSIZE; ++y) {
            const JSAMPLE* row = sampleData[y] + startColumn;
            for (int x = 0; x < DCTSIZE; ++x)
                t[x * DCTSIZE + y] = static_cast<int16_t>(static_cast<int>(row[x]) - CENTERJSAMPLE);
        }
        BandDctColumns(t);
        int16_t* out = blocks[b];
        for (int y = 0; y < DCTSIZE; ++y)
            for (int x = 0; x < DCTSIZE; ++x)
                out[y * DCTSIZE + x] = t[x * DCTSIZE + y];
        BandDctColumns(out);
    }
}

struct BandCapture {
    int16_t* next;  // where the next MCU's blocks go
    int blocksPerMcu;
};

// Replaces the entropy coder: keeps each MCU's blocks, in coding order.
boolean BandCaptureMcu(j_compress_ptr cinfo, JBLOCKROW* mcu)
{
    auto* capture = static_cast<BandCapture*>(cinfo->client_data);
    for (int b = 0; b < capture->blocksPerMcu; ++b) {
        std::memcpy(capture->next, mcu[b][0], sizeof(JBLOCK));
        capture->next += DCTSIZE2;
    }
    return TRUE;
}

struct BandCompressor {
    jpeg_compress_struct cinfo;
    BandErrorTrap trap;
    BandDiscard discard;
    BandCapture capture;
    bool created;
};

bool BandCompressCore(BandCompressor* s, const PixelBuffer* image, int firstRow, int rows, bool subsampled)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->cinfo.dest = &s->discard.pub;
    s->discard.pub.init_destination = BandDiscardInit;
    s->discard.pub.empty_output_buffer = BandDiscardEmpty;
    s->discard.pub.term_destination = BandDiscardTerm;
    s->cinfo.image_width = static_cast<JDIMENSION>(image->width);
    s->cinfo.image_height = static_cast<JDIMENSION>(rows);
    s->cinfo.input_components = 4;
    s->cinfo.in_color_space = JCS_EXT_BGRX;
    SetJpegCompressorDefaults(&s->cinfo, false, subsampled, 75, nullptr, 72, 72);
    s->cinfo.optimize_coding = FALSE;
    s->cinfo.client_data = &s->capture;
    jpeg_start_compress(&s->cinfo, TRUE);
    s->cinfo.fdct->forward_DCT = BandRawDct;
    s->cinfo.entropy->encode_mcu = BandCaptureMcu;
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        JSAMPROW pointers[16];
        const JDIMENSION first = s->cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, s->cinfo.image_height - first);
        for (JDIMENSION k = 0; k < count; ++k)
            pointers[k] = const_cast<JSAMPROW>(Bgra8PixelAddress(image, 0, firstRow + static_cast<int>(first + k)));
        jpeg_write_scanlines(&s->cinfo, pointers, count);
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// ---- quantisation and entropy coding ----

// The fast DCT's scale factors (14 fractional bits), folded into the divisors as the library does.
constexpr int16_t kBandAanScales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};

// Division rounding halves up, by an exact reciprocal: (|x| + d/2) stays below 2^16.
struct BandDivisor {
    uint64_t reciprocal;
    uint32_t half;
};

struct BandTables {
    BandDivisor divisors[2][64];  // by quantisation table, in zigzag order
    int componentOfBlock[6];      // 0 luminance, 1 Cb, 2 Cr
    int tableOfComponent[3];      // quantisation table; Huffman tables: 0 luminance, 1 chroma
    unsigned int codes[2][2][256];  // [dc/ac][table][symbol]
    uint8_t lengths[2][2][256];
};

inline int BandQuantise(int x, const BandDivisor& d)
{
    const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x) + d.half;
    const int q = static_cast<int>((magnitude * d.reciprocal) >> 32);
    return x < 0 ? -q : q;
}

inline int BandBitLength(int magnitude)
{
    return magnitude == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(magnitude));
}

// Quantises one block into zigzag order.
inline void BandQuantiseBlock(const int16_t* raw, const BandDivisor* divisors, int* zigzag)
{
    for (int k = 0; k < 64; ++k)
        zigzag[k] = BandQuantise(raw[jpeg_natural_order[k]], divisors[k]);
}

// Walks one quantised block (zigzag order) as the entropy coder codes it: the DC difference's
// category and value, then each nonzero AC coefficient after its run of zeros (runs over 15 as
// ZRL symbols), and EOB after the last one. sink.Dc(category, difference) and
// sink.Ac(symbol, value, bits) receive them in coding order.
template <typename Sink>
inline void BandWalkBlock(const int* zigzag, int previousDc, Sink& sink)
{
    const int diff = zigzag[0] - previousDc;
    sink.Dc(BandBitLength(diff < 0 ? -diff : diff), diff);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = zigzag[k];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            sink.Ac(0xF0, 0, 0);
            run -= 16;
        }
        const int bits = BandBitLength(v < 0 ? -v : v);
        sink.Ac((run << 4) + bits, v, bits);
        run = 0;
    }
    if (run > 0)
        sink.Ac(0, 0, 0);
}

struct BandStatistics {
    long dc[2][257];
    long ac[2][257];
    bool outOfRange;
};

// Unstuffed bits of one band, most significant first.
struct BandBits {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
    uint64_t pending = 0;
    int pendingCount = 0;

    bool Reserve(size_t count)
    {
        if (used + count <= capacity)
            return true;
        const size_t grown = std::max<size_t>({capacity * 2, used + count, 1 << 16});
        std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[grown]);
        if (!larger)
            return false;
        if (used)
            std::memcpy(larger.get(), bytes.get(), used);
        bytes = std::move(larger);
        capacity = grown;
        return true;
    }
    void Put(uint32_t code, int size)
    {
        pending = (pending << size) | (code & ((1u << size) - 1));
        pendingCount += size;
        if (pendingCount >= 32) {
            if (!Reserve(8))
                throw std::bad_alloc();
            while (pendingCount >= 8) {
                pendingCount -= 8;
                bytes[used++] = static_cast<uint8_t>(pending >> pendingCount);
            }
        }
    }
    void Finish()
    {
        if (!Reserve(8))
            throw std::bad_alloc();
        while (pendingCount >= 8) {
            pendingCount -= 8;
            bytes[used++] = static_cast<uint8_t>(pending >> pendingCount);
        }
        pending &= (uint64_t{1} << pendingCount) - 1;
    }
};

// The final stream: bits in, bytes out with a zero after every 0xFF, into a buffer with room for
// the worst case (every byte stuffed).
struct BandStuffedWriter {
    uint8_t* out;
    uint64_t pending = 0;
    int pendingCount = 0;

    void Emit(uint8_t byte)
    {
        *out++ = byte;
        if (byte == 0xFF)
            *out++ = 0;
    }
    void Put(uint32_t bits, int size)
    {
        pending = (pending << size) | (bits & ((uint64_t{1} << size) - 1));
        pendingCount += size;
        while (pendingCount >= 8) {
            pendingCount -= 8;
            Emit(static_cast<uint8_t>(pending >> pendingCount));
        }
        pending &= (uint64_t{1} << pendingCount) - 1;
    }
    // Whole bytes, eight at a time: shifted by the bits pending, and copied as they are when none
    // of the eight is 0xFF.
    void PutBytes(const uint8_t* bytes, size_t count)
    {
        const int shift = pendingCount;
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word = __builtin_bswap64(word);
            const uint64_t outWord = shift == 0 ? word : (pending << (64 - shift)) | (word >> shift);
            pending = shift == 0 ? 0 : word & ((uint64_t{1} << shift) - 1);
            const uint64_t inverted = ~outWord;
            if (((inverted - 0x0101010101010101ull) & outWord & 0x8080808080808080ull) == 0) {
                const uint64_t big = __builtin_bswap64(outWord);
                std::memcpy(out, &big, 8);
                out += 8;
            } else {
                for (int k = 7; k >= 0; --k)
                    Emit(static_cast<uint8_t>(outWord >> (8 * k)));
            }
        }
        for (; i < count; ++i)
            Put(bytes[i], 8);
    }
    // Pads the last byte with ones, as the library does.
    void Flush()
    {
        if (pendingCount > 0)
            Put(0x7F, 8 - pendingCount);
    }
};

void BandPutMarker(std::vector<uint8_t>* out, int marker, size_t length)
{
    out->push_back(0xFF);
    out->push_back(static_cast<uint8_t>(marker));
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length & 0xFF));
}

void BandPut16(std::vector<uint8_t>* out, unsigned value)
{
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// The derived code table of a Huffman table, as the library derives it.
bool BandDeriveCodes(const JHUFF_TBL& table, unsigned int* codes, uint8_t* lengths)
{
    int sizes[257];
    unsigned int huffcode[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = table.bits[l]; i > 0; --i) {
            if (p >= 256)
                return false;
            sizes[p++] = l;
        }
    sizes[p] = 0;
    const int count = p;
    unsigned int code = 0;
    int si = sizes[0];
    p = 0;
    while (sizes[p]) {
        while (sizes[p] == si)
            huffcode[p++] = code++;
        code <<= 1;
        ++si;
    }
    std::memset(lengths, 0, 256);
    for (p = 0; p < count; ++p) {
        codes[table.huffval[p]] = huffcode[p];
        lengths[table.huffval[p]] = static_cast<uint8_t>(sizes[p]);
    }
    return true;
}

struct BandTableState {
    jpeg_compress_struct cinfo;
    BandErrorTrap trap;
    bool created;
    JHUFF_TBL* huffman[2][2];  // [dc/ac][table]
};

// Sets the compressor up as the library would for these settings (tables, ids, density) and
// builds the optimal Huffman tables from the counts.
bool BandTablesCore(BandTableState* s, const JpegBufferSettings* settings, bool subsampled, BandStatistics* counts)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->cinfo.input_components = 4;
    s->cinfo.in_color_space = JCS_EXT_BGRX;
    SetJpegCompressorDefaults(&s->cinfo, false, subsampled, settings->quality, settings->table, settings->dpi,
                              settings->dpi);
    for (int t = 0; t < 2; ++t) {
        s->huffman[0][t] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&s->cinfo));
        s->huffman[1][t] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&s->cinfo));
        jpeg_gen_optimal_table(&s->cinfo, s->huffman[0][t], counts->dc[t]);
        jpeg_gen_optimal_table(&s->cinfo, s->huffman[1][t], counts->ac[t]);
    }
    return true;
}

void BandWriteHeaders(const jpeg_compress_struct& c, JHUFF_TBL* const huffman[2][2], int width, int height,
                      std::vector<uint8_t>* out)
{
    out->push_back(0xFF);
    out->push_back(0xD8);
    if (c.write_JFIF_header) {
        BandPutMarker(out, 0xE0, 16);
        for (char ch : {'J', 'F', 'I', 'F', '\0'})
            out->push_back(static_cast<uint8_t>(ch));
        out->push_back(c.JFIF_major_version);
        out->push_back(c.JFIF_minor_version);
        out->push_back(c.density_unit);
        BandPut16(out, c.X_density);
        BandPut16(out, c.Y_density);
        out->push_back(0);
        out->push_back(0);
    }
    bool sent[NUM_QUANT_TBLS] = {};
    for (int ci = 0; ci < c.num_components; ++ci) {
        const int t = c.comp_info[ci].quant_tbl_no;
        if (sent[t])
            continue;
        sent[t] = true;
        BandPutMarker(out, 0xDB, 67);
        out->push_back(static_cast<uint8_t>(t));
        for (int k = 0; k < 64; ++k)
            out->push_back(static_cast<uint8_t>(c.quant_tbl_ptrs[t]->quantval[jpeg_natural_order[k]]));
    }
    BandPutMarker(out, 0xC0, 8 + 3 * static_cast<size_t>(c.num_components));
    out->push_back(8);
    BandPut16(out, static_cast<unsigned>(height));
    BandPut16(out, static_cast<unsigned>(width));
    out->push_back(static_cast<uint8_t>(c.num_components));
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        out->push_back(static_cast<uint8_t>(comp.component_id));
        out->push_back(static_cast<uint8_t>((comp.h_samp_factor << 4) + comp.v_samp_factor));
        out->push_back(static_cast<uint8_t>(comp.quant_tbl_no));
    }
    bool sentHuffman[2][2] = {};
    for (int ci = 0; ci < c.num_components; ++ci) {
        const int numbers[2] = {c.comp_info[ci].dc_tbl_no, c.comp_info[ci].ac_tbl_no};
        for (int kind = 0; kind < 2; ++kind) {
            const int t = numbers[kind];
            if (sentHuffman[kind][t])
                continue;
            sentHuffman[kind][t] = true;
            const JHUFF_TBL& table = *huffman[kind][t];
            size_t count = 0;
            for (int l = 1; l <= 16; ++l)
                count += table.bits[l];
            BandPutMarker(out, 0xC4, 2 + 1 + 16 + count);
            out->push_back(static_cast<uint8_t>(t + (kind ? 0x10 : 0)));
            for (int l = 1; l <= 16; ++l)
                out->push_back(table.bits[l]);
            for (size_t i = 0; i < count; ++i)
                out->push_back(table.huffval[i]);
        }
    }
    BandPutMarker(out, 0xDA, 2 * static_cast<size_t>(c.num_components) + 6);
    out->push_back(static_cast<uint8_t>(c.num_components));
    for (int ci = 0; ci < c.num_components; ++ci) {
        out->push_back(static_cast<uint8_t>(c.comp_info[ci].component_id));
        out->push_back(static_cast<uint8_t>((c.comp_info[ci].dc_tbl_no << 4) + c.comp_info[ci].ac_tbl_no));
    }
    out->push_back(0);
    out->push_back(63);
    out->push_back(0);
}

// Bands of MCU rows for the coding passes: more than the workers, so a slow core holds none up.
struct BandRange {
    int first, end;
};

std::vector<BandRange> BandRanges(int mcuRows)
{
    const int bands = std::max(1, std::min(mcuRows, 32));
    std::vector<BandRange> ranges;
    for (int b = 0; b < bands; ++b)
        ranges.push_back({static_cast<int>(static_cast<int64_t>(mcuRows) * b / bands),
                          static_cast<int>(static_cast<int64_t>(mcuRows) * (b + 1) / bands)});
    return ranges;
}

// Runs fn(band index) for every band on the workers, bands taken in turn.
template <typename Fn>
void BandForEach(size_t count, Fn&& fn)
{
    std::atomic<size_t> next{0};
    ParallelRows(static_cast<int64_t>(count), 1, [&](int64_t, int64_t) {
        for (size_t i = next++; i < count; i = next++)
            fn(i);
    });
}

// The quantisation divisors and block layout the library's tables give for these settings, with
// the compressor of `state` set up (its Huffman tables from placeholder counts). False with the
// library's message.
bool BandPrepareTables(BandTableState* state, const JpegBufferSettings& settings, bool subsampled, int blocksPerMcu,
                       BandTables* tables, std::string* message)
{
    jpeg_std_error(&state->trap.pub);
    state->trap.pub.error_exit = BandErrorExit;
    state->trap.pub.emit_message = BandQuietMessage;
    state->cinfo.err = &state->trap.pub;
    BandStatistics none {};
    none.dc[0][0] = none.dc[1][0] = none.ac[0][0] = none.ac[1][0] = 1;
    if (!BandTablesCore(state, &settings, subsampled, &none)) {
        *message = state->trap.message[0] ? state->trap.message : "The JPEG encoder failed";
        return false;
    }
    const jpeg_compress_struct& c = state->cinfo;
    if (c.num_components != 3) {
        *message = "The JPEG encoder failed";
        return false;
    }
    for (int t = 0; t < 2; ++t) {
        const JQUANT_TBL* q = c.quant_tbl_ptrs[c.comp_info[t].quant_tbl_no];
        if (!q) {
            *message = "The JPEG encoder failed";
            return false;
        }
        for (int k = 0; k < 64; ++k) {
            const int n = jpeg_natural_order[k];
            const uint32_t divisor = (static_cast<uint32_t>(q->quantval[n]) * static_cast<uint32_t>(kBandAanScales[n]) + (1u << 10)) >> 11;
            const uint32_t d = std::max<uint32_t>(divisor, 1);
            tables->divisors[t][k] = {(uint64_t{1} << 32) / d + 1, d / 2};
        }
    }
    for (int b = 0; b < blocksPerMcu; ++b)
        tables->componentOfBlock[b] = subsampled ? (b < 4 ? 0 : b - 3) : b;
    for (int ci = 0; ci < 3; ++ci)
        tables->tableOfComponent[ci] = ci == 0 ? 0 : 1;
    return true;
}

// The DC each component's first block in MCU row `firstMcuRow` is coded against: the last one
// before it (0 at the top).
std::array<int, 3> BandStartDc(const JpegRawCoefficients& raw, const BandTables& tables, int firstMcuRow)
{
    std::array<int, 3> startDc {0, 0, 0};
    if (firstMcuRow == 0)
        return startDc;
    const size_t mcuValues = raw.McuValues();
    const int16_t* lastMcu = raw.values.get() + static_cast<size_t>(firstMcuRow) * mcuValues * raw.mcuColumns - mcuValues;
    for (int blk = 0; blk < raw.blocksPerMcu; ++blk) {
        const int ci = tables.componentOfBlock[blk];
        startDc[ci] = BandQuantise(lastMcu[blk * 64], tables.divisors[tables.tableOfComponent[ci]][0]);
    }
    return startDc;
}

// Quantises each block of MCU rows [firstMcuRow, endMcuRow) and walks its symbols with the visitor
// visitorFor(table) makes, carrying the DC predictions in lastDc.
template <typename MakeVisitor>
void BandWalkRows(const JpegRawCoefficients& raw, const BandTables& tables, int firstMcuRow, int endMcuRow,
                  std::array<int, 3>& lastDc, const MakeVisitor& visitorFor)
{
    const size_t rowValues = raw.McuValues() * static_cast<size_t>(raw.mcuColumns);
    int zigzag[64];
    const int16_t* block = raw.values.get() + static_cast<size_t>(firstMcuRow) * rowValues;
    const int16_t* end = raw.values.get() + static_cast<size_t>(endMcuRow) * rowValues;
    for (int blk = 0; block < end; block += 64, blk = blk + 1 == raw.blocksPerMcu ? 0 : blk + 1) {
        const int ci = tables.componentOfBlock[blk];
        const int t = tables.tableOfComponent[ci];
        BandQuantiseBlock(block, tables.divisors[t], zigzag);
        auto visitor = visitorFor(t);
        BandWalkBlock(zigzag, lastDc[ci], visitor);
        lastDc[ci] = zigzag[0];
    }
}

// Pass one over MCU rows [firstMcuRow, endMcuRow): the symbol counts, added to s.
void BandCountRows(const JpegRawCoefficients& raw, const BandTables& tables, int firstMcuRow, int endMcuRow,
                   BandStatistics& s)
{
    struct Counter {
        BandStatistics& s;
        int t;
        void Dc(int category, int)
        {
            s.outOfRange = s.outOfRange || category > kBandMaxCoefBits + 1;
            ++s.dc[t][category];
        }
        void Ac(int symbol, int, int bits)
        {
            s.outOfRange = s.outOfRange || bits > kBandMaxCoefBits;
            ++s.ac[t][symbol];
        }
    };
    std::array<int, 3> lastDc = BandStartDc(raw, tables, firstMcuRow);
    BandWalkRows(raw, tables, firstMcuRow, endMcuRow, lastDc, [&s](int t) { return Counter{s, t}; });
}

void BandAddCounts(const BandStatistics& from, BandStatistics* to)
{
    to->outOfRange = to->outOfRange || from.outOfRange;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 257; ++i) {
            to->dc[t][i] += from.dc[t][i];
            to->ac[t][i] += from.ac[t][i];
        }
}

}  // namespace

struct JpegSymbolCountsAhead::State {
    int quality = 0;
    bool subsampled = true;
    int width = 0, height = 0;
    BandTables tables;
    std::mutex lock;
    BandStatistics total;
    int rowsCounted = 0;
};

bool PrepareJpegRawCoefficients(int width, int height, bool subsampled, JpegRawCoefficients* raw, std::string* error)
{
    auto fail = [error](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (width < 1 || height < 1 || !raw)
        return fail("Nothing to save");
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return fail("Maximum supported image dimension is 65500 pixels");
    const int mcuSize = subsampled ? 16 : 8;
    raw->width = width;
    raw->height = height;
    raw->subsampled = subsampled;
    raw->mcuColumns = (width + mcuSize - 1) / mcuSize;
    raw->mcuRows = (height + mcuSize - 1) / mcuSize;
    raw->blocksPerMcu = subsampled ? 6 : 3;
    raw->values.reset(new (std::nothrow) int16_t[raw->Count()]);
    if (!raw->values)
        return fail("Out of memory");
    // A photo's coefficients are tens of megabytes written once: in huge pages their first writes
    // fault a few dozen times instead of tens of thousands.
    AdviseTransparentHugePages(raw->values.get(), raw->Count() * sizeof(int16_t));
    return true;
}

bool ComputeJpegRawBand(const PixelBuffer* image, JpegRawCoefficients* raw, int firstMcuRow, int endMcuRow,
                        std::string* error)
{
    auto fail = [error](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (!image || !image->data || !raw || !raw->values || image->width != raw->width ||
        image->height != raw->height || firstMcuRow < 0 || endMcuRow > raw->mcuRows || firstMcuRow >= endMcuRow)
        return fail("Nothing to save");
    const int mcuSize = raw->subsampled ? 16 : 8;
    const int firstRow = firstMcuRow * mcuSize;
    const int rows = std::min(endMcuRow * mcuSize, image->height) - firstRow;
    auto* s = static_cast<BandCompressor*>(std::calloc(1, sizeof(BandCompressor)));
    if (!s)
        return fail("Out of memory");
    jpeg_std_error(&s->trap.pub);
    s->trap.pub.error_exit = BandErrorExit;
    s->trap.pub.emit_message = BandQuietMessage;
    s->cinfo.err = &s->trap.pub;
    const size_t rowValues = static_cast<size_t>(raw->mcuColumns) * raw->McuValues();
    s->capture.next = raw->values.get() + static_cast<size_t>(firstMcuRow) * rowValues;
    s->capture.blocksPerMcu = raw->blocksPerMcu;
    const int16_t* expectedEnd = raw->values.get() + static_cast<size_t>(endMcuRow) * rowValues;
    std::string message;
    if (!BandCompressCore(s, image, firstRow, rows, raw->subsampled))
        message = s->trap.message[0] ? s->trap.message : "The JPEG encoder failed";
    else if (s->capture.next != expectedEnd)
        message = "The JPEG encoder's blocks did not match the picture";
    if (s->created)
        jpeg_destroy_compress(&s->cinfo);
    std::free(s);
    return message.empty() || fail(message.c_str());
}

bool ComputeJpegRawCoefficients(const PixelBuffer* image, bool subsampled, JpegRawCoefficients* out,
                                std::string* error)
{
    if (!image || !image->data || image->width < 1 || image->height < 1 || !out) {
        if (error)
            *error = "Nothing to save";
        return false;
    }
    JpegRawCoefficients raw;
    if (!PrepareJpegRawCoefficients(image->width, image->height, subsampled, &raw, error))
        return false;
    const std::vector<BandRange> bands = BandRanges(raw.mcuRows);
    std::vector<std::string> messages(bands.size());
    BandForEach(bands.size(), [&](size_t b) {
        ComputeJpegRawBand(image, &raw, bands[b].first, bands[b].end, &messages[b]);
    });
    for (const std::string& message : messages)
        if (!message.empty()) {
            if (error)
                *error = message;
            return false;
        }
    *out = std::move(raw);
    return true;
}

namespace {

struct BandDecodeState {
    jpeg_decompress_struct cinfo;
    BandErrorTrap trap;
    bool created;
};

// Decodes one band's stream and writes its rows [skip, skip + keep) to out's rows from outRow on.
// The decoder's settings are the codec class's. False with the library's message in s->trap.
bool BandDecodeCore(BandDecodeState* s, const std::vector<uint8_t>& stream, int skip, int keep, PixelBuffer* out,
                    int outRow, uint8_t* scratch)
{
    if (setjmp(s->trap.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_mem_src(&s->cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&s->cinfo, TRUE);
    s->cinfo.dct_method = JDCT_ISLOW;
    s->cinfo.do_block_smoothing = FALSE;
    s->cinfo.do_fancy_upsampling = TRUE;
    s->cinfo.quantize_colors = FALSE;
    s->cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&s->cinfo);
    if (static_cast<int>(s->cinfo.output_width) != out->width ||
        static_cast<int>(s->cinfo.output_height) < skip + keep) {
        std::snprintf(s->trap.message, sizeof s->trap.message, "%s", "The band does not fit the picture");
        return false;
    }
    while (static_cast<int>(s->cinfo.output_scanline) < skip + keep) {
        const int line = static_cast<int>(s->cinfo.output_scanline);
        JSAMPROW rows[16];
        const int count = std::min(16, line < skip ? skip - line : skip + keep - line);
        for (int k = 0; k < count; ++k)
            rows[k] = line < skip ? scratch + static_cast<size_t>(k) * out->width * 4
                                  : Bgra8PixelAddress(out, 0, outRow + line - skip + k);
        if (jpeg_read_scanlines(&s->cinfo, rows, static_cast<JDIMENSION>(count)) == 0) {
            std::snprintf(s->trap.message, sizeof s->trap.message, "%s", "The band ended early");
            return false;
        }
    }
    jpeg_abort_decompress(&s->cinfo);
    return true;
}

// Pass two over MCU rows [firstMcuRow, endMcuRow) into w, the DC predictions starting at lastDc.
// Throws std::bad_alloc when w cannot grow.
void BandCodeRows(const JpegRawCoefficients& raw, const BandTables& tables, int firstMcuRow, int endMcuRow,
                  std::array<int, 3> lastDc, BandBits& w)
{
    struct Writer {
        BandBits& w;
        const unsigned int* dcCodes;
        const uint8_t* dcLengths;
        const unsigned int* acCodes;
        const uint8_t* acLengths;
        void Dc(int category, int diff)
        {
            w.Put(dcCodes[category], dcLengths[category]);
            if (category)
                w.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), category);
        }
        void Ac(int symbol, int value, int bits)
        {
            w.Put(acCodes[symbol], acLengths[symbol]);
            if (bits)
                w.Put(static_cast<uint32_t>(value < 0 ? value - 1 : value), bits);
        }
    };
    BandWalkRows(raw, tables, firstMcuRow, endMcuRow, lastDc, [&](int t) {
        return Writer{w, tables.codes[0][t], tables.lengths[0][t], tables.codes[1][t], tables.lengths[1][t]};
    });
    w.Finish();
}

// Appends w's bits to a stream being stuffed.
void BandPutBits(BandStuffedWriter& writer, const BandBits& w)
{
    writer.PutBytes(w.bytes.get(), w.used);
    if (w.pendingCount > 0)
        writer.Put(static_cast<uint32_t>(w.pending), w.pendingCount);
}

}  // namespace

bool EncodeJpegFromRawCoefficients(const JpegRawCoefficients& raw, const JpegBufferSettings& settings,
                                   std::vector<uint8_t>* out, std::string* error, const JpegSymbolCountsAhead* ahead,
                                   PixelBuffer* decoded)
{
    auto fail = [error](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (!out || raw.mcuColumns < 1 || raw.mcuRows < 1 || !raw.values)
        return fail("Nothing to save");

    // The quantisation tables the library would use for these settings.
    auto* tables = new (std::nothrow) BandTables;
    auto* state = static_cast<BandTableState*>(std::calloc(1, sizeof(BandTableState)));
    struct Owner {
        BandTables* tables;
        BandTableState* state;
        ~Owner()
        {
            if (state && state->created)
                jpeg_destroy_compress(&state->cinfo);
            std::free(state);
            delete tables;
        }
    } owner{tables, state};
    if (!tables || !state)
        return fail("Out of memory");
    // First the quantisation tables alone: the counts need them.
    std::string message;
    if (!BandPrepareTables(state, settings, raw.subsampled, raw.blocksPerMcu, tables, &message))
        return fail(message.c_str());

    // Pass 1: the symbol counts of every band, unless they were made ahead for these settings.
    BandStatistics total {};
    if (ahead && ahead->Covers(raw, settings)) {
        std::lock_guard<std::mutex> guard(ahead->state_->lock);
        BandAddCounts(ahead->state_->total, &total);
    } else {
        const std::vector<BandRange> countBands = BandRanges(raw.mcuRows);
        std::vector<BandStatistics> counts(countBands.size());
        BandForEach(countBands.size(), [&](size_t b) {
            std::memset(&counts[b], 0, sizeof counts[b]);
            BandCountRows(raw, *tables, countBands[b].first, countBands[b].end, counts[b]);
        });
        for (const BandStatistics& s : counts)
            BandAddCounts(s, &total);
    }
    if (total.outOfRange)
        return fail("DCT coefficient out of range");
    if (state->created) {
        jpeg_destroy_compress(&state->cinfo);
        std::memset(state, 0, sizeof *state);
        jpeg_std_error(&state->trap.pub);
        state->trap.pub.error_exit = BandErrorExit;
        state->trap.pub.emit_message = BandQuietMessage;
        state->cinfo.err = &state->trap.pub;
    }
    // The preview's bands are streams of their own, each coded from a zero DC prediction: their
    // first DC differences may be of sizes the file never codes. Their DC tables are built from
    // the file's counts with every size counted once more; the AC tables are the file's.
    std::unique_ptr<BandStatistics> previewCounts;
    if (decoded) {
        previewCounts.reset(new (std::nothrow) BandStatistics(total));
        if (!previewCounts)
            return fail("Out of memory");
        for (int t = 0; t < 2; ++t)
            for (int category = 0; category <= 11; ++category)
                ++previewCounts->dc[t][category];
    }
    if (!BandTablesCore(state, &settings, raw.subsampled, &total))
        return fail(state->trap.message[0] ? state->trap.message : "The JPEG encoder failed");
    const jpeg_compress_struct& c = state->cinfo;
    for (int kind = 0; kind < 2; ++kind)
        for (int t = 0; t < 2; ++t)
            if (!BandDeriveCodes(*state->huffman[kind][t], tables->codes[kind][t], tables->lengths[kind][t]))
                return fail("The JPEG encoder failed");
    std::unique_ptr<BandTables> previewTables;
    auto* previewState = decoded ? static_cast<BandTableState*>(std::calloc(1, sizeof(BandTableState))) : nullptr;
    struct PreviewOwner {
        BandTableState* state;
        ~PreviewOwner()
        {
            if (state && state->created)
                jpeg_destroy_compress(&state->cinfo);
            std::free(state);
        }
    } previewOwner{previewState};
    if (decoded) {
        previewTables.reset(new (std::nothrow) BandTables(*tables));
        if (!previewState || !previewTables)
            return fail("Out of memory");
        jpeg_std_error(&previewState->trap.pub);
        previewState->trap.pub.error_exit = BandErrorExit;
        previewState->trap.pub.emit_message = BandQuietMessage;
        previewState->cinfo.err = &previewState->trap.pub;
        if (!BandTablesCore(previewState, &settings, raw.subsampled, previewCounts.get()))
            return fail(previewState->trap.message[0] ? previewState->trap.message : "The JPEG encoder failed");
        for (int t = 0; t < 2; ++t)
            if (!BandDeriveCodes(*previewState->huffman[0][t], previewTables->codes[0][t],
                                 previewTables->lengths[0][t]))
                return fail("The JPEG encoder failed");
    }

    // Pass 2: each band's bits.
    const std::vector<BandRange> bands = BandRanges(raw.mcuRows);
    const size_t rowValues = raw.McuValues() * static_cast<size_t>(raw.mcuColumns);
    std::vector<std::array<int, 3>> startDc(bands.size());
    for (size_t b = 0; b < bands.size(); ++b)
        startDc[b] = BandStartDc(raw, *tables, bands[b].first);
    std::vector<BandBits> bits(bands.size());
    std::atomic<bool> outOfMemory{false};
    BandForEach(bands.size(), [&](size_t b) {
        BandBits& w = bits[b];
        if (!w.Reserve(static_cast<size_t>(bands[b].end - bands[b].first) * rowValues / 8)) {
            outOfMemory = true;
            return;
        }
        try {
            BandCodeRows(raw, *tables, bands[b].first, bands[b].end, startDc[b], w);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    });
    if (outOfMemory)
        return fail("Out of memory");
    if (decoded && !AllocBgra8Buffer(decoded, raw.width, raw.height))
        return fail("Out of memory");

    // The file is put together on one core while the others decode the preview, band by band:
    // each band a stream of its own with the MCU row above and below it, whose rows outside the
    // band are read and left out.
    std::vector<uint8_t> file;
    std::mutex lock;
    std::string decodeError;
    const int mcuHeight = raw.subsampled ? 16 : 8;
    BandForEach(decoded ? bands.size() + 1 : 1, [&](size_t task) {
        if (task == 0) {
            try {
                size_t scan = 16;
                for (const BandBits& w : bits)
                    scan += 2 * (w.used + 8);
                // The room for the worst case is some twice the file: in huge pages, like the coefficients.
                file.reserve(4096 + scan);
                AdviseTransparentHugePages(file.data(), file.capacity());
                BandWriteHeaders(c, state->huffman, raw.width, raw.height, &file);
                const size_t headers = file.size();
                file.resize(headers + scan);
                BandStuffedWriter writer{file.data() + headers};
                for (const BandBits& w : bits)
                    BandPutBits(writer, w);
                writer.Flush();
                *writer.out++ = 0xFF;
                *writer.out++ = 0xD9;
                file.resize(static_cast<size_t>(writer.out - file.data()));
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
            return;
        }
        const size_t b = task - 1;
        auto failBand = [&](const char* message) {
            std::lock_guard<std::mutex> guard(lock);
            if (decodeError.empty())
                decodeError = message[0] ? message : "The JPEG decoder failed";
        };
        const int first = std::max(0, bands[b].first - 1), end = std::min(raw.mcuRows, bands[b].end + 1);
        std::vector<uint8_t> stream;
        std::unique_ptr<uint8_t[]> scratch;
        try {
            BandBits w;
            BandCodeRows(raw, *previewTables, first, end, {0, 0, 0}, w);
            const int height = std::min(raw.height, end * mcuHeight) - first * mcuHeight;
            BandWriteHeaders(previewState->cinfo, previewState->huffman, raw.width, height, &stream);
            const size_t headers = stream.size();
            stream.resize(headers + 2 * (w.used + 8) + 16);
            BandStuffedWriter writer{stream.data() + headers};
            BandPutBits(writer, w);
            writer.Flush();
            *writer.out++ = 0xFF;
            *writer.out++ = 0xD9;
            stream.resize(static_cast<size_t>(writer.out - stream.data()));
            scratch.reset(new uint8_t[static_cast<size_t>(raw.width) * 4 * 16]);
        } catch (const std::bad_alloc&) {
            return failBand("Out of memory");
        }
        auto* s = static_cast<BandDecodeState*>(std::calloc(1, sizeof(BandDecodeState)));
        if (!s)
            return failBand("Out of memory");
        jpeg_std_error(&s->trap.pub);
        s->trap.pub.error_exit = BandErrorExit;
        s->trap.pub.emit_message = BandQuietMessage;
        s->cinfo.err = &s->trap.pub;
        const int skip = (bands[b].first - first) * mcuHeight;
        const int outRow = bands[b].first * mcuHeight;
        const int keep = std::min(raw.height, bands[b].end * mcuHeight) - outRow;
        if (!BandDecodeCore(s, stream, skip, keep, decoded, outRow, scratch.get()))
            failBand(s->trap.message);
        if (s->created)
            jpeg_destroy_decompress(&s->cinfo);
        std::free(s);
    });
    if (outOfMemory)
        return fail("Out of memory");
    if (!decodeError.empty())
        return fail(decodeError.c_str());
    out->swap(file);
    return true;
}

JpegSymbolCountsAhead::JpegSymbolCountsAhead() = default;
JpegSymbolCountsAhead::~JpegSymbolCountsAhead() = default;

bool JpegSymbolCountsAhead::Prepare(const JpegRawCoefficients& raw, const JpegBufferSettings& settings,
                                    std::string* error)
{
    state_.reset();
    auto fail = [error](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (settings.table || raw.mcuColumns < 1 || raw.mcuRows < 1)
        return fail("Nothing to count");
    std::unique_ptr<State> made(new (std::nothrow) State);
    auto* tableState = static_cast<BandTableState*>(std::calloc(1, sizeof(BandTableState)));
    if (!made || !tableState) {
        std::free(tableState);
        return fail("Out of memory");
    }
    std::memset(&made->tables, 0, sizeof made->tables);
    std::memset(&made->total, 0, sizeof made->total);
    std::string message;
    const bool ok = BandPrepareTables(tableState, settings, raw.subsampled, raw.blocksPerMcu, &made->tables, &message);
    if (tableState->created)
        jpeg_destroy_compress(&tableState->cinfo);
    std::free(tableState);
    if (!ok)
        return fail(message.c_str());
    made->quality = settings.quality;
    made->subsampled = raw.subsampled;
    made->width = raw.width;
    made->height = raw.height;
    state_ = std::move(made);
    return true;
}

void JpegSymbolCountsAhead::Count(const JpegRawCoefficients& raw, int firstMcuRow, int endMcuRow)
{
    if (!state_ || firstMcuRow < 0 || endMcuRow > raw.mcuRows || firstMcuRow >= endMcuRow)
        return;
    auto* counts = static_cast<BandStatistics*>(std::calloc(1, sizeof(BandStatistics)));
    if (!counts)
        return;  // the range stays uncounted: the encoder counts everything itself
    BandCountRows(raw, state_->tables, firstMcuRow, endMcuRow, *counts);
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        BandAddCounts(*counts, &state_->total);
        state_->rowsCounted += endMcuRow - firstMcuRow;
    }
    std::free(counts);
}

bool JpegSymbolCountsAhead::Covers(const JpegRawCoefficients& raw, const JpegBufferSettings& settings) const
{
    if (!state_ || settings.table || settings.quality != state_->quality || raw.subsampled != state_->subsampled ||
        raw.width != state_->width || raw.height != state_->height)
        return false;
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->rowsCounted == raw.mcuRows;
}
