// The exchange file of the host plug-in mode: colour conversions against the formulas computed here
// with doubles, refused headers, rows wider than the read buffer, and writing back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/plugin_exchange.h"
#include "app_test_support.h"
#include "core/byte_io.h"

namespace plugin_exchange_test {
namespace {

uint16_t Clamp(double v)
{
    return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(std::floor(v + 0.5));
}
uint16_t Decode(uint16_t s)
{
    const double x = s / 65535.0;
    return Clamp((x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4)) * 65535.0);
}
uint16_t Encode(uint16_t v)
{
    const double x = v / 65535.0;
    return Clamp((x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055) * 65535.0);
}

struct Rgb {
    uint16_t r, g, b;
};

// An exchange file's bytes: the header, then the samples as given.
std::vector<uint8_t> ExchangeBytes(int32_t width, int32_t height, int channels, const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> bytes(kExchangeHeaderBytes + samples.size() * 2);
    StoreLE32(bytes.data(), static_cast<uint32_t>(width));
    StoreLE32(bytes.data() + 4, static_cast<uint32_t>(height));
    bytes[8] = static_cast<uint8_t>(channels);
    for (size_t i = 0; i < samples.size(); ++i)
        StoreLE16(bytes.data() + kExchangeHeaderBytes + 2 * i, samples[i]);
    return bytes;
}

// A sample that differs from pixel to pixel and from channel to channel.
uint16_t Sample(size_t pixel, int channel)
{
    return static_cast<uint16_t>(pixel * 7 + static_cast<size_t>(channel) * 13001);
}

}  // namespace

TEST(PluginExchangeTest, SampleConversionsFollowTheFormulas)
{
    struct Case {
        uint16_t sample;
        uint16_t linear;
        uint16_t back;
    };
    // Worked numbers: each step rounds, so mid grey and white come back as they were; near black
    // the linear levels are coarser than the samples.
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 0}, {0x0A5A, 205, 2649}, {0x8000, 14028, 0x8000}, {0xC000, 34245, 0xC000}, {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SrgbToLinear16(c.sample), c.linear) << c.sample;
        EXPECT_EQ(LinearToSrgb16(SrgbToLinear16(c.sample)), c.back) << c.sample;
    }
    const std::array<uint16_t, 65536>& table = HostSampleDecodeTable();
    for (uint32_t s = 0; s <= 0xFFFF; s += 1) {
        ASSERT_EQ(table[s], Decode(static_cast<uint16_t>(s))) << s;
        ASSERT_EQ(LinearToSrgb16(static_cast<uint16_t>(s)), Encode(static_cast<uint16_t>(s))) << s;
    }
}

TEST(PluginExchangeTest, GreyPassesThePrimariesAndColoursMoveByTheFormulas)
{
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const Bgra16Pixel working = HostToWorkingPixel(v, v, v, 0x1234);
        const uint16_t linear = Decode(static_cast<uint16_t>(v));
        ASSERT_TRUE(working.r == linear && working.g == linear && working.b == linear) << v;
        ASSERT_EQ(working.a, 0x1234);
        const Bgra16Pixel host = WorkingToHostPixel(working);
        ASSERT_TRUE(host.r == host.g && host.g == host.b && host.b == Encode(linear)) << v;
    }
    const Rgb colours[] = {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}, {0x2000, 0xC000, 0x9000}, {0xF000, 0x1000, 0x7777}};
    for (const Rgb& c : colours) {
        const double r = Decode(c.r), g = Decode(c.g), b = Decode(c.b);
        const Bgra16Pixel working = HostToWorkingPixel(c.r, c.g, c.b, 0xFFFF);
        EXPECT_EQ(working.r, Clamp(0.715146 * r + 0.284856 * g));
        EXPECT_EQ(working.g, Decode(c.g));
        EXPECT_EQ(working.b, Clamp(0.958839 * b + 0.041166 * g));
        const double R = working.r, G = working.g, B = working.b;
        const Bgra16Pixel host = WorkingToHostPixel(working);
        EXPECT_EQ(host.r, Encode(Clamp(R + (R - G) * 0.39832)));
        EXPECT_EQ(host.g, Encode(working.g));
        EXPECT_EQ(host.b, Encode(Clamp(B + (B - G) * 0.0429289)));
        EXPECT_EQ(host.a, 0xFFFF);
    }
    // Pure red: 0.715146 of full in the working primaries, and back to full.
    EXPECT_EQ(HostToWorkingPixel(0xFFFF, 0, 0, 0).r, 46867);
    EXPECT_EQ(WorkingToHostPixel(HostToWorkingPixel(0xFFFF, 0, 0, 0)).r, 0xFFFF);
}

