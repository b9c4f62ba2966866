// A photo the user only turned, saved over the file it came from again and again through a real
// editor page and the save dialog (document, composite, dither, encoder, decoder and the JPEG
// open's chroma smoothing all on the way), must come back as it was: byte for byte in the lossless
// formats once it has turned full circle, and within a JPEG's own loss, with no drift of its
// colours, for a JPEG. The composite export of an unedited photo gives it back, and an opaque layer
// at full opacity shows alone. A photo in a colour space of its own looks, turned and saved over,
// in any viewer that reads its profile as it looked before.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/edit_view.h"
#include "app/main_window.h"
#include "core/document.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "output/save_dialog.h"
#include "platform/file_dialog.h"
#include "ui/animation_switch.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace save_round_trip_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 72;
constexpr int kHeight = 48;

// A small photo: a smooth sky, a textured ground, a white and a black block, and a red and a blue
// patch meeting at a hard edge.
void MakePhoto(PixelBuffer* photo)
{
    ASSERT_TRUE(AllocBgra8Buffer(photo, kWidth, kHeight));
    uint32_t state = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = static_cast<int>(state >> 27);
            int r = 120 + x / 3, g = 170 + y, b = 214 - y / 2;
            if (y >= kHeight / 3) {
                r = 90 + n + x / 2;
                g = 110 + n;
                b = 50 + n / 2 + y / 2;
            }
            if (x >= 4 && x < 16 && y >= 20 && y < 32)
                r = g = b = 255;
            if (x >= 20 && x < 32 && y >= 20 && y < 32)
                r = g = b = 0;
            if (x >= 40 && x < 52 && y >= 24 && y < 40)
                r = 235, g = 10, b = 20;
            if (x >= 52 && x < 64 && y >= 24 && y < 40)
                r = 10, g = 30, b = 240;
            uint8_t* p = Bgra8PixelAddress(photo, x, y);
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 255;
        }
}

// The photo in a frame of one grey, 8 pixels wide. The open re-interpolates subsampled chroma
// from the pixels at even places, which moves the chroma by half a pixel: on a picture whose
// edges differ (a sky above, a ground below) that alone shifts the mean colour of a small picture
// by up to a level. Alike edges leave the mean as it was, so that what remains of a mean shift is
// a bias of the open's own.
void FramePhoto(const PixelBuffer* photo, PixelBuffer* framed)
{
    constexpr int kFrame = 8;
    ASSERT_TRUE(AllocBgra8Buffer(framed, photo->width + 2 * kFrame, photo->height + 2 * kFrame));
    for (int y = 0; y < framed->height; ++y)
        for (int x = 0; x < framed->width; ++x) {
            uint8_t* p = Bgra8PixelAddress(framed, x, y);
            const int px = x - kFrame, py = y - kFrame;
            if (px >= 0 && px < photo->width && py >= 0 && py < photo->height) {
                std::memcpy(p, Bgra8PixelAddress(photo, px, py), 4);
            } else {
                p[0] = p[1] = p[2] = 128;
                p[3] = 255;
            }
        }
}

