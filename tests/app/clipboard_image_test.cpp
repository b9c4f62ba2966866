// Pictures through the clipboard: the bitmap block reader against hand-made blocks (row order,
// alpha rules, compression, hostile sizes), the copied image under a selection, BMP files turned
// into blocks, and copy, paste and the layer limit through the platform clipboard offscreen.
#include "app/clipboard_commands.h"
#include "app/clipboard_image.h"
#include "app/contracts/services.h"
#include "app/editor_commands.h"
#include "app/editor_hooks.h"
#include "app/layer_page.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/history_test_support.h"
#include "core/colour.h"
#include "core/document_fixtures.h"
#include "core/text16.h"
#include "platform/clipboard.h"
#include "platform/ui_application.h"
#include "support/image_fixtures.h"
#include "ui/clipboard_data.h"
#include "ui/clipboard_dib.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace clipboard_image_test {
namespace {

void Put32(std::string* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct BlockSpec {
    uint32_t headerSize = 40;
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    std::string masks;    // between header and pixels
    std::string gap;      // bytes before the pixels that belong to neither
    std::string headerMasks;  // written at offset 40 of a longer header
};

// Pixel (x, y) of the picture a block built by MakeBlock holds (y from the top).
uint8_t Channel(int x, int y, int c)
{
    return static_cast<uint8_t>(x * 40 + y * 7 + c * 60 + 1);
}

// A block with the picture of Channel: rows in the order the height's sign gives, 24-bit rows
// padded to 4 bytes; `alpha` gives the fourth byte of 32-bit pixels.
std::string MakeBlock(const BlockSpec& spec, const std::function<uint8_t(int, int)>& alpha = {})
{
    std::string out;
    Put32(&out, spec.headerSize);
    Put32(&out, static_cast<uint32_t>(spec.width));
    Put32(&out, static_cast<uint32_t>(spec.height));
    out.push_back(1);
    out.push_back(0);
    out.push_back(static_cast<char>(spec.bits));
    out.push_back(0);
    Put32(&out, spec.compression);
    Put32(&out, spec.imageSize);
    out.resize(spec.headerSize, '\0');
    if (!spec.headerMasks.empty())
        out.replace(40, spec.headerMasks.size(), spec.headerMasks);
    out += spec.masks + spec.gap;
    const int w = std::abs(spec.width);
    const int h = std::abs(spec.height);
    const int bytes = spec.bits / 8;
    const int stride = spec.bits == 32 ? w * 4 : (w * 3 + 3) / 4 * 4;
    for (int row = 0; row < h; ++row) {
        const int y = spec.height < 0 ? row : h - 1 - row;
        std::string line(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                line[static_cast<size_t>(x * bytes + c)] = static_cast<char>(Channel(x, y, c));
            if (bytes == 4)
                line[static_cast<size_t>(x * 4 + 3)] = static_cast<char>(alpha ? alpha(x, y) : 0);
        }
        out += line;
    }
    return out;
}

DibReadResult Decode(const std::string& block, bool version5, PixelBuffer* out)
{
    return DecodeClipboardDib(reinterpret_cast<const uint8_t*>(block.data()), block.size(), version5, out);
}

// Checks colour channels against Channel and alpha against the function.
void ExpectPicture(const PixelBuffer* image, int w, int h, const std::function<uint8_t(int, int)>& alpha,
                   const std::string& what)
{
    ASSERT_EQ(image->width, w) << what;
    ASSERT_EQ(image->height, h) << what;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(p[c], Channel(x, y, c)) << what << " at " << x << "," << y;
            ASSERT_EQ(p[3], alpha(x, y)) << what << " at " << x << "," << y;
        }
}

std::string StandardMasks()
{
    std::string masks;
    Put32(&masks, 0xFF0000);
    Put32(&masks, 0xFF00);
    Put32(&masks, 0xFF);
    return masks;
}

// A photo-sized picture is checked in bands: one differing alpha anywhere, the last pixel's
// included, makes it non-uniform.
TEST(ClipboardDib, AlphaIsUniformOnlyWhenEveryPixelAgrees)
{
    ScopedPixelBuffer picture;
    ASSERT_TRUE(AllocBgra8Buffer(picture, 1024, 700));
    const size_t count = size_t{1024} * 700;
    for (size_t i = 0; i < count; ++i)
        picture->data[i * 4 + 3] = 7;
    EXPECT_TRUE(AlphaIsUniform(picture));
    for (size_t at : {size_t{1}, count / 2 + 3, count - 1}) {
        picture->data[at * 4 + 3] = 8;
        EXPECT_FALSE(AlphaIsUniform(picture)) << at;
        picture->data[at * 4 + 3] = 7;
    }
}

TEST(ClipboardDib, ReadsRowsAndAlphaAsTheBlockSays)
{
    const auto opaque = [](int, int) -> uint8_t { return 255; };
    const auto varying = [](int x, int y) -> uint8_t { return static_cast<uint8_t>(10 + x * 50 + y); };
    const auto zero = [](int, int) -> uint8_t { return 0; };
    const auto half = [](int, int) -> uint8_t { return 128; };
    struct Case {
        const char* name;
        BlockSpec spec;
        bool version5;
        std::function<uint8_t(int, int)> alpha;   // written
        std::function<uint8_t(int, int)> expect;  // read
    };
    BlockSpec v5;
    v5.headerSize = 124;
    v5.bits = 32;
    v5.height = -2;
    BlockSpec masks40;
    masks40.bits = 32;
    masks40.compression = 3;
    masks40.masks = StandardMasks();
    BlockSpec v5masks = v5;
    v5masks.compression = 3;
    v5masks.headerMasks = StandardMasks();
    const Case cases[] = {
        {"24-bit bottom-up", {40, 3, 2, 24}, false, {}, opaque},
        {"24-bit top-down", {40, 5, -3, 24}, false, {}, opaque},
        {"24-bit top-down, version 5", {124, 5, -3, 24}, true, {}, opaque},
        {"32-bit with alpha", {40, 3, 2, 32}, false, varying, varying},
        {"32-bit alpha all 0 is opaque", {40, 3, -2, 32}, false, zero, opaque},
        {"32-bit alpha all 128 is opaque", {40, 3, 2, 32}, false, half, opaque},
        {"32-bit version 5 top-down", v5, true, varying, varying},
        {"32-bit plain masks after a 40-byte header", masks40, false, varying, opaque},
        {"32-bit plain masks in a version 5 header", v5masks, true, varying, opaque},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer image;
        ASSERT_EQ(Decode(MakeBlock(c.spec, c.alpha), c.version5, image), DibReadResult::kImage) << c.name;
        ExpectPicture(image, std::abs(c.spec.width), std::abs(c.spec.height), c.expect, c.name);
    }
}

TEST(ClipboardDib, PixelsStartAtTheImageSizeFromTheEnd)
{
    // A palette-like gap between header and pixels: the image size says where the pixels are.
    BlockSpec spec{40, 3, 2, 24};
    spec.gap = std::string(20, '\x77');
    spec.imageSize = 2 * 12;
    ScopedPixelBuffer image;
    ASSERT_EQ(Decode(MakeBlock(spec), false, image), DibReadResult::kImage);
    ExpectPicture(image, 3, 2, [](int, int) -> uint8_t { return 255; }, "gap");

    // A BMP file's pixel offset reaches the block reader through the image size, whatever the file
    // left there.
    std::string file = "BM";
    const std::string block = MakeBlock(spec);
    Put32(&file, static_cast<uint32_t>(14 + block.size()));
    Put32(&file, 0);
    Put32(&file, 14 + 40 + 20);
    file += block;
    file[14 + 20] = 0;  // image size 0: the reader alone would start right after the header
    std::string dib;
    ASSERT_TRUE(BmpFileToDib(file, &dib));
    ScopedPixelBuffer fromFile;
    ASSERT_EQ(Decode(dib, false, fromFile), DibReadResult::kImage);
    ExpectPicture(fromFile, 3, 2, [](int, int) -> uint8_t { return 255; }, "file");

    for (const std::string& bad : {std::string("BM"), std::string("XX") + file.substr(2), file.substr(0, 60)})
        EXPECT_FALSE(BmpFileToDib(bad, &dib));
}

TEST(ClipboardDib, HostileHeadersFailWithoutReadingPastTheData)
{
    auto with = [](BlockSpec spec, auto change) {
        std::string block = MakeBlock(spec);
        change(block);
        return block;
    };
    auto setU32 = [](std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const BlockSpec base{40, 3, 2, 24};
    struct Case {
        const char* name;
        std::string block;
        bool version5;
        DibReadResult expected;
    };
    const Case cases[] = {
        {"empty", "", false, DibReadResult::kEmpty},
        {"shorter than a header", MakeBlock(base).substr(0, 30), false, DibReadResult::kBroken},
        {"header size beyond the data", with(base, [&](std::string& b) { setU32(b, 0, 4000); }), false, DibReadResult::kBroken},
        {"header size below 40", with(base, [&](std::string& b) { setU32(b, 0, 12); }), false, DibReadResult::kBroken},
        {"8 bits", with(base, [&](std::string& b) { b[14] = 8; }), false, DibReadResult::kUnsupported},
        {"16 bits", with(base, [&](std::string& b) { b[14] = 16; }), false, DibReadResult::kUnsupported},
        {"run-length compression", with(base, [&](std::string& b) { setU32(b, 16, 1); }), false, DibReadResult::kUnsupported},
        {"zero width", with(base, [&](std::string& b) { setU32(b, 4, 0); }), false, DibReadResult::kEmpty},
        {"height INT_MIN", with(base, [&](std::string& b) { setU32(b, 8, 0x80000000u); }), false, DibReadResult::kBroken},
        {"width INT_MIN", with(base, [&](std::string& b) { setU32(b, 4, 0x80000000u); }), false, DibReadResult::kBroken},
        {"rows beyond the data", with(base, [&](std::string& b) { setU32(b, 8, 3); }), false, DibReadResult::kBroken},
        {"stride x rows overflowing 32 bits", with(base, [&](std::string& b) {
             setU32(b, 4, 40000);
             setU32(b, 8, 40000);
         }), false, DibReadResult::kBroken},
        {"image size beyond the data", with(base, [&](std::string& b) { setU32(b, 20, 100000); }), false, DibReadResult::kBroken},
        {"image size reaching into the header", with(base, [&](std::string& b) { setU32(b, 20, static_cast<uint32_t>(b.size() - 8)); }), false, DibReadResult::kBroken},
        {"side over 65535", with(base, [&](std::string& b) { setU32(b, 4, 70000); }), false, DibReadResult::kBroken},
        {"version 5 rows beyond the data", with({124, 3, 2, 24}, [&](std::string& b) { b.resize(b.size() - 1); }), true, DibReadResult::kBroken},
        {"other masks", [] {
             BlockSpec spec{40, 2, 2, 32, 3};
             spec.masks = std::string("\xFF\0\0\0\0\xFF\0\0\0\0\xFF\0", 12);
             return MakeBlock(spec);
         }(), false, DibReadResult::kUnsupported},
        {"masks cut off", std::string(MakeBlock({40, 1, 1, 32, 3}).substr(0, 40)), false, DibReadResult::kBroken},
    };
    for (const Case& c : cases) {
        ScopedPixelBuffer image;
        EXPECT_EQ(Decode(c.block, c.version5, image), c.expected) << c.name;
        if (c.expected != DibReadResult::kImage) {
            EXPECT_EQ(image->data, nullptr) << c.name;
        }
    }
}

class ClipboardCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
    // A base layer of 40 x 30 and a current layer of 10 x 8 at (12, 6).
    void SetUp() override
    {
        AddFlatLayer(&doc, 40, 30, Px(1000, 2000, 3000));
        ScopedPixelBuffer pattern;
        ASSERT_TRUE(MakePatternBgra16(pattern, 10, 8));
        ASSERT_TRUE(doc.AddLayer(pattern, u"top", -1));
        layer = doc.GetCurrentLayer();
        layer->x = 12;
        layer->y = 6;
        ASSERT_TRUE(DitherBgra16ToBgra8(&layer->pixels, whole));
    }
    void Select(const std::vector<std::tuple<int, int, uint8_t>>& pixels)
    {
        ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
        std::memset(doc.selection.data, 0, static_cast<size_t>(doc.selection.byteCount));
        for (auto [x, y, v] : pixels)
            doc.selection.data[y * doc.width + x] = v;
    }
    static std::vector<uint8_t> Bytes(const PixelBuffer* image)
    {
        return std::vector<uint8_t>(image->data, image->data + image->byteCount);
    }
    COVDoc doc;
    COVLayer* layer = nullptr;
    ScopedPixelBuffer whole;
};

TEST_F(ClipboardCopyTest, WholeLayerWithoutSelectionOrWhenItLiesOffTheLayer)
{
    ScopedPixelBuffer copy;
    ASSERT_TRUE(MakeClipboardCopy(&doc, copy));
    EXPECT_EQ(Bytes(copy), Bytes(whole));
    Select({{2, 2, 255}, {30, 20, 255}, {11, 6, 200}});  // all beside the layer
    ScopedPixelBuffer outside;
    ASSERT_TRUE(MakeClipboardCopy(&doc, outside));
    EXPECT_EQ(Bytes(outside), Bytes(whole));
    COVDoc empty;
    EXPECT_FALSE(MakeClipboardCopy(&empty, copy));
}

TEST_F(ClipboardCopyTest, SelectionCropsToItsBoxAndScalesAlpha)
{
    // Selected pixels on the layer at document (13, 7) value 255, (16, 9) value 100, (21, 13) value
    // 1; one more off the layer at (25, 7) does not widen the box.
    Select({{13, 7, 255}, {16, 9, 100}, {21, 13, 1}, {25, 7, 255}});
    ScopedPixelBuffer copy;
    ASSERT_TRUE(MakeClipboardCopy(&doc, copy));
    ASSERT_EQ(copy->width, 9);
    ASSERT_EQ(copy->height, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const int dx = 13 + x, dy = 7 + y;
            const uint8_t sel = doc.selection.data[dy * doc.width + dx];
            const uint8_t* got = Bgra8PixelAddress(copy, x, y);
            if (!sel) {
                EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << "," << y;
                continue;
            }
            const uint8_t* src = Bgra8PixelAddress(whole, dx - 12, dy - 6);
            EXPECT_EQ(got[2], src[2]);
            EXPECT_EQ(got[3], src[3] * sel / 255) << x << "," << y;
        }
}

TEST(ClipboardBlocks, OurBlockAndFileReadBackExactly)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra8(image, 7, 5));
    for (bool topDown : {false, true}) {
        const std::string block = MakeDib32(image, topDown);
        ScopedPixelBuffer back;
        ASSERT_EQ(Decode(block, false, back), DibReadResult::kImage);
        EXPECT_EQ(std::memcmp(back->data, image->data, static_cast<size_t>(image->byteCount)), 0) << topDown;
    }
    std::string dib;
    ASSERT_TRUE(BmpFileToDib(MakeBmpFile32(image), &dib));
    ScopedPixelBuffer fromFile;
    ASSERT_EQ(Decode(dib, false, fromFile), DibReadResult::kImage);
    EXPECT_EQ(std::memcmp(fromFile->data, image->data, static_cast<size_t>(image->byteCount)), 0);
}