// A picture the user hands back unedited goes through both conversions: it must come back without
// a bias (the 16-bit linear levels are coarser than the samples near black, so single samples
// there may move either way), white as white, and the samples of an 8-bit picture from mid grey
// up exactly.
TEST(PluginExchangeTest, AnUneditedPictureComesBackWithoutABiasAndWhiteStaysWhite)
{
    auto back = [](uint16_t r, uint16_t g, uint16_t b) { return WorkingToHostPixel(HostToWorkingPixel(r, g, b, 0xFFFF)); };
    const Bgra16Pixel white = back(0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_TRUE(white.r == 0xFFFF && white.g == 0xFFFF && white.b == 0xFFFF) << white.r << " " << white.g << " " << white.b;
    for (uint32_t v = 128; v < 256; ++v) {
        const uint16_t s = static_cast<uint16_t>(v * 257);
        const Bgra16Pixel grey = back(s, s, s);
        ASSERT_TRUE(grey.r == s && grey.g == s && grey.b == s) << v << ": " << grey.r;
    }
    // Colours spread over the whole cube.
    double shift[3] = {0, 0, 0};
    int count = 0;
    uint32_t state = 5;
    for (int i = 0; i < 100000; ++i) {
        uint16_t c[3];
        for (uint16_t& v : c) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<uint16_t>(state >> 16);
        }
        const Bgra16Pixel p = back(c[0], c[1], c[2]);
        shift[0] += p.r - c[0];
        shift[1] += p.g - c[1];
        shift[2] += p.b - c[2];
        ++count;
    }
    for (double& s : shift)
        EXPECT_LT(std::abs(s / count), 0.5) << "mean shift in 16-bit levels, red " << shift[0] / count << ", green "
                                            << shift[1] / count << ", blue " << shift[2] / count;
}

TEST(PluginExchangeTest, HeadersThatCannotMakeThePictureAreRefusedAndTheFileKept)
{
    ScratchFolder scratch;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* says;
        ExchangeReadFailure::Kind kind;
    };
    using Kind = ExchangeReadFailure::Kind;
    std::vector<uint8_t> truncated = ExchangeBytes(2, 2, 3, std::vector<uint16_t>(12, 7));
    truncated.pop_back();
    std::vector<uint8_t> shortHeader = ExchangeBytes(1, 1, 3, {});
    shortHeader.pop_back();
    const Case cases[] = {
        {"empty file", {}, "header", Kind::kNotAPicture},
        {"eight header bytes", shortHeader, "header", Kind::kNotAPicture},
        {"zero width", ExchangeBytes(0, 5, 4, {}), "size", Kind::kNotAPicture},
        {"negative height", ExchangeBytes(5, -1, 4, {}), "size", Kind::kNotAPicture},
        {"two channels", ExchangeBytes(1, 1, 2, {1, 2}), "channels", Kind::kNotAPicture},
        {"five channels", ExchangeBytes(1, 1, 5, {1, 2, 3, 4, 5}), "channels", Kind::kNotAPicture},
        // Sizes whose products overflow 32 bits, and one a buffer could hold but the file has not.
        {"huge picture", ExchangeBytes(0x7FFFFFFF, 0x7FFFFFFF, 4, {1, 2, 3, 4}), "too large", Kind::kTooLarge},
        {"rows beyond the file", ExchangeBytes(10000, 10000, 4, {1, 2, 3, 4}), "too short", Kind::kCutShort},
        {"last sample missing", truncated, "too short", Kind::kCutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = scratch.path() / "exchange";
        WriteBytes(file, c.bytes);
        ExchangeImage image;
        std::string error;
        ExchangeReadFailure failure;
        EXPECT_FALSE(ReadExchangeFile(file, &image, &error, &failure));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(image.pixels->data, nullptr);
        EXPECT_EQ(ReadBytes(file), c.bytes);
    }
    ExchangeImage image;
    std::string error;
    ExchangeReadFailure failure;
    EXPECT_FALSE(ReadExchangeFile(scratch.path() / "missing", &image, &error, &failure));
    EXPECT_EQ(failure.kind, Kind::kMissing);
    EXPECT_FALSE(ReadExchangeFile(scratch.path(), &image, &error, &failure));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(failure.kind, Kind::kNotAFile);

    // Bytes after the rows are no reason to refuse the picture.
    std::vector<uint8_t> padded = ExchangeBytes(1, 1, 4, {1, 2, 3, 4});
    padded.push_back(9);
    WriteBytes(scratch.path() / "padded", padded);
    ASSERT_TRUE(ReadExchangeFile(scratch.path() / "padded", &image, &error)) << error;
    EXPECT_EQ(image.channels, 4);
    EXPECT_EQ(Bgra16Pixels(image.pixels)[0].a, 4);
}

