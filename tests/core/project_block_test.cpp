#include "core/project_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/document.h"
#include "core/text_layer.h"
#include "document_fixtures.h"

namespace project_block_test {
namespace {

std::vector<uint8_t> WriteDoc(COVDoc& doc, bool withExtras)
{
    MemoryBlockStream out;
    EXPECT_TRUE(doc.Serialize(&out, false, withExtras)) << doc.lastError;
    return out.Written();
}

bool ReadDoc(COVDoc& doc, const std::vector<uint8_t>& bytes, bool withExtras, size_t length = SIZE_MAX)
{
    MemoryBlockStream in(bytes.data(), std::min(length, bytes.size()));
    return doc.Serialize(&in, true, withExtras);
}

// A document with every part the block holds: selection, two masks, a plain layer with
// translucent pixels, a text layer on top.
void MakeRichDocument(COVDoc* doc)
{
    COVLayer* base = AddFlatLayer(doc, 7, 5, Px(1000, 20000, 40000), u"Background");
    Bgra16Row(&base->pixels, 4)[6] = Px(65535, 0, 0, 65000);
    COVLayer* middle = AddFlatLayer(doc, 3, 2, Px(500, 600, 700, 30000), u"middle");
    middle->x = -5;
    middle->y = 9;
    middle->opacity = 77;
    middle->blendMode = kBlendOverlay;
    middle->visible = 0;
    auto text = std::make_unique<CTextLayer>();
    MakeFlatBgra16(&text->pixels, 2, 2, Px(9, 9, 9));
    std::memcpy(text->text, u"Caption", 16);
    text->settings.face[0] = 1;
    text->settings.padding220[3] = 2;
    std::memcpy(text->name, u"text", 10);
    doc->layers.push_back(std::move(text));
    doc->currentLayer = 1;
    std::memcpy(doc->path, u"/photos/a.ovoc", 30);
    AllocPlane8Buffer(&doc->selection, 7, 5);
    for (int i = 0; i < 35; ++i)
        doc->selection.data[i] = static_cast<uint8_t>(i * 7);
    for (int m = 0; m < 2; ++m) {
        auto mask = std::make_unique<DocMask>();
        AllocPlane8Buffer(&mask->mask, 3 + m, 2);
        std::memset(mask->mask.data, 100 + m, static_cast<size_t>(6 + 2 * m));
        mask->x = m;
        mask->y = -m;
        mask->canvasWidth = 7;
        mask->canvasHeight = 5;
        std::memcpy(mask->name, m ? u"two" : u"one", 8);
        doc->masks.push_back(std::move(mask));
    }
}

TEST(PackedPixels, WorkedValues)
{
    struct Case {
        Bgra16Pixel in;
        uint32_t luma, cb, cr;
        Bgra16Pixel out;
    };
    const Case cases[] = {
        {Px(65535, 65535, 65535), 4095, 512, 512, Px(65520, 65520, 65520)},
        {Px(0, 0, 65535), 1224, 339, 1023, Px(0, 44, 65478)},
        {Px(0, 0, 0), 0, 512, 512, Px(0, 0, 0)},
    };
    for (const Case& c : cases) {
        const uint32_t word = PackPixel(c.in);
        EXPECT_EQ(word >> 20, c.luma);
        EXPECT_EQ((word >> 10) & 1023, c.cb);
        EXPECT_EQ(word & 1023, c.cr);
        EXPECT_TRUE(SamePixel(UnpackPixel(word), c.out))
            << UnpackPixel(word).b << " " << UnpackPixel(word).g << " " << UnpackPixel(word).r;
    }
    // A mid grey survives to within the 12-bit luma step.
    const Bgra16Pixel grey = UnpackPixel(PackPixel(Px(30000, 30000, 30000)));
    EXPECT_NEAR(grey.g, 30000, 16);
}

int64_t SquaredDistance(const Bgra16Pixel& p, const Bgra16Pixel& q)
{
    const int64_t b = p.b - q.b, g = p.g - q.g, r = p.r - q.r;
    return b * b + g * g + r * r;
}

// The plain packing by the format's formulas: luma truncated to its step, Cb and Cr truncated
// toward zero from the unquantised luma. Packed words must never decode further from the pixel.
uint32_t TruncatingPack(const Bgra16Pixel& p)
{
    const int32_t y = (601 * p.g + 306 * p.r + 117 * p.b) >> 10;
    int32_t cb = (std::abs(p.b - y) * 579) >> 16;
    int32_t cr = (std::abs(p.r - y) * 730) >> 16;
    cb = std::clamp(p.b < y ? 512 - cb : 512 + cb, 0, 1023);
    cr = std::clamp(p.r < y ? 512 - cr : 512 + cr, 0, 1023);
    return (static_cast<uint32_t>(y >> 4) << 20) | (static_cast<uint32_t>(cb) << 10) | static_cast<uint32_t>(cr);
}

Bgra16Pixel RandomPixel(std::mt19937_64& random)
{
    const uint64_t v = random();
    Bgra16Pixel p = Px(static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32));
    // A quarter of the pixels sit on faces and edges of the colour cube, where decoded colours clamp.
    switch ((v >> 48) & 7) {
    case 0: p.b = (v >> 51) & 1 ? 65535 : 0; break;
    case 1: p.g = (v >> 51) & 1 ? 65535 : 0; p.r = (v >> 52) & 1 ? 65535 : 0; break;
    default: break;
    }
    return p;
}

// Every word the packer gives must pack back to itself from its own colour, or each save and
// load (and each undo step or page swap) moves the colour again. Words across the whole space go
// through unpack-pack once; the word that gives must then be stable.
TEST(PackedPixels, PackedWordsSurviveEveryFurtherRoundTrip)
{
    int unstable = 0;
    for (uint64_t w = 0; w < (uint64_t{1} << 32); w += 4093) {
        const uint32_t word = PackPixel(UnpackPixel(static_cast<uint32_t>(w)));
        if (PackPixel(UnpackPixel(word)) != word && ++unstable <= 5)
            ADD_FAILURE() << std::hex << w << " packs to " << word << ", which packs to "
                          << PackPixel(UnpackPixel(word));
    }
    EXPECT_EQ(unstable, 0);
    std::mt19937_64 random(35);
    for (int n = 0; n < 200000; ++n) {
        const Bgra16Pixel p = RandomPixel(random);
        const uint32_t word = PackPixel(p);
        ASSERT_EQ(PackPixel(UnpackPixel(word)), word) << p.b << " " << p.g << " " << p.r;
    }
}

// A pixel packs to the word whose colour is nearest: no word in a wide box around it decodes
// closer (checked away from the cube's faces, where clamped colours are ruled by the overshoot
// limit), and the plain truncating formula never comes closer anywhere.
TEST(PackedPixels, PixelsPackToTheNearestColour)
{
    std::mt19937_64 random(9);
    int64_t ours = 0, plain = 0;
    for (int n = 0; n < 100000; ++n) {
        const Bgra16Pixel p = RandomPixel(random);
        const uint32_t word = PackPixel(p);
        const int64_t distance = SquaredDistance(UnpackPixel(word), p);
        const int64_t truncated = SquaredDistance(UnpackPixel(TruncatingPack(p)), p);
        ASSERT_LE(distance, truncated) << p.b << " " << p.g << " " << p.r;
        ours += distance;
        plain += truncated;
        const auto inside = [](uint16_t c) { return c >= 2000 && c <= 63535; };
        if (n % 8 != 0 || !inside(p.b) || !inside(p.g) || !inside(p.r))
            continue;
        const int luma = static_cast<int>(word >> 20), cb = static_cast<int>((word >> 10) & 1023),
                  cr = static_cast<int>(word & 1023);
        for (int dl = -3; dl <= 3; ++dl)
            for (int db = -3; db <= 3; ++db)
                for (int dr = -3; dr <= 3; ++dr) {
                    if (luma + dl < 0 || luma + dl > 4095 || cb + db < 0 || cb + db > 1023 || cr + dr < 0 ||
                        cr + dr > 1023)
                        continue;
                    const uint32_t other = (static_cast<uint32_t>(luma + dl) << 20) |
                                           (static_cast<uint32_t>(cb + db) << 10) | static_cast<uint32_t>(cr + dr);
                    ASSERT_GE(SquaredDistance(UnpackPixel(other), p), distance)
                        << p.b << " " << p.g << " " << p.r << ": " << std::hex << other << " beats " << word;
                }
    }
    // On average far closer than the truncating formula, not merely no worse.
    EXPECT_LT(ours * 3, plain);
}

// The batch packers: PackPixels as the processor runs it (on wide registers where it has them)
// and its plain code.
struct BatchPacker {
    const char* name;
    bool (*pack)(const Bgra16Pixel*, size_t, uint8_t*);
};
const BatchPacker kBatchPackers[] = {{"as run", PackPixels}, {"plain", PackPixelsPlain}};

// The batch packer gives PackPixel's word for every pixel, whichever way it finds it: words'
// own colours across the whole space, random pixels with a quarter on the cube's faces, pixels
// just inside the faces (some of the words around them decode outside the cube, or the nearest
// one decodes onto a face), and runs of one colour the quick test refuses, at lengths that end
// inside a group of eight or sixteen.
TEST(PackedPixels, BatchPackingGivesEachPixelsOwnWord)
{
    std::vector<Bgra16Pixel> pixels;
    for (uint64_t w = 0; w < (uint64_t{1} << 32); w += 65521)
        pixels.push_back(UnpackPixel(static_cast<uint32_t>(w)));
    std::mt19937_64 random(71);
    for (int n = 0; n < 100000; ++n)
        pixels.push_back(RandomPixel(random));
    for (int n = 0; n < 100000; ++n) {
        const uint64_t v = random();
        const auto channel = [v](int shift) {
            const uint16_t c = static_cast<uint16_t>(v >> shift);
            const int near = static_cast<int>(v >> (48 + shift / 8)) & 3;
            return static_cast<uint16_t>(near == 0 ? c % 200 : near == 1 ? 65535 - c % 200 : c);
        };
        pixels.push_back(Px(channel(0), channel(16), channel(32)));
    }
    for (const Bgra16Pixel& flat : {Px(65535, 65535, 65535), Px(0, 0, 0), Px(65535, 0, 20000), Px(31000, 30000, 29000)})
        pixels.insert(pixels.end(), 21, flat);
    std::vector<uint32_t> words(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        words[i] = PackPixel(pixels[i]);
    for (const BatchPacker& packer : kBatchPackers) {
        for (size_t count : {pixels.size(), size_t{1}, size_t{7}, size_t{13}, size_t{23}, size_t{517}}) {
            SCOPED_TRACE(testing::Message() << packer.name << " " << count);
            std::vector<uint8_t> bytes(count * 4 + 1, 0xA5);
            packer.pack(pixels.data() + pixels.size() - count, count, bytes.data());
            EXPECT_EQ(bytes.back(), 0xA5);  // nothing past the last word
            for (size_t i = 0; i < count; ++i) {
                const size_t at = pixels.size() - count + i;
                const Bgra16Pixel& p = pixels[at];
                ASSERT_EQ(LoadLE32(bytes.data() + 4 * i), words[at]) << i << ": " << p.b << " " << p.g << " " << p.r;
            }
        }
    }
}

// Pixels on the cube's faces, searched sixteen at a time where the processor has 512-bit
// registers: the cube's corners, its edges (two channels at an extreme), greys and saturated
// colours with one channel at an extreme, and random pixels with one or two channels pinned, in
// counts that leave short groups. Every word is PackPixel's, and the wide search must have run
// on such a processor.
TEST(PackedPixels, FacePixelsPackToTheirOwnWordsOnEveryPath)
{
    std::vector<Bgra16Pixel> pixels;
    for (int corner = 0; corner < 8; ++corner)
        pixels.push_back(Px(corner & 1 ? 65535 : 0, corner & 2 ? 65535 : 0, corner & 4 ? 65535 : 0));
    for (const uint16_t v : {uint16_t{1}, uint16_t{40}, uint16_t{300}, uint16_t{20000}, uint16_t{32768}, uint16_t{65200},
                             uint16_t{65534}}) {
        for (const uint16_t low : {uint16_t{0}, uint16_t{65535}})
            for (const uint16_t high : {uint16_t{0}, uint16_t{65535}}) {
                pixels.push_back(Px(v, low, high));  // cube edges
                pixels.push_back(Px(low, v, high));
                pixels.push_back(Px(low, high, v));
            }
        for (const uint16_t extreme : {uint16_t{0}, uint16_t{65535}}) {
            pixels.push_back(Px(extreme, v, v));  // greys pushed onto a face
            pixels.push_back(Px(v, extreme, v));
            pixels.push_back(Px(v, v, extreme));
            pixels.push_back(Px(extreme, v, 65535 - v));  // saturated colours
            pixels.push_back(Px(65535 - v, extreme, v));
        }
    }
    std::mt19937_64 random(23);
    for (int n = 0; n < 20000; ++n) {
        const uint64_t v = random();
        uint16_t c[3] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v >> 32)};
        c[(v >> 48) % 3] = (v >> 50) & 1 ? 65535 : 0;
        if ((v >> 51) % 4 == 0)
            c[((v >> 48) % 3 + 1) % 3] = (v >> 53) & 1 ? 65535 : 0;
        pixels.push_back(Px(c[0], c[1], c[2]));
    }
    std::vector<uint32_t> words(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        words[i] = PackPixel(pixels[i]);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    const bool wide = false;
#endif
    for (const BatchPacker& packer : kBatchPackers) {
        for (const size_t count : {pixels.size(), size_t{3}, size_t{17}, size_t{29}, size_t{130}}) {
            SCOPED_TRACE(testing::Message() << packer.name << " " << count);
            const size_t searchedBefore = WideFacePixelsSearched();
            std::vector<uint8_t> bytes(count * 4);
            packer.pack(pixels.data() + pixels.size() - count, count, bytes.data());
            for (size_t i = 0; i < count; ++i) {
                const size_t at = pixels.size() - count + i;
                const Bgra16Pixel& p = pixels[at];
                ASSERT_EQ(LoadLE32(bytes.data() + 4 * i), words[at]) << i << ": " << p.b << " " << p.g << " " << p.r;
            }
            // Every pixel here lies on a face and differs from the one before it.
            const size_t searched = WideFacePixelsSearched() - searchedBefore;
            EXPECT_EQ(searched, wide && packer.pack == PackPixels ? count : 0);
        }
    }
}

// The words keep no alpha: the packer tells whether any pixel shows through, wherever it sits (in
// either half of a group of sixteen, in the short rest after the last group, first or last).
TEST(PackedPixels, BatchPackingTellsWhetherAPixelShowsThrough)
{
    for (const BatchPacker& packer : kBatchPackers) {
        for (const size_t count : {size_t{13}, size_t{45}}) {
            for (const int at : {-1, 0, 5, 8, 12, 15, 16, 31, 40, 44}) {
                if (at >= static_cast<int>(count))
                    continue;
                for (const uint16_t alpha : {uint16_t{65534}, uint16_t{255}, uint16_t{0}}) {
                    SCOPED_TRACE(testing::Message() << packer.name << " of " << count << ": pixel " << at << " alpha " << alpha);
                    std::vector<Bgra16Pixel> pixels(count, Px(30000, 20000, 10000));
                    if (at >= 0)
                        pixels[static_cast<size_t>(at)].a = alpha;
                    std::vector<uint8_t> bytes(pixels.size() * 4);
                    EXPECT_EQ(packer.pack(pixels.data(), pixels.size(), bytes.data()), at >= 0);
                }
            }
        }
    }
}

// A stream that makes its bytes in pieces of its own, cut through the words.
class CuttingStream : public MemoryBlockStream {
public:
    bool WriteMade(uint64_t count, const ByteMaker& make) override
    {
        std::vector<uint8_t> piece(kPieceBytes);
        for (uint64_t done = 0; done < count; done += kPieceBytes) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, count - done));
            make(done, n, piece.data());
            if (!Write(piece.data(), n))
                return false;
        }
        return true;
    }
    static constexpr size_t kPieceBytes = 1001;
};

