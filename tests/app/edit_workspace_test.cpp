// The editor page's workspace in a headless window with real events: the close question over edits
// and undo, undo keys while a tool is current, hot keys reaching the editor's commands, the adjust
// panel's menus, the swap file reused across tab switches, and the page's layout in plug-in and
// host modes.
#include "app/contracts/services.h"
#include "app/edit_page.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/contracts/temp_files.h"
#include "app/editor_commands.h"
#include "app_test_support.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "history_test_support.h"
#include "platform/text_renderer.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/tab_frame.h"
#include "ui/widget_test_window.h"

namespace edit_workspace_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotoWidth = 60;
constexpr int kPhotoHeight = 40;

void InitTempFilesOnce()
{
    static ScratchFolder home;
    static const bool opened = [] {
        home.UseAsHome();
        std::string error;
        return InitTempFiles(&error);
    }();
    ASSERT_TRUE(opened);
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class OtherPage : public CSTabPage {
public:
    OtherPage() : CSTabPage(u"Other") {}
};

// A tool that only reports what happens to it.
class ProbeTool : public CTool {
public:
    bool busy = false;
    int deactivated = 0;
    int kind = kToolKindOrdinary;
    bool IsBusy() override { return busy; }
    void Deactivate() override { ++deactivated; }
    int GetKind() override { return kind; }
};

class EditWorkspaceTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    EditWorkspaceTest()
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
        // Every background page goes to its swap file.
        budget_ = CSEditPage::BackgroundMemoryBudget().exchange(0);
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        CSEditPage::BackgroundMemoryBudget() = budget_;
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    int64_t budget_ = 0;

    // A freshly opened photo: one "hisopen" step, saved index 0.
    CSEditPage* OpenPhoto(int plugin = 0, int host = 0)
    {
        auto* page = new CSEditPage(u"photo.jpg");
        page->pluginMode = plugin;
        page->hostPage = host;
        COVDoc& doc = page->Document();
        if (!AddFlatLayer(&doc, kPhotoWidth, kPhotoHeight, Px(9000, 30000, 50000), u"photo") || frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        if (!page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
            return nullptr;
        page->RefreshView();
        return page;
    }

    static bool Edit(CSEditPage* page, uint16_t seed)
    {
        COVLayer* layer = page->Document().GetLayer(0);
        for (int y = 0; y < layer->pixels.height; ++y)
            for (int x = 0; x < layer->pixels.width; ++x)
                Bgra16Row(&layer->pixels, y)[x] = Px(static_cast<uint16_t>(seed + x * 300), static_cast<uint16_t>(y * 900), seed);
        page->RefreshView();
        return page->History().AddHistoryStep(kStepLayer, 0, u"paint", false, 0, nullptr, 0);
    }

    void CtrlKey(int qtKey, bool shift = false)
    {
        const Qt::KeyboardModifiers mods = shift ? (Qt::ControlModifier | Qt::ShiftModifier) : Qt::ControlModifier;
        QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QCoreApplication::sendEvent(native, &control);
        QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, mods);
        if (shift)
            QCoreApplication::sendEvent(native, &shiftDown);
        QKeyEvent press(QEvent::KeyPress, qtKey, mods);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods);
        QCoreApplication::sendEvent(native, &release);
        QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier);
        if (shift)
            QCoreApplication::sendEvent(native, &shiftUp);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &up);
        clock.now += 150;  // past the router's auto-repeat limit
        PumpMessagesUntilIdle();
    }

    // CanClose, answering any box with No; the text asked, empty when none was.
    std::u16string CloseQuestion(CSEditPage* page, bool* closes)
    {
        std::u16string asked;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            asked = box->text;
            Key(Qt::Key_N, "n");
        });
        *closes = page->CanClose();
        return asked;
    }

    POINT PanelItemCentre(CPanelSprite& panel, int id)
    {
        const PanelItem* item = panel.FindItem(id);
        EXPECT_NE(item, nullptr);
        POINT p{0, 0};
        if (item)
            panel.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        return p;
    }

    CSTabFrame frame;
};

