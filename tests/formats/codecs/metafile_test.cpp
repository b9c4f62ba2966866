#include <gtest/gtest.h>

#include "formats/codecs/wmf/metafile_canvas.h"
#include "formats/codecs/wmf/raster_image_wmf.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace metafile_test {
namespace {

// ---- Fixture writers, from the published record layouts ---------------------------------------

// WMF records: size in 16-bit words, function, parameters as 16-bit words.
struct WmfWriter {
    ByteBuilder body;
    uint32_t largest = 0;
    void Record(uint16_t function, std::initializer_list<int32_t> words)
    {
        RecordBytes(function, [&] {
            Bytes b;
            for (int32_t w : words) {
                b.push_back(static_cast<uint8_t>(w));
                b.push_back(static_cast<uint8_t>(w >> 8));
            }
            return b;
        }());
    }
    void RecordBytes(uint16_t function, const Bytes& params)
    {
        const uint32_t words = 3 + static_cast<uint32_t>((params.size() + 1) / 2);
        largest = std::max(largest, words);
        body.le32(words).le16(function).raw(params);
        if (params.size() & 1)
            body.u8(0);
    }
    static std::array<int32_t, 2> Colour(uint32_t rgb)  // COLORREF as two words: 0x00BBGGRR
    {
        const uint32_t ref = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        return {static_cast<int32_t>(ref & 0xFFFF), static_cast<int32_t>(ref >> 16)};
    }
    Bytes Finish(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t unitsPerInch, uint16_t objects)
    {
        Record(0x0000, {});
        ByteBuilder file;
        file.le32(0x9AC6CDD7).le16(0).le16(static_cast<uint16_t>(left)).le16(static_cast<uint16_t>(top));
        file.le16(static_cast<uint16_t>(right)).le16(static_cast<uint16_t>(bottom)).le16(unitsPerInch).le32(0);
        uint16_t checksum = 0;
        for (int i = 0; i < 10; ++i)
            checksum ^= LoadLE16(file.bytes.data() + 2 * i);
        file.le16(checksum);
        const uint32_t totalWords = 9 + static_cast<uint32_t>(body.size() / 2);
        file.le16(1).le16(9).le16(0x0300).le32(totalWords).le16(objects).le32(largest).le16(0);
        return file.raw(body.bytes).bytes;
    }
};

// A 2 x 2 24-bit DIB (bottom-up): bottom row blue, green; top row red, white.
Bytes SmallDib()
{
    ByteBuilder b;
    b.le32(40).le32(2).le32(2).le16(1).le16(24).le32(0).le32(16).le32(0).le32(0).le32(0).le32(0);
    b.u8(255).u8(0).u8(0).u8(0).u8(255).u8(0).u8(0).u8(0);      // bottom: blue, green, pad
    b.u8(0).u8(0).u8(255).u8(255).u8(255).u8(255).u8(0).u8(0);  // top: red, white, pad
    return b.bytes;
}

Bytes BuildWmfFixture()
{
    WmfWriter w;
    w.Record(0x020B, {0, 0});          // window origin
    w.Record(0x020C, {1440, 1440});    // window extent
    auto red = WmfWriter::Colour(0xFF0000), blue = WmfWriter::Colour(0x0000FF);
    auto green = WmfWriter::Colour(0x00FF00), black = WmfWriter::Colour(0x000000);
    w.Record(0x02FC, {0, red[0], red[1], 0});        // object 0: red brush
    w.Record(0x02FA, {5, 0, 0, 0, 0});               // object 1: null pen
    w.Record(0x012D, {0});
    w.Record(0x012D, {1});
    w.Record(0x041B, {600, 600, 150, 150});          // rectangle: bottom, right, top, left
    w.Record(0x0626, {0x0F, 4, 1, 2});               // an escape: ignored
    w.Record(0x02FC, {0, blue[0], blue[1], 0});      // object 2: blue brush
    w.Record(0x012D, {2});
    w.Record(0x0418, {1350, 1350, 750, 750});        // ellipse
    w.Record(0x02FA, {0, 0, 0, green[0], green[1]}); // object 3: green cosmetic pen
    w.Record(0x012D, {3});
    w.Record(0x0214, {1215, 0});                     // move to (0, 1215)
    w.Record(0x0213, {1215, 600});                   // line to (600, 1215)
    w.Record(0x02FC, {0, black[0], black[1], 0});    // object 4: black brush
    w.Record(0x012D, {4});
    w.Record(0x012D, {1});
    w.Record(0x0324, {3, 900, 150, 1350, 150, 900, 600});  // triangle
    // StretchDIB: rop SRCCOPY, usage, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB.
    ByteBuilder dib;
    for (int32_t v : {0x0020, 0x00CC, 0, 2, 2, 0, 0, 300, 300, 1140, 1140})
        dib.le16(static_cast<uint32_t>(v));
    dib.raw(SmallDib());
    w.RecordBytes(0x0F43, dib.bytes);
    return w.Finish(0, 0, 1440, 1440, 1440, 5);
}

// EMF records: type, size in bytes, parameters.
struct EmfWriter {
    ByteBuilder body;
    uint32_t count = 0;
    void Record(uint32_t type, const Bytes& params)
    {
        Bytes p = params;
        while (p.size() % 4)
            p.push_back(0);
        body.le32(type).le32(static_cast<uint32_t>(8 + p.size())).raw(p);
        ++count;
    }
    static Bytes Ints(std::initializer_list<int32_t> values)
    {
        ByteBuilder b;
        for (int32_t v : values)
            b.le32(static_cast<uint32_t>(v));
        return b.bytes;
    }
    static Bytes Floats(std::initializer_list<float> values)
    {
        ByteBuilder b;
        for (float v : values) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            b.le32(bits);
        }
        return b.bytes;
    }
    static int32_t Ref(uint32_t rgb) { return static_cast<int32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16)); }
    Bytes Finish(int32_t width, int32_t height)
    {
        Record(14, Ints({0, 16, 20}));
        ByteBuilder h;
        // Bounds in device pixels; frame in 0.01 mm of a 1000-pixel, 254-mm reference device.
        h.le32(0).le32(0).le32(static_cast<uint32_t>(width)).le32(static_cast<uint32_t>(height));
        h.le32(0).le32(0).le32(static_cast<uint32_t>(width * 254 / 10)).le32(static_cast<uint32_t>(height * 254 / 10));
        h.le32(0x464D4520).le32(0x10000).le32(0).le32(count + 1).le16(8).le16(0).le32(0).le32(0).le32(0);
        h.le32(1000).le32(1000).le32(254).le32(254);
        ByteBuilder file;
        file.le32(1).le32(static_cast<uint32_t>(8 + h.size())).raw(h.bytes).raw(body.bytes);
        StoreLE32(file.bytes.data() + 48, static_cast<uint32_t>(file.size()));
        return file.bytes;
    }
};

