// Batch chroma keying: the scheme's copied block, and three green-screen photos keyed through the
// batch dialog (opened by the installed hook, driven by real clicks offscreen) after a mask-level
// curve that cuts low alphas. Each result's alpha, read back by ImageMagick, matches the page's own
// key of that photo within one level; the current photo keeps the edits made on the page.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/cutout_opening.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "masking/batch_chromakey.h"
#include "masking/cutout_page.h"
#include "masking/masking.h"
#include "platform/file_dialog.h"
#include "support/cutout_page_support.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

namespace batch_chromakey_test {
namespace {

namespace fs = std::filesystem;

constexpr int kKeyWindowWidth = 1000;
constexpr int kKeyWindowHeight = 700;
constexpr int kGreenScreenWidth = 80;
constexpr int kGreenScreenHeight = 60;

// Alphas below 30 % go; the rest is stretched to the full range.
std::vector<uint16_t> CuttingLevelTable()
{
    std::vector<uint16_t> table(65536);
    const int cut = 19660;
    for (int n = 0; n < 65536; ++n)
        table[static_cast<size_t>(n)] =
            n < cut ? 0 : static_cast<uint16_t>(static_cast<int64_t>(n - cut) * 65535 / (65535 - cut));
    return table;
}

// A parameter page of the initial settings whose mask-level step is the cutting table.
class CuttingParamPage : public CBlueMaskParamPageBase {
public:
    CuttingParamPage() : CBlueMaskParamPageBase(u"cut"), table(CuttingLevelTable()) {}
    ChromaKeySettings Settings() override { return {}; }
    void SetKeyColour(const Bgra16Pixel&, const Bgra16Pixel&) override {}
    void ApplyMaskLevel(PixelBuffer* working) override
    {
        for (int32_t i = 0; i < working->pixelCount; ++i)
            Bgra16Pixels(working)[i].a = table[Bgra16Pixels(working)[i].a];
    }
    std::vector<uint16_t> table;
};

// A red disc with a soft rim on pure green, placed by `shift`.
void MakeGreenScreen(PixelBuffer* image, int shift)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, kGreenScreenWidth, kGreenScreenHeight));
    const double cx = 36 + shift, cy = 28 + shift / 2.0, radius = 16;
    for (int y = 0; y < kGreenScreenHeight; ++y)
        for (int x = 0; x < kGreenScreenWidth; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double cover = std::clamp((radius - d) / 4.0, 0.0, 1.0);
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>(std::lround(70 * cover));
            p[1] = static_cast<uint8_t>(std::lround(255 * (1 - cover) + 60 * cover));
            p[2] = static_cast<uint8_t>(std::lround(210 * cover));
            p[3] = 255;
        }
}

class BatchChromakeyTest : public CutoutPageTestBase {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        static ScratchFolder home;
        ASSERT_NO_FATAL_FAILURE(PrepareCutoutProgram(home));
        services.blueParamPageMaker = [](CBlueMaskPage*) { return std::make_unique<CuttingParamPage>(); };
        RenderWindowOptions options = HeadlessOptions(kKeyWindowWidth, kKeyWindowHeight);
        options.startRenderThread = false;
        window = std::make_unique<CutoutPageTestWindow>(options);
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        ASSERT_NO_FATAL_FAILURE(ShowCutoutWindow(*window, kKeyWindowWidth, kKeyWindowHeight, false));
        FrameAndPaint(*window);
    }
    void TearDown() override
    {
        SetFileDialogResponder(nullptr);
        AlgorithmThread.WaitUntilIdle(-1);
        window.reset();
        InstallMasking(services);
        AnimationsEnabled = 1;
        ResetKeyState();
        UiTest::TearDown();
    }
    void ClickAt(CSprite* sprite, POINT local)
    {
        ASSERT_NE(sprite, nullptr);
        POINT at;
        sprite->PointToWindow(&at, local);
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, QPointF(at.x, at.y), QPointF(at.x, at.y),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &event);
        }
    }
    // Opens the photo on a chroma-key page, picks the green corner and waits for the key.
    CBlueMaskPage* KeyOnPage(const fs::path& file)
    {
        ScopedPixelBuffer eight, image;
        EXPECT_TRUE(LoadBgra8Image(eight, file));
        EXPECT_TRUE(ConvertToBgra16(image, eight, kColourSpaceSrgb));
        EXPECT_TRUE(OpenMaskPage(*image.get(), kMaskPageChromaKey, AcceptCutoutPage, file.u16string().c_str()));
        auto* page = dynamic_cast<CBlueMaskPage*>(window->mainTabs.CurrentPage());
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        FrameAndPaint(*window);
        page->SetKeyPoint({3, 3});
        EXPECT_TRUE(WaitPumping([&] {
            return RunFinished(page) && page->undoLog.Count() == 1;
        }));
        return page;
    }
    static std::vector<int> Alpha8(const PixelBuffer* image16)
    {
        std::vector<int> alpha;
        for (int32_t i = 0; i < image16->pixelCount; ++i)
            alpha.push_back((Bgra16Pixels(image16)[i].a * 255 + 32767) / 65535);
        return alpha;
    }
    // The alpha of a PNG as `convert -alpha extract` gives it.
    static std::vector<int> ExtractedAlpha(const fs::path& png)
    {
        const fs::path raw = png.string() + ".alpha";
        const std::string command = "convert '" + png.string() + "' -alpha extract -depth 8 gray:'" + raw.string() + "'";
        std::vector<int> alpha;
        if (std::system(command.c_str()) != 0)
            return alpha;
        if (FILE* in = std::fopen(raw.c_str(), "rb")) {
            for (int c; (c = std::fgetc(in)) != EOF;)
                alpha.push_back(c);
            std::fclose(in);
        }
        return alpha;
    }

    std::unique_ptr<CutoutPageTestWindow> window;
    ScratchFolder scratch;
};

}  // namespace