// A translucent pixel whose word a piece's edge cuts still brings the alpha plane.
TEST(DocumentBlock, AlphaPlaneIsStoredWhereverThePiecesCutTheWords)
{
    for (const int at : {-1, 0, 250, 500, 1199}) {  // words 250 and 500 straddle piece edges
        SCOPED_TRACE(at);
        ScopedPixelBuffer image, back;
        MakeFlatBgra16(image, 40, 30, Px(1, 2, 3));
        if (at >= 0)
            Bgra16Pixels(image)[at].a = 1000;
        CuttingStream out;
        ASSERT_TRUE(WritePackedImage(image, &out));
        ASSERT_GT(out.Written().size(), 4 + 1200 * 4u);
        EXPECT_EQ(out.Written()[4 + 1200 * 4], at >= 0 ? 1 : 0);
        for (size_t i = 0; i < 1200; ++i)
            ASSERT_EQ(LoadLE32(out.Written().data() + 4 + 4 * i), PackPixel(Px(1, 2, 3))) << i;
        MemoryBlockStream in(out.Written().data(), out.Written().size());
        ASSERT_TRUE(ReadPackedImage(&in, back));
        if (at >= 0) {
            EXPECT_EQ(Bgra16Pixels(back)[at].a, 768);
        }
    }
}

