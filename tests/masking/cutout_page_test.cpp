// Cut-out pages in a real main window, offscreen, driven by real Qt mouse and key events: the
// chroma-key page keys out a green backdrop picked with the picker, a pick during a run restarts
// it without an error, the mask brush paints out under a drag with Shift held, Ctrl+Z and Ctrl+Y
// undo and redo it, the palette switches modes and tools, and the progress strip follows the
// algorithm's messages.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/filters/stroke_grow.h"
#include "app/app_test_support.h"
#include "app/contracts/application_data.h"
#include "app/cutout_opening.h"
#include "app/main_window.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "masking/blue_mask_param_page.h"
#include "masking/inout_param_page.h"
#include "platform/presenter.h"
#include "algorithms/filters/stroke_grow.h"
#include "masking/cutout_page.h"
#include "masking/mask_common.h"
#include "masking/masking.h"
#include "masking/param_pages.h"
#include "support/cutout_page_support.h"
#include "support/image_fixtures.h"
#include "ui/animation_switch.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"

namespace cutout_page_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

fs::path DataFile(const char* name)
{
    return fs::path(DV_MASKING_DATA) / name;
}

int confirmed = 0;
int cancelled = 0;
int Done(CMaskPage* page)
{
    ++(page ? confirmed : cancelled);
    return 1;
}

class CutoutEditorTest : public CutoutPageTestBase {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        static ScratchFolder home;
        ASSERT_NO_FATAL_FAILURE(PrepareCutoutProgram(home));
        confirmed = cancelled = 0;

        RenderWindowOptions options = HeadlessOptions(kWidth, kHeight);
        options.startRenderThread = RenderThread();
        window = std::make_unique<CutoutPageTestWindow>(options);
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        ASSERT_NO_FATAL_FAILURE(ShowCutoutWindow(*window, kWidth, kHeight));
        Frame();
    }
    // With the render thread the view draws while strokes and runs change the working image.
    virtual bool RenderThread() const { return false; }
    void Frame()
    {
        if (!RenderThread())
            FrameAndPaint(*window);
        else
            PumpMessagesUntilIdle();
    }
    void TearDown() override
    {
        AlgorithmThread.WaitUntilIdle(-1);
        // The render thread stops before the sprites it draws go.
        if (window && RenderThread())
            window->DestroyWindow();
        window.reset();
        AnimationsEnabled = 1;
        ResetKeyState();
        UiTest::TearDown();
    }

    CCutoutPage* Open(const PixelBuffer* image, int kind)
    {
        EXPECT_TRUE(OpenMaskPage(*image, kind, Done, nullptr));
        CSTabPage* page = window->mainTabs.CurrentPage();
        auto* cutout = dynamic_cast<CCutoutPage*>(page);
        EXPECT_NE(cutout, nullptr);
        if (cutout)
            Frame();
        return cutout;
    }

    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(type, key, modifiers);
        QCoreApplication::sendEvent(native, &event);
    }
    void CtrlKey(int key)
    {
        Key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        Key(QEvent::KeyPress, key, Qt::ControlModifier);
        Key(QEvent::KeyRelease, key, Qt::ControlModifier);
        Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        PumpMessagesUntilIdle();
    }
    bool MessageBoxOpen()
    {
        return !window->popupStack.empty() && dynamic_cast<CSMessageDlg*>(window->popupStack.back());
    }
    static ScopedPixelBuffer* Load16(ScopedPixelBuffer* out, const char* name)
    {
        ScopedPixelBuffer eight;
        EXPECT_TRUE(LoadBgra8Image(eight, DataFile(name)));
        EXPECT_TRUE(ConvertToBgra16(*out, eight, 0));
        return out;
    }
    static uint16_t AlphaAt(CCutoutPage* page, int x, int y) { return Bgra16Row(page->WorkingImage(), y)[x].a; }

    std::unique_ptr<CutoutPageTestWindow> window;
};