// The selection plane as 0/255 rows ("." unselected, "#" selected) at a few probe points.
std::string SelectionAt(const COVDoc& doc, std::initializer_list<POINT> points)
{
    std::string out;
    for (POINT p : points)
        out += !doc.selection.data ? '-' : doc.selection.data[p.y * doc.selection.width + p.x] == 255 ? '#' : '.';
    return out;
}

TEST_F(EditWorkspaceTest, TheCloseQuestionFollowsEditsAndUndo)
{
    struct Case {
        const char* what;
        int edits;
        int undos;  // by Ctrl+Z
        bool asks;
    };
    const Case cases[] = {
        {"freshly opened", 0, 0, false},
        {"one edit", 1, 0, true},
        {"one edit undone", 1, 1, false},
        {"two edits, one undone", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        for (int i = 0; i < c.edits; ++i)
            ASSERT_TRUE(Edit(page, static_cast<uint16_t>(1000 * (i + 1))));
        for (int i = 0; i < c.undos; ++i)
            CtrlKey(Qt::Key_Z);
        EXPECT_EQ(page->History().CurrentIndex(), c.edits - c.undos);
        // The history frame lists every step, the current one selected.
        EXPECT_EQ(page->historyPage.list.RowCount(), c.edits + 1);
        bool closes = false;
        const std::u16string asked = CloseQuestion(page, &closes);
        EXPECT_EQ(asked, c.asks ? std::u16string(Resources.Text(u"onclosesave")) : std::u16string());
        EXPECT_TRUE(closes);
        frame.RemovePage(page);
    }
}

TEST_F(EditWorkspaceTest, UndoKeysWaitWhileAToolIsCurrentAndDroppingSparesABusyTool)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(Edit(page, 4000));
    ProbeTool tool;
    page->editView.SetTool(&tool);
    CtrlKey(Qt::Key_Z);
    EXPECT_EQ(page->History().CurrentIndex(), 1);

    struct Case {
        const char* what;
        bool busy;
        int kind;
        bool dropped;
        int deactivated;
    };
    const Case cases[] = {
        {"busy tool stays", true, kToolKindOrdinary, false, 0},
        {"idle tool goes", false, kToolKindOrdinary, true, 1},
        {"idle selection tool goes", false, kToolKindSelection, true, 1},
        {"idle tool below the tool kinds goes without deactivation", false, 5, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeTool probe;
        probe.busy = c.busy;
        probe.kind = c.kind;
        page->editView.SetTool(&probe);
        page->DropActiveTool();
        EXPECT_EQ(page->editView.currentTool == nullptr, c.dropped);
        EXPECT_EQ(probe.deactivated, c.deactivated);
        page->editView.SetTool(nullptr);
    }
    // With no tool Ctrl+Z undoes.
    CtrlKey(Qt::Key_Z);
    EXPECT_EQ(page->History().CurrentIndex(), 0);
}

TEST_F(EditWorkspaceTest, HotKeysRunTheEditorsCommands)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    int deblurOpened = 0;
    services.RegisterEditorDialog(cmd::kDeblur, [&](EditorCommandContext&) { ++deblurOpened; });
    const COVDoc& doc = page->Document();
    const std::initializer_list<POINT> probes = {{0, 0}, {30, 20}, {59, 39}};
    struct Case {
        const char* what;
        int key;
        bool shift;
        const char* selection;  // at the probes afterwards, "-" for none
        int deblur;
        bool dropsTool;
    };
    const Case cases[] = {
        {"Ctrl+Shift+A is nothing", Qt::Key_A, true, "---", 0, false},
        {"Ctrl+A selects all", Qt::Key_A, false, "###", 0, true},
        {"Ctrl+I inverts", Qt::Key_I, false, "...", 0, true},
        {"Ctrl+I again", Qt::Key_I, false, "###", 0, true},
        {"Ctrl+F2 is nothing", Qt::Key_F2, false, "###", 0, false},
        {"Ctrl+Shift+F2 opens deblurring", Qt::Key_F2, true, "###", 1, false},
        {"Ctrl+D drops the selection", Qt::Key_D, false, "---", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeTool tool;
        page->editView.SetTool(&tool);
        CtrlKey(c.key, c.shift);
        EXPECT_EQ(SelectionAt(doc, probes), c.selection);
        EXPECT_EQ(deblurOpened, c.deblur);
        EXPECT_EQ(page->editView.currentTool == nullptr, c.dropsTool);
        page->editView.SetTool(nullptr);
    }
}

TEST_F(EditWorkspaceTest, PlusAndMinusZoomLikeTheViewsButtonsUnlessATextFieldHasTheFocus)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CSEditView& view = page->editView;
    // A key typed with nothing focused, as after a dialog closed; Shift as on keyboards whose + is shifted.
    const auto typeKey = [this](int qtKey, const QString& text, bool shift) {
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        if (shift)
            QCoreApplication::sendEvent(native, &shiftDown);
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods, text);
        QCoreApplication::sendEvent(native, &release);
        QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        if (shift)
            QCoreApplication::sendEvent(native, &shiftUp);
        clock.now += 150;
        PumpMessagesUntilIdle();
    };
    InputRouterFor(window.get()).SetFocusSprite(nullptr, false);
    const double fitted = view.zoom;
    view.OnPanelCommand(kItemZoomIn);
    const double oneStepIn = view.zoom;
    view.OnPanelCommand(kItemZoomOut);
    ASSERT_EQ(view.zoom, fitted);
    ASSERT_GT(oneStepIn, fitted);

    typeKey(Qt::Key_Plus, "+", false);
    EXPECT_EQ(view.zoom, oneStepIn) << "+ zooms in one step, as the button does";
    typeKey(Qt::Key_Minus, "-", false);
    EXPECT_EQ(view.zoom, fitted) << "- zooms out one step";
    typeKey(Qt::Key_Plus, "+", true);
    EXPECT_EQ(view.zoom, oneStepIn) << "Shift and = give + on many keyboards";
    // The page itself holding the focus gets each key twice (hot key, then focus): still one step.
    InputRouterFor(window.get()).SetFocusSprite(page, false);
    typeKey(Qt::Key_Minus, "-", false);
    EXPECT_EQ(view.zoom, fitted);

    // In a text field + and - are characters.
    CEditSprite field;
    const RECT fieldRect{10, 10, 110, 30};
    ASSERT_TRUE(field.Create(&background, nullptr, 77, &fieldRect, 5, u""));
    background.AddChild(&field);
    InputRouterFor(window.get()).SetFocusSprite(&field, false);
    typeKey(Qt::Key_Plus, "+", false);
    typeKey(Qt::Key_Minus, "-", false);
    EXPECT_EQ(view.zoom, fitted);
    EXPECT_EQ(std::u16string(field.GetTextPointer()), u"+-");
    InputRouterFor(window.get()).SetFocusSprite(nullptr, false);
    background.RemoveChild(&field);
}