// Through the platform clipboard (the offscreen platform keeps it inside the process).
class ClipboardPasteTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    static void SetUpTestSuite() { BuildGammaTables(); }
    void Offer(const char* type, const std::string& bytes)
    {
        auto* data = new QMimeData;
        data->setData(type, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        QGuiApplication::clipboard()->setMimeData(data);
    }
};

TEST_F(ClipboardPasteTest, CopyThenPasteAddsTheLayerAboveTheCurrentOne)
{
    COVDoc doc;
    AddFlatLayer(&doc, 30, 20, Px(1000, 2000, 3000));
    AddFlatLayer(&doc, 30, 20, Px(500, 500, 500), u"second");
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 9, 6));
    ASSERT_TRUE(doc.AddLayer(pattern, u"pattern", 1));  // current: index 1
    ASSERT_EQ(doc.currentLayer, 1);
    ASSERT_TRUE(CopyToClipboard(&doc));
    // The picture is made on a thread of its own and goes on the clipboard from the event loop.
    ASSERT_TRUE(RunNestedLoop([] { return !ClipboardCopyPending(); }, 20000));
    EXPECT_GT(GetClipboardDataSize(CF_DIB), 9u * 6u * 4u);
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png"));

    bool dropped = false;
    ASSERT_TRUE(PasteAsLayer(&doc, nullptr, [&] { dropped = true; }));
    EXPECT_TRUE(dropped);
    ASSERT_EQ(doc.LayerCount(), 4);
    EXPECT_EQ(doc.currentLayer, 2);
    const COVLayer* pasted = doc.GetLayer(2);
    EXPECT_EQ(ClampedText16(pasted->name, kLayerNameLength), Resources.Text(u"pastelayer"));
    EXPECT_EQ(ClampedText16(doc.GetLayer(3)->name, kLayerNameLength), u"second");
    // The pasted pixels are the copied layer in 8 bits, back in the working format.
    ScopedPixelBuffer eight;
    ASSERT_TRUE(DitherBgra16ToBgra8(&doc.GetLayer(1)->pixels, eight));
    ScopedPixelBuffer expected;
    ASSERT_TRUE(AllocBgra16Buffer(expected, 9, 6));
    ConvertBgra8ToBgra16Srgb(eight, expected);
    ASSERT_EQ(pasted->pixels.byteCount, expected->byteCount);
    EXPECT_EQ(std::memcmp(pasted->pixels.data, expected->data, static_cast<size_t>(expected->byteCount)), 0);
}