TEST_F(CutoutEditorTest, APickOnTheGreenBackdropKeysItOutLikeTheSubjectsOwnAlpha)
{
    ScopedPixelBuffer keyed;
    Load16(&keyed, "keyed.png");
    CCutoutPage* page = Open(keyed, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* blue = static_cast<CBlueMaskPage*>(page);
    auto* params = dynamic_cast<CBlueMaskParamPage*>(blue->ParamPage());
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(page->UndoLog().Count(), 0);

    // The picker shows the untouched image; a real click on the green corner picks the key.
    ClickSprite(&params->PickerButton());
    ASSERT_EQ(page->ActiveTool(), &params->Picker());
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);
    EXPECT_EQ(page->StatusText(), MaskText(u"backgroundpicker"));
    Click(WindowPointOf(page, {6, 6}));
    ASSERT_TRUE(WaitPumping([&] { return blue->Samples().size() == 1 && RunFinished(page) && page->UndoLog().Count() == 1; }));
    EXPECT_EQ(page->ActiveTool(), nullptr);
    EXPECT_EQ(page->View().Mode(), kMaskViewNormal);
    EXPECT_TRUE(page->StatusText().empty());
    EXPECT_EQ(page->ErrorsShown(), 0);
    EXPECT_FALSE(MessageBoxOpen());
    EXPECT_EQ(blue->KeyParams().keyCount, 1);
    EXPECT_EQ(blue->KeyParams().toleranceBelow, kChromeLowerStart);
    EXPECT_EQ(blue->KeyParams().toleranceAbove, kChromeUpperStart);
    EXPECT_EQ(blue->KeyParams().edgeRadius, 2);
    const Bgra16Pixel key = blue->Samples()[0].colour;
    EXPECT_GT(key.g, 2 * key.r);
    EXPECT_GT(key.g, 8 * key.b);

    // The mask matches the subject's own alpha.
    ScopedPixelBuffer fg;
    ASSERT_TRUE(LoadBgra8Image(fg, DataFile("fg.png")));
    int both = 0, either = 0;
    for (int y = 0; y < fg->height; ++y)
        for (int x = 0; x < fg->width; ++x) {
            const bool ours = AlphaAt(page, x, y) >= 0x8000;
            const bool theirs = fg->data[(static_cast<size_t>(y) * fg->width + x) * 4 + 3] >= 128;
            both += ours && theirs;
            either += ours || theirs;
        }
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / either, 0.97) << both << " of " << either;
    // The log restarted from the result; undo has nothing to go back to.
    EXPECT_EQ(page->UndoLog().Current(), 0);
    EXPECT_EQ(page->UndoLog().Entries()[0].kind, kMaskUndoFull);
    EXPECT_FALSE(page->Palette().Panel().FindItem(kMaskItemUndo)->enabled);
    EXPECT_FALSE(page->Palette().Panel().FindItem(kMaskItemRedo)->enabled);
}

class CutoutEditorDrawingTest : public CutoutEditorTest {
protected:
    bool RenderThread() const override { return true; }
};

