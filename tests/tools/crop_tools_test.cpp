// The tool page, the crop tool, its ratio lock and the perspective crop in a real editor page under
// real Qt mouse and key events offscreen; crops compared with the document operations they stand
// for and with ImageMagick.
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/geometry.h"
#include "core/program_folders.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "support/point_equality.h"
#include "tools/crop_tool.h"
#include "tools/free_crop_tool.h"
#include "tools/lock_ratio_dialog.h"
#include "tools/mesh_warp_tool.h"
#include "tools/move_tool.h"
#include "tools/tool_common.h"
#include "tools/tool_set.h"
#include "tools/tools.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/string_prompt.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"

namespace crop_tools_test {
namespace {

namespace fs = std::filesystem;

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

void InitTempFilesOnce()
{
    static const bool opened = [] {
        Home().UseAsHome();
        std::string error;
        return InitTempFiles(&error);
    }();
    ASSERT_TRUE(opened);
}

std::u16string Text(const char16_t* key)
{
    const char16_t* t = Resources.Text(key);
    return t ? t : key;
}

// A pattern that tells every pixel from its neighbours.
Bgra16Pixel Pattern(int x, int y)
{
    return {static_cast<uint16_t>(x * 331 + y * 7), static_cast<uint16_t>(y * 401 + x * 3),
            static_cast<uint16_t>((x * y * 13) & 0xFFFF), 0xFFFF};
}

bool AddPatternLayer(COVDoc* doc, int w, int h)
{
    ScopedPixelBuffer image;
    if (!AllocBgra16Buffer(image, w, h))
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Bgra16Row(image, y)[x] = Pattern(x, y);
    return doc->AddLayer(image, u"photo", -1);
}

bool SamePixels(const PixelBuffer& a, const PixelBuffer& b)
{
    return a.width == b.width && a.height == b.height && a.data && b.data &&
           std::memcmp(a.data, b.data, static_cast<size_t>(a.width) * a.height * 8) == 0;
}

int RunCommand(const std::string& command)
{
    return std::system(command.c_str());
}

void SetControlText(CDialogSprite* dialog, int id, const char16_t* text)
{
    auto* control = dynamic_cast<CDialogControl*>(dialog->GetControl(id));
    ASSERT_NE(control, nullptr) << id;
    control->SetText(text);
}

class BusyTool : public CTool {
public:
    bool IsBusy() override { return busy; }
    int Activate() override { return 1; }
    bool busy = false;
};

class CropToolsTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    CropToolsTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        InitTempFilesOnce();
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        InstallTools(services);
        ASSERT_TRUE(CreateTools());
        // The router drops a key equal to the last one within its repeat interval, and the test
        // clocks of consecutive tests start alike: another key first.
        Key(Qt::Key_F11);
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        ReleaseKey(Qt::Key_Shift);
        ReleaseKey(Qt::Key_Space);
        if (page)
            page->editView.SetTool(nullptr);
        ClearToolSet();
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // A page whose document is a w x h pattern (plus a second layer when asked), shown at zoom 1.
    CSEditPage* OpenPhoto(int w = 200, int h = 150, bool twoLayers = false)
    {
        auto* opened = new CSEditPage(u"photo.png");
        COVDoc& doc = opened->Document();
        if (!AddPatternLayer(&doc, w, h) || (twoLayers && !AddPatternLayer(&doc, 20, 20)) || frame.AddPage(opened) < 0) {
            delete opened;
            return nullptr;
        }
        if (!opened->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
            return nullptr;
        opened->RefreshView();
        Frame();
        page = opened;
        return opened;
    }
    CSEditView& View() { return page->editView; }

    // Window point of a document pixel.
    POINT At(int x, int y)
    {
        const POINT c = ImageToCanvas(View(), {x, y});
        POINT w;
        View().PointToWindow(&w, {c.x + View().canvasRect.left, c.y + View().canvasRect.top});
        return w;
    }
    // The first move after a click elsewhere only ends that sprite's hover: two moves reach the view.
    void HoverImage(int x, int y)
    {
        const POINT p = At(x, y);
        Move(p.x + 1, p.y);
        Move(p.x, p.y);
    }
    void DragImage(POINT from, POINT to)
    {
        const POINT a = At(from.x, from.y), b = At(to.x, to.y);
        HoverImage(from.x, from.y);
        Press(a.x, a.y);
        Move((a.x + b.x) / 2, (a.y + b.y) / 2, true);
        Move(b.x, b.y, true);
        Release(b.x, b.y);
        Frame();
    }
    void DoubleClickImage(int x, int y)
    {
        const POINT p = At(x, y);
        HoverImage(x, y);
        Click(p.x, p.y);
        Mouse(QEvent::MouseButtonPress, p.x, p.y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonDblClick, p.x, p.y, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, p.x, p.y, Qt::NoButton, Qt::LeftButton);
        Frame();
    }
    void PressKey(int qtKey)
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, qtKey == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        PumpMessagesUntilIdle();
    }
    void ReleaseKey(int qtKey)
    {
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        PumpMessagesUntilIdle();
    }
    void ClickItem(CPanelSprite& panel, int id)
    {
        const PanelItem* item = panel.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        panel.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }
    void ClickControl(CDialogSprite* dialog, int id)
    {
        CSprite* control = dialog->GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        POINT p;
        control->PointToWindow(&p, {control->Width() / 2, control->Height() / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    // Selects the crop tool through the editor's command, as the menu does.
    CCropTool& SelectCrop()
    {
        page->RunCommand(cmd::kCrop);
        Frame();
        return CropTool();
    }
    static std::vector<POINT> Corners(const CCropTool& tool)
    {
        std::vector<POINT> out;
        for (int i = 0; i < 4; ++i)
            out.push_back({tool.Corner(i).x, tool.Corner(i).y});
        return out;
    }
    std::u16string LastStepLabel()
    {
        const auto& steps = page->History().Steps();
        return steps.empty() ? std::u16string() : std::u16string(steps.back().label);
    }
    // Runs f, answering every message box with the button and collecting their texts.
    template <typename F>
    std::vector<std::u16string> Answering(int button, F f)
    {
        std::vector<std::u16string> shown;
        std::vector<CSMessageDlg*> answered;
        ScriptedResponder responder;
        const auto unanswered = [&, this]() -> CSMessageDlg* {
            auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            return box && std::find(answered.begin(), answered.end(), box) == answered.end()
                       ? box
                       : nullptr;
        };
        for (int i = 0; i < 4; ++i)
            responder.When([&] { return unanswered() != nullptr; },
                           [&] {
                               CSMessageDlg* box = unanswered();
                               answered.push_back(box);
                               shown.push_back(box->text);
                               box->EndDialog(button);
                           });
        f();
        return shown;
    }

    CSTabFrame frame;
    CSEditPage* page = nullptr;
};

// ------------------------------------------------------------------------------------------------
// The tool page.

TEST_F(CropToolsTest, ToolPageSelectsDeselectsAndGreysWhatIsNotBuilt)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CPanelSprite& panel = page->toolPage.panel;
    // Built tools are enabled; kinds this build lacks show greyed with a tip that says so. Transform
    // and Move wait for a layer that can be moved, which the opened photo's base layer is not.
    for (int id : {kToolCrop, kToolPerspectiveCrop, kToolRepair, kToolRedEye, kToolFreePaint, kToolClone})
        EXPECT_TRUE(panel.FindItem(id)->enabled) << id;
    EXPECT_FALSE(panel.FindItem(kToolTransform)->enabled);
    EXPECT_TRUE(panel.FindItem(kToolMeshWarp)->enabled);
    for (const ToolSlot& slot : GlobalToolSet().kinds) {
        if (slot.tool)
            continue;
        const int id = slot.id;
        ASSERT_NE(panel.FindItem(id), nullptr) << id;
        EXPECT_FALSE(panel.FindItem(id)->enabled) << id;
        EXPECT_NE(std::u16string(panel.FindItem(id)->tip).find(Text(u"toolNotAvailable")), std::u16string::npos);
    }
    EXPECT_FALSE(panel.FindItem(kNoToolItem)->enabled);

    ClickItem(panel, kToolCrop);
    EXPECT_EQ(View().currentTool, &CropTool());
    EXPECT_TRUE(panel.FindItem(kToolCrop)->checked);
    EXPECT_TRUE(panel.FindItem(kNoToolItem)->enabled);
    EXPECT_EQ(View().toolPanel, &CropTool().Panel());

    // Esc on the canvas never reaches the tool: the view drops it.
    HoverImage(10, 10);
    Key(Qt::Key_Escape);
    EXPECT_EQ(View().currentTool, nullptr);
    EXPECT_FALSE(panel.FindItem(kToolCrop)->checked);
    EXPECT_FALSE(panel.FindItem(kNoToolItem)->enabled);
    EXPECT_EQ(View().toolPanel, nullptr);

    // A busy tool keeps its place.
    BusyTool busy;
    ASSERT_TRUE(page->toolPage.SelectTool(&busy));
    busy.busy = true;
    EXPECT_FALSE(page->toolPage.SelectTool(&CropTool()));
    EXPECT_EQ(View().currentTool, &busy);
    busy.busy = false;
    ClickItem(panel, kNoToolItem);
    EXPECT_EQ(View().currentTool, nullptr);
}

TEST_F(CropToolsTest, PerspectiveCropRefusesSeveralLayers)
{
    ASSERT_NE(OpenPhoto(200, 150, true), nullptr);
    CPanelSprite& panel = page->toolPage.panel;
    Frames(kToolPageRefreshFrames + 1);
    EXPECT_FALSE(panel.FindItem(kToolPerspectiveCrop)->enabled);
    // The command still reaches the tool, which refuses and leaves no tool selected.
    const auto shown = Answering(1, [&] { page->RunCommand(cmd::kFreeCrop); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Text(u"freecropnolayer"));
    EXPECT_EQ(View().currentTool, nullptr);
    EXPECT_FALSE(panel.FindItem(kNoToolItem)->enabled);
}

// ------------------------------------------------------------------------------------------------
// The crop tool with real events.

TEST_F(CropToolsTest, DrawnFrameAppliedByDoubleClickEqualsCropDocument)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    ASSERT_DOUBLE_EQ(View().zoom, 1.0);
    COVDoc expected;
    ASSERT_TRUE(COVDoc::CopyFrom(&expected, &page->Document()));
    RectI32 rect{20, 30, 120, 100};
    ASSERT_TRUE(CropDocument(&expected, &rect));
    const int steps = page->History().Count();

    CCropTool& crop = SelectCrop();
    ASSERT_EQ(View().currentTool, &crop);
    DragImage({20, 30}, {120, 100});
    ASSERT_TRUE(crop.Pending());
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{20, 30}, {120, 30}, {20, 100}, {120, 100}}));
    EXPECT_EQ(page->Document().width, 200);  // nothing happens before it is applied