// The user goes on at once after a copy: the clipboard gets the layer and selection as they were
// at the copy, and a paste right after it (before the event loop has run) finds that copy.
TEST_F(ClipboardPasteTest, CopyKeepsThePictureOfItsMomentAndAPasteRightAfterFindsIt)
{
    COVDoc doc;
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 40, 30));
    ASSERT_TRUE(doc.AddLayer(pattern, u"pattern", -1));
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 40, 30));
    std::memset(doc.selection.data, 0, 40 * 30);
    for (int y = 5; y < 12; ++y)
        std::memset(doc.selection.data + y * 40 + 3, 150 + y * 10, 10);
    ScopedPixelBuffer expected8;
    ASSERT_TRUE(MakeClipboardCopy(&doc, expected8));

    ASSERT_TRUE(CopyToClipboard(&doc));
    // Changed while the copy is being made.
    std::memset(doc.GetCurrentLayer()->pixels.data, 0x7F, static_cast<size_t>(doc.GetCurrentLayer()->pixels.byteCount));
    std::memset(doc.selection.data, 255, 40 * 30);
    ASSERT_TRUE(PasteAsLayer(&doc, nullptr));
    EXPECT_FALSE(ClipboardCopyPending());
    const COVLayer* pasted = doc.GetCurrentLayer();
    ASSERT_EQ(pasted->pixels.width, 10);
    ASSERT_EQ(pasted->pixels.height, 7);
    ScopedPixelBuffer expected;
    ASSERT_TRUE(AllocBgra16Buffer(expected, 10, 7));
    ConvertBgra8ToBgra16Srgb(expected8, expected);
    EXPECT_EQ(std::memcmp(pasted->pixels.data, expected->data, static_cast<size_t>(expected->byteCount)), 0);
    // A second copy replaces one still being made; only the last reaches the clipboard.
    ASSERT_TRUE(CopyToClipboard(&doc));
    doc.currentLayer = 0;
    ASSERT_TRUE(CopyToClipboard(&doc));
    ASSERT_TRUE(FinishClipboardCopy());
    EXPECT_FALSE(FinishClipboardCopy());
    int width = 0, height = 0;
    ASSERT_NE(OwnClipboardImage(&width, &height), nullptr);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
}