TEST_F(CutoutEditorDrawingTest, APickDuringARunRestartsItWithoutAnErrorAndStrokesMeanwhileAreSafe)
{
    ScopedPixelBuffer keyed;
    Load16(&keyed, "keyed.png");
    CCutoutPage* page = Open(keyed, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    auto* blue = static_cast<CBlueMaskPage*>(page);
    CMaskFreePaint& brush = page->Palette().PaintTool();
    for (int round = 0; round < 3; ++round) {
        blue->SetKeyPoint({4, 4});
        ASSERT_TRUE(page->RunActive());
        // The brush writes the working image while the key runs on the algorithm thread.
        ASSERT_TRUE(page->SetActiveTool(&brush));
        ASSERT_TRUE(brush.BeginStroke());
        brush.StrokeSegment({20, 20}, {60, 30});
        brush.EndStroke();
        blue->SetKeyPoint({150, 110});
        EXPECT_EQ(page->RestartPending(), page->RunActive());
        const int renders = page->View().RenderCount();
        ASSERT_TRUE(WaitPumping([&] { return RunFinished(page) && page->UndoLog().Count() == 1; }));
        // The render thread drew the new result.
        ASSERT_TRUE(WaitPumping([&] { return page->View().RenderCount() > renders; }));
        EXPECT_EQ(page->ErrorsShown(), 0);
        EXPECT_FALSE(MessageBoxOpen());
        ASSERT_EQ(blue->Samples().size(), 1u);
        EXPECT_EQ(blue->Samples()[0].point.x, 150);
        EXPECT_EQ(page->Progress(), 0);
    }
    // A pick of a transparent spot is ignored.
    ScopedPixelBuffer clear;
    ASSERT_TRUE(MakePatternBgra16(clear, 40, 30));
    for (int i = 0; i < 40 * 30; ++i)
        Bgra16Pixels(clear)[i].a = 0;
    CCutoutPage* second = Open(clear, kMaskPageChromaKey);
    ASSERT_NE(second, nullptr);
    static_cast<CBlueMaskPage*>(second)->SetKeyPoint({10, 10});
    EXPECT_TRUE(static_cast<CBlueMaskPage*>(second)->Samples().empty());
    EXPECT_FALSE(second->RunActive());
}

TEST_F(CutoutEditorTest, TheMaskBrushPaintsOutUnderARealDragAndCtrlZAndCtrlYUndoAndRedoIt)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 300, 200, 3));
    for (int i = 0; i < 300 * 200; ++i)
        Bgra16Pixels(image)[i].a = 0xFFFF;
    CCutoutPage* page = Open(image, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->View().Scale(), 1.0);

    ClickItem(page->Palette().Panel(), kMaskItemPaintTool);
    CMaskFreePaint& brush = page->Palette().PaintTool();
    ASSERT_EQ(page->ActiveTool(), &brush);
    EXPECT_EQ(page->StatusText(), MaskText(u"maskPaintTool"));
    EXPECT_EQ(brush.Brush().size, 8);  // no stored settings: size 8, opacity 100, softness 50
    EXPECT_EQ(brush.Brush().opacity, 100);
    EXPECT_EQ(brush.Brush().softness, 50);

    // Shift held: the drag paints out along the row.
    const POINT from = WindowPointOf(page, {50, 100});
    const POINT to = WindowPointOf(page, {150, 100});
    Mouse(QEvent::MouseMove, from, Qt::NoButton);
    Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    PumpMessagesUntilIdle();
    EXPECT_EQ(brush.PaintIn(), 0);
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::ShiftModifier);
    for (int x = from.x; x <= to.x; x += 10)
        Mouse(QEvent::MouseMove, {x, from.y}, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::ShiftModifier);
    Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    PumpMessagesUntilIdle();
    // The soft tip's centre covers 253 of 255: the row is nearly cut away.
    const uint16_t cut = AlphaAt(page, 100, 100);
    EXPECT_LT(cut, 0x400);
    EXPECT_EQ(AlphaAt(page, 100, 130), 0xFFFF);
    ASSERT_EQ(page->UndoLog().Count(), 2);  // the state before, then the stroke's rectangle
    EXPECT_EQ(page->UndoLog().Entries()[1].kind, kMaskUndoRect);
    EXPECT_TRUE(page->Palette().Panel().FindItem(kMaskItemUndo)->enabled);

    CtrlKey(Qt::Key_Z);
    EXPECT_EQ(page->UndoLog().Current(), 0);
    EXPECT_EQ(AlphaAt(page, 100, 100), 0xFFFF);
    EXPECT_TRUE(page->Palette().Panel().FindItem(kMaskItemRedo)->enabled);
    CtrlKey(Qt::Key_Z);  // nothing before the first entry
    EXPECT_EQ(page->UndoLog().Current(), 0);
    CtrlKey(Qt::Key_Y);
    EXPECT_EQ(AlphaAt(page, 100, 100), cut);
    CtrlKey(Qt::Key_Y);  // at the newest entry
    EXPECT_EQ(page->UndoLog().Current(), 1);
    // Z without Ctrl is a brush key (smaller), never an undo.
    Key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
    Key(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_EQ(page->UndoLog().Current(), 1);

    // The view shows the hole: mode 3 draws the mask as grey.
    ClickItem(page->Palette().Panel(), 3003);
    EXPECT_EQ(page->View().Mode(), kMaskViewMask);
    FrameAndPaint(*window);
    const RECT display = page->View().DisplayRect();
    EXPECT_EQ(page->View().DisplayPixel(100, 100), 0xFF000000u | (cut >> 8) * 0x010101u);
    EXPECT_EQ(page->View().DisplayPixel(100, 20), 0xFFFFFFFFu);
    (void)display;
    ClickItem(page->Palette().Panel(), 3001);
    EXPECT_EQ(page->View().Mode(), kMaskViewNormal);

    // A second click on the active tool's button turns it off.
    ClickItem(page->Palette().Panel(), kMaskItemPaintTool);
    EXPECT_EQ(page->ActiveTool(), nullptr);
    EXPECT_TRUE(page->StatusText().empty());
    // The settings went back to the store.
    EXPECT_EQ(ReadSettingDword("PaintSettings", "PaintSize_MaskPaintTool", 0), static_cast<uint32_t>(brush.Brush().size));
    // The refining tools come from the palette's maker: their buttons are usable.
    for (int id : {kMaskItemSelectTool, kMaskItemMatteTool, kMaskItemDesatTool, kMaskItemFeatherTool})
        EXPECT_TRUE(page->Palette().Panel().FindItem(id)->enabled) << id;
}