bool RunsOk(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// libjpeg's own decode of a file, as any viewer gets it (its default, smooth upsampling of
// subsampled chroma), into a Bgra8 picture.
bool DecodeWithLibjpeg(const fs::path& file, PixelBuffer* out)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    bool ok = AllocBgra8Buffer(out, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; ok && x < out->width; ++x) {
            uint8_t* p = Bgra8PixelAddress(out, x, y);
            p[0] = row[3 * x + 2];
            p[1] = row[3 * x + 1];
            p[2] = row[3 * x];
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return ok;
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// How two decoded pictures of one size differ: samples that differ, and the mean signed shift of
// each colour channel (blue, green, red).
struct Difference {
    int differing = 0;
    double shift[3] = {0, 0, 0};
};

Difference Compare(const PixelBuffer* from, const PixelBuffer* to)
{
    Difference d;
    const int64_t n = static_cast<int64_t>(from->width) * from->height;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int step = to->data[4 * i + c] - from->data[4 * i + c];
            d.differing += step != 0;
            d.shift[c] += step;
        }
    for (double& s : d.shift)
        s /= static_cast<double>(n);
    return d;
}

std::string Describe(const Difference& d)
{
    char text[160];
    std::snprintf(text, sizeof text, "%d samples differ; mean shift blue %+.3f, green %+.3f, red %+.3f", d.differing,
                  d.shift[0], d.shift[1], d.shift[2]);
    return text;
}

class SaveRoundTripTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

    void SetUp() override
    {
        UiTest::SetUp();
        scratch.UseAsHome();
        ASSERT_TRUE(WriteSettingDword("Program", "Animation", 0));
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ResetKeyState();
        InstallCrashRecoveryHooks(services);
        InstallSaveDialog(services);
        RenderWindowOptions options;
        options.loadResources = true;
        options.programFolder = DV_PROGRAM_DATA;
        options.startRenderThread = false;
        options.maximise = false;
        options.dpi = 96;
        options.width = 1024;
        options.height = 700;
        window = std::make_unique<COrvelleDlg>(options);
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        InstallInputRouter(window.get(), &routerClock);
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        window->host().PostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
        ASSERT_TRUE(WaitPumping([&] { return window->startupTicks >= 1; }));
        MakePhoto(photo);
    }
    void TearDown() override
    {
        if (window && window->host().IsWindow())
            window->DestroyWindow();
        window.reset();
        // The temporary folder lived in the scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        SetFileDialogResponder({});
        UiTest::TearDown();
    }

    // Opens the file in an editor page as the album does.
    CSEditPage* OpenPage(const fs::path& file)
    {
        OpenInEditor(file.u16string(), kOpenFile, nullptr, kNoCutout);
        CSEditPage* page = nullptr;
        WaitPumping([&] {
            page = window->GetActiveEditPage();
            return page && ClampedText16(page->Document().path, kDocPathLength) == file.u16string();
        });
        EXPECT_NE(page, nullptr) << file;
        return page;
    }

    // Opens the save dialog from the page's edit view and clicks an item; a file dialog is answered
    // with `answer`.
    void SaveWithItem(CSEditPage* page, int item, const fs::path& answer = {})
    {
        SetFileDialogResponder([answer](const FileDialogRequest&, fs::path* chosen, int*) {
            if (answer.empty()) {
                ADD_FAILURE() << "a file dialog opened";
                return OpenFileAnswer::kCancelled;
            }
            *chosen = answer;
            return OpenFileAnswer::kChosen;
        });
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            auto* dialog = window->popupStack.empty() ? nullptr : dynamic_cast<CSaveDlg*>(window->popupStack.back());
            ASSERT_NE(dialog, nullptr);
            PostSpriteMessage(dialog, SM_PANEL_CLICK, item, 0, &dialog->menuPanel);
        });
        // A page of several layers goes into one picture once the user agreed to merge them.
        const int layers = page->Document().LayerCount();
        std::u16string asked;
        if (layers > 1)
            script.AtDepth(2, [&] {
                auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                ASSERT_NE(box, nullptr);
                asked = box->text;
                box->EndDialog(kMessageYesId);
            });
        page->editView.SaveDocument();
        EXPECT_TRUE(script.Done());
        if (layers > 1)
            EXPECT_EQ(asked, FormatText(Resources.Text(u"saveMergesLayers"), {layers}));
    }

    // One round as the user makes it: open, turn right, save over the opened file, close. With
    // `asked`, a question on the way is answered Yes and its text kept there.
    void TurnAndSaveOver(const fs::path& file, std::u16string* asked = nullptr)
    {
        CSEditPage* page = OpenPage(file);
        ASSERT_NE(page, nullptr);
        const int height = page->Document().height;
        page->RunCommand(cmd::kRotateRight);
        ASSERT_EQ(page->Document().width, height);
        ScriptedResponder box;
        if (asked)
            box.When([] { return ModalDialogDepth.load() == 2; },
                     [this, asked] {
                         auto* shown = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
                         ASSERT_NE(shown, nullptr);
                         *asked = shown->text;
                         shown->EndDialog(kMessageYesId);
                     });
        SaveWithItem(page, kSaveItemOver);
        ASSERT_FALSE(page->IsModified()) << "the save over did not go through";
        ASSERT_TRUE(window->ClosePage(page));
    }

    ScratchFolder scratch;
    FakeClock routerClock;
    std::unique_ptr<COrvelleDlg> window;
    ScopedPixelBuffer photo;
};

