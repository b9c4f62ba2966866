// The dialogs' mixing and the linear automatic curve against ImageMagick on raw 16-bit RGBA: a
// result at partial opacity equals `composite -blend`, a result restricted to a grey selection
// equals `composite result saved mask`, and the linear automatic curve equals `convert -level`
// with its black and white points, each within one 16-bit level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/tone/brightness_contrast.h"
#include "core/byte_io.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/tone_dialogs.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/slider_sprite.h"

namespace magick_compare_test {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 24, kH = 16;

bool HaveImageMagick()
{
    return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0 &&
           std::system("command -v composite >/dev/null 2>&1") == 0;
}

// Raw RGBA, 16 bits a sample, little-endian, as ImageMagick reads `-depth 16 -endian LSB rgba:`.
void WriteRgba16(const fs::path& path, const Bgra16Pixel* px, int count)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 8);
    for (int i = 0; i < count; ++i) {
        StoreLE16(&bytes[i * 8 + 0], px[i].r);
        StoreLE16(&bytes[i * 8 + 2], px[i].g);
        StoreLE16(&bytes[i * 8 + 4], px[i].b);
        StoreLE16(&bytes[i * 8 + 6], px[i].a);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<Bgra16Pixel> ReadRgba16(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bgra16Pixel> px(bytes.size() / 8);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = {LoadLE16(&bytes[i * 8 + 4]), LoadLE16(&bytes[i * 8 + 2]), LoadLE16(&bytes[i * 8 + 0]),
                 LoadLE16(&bytes[i * 8 + 6])};
    return px;
}

// The largest difference of a colour sample; -1 when the pixel counts differ.
int MaxColourDifference(const Bgra16Pixel* a, const std::vector<Bgra16Pixel>& b, int count)
{
    if (static_cast<int>(b.size()) != count)
        return -1;
    int worst = 0;
    for (int i = 0; i < count; ++i)
        worst = std::max({worst, std::abs(a[i].b - b[i].b), std::abs(a[i].g - b[i].g), std::abs(a[i].r - b[i].r)});
    return worst;
}

class MagickCompareTest : public FilterDialogTest {
protected:
    void SetUp() override
    {
        FilterDialogTest::SetUp();
        if (!HaveImageMagick())
            GTEST_SKIP() << "ImageMagick is not installed";
        dir_ = scratch_.path() / "magick";
        fs::create_directories(dir_);
        // Ramps in every channel, crossing each other, from near black to near white.
        auto* px = Bgra16Pixels(Layer());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                px[y * kW + x] = {static_cast<uint16_t>(900 + x * 2600), static_cast<uint16_t>(1500 + y * 3900),
                                  static_cast<uint16_t>(64000 - (x + y) * 1400), 65535};
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
    }
    fs::path P(const char* name) const { return dir_ / name; }
    static std::string Raw(const fs::path& path) { return "-size 24x16 -depth 16 -endian LSB rgba:" + path.string(); }
    // The brightness and contrast result of the original, as the dialog's algorithm gives it.
    void WriteResultAndSaved(int brightness, int contrast)
    {
        BrightnessContrastParams block{};
        block.size = sizeof block;
        block.brightness = brightness;
        block.contrast = contrast;
        ScopedPixelBuffer source, result;
        ASSERT_TRUE(AllocBgra16Buffer(source, kW, kH));
        std::copy(original_.begin(), original_.end(), source->data);
        CBrightnessContrast algorithm;
        algorithm.source = source;
        algorithm.destination = result;
        algorithm.params = &block;
        ASSERT_NE(algorithm.Run(), 0);
        WriteRgba16(P("result.rgba"), Bgra16Pixels(result), kW * kH);
        WriteRgba16(P("saved.rgba"), OriginalPixels(), kW * kH);
    }
    // Runs the brightness and contrast dialog with those sliders to OK.
    void RunDialog(int brightness, int contrast, int opacity)
    {
        CBrightnessContrastDlg dialog;
        dialog.SetBlend(dialog.BlendMode(), static_cast<uint16_t>(opacity));
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kBrightnessContrastTemplateId, &r));
        auto* b = dynamic_cast<CSliderSprite*>(dialog.GetControl(1100));
        auto* c = dynamic_cast<CSliderSprite*>(dialog.GetControl(1101));
        ASSERT_TRUE(b && c);
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.AtDepth(1, [&] {
                  b->SetValue(brightness, false);
                  c->SetValue(contrast, true);
              })
            .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); }, [&] { dialog.OnOK(); });
        ASSERT_EQ(dialog.DoModal(), 1);
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(dialog.ResultsMixed(), 1);
    }
    static void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    fs::path dir_;
};