// The working image leaves the page as the user's picture: every undo, redo and jump in the mask
// history gives back its step's colours and mask to the last bit, through rectangles replayed on a
// keyframe made from a stroke as well as from the first snapshot.
TEST_F(CutoutEditorTest, UndoRedoAndJumpsGiveBackTheWorkingImageOfTheirStepExactly)
{
    ScopedPixelBuffer photo;
    Load16(&photo, "fg.png");  // a subject with a soft-edged alpha
    CCutoutPage* page = Open(photo, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    const auto values = [page] {
        const PixelBuffer* image = page->WorkingImage();
        const auto* v = reinterpret_cast<const uint16_t*>(image->data);
        return std::vector<uint16_t>(v, v + static_cast<size_t>(image->width) * image->height * 4);
    };
    // Which channels differ, in how many pixels and by how much at most; empty when none does.
    const auto differences = [](const std::vector<uint16_t>& got, const std::vector<uint16_t>& want) {
        std::string out;
        for (size_t c = 0; c < 4; ++c) {
            size_t count = 0;
            int most = 0;
            for (size_t i = c; i < got.size() && i < want.size(); i += 4)
                if (got[i] != want[i]) {
                    ++count;
                    most = std::max(most, std::abs(got[i] - want[i]));
                }
            if (count > 0)
                out += std::string(1, "BGRA"[c]) + ": " + std::to_string(count) + " pixels, up to " + std::to_string(most) + "; ";
        }
        return out;
    };
    ClickItem(page->Palette().Panel(), kMaskItemPaintTool);
    CMaskFreePaint& brush = page->Palette().PaintTool();
    ASSERT_EQ(page->ActiveTool(), &brush);
    brush.SetBrushValues(24, 55, 80);
    ASSERT_TRUE(brush.RebuildTip());
    std::vector<std::vector<uint16_t>> states{values()};
    // Nine strokes, in and out across the edge: the eighth is stored whole, the ninth on top of it.
    for (int i = 0; i < 9; ++i) {
        brush.SetPaintIn(i % 2 == 0);
        ASSERT_TRUE(brush.BeginStroke());
        brush.StrokeSegment({10 + 16 * i, 5}, {30 + 12 * i, 115});
        brush.EndStroke();
        states.push_back(values());
        ASSERT_NE(states.back(), states[states.size() - 2]) << "stroke " << i;
    }
    ASSERT_EQ(page->UndoLog().Count(), 10);
    ASSERT_EQ(page->UndoLog().Entries()[8].kind, kMaskUndoKeyframe);

    // The palette's buttons, as the user steps through the history.
    for (int i = 8; i >= 0; --i) {
        ClickItem(page->Palette().Panel(), kMaskItemUndo);
        ASSERT_EQ(page->UndoLog().Current(), i);
        EXPECT_EQ(differences(values(), states[static_cast<size_t>(i)]), "") << "undo to " << i;
    }
    for (int i = 1; i <= 9; ++i) {
        ClickItem(page->Palette().Panel(), kMaskItemRedo);
        ASSERT_EQ(page->UndoLog().Current(), i);
        EXPECT_EQ(differences(values(), states[static_cast<size_t>(i)]), "") << "redo to " << i;
    }
    for (int i : {3, 9, 0, 7, 8}) {
        ASSERT_TRUE(page->UndoLog().GoTo(i));
        EXPECT_EQ(differences(values(), states[static_cast<size_t>(i)]), "") << "jump to " << i;
    }
}

TEST_F(CutoutEditorTest, TheProgressStripFollowsTheAlgorithmAndCancelAsksFirst)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 64, 48));
    CCutoutPage* page = Open(image, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    const int w = page->Width();
    const int h = page->Height();
    auto strip = [&](int x) {
        std::lock_guard<std::recursive_mutex> guard(page->lock);
        uint32_t v;
        std::memcpy(&v, page->backBuffer.data + (static_cast<size_t>(h - 44) * w + x) * 4, 4);
        return v;
    };
    // The bar's first and last lit columns (every fifth column is a gap).
    const int first = (w - 245) % 5 == 4 ? w - 244 : w - 245;
    const int last = (w - 6) % 5 == 4 ? w - 7 : w - 6;
    struct Case {
        int64_t wparam;
        int progress;
        uint32_t atStart, atEnd;
    };
    const Case cases[] = {
        {150, 100, 0xFFE0E0E0u, 0xFFE0E0E0u},  // a full bar
        {50, 50, 0xFFE0E0E0u, 0xFF000000u},
        {-5, 0, 0xFF000000u, 0xFF000000u},     // none
        {30, 30, 0xFFE0E0E0u, 0xFF000000u},
        {1000, 0, 0xFF000000u, 0xFF000000u},   // completion hides it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wparam);
        ASSERT_TRUE(PostSpriteMessage(page, SM_ALGORITHM, c.wparam, 1));
        PumpMessagesUntilIdle();
        FrameAndPaint(*window);
        EXPECT_EQ(page->Progress(), c.progress);
        EXPECT_EQ(strip(first), c.atStart);
        EXPECT_EQ(strip(last), c.atEnd);
    }
    EXPECT_EQ(page->ErrorsShown(), 0);

    // Cancel asks; "No" keeps the page, "Yes" hands null to the callback and closes it.
    const int32_t key = page->registryKey.load();
    {
        ScriptedResponder responder;
        responder.When([&] { return MessageBoxOpen(); }, [&] {
            static_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(kMessageNoId);
        });
        ClickSprite(&page->cancelButton);
        PumpMessagesUntilIdle();
        EXPECT_TRUE(responder.Done());
    }
    EXPECT_TRUE(IsSpriteKeyAliveFor(key, page));
    EXPECT_EQ(cancelled, 0);
    {
        ScriptedResponder responder;
        responder.When([&] { return MessageBoxOpen(); }, [&] {
            static_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(kMessageYesId);
        });
        ClickSprite(&page->cancelButton);
        ASSERT_TRUE(WaitPumping([&] { return !IsSpriteKeyAliveFor(key, page); }));
    }
    EXPECT_EQ(cancelled, 1);
}