// Large images are packed in bands on several threads, whose edges cut words in two: the block
// still holds exactly each pixel's word in order.
TEST(PackedPixels, PackedImageHoldsEveryWordWhereverTheBandsEnd)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 1031, 517));
    std::mt19937_64 random(12);
    Bgra16Pixel* pixels = Bgra16Pixels(image);
    const size_t count = size_t{1031} * 517;
    for (size_t i = 0; i < count; ++i)
        pixels[i] = RandomPixel(random);
    MemoryBlockStream out;
    ASSERT_TRUE(WritePackedImage(image, &out));
    const std::vector<uint8_t>& bytes = out.Written();
    ASSERT_EQ(bytes.size(), 4 + count * 4 + 1);
    EXPECT_EQ(LoadLE16(bytes.data()), 1031);
    EXPECT_EQ(LoadLE16(bytes.data() + 2), 517);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(LoadLE32(bytes.data() + 4 + 4 * i), PackPixel(pixels[i])) << "pixel " << i;
    EXPECT_EQ(bytes.back(), 0);  // opaque: no alpha plane
}

// Undo steps keep pixels as they are: on a stream that asks for exact pixels, the image block holds
// each row's (B, G) pairs, then its (R, A) pairs, and gives back every pixel, alpha too, wherever
// the pieces that make it cut its words. A block cut short is refused.
TEST(PackedPixels, AnExactStreamKeepsEveryPixelAsItIs)
{
    struct ExactOut : CuttingStream {
        bool ExactPixels() const override { return true; }
    };
    struct ExactIn : MemoryBlockStream {
        using MemoryBlockStream::MemoryBlockStream;
        bool ExactPixels() const override { return true; }
    };
    constexpr int kWidth = 37;
    constexpr int kHeight = 29;
    ScopedPixelBuffer image, back;
    ASSERT_TRUE(AllocBgra16Buffer(image, kWidth, kHeight));
    std::mt19937_64 random(5);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            Bgra16Row(image, y)[x] = Px(static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                        static_cast<uint16_t>(random()), static_cast<uint16_t>(random()));
    ExactOut out;
    ASSERT_TRUE(WritePackedImage(image, &out));
    const std::vector<uint8_t>& bytes = out.Written();
    ASSERT_EQ(bytes.size(), 4 + size_t{kWidth} * kHeight * 8 + 1);
    const Bgra16Pixel& pixel = Bgra16Row(image, 3)[5];
    const uint8_t* row = bytes.data() + 4 + 3 * kWidth * 8;
    EXPECT_EQ(LoadLE16(row + 5 * 4), pixel.b);
    EXPECT_EQ(LoadLE16(row + 5 * 4 + 2), pixel.g);
    EXPECT_EQ(LoadLE16(row + kWidth * 4 + 5 * 4), pixel.r);
    EXPECT_EQ(LoadLE16(row + kWidth * 4 + 5 * 4 + 2), pixel.a);
    EXPECT_EQ(bytes.back(), 0);

    ExactIn in(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadPackedImage(&in, back));
    ASSERT_EQ(back->width, kWidth);
    ASSERT_EQ(back->height, kHeight);
    EXPECT_EQ(std::memcmp(back->data, image->data, static_cast<size_t>(image->byteCount)), 0);
    ExactIn cut(bytes.data(), bytes.size() - 9);
    EXPECT_FALSE(ReadPackedImage(&cut, back));
    EXPECT_EQ(std::memcmp(back->data, image->data, static_cast<size_t>(image->byteCount)), 0);
}