TEST_F(ClipboardPasteTest, OurOwnCopyPastesAsItsOfferedFilesWouldRead)
{
    ScopedPixelBuffer pattern, clear;
    ASSERT_TRUE(MakePatternBgra8(pattern, 9, 6));
    ASSERT_TRUE(MakePatternBgra8(clear, 4, 3));
    for (int i = 0; i < 12; ++i)
        clear->data[i * 4 + 3] = 0;  // a picture with no alpha written: pastes opaque
    for (const PixelBuffer* picture : {pattern.get(), clear.get()}) {
        SCOPED_TRACE(picture->width);
        ASSERT_TRUE(PutImageOnClipboard(picture));
        ScopedPixelBuffer pasted;
        ASSERT_TRUE(ReadClipboardImage(pasted));
        // What another program is given, made now from the kept pixels: the BMP through our own
        // reader, the PNG through the platform's.
        const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
        const QByteArray bmp = offered->data("image/bmp");
        std::string dib;
        ASSERT_TRUE(BmpFileToDib(std::string(bmp.constData(), static_cast<size_t>(bmp.size())), &dib));
        ScopedPixelBuffer fromBmp;
        ASSERT_EQ(Decode(dib, false, fromBmp), DibReadResult::kImage);
        ScopedPixelBuffer expected;
        ASSERT_TRUE(AllocBgra16Buffer(expected, picture->width, picture->height));
        ConvertBgra8ToBgra16Srgb(fromBmp, expected);
        ASSERT_EQ(pasted->byteCount, expected->byteCount);
        EXPECT_EQ(std::memcmp(pasted->data, expected->data, static_cast<size_t>(expected->byteCount)), 0);
        EXPECT_EQ(GetClipboardDataSize(CF_DIB), dib.size());
        QImage png;
        ASSERT_TRUE(png.loadFromData(offered->data("image/png")));
        png = png.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(png.width(), picture->width);
        for (int y = 0; y < picture->height; ++y)
            EXPECT_EQ(std::memcmp(png.constScanLine(y), picture->data + y * picture->width * 4, picture->width * 4), 0);
    }
}