TEST_F(MagickCompareTest, PartialOpacityEqualsCompositeBlend)
{
    WriteResultAndSaved(45, 30);
    RunDialog(45, 30, 40);
    Run("composite -blend 40 " + Raw(P("result.rgba")) + " " + Raw(P("saved.rgba")) +
        " -depth 16 -endian LSB rgba:" + P("blend.rgba").string());
    EXPECT_LE(MaxColourDifference(LayerPixels(), ReadRgba16(P("blend.rgba")), kW * kH), 1);
    EXPECT_FALSE(LayerIsOriginal());
}

TEST_F(MagickCompareTest, SelectionRestrictionEqualsCompositeWithAMask)
{
    // A selection fading from nothing at the left to all at the right, and fully off in the top rows.
    ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, kW, kH));
    std::vector<uint8_t> mask(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            mask[y * kW + x] = y < 3 ? 0 : static_cast<uint8_t>(x * 255 / (kW - 1));
    std::copy(mask.begin(), mask.end(), doc_.selection.data);
    // The mask as 16-bit grey (m * 257): composite's settings are global, one depth for every file.
    std::vector<uint8_t> mask16(mask.size() * 2);
    for (size_t i = 0; i < mask.size(); ++i)
        StoreLE16(&mask16[2 * i], static_cast<uint16_t>(mask[i] * 257));
    std::ofstream(P("mask.gray"), std::ios::binary).write(reinterpret_cast<const char*>(mask16.data()),
                                                          static_cast<std::streamsize>(mask16.size()));
    WriteResultAndSaved(-30, 50);
    RunDialog(-30, 50, 100);
    FreePixelBuffer(&doc_.selection);
    Run("composite " + Raw(P("result.rgba")) + " " + Raw(P("saved.rgba")) + " -size 24x16 -depth 16 -endian LSB gray:" +
        P("mask.gray").string() + " -depth 16 -endian LSB rgba:" + P("masked.rgba").string());
    EXPECT_LE(MaxColourDifference(LayerPixels(), ReadRgba16(P("masked.rgba")), kW * kH), 1);
    EXPECT_EQ(LayerPixels()[0].r, OriginalPixels()[0].r);  // unselected
}

TEST_F(MagickCompareTest, LinearAutomaticCurveEqualsConvertLevel)
{
    WriteRgba16(P("saved.rgba"), OriginalPixels(), kW * kH);
    CCurveDlg dialog;
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kCurvesTemplateId, &r));
    int black = -1, white = -1;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
              dialog.Box().SetScale(2, 2);
              dialog.ComputedCurve(false);
              black = dialog.StoredPoint(0, 0).x;
              white = dialog.StoredPoint(0, 1).x;
          })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); }, [&] { dialog.OnOK(); });
    ASSERT_EQ(dialog.DoModal(), 1);
    ASSERT_TRUE(script.Done());
    // 1152 samples, c = 3: the darkest level alone holds 16 samples; from the top, 64000 holds 1
    // and 62600 two more, reaching c, so the white point is the next level down.
    EXPECT_EQ(black, 900);
    EXPECT_EQ(white, 62599);
    Run("convert " + Raw(P("saved.rgba")) + " -level " + std::to_string(black) + "," + std::to_string(white) +
        " -depth 16 -endian LSB rgba:" + P("level.rgba").string());
    EXPECT_LE(MaxColourDifference(LayerPixels(), ReadRgba16(P("level.rgba")), kW * kH), 1);
}

}  // namespace
}  // namespace magick_compare_test
