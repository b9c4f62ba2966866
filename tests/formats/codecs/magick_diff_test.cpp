// Differential checks against ImageMagick: files that ImageMagick writes decode to ImageMagick's
// own pixels, and the files our writers make read back in ImageMagick with our pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "formats/codecs/bmp/raster_image_bmp.h"
#include "formats/codecs/gif/raster_image_gif.h"
#include "formats/codecs/pcx/raster_image_pcx.h"
#include "formats/codecs/tga/raster_image_tga.h"
#include "formats/codecs/tiff/raster_image_tif.h"
#include "formats/codecs/wbmp/raster_image_wbmp.h"
#include "tests/formats/codecs/codec2_test_util.h"

namespace magick_diff_test {
namespace {

constexpr const char* kConvert = "/usr/bin/convert";

bool RunShell(const std::string& command)
{
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class MagickDiff : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        available_ = access(kConvert, X_OK) == 0 && RunShell(std::string(kConvert) + " -version | grep -q ImageMagick");
        dir_ = testing::TempDir() + "codecs2_magick_" + std::to_string(getpid()) + "/";
        if (!available_ || !RunShell("mkdir -p '" + dir_ + "'"))
            return;
        // Sources: a colourful plasma, the same with graded alpha, and a grey ramp.
        RunShell(Convert("-seed 3 -size 37x23 plasma:fractal -depth 8 " + P("colour.png")));
        RunShell(Convert(P("colour.png") + " -alpha set -channel A -fx '(i+j)/58' +channel -depth 8 " + P("alpha.png")));
        RunShell(Convert("-size 19x300 gradient:black-white -rotate 90 -depth 8 " + P("grey.png")));
        // Colours of 16 bits that are no 8-bit level widened.
        RunShell(Convert("-seed 5 -size 37x23 plasma:fractal -depth 16 " + P("colour16.png")));
    }
    static void TearDownTestSuite()
    {
        if (!dir_.empty())
            RunShell("rm -rf '" + dir_ + "'");
    }
    void SetUp() override
    {
        if (!available_)
            GTEST_SKIP() << "ImageMagick is not installed";
    }
    static std::string P(const std::string& name) { return "'" + dir_ + name + "'"; }
    static std::string Path(const std::string& name) { return dir_ + name; }
    static std::string Convert(const std::string& args) { return std::string(kConvert) + " " + args; }

    // ImageMagick's RGBA pixels of `file` (frame `frame`), after `readArgs`.
    static bool MagickPixels(const std::string& file, int frame, const std::string& readArgs, int32_t& w, int32_t& h,
                             Bytes& rgba)
    {
        const std::string raw = Path("out.rgba");
        const std::string info = Path("out.txt");
        const std::string source = "'" + file + (frame >= 0 ? "[" + std::to_string(frame) + "]" : "") + "'";
        if (!RunShell(Convert(source + " " + readArgs + " -depth 8 rgba:'" + raw + "'")) ||
            !RunShell(Convert(source + " " + readArgs + " -format '%w %h' info: > '" + info + "'")))
            return false;
        std::ifstream in(info);
        in >> w >> h;
        rgba = ReadAll(raw);
        return rgba.size() == static_cast<size_t>(w) * h * 4;
    }