// The symptom: colours wandered a little further with each save and load of a project.
TEST(PackedPixels, RepeatedSavesKeepTheColoursOfTheFirst)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 61, 37));
    std::mt19937_64 random(4);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x)
            Bgra16Row(image, y)[x] = RandomPixel(random);
    std::vector<Bgra16Pixel> first;
    for (int cycle = 0; cycle < 50; ++cycle) {
        MemoryBlockStream out;
        ASSERT_TRUE(WritePackedImage(image, &out));
        const std::vector<uint8_t> bytes = out.Written();
        MemoryBlockStream in(bytes.data(), bytes.size());
        ASSERT_TRUE(ReadPackedImage(&in, image));
        const Bgra16Pixel* pixels = Bgra16Pixels(image);
        if (cycle == 0) {
            first.assign(pixels, pixels + 61 * 37);
            continue;
        }
        for (size_t i = 0; i < first.size(); ++i)
            ASSERT_TRUE(SamePixel(pixels[i], first[i])) << "cycle " << cycle << ", pixel " << i;
    }
}

TEST(DocumentBlock, SmallDocumentIsByteExact)
{
    COVDoc doc;
    COVLayer* layer = AddFlatLayer(&doc, 2, 1, Px(65535, 65535, 65535), u"Ab");
    layer->id = 0x01020304;
    const std::vector<uint8_t> b = WriteDoc(doc, false);
    ASSERT_EQ(b.size(), 10u + 2048 + 4 + 80 + 4 + 8 + 1);
    const uint8_t header[10] = {1, 8, 1, 0, 0, 0, 2, 0, 1, 0};
    EXPECT_EQ(std::memcmp(b.data(), header, 10), 0);
    for (int i = 10; i < 2058; ++i)
        ASSERT_EQ(b[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(LoadLE32(&b[2058]), 0u);  // type: plain layer
    const uint8_t* r = &b[2062];
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 0x4E);
    EXPECT_EQ(LoadLE16(r + 2), 0);
    EXPECT_EQ(LoadLE16(r + 4), 0);
    EXPECT_EQ(r[6], 0);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(LoadLE16(r + 8), u'A');
    EXPECT_EQ(LoadLE16(r + 10), u'b');
    EXPECT_EQ(LoadLE16(r + 12), 0);
    EXPECT_EQ(r[72], 255);
    EXPECT_EQ(r[73], 0);
    EXPECT_EQ(r[74], 1);
    EXPECT_EQ(r[75], 0);
    EXPECT_EQ(LoadLE32(r + 76), 0x01020304u);
    const uint8_t* p = r + 80;
    EXPECT_EQ(LoadLE16(p), 2);
    EXPECT_EQ(LoadLE16(p + 2), 1);
    const uint32_t white = (4095u << 20) | (512u << 10) | 512u;
    EXPECT_EQ(LoadLE32(p + 4), white);
    EXPECT_EQ(LoadLE32(p + 8), white);
    EXPECT_EQ(p[12], 0);  // no alpha plane
}

TEST(DocumentBlock, RoundTripKeepsEveryPart)
{
    COVDoc doc;
    MakeRichDocument(&doc);
    const std::vector<uint8_t> bytes = WriteDoc(doc, true);
    COVDoc back;
    ASSERT_TRUE(ReadDoc(back, bytes, true)) << back.lastError;
    EXPECT_EQ(back.dirty, 1);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.currentLayer, 1);
    EXPECT_EQ(std::u16string(back.path), u"/photos/a.ovoc");
    ASSERT_EQ(back.LayerCount(), 3);
    const COVLayer* middle = back.GetLayer(1);
    EXPECT_EQ(middle->x, -5);
    EXPECT_EQ(middle->y, 9);
    EXPECT_EQ(middle->opacity, 77);
    EXPECT_EQ(middle->blendMode, kBlendOverlay);
    EXPECT_EQ(middle->visible, 0);
    EXPECT_EQ(middle->positioned, 1);
    EXPECT_EQ(middle->id, doc.GetLayer(1)->id);
    EXPECT_EQ(std::u16string(middle->name), u"middle");
    EXPECT_EQ(Bgra16Pixels(&middle->pixels)[0].a, 117 * 256);  // 30000 >> 8 = 117
    const COVLayer* base = back.GetLayer(0);
    EXPECT_EQ(base->positioned, 0);
    EXPECT_EQ(Bgra16Row(&base->pixels, 4)[6].a, 253 * 256);
    EXPECT_EQ(Bgra16Row(&base->pixels, 0)[0].a, 65535);
    auto* text = dynamic_cast<const CTextLayer*>(back.GetLayer(2));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->typeFlags, kLayerIsText);
    EXPECT_EQ(std::u16string(text->text), u"Caption");
    EXPECT_EQ(text->settings.padding220[3], 2);
    ASSERT_NE(back.selection.data, nullptr);
    EXPECT_EQ(std::memcmp(back.selection.data, doc.selection.data, 35), 0);
    ASSERT_EQ(back.masks.size(), 2u);
    EXPECT_EQ(back.masks[1]->mask.width, 4);
    EXPECT_EQ(back.masks[1]->mask.data[7], 101);
    EXPECT_EQ(back.masks[1]->y, -1);
    EXPECT_EQ(back.masks[1]->canvasWidth, 7);
    EXPECT_EQ(std::u16string(back.masks[1]->name), u"two");
    // The header and path are written back byte for byte (pixels are lossy).
    const std::vector<uint8_t> again = WriteDoc(back, true);
    ASSERT_EQ(again.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 2058, again.begin()));
}