    DoubleClickImage(70, 60);
    const COVDoc& doc = page->Document();
    EXPECT_EQ(doc.width, 101);
    EXPECT_EQ(doc.height, 71);
    ASSERT_EQ(doc.LayerCount(), 1);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected.layers[0]->pixels));
    EXPECT_EQ(page->History().Count(), steps + 1);
    EXPECT_EQ(LastStepLabel(), Text(u"hisCrop"));
    EXPECT_EQ(View().currentTool, nullptr);
}

TEST_F(CropToolsTest, ShiftLocksTheDocumentRatioAndArrowsNudge)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    // 200 x 150: with Shift the height follows the width at 4:3.
    PressKey(Qt::Key_Shift);
    DragImage({10, 10}, {110, 30});
    ReleaseKey(Qt::Key_Shift);
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{10, 10}, {110, 10}, {10, 85}, {110, 85}}));

    // At zoom 1 a nudge is one pixel; Delete is the frame's too and deletes nothing.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    Key(Qt::Key_Down);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{12, 11}, {112, 11}, {12, 86}, {112, 86}}));
    // A nudge that would push a corner out of the picture is refused; the frame keeps its size.
    for (int i = 0; i < 20; ++i)
        Key(Qt::Key_Left);
    EXPECT_EQ(crop.Corner(0).x, 0);
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{0, 11}, {100, 11}, {0, 86}, {100, 86}}));
}