    // Compares our decoded image with ImageMagick's pixels; transparent pixels compare alpha only.
    static void ExpectMatchesMagick(const CRasterImage& ours, const std::string& file, int frame = 0, int tolerance = 0,
                                    const std::string& readArgs = "")
    {
        int32_t w = 0, h = 0;
        Bytes rgba;
        ASSERT_TRUE(MagickPixels(file, frame, readArgs, w, h, rgba)) << file;
        ASSERT_EQ(ours.GetWidth(), w);
        ASSERT_EQ(ours.GetHeight(), h);
        int mismatches = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* m = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
                const int32_t row = h - 1 - y;
                int alpha = 255;
                if (ours.HasAlpha())
                    alpha = ours.GetAlphaAt(x, row);
                else if (ours.GetBpp() <= 8 && ours.info.transparentIndex >= 0 &&
                         ours.GetPixelIndex(x, row) == ours.info.transparentIndex)
                    alpha = 0;
                const RGBQUAD c = ours.GetPixelColor(x, row);
                bool same = std::abs(alpha - m[3]) <= tolerance;
                if (alpha != 0 && m[3] != 0)
                    same = same && std::abs(c.rgbRed - m[0]) <= tolerance && std::abs(c.rgbGreen - m[1]) <= tolerance &&
                           std::abs(c.rgbBlue - m[2]) <= tolerance;
                if (!same && ++mismatches <= 3)
                    ADD_FAILURE() << file << " pixel " << x << "," << y << ": ours " << int(c.rgbRed) << ","
                                  << int(c.rgbGreen) << "," << int(c.rgbBlue) << "," << alpha << " magick "
                                  << int(m[0]) << "," << int(m[1]) << "," << int(m[2]) << "," << int(m[3]);
            }
        EXPECT_EQ(mismatches, 0) << file;
    }

    template <typename C>
    static void DecodeMagickFile(const std::string& args, const std::string& name, int frame = 0, int tolerance = 0,
                                 const std::string& readArgs = "", const std::string& source = "colour.png")
    {
        SCOPED_TRACE(name + ": " + args);
        // A trailing "FORMAT:" token names the writer and goes right before the path.
        std::string options = args, prefix;
        const size_t space = args.find_last_of(' ');
        const std::string last = space == std::string::npos ? args : args.substr(space + 1);
        if (!last.empty() && last.back() == ':') {
            prefix = last;
            options = space == std::string::npos ? "" : args.substr(0, space);
        }
        ASSERT_TRUE(RunShell(Convert(P(source) + " " + options + " " + prefix + P(name)))) << args;
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<C>(image, ReadAll(Path(name)), frame)) << image.GetLastError();
        ExpectMatchesMagick(image, Path(name), frame, tolerance, readArgs);
    }

    template <typename C>
    static void WriteForMagick(const CRasterImage& image, const std::string& name, const std::string& readArgs = "")
    {
        SCOPED_TRACE(name);
        Bytes file;
        ASSERT_TRUE(EncodeWithCodec<C>(image, file));
        WriteAll(Path(name), file);
        ExpectMatchesMagick(image, Path(name), -1, 0, readArgs);
    }

    static bool available_;
    static std::string dir_;
};

bool MagickDiff::available_ = false;
std::string MagickDiff::dir_;

TEST_F(MagickDiff, BmpFilesDecodeToMagickPixels)
{
    DecodeMagickFile<CRasterImageBMP>("-type truecolor BMP3:", "b24.bmp");
    DecodeMagickFile<CRasterImageBMP>("-monochrome -type bilevel BMP3:", "b1.bmp");
    DecodeMagickFile<CRasterImageBMP>("-colors 16 -type palette BMP3:", "b4.bmp");
    DecodeMagickFile<CRasterImageBMP>("-colors 200 -type palette BMP3:", "b8.bmp");
    DecodeMagickFile<CRasterImageBMP>("-colors 200 -type palette -compress RLE BMP3:", "rle8.bmp");
    // ImageMagick widens 5- and 6-bit fields by repeating their high bits; we shift (31 -> 248).
    DecodeMagickFile<CRasterImageBMP>("-define bmp:subtype=RGB565 BMP:", "b565.bmp", 0, 7);
    DecodeMagickFile<CRasterImageBMP>("-define bmp:subtype=RGB555 BMP:", "b555.bmp", 0, 7);
    DecodeMagickFile<CRasterImageBMP>("-alpha opaque -type TrueColorAlpha BMP:", "b32.bmp");
    DecodeMagickFile<CRasterImageBMP>("-colors 200 -type palette BMP:", "v5pal.bmp");
    DecodeMagickFile<CRasterImageBMP>("-type truecolor BMP2:", "core.bmp");
}

TEST_F(MagickDiff, IconsOfSeveralSizesIncluding256)
{
    ASSERT_TRUE(RunShell(Convert(P("alpha.png") + " -define icon:auto-resize=16,48,256 " + P("multi.ico"))));
    const Bytes file = ReadAll(Path("multi.ico"));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageICO>(image, file, frame));
        EXPECT_EQ(image.info.frameCount, 3);
        ExpectMatchesMagick(image, Path("multi.ico"), frame);
    }
}