TEST(DocumentBlock, WithoutExtrasOnlyLayersAreReplaced)
{
    COVDoc doc;
    MakeRichDocument(&doc);
    const std::vector<uint8_t> bytes = WriteDoc(doc, false);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[4], 0);
    COVDoc target;
    AllocPlane8Buffer(&target.selection, 7, 5);
    target.masks.push_back(std::make_unique<DocMask>());
    ASSERT_TRUE(ReadDoc(target, bytes, false));
    EXPECT_EQ(target.LayerCount(), 3);
    EXPECT_NE(target.selection.data, nullptr);
    EXPECT_EQ(target.masks.size(), 1u);
    // Extras in a block read without them are skipped, not kept.
    COVDoc plain;
    ASSERT_TRUE(ReadDoc(plain, WriteDoc(doc, true), false));
    EXPECT_EQ(plain.selection.data, nullptr);
    EXPECT_TRUE(plain.masks.empty());
    EXPECT_EQ(plain.LayerCount(), 3);
}

TEST(DocumentBlock, AlphaPlaneIsStoredOnlyWhenNeeded)
{
    struct Case {
        uint16_t alpha;
        uint8_t flag;
        uint16_t readBack;
    };
    const Case cases[] = {{65535, 0, 65535}, {65000, 1, 64768}, {65534, 1, 65535}, {0, 1, 0}};
    for (const Case& c : cases) {
        ScopedPixelBuffer image, back;
        MakeFlatBgra16(image, 3, 2, Px(1, 2, 3));
        Bgra16Pixels(image)[4].a = c.alpha;
        MemoryBlockStream out;
        ASSERT_TRUE(WritePackedImage(image, &out));
        EXPECT_EQ(out.Written()[4 + 24], c.flag);
        MemoryBlockStream in(out.Written().data(), out.Written().size());
        ASSERT_TRUE(ReadPackedImage(&in, back));
        EXPECT_EQ(Bgra16Pixels(back)[4].a, c.readBack) << c.alpha;
        EXPECT_EQ(Bgra16Pixels(back)[0].a, 65535);
    }
}