TEST_F(CropToolsTest, DragsStopAtTheImageEdgeAtTheNearestAcceptedPoint)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    DragImage({50, 40}, {150, 110});
    // The right edge dragged far past the picture stops on its last column.
    HoverImage(150, 75);
    ASSERT_EQ(crop.Handle(), 5);
    const POINT a = At(150, 75);
    Press(a.x, a.y);
    Move(a.x + 400, a.y + 3, true);
    Release(a.x + 400, a.y + 3);
    EXPECT_EQ(crop.Corner(1).x, 199);
    EXPECT_EQ(crop.Corner(0).x, 50);
    EXPECT_EQ(crop.Corner(2).y, 110);
    // Moving the frame against the top edge keeps its size.
    DragImage({100, 75}, {100, 0});
    EXPECT_EQ(crop.Corner(0).y, 0);
    EXPECT_EQ(crop.Corner(2).y - crop.Corner(0).y, 70);
    // And against the right edge: moved back from it first, then pushed past it by its inside, it
    // stops on the last column, not one beyond the picture.
    DragImage({120, 35}, {80, 35});
    ASSERT_EQ(crop.Corner(1).x, 159);
    DragImage({100, 35}, {260, 35});
    EXPECT_EQ(crop.Corner(1).x, 199);
    EXPECT_EQ(crop.Corner(1).x - crop.Corner(0).x, 149);
}

TEST_F(CropToolsTest, SmallFrameOkButtonSitsBesideAndLayersForbidRotation)
{
    ASSERT_NE(OpenPhoto(200, 150, true), nullptr);
    CCropTool& crop = SelectCrop();
    // A frame under 100 pixels in the right half: its OK button lies left of the centre.
    DragImage({120, 20}, {180, 60});
    Frame();
    const POINT centre = ImageToCanvas(View(), crop.Centre());
    ASSERT_GT(centre.x, View().CanvasWidth() / 2);
    EXPECT_EQ(crop.OkRect().left, centre.x - 82);
    EXPECT_EQ(crop.OkRect().top, centre.y - 12);
    HoverImage(150 - 82 + 12 - 1, 40);  // on the button, mapped from the image
    EXPECT_EQ(crop.Handle(), kHandleOk);
    // With two layers there is no rotation: outside the frame nothing is hit.
    HoverImage(20, 120);
    EXPECT_EQ(crop.Handle(), kHandleNone);
}

TEST_F(CropToolsTest, RotatedFrameAppliesAsFreeCropOfItsCorners)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    DragImage({60, 45}, {140, 105});
    ASSERT_EQ(crop.Centre().x, 100);
    ASSERT_EQ(crop.Centre().y, 75);
    // Outside the frame on a one-layer document is the rotation handle.
    // (The OK button of so small a frame sits to its right.)
    HoverImage(30, 75);
    ASSERT_EQ(crop.Handle(), kHandleRotate);
    const POINT from = At(30, 75), to = At(30, 80);
    Press(from.x, from.y);
    Move(to.x, to.y, true);
    Release(to.x, to.y);
    Frame();
    EXPECT_NEAR(crop.Angle(), -std::atan(5.0 / 70.0), 1e-12);
    // A rotation step onto the centre itself has no angle: it is refused and the angle kept.
    const double before = crop.Angle();
    HoverImage(30, 75);
    ASSERT_EQ(crop.Handle(), kHandleRotate);
    const POINT centre = At(crop.Centre().x, crop.Centre().y);
    Press(from.x, from.y);
    Move(centre.x, centre.y, true);
    EXPECT_DOUBLE_EQ(crop.Angle(), before);
    Release(centre.x, centre.y);
    Frame();
    EXPECT_DOUBLE_EQ(crop.Angle(), before);

    COVDoc expected;
    ASSERT_TRUE(COVDoc::CopyFrom(&expected, &page->Document()));
    const QuadPoint quad[4] = {{crop.Corner(0).x, crop.Corner(0).y},
                               {crop.Corner(1).x, crop.Corner(1).y},
                               {crop.Corner(2).x, crop.Corner(2).y},
                               {crop.Corner(3).x, crop.Corner(3).y}};
    QuadMapping mapping;
    ASSERT_TRUE(FreeCropDocument(&mapping, &expected, quad));
    DoubleClickImage(100, 75);
    const COVDoc& doc = page->Document();
    EXPECT_EQ(doc.width, expected.width);
    EXPECT_EQ(doc.height, expected.height);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected.layers[0]->pixels));
    EXPECT_EQ(LastStepLabel(), Text(u"hisCrop"));
}