TEST_F(MagickDiff, GifFilesDecodeToMagickPixels)
{
    DecodeMagickFile<CRasterImageGIF>("-colors 64", "plain.gif");
    DecodeMagickFile<CRasterImageGIF>("-colors 64 -interlace GIF", "interlaced.gif");
    DecodeMagickFile<CRasterImageGIF>("-channel A -threshold 50% +channel -colors 32", "transparent.gif", 0, 0, "",
                                      "alpha.png");
    // Three frames with their own palettes, drawn over each other.
    ASSERT_TRUE(RunShell(Convert("-dispose None " + P("colour.png") + " -colors 16 \\( " + P("grey.png") +
                            " -resize 12x9! -colors 8 -repage +5+4 \\) \\( -size 6x6 xc:red -repage +20+10 \\) -loop 0 " +
                            P("anim.gif"))));
    const Bytes anim = ReadAll(Path("anim.gif"));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        CRasterImage image(0);
        ASSERT_TRUE(DecodeWithCodec<CRasterImageGIF>(image, anim, frame));
        EXPECT_EQ(image.info.frameCount, 3);
        int32_t w, h;
        Bytes rgba;
        // ImageMagick's coalesced frame is the whole picture at that point of the animation.
        ASSERT_TRUE(RunShell(Convert(P("anim.gif") + " -coalesce " + P("coalesced.png"))));
        ASSERT_TRUE(MagickPixels(Path("coalesced-" + std::to_string(frame) + ".png"), 0, "", w, h, rgba));
        ExpectMatchesMagick(image, Path("coalesced-" + std::to_string(frame) + ".png"));
    }
}

TEST_F(MagickDiff, TiffFilesDecodeToMagickPixels)
{
    DecodeMagickFile<CRasterImageTIF>("-compress None", "none.tif");
    DecodeMagickFile<CRasterImageTIF>("-compress LZW", "lzw.tif");
    DecodeMagickFile<CRasterImageTIF>("-compress RLE", "packbits.tif");
    DecodeMagickFile<CRasterImageTIF>("-compress Zip", "deflate.tif");
    DecodeMagickFile<CRasterImageTIF>("-compress JPEG -quality 95", "jpeg.tif", 0, 3);
    DecodeMagickFile<CRasterImageTIF>("-monochrome -compress Group4", "g4.tif");
    DecodeMagickFile<CRasterImageTIF>("-depth 16 -compress Zip", "rgb16.tif");
    DecodeMagickFile<CRasterImageTIF>("-depth 16", "grey16.tif", 0, 0, "", "grey.png");
    DecodeMagickFile<CRasterImageTIF>("-colors 50 -type palette", "palette.tif");
    DecodeMagickFile<CRasterImageTIF>("-compress LZW", "rgba.tif", 0, 0, "", "alpha.png");
    // Associated (premultiplied) alpha comes out straight, as ImageMagick reads it: in strips of
    // 8 and 16 bits, grey with alpha, and tiles (read through libtiff's RGBA reader).
    DecodeMagickFile<CRasterImageTIF>("-define tiff:alpha=associated -depth 8", "assoc8.tif", 0, 1, "", "alpha.png");
    DecodeMagickFile<CRasterImageTIF>("-define tiff:alpha=associated -depth 16", "assoc16.tif", 0, 1, "", "alpha.png");
    DecodeMagickFile<CRasterImageTIF>("-colorspace gray -define tiff:alpha=associated -depth 8", "assocgrey.tif", 0, 1,
                                      "", "alpha.png");
    DecodeMagickFile<CRasterImageTIF>("-define tiff:alpha=associated -define tiff:tile-geometry=16x16 -depth 8",
                                      "assoctiled.tif", 0, 1, "", "alpha.png");
    // CMYK, compared with ImageMagick's colours made before its cut to 8 bits (cut first, it rounds
    // the ink). 8-bit ink goes through libtiff's RGBA reader, which truncates where ImageMagick
    // rounds; 16-bit ink through our own, in strips and in tiles, plain and compressed.
    const std::string toRgb = "-colorspace sRGB";
    DecodeMagickFile<CRasterImageTIF>("-colorspace CMYK -depth 8 -compress None", "cmyk8.tif", 0, 1, toRgb);
    for (const std::string layout : {"-compress None", "-compress Zip", "-compress None -define tiff:tile-geometry=16x16",
                                     "-compress LZW -define tiff:tile-geometry=16x16"})
        DecodeMagickFile<CRasterImageTIF>("-colorspace CMYK -depth 16 " + layout, "cmyk16.tif", 0, 0, toRgb,
                                          "colour16.png");
    ASSERT_TRUE(RunShell(Convert(P("colour.png") + " " + P("grey.png") + " " + P("alpha.png") + " " + P("pages.tif"))));
    CRasterImage page(0);
    ASSERT_TRUE(DecodeWithCodec<CRasterImageTIF>(page, ReadAll(Path("pages.tif")), 1));
    EXPECT_EQ(page.info.frameCount, 3);
    ExpectMatchesMagick(page, Path("pages.tif"), 1);
}

