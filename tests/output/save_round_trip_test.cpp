// A photo the user only turned, saved over the file it came from again and again through a real
// editor page and the save dialog (document, composite, dither, encoder, decoder and the JPEG
// open's chroma smoothing all on the way), must come back as it was: byte for byte in the lossless
// formats once it has turned full circle, and within a JPEG's own loss, with no drift of its
// colours, for a JPEG. The composite export of an unedited photo gives it back, and an opaque layer
// at full opacity shows alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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
#include "ui/settings_store.h"
#include "ui/sprite_message.h"

namespace save_round_trip_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 72;
constexpr int kHeight = 48;

// A small photo: a smooth sky, a textured ground, a white and a black block and, when asked, a red
// and a blue patch meeting at a hard edge.
void MakePhoto(PixelBuffer* photo, bool saturated = true)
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
            if (saturated && x >= 40 && x < 52 && y >= 24 && y < 40)
                r = 235, g = 10, b = 20;
            if (saturated && x >= 52 && x < 64 && y >= 24 && y < 40)
                r = 10, g = 30, b = 240;
            uint8_t* p = Bgra8PixelAddress(photo, x, y);
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 255;
        }
}

bool RunsOk(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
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
        page->editView.SaveDocument();
        EXPECT_TRUE(script.Done());
    }

    // One round as the user makes it: open, turn right, save over the opened file, close.
    void TurnAndSaveOver(const fs::path& file)
    {
        CSEditPage* page = OpenPage(file);
        ASSERT_NE(page, nullptr);
        const int height = page->Document().height;
        page->RunCommand(cmd::kRotateRight);
        ASSERT_EQ(page->Document().width, height);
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
// subsampled chroma. Against the picture as the program first showed it (its subsampled chroma
// re-interpolated once), a re-encode outside the program drifts by a hundredth of a level over the
// rounds; the program must stay well under a tenth in every channel.
TEST_F(SaveRoundTripTest, AJpegTurnedAndSavedOverTwelveTimesKeepsItsColours)
{
    const fs::path png = scratch.path() / "source.png";
    const fs::path file = scratch.path() / "photo.jpg";
    MakePhoto(photo, false);
    ASSERT_TRUE(SaveBgra8Image(photo, png, false));
    ASSERT_TRUE(RunsOk("convert " + Quote(png) + " -quality 92 -sampling-factor 2x2 " + Quote(file)));
    const fs::path shown = scratch.path() / "shown.png";
    CSEditPage* page = OpenPage(file);
    ASSERT_NE(page, nullptr);
    SaveWithItem(page, kSaveItemOther, shown);
    ASSERT_TRUE(window->ClosePage(page));
    ScopedPixelBuffer before, after;
    ASSERT_TRUE(LoadBgra8Image(before, shown));
    for (int round = 1; round <= 12; ++round) {
        ASSERT_NO_FATAL_FAILURE(TurnAndSaveOver(file));
        ASSERT_TRUE(LoadBgra8Image(after, file));
        ASSERT_EQ(after->width, round % 2 ? kHeight : kWidth) << "round " << round << " wrote no turned picture";
    }
    const Difference d = Compare(before, after);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(std::fabs(d.shift[c]), 0.1) << Describe(d);
}

}  // namespace
}  // namespace save_round_trip_test