class CropLeavingTest : public CropToolsTest, public ::testing::WithParamInterface<int> {};

TEST_P(CropLeavingTest, LeavingWithAFrameAsksAndAppliesOnlyOnYes)
{
    const int answer = GetParam();
    ASSERT_NE(OpenPhoto(), nullptr);
    const int steps = page->History().Count();
    SelectCrop();
    DragImage({20, 20}, {80, 60});
    const auto shown = Answering(answer, [&] { Key(Qt::Key_Escape); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Text(u"Cropwarning"));
    EXPECT_EQ(View().currentTool, nullptr);
    EXPECT_EQ(page->Document().width, answer == kMessageYesId ? 61 : 200);
    EXPECT_EQ(page->History().Count(), steps + (answer == kMessageYesId ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Answers, CropLeavingTest, ::testing::Values(kMessageNoId, kMessageYesId));

// Qt sends a double click as press, release, press, double click, release: the second press grabs
// the frame for a drag that the apply must end, or the next choice of the tool still holds the mouse.
TEST_F(CropToolsTest, DoubleClickApplyLeavesNoDragBehind)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    struct Case {
        int command;
        POINT from, to;
        POINT grabbed;  // inside the crop frame; the perspective crop's quadrilateral has only corners
    };
    for (const Case& c : {Case{cmd::kCrop, {20, 30}, {120, 100}, {70, 60}},
                          Case{cmd::kFreeCrop, {10, 10}, {60, 50}, {60, 50}}}) {
        SCOPED_TRACE(c.command);
        const int width = page->Document().width;
        page->RunCommand(c.command);
        Frame();
        CTool* tool = View().currentTool;
        ASSERT_NE(tool, nullptr);
        DragImage(c.from, c.to);
        DoubleClickImage(c.grabbed.x, c.grabbed.y);
        EXPECT_LT(page->Document().width, width);
        EXPECT_EQ(View().currentTool, nullptr);
        EXPECT_EQ(tool->captured.load(), 0);
        EXPECT_TRUE(window->captureList.empty());
        EXPECT_FALSE(c.command == cmd::kCrop ? CropTool().Dragging() : FreeCropTool().Dragging());
    }

    // Chosen again, the crop's Ratio button opens the ratio dialog (no frame is drawn under it) and
    // leaving asks nothing.
    CCropTool& crop = SelectCrop();
    int ratioDialogs = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&, this] {
        auto* dialog = dynamic_cast<CDialogSprite*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        ratioDialogs += dynamic_cast<CLockRatioDlg*>(dialog) != nullptr;
        dialog->EndDialog(2);
    });
    ClickItem(crop.Panel(), kCropRatioItem);
    EXPECT_EQ(ratioDialogs, 1);
    EXPECT_FALSE(crop.Pending());
    HoverImage(10, 10);
    EXPECT_TRUE(Answering(kMessageYesId, [&] { Key(Qt::Key_Escape); }).empty());
    EXPECT_EQ(View().currentTool, nullptr);
}

// On a full disk a crop's step cannot be recorded: the document comes back whole and the user is
// told, for the crop and the perspective crop.
TEST_F(CropToolsTest, ACropWhoseStepCannotBeRecordedIsTakenBack)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    COVDoc original;
    ASSERT_TRUE(COVDoc::CopyFrom(&original, &page->Document()));
    HistoryStore& history = page->History();
    const int steps = history.Count();
    history.makeFileName = [] { return std::filesystem::path(); };
    history.dataLimit = 0;
    for (const int command : {cmd::kCrop, cmd::kFreeCrop}) {
        SCOPED_TRACE(command);
        page->RunCommand(command);
        Frame();
        ASSERT_NE(View().currentTool, nullptr);
        DragImage({10, 10}, {60, 50});
        const auto shown = Answering(1, [&] { DoubleClickImage(60, 50); });
        EXPECT_EQ(shown, std::vector<std::u16string>{Text(u"errorStepUndone")});
        const COVDoc& doc = page->Document();
        EXPECT_EQ(doc.width, original.width);
        EXPECT_EQ(doc.height, original.height);
        ASSERT_EQ(doc.LayerCount(), 1);
        EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original.layers[0]->pixels));
        EXPECT_EQ(history.Count(), steps);
        EXPECT_EQ(View().currentTool, nullptr);
    }
}