TEST_F(EditWorkspaceTest, CtrlDKeepsTheSelectionAsTheLastAreaMask)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    COVDoc& doc = page->Document();
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, kPhotoWidth, kPhotoHeight));
    std::fill_n(doc.selection.data, static_cast<size_t>(kPhotoWidth) * kPhotoHeight, uint8_t{0});
    for (int y = 5; y < 15; ++y)
        std::fill_n(doc.selection.data + y * kPhotoWidth + 10, 20, uint8_t{255});
    CtrlKey(Qt::Key_D);
    EXPECT_EQ(doc.selection.data, nullptr);
    const int index = FindDocMask(&doc, Resources.Text(u"Lastarea"));
    ASSERT_GE(index, 0);
    EXPECT_EQ(page->maskPage.maskList.RowCount(), 1);
}

TEST_F(EditWorkspaceTest, AnAdjustButtonOpensItsMenuAndTheChoiceRunsOnThePage)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    ProbeTool tool;
    page->editView.SetTool(&tool);
    CSAdjustPage& adjust = page->adjustPage;
    const POINT button = PanelItemCentre(adjust.panel, kAdjustButtonTransform);
    Move(button.x, button.y);
    Click(button.x, button.y);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return !window->popupStack.empty() && window->popupStack.back() == &adjust.mainMenu;
    }));
    EXPECT_EQ(page->editView.currentTool, nullptr);
    EXPECT_EQ(adjust.panel.PressedIndex(), -1);
    // The transform menu opens at the button's right edge, its first row at the button's top.
    const PanelItem* item = adjust.panel.FindItem(kAdjustButtonTransform);
    POINT corner;
    adjust.panel.PointToWindow(&corner, {item->rect.right, item->rect.top});
    const RECT menuRect = adjust.mainMenu.rect.Load();
    EXPECT_EQ(menuRect.left, corner.x);
    const auto rowTop = [&](int index) {
        for (int y = 0; y < menuRect.bottom - menuRect.top; ++y)
            if (adjust.mainMenu.ItemFromPoint({30, y}) == index)
                return menuRect.top + y;
        return -1;
    };
    EXPECT_GE(rowTop(0), corner.y);
    EXPECT_LT(rowTop(0), corner.y + kMenuItemHeight);

    // Turning right reaches the page's document and becomes a step.
    const int turn = adjust.mainMenu.FindItem(nullptr, cmd::kRotateRight);
    ASSERT_GE(turn, 0);
    const int y = rowTop(turn) + 5;
    Move(menuRect.left + 30, y);
    Click(menuRect.left + 30, y);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return page->History().CurrentIndex() == 1;
    }));
    EXPECT_EQ(page->Document().width, kPhotoHeight);
    EXPECT_EQ(page->Document().height, kPhotoWidth);
    EXPECT_TRUE(page->IsModified());
}