TEST(BatchChromakeyScheme, TheCopiedBlockKeepsTenKeysTheBatchFlagAndTheHighBytesOfTheCurve)
{
    ChromaKeyParams block = DefaultChromaKeyParams();
    block.keyCount = 12;
    block.keyColors[0] = Bgra16Pixel{100, 60000, 200, 65535};
    block.toleranceBelow = 3100;
    block.featherRadius = 3;
    const std::vector<uint16_t> table = CuttingLevelTable();
    const auto scheme = BuildBatchChromakeyScheme(block, table);
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->name, std::u16string(DialogText(u"batchChromakey")));
    ASSERT_EQ(scheme->steps.size(), 1u);
    const SchemeStep& step = *scheme->steps[0];
    EXPECT_EQ(step.stepId, 38);
    ASSERT_EQ(step.paramSize, 360u);
    const uint8_t* bytes = step.Bytes();
    EXPECT_EQ(LoadLE16(bytes), 360);
    EXPECT_EQ(bytes[88], 10);
    EXPECT_EQ(LoadLE16(bytes + 8 + 2), 60000);  // first key's green
    EXPECT_EQ(LoadLE16(bytes + 90), 3100);
    EXPECT_EQ(bytes[97], 3);
    EXPECT_EQ(LoadLE32(bytes + 100), 1u);
    for (int j : {0, 76, 77, 128, 255})
        EXPECT_EQ(bytes[104 + j], table[static_cast<size_t>(257 * j)] >> 8) << j;
    // Without a full table the curve is the identity.
    const auto plain = BuildBatchChromakeyScheme(block, {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->steps[0]->Bytes()[104 + 200], 200);
}