TEST_F(CropToolsTest, SpaceHandsTheMouseToScrollingNotToTheTool)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    PressKey(Qt::Key_Space);
    DragImage({20, 20}, {80, 60});
    ReleaseKey(Qt::Key_Space);
    EXPECT_FALSE(crop.Pending());
    EXPECT_FALSE(crop.Dragging());
    DragImage({20, 20}, {80, 60});
    EXPECT_TRUE(crop.Pending());
}

// ------------------------------------------------------------------------------------------------
// The ratio lock dialog through a scripted responder.

TEST_F(CropToolsTest, RatioDialogLocksTheFrameAndRefusesZero)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    DragImage({10, 10}, {110, 60});
    bool zeroRefused = false;
    ScriptedResponder responder;
    responder.AtDepth(1, [&, this] {
        auto* dialog = dynamic_cast<CLockRatioDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        // Unlocked: the edits are greyed and hold the document's size.
        auto* widthEdit = dynamic_cast<CMessageSprite*>(dialog->GetControl(kLockRatioWidthId));
        ASSERT_NE(widthEdit, nullptr);
        EXPECT_EQ(widthEdit->enabled.load(), 0);
        EXPECT_EQ(dialog->RatioWidth(), 200u);
        ClickControl(dialog, kLockRatioCheckId);
        EXPECT_TRUE(dialog->Locked());
        EXPECT_EQ(widthEdit->enabled.load(), 1);
        SetControlText(dialog, kLockRatioWidthId, u"1");
        SetControlText(dialog, kLockRatioHeightId, u"0");
        ClickControl(dialog, 1);
    });
    // A responder's timer does not fire inside its own action: nested dialogs get their own.
    ScriptedResponder nested;
    nested.AtDepth(2, [&, this] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        zeroRefused = box->text == Text(u"Valuenotzero");
        box->EndDialog(1);
    });
    responder.AtDepth(1, [&, this] {
        auto* dialog = dynamic_cast<CLockRatioDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->EndCode(), 0);  // still open after the zero
        SetControlText(dialog, kLockRatioHeightId, u"1");
        ClickControl(dialog, 1);
    });
    ClickItem(crop.Panel(), kCropRatioItem);
    EXPECT_TRUE(responder.Done());
    EXPECT_TRUE(nested.Done());
    EXPECT_TRUE(zeroRefused);
    EXPECT_EQ(crop.RatioLocked(), true);
    EXPECT_DOUBLE_EQ(crop.Ratio(), 1.0);
    // The pending frame was refitted to a square, and a corner drag keeps it one.
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{10, 10}, {110, 10}, {10, 110}, {110, 110}}));
    HoverImage(110, 110);
    ASSERT_EQ(crop.Handle(), 3);
    DragImage({110, 110}, {150, 130});
    EXPECT_GT(crop.Corner(3).x, 110);
    EXPECT_EQ(crop.Corner(3).x - crop.Corner(0).x, crop.Corner(3).y - crop.Corner(0).y);

    // An asymmetric lock keeps its sides the right way round: 4:3 refits the square wider than high.
    ScriptedResponder fourByThree;
    fourByThree.AtDepth(1, [&, this] {
        auto* dialog = dynamic_cast<CLockRatioDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        SetControlText(dialog, kLockRatioWidthId, u"4");
        SetControlText(dialog, kLockRatioHeightId, u"3");
        ClickControl(dialog, 1);
    });
    const int side = crop.Corner(3).x - crop.Corner(0).x;
    ClickItem(crop.Panel(), kCropRatioItem);
    EXPECT_TRUE(fourByThree.Done());
    EXPECT_EQ(crop.RatioWidth(), 4);
    EXPECT_EQ(crop.RatioHeight(), 3);
    EXPECT_EQ(crop.Corner(3).x - crop.Corner(0).x, side);
    EXPECT_NEAR(crop.Corner(3).y - crop.Corner(0).y, side * 3 / 4.0, 1.0);
}

TEST_F(CropToolsTest, RatioPresetsAreAddedChosenAndRemovedThroughTheDialog)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    CCropTool& crop = SelectCrop();
    const fs::path file = UserDataFolder() / "lockratio.set";
    std::error_code ec;
    fs::remove(file, ec);
    ScriptedResponder responder;
    responder.AtDepth(1, [&, this] {
        auto* dialog = dynamic_cast<CLockRatioDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        SetControlText(dialog, kLockRatioWidthId, u"16");
        SetControlText(dialog, kLockRatioHeightId, u"9");
        dialog->AddPreset();
        ASSERT_EQ(dialog->Presets().Presets().size(), 1u);
        EXPECT_EQ(dialog->Presets().Presets()[0].Name(), u"Wide");
        // Another ratio under the same name replaces its numbers.
        SetControlText(dialog, kLockRatioWidthId, u"21");
        dialog->AddPreset();
        ASSERT_EQ(dialog->Presets().Presets().size(), 1u);
        EXPECT_EQ(dialog->Presets().Presets()[0].width, 21);
        // "Remove current" with numbers no preset has does nothing.
        SetControlText(dialog, kLockRatioWidthId, u"5");
        dialog->RemovePreset();
        EXPECT_EQ(dialog->Presets().Presets().size(), 1u);
        dialog->ChoosePreset(0);
        EXPECT_TRUE(dialog->Locked());
        ClickControl(dialog, 1);
    });
    // Its own timer: the outer responder is busy in its action while the prompts run.
    ScriptedResponder nested;
    const auto openPrompt = [this]() -> CSStringDialog* {
        auto* prompt = ModalDialogDepth.load() == 2 && !window->popupStack.empty()
                           ? dynamic_cast<CSStringDialog*>(window->popupStack.back())
                           : nullptr;
        return prompt && prompt->EndCode() == 0 ? prompt : nullptr;
    };
    for (int i = 0; i < 2; ++i)
        nested.When([&] { return openPrompt() != nullptr; },
                    [&] {
                        CSStringDialog* prompt = openPrompt();
                        SetControlText(prompt, kStringPromptEditId, u"Wide");
                        prompt->OnOK();
                    });
    ClickItem(crop.Panel(), kCropRatioItem);
    EXPECT_TRUE(responder.Done());
    EXPECT_TRUE(nested.Done());
    EXPECT_EQ(crop.RatioWidth(), 21);
    EXPECT_EQ(crop.RatioHeight(), 9);
    RatioPresetList stored;
    ASSERT_TRUE(stored.Load());
    ASSERT_EQ(stored.Presets().size(), 1u);
    EXPECT_EQ(stored.Presets()[0].Name(), u"Wide");
    EXPECT_EQ(stored.Presets()[0].width, 21);
}