// Uncompressed tiles, from ImageMagick and from tiffcp: 16 x 16 with edge tiles reaching past the
// right and bottom of the picture, in one plane and in separate planes, and one tile larger than
// the whole picture. Their sizes are no whole number of kilobytes, which libtiff's own RGBA reader
// refuses from a file it is not given to map.
TEST_F(MagickDiff, UncompressedTiledTiffsDecodeToMagickPixels)
{
    struct Case {
        const char* name;
        const char* args;
        const char* source;
        bool planes;  // also tiled in separate planes
    };
    const Case cases[] = {
        {"rgb8", "-type TrueColor -depth 8", "colour.png", true},
        {"rgba8", "-type TrueColorAlpha -depth 8", "alpha.png", false},
        {"rgb16", "-type TrueColor -depth 16", "colour.png", false},
        {"grey8", "-type Grayscale -depth 8", "grey.png", false},
        {"grey16", "-type Grayscale -depth 16", "grey.png", false},
        {"greyalpha8", "-colorspace gray -type GrayscaleAlpha -depth 8", "alpha.png", false},
        {"palette8", "-colors 50 -type palette", "colour.png", false},
        {"palette4", "-colors 12 -type palette -depth 4", "colour.png", false},
        {"grey4", "-type Grayscale -depth 4", "grey.png", false},
        {"grey2", "-type Grayscale -depth 2", "grey.png", false},
        {"bilevel", "-monochrome -depth 1", "colour.png", false},
    };
    for (const Case& c : cases) {
        DecodeMagickFile<CRasterImageTIF>(std::string(c.args) + " -compress None -define tiff:tile-geometry=16x16",
                                          std::string("tiled-") + c.name + ".tif", 0, 0, "", c.source);
        const std::string stripped = std::string("strips-") + c.name + ".tif";
        ASSERT_TRUE(RunShell(Convert(P(c.source) + " " + c.args + " -compress None " + P(stripped))));
        std::vector<std::string> layouts = {"-w 16 -l 16", "-w 64 -l 64"};
        if (c.planes)
            layouts.push_back("-p separate -w 16 -l 16");
        for (size_t i = 0; i < layouts.size(); ++i) {
            SCOPED_TRACE("tiffcp " + layouts[i] + " " + c.name);
            const std::string tiled = "tiffcp" + std::to_string(i) + "-" + c.name + ".tif";
            ASSERT_TRUE(RunShell("tiffcp -t " + layouts[i] + " -c none " + P(stripped) + " " + P(tiled)));
            CRasterImage image(0);
            if (DecodeWithCodec<CRasterImageTIF>(image, ReadAll(Path(tiled))))
                ExpectMatchesMagick(image, Path(tiled));
            else
                ADD_FAILURE() << image.GetLastError();
        }
    }
}