TEST_F(ClipboardPasteTest, PasteRecordsAStepThatUndoesAndRedoes)
{
    ScratchFolder scratch;
    COVDoc doc;
    AddFlatLayer(&doc, 30, 20, Px(1000, 2000, 3000));
    AddFlatLayer(&doc, 12, 10, Px(500, 600, 700), u"upper");
    doc.SetCurrentLayer(0);
    HistoryStore history;
    int files = 0;
    history.makeFileName = [&] {
        const std::filesystem::path path = scratch.path() / ("his" + std::to_string(++files) + ".ovtmp");
        std::ofstream(path, std::ios::binary).flush();
        return path;
    };
    ASSERT_TRUE(history.CreateHistoryFile(&doc));
    ASSERT_TRUE(AddHistoryStep(&history, 255, -1, u"open", false, 0, nullptr, 0));

    ScopedPixelBuffer picture;
    ASSERT_TRUE(MakePatternBgra8(picture, 5, 4));
    Offer("image/bmp", MakeBmpFile32(picture));
    ASSERT_TRUE(PasteAsLayer(&doc, &history));
    ASSERT_EQ(doc.LayerCount(), 3);
    EXPECT_EQ(doc.currentLayer, 1);
    ASSERT_EQ(history.CurrentIndex(), 1);
    // The step holds the new layer alone, not the layers it was pasted over.
    EXPECT_EQ(history.Steps()[1].kind, kStepLayerAdded);
    EXPECT_EQ(ClampedText16(history.Steps()[1].label, kStepLabelUnits), Resources.Text(u"hisPaste"));
    const std::vector<uint8_t> pasted = Snapshot(doc);
    // An edit of the pasted layer after it: its step finds that layer again after an undo and redo.
    Bgra16Row(&doc.GetLayer(1)->pixels, 2)[3] = Px(7, 8, 9);
    ASSERT_TRUE(AddHistoryStep(&history, kStepLayer, 1, u"paint", false, 0, nullptr, 0));
    ASSERT_EQ(history.Steps()[2].kind, kStepLayer);
    const std::vector<uint8_t> painted = Snapshot(doc);

    // Steps keep pixels exactly: each replay gives back the state recorded.
    ASSERT_TRUE(GoToHistoryStep(&history, 0, true));
    const std::vector<uint8_t> undone = Snapshot(doc);
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(ClampedText16(doc.GetLayer(1)->name, kLayerNameLength), u"upper");
    ASSERT_TRUE(GoToHistoryStep(&history, 1, true));
    const std::vector<uint8_t> redone = Snapshot(doc);
    EXPECT_EQ(FirstDifference(redone, pasted), "same");
    ASSERT_EQ(doc.LayerCount(), 3);
    EXPECT_EQ(ClampedText16(doc.GetLayer(1)->name, kLayerNameLength), Resources.Text(u"pastelayer"));
    EXPECT_EQ(doc.GetLayer(1)->pixels.width, 5);
    ASSERT_TRUE(GoToHistoryStep(&history, 0, true));
    EXPECT_EQ(Snapshot(doc), undone);
    ASSERT_TRUE(GoToHistoryStep(&history, 1, true));
    EXPECT_EQ(Snapshot(doc), redone);
    ASSERT_TRUE(GoToHistoryStep(&history, 2, true)) << history.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc), painted), "same");
    ASSERT_TRUE(GoToHistoryStep(&history, 0, true));
    ASSERT_TRUE(GoToHistoryStep(&history, 2, true)) << history.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc), painted), "same");
}

