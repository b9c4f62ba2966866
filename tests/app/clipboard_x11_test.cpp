// Pictures shared with another program on a real X server (run under Xvfb by ctest): xclip offers a
// PNG and 24- and 32-bit top-down BMPs, which paste as layers equal to ImageMagick's decode of the
// same files; what a copy offers is read back by xclip as PNG and equals the layer in 8 bits.
#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/clipboard_commands.h"
#include "core/colour.h"
#include "core/document_fixtures.h"
#include "platform/clipboard.h"
#include "platform/ui_application.h"
#include "support/background_command.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"
#include "ui/clipboard_data.h"
#include "ui/resource_manager.h"

namespace clipboard_x11_test {
namespace {

using Command = test_support::BackgroundCommand;
using test_support::HaveTool;

bool Pump(const std::function<bool()>& done)
{
    return test_support::WaitUntil(done, test_support::kDefaultWaitMs, [] { PumpMessagesUntilIdle(); });
}

std::string RunPumping(const std::string& command, int* status = nullptr)
{
    Command run(command);
    Pump([&] { return run.done.load(); });
    if (status)
        *status = run.status;
    return run.output;
}

void Put32(std::string* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A top-down BMP file of the pattern: 24 bits, or 32 bits with opaque alpha bytes.
std::string TopDownBmp(const PixelBuffer* image, int bits)
{
    const int stride = bits == 32 ? image->width * 4 : (image->width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (int y = 0; y < image->height; ++y) {
        std::string row(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = Bgra8PixelAddress(image, x, y);
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x * bits / 8 + c)] = static_cast<char>(p[c]);
            if (bits == 32)
                row[static_cast<size_t>(x * 4 + 3)] = '\xFF';
        }
        pixels += row;
    }
    std::string file = "BM";
    Put32(&file, static_cast<uint32_t>(54 + pixels.size()));
    Put32(&file, 0);
    Put32(&file, 54);
    Put32(&file, 40);
    Put32(&file, static_cast<uint32_t>(image->width));
    Put32(&file, static_cast<uint32_t>(-image->height));
    file += std::string("\x01\x00", 2);
    file.push_back(static_cast<char>(bits));
    file.push_back('\0');
    Put32(&file, 0);
    Put32(&file, static_cast<uint32_t>(pixels.size()));
    for (int i = 0; i < 4; ++i)
        Put32(&file, 0);
    return file + pixels;
}

// ImageMagick's decode of a file as 8-bit BGRA.
bool MagickDecode(const std::filesystem::path& file, int width, int height, PixelBuffer* out)
{
    const std::string rgba = RunPumping("convert '" + file.string() + "' -depth 8 rgba:-");
    if (rgba.size() != static_cast<size_t>(width) * height * 4 || !AllocBgra8Buffer(out, width, height))
        return false;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        out->data[i] = static_cast<uint8_t>(rgba[i + 2]);
        out->data[i + 1] = static_cast<uint8_t>(rgba[i + 1]);
        out->data[i + 2] = static_cast<uint8_t>(rgba[i]);
        out->data[i + 3] = static_cast<uint8_t>(rgba[i + 3]);
    }
    return true;
}

class ClipboardUnderX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "") != "xcb" ||
            !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X server (the ctest entry runs it under Xvfb)";
        if (!HaveTool("xclip") || !HaveTool("convert"))
            GTEST_SKIP() << "xclip and ImageMagick come from scripts/install-deps.sh";
        ASSERT_TRUE(InitUiApplication());
        BuildGammaTables();
        Resources.programFolder = DV_PROGRAM_DATA;
        ASSERT_TRUE(Resources.ReadResourceFile() && Resources.LoadTextTable());
    }
    ScratchFolder scratch;
};