TEST_F(EditWorkspaceTest, TheMenuButtonOpensTheMainMenu)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CSAdjustPage& adjust = page->adjustPage;
    const POINT button = PanelItemCentre(adjust.panel, kAdjustButtonMenu);
    Move(button.x, button.y);
    Click(button.x, button.y);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return !window->popupStack.empty() && window->popupStack.back() == &adjust.mainMenu;
    }));
    EXPECT_GE(adjust.mainMenu.FindItem(nullptr, cmd::kClosePage), 0);
    // The button stays checked after the press.
    EXPECT_TRUE(adjust.panel.FindItem(kAdjustButtonMenu)->checked);
}

TEST_F(EditWorkspaceTest, SwitchingTabsTwiceRewritesTheSamePagememFile)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    auto* other = new OtherPage;
    ASSERT_GE(frame.AddPage(other), 0);
    frame.SelectPage(page, false);
    ASSERT_TRUE(frame.SelectPage(other, false));
    ASSERT_TRUE(page->IsSwappedOut());
    const fs::path first = page->SwapFilePath();
    EXPECT_EQ(first.filename().string().rfind("pagemem", 0), 0u) << first;
    const std::vector<uint8_t> firstBytes = ReadBytes(first);

    ASSERT_TRUE(frame.SelectPage(page, false));
    ASSERT_FALSE(page->IsSwappedOut());
    ASSERT_TRUE(Edit(page, 20000));
    const std::vector<uint8_t> edited = Snapshot(page->Document());
    ASSERT_TRUE(frame.SelectPage(other, false));
    EXPECT_EQ(page->SwapFilePath(), first);
    EXPECT_NE(ReadBytes(first), firstBytes);
    std::vector<fs::path> swapFiles;
    for (const auto& entry : fs::directory_iterator(first.parent_path()))
        if (entry.path().filename().string().rfind("pagemem", 0) == 0)
            swapFiles.push_back(entry.path());
    EXPECT_EQ(swapFiles, std::vector<fs::path>{first});

    ASSERT_TRUE(frame.SelectPage(page, false));
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), edited), "same");
    EXPECT_GT(page->editView.ImageRectNow().right, page->editView.ImageRectNow().left);
}