TEST_F(ClipboardPasteTest, AnyDecodedPictureAndTheFileListAreOffered)
{
    QImage picture(4, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgba(x * 60, y * 80, 7, 200 - x));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    Offer("image/png", std::string(png.constData(), static_cast<size_t>(png.size())));
    EXPECT_EQ(GetClipboardDataSize(CF_DIB), 40u + 4 * 3 * 4);
    size_t size = 0;
    std::unique_ptr<uint8_t[]> block = CopyClipboardData(CF_DIB, &size);
    ASSERT_TRUE(block);
    ScopedPixelBuffer image;
    ASSERT_EQ(DecodeClipboardDib(block.get(), size, false, image), DibReadResult::kImage);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            EXPECT_EQ(p[2], x * 60);
            EXPECT_EQ(p[1], y * 80);
            EXPECT_EQ(p[3], 200 - x);
        }
    EXPECT_EQ(GetClipboardDataSize(CF_DIBV5), 0u);

    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/a b.jpg"), QUrl("https://example.org/x"), QUrl::fromLocalFile("/tmp/ü.png")});
    QGuiApplication::clipboard()->setMimeData(files);
    EXPECT_GT(GetClipboardDataSize(CF_HDROP), 0u);
    EXPECT_EQ(GetClipboardDataSize(CF_DIB), 0u);
    std::unique_ptr<uint8_t[]> list = CopyClipboardData(CF_HDROP, &size);
    ASSERT_TRUE(list);
    const std::u16string expected = std::u16string(u"/tmp/a b.jpg") + u'\0' + u"/tmp/ü.png" + u'\0' + u'\0';
    ASSERT_EQ(size, 20 + expected.size() * 2);
    EXPECT_EQ(list[0], 20);
    EXPECT_EQ(list[16], 2);
    EXPECT_EQ(std::memcmp(list.get() + 20, expected.data(), expected.size() * 2), 0);
}