// Runs first: the X server refuses a new owner whose last event time is older than the current
// owner's claim, and a test sends us no input that would bring that time forward.
TEST_F(ClipboardUnderX11, OurCopyReadByXclipAsPngEqualsTheLayerInEightBits)
{
    COVDoc doc;
    AddFlatLayer(&doc, 30, 20, Px(100, 200, 300));
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, 17, 9));
    ASSERT_TRUE(doc.AddLayer(pattern, u"pattern", -1));
    ASSERT_TRUE(CopyToClipboard(&doc));
    ASSERT_TRUE(FinishClipboardCopy());
    ScopedPixelBuffer eight;
    ASSERT_TRUE(DitherBgra16ToBgra8(&doc.GetCurrentLayer()->pixels, eight));

    const std::string targets = RunPumping("xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    const auto copied = scratch.path() / "copied.png";
    int status = -1;
    RunPumping("xclip -selection clipboard -o -t image/png > '" + copied.string() + "'", &status);
    ASSERT_EQ(status, 0);
    ScopedPixelBuffer decoded;
    ASSERT_TRUE(MagickDecode(copied, 17, 9, decoded));
    EXPECT_EQ(std::memcmp(decoded->data, eight->data, static_cast<size_t>(eight->byteCount)), 0);
}

TEST_F(ClipboardUnderX11, PicturesOfferedByXclipPasteAsMagickDecodesThem)
{
    constexpr int kWidth = 13;  // odd, so 24-bit rows carry padding
    constexpr int kHeight = 7;
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra8(pattern, kWidth, kHeight));
    // The PNG carries the pattern's alpha, written by ImageMagick from raw RGBA.
    std::string rgba;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const uint8_t* p = pattern->data + i * 4;
        rgba += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(p[3])};
    }
    const auto raw = scratch.path() / "pattern.rgba";
    std::ofstream(raw, std::ios::binary) << rgba;
    const auto png = scratch.path() / "pattern.png";
    int status = -1;
    RunPumping("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 rgba:'" +
                   raw.string() + "' '" + png.string() + "'",
               &status);
    ASSERT_EQ(status, 0);
    const auto bmp24 = scratch.path() / "top-down-24.bmp";
    const auto bmp32 = scratch.path() / "top-down-32.bmp";
    std::ofstream(bmp24, std::ios::binary) << TopDownBmp(pattern, 24);
    std::ofstream(bmp32, std::ios::binary) << TopDownBmp(pattern, 32);

    const std::pair<std::filesystem::path, const char*> offers[] = {
        {png, "image/png"}, {bmp24, "image/bmp"}, {bmp32, "image/bmp"}};
    for (const auto& offer : offers) {
        const auto& file = offer.first;
        const auto& type = offer.second;
        ScopedPixelBuffer reference8;
        ASSERT_TRUE(MagickDecode(file, kWidth, kHeight, reference8)) << file;
        ScopedPixelBuffer reference;
        ASSERT_TRUE(AllocBgra16Buffer(reference, kWidth, kHeight));
        ConvertBgra8ToBgra16Srgb(reference8, reference);

        // xclip stays in the background serving the selection: it must not hold our pipe open.
        RunPumping(std::string("xclip -selection clipboard -t ") + type + " -i '" + file.string() + "' >/dev/null 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        COVDoc doc;
        AddFlatLayer(&doc, 40, 30, Px(100, 200, 300));
        // Ownership passes to xclip asynchronously: paste once this very file is offered (the
        // three files hold the same picture, so an earlier offer would pass unnoticed).
        const size_t fileSize = std::filesystem::file_size(file);
        ASSERT_TRUE(Pump([&] { return ClipboardMimeSize(type) == fileSize; })) << file;
        EXPECT_GT(GetClipboardDataSize(CF_DIB), 0u);
        ASSERT_TRUE(PasteAsLayer(&doc, nullptr)) << file;
        ASSERT_EQ(doc.LayerCount(), 2);
        const PixelBuffer* layer = &doc.GetLayer(1)->pixels;
        ASSERT_EQ(layer->width, kWidth);
        ASSERT_EQ(layer->height, kHeight);
        EXPECT_EQ(std::memcmp(layer->data, reference->data, static_cast<size_t>(reference->byteCount)), 0) << file;
    }
}

}  // namespace
}  // namespace clipboard_x11_test