TEST(DocumentBlock, DamagedAlphaPlaneLeavesPixelsOpaque)
{
    ScopedPixelBuffer image, back;
    MakeFlatBgra16(image, 4, 4, Px(1, 2, 3, 1000));
    MemoryBlockStream out;
    ASSERT_TRUE(WritePackedImage(image, &out));
    std::vector<uint8_t> bytes = out.Written();
    bytes.back() ^= 0x5A;  // breaks the zlib checksum
    MemoryBlockStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadPackedImage(&in, back));
    EXPECT_EQ(Bgra16Pixels(back)[5].a, 65535);
}

TEST(DocumentBlock, NegativeOffsetsAreSignExtended)
{
    COVDoc doc;
    AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
    AddFlatLayer(&doc, 1, 1, Px(0, 0, 0))->x = -5;
    const std::vector<uint8_t> bytes = WriteDoc(doc, false);
    const size_t second = 2058 + 4 + 80 + 4 + 64 + 1 + 4;
    EXPECT_EQ(LoadLE16(&bytes[second + 2]), 0xFFFB);
    COVDoc back;
    ASSERT_TRUE(ReadDoc(back, bytes, false));
    EXPECT_EQ(back.GetLayer(1)->x, -5);
}

TEST(DocumentBlock, ReadingRaisesTheLayerCounterToStoredIds)
{
    COVLayer stored;
    MakeFlatBgra16(&stored.pixels, 2, 2, Px(0, 0, 0));
    stored.id = 41;
    MemoryBlockStream out;
    ASSERT_TRUE(stored.Serialize(&out, false));
    const std::vector<uint8_t>& bytes = out.Written();
    COVLayer layer;
    for (uint32_t before : {10u, 100u}) {
        LayerCounter = before;
        MemoryBlockStream in(bytes.data(), bytes.size());
        ASSERT_TRUE(layer.Serialize(&in, true));
        EXPECT_EQ(layer.id, 41u);
        EXPECT_EQ(LayerCounter.load(), before < 42 ? 42u : before);
    }
}