TEST_F(ClipboardPasteTest, PasteRowsAreEnabledExactlyWhenTheClipboardHoldsAPicture)
{
    // Start from wrong answers so that only the installed checks can pass.
    services.menuSources.clipboardHasImage = [] { return true; };
    services.clipboardHasLayerSource = [] { return true; };
    InstallEditorHooks(services);

    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    struct Case {
        const char* name;
        std::function<QMimeData*()> data;
        bool picture;
    };
    const Case cases[] = {
        {"empty", [] { return new QMimeData; }, false},
        {"text", [] { auto* d = new QMimeData; d->setText("not a picture"); return d; }, false},
        {"web address only", [] { auto* d = new QMimeData; d->setUrls({QUrl("https://example.org/a.png")}); return d; }, false},
        {"undecodable picture", [] { auto* d = new QMimeData; d->setData("image/png", "not png"); return d; }, false},
        {"png", [&] { auto* d = new QMimeData; d->setData("image/png", png); return d; }, true},
        {"local file", [] { auto* d = new QMimeData; d->setUrls({QUrl::fromLocalFile("/tmp/x.jpg")}); return d; }, true},
        {"empty again", [] { return new QMimeData; }, false},
    };
    COVDoc doc;
    AddFlatLayer(&doc, 4, 4, Px(1, 2, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setMimeData(c.data());
        bool pasteRow = false;
        bool found = false;
        for (const EditorMenuEntry& row : DescribeEditorMenu(kMenuEdit, CurrentEditorMenuState(&doc)))
            if (row.id == cmd::kPaste) {
                found = true;
                pasteRow = row.enabled;
            }
        ASSERT_TRUE(found);
        EXPECT_EQ(pasteRow, c.picture);
        EXPECT_EQ(services.clipboardHasLayerSource(), c.picture);
    }
    // The enabled row runs: paste through the dispatcher adds the picture as a layer.
    auto* offered = new QMimeData;
    offered->setData("image/png", png);
    QGuiApplication::clipboard()->setMimeData(offered);
    CEditorCommands commands;
    commands.SetDocument(&doc);
    EXPECT_TRUE(commands.Dispatch(cmd::kPaste));
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(doc.GetLayer(1)->pixels.width, 3);

    // The layer panel's file dialog is installed too; this session has no widget application,
    // so it answers with no file instead of aborting.
    ASSERT_TRUE(services.openImageFile);
    EXPECT_TRUE(services.openImageFile(u"AllSupportFile").empty());
}

TEST_F(ClipboardPasteTest, UnreadablePicturesAreReportedAndTheLayerLimitHolds)
{
    COVDoc doc;
    AddFlatLayer(&doc, 10, 10, Px(1, 2, 3));
    // An 8-bit BMP: reported, nothing pasted.
    BlockSpec spec{40, 2, 2, 8};
    std::string file = "BM";
    const std::string block = MakeBlock(spec);
    Put32(&file, static_cast<uint32_t>(14 + block.size()));
    Put32(&file, 0);
    Put32(&file, 54);
    file += block;
    Offer("image/bmp", file);
    std::u16string shown;
    ScriptedResponder responder;
    responder.When([this] { return !window->popupStack.empty(); }, [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        shown = box->text;
        EXPECT_EQ(box->iconKind, kMessageIconError);
        Key(Qt::Key_Return);
    });
    EXPECT_FALSE(PasteAsLayer(&doc, nullptr));
    EXPECT_EQ(shown, Resources.Text(u"unsupportunPatternpaste"));
    EXPECT_EQ(doc.LayerCount(), 1);

    // A 24-bit top-down BMP pastes upright, until the document holds 255 layers.
    Offer("image/bmp", [] {
        std::string f = "BM";
        const std::string b = MakeBlock({40, 3, -2, 24});
        Put32(&f, static_cast<uint32_t>(14 + b.size()));
        Put32(&f, 0);
        Put32(&f, 54);
        return f + b;
    }());
    ASSERT_TRUE(PasteAsLayer(&doc, nullptr));
    ScopedPixelBuffer eight;
    ASSERT_TRUE(ConvertToBgra8(&doc.GetCurrentLayer()->pixels, eight));
    ExpectPicture(eight, 3, 2, [](int, int) -> uint8_t { return 255; }, "pasted");
    while (doc.LayerCount() < 255)
        AddFlatLayer(&doc, 2, 2, Px(1, 1, 1));
    shown.clear();
    ScriptedResponder limit;
    limit.When([this] { return !window->popupStack.empty(); }, [&] {
        shown = dynamic_cast<CSMessageDlg*>(window->popupStack.back())->text;
        Key(Qt::Key_Return);
    });
    EXPECT_FALSE(PasteAsLayer(&doc, nullptr));
    EXPECT_EQ(shown, Resources.Text(u"toomanylayers"));
    EXPECT_EQ(doc.LayerCount(), 255);
}

}  // namespace
}  // namespace clipboard_image_test