// ------------------------------------------------------------------------------------------------
// Against ImageMagick.

class CropToolsImageMagickTest : public CropToolsTest {
protected:
    void SetUp() override
    {
        if (RunCommand("command -v convert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ImageMagick is not installed";
        CropToolsTest::SetUp();
        folder = Home().path() / ("im-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
        CropToolsTest::TearDown();
    }
    // A page opened on an 8-bit picture in the working format, as opening a file gives it.
    CSEditPage* OpenPicture(const fs::path& path)
    {
        ScopedPixelBuffer picture8, picture16;
        if (!DecodeImageFile(path, picture8) || !ConvertToBgra16(picture16, picture8, 1))
            return nullptr;
        auto* opened = new CSEditPage(u"photo.png");
        if (!opened->Document().AddLayer(picture16, u"photo", -1) || frame.AddPage(opened) < 0) {
            delete opened;
            return nullptr;
        }
        opened->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0);
        opened->RefreshView();
        Frame();
        page = opened;
        return opened;
    }
    fs::path folder;
};

TEST_F(CropToolsImageMagickTest, UnrotatedCropEqualsConvertCrop)
{
    const fs::path source = folder / "source.png", cut = folder / "cut.png";
    ASSERT_EQ(RunCommand("convert -size 180x130 -seed 7 plasma:fractal -depth 8 PNG24:" + source.string()), 0);
    ASSERT_NE(OpenPicture(source), nullptr);
    SelectCrop();
    DragImage({33, 17}, {150, 101});
    DoubleClickImage(90, 60);
    ASSERT_EQ(RunCommand("convert " + source.string() + " -crop 118x85+33+17 +repage PNG24:" + cut.string()), 0);
    ScopedPixelBuffer expected8, expected16;
    ASSERT_TRUE(DecodeImageFile(cut, expected8));
    ASSERT_TRUE(ConvertToBgra16(expected16, expected8, 1));
    EXPECT_TRUE(SamePixels(page->Document().layers[0]->pixels, *expected16.get()));
}

// PSNR of two 8-bit BGRA pictures of one size over the colour channels.
double Psnr(const PixelBuffer& a, const PixelBuffer& b)
{
    double sum = 0;
    const size_t n = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a.data[4 * i + c]) - b.data[4 * i + c];
            sum += d * d;
        }
    const double mse = sum / (3.0 * n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(CropToolsImageMagickTest, PerspectiveQuadComesBackUpright)
{
    const fs::path upright = folder / "upright.png", skewed = folder / "skewed.png";
    ASSERT_EQ(RunCommand("convert -size 240x180 xc: -sparse-color Bilinear "
                         "'0,0 #e02020 239,0 #f0e040 0,179 #2040e0 239,179 #20c060' -depth 8 PNG24:" +
                         upright.string()),
              0);
    // The upright picture placed into a 400 x 300 frame as a quadrilateral seen in perspective.
    const POINT quad[4] = {{62, 40}, {330, 52}, {52, 246}, {340, 236}};
    // Pixel centres: the upright's corner pixels land on the centres of the quadrilateral's.
    const std::string points = "0.5,0.5 62.5,40.5 239.5,0.5 330.5,52.5 0.5,179.5 52.5,246.5 239.5,179.5 340.5,236.5";
    ASSERT_EQ(RunCommand("convert " + upright.string() +
                         " -background black -extent 400x300 -virtual-pixel black -distort Perspective '" + points +
                         "' -depth 8 PNG24:" + skewed.string()),
              0);
    ASSERT_NE(OpenPicture(skewed), nullptr);
    page->RunCommand(cmd::kFreeCrop);
    Frame();
    CFreeCropTool& tool = FreeCropTool();
    ASSERT_EQ(View().currentTool, &tool);
    ASSERT_DOUBLE_EQ(View().zoom, 1.0);
    // Draw a rectangle, then put each corner on the quadrilateral's.
    HoverImage(150, 120);
    DragImage({150, 120}, {250, 190});
    ASSERT_TRUE(tool.Pending());
    const POINT from[4] = {{150, 120}, {250, 120}, {150, 190}, {250, 190}};
    for (int i = 0; i < 4; ++i) {
        HoverImage(from[i].x, from[i].y);
        ASSERT_EQ(tool.Handle(), i);
        DragImage(from[i], quad[i]);
        EXPECT_EQ(tool.Corner(i).x, quad[i].x) << i;
        EXPECT_EQ(tool.Corner(i).y, quad[i].y) << i;
    }
    const int steps = page->History().Count();
    DoubleClickImage(200, 150);
    EXPECT_EQ(page->History().Count(), steps + 1);
    EXPECT_EQ(LastStepLabel(), Text(u"hisfreecrop"));
    const COVDoc& doc = page->Document();
    ASSERT_GE(doc.width, 5);
    // The warp's output pixel (j, i) stands for the point j / W, i / H of the quadrilateral, whose
    // corners are the upright's corner pixels: sample the upright there.
    // The upright goes through the same 8-to-16-to-8 bit conversions as the opened picture.
    ScopedPixelBuffer decoded, working, source, expected, result;
    ASSERT_TRUE(DecodeImageFile(upright, decoded));
    ASSERT_TRUE(ConvertToBgra16(working, decoded, 1));
    ASSERT_TRUE(AllocBgra8Buffer(source, 240, 180));
    ConvertBgra16ToBgra8(working, source);
    ASSERT_TRUE(AllocBgra8Buffer(expected, doc.width, doc.height));
    for (int i = 0; i < doc.height; ++i)
        for (int j = 0; j < doc.width; ++j) {
            const double x = 239.0 * j / doc.width, y = 179.0 * i / doc.height;
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const int x1 = std::min(x0 + 1, 239), y1 = std::min(y0 + 1, 179);
            const double fx = x - x0, fy = y - y0;
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int px, int py) { return Bgra8PixelAddress(source, px, py)[c]; };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                Bgra8PixelAddress(expected, j, i)[c] = static_cast<uint8_t>(v + 0.5);
            }
        }
    ASSERT_TRUE(AllocBgra8Buffer(result, doc.width, doc.height));
    ConvertBgra16ToBgra8(&doc.layers[0]->pixels, result);
    const double psnr = Psnr(*result.get(), *expected.get());
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GE(psnr, 35.0);
}