Bytes BuildEmfFixture()
{
    EmfWriter e;
    e.Record(39, EmfWriter::Ints({1, 0, EmfWriter::Ref(0x00FF00), 0}));  // brush 1 green
    e.Record(37, EmfWriter::Ints({1}));
    e.Record(37, EmfWriter::Ints({static_cast<int32_t>(0x80000008)}));    // stock null pen
    e.Record(43, EmfWriter::Ints({10, 10, 40, 40}));                      // rectangle
    e.Record(70, EmfWriter::Ints({8, 0x12345678, 0}));                    // a comment: ignored
    e.Record(39, EmfWriter::Ints({2, 0, EmfWriter::Ref(0x0000FF), 0}));  // brush 2 blue
    e.Record(37, EmfWriter::Ints({2}));
    Bytes xform = EmfWriter::Floats({1, 0, 0, 1, 50, 0});
    e.Record(35, xform);                                                  // world: shift right by 50
    e.Record(42, EmfWriter::Ints({0, 10, 30, 40}));                       // ellipse -> 50..80
    Bytes identity = EmfWriter::Floats({1, 0, 0, 1, 0, 0});
    ByteBuilder modify;
    modify.raw(identity).le32(1);
    e.Record(36, modify.bytes);                                           // back to identity
    e.Record(39, EmfWriter::Ints({3, 0, EmfWriter::Ref(0xFF0000), 0}));  // brush 3 red
    e.Record(37, EmfWriter::Ints({3}));
    e.Record(59, {});                                                     // path: triangle
    e.Record(27, EmfWriter::Ints({85, 5}));
    e.Record(54, EmfWriter::Ints({99, 5}));
    e.Record(54, EmfWriter::Ints({99, 40}));
    e.Record(61, {});
    e.Record(60, {});
    e.Record(62, EmfWriter::Ints({0, 0, 100, 50}));
    // Black pen 3 wide, polyline16 along y = 46.
    e.Record(95, EmfWriter::Ints({4, 0, 0, 0, 0, 0, 3, 0, EmfWriter::Ref(0x000000), 0, 0}));
    e.Record(37, EmfWriter::Ints({4}));
    ByteBuilder line;
    line.le32(0).le32(0).le32(0).le32(0).le32(2).le16(0).le16(46).le16(100).le16(46);
    e.Record(87, line.bytes);
    // StretchDIBits of the 2 x 2 bitmap to (0, 0)-(8, 8).
    const Bytes dib = SmallDib();
    ByteBuilder sdib;
    sdib.le32(0).le32(0).le32(8).le32(8);                  // bounds
    sdib.le32(0).le32(0).le32(0).le32(0).le32(2).le32(2);  // xDest, yDest, xSrc, ySrc, cxSrc, cySrc
    sdib.le32(80).le32(40).le32(120).le32(16);             // offBmi, cbBmi, offBits, cbBits
    sdib.le32(0).le32(0x00CC0020).le32(8).le32(8);         // usage, rop, cxDest, cyDest
    sdib.raw(dib);
    e.Record(81, sdib.bytes);
    return e.Finish(100, 50);
}