TEST_F(BatchChromakeyTest, ThreeGreenScreensMatchThePagesOwnKeyAndTheCurrentPhotoKeepsItsEdits)
{
    if (std::system("command -v convert >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick comes from scripts/install-deps.sh";
    ASSERT_TRUE(static_cast<bool>(services.batchChromakey));
    std::vector<fs::path> photos;
    for (int i = 0; i < 3; ++i) {
        ScopedPixelBuffer photo;
        MakeGreenScreen(photo, 6 * i);
        photos.push_back(scratch.path() / ("photo" + std::to_string(i) + ".png"));
        ASSERT_TRUE(SaveBgra8Image(photo, photos.back(), false));
    }
    // The page's own key of the two other photos.
    std::vector<std::vector<int>> expected(3);
    for (int i = 1; i < 3; ++i) {
        CBlueMaskPage* page = KeyOnPage(photos[static_cast<size_t>(i)]);
        ASSERT_NE(page, nullptr);
        expected[static_cast<size_t>(i)] = Alpha8(page->WorkingImage());
    }
    // The current photo, keyed and then edited on the page: a hole in the subject, a patch of
    // backdrop kept.
    CBlueMaskPage* page = KeyOnPage(photos[0]);
    ASSERT_NE(page, nullptr);
    {
        std::lock_guard<std::mutex> guard(page->workspace.imageLock);
        PixelBuffer* working = page->WorkingImage();
        for (int y = 24; y < 32; ++y)
            for (int x = 32; x < 40; ++x)
                Bgra16Row(working, y)[x].a = 0;
        for (int y = 50; y < 56; ++y)
            for (int x = 2; x < 8; ++x)
                Bgra16Row(working, y)[x].a = 65535;
    }
    expected[0] = Alpha8(page->WorkingImage());
    EXPECT_EQ(expected[0][28 * kGreenScreenWidth + 36], 0);
    EXPECT_GT(expected[1][28 * kGreenScreenWidth + 36 + 6 + 3 * kGreenScreenWidth], 250);

    auto queue = std::make_shared<std::vector<fs::path>>(photos.begin() + 1, photos.end());
    SetFileDialogResponder([queue](const FileDialogRequest&, fs::path* chosen, int*) {
        if (queue->empty())
            return OpenFileAnswer::kCancelled;
        *chosen = queue->front();
        queue->erase(queue->begin());
        return OpenFileAnswer::kChosen;
    });
    CBatchChromakeyDlg* dialog = nullptr;
    int messages = 0;
    ScriptedResponder script;
    script.When([&] { return ModalDialogDepth.load() == 1 && !window->popupStack.empty(); },
                [&] {
                    dialog = dynamic_cast<CBatchChromakeyDlg*>(window->popupStack.back());
                    ASSERT_NE(dialog, nullptr);
                    EXPECT_EQ(dialog->outputFormat, kBatchPng);
                    EXPECT_EQ(dialog->addition, u"_mat");
                    ASSERT_EQ(dialog->entries.size(), 1u);
                    EXPECT_EQ(dialog->entries[0].name, std::u16string(DialogText(u"CurrentPhoto")));
                    EXPECT_EQ(dialog->entries[0].path, photos[0]);
                    EXPECT_EQ(dialog->entries[0].image, page->WorkingImage());
                    EXPECT_EQ(dialog->entries[0].skipScheme, 1);
                    for (int id : {kBatchSaveOverBox, kBatchFormatButton, kBatchSchemeButton, kBatchSaveOnlyButton}) {
                        auto* control = dynamic_cast<CMessageSprite*>(dialog->GetControl(id));
                        ASSERT_NE(control, nullptr) << id;
                        EXPECT_EQ(control->enabled.load(), 0) << id;
                        EXPECT_EQ(control->opacity.load(), 100) << id;
                    }
                    for (int k = 0; k < 2; ++k) {
                        PanelItem* item = dialog->filePanel.FindItem(kBatchAddItem);
                        ASSERT_NE(item, nullptr);
                        ClickAt(&dialog->filePanel,
                                {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
                    }
                })
        .When([&] { return dialog && dialog->entries.size() == 3; },
              [&] {
                  // A click on the greyed type button changes nothing.
                  ClickAt(dialog->GetControl(kBatchFormatButton), {10, 5});
                  CSprite* go = dialog->GetControl(1);
                  ClickAt(go, {go->Width() / 2, go->Height() / 2});
              });
    ScriptedResponder boxes;
    boxes.When([&] { return messages < 5 && ModalDialogDepth.load() == 2; },
               [&] {
                   ++messages;
                   for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
                       if (auto* box = dynamic_cast<CSMessageDlg*>(*it))
                           box->EndDialog(1);
               });
    services.batchChromakey(page, CuttingLevelTable());
    ASSERT_TRUE(script.Done()) << script.Acted();
    EXPECT_EQ(messages, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const fs::path result = scratch.path() / ("photo" + std::to_string(i) + "._mat.png");
        ASSERT_TRUE(fs::exists(result));
        const std::vector<int> alpha = ExtractedAlpha(result);
        const std::vector<int>& want = expected[static_cast<size_t>(i)];
        ASSERT_EQ(alpha.size(), want.size());
        int worst = 0, cut = 0;
        for (size_t p = 0; p < alpha.size(); ++p) {
            worst = std::max(worst, std::abs(alpha[p] - want[p]));
            cut += want[p] == 0;
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(cut, 0);
    }
    // The page's working image is still the page's, with its edits.
    EXPECT_EQ(Bgra16Row(page->WorkingImage(), 28)[36].a, 0);
}

}  // namespace batch_chromakey_test