// ------------------------------------------------------------------------------------------------
// The perspective crop's own rules.

TEST_F(CropToolsTest, PerspectiveCornersKeepApartAndInside)
{
    ASSERT_NE(OpenPhoto(), nullptr);
    page->RunCommand(cmd::kFreeCrop);
    Frame();
    CFreeCropTool& tool = FreeCropTool();
    ASSERT_EQ(View().currentTool, &tool);
    DragImage({40, 30}, {140, 110});
    // The top-left corner dragged past the top-right one stops 10 pixels left of it, and one
    // dragged to the left edge stops at x = 1.
    HoverImage(40, 30);
    DragImage({40, 30}, {170, 30});
    EXPECT_EQ(tool.Corner(0).x, 130);
    HoverImage(40, 110);
    DragImage({40, 110}, {0, 110});
    EXPECT_EQ(tool.Corner(2).x, 1);
    // A click on nothing drops the quadrilateral.
    HoverImage(190, 5);
    ASSERT_EQ(tool.Handle(), -1);
    const POINT p = At(190, 5);
    Click(p.x, p.y);
    EXPECT_FALSE(tool.Pending());
}

TEST_F(CropToolsTest, MeshWarpCommandAndMoveButtonReachTheirTools)
{
    ASSERT_NE(OpenPhoto(200, 150, true), nullptr);
    CPanelSprite& panel = page->toolPage.panel;
    page->RunCommand(cmd::kShape);
    Frame();
    EXPECT_EQ(View().currentTool, &ShapeChangeTool());
    EXPECT_TRUE(panel.FindItem(kToolMeshWarp)->checked);
    // The upper 20 x 20 layer is current: the move button moves it, and Esc records the move.
    const int steps = page->History().Count();
    ClickItem(panel, kToolMove);
    EXPECT_EQ(View().currentTool, &MoveTool());
    EXPECT_EQ(page->History().Count(), steps);  // the mesh warp left without warping
    COVLayer* upper = page->Document().GetLayer(1);
    DragImage({95, 70}, {105, 75});
    EXPECT_EQ(upper->x, 100);
    EXPECT_EQ(upper->y, 70);
    HoverImage(10, 10);
    Key(Qt::Key_Escape);
    EXPECT_EQ(View().currentTool, nullptr);
    EXPECT_EQ(page->History().Count(), steps + 1);
    EXPECT_EQ(LastStepLabel(), Text(u"hisMove"));
    // With the base layer current there is nothing to move: the button greys.
    page->Document().SetCurrentLayer(0);
    Frames(kToolPageRefreshFrames + 1);
    EXPECT_FALSE(panel.FindItem(kToolMove)->enabled);
}