uint32_t Rgb(const CRasterImage& image, int32_t x, int32_t yFromTop)
{
    const RGBQUAD c = image.GetPixelColor(x, image.GetHeight() - 1 - yFromTop);
    return static_cast<uint32_t>(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue;
}

TEST(MetafileCodec, PlaceableWmfFixtureDrawsItsShapes)
{
    CRasterImage image(kRasterWmf);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageWMF>(image, BuildWmfFixture())) << image.GetLastError();
    // 1440 units at 1440 per inch on a 96-dpi screen.
    ASSERT_EQ(image.GetWidth(), 96);
    ASSERT_EQ(image.GetHeight(), 96);
    EXPECT_EQ(image.GetBpp(), 24);
    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    const Probe probes[] = {
        {25, 25, 0xFF0000}, {11, 11, 0xFF0000}, {9, 25, 0xFFFFFF},  // rectangle 10..40
        {70, 70, 0x0000FF}, {55, 70, 0x0000FF}, {52, 52, 0xFFFFFF}, // circle centre 70, radius 20
        {20, 81, 0x00FF00}, {20, 83, 0xFFFFFF},                     // line at y 81
        {62, 12, 0x000000}, {88, 38, 0xFFFFFF},                     // triangle
        {74, 74, 0x0000FF}, {45, 45, 0xFFFFFF},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(Rgb(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
    // The bitmap at (76, 76)-(96, 96): top row red, white; bottom row blue, green.
    EXPECT_EQ(Rgb(image, 80, 80), 0xFF0000u);
    EXPECT_EQ(Rgb(image, 92, 80), 0xFFFFFFu);
    EXPECT_EQ(Rgb(image, 80, 92), 0x0000FFu);
    EXPECT_EQ(Rgb(image, 92, 92), 0x00FF00u);
}

TEST(MetafileCodec, EmfFixtureDrawsItsShapes)
{
    CRasterImage image(kRasterWmf);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageWMF>(image, BuildEmfFixture())) << image.GetLastError();
    ASSERT_EQ(image.GetWidth(), 100);
    ASSERT_EQ(image.GetHeight(), 50);
    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    const Probe probes[] = {
        {25, 25, 0x00FF00}, {41, 25, 0xFFFFFF},                    // rectangle 10..40
        {65, 25, 0x0000FF}, {51, 12, 0xFFFFFF},                    // ellipse 50..80 x 10..40
        {97, 10, 0xFF0000}, {87, 30, 0xFFFFFF},                    // path triangle
        {50, 46, 0x000000}, {50, 45, 0x000000}, {50, 43, 0xFFFFFF}, // 3-pixel line
        {1, 1, 0xFF0000}, {6, 1, 0xFFFFFF}, {1, 6, 0x0000FF}, {6, 6, 0x00FF00},  // bitmap
    };
    for (const Probe& p : probes)
        EXPECT_EQ(Rgb(image, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST(MetafileCodec, HeadersSizesAndFailures)
{
    Bytes wmf = BuildWmfFixture();
    EXPECT_TRUE(CheckPlaceableHeader(wmf.data()));
    Bytes badSum = wmf;
    badSum[20] ^= 1;
    EXPECT_FALSE(CheckPlaceableHeader(badSum.data()));
    CRasterImage image(kRasterWmf);
    EXPECT_FALSE(DecodeWithCodec<CRasterImageWMF>(image, badSum));
    EXPECT_STREQ(image.GetLastError(), "corrupted WMF");

    WmfWriter empty;
    EXPECT_FALSE(DecodeWithCodec<CRasterImageWMF>(image, empty.Finish(0, 0, 0, 1440, 1440, 0)));
    EXPECT_STREQ(image.GetLastError(), "empty WMF");
    WmfWriter upi;
    EXPECT_FALSE(CheckPlaceableHeader(upi.Finish(0, 0, 10, 10, 2541, 0).data()));

    struct FitCase {
        int64_t w, h, fw, fh;
    };
    for (const FitCase& c : {FitCase{10000, 5000, 4000, 2000}, FitCase{5000, 10000, 2000, 4000},
                             FitCase{4000, 4000, 4000, 4000}, FitCase{8001, 1, 4000, 0}}) {
        int64_t w = c.w, h = c.h;
        FitWithin4000(w, h);
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
    }

    CRasterImage source(kRasterWmf);
    MakeTestImage(source, 2, 2, 24);
    Bytes out;
    std::string error;
    EXPECT_FALSE(EncodeWithCodec<CRasterImageWMF>(source, out, &error));
    EXPECT_EQ(error, "Save WMF not supported");
}

TEST(MetafileCodec, TruncatedAndDamagedMetafilesStopCleanly)
{
    const Bytes wmf = BuildWmfFixture();
    const Bytes emf = BuildEmfFixture();
    DecodeEveryPrefix<CRasterImageWMF>(wmf, 3);
    DecodeEveryPrefix<CRasterImageWMF>(emf, 5);
    for (const Bytes* file : {&wmf, &emf}) {
        for (size_t at = 40; at < file->size(); at += 9) {
            Bytes damaged = *file;
            damaged[at] ^= 0xA5;
            damaged[at / 2 + 20] = 0xFF;
            CRasterImage image(kRasterWmf);
            DecodeWithCodec<CRasterImageWMF>(image, damaged);
        }
    }
}

// A renderer that records the runs it is given, to check what the players hand over.
class RecordingTextRenderer : public MetafileTextRenderer {
public:
    bool DrawText(PixelBuffer*, const MetafileTextRun& run, int32_t, int32_t, int32_t, int32_t) override
    {
        runs.push_back(run);
        return true;
    }
    std::vector<MetafileTextRun> runs;
};

TEST(MetafileCodec, TextGoesThroughTheInstalledRendererOrTheBoxFallback)
{
    WmfWriter w;
    w.Record(0x020C, {1440, 1440});
    w.Record(0x02FB, {-240, 0, 900, 0, 700, 0, 0, 0, 0, 0x6241, 0x6C65});  // font: 240 units high, bold, "Abel"
    w.Record(0x012D, {0});
    auto blue = WmfWriter::Colour(0x0000FF);
    w.Record(0x0209, {blue[0], blue[1]});
    w.Record(0x0102, {1});                                 // transparent background
    w.Record(0x012E, {24});                                // baseline
    w.Record(0x0521, {2, 'H' | ('i' << 8), 720, 150});     // "Hi" at (150, 720)
    const Bytes file = w.Finish(0, 0, 1440, 1440, 1440, 1);

    RecordingTextRenderer recorder;
    SetMetafileTextRenderer(&recorder);
    CRasterImage image(kRasterWmf);
    const bool ok = DecodeWithCodec<CRasterImageWMF>(image, file);
    SetMetafileTextRenderer(nullptr);
    ASSERT_TRUE(ok);
    ASSERT_EQ(recorder.runs.size(), 1u);
    const MetafileTextRun& run = recorder.runs[0];
    EXPECT_EQ(run.text, u"Hi");
    EXPECT_DOUBLE_EQ(run.origin.x, 10);
    EXPECT_DOUBLE_EQ(run.origin.y, 48);
    EXPECT_DOUBLE_EQ(run.height, 16);
    EXPECT_DOUBLE_EQ(run.angle, 90);
    EXPECT_EQ(run.weight, 700);
    EXPECT_EQ(run.face, u"Abel");
    EXPECT_EQ(run.colour.blue, 255);
    EXPECT_FALSE(run.opaque);

    // Without a renderer: boxes in the text colour just above the baseline, right of the origin.
    ASSERT_TRUE(DecodeWithCodec<CRasterImageWMF>(image, file));
    EXPECT_EQ(Rgb(image, 13, 44), 0x0000FFu);
    EXPECT_EQ(Rgb(image, 13, 52), 0xFFFFFFu);
    EXPECT_EQ(Rgb(image, 5, 44), 0xFFFFFFu);
}

}  // namespace

TEST(MetafileCodec, DrawingBudgetIsWhatThePictureAndTheFileJustify)
{
    // Regression: a 679-byte EMF of wide strokes on a 100 x 50 picture spent a fixed budget of 64
    // million units, and a 696-byte one claiming a 3464 x 4000 picture 64 fills of it: seconds of
    // work each. The budget is two fills and one more per 256 bytes (64 at most), plus 4096 units
    // a byte of the file (64 million at most).
    ScopedPixelBuffer picture;
    ASSERT_TRUE(AllocBgra8Buffer(picture, 100, 50));
    MetafileCanvas tiny(picture, 679);
    EXPECT_TRUE(tiny.Spend(4 * 5000 + 4096 * 679 - 1));
    EXPECT_FALSE(tiny.Spend(1));

    MetafileCanvas large(picture, 1 << 20);
    EXPECT_TRUE(large.Spend(64 * 5000 + 64'000'000 - 1));
    EXPECT_FALSE(large.Spend(1));
}

TEST(MetafileCodec, StretchedBitmapsSampleTheNearestSourcePixel)
{
    // A 3 x 2 bitmap stretched to 7 x 5 pixels at (2, 1) and mirrored: every target pixel shows the
    // source pixel under its centre, ratios 3/7 and 2/5 put no centre on a source edge. Each source
    // pixel has its own colour so a wrong column or row shows.
    ScopedPixelBuffer source;
    ASSERT_TRUE(AllocBgra8Buffer(source, 3, 2));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            uint8_t* p = Bgra8PixelAddress(source, x, y);
            p[0] = static_cast<uint8_t>(10 + x);
            p[1] = static_cast<uint8_t>(20 + y);
            p[2] = 30;
            p[3] = 255;
        }
    struct Case {
        double originX, xAxis;
        bool mirrored;
    };
    for (const Case& c : {Case{2, 7, false}, Case{9, -7, true}}) {
        ScopedPixelBuffer picture;
        ASSERT_TRUE(AllocBgra8Buffer(picture, 12, 8));
        MetafileCanvas canvas(picture, 100);
        canvas.Clear({0, 0, 0});
        canvas.DrawImage(source, {c.originX, 1}, {c.xAxis, 0}, {0, 5}, 0xCC0020);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                const uint8_t* p = Bgra8PixelAddress(picture, x, y);
                const bool inside = x >= 2 && x < 9 && y >= 1 && y < 6;
                const int32_t column = c.mirrored ? 8 - x : x - 2;
                const int32_t sx = column * 2 + 1 < 0 ? -1 : (column * 2 + 1) * 3 / 14;
                const int32_t sy = ((y - 1) * 2 + 1) * 2 / 10;
                if (!inside)
                    EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
                else
                    EXPECT_TRUE(p[0] == 10 + sx && p[1] == 20 + sy) << x << "," << y << " mirrored " << c.mirrored;
            }
    }
}
}  // namespace metafile_test