TEST_F(EditWorkspaceTest, PluginAndHostPagesLeaveOutTheirPanels)
{
    struct Case {
        const char* what;
        int plugin;
        int host;
        bool layerFrame;
        std::vector<std::pair<int, RECT>> buttons;
    };
    const Case cases[] = {
        {"ordinary page", 0, 0, true,
         {{kAdjustButtonMenu, {25, 0, 150, 40}},
          {kAdjustButtonMasking, {25, 40, 150, 140}},
          {kAdjustButtonTransform, {25, 140, 150, 240}},
          {kAdjustButtonExposure, {25, 240, 150, 340}},
          {kAdjustButtonColour, {25, 340, 150, 440}},
          {kAdjustButtonEnhancement, {25, 440, 150, 540}}}},
        {"plug-in mode", 1, 0, false,
         {{kAdjustButtonMenu, {25, 0, 150, 40}},
          {kAdjustButtonMasking, {25, 40, 150, 140}},
          {kAdjustButtonTransform, {25, 140, 150, 240}},
          {kAdjustButtonExposure, {25, 240, 150, 340}},
          {kAdjustButtonColour, {25, 340, 150, 440}},
          {kAdjustButtonEnhancement, {25, 440, 150, 540}}}},
        {"host page", 1, 1, false,
         {{kAdjustButtonExposure, {25, 0, 150, 100}},
          {kAdjustButtonColour, {25, 100, 150, 200}},
          {kAdjustButtonEnhancement, {25, 200, 150, 300}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSEditPage* page = OpenPhoto(c.plugin, c.host);
        ASSERT_NE(page, nullptr);
        std::vector<CSprite*> frames;
        for (const VerticalFrameEntry& e : page->sideFrames.Entries())
            frames.push_back(e.frame);
        std::vector<CSprite*> expected{&page->toolPage};
        if (c.layerFrame)
            expected.push_back(&page->layerPage);
        expected.push_back(&page->maskPage);
        expected.push_back(&page->historyPage);
        EXPECT_EQ(frames, expected);

        std::vector<std::pair<int, RECT>> buttons;
        for (const PanelItem* item : page->adjustPage.panel.items)
            buttons.push_back({item->id, item->rect});
        ASSERT_EQ(buttons.size(), c.buttons.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].first, c.buttons[i].first);
            EXPECT_TRUE(SameRect(buttons[i].second, c.buttons[i].second)) << buttons[i].first;
        }
        const PanelItem* menuButton = page->adjustPage.panel.FindItem(kAdjustButtonMenu);
        EXPECT_EQ(menuButton && menuButton->checked, !c.host);

        // Columns: adjust panel, edit view, side frames.
        const int w = page->Width();
        const int h = page->Height();
        const RECT adjust = page->adjustPage.rect.Load();
        const RECT view = page->editView.rect.Load();
        const RECT side = page->sideFrames.rect.Load();
        const RECT wantAdjust{0, 0, kAdjustPanelWidth, h};
        const RECT wantView{kAdjustPanelWidth, 0, w - kSideFramesWidth, h};
        const RECT wantSide{w - kSideFramesWidth, 0, w, h};
        EXPECT_TRUE(SameRect(adjust, wantAdjust));
        EXPECT_TRUE(SameRect(view, wantView));
        EXPECT_TRUE(SameRect(side, wantSide));
        frame.RemovePage(page);
    }
}

// The main window's tab frame in a 1024 x 768 window (the frame lies at 3, 40 and leaves 6 x 45).
class EditWorkspaceSmallScreenTest : public EditWorkspaceTest {
protected:
    EditWorkspaceSmallScreenTest()
    {
        width_ = 1024 - 6;
        height_ = 768 - 45;
    }
};

// On a 1024 x 768 screen the side column keeps history rows (the history frame is shown lower
// rather than folded to its title), a tall photo at best fit lies inside the canvas over an opaque
// canvas, and the fit follows the page to a new size until another zoom is chosen.
TEST_F(EditWorkspaceSmallScreenTest, HistoryRowsShowAndBestFitStaysInsideTheCanvasAcrossResizes)
{
    auto* page = new CSEditPage(u"tall.jpg");
    ASSERT_TRUE(AddFlatLayer(&page->Document(), 900, 1600, Px(9000, 30000, 50000), u"tall"));
    ASSERT_GE(frame.AddPage(page), 0);
    ASSERT_TRUE(page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0));
    page->RefreshView();
    ASSERT_TRUE(frame.SelectPage(page, false));
    Frames(2);

    for (const VerticalFrameEntry& e : page->sideFrames.Entries())
        EXPECT_TRUE(e.expanded) << "frame " << e.frame << " folded to its title";
    const RECT history = page->historyPage.rect.Load();
    EXPECT_GE(history.bottom - history.top, 100);
    EXPECT_LE(history.bottom, page->sideFrames.Height());

    CSEditView& view = page->editView;
    const auto fitsTheCanvas = [&] {
        const RECT image = view.ImageRectNow();
        return image.top >= kEditViewBarHeight && image.bottom <= view.Height() && image.left >= 0 &&
               image.right <= view.Width() && image.bottom - image.top > view.CanvasHeight() - 20;
    };
    ASSERT_LT(view.zoom, 1.0);
    EXPECT_TRUE(fitsTheCanvas()) << view.ImageRectNow().bottom << " below " << view.Height();
    // The canvas is opaque, down to its last row.
    {
        std::lock_guard<std::recursive_mutex> guard(view.lock);
        ASSERT_NE(view.backBuffer.data, nullptr);
        EXPECT_EQ(Bgra8PixelAddress(&view.backBuffer, 2, view.backBuffer.height - 1)[3], 255);
    }

    // A shorter window: the photo is fitted again.
    const double before = view.zoom;
    frame.SetRect(0, 0, width_, height_ - 150);
    Frames(2);
    EXPECT_LT(view.zoom, before);
    EXPECT_TRUE(fitsTheCanvas()) << view.ImageRectNow().bottom << " below " << view.Height();
    // A zoom the user chose is kept through the next resize.
    view.ZoomTo(0.5);
    frame.SetRect(0, 0, width_, height_);
    Frames(2);
    EXPECT_EQ(view.zoom, 0.5);
}