// Some ImageMagick builds read and write every TGA top row first, whatever the descriptor's origin
// bit says; the rows of the files it writes are then upside down for a reader that follows the
// format (like ours). Ask it which way it reads a bottom-up file.
std::string TgaRowOrderArgs()
{
    const Bytes file = ByteBuilder()
                           .u8(0).u8(0).u8(2).fill(9).le16(1).le16(2).u8(24).u8(0)
                           .u8(0).u8(0).u8(255).u8(255).u8(0).u8(0).bytes;  // bottom red, top blue
    const std::string path = testing::TempDir() + "codecs2_origin_" + std::to_string(getpid()) + ".tga";
    WriteAll(path, file);
    const std::string out = path + ".txt";
    RunShell(std::string(kConvert) + " '" + path + "' -crop 1x1+0+0 -depth 8 txt:- > '" + out + "'");
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    std::remove(out.c_str());
    return text.find("(255,0,0)") != std::string::npos ? "-flip" : "";
}

TEST_F(MagickDiff, TgaPcxWbmpFilesDecodeToMagickPixels)
{
    const std::string flip = TgaRowOrderArgs();
    DecodeMagickFile<CRasterImageTGA>("-compress None", "plain.tga", 0, 0, flip);
    DecodeMagickFile<CRasterImageTGA>("-compress RLE", "rle.tga", 0, 0, flip);
    DecodeMagickFile<CRasterImageTGA>("-colors 100 -type palette -compress RLE", "mapped.tga", 0, 0, flip);
    DecodeMagickFile<CRasterImageTGA>("-compress None", "rgba.tga", 0, 0, flip, "alpha.png");
    DecodeMagickFile<CRasterImagePCX>("-monochrome -type bilevel", "p1.pcx");
    DecodeMagickFile<CRasterImagePCX>("-colors 200 -type palette", "p8.pcx");
    DecodeMagickFile<CRasterImagePCX>("-type truecolor", "p24.pcx");
    DecodeMagickFile<CRasterImageWBMP>("-monochrome", "w.wbmp");
}

TEST_F(MagickDiff, OurWritersReadBackInMagick)
{
    const std::string flip = TgaRowOrderArgs();
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bpp);
        CRasterImage image(0);
        MakeTestImage(image, 29, 17, bpp);
        if (bpp == 1) {
            image.SetPaletteColor(0, 0, 0, 0);
            image.SetPaletteColor(1, 255, 255, 255);
        }
        WriteForMagick<CRasterImageBMP>(image, "ours" + std::to_string(bpp) + ".bmp");
        WriteForMagick<CRasterImageTIF>(image, "ours" + std::to_string(bpp) + ".tif");
        // ImageMagick shows bit 1 of a one-plane 1-bit PCX as black; the format's fixed
        // monochrome palette (and every other reader we know) has it white.
        if (bpp != 1)
            WriteForMagick<CRasterImagePCX>(image, "ours" + std::to_string(bpp) + ".pcx");
        if (bpp >= 8)
            WriteForMagick<CRasterImageTGA>(image, "ours" + std::to_string(bpp) + ".tga", flip);
        if (bpp <= 8)
            WriteForMagick<CRasterImageGIF>(image, "ours" + std::to_string(bpp) + ".gif");
        if (bpp == 1)
            WriteForMagick<CRasterImageWBMP>(image, "ours.wbmp");
    }
    CRasterImage rgba(0);
    MakeTestImage(rgba, 33, 20, 24);
    ASSERT_NE(rgba.CreateAlpha(), nullptr);
    for (int i = 0; i < 33 * 20; ++i)
        rgba.alpha[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : 40 + i % 200);
    WriteForMagick<CRasterImageTGA>(rgba, "ours32.tga", flip);
    WriteForMagick<CRasterImageTIF>(rgba, "ours32.tif");
    WriteForMagick<CRasterImageICO>(rgba, "ours32.ico");
    WriteForMagick<CRasterImagePCX>(rgba, "ours32.pcx");
    // The true-colour mosaic: ImageMagick draws the tiles onto the screen.
    CRasterImage colour(0);
    MakeTestImage(colour, 60, 40, 24);
    WriteForMagick<CRasterImageGIF>(colour, "mosaic.gif", "-coalesce -delete 0--2");
}

}  // namespace
}  // namespace magick_diff_test