// A step that changes the current layer greys or enables the layer tools' buttons at once, with no
// frame drawn: the panel's periodic refresh may come seconds later.
TEST_F(CropToolsTest, StepsRefreshTheLayerToolButtonsAtOnce)
{
    ASSERT_NE(OpenPhoto(200, 150, true), nullptr);
    CPanelSprite& panel = page->toolPage.panel;
    Frames(kToolPageRefreshFrames + 1);
    ASSERT_TRUE(panel.FindItem(kToolMove)->enabled);
    page->Document().SetCurrentLayer(0);
    ASSERT_TRUE(page->History().AddHistoryStep(kStepAttributes, -1, u"base", false, 0, nullptr, 0));
    EXPECT_FALSE(panel.FindItem(kToolMove)->enabled);
    EXPECT_FALSE(panel.FindItem(kToolTransform)->enabled);
    // Undo makes the upper layer current again.
    ASSERT_TRUE(page->StepHistory(-1));
    EXPECT_EQ(page->Document().currentLayer, 1);
    EXPECT_TRUE(panel.FindItem(kToolMove)->enabled);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// On a real X server, driven by xdotool: the frame, its guides, its veil and its OK button reach the
// screen. Both screenshots are kept under the build folder.

namespace {

class CropToolsXvfbTest : public CropToolsTest {
protected:
    CropToolsXvfbTest()
    {
        width_ = 1000;
        height_ = 700;
    }
    // The screen once it shows the presented frame at the window point.
    bool Screenshot(const fs::path& file, POINT probe, ScopedPixelBuffer& shot)
    {
        const QPoint origin = native->mapToGlobal(QPoint(0, 0));
        ScopedPixelBuffer presented;
        return WaitPumping(
            [&] {
                Frame();
                if (!window->host().presenter().CopyFrame(presented))
                    return false;
                FreePixelBuffer(shot);
                if (RunCommand("import -window root '" + file.string() + "'") != 0 || !LoadBgra8Image(shot, file))
                    return false;
                const int sx = origin.x() + probe.x, sy = origin.y() + probe.y;
                if (sx >= shot.get()->width || sy >= shot.get()->height)
                    return false;
                return std::equal(Bgra8PixelAddress(shot.get(), sx, sy), Bgra8PixelAddress(shot.get(), sx, sy) + 3,
                                  Bgra8PixelAddress(presented.get(), probe.x, probe.y));
            },
            20000);
    }
    bool Differs(const ScopedPixelBuffer& a, const ScopedPixelBuffer& b, POINT windowPoint)
    {
        const QPoint origin = native->mapToGlobal(QPoint(0, 0));
        const int x = origin.x() + windowPoint.x, y = origin.y() + windowPoint.y;
        return !std::equal(Bgra8PixelAddress(a.get(), x, y), Bgra8PixelAddress(a.get(), x, y) + 3,
                           Bgra8PixelAddress(b.get(), x, y));
    }
};

TEST_F(CropToolsXvfbTest, FrameGuidesVeilAndOkButtonOnTheScreen)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under a virtual X server (crop_frame_under_xvfb)";
    ASSERT_EQ(RunCommand("command -v xdotool >/dev/null && command -v import >/dev/null"), 0);
    ASSERT_NE(OpenPhoto(400, 300), nullptr);
    CCropTool& crop = SelectCrop();
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    ScopedPixelBuffer before, after;
    const POINT inside = At(120, 110);
    ASSERT_TRUE(Screenshot(folder / "crop_before.png", inside, before));

    // The pointer of the X server draws the frame.
    const QPoint origin = native->mapToGlobal(QPoint(0, 0));
    const POINT a = At(60, 45), b = At(340, 255);
    const auto screen = [&](POINT p) {
        return std::to_string(origin.x() + p.x) + " " + std::to_string(origin.y() + p.y);
    };
    ASSERT_EQ(RunCommand("xdotool mousemove " + screen(At(62, 47)) + " mousemove " + screen(a) + " mousedown 1 mousemove " +
                         screen(At(200, 150)) + " mousemove " + screen(b) + " mouseup 1"),
              0);
    ASSERT_TRUE(WaitPumping(
        [&] {
            Frame();
            return crop.Pending() && !crop.Dragging();
        },
        20000));
    EXPECT_EQ(Corners(crop), (std::vector<POINT>{{60, 45}, {340, 45}, {60, 255}, {340, 255}}));
    ASSERT_TRUE(Screenshot(folder / "crop_frame.png", inside, after));

    // The edge, a thirds line, the veil outside and the OK button changed the picture; the inside,
    // away from the lines, did not.
    EXPECT_TRUE(Differs(before, after, At(200, 45)));
    // The dashed thirds lines at x = 153 and y = 115: some pixel of any 8 in a row along them.
    const auto anyAlong = [&](int x, int y, int dx, int dy) {
        for (int i = 0; i < 8; ++i)
            if (Differs(before, after, At(x + i * dx, y + i * dy)))
                return true;
        return false;
    };
    EXPECT_TRUE(anyAlong(100, 115, 1, 0));
    EXPECT_TRUE(anyAlong(153, 200, 0, 1));
    EXPECT_TRUE(Differs(before, after, At(20, 20)));
    POINT ok;
    View().PointToWindow(&ok, {(crop.OkRect().left + crop.OkRect().right) / 2 + View().canvasRect.left,
                               (crop.OkRect().top + crop.OkRect().bottom) / 2 + View().canvasRect.top});
    EXPECT_TRUE(Differs(before, after, ok));
    EXPECT_FALSE(Differs(before, after, inside));
}

}  // namespace
}  // namespace crop_tools_test