// The page as a user sees it on a real X server: three layers, a selection, four steps. The X
// screen's own picture is saved under the build folder and checked for the panels' rows.
class EditWorkspaceXvfbTest : public EditWorkspaceTest {
protected:
    EditWorkspaceXvfbTest()
    {
        width_ = 1100;
        height_ = 860;
    }
};

struct ColourCounts {
    int red = 0;
    int green = 0;
    int blue = 0;
    int light = 0;  // text-like: every channel bright
};

ColourCounts CountColours(const PixelBuffer& shot, int left, int top, int right, int bottom)
{
    ColourCounts n;
    for (int y = std::max(0, top); y < std::min(bottom, shot.height); ++y)
        for (int x = std::max(0, left); x < std::min(right, shot.width); ++x) {
            const uint8_t* p = Bgra8PixelAddress(&shot, x, y);
            const int b = p[0], g = p[1], r = p[2];
            n.red += r > 200 && g < 50 && b < 50;
            n.green += g > 200 && r < 50 && b < 50;
            n.blue += b > 200 && r < 50 && g < 50;
            n.light += r > 170 && g > 170 && b > 170;
        }
    return n;
}

TEST_F(EditWorkspaceXvfbTest, ScreenshotShowsTheLayerAndHistoryRows)
{
    if (!std::getenv("DV_XVFB"))
        GTEST_SKIP() << "runs under a virtual X server (edit_workspace_under_xvfb)";
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    auto* page = new CSEditPage(u"three layers");
    COVDoc& doc = page->Document();
    ASSERT_TRUE(AddFlatLayer(&doc, 300, 200, Px(65535, 0, 0), u"blue"));
    ASSERT_GE(frame.AddPage(page), 0);
    HistoryStore& history = page->History();
    ASSERT_TRUE(history.AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0));
    COVLayer* red = AddFlatLayer(&doc, 150, 100, Px(0, 0, 65535), u"red");
    ASSERT_NE(red, nullptr);
    red->x = 20;
    red->y = 20;
    ASSERT_TRUE(history.AddHistoryStep(kStepDocument, 0, u"red layer", false, 0, nullptr, 0));
    COVLayer* green = AddFlatLayer(&doc, 100, 100, Px(0, 65535, 0), u"green");
    ASSERT_NE(green, nullptr);
    green->x = 180;
    green->y = 80;
    ASSERT_TRUE(history.AddHistoryStep(kStepDocument, 0, u"green layer", false, 0, nullptr, 0));
    ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, 300, 200));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            doc.selection.data[y * 300 + x] = x >= 50 && x < 250 && y >= 40 && y < 160 ? 255 : 0;
    ASSERT_TRUE(history.AddHistoryStep(kStepDocument, 0, u"selection", false, 0, nullptr, 0));
    page->RefreshView();
    frame.SelectPage(page, false);
    for (const VerticalFrameEntry& e : page->sideFrames.Entries())
        ASSERT_TRUE(e.expanded) << "a frame collapsed: the window is too short for the column";
    Frames(6);

    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path folder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    fs::create_directories(folder);
    const fs::path shotFile = folder / "edit_workspace.png";
    const QPoint origin = native->mapToGlobal(QPoint(0, 0));
    POINT viewCentre;
    const RECT image = page->editView.ImageRectNow();
    page->editView.PointToWindow(&viewCentre, {(image.left + image.right) / 2, (image.top + image.bottom) / 2});
    ScopedPixelBuffer presented;
    ScopedPixelBuffer shot;
    // The X server shows the frame once the presented picture and the screen agree at the canvas.
    ASSERT_TRUE(WaitPumping(
        [&] {
            Frame();
            if (!window->host().presenter().CopyFrame(presented))
                return false;
            FreePixelBuffer(shot);
            if (std::system(("import -window root '" + shotFile.string() + "'").c_str()) != 0 ||
                !LoadBgra8Image(shot, shotFile))
                return false;
            const int sx = origin.x() + viewCentre.x;
            const int sy = origin.y() + viewCentre.y;
            if (sx >= shot.get()->width || sy >= shot.get()->height)
                return false;
            return std::equal(Bgra8PixelAddress(shot.get(), sx, sy), Bgra8PixelAddress(shot.get(), sx, sy) + 3,
                              Bgra8PixelAddress(presented.get(), viewCentre.x, viewCentre.y));
        },
        20000));

    // Layer rows, top layer first: each thumbnail shows its own layer's colour and no other's.
    CSLayerList& layers = page->layerPage.layerList;
    POINT layerTop;
    layers.PointToWindow(&layerTop, {0, 0});
    const int layerRow = layers.rowHeight.load();
    ASSERT_EQ(layers.RowCount(), 3);
    struct Expected {
        int ColourCounts::*colour;
        const char* name;
    };
    const Expected rows[] = {{&ColourCounts::green, "green"}, {&ColourCounts::red, "red"}, {&ColourCounts::blue, "blue"}};
    const int left = origin.x() + layerTop.x;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        const int top = origin.y() + layerTop.y + i * layerRow;
        ColourCounts n = CountColours(*shot.get(), left, top, left + layers.Width(), top + layerRow);
        EXPECT_GT(n.*(rows[i].colour), 40);
        EXPECT_EQ(n.red + n.green + n.blue, n.*(rows[i].colour));
        EXPECT_GT(n.light, 10);  // the layer's name
    }

    // History rows: four steps with their labels, nothing below them.
    CSHistoryList& steps = page->historyPage.list;
    POINT historyTop;
    steps.PointToWindow(&historyTop, {0, 0});
    const int stepRow = steps.rowHeight.load();
    ASSERT_EQ(steps.RowCount(), 4);
    ASSERT_GE(steps.Height(), 5 * stepRow);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const int top = origin.y() + historyTop.y + i * stepRow;
        const int hx = origin.x() + historyTop.x;
        const ColourCounts n = CountColours(*shot.get(), hx + kHistoryTextX, top + 2, hx + steps.Width() - 20, top + stepRow - 2);
        if (i < 4)
            EXPECT_GT(n.light, 10);
        else
            EXPECT_EQ(n.light, 0);
    }
}

}  // namespace
}  // namespace edit_workspace_test