// Every way a read can fail leaves the document as it was.
void ExpectUnchanged(const COVDoc& doc, const COVLayer* base)
{
    ASSERT_EQ(doc.LayerCount(), 1);
    EXPECT_EQ(doc.GetLayer(0), base);
    EXPECT_EQ(doc.width, 3);
    EXPECT_NE(doc.selection.data, nullptr);
    EXPECT_EQ(doc.dirty, 0);
}

TEST(DocumentBlock, DamagedBlocksFailAndLeaveTheDocumentAsItWas)
{
    COVDoc source;
    MakeRichDocument(&source);
    const std::vector<uint8_t> good = WriteDoc(source, true);

    struct Damage {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Damage damages[] = {
        {"version", 1, 7},
        {"current layer beyond the layers", 5, 3},
        {"selection size", 2058, 8},
        {"layer count beyond the data", 2, 4},
        {"mask count beyond the data", 3, 9},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = good;
        bytes[d.offset] = d.value;
        COVDoc doc;
        const COVLayer* base = AddFlatLayer(&doc, 3, 3, Px(1, 1, 1));
        AllocPlane8Buffer(&doc.selection, 3, 3);
        doc.dirty = 0;
        EXPECT_FALSE(ReadDoc(doc, bytes, true)) << d.what;
        EXPECT_FALSE(doc.lastError.empty()) << d.what;
        ExpectUnchanged(doc, base);
    }

    // A layer record without its mark, and an unknown layer type.
    COVDoc one;
    AddFlatLayer(&one, 2, 2, Px(0, 0, 0));
    const std::vector<uint8_t> oneBytes = WriteDoc(one, false);
    for (size_t offset : {size_t{2058 + 4 + 1}, size_t{2058}}) {
        std::vector<uint8_t> bytes = oneBytes;
        bytes[offset] = 2;
        COVDoc doc;
        const COVLayer* base = AddFlatLayer(&doc, 3, 3, Px(1, 1, 1));
        AllocPlane8Buffer(&doc.selection, 3, 3);
        doc.dirty = 0;
        EXPECT_FALSE(ReadDoc(doc, bytes, false)) << offset;
        ExpectUnchanged(doc, base);
    }
}

TEST(DocumentBlock, EveryTruncationFails)
{
    COVDoc source;
    MakeRichDocument(&source);  // ends with a text layer, so no part of the block is optional
    const std::vector<uint8_t> good = WriteDoc(source, true);
    COVDoc doc;
    const COVLayer* base = AddFlatLayer(&doc, 3, 3, Px(1, 1, 1));
    AllocPlane8Buffer(&doc.selection, 3, 3);
    doc.dirty = 0;
    for (size_t length = 0; length < good.size(); length += (length < 2100 ? 97 : 1)) {
        ASSERT_FALSE(ReadDoc(doc, good, true, length)) << length;
        ExpectUnchanged(doc, base);
    }
    EXPECT_TRUE(ReadDoc(doc, good, true));
}

TEST(DocumentBlock, DocumentsTheFormatCannotHoldAreRefusedUnwritten)
{
    struct Case {
        const char* what;
        void (*spoil)(COVDoc*);
    };
    const Case cases[] = {
        {"width", [](COVDoc* d) { d->width = 65536; }},
        {"layer offset", [](COVDoc* d) { d->GetLayer(1)->x = 40000; }},
        {"layer without pixels", [](COVDoc* d) { FreePixelBuffer(&d->GetLayer(1)->pixels); }},
        {"layer type", [](COVDoc* d) { d->GetLayer(1)->typeFlags = 1; }},
        {"selection size", [](COVDoc* d) { AllocPlane8Buffer(&d->selection, 2, 2); }},
        {"too many layers",
         [](COVDoc* d) {
             for (int i = 0; i < 254; ++i)
                 AddFlatLayer(d, 1, 1, Px(0, 0, 0));
         }},
    };
    for (const Case& c : cases) {
        COVDoc doc;
        AddFlatLayer(&doc, 4, 4, Px(0, 0, 0));
        AddFlatLayer(&doc, 2, 2, Px(0, 0, 0));
        AllocPlane8Buffer(&doc.selection, 4, 4);
        c.spoil(&doc);
        MemoryBlockStream out;
        EXPECT_FALSE(doc.Serialize(&out, false, true)) << c.what;
        EXPECT_TRUE(out.Written().empty()) << c.what;
        EXPECT_FALSE(doc.lastError.empty()) << c.what;
    }
    COVDoc fits;
    for (int i = 0; i < 255; ++i)
        AddFlatLayer(&fits, 1, 1, Px(0, 0, 0));
    EXPECT_EQ(WriteDoc(fits, false)[2], 255);
}

TEST(DocumentBlock, AFullDiskIsReported)
{
    COVDoc doc;
    MakeRichDocument(&doc);
    for (size_t limit : {size_t{5}, size_t{2100}, size_t{2300}}) {
        MemoryBlockStream out;
        out.SetWriteLimit(limit);
        EXPECT_FALSE(doc.Serialize(&out, false, true)) << limit;
    }
}

TEST(PlaneBlock, RefusesEmptySizesAndOversizedClaims)
{
    ScopedPixelBuffer plane;
    AllocPlane8Buffer(plane, 5, 3);
    std::memset(plane->data, 9, 15);
    MemoryBlockStream out;
    ASSERT_TRUE(WritePlane8Block(plane, &out));
    std::vector<uint8_t> bytes = out.Written();

    ScopedPixelBuffer back;
    MemoryBlockStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadPlane8Block(&in, back));
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->data[14], 9);

    struct Case {
        size_t offset;
        uint16_t value;
    };
    for (Case c : {Case{0, 0}, Case{2, 0}, Case{0, 65535}, Case{2, 4}}) {
        std::vector<uint8_t> bad = bytes;
        StoreLE16(&bad[c.offset], c.value);
        ScopedPixelBuffer target;
        AllocPlane8Buffer(target, 2, 2);
        target->data[0] = 42;
        MemoryBlockStream damaged(bad.data(), bad.size());
        EXPECT_FALSE(ReadPlane8Block(&damaged, target)) << c.offset << " " << c.value;
        EXPECT_EQ(target->width, 2);
        EXPECT_EQ(target->data[0], 42);
    }
    // A 65535 x 65535 claim backed by a tiny stream is refused before any allocation.
    std::vector<uint8_t> bomb = bytes;
    StoreLE16(&bomb[0], 65535);
    StoreLE16(&bomb[2], 65535);
    MemoryBlockStream bombIn(bomb.data(), bomb.size());
    ScopedPixelBuffer target;
    EXPECT_FALSE(ReadPlane8Block(&bombIn, target));
    EXPECT_EQ(target->data, nullptr);
}