TEST_F(CutoutEditorTest, StrokesGrowIntoRegionsOnAHelperThreadAndCreateCutsAlongThem)
{
    // Left half a warm subject, right half a cool backdrop.
    constexpr int w = 120, h = 80;
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra16Row(image, y)[x] = x < w / 2 ? Bgra16Pixel{4000, 9000, 52000, 0xFFFF} : Bgra16Pixel{50000, 12000, 3000, 0xFFFF};
    CCutoutPage* page = Open(image, kMaskPageInsideOutside);
    ASSERT_NE(page, nullptr);
    auto* inout = static_cast<CInOutMaskPage*>(page);
    auto* params = dynamic_cast<CInOutParamPage*>(inout->ParamPage());
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(page->workspace.PlaneCount(), 3);
    EXPECT_FALSE(params->CreateButton().enabled.load());
    EXPECT_FALSE(inout->GrowStrokes());  // no strokes yet

    PixelBuffer* strokes = page->workspace.Plane(2);
    ASSERT_TRUE(AllocPlane8Buffer(strokes, w, h));
    for (int y = 30; y < 50; ++y)
        for (int x = 0; x < w; ++x)
            strokes->data[y * w + x] = x >= 20 && x < 30 ? kStrokeInside : x >= 90 && x < 100 ? kStrokeOutside : 0;
    // The growing runs on a helper thread while this thread keeps handling messages: a message
    // posted before it is delivered during it.
    bool delivered = false;
    struct Probe : CMessageSprite {
        bool* flag = nullptr;
        bool CanFocus() override { return false; }
        int64_t OnSpriteMessage(SpriteMessage* m) override
        {
            if (m->message == 4242)
                *flag = true;
            return 0;
        }
    } probe;
    probe.flag = &delivered;
    const RECT probeRect{0, 0, 1, 1};
    ASSERT_TRUE(probe.Create(page, nullptr, 77, &probeRect, 0));
    ASSERT_TRUE(PostSpriteMessage(&probe, 4242, 0, 0));
    ASSERT_TRUE(inout->GrowStrokes());
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(window->busyIndicator.visible.load());
    ASSERT_NE(page->workspace.Plane(0)->data, nullptr);
    ASSERT_NE(page->workspace.Plane(1)->data, nullptr);
    EXPECT_GT(page->workspace.Plane(0)->data[40 * w + 25], 128);
    EXPECT_LT(page->workspace.Plane(1)->data[40 * w + 95], 128);
    EXPECT_TRUE(params->CreateButton().enabled.load());

    // Showing the inside region tints it and draws its outline as marching ants.
    auto greenPixels = [&] {
        std::lock_guard<std::recursive_mutex> guard(page->View().lock);
        const uint32_t* px = reinterpret_cast<const uint32_t*>(page->View().backBuffer.data);
        int n = 0;
        for (int i = 0; px && i < page->View().backBuffer.width * page->View().backBuffer.height; ++i)
            n += px[i] == 0xFF00FF00u;
        return n;
    };
    params->Switches().showInside = 1;
    ASSERT_TRUE(PostSpriteMessage(&page->View(), SM_MASK_SWITCHES_CHANGED, 0, 0));
    PumpMessagesUntilIdle();
    FrameAndPaint(*window, 5000);
    EXPECT_GT(greenPixels(), 20);
    params->Switches().showInside = 0;
    page->workspace.changed = 1;
    FrameAndPaint(*window, 6000);
    EXPECT_EQ(greenPixels(), 0);

    ClickSprite(&params->CreateButton());
    ASSERT_TRUE(WaitPumping([&] { return RunFinished(page) && page->UndoLog().Count() == 1; }));
    EXPECT_EQ(page->ErrorsShown(), 0);
    EXPECT_EQ(std::u16string(params->CreateButton().Text()), MaskText(u"maskinoutapply"));
    EXPECT_GT(AlphaAt(page, 10, 40), 0xF000);
    EXPECT_LT(AlphaAt(page, 110, 40), 0x1000);
    EXPECT_EQ(page->UndoLog().Entries()[0].kind, kMaskUndoFull);
    probe.ReleaseBuffers(true);
}