// Rows wider than the 131072-byte buffer (16384 pixels of 4 channels, 21845 of 3) are read and
// written in pieces; every pixel must come from its own samples.
TEST(PluginExchangeTest, RowsWiderThanTheBufferGoThroughWholeAndBackWithFourChannels)
{
    ScratchFolder scratch;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        const int width = channels == 4 ? 16384 * 2 + 5 : 21845 * 2 + 3;
        const int height = 2;
        std::vector<uint16_t> samples;
        for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p)
            for (int c = 0; c < channels; ++c)
                samples.push_back(Sample(p, c));
        const std::filesystem::path file = scratch.path() / "wide";
        WriteBytes(file, ExchangeBytes(width, height, channels, samples));
        ExchangeImage image;
        std::string error;
        ASSERT_TRUE(ReadExchangeFile(file, &image, &error)) << error;
        ASSERT_EQ(image.pixels->width, width);
        ASSERT_EQ(image.pixels->height, height);
        EXPECT_EQ(image.channels, channels);
        const Bgra16Pixel* pixels = Bgra16Pixels(image.pixels);
        for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
            const uint16_t a = channels == 4 ? Sample(p, 3) : 0xFFFF;
            const Bgra16Pixel want = HostToWorkingPixel(Sample(p, 0), Sample(p, 1), Sample(p, 2), a);
            ASSERT_TRUE(std::memcmp(&pixels[p], &want, sizeof want) == 0) << p;
        }

        const std::filesystem::path back = scratch.path() / "back";
        ASSERT_TRUE(WriteExchangeFile(back, image.pixels, &error)) << error;
        const std::vector<uint8_t> written = ReadBytes(back);
        ASSERT_EQ(written.size(), kExchangeHeaderBytes + static_cast<size_t>(width) * height * 8);
        EXPECT_EQ(LoadLE32s(written.data()), width);
        EXPECT_EQ(LoadLE32s(written.data() + 4), height);
        EXPECT_EQ(written[8], 4);
        for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
            const Bgra16Pixel host = WorkingToHostPixel(pixels[p]);
            const uint8_t* at = written.data() + kExchangeHeaderBytes + p * 8;
            ASSERT_TRUE(LoadLE16(at) == host.r && LoadLE16(at + 2) == host.g && LoadLE16(at + 4) == host.b &&
                        LoadLE16(at + 6) == (channels == 4 ? Sample(p, 3) : 0xFFFF))
                << p;
        }
    }
}

TEST(PluginExchangeTest, AWriteThatFailsSaysSo)
{
    ScratchFolder scratch;
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 300, 200));
    std::memset(image->data, 0x40, static_cast<size_t>(image->byteCount));
    std::string error;
    // A full disk: every byte is checked, the last flush included.
    EXPECT_FALSE(WriteExchangeFile("/dev/full", image, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(WriteExchangeFile(scratch.path() / "gone" / "exchange", image, &error));
    EXPECT_FALSE(error.empty());
    ScopedPixelBuffer empty;
    EXPECT_FALSE(WriteExchangeFile(scratch.path() / "exchange", empty, &error));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "exchange"));
}
}  // namespace plugin_exchange_test