TEST(DocumentBlock, FileStreamRoundTrip)
{
    const auto path = std::filesystem::temp_directory_path() / "dv_document_block_test.bin";
    COVDoc doc;
    MakeRichDocument(&doc);
    {
        FileBlockStream out;
        ASSERT_TRUE(out.OpenForWriting(path));
        ASSERT_TRUE(doc.Serialize(&out, false, true));
        ASSERT_TRUE(out.Close());
    }
    COVDoc back;
    FileBlockStream in;
    ASSERT_TRUE(in.OpenForReading(path));
    ASSERT_TRUE(back.Serialize(&in, true, true)) << back.lastError;
    EXPECT_EQ(back.LayerCount(), 3);
    EXPECT_EQ(in.Remaining(), 0u);
    std::filesystem::remove(path);
}

TEST(DocumentBlock, FileStreamReplacesAWholeFileOnlyOnClose)
{
    const auto folder = std::filesystem::temp_directory_path() / ("dv_block_replace_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto target = folder / "project.bin";
    const auto link = folder / "link.bin";
    const auto contents = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    { std::ofstream(target, std::ios::binary) << "old project"; }
    std::filesystem::create_symlink(target.filename(), link);

    // A writer that gives up half way leaves the old file as it was and nothing beside it.
    {
        FileBlockStream out;
        ASSERT_TRUE(out.OpenForWriting(link));
        ASSERT_TRUE(out.Write("new", 3));
    }
    EXPECT_EQ(contents(target), "old project");

    // Through a link, the closed write reaches the target and the link stays a link.
    {
        FileBlockStream out;
        ASSERT_TRUE(out.OpenForWriting(link));
        ASSERT_TRUE(out.Write("new", 3));
        ASSERT_TRUE(out.Close());
    }
    EXPECT_EQ(contents(target), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace project_block_test