TEST_F(SaveRoundTripTest, ALosslessPhotoTurnedFullCircleBySavesOverComesBackByteForByte)
{
    const fs::path source = scratch.path() / "source.png";
    ASSERT_TRUE(SaveBgra8Image(photo, source, false));
    struct Case {
        const char* name;
        std::string make;  // the command that writes the file named after it, from the PNG
    };
    const Case cases[] = {
        {"photo.png", "cp " + Quote(source)},
        {"photo.bmp", "convert " + Quote(source) + " -type TrueColor BMP3:"},
        {"photo.tif", "convert " + Quote(source) + " -compress lzw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / c.name;
        ASSERT_TRUE(RunsOk(c.make + (c.make.back() == ':' ? "" : " ") + Quote(file)));
        ScopedPixelBuffer before, after;
        ASSERT_TRUE(LoadBgra8Image(before, file));
        ASSERT_EQ(Compare(photo, before).differing, 0);
        for (int round = 1; round <= 4; ++round) {
            ASSERT_NO_FATAL_FAILURE(TurnAndSaveOver(file));
            ASSERT_TRUE(LoadBgra8Image(after, file));
            ASSERT_EQ(after->width, round % 2 ? kHeight : kWidth) << "round " << round << " wrote no turned picture";
        }
        const Difference d = Compare(before, after);
        EXPECT_EQ(d.differing, 0) << Describe(d);
    }
}

// The composite written as a PNG by the item beside "save layer as PNG": an unedited photo comes
// back as it was, and an opaque black layer at full opacity over white is black.
TEST_F(SaveRoundTripTest, TheCompositeExportGivesAnUneditedPhotoBackAndAnOpaqueLayerAlone)
{
    const fs::path opened = scratch.path() / "opened.png";
    ASSERT_TRUE(SaveBgra8Image(photo, opened, false));
    CSEditPage* page = OpenPage(opened);
    ASSERT_NE(page, nullptr);
    const fs::path copy = scratch.path() / "copy.png";
    SaveWithItem(page, kSaveItemOther, copy);
    ScopedPixelBuffer written;
    ASSERT_TRUE(LoadBgra8Image(written, copy));
    const Difference d = Compare(photo, written);
    EXPECT_EQ(d.differing, 0) << Describe(d);

    // Black at 100 % over the whole photo.
    ScopedPixelBuffer black;
    ASSERT_TRUE(AllocBgra16Buffer(black, kWidth, kHeight));
    for (int i = 0; i < kWidth * kHeight; ++i)
        Bgra16Pixels(black)[i] = Bgra16Pixel{0, 0, 0, 65535};
    {
        std::lock_guard<std::recursive_mutex> guard(page->Document().lock);
        ASSERT_TRUE(page->Document().AddLayer(black, u"black", -1));
    }
    const fs::path covered = scratch.path() / "covered.png";
    SaveWithItem(page, kSaveItemOther, covered);
    ASSERT_TRUE(LoadBgra8Image(written, covered));
    int notBlack = 0;
    for (int i = 0; i < kWidth * kHeight; ++i)
        notBlack += written->data[4 * i] != 0 || written->data[4 * i + 1] != 0 || written->data[4 * i + 2] != 0;
    const uint8_t* white = Bgra8PixelAddress(written, 8, 24);  // over the white block
    EXPECT_EQ(notBlack, 0) << "over white: " << int(white[2]) << ", " << int(white[1]) << ", " << int(white[0]);
    page->MarkSaved();
}

// Twelve rounds at the program's own quality (95, full chroma) of a JPEG of quality 92 with
// subsampled chroma and saturated patches, the photo framed (FramePhoto). The program's first open must show what libjpeg's own
// decode shows, with no colour bias of its own: a bias there would cancel out of the rounds'
// comparison below, which starts from that open. Against the picture as the program first showed it
// (its subsampled chroma re-interpolated once), a re-encode outside the program drifts by a
// hundredth of a level over the rounds; the program must stay well under a tenth in every channel.
TEST_F(SaveRoundTripTest, AJpegTurnedAndSavedOverTwelveTimesKeepsItsColours)
{
    const fs::path png = scratch.path() / "source.png";
    const fs::path file = scratch.path() / "photo.jpg";
    ScopedPixelBuffer framed;
    ASSERT_NO_FATAL_FAILURE(FramePhoto(photo, framed));
    ASSERT_TRUE(SaveBgra8Image(framed, png, false));
    ASSERT_TRUE(RunsOk("convert " + Quote(png) + " -quality 92 -sampling-factor 2x2 " + Quote(file)));
    ScopedPixelBuffer decoded;
    ASSERT_TRUE(DecodeWithLibjpeg(file, decoded));
    const fs::path shown = scratch.path() / "shown.png";
    CSEditPage* page = OpenPage(file);
    ASSERT_NE(page, nullptr);
    SaveWithItem(page, kSaveItemOther, shown);
    ASSERT_TRUE(window->ClosePage(page));
    ScopedPixelBuffer before, after;
    ASSERT_TRUE(LoadBgra8Image(before, shown));
    ASSERT_EQ(before->width, decoded->width);
    ASSERT_EQ(before->height, decoded->height);
    const Difference opened = Compare(decoded, before);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(std::fabs(opened.shift[c]), 0.1) << "the first open against libjpeg's decode: " << Describe(opened);
    for (int round = 1; round <= 12; ++round) {
        ASSERT_NO_FATAL_FAILURE(TurnAndSaveOver(file));
        ASSERT_TRUE(LoadBgra8Image(after, file));
        ASSERT_EQ(after->width, round % 2 ? framed->height : framed->width)
            << "round " << round << " wrote no turned picture";
    }
    const Difference d = Compare(before, after);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(std::fabs(d.shift[c]), 0.1) << Describe(d);
}

// ---- Colour spaces ---------------------------------------------------------------------------

struct ProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;

// An RGB matrix profile with the white point, primaries and either sRGB's curve or a plain gamma.
std::vector<uint8_t> MakeProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, double gamma)
{
    const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    }
    return bytes;
}

constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};
constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
// Wide Gamut RGB: its pure red lies far outside sRGB.
constexpr cmsCIExyYTRIPLE kWideGamut{{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
constexpr cmsCIExyYTRIPLE kDisplayP3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

constexpr int kPatch = 16;
constexpr int kPatchColumns = 6, kPatchRows = 4;
constexpr int kPatchWidth = kPatch * kPatchColumns, kPatchHeight = kPatch * kPatchRows;

// Flat patches in the file's own codes: primaries and secondaries at full strength, greys,
// skin, sky, foliage and darker tones.
const std::array<std::array<uint8_t, 3>, kPatchColumns * kPatchRows> kPatchCodes = {{
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
    {0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {255, 255, 255}, {230, 180, 150},
    {200, 80, 60}, {60, 160, 90}, {70, 90, 200}, {180, 120, 90}, {120, 170, 220}, {90, 110, 40},
    {40, 20, 10}, {160, 40, 120}, {250, 220, 60}, {30, 60, 120}, {210, 210, 170}, {100, 30, 30},
}};

// The 16-bit value a patch code stands for in a 16-bit file: between two 8-bit steps, as a deeper
// file's values are.
uint16_t Deep(uint8_t code) { return static_cast<uint16_t>(code * 257 + (code < 255 ? 100 : 0)); }

// Writes the patches as an uncompressed RGB TIFF of 8 or 16 bits with the profile in tag 34675.
bool WritePatchTiff(const fs::path& path, int bits, const std::vector<uint8_t>& profile)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kPatchWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kPatchHeight);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kPatchHeight);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    bool ok = true;
    std::vector<uint16_t> row(kPatchWidth * 3);
    for (int y = 0; y < kPatchHeight && ok; ++y) {
        for (int x = 0; x < kPatchWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t code = kPatchCodes[(y / kPatch) * kPatchColumns + x / kPatch][c];
                row[x * 3 + c] = bits == 16 ? Deep(code) : code;
            }
        std::vector<uint8_t> narrow(row.begin(), row.end());
        ok = TIFFWriteScanline(tiff, bits == 16 ? static_cast<void*>(row.data()) : narrow.data(), y, 0) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

void MakePatchPicture(PixelBuffer* picture)
{
    ASSERT_TRUE(AllocBgra8Buffer(picture, kPatchWidth, kPatchHeight));
    for (int y = 0; y < kPatchHeight; ++y)
        for (int x = 0; x < kPatchWidth; ++x) {
            const auto& code = kPatchCodes[(y / kPatch) * kPatchColumns + x / kPatch];
            uint8_t* p = Bgra8PixelAddress(picture, x, y);
            p[0] = code[2], p[1] = code[1], p[2] = code[0], p[3] = 255;
        }
}

// The mean R, G, B (0..1) of the 8 x 8 middle of a patch; `turned` reads the picture turned right.
std::array<double, 3> PatchMean(const PixelBuffer* picture, int column, int row, bool turned)
{
    std::array<double, 3> sum{0, 0, 0};
    for (int dy = 4; dy < 12; ++dy)
        for (int dx = 4; dx < 12; ++dx) {
            const int x = column * kPatch + dx, y = row * kPatch + dy;
            const uint8_t* p = turned ? Bgra8PixelAddress(picture, kPatchHeight - 1 - y, x) : Bgra8PixelAddress(picture, x, y);
            for (int c = 0; c < 3; ++c)
                sum[c] += p[2 - c] / 255.0 / 64.0;
        }
    return sum;
}

// CIE L*a*b* (D50) of an RGB colour (0..1) as a viewer shows it: through its profile (none: sRGB)
// into sRGB, clipped there as a screen clips it.
std::array<double, 3> ShownLab(const std::vector<uint8_t>& profile, std::array<double, 3> rgb)
{
    Profile srgb(cmsCreate_sRGBProfile());
    Profile lab(cmsCreateLab4Profile(nullptr));
    if (!profile.empty()) {
        Profile own(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
        cmsHTRANSFORM toSrgb = cmsCreateTransform(own.get(), TYPE_RGB_DBL, srgb.get(), TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
        std::array<double, 3> converted{};
        cmsDoTransform(toSrgb, rgb.data(), converted.data(), 1);
        cmsDeleteTransform(toSrgb);
        for (double& v : converted)
            v = std::clamp(v, 0.0, 1.0);
        rgb = converted;
    }
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    cmsCIELab out{};
    cmsDoTransform(toLab, rgb.data(), &out, 1);
    cmsDeleteTransform(toLab);
    return {out.L, out.a, out.b};
}

std::vector<uint8_t> ReadFileBytes(const fs::path& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The ICC profile a file carries, as exiftool extracts it (empty: none).
std::vector<uint8_t> ProfileOf(const fs::path& file, const fs::path& scratchFile)
{
    std::remove(scratchFile.c_str());
    std::system(("exiftool -b -ICC_Profile " + Quote(file) + " > " + Quote(scratchFile) + " 2>/dev/null").c_str());
    return ReadFileBytes(scratchFile);
}

// Photos in a space of their own, and camera files that say "uncalibrated", turned and saved over:
// each patch, shown by its own profile before and after (none: sRGB), differs by a mean ΔE (1976)
// under 0.5, what the saves' own rounding and a JPEG's re-encode allow. A program that took the
// codes for sRGB and dropped the profile, kept a profile beside pixels converted to sRGB, or took
// an "uncalibrated" phone or editor file for Adobe RGB shifts saturated patches by tens.
TEST_F(SaveRoundTripTest, APhotoInAColourSpaceOfItsOwnLooksTheSameAfterATurnAndASaveOver)
{
    if (!RunsOk("exiftool -ver"))
        GTEST_SKIP() << "exiftool is not installed";
    const std::vector<uint8_t> wide = MakeProfile(kD50, kWideGamut, 2.2);
    const std::vector<uint8_t> p3 = MakeProfile(kD65, kDisplayP3, 0);
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(p3.empty());
    const fs::path wideFile = scratch.path() / "wide.icc", p3File = scratch.path() / "p3.icc";
    for (const auto& [bytes, path] : {std::pair{&wide, wideFile}, std::pair{&p3, p3File}}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes->data(), 1, bytes->size(), f);
        std::fclose(f);
    }
    ScopedPixelBuffer patches;
    MakePatchPicture(patches);
    const fs::path patchPng = scratch.path() / "patches.png";
    ASSERT_TRUE(SaveBgra8Image(patches, patchPng, false));
    // Editors write "uncalibrated" beside a profile of another space, and keep the camera's make.
    const std::string edited = "-ExifIFD:ColorSpace#=65535 -Make=Camera";
    struct Case {
        const char* name;
        const std::vector<uint8_t>* profile;  // what the source carries (null: none)
        int tiffBits;                          // 0: a JPEG (which the tags give its profile)
        std::string tags;                      // exiftool arguments
    };
    const Case cases[] = {
        {"wide.jpg", &wide, 0, "-Make=Camera \"-ICC_Profile<=" + wideFile.string() + "\""},
        {"phone.jpg", &p3, 0, "-ExifIFD:ColorSpace#=65535 -Make=Phone \"-ICC_Profile<=" + p3File.string() + "\""},
        {"wide8.tif", &wide, 8, edited},
        {"wide16.tif", &wide, 16, edited},
        {"uncalibrated.jpg", nullptr, 0, edited},
        {"srgb.jpg", nullptr, 0, "-ExifIFD:ColorSpace=sRGB -Make=Camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / c.name;
        if (c.tiffBits)
            ASSERT_TRUE(WritePatchTiff(file, c.tiffBits, *c.profile));
        else
            ASSERT_TRUE(RunsOk("convert " + Quote(patchPng) + " -quality 95 -sampling-factor 1x1 " + Quote(file)));
        ASSERT_TRUE(RunsOk("exiftool -overwrite_original " + c.tags + " " + Quote(file)));
        std::vector<uint8_t> before = c.profile ? *c.profile : std::vector<uint8_t>();
        ASSERT_EQ(ProfileOf(file, scratch.path() / "read.icc"), before);
        ScopedPixelBuffer original;
        ASSERT_TRUE(LoadBgra8Image(original, file));
        // Saving 8 bits over 16 is asked first.
        std::u16string asked;
        ASSERT_NO_FATAL_FAILURE(TurnAndSaveOver(file, c.tiffBits == 16 ? &asked : nullptr));
        EXPECT_EQ(asked.empty(), c.tiffBits != 16);
        ScopedPixelBuffer saved;
        ASSERT_TRUE(LoadBgra8Image(saved, file));
        ASSERT_EQ(saved->width, kPatchHeight);
        const std::vector<uint8_t> after = ProfileOf(file, scratch.path() / "read.icc");
        double sum = 0, worst = 0;
        std::string worstPatch;
        for (int row = 0; row < kPatchRows; ++row)
            for (int column = 0; column < kPatchColumns; ++column) {
                std::array<double, 3> source = PatchMean(original, column, row, false);
                if (c.tiffBits == 16)
                    for (int k = 0; k < 3; ++k)
                        source[k] = Deep(kPatchCodes[row * kPatchColumns + column][k]) / 65535.0;
                const auto a = ShownLab(before, source);
                const auto b = ShownLab(after, PatchMean(saved, column, row, true));
                const double dE = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                            (a[2] - b[2]) * (a[2] - b[2]));
                sum += dE;
                if (dE > worst) {
                    worst = dE;
                    const auto& code = kPatchCodes[row * kPatchColumns + column];
                    worstPatch = std::to_string(code[0]) + "," + std::to_string(code[1]) + "," + std::to_string(code[2]);
                }
            }
        const double mean = sum / (kPatchRows * kPatchColumns);
        EXPECT_LT(mean, 0.5) << "worst " << worst << " at " << worstPatch << "; saved with a profile of "
                             << after.size() << " bytes";
    }
}

}  // namespace
}  // namespace save_round_trip_test