TEST_F(CutoutEditorTest, TheViewZoomsByWheelAndPanelPansAndKeepsClicksFromTheToolWhileSpaceIsHeld)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 1600, 1200, 4));
    for (int i = 0; i < 1600 * 1200; ++i)
        Bgra16Pixels(image)[i].a = 0xFFFF;
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    CMaskView& view = page->View();
    const RECT area = view.ImageArea();
    // Opened at best fit: 10 pixels spare on the limiting side.
    const double fit = view.Scale();
    EXPECT_DOUBLE_EQ(fit, MaskFitScale(area.right - area.left, area.bottom - area.top, 1600, 1200));
    EXPECT_FALSE(view.HorizontalBar().visible.load());

    // The wheel over the picture steps the zoom and keeps the pointed pixel under the centre.
    POINT centre;
    view.PointToWindow(&centre, {(area.left + area.right) / 2, (area.top + area.bottom) / 2});
    QWheelEvent wheel(QPointF(centre.x, centre.y), QPointF(centre.x, centre.y), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(native, &wheel);
    PumpMessagesUntilIdle();
    EXPECT_DOUBLE_EQ(view.Scale(), MaskZoomStep(fit, true));
    EXPECT_TRUE(view.HorizontalBar().visible.load());
    ClickItem(view.ZoomPanel(), kMaskViewZoomItemRealSize);
    EXPECT_EQ(view.Scale(), 1.0);
    EXPECT_EQ(view.SourceRect().left, 0);

    // With Space held a press never reaches the picker: it pans instead.
    auto* blue = static_cast<CBlueMaskPage*>(page);
    auto* params = dynamic_cast<CBlueMaskParamPage*>(blue->ParamPage());
    ClickSprite(&params->PickerButton());
    ASSERT_EQ(page->ActiveTool(), &params->Picker());
    Key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    const POINT start = centre;
    Mouse(QEvent::MouseMove, start, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {start.x - 100, start.y - 50}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {start.x - 100, start.y - 50}, Qt::NoButton);
    Key(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(blue->Samples().empty());
    EXPECT_EQ(view.SourceRect().left, 100);
    EXPECT_EQ(view.SourceRect().top, 50);
    // Without Space the press is the tool's: a pick (away from the last press, so that it is no
    // double click).
    Click({centre.x + 60, centre.y + 40});
    ASSERT_TRUE(WaitPumping([&] { return blue->Samples().size() == 1; }));
    ClickItem(view.ZoomPanel(), kMaskViewZoomItemBestFit);
    EXPECT_DOUBLE_EQ(view.Scale(), fit);
}

TEST_F(CutoutEditorTest, TheOriginalShowsOnlyWhileItsButtonIsHeld)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakePatternBgra16(image, 64, 48));
    CCutoutPage* page = Open(image, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    ClickItem(page->Palette().Panel(), 3002);
    ASSERT_EQ(page->View().Mode(), kMaskViewBlackWhite);
    const PanelItem* item = page->Palette().Panel().FindItem(kMaskItemReference);
    POINT at;
    page->Palette().Panel().PointToWindow(&at, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    // Held and released on the button: back to the mode before.
    Mouse(QEvent::MouseMove, at, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    ASSERT_TRUE(WaitPumping([&] { return page->View().Mode() == kMaskViewReference; }));
    EXPECT_TRUE(page->Palette().Panel().FindItem(kMaskItemReference)->checked);
    Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    ASSERT_TRUE(WaitPumping([&] { return page->View().Mode() == kMaskViewBlackWhite; }));
    // Released elsewhere: the original stays.
    Mouse(QEvent::MouseMove, {at.x + 1, at.y}, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, {at.x + 1, at.y}, Qt::LeftButton);
    ASSERT_TRUE(WaitPumping([&] { return page->View().Mode() == kMaskViewReference; }));
    Mouse(QEvent::MouseMove, {5, kHeight - 5}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {5, kHeight - 5}, Qt::NoButton);
    PumpMessagesUntilIdle();
    EXPECT_EQ(page->View().Mode(), kMaskViewReference);
}

// Under a virtual X server (cutout_editor_under_xvfb): xdotool drags the mask brush with Shift
// held, presses Ctrl+Z and Ctrl+Y and clicks the mode buttons; a screenshot follows each step.
TEST_F(CutoutEditorTest, XdotoolPaintsOutUndoesRedoesAndSwitchesModes)
{
    if (!std::getenv("DV_XDOTOOL"))
        GTEST_SKIP() << "runs under a virtual X server (cutout_editor_under_xvfb)";
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    ScopedPixelBuffer keyed;
    Load16(&keyed, "keyed.png");
    CCutoutPage* page = Open(keyed, kMaskPageChromaKey);
    ASSERT_NE(page, nullptr);
    window->host().SetFocus();
    const std::string id = std::to_string(native->winId());
    const auto xdotool = [](const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()); };
    const auto at = [](POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
    auto shot = [&](const char* name) {
        ScopedPixelBuffer frame;
        FrameAndPaint(*window, 2);
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        ASSERT_TRUE(SaveBgra8Image(frame.get(), folder / name, false));
    };
    auto itemPoint = [&](int item) {
        const PanelItem* p = page->Palette().Panel().FindItem(item);
        POINT c;
        page->Palette().Panel().PointToWindow(&c, {(p->rect.left + p->rect.right) / 2, (p->rect.top + p->rect.bottom) / 2});
        return c;
    };
    ASSERT_EQ(xdotool("mousemove --window " + id + " " + at(itemPoint(kMaskItemPaintTool)) + " click 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->ActiveTool() == &page->Palette().PaintTool(); }));
    shot("cutout_brush_chosen.png");

    // A drag across the subject with Shift held paints it out.
    const POINT from = WindowPointOf(page, {40, 60});
    const POINT to = WindowPointOf(page, {120, 60});
    // The first motion after the click reaches the window as its leaving the palette; a later one
    // moves over the picture. On a busy machine the server can merge the two into one, so the
    // pointer is nudged back and forth until the brush has taken it.
    ASSERT_EQ(xdotool("mousemove --window " + id + " " + at(from)), 0);
    PumpMessagesUntilIdle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool taken = false;
    for (int nudge = 0; !taken && std::chrono::steady_clock::now() < deadline; ++nudge) {
        ASSERT_EQ(xdotool(nudge % 2 ? "mousemove_relative -- -1 0" : "mousemove_relative -- 1 0"), 0);
        taken = WaitPumping([&] { return page->Palette().PaintTool().Capturing() != 0; }, 1000);
    }
    ASSERT_TRUE(taken)
        << from.x << "," << from.y << " last " << page->Palette().PaintTool().LastPoint().x << ","
        << page->Palette().PaintTool().LastPoint().y << " tool " << (page->View().Tool() == &page->Palette().PaintTool());
    ASSERT_EQ(xdotool("keydown shift"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->Palette().PaintTool().PaintIn() == 0; }));
    ASSERT_EQ(xdotool("mousedown 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->Palette().PaintTool().Stroking() != 0; }));
    for (int x = from.x; x <= to.x; x += 8) {
        ASSERT_EQ(xdotool("mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(from.y)), 0);
        PumpMessagesUntilIdle();
    }
    ASSERT_EQ(xdotool("mouseup 1"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->UndoLog().Count() == 2; }));
    ASSERT_EQ(xdotool("keyup shift"), 0);
    PumpMessagesUntilIdle();
    EXPECT_LT(AlphaAt(page, 80, 60), 0x400);
    shot("cutout_painted_out.png");

    ASSERT_EQ(xdotool("key --window " + id + " ctrl+z"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->UndoLog().Current() == 0; }));
    EXPECT_EQ(AlphaAt(page, 80, 60), 0xFFFF);
    shot("cutout_undone.png");
    ASSERT_EQ(xdotool("key --window " + id + " ctrl+y"), 0);
    ASSERT_TRUE(WaitPumping([&] { return page->UndoLog().Current() == 1; }));
    EXPECT_LT(AlphaAt(page, 80, 60), 0x400);

    // Off the picture the brush lets the palette have the mouse: the modes switch.
    struct Mode {
        int item;
        int mode;
        const char* file;
    };
    const Mode modes[] = {{3003, kMaskViewMask, "cutout_mode_mask.png"},
                          {3002, kMaskViewBlackWhite, "cutout_mode_black_white.png"},
                          {3004, kMaskViewColour, "cutout_mode_colour.png"},
                          {3001, kMaskViewNormal, "cutout_mode_normal.png"}};
    for (const Mode& m : modes) {
        ASSERT_EQ(xdotool("mousemove --window " + id + " " + at(itemPoint(m.item)) + " click 1"), 0);
        ASSERT_TRUE(WaitPumping([&] { return page->View().Mode() == m.mode; })) << m.file;
        shot(m.file);
    }
}

}  // namespace
}  // namespace cutout_page_test
