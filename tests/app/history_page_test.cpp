// The history panel driven by real clicks: rows follow the store, a click on a row goes to its step
// and dims the later ones, the buttons undo and redo, and the robot gathers the replayable steps.
#include <gtest/gtest.h>

#include "algorithms/resample/geometry_steps.h"
#include "app/history_page.h"
#include "panel_test_support.h"

namespace history_page_test {
namespace {

class HistoryPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_TRUE(MakeThreeLayerDoc(&doc));
        ASSERT_TRUE(OpenHistory()) << store.Error();
        snapshots.push_back(Snapshot(doc));
        page.SetHistory(&store);
        page.SetDocument(&doc);
        page.dropTool = [this] { ++drops; };
        store.onChanged = [this] { page.RefreshList(); };
        AddChild(background, page, {100, 20, 300, 320});
        page.RefreshList();
        Frame();
    }
    void TearDown() override
    {
        PanelTest::TearDown();
    }

    // Records edits of the fixed sequence, keeping what each step restores.
    void RecordEdits(int count)
    {
        for (int n = 0; n < count; ++n) {
            const Edit edit = ApplyEdit(&doc, n);
            ASSERT_TRUE(RecordEdit(&store, edit, n)) << store.Error();
            snapshots.push_back(Snapshot(doc));
        }
        Frame();
    }
    void RecordStep(bool replayable, uint16_t id)
    {
        uint8_t params[8] = {8, 0, 0, 0, 1, 2, 3, 4};
        ASSERT_TRUE(store.AddHistoryStep(kStepAttributes, -1, u"step", replayable, id, params, sizeof params));
    }
    void ClickRow(int row) { ClickAt(&page.list, {60, row * page.list.rowHeight.load() + 10}); }
    void ClickButton(int id)
    {
        const RECT r = page.buttons.FindItem(id)->rect;
        ClickAt(&page.buttons, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    // Grey of the brightest text pixel of an unselected row (the list's frame line left out).
    int RowTextGrey(int row)
    {
        std::lock_guard<std::recursive_mutex> guard(page.list.lock);
        const PixelBuffer& b = page.list.backBuffer;
        const int rh = page.list.rowHeight.load();
        int grey = 0;
        for (int y = std::max(1, row * rh); y < (row + 1) * rh && y < b.height; ++y)
            for (int x = kHistoryTextX; x < b.width - 20; ++x)
                grey = std::max<int>(grey, Bgra8PixelAddress(&b, x, y)[1]);
        return grey;
    }

    CSHistoryPage page;
    std::vector<std::vector<uint8_t>> snapshots;
    int drops = 0;
};

}  // namespace

TEST_F(HistoryPageTest, ClickingARowGoesToItsStepAndDimsTheLaterOnes)
{
    RecordEdits(4);
    ASSERT_EQ(page.list.RowCount(), 5);
    EXPECT_EQ(page.list.selected.load(), 4);
    // The box renderer draws every character at coverage 200: 255 x 200 / 256 bright, 160 x 200 / 256 dim.
    EXPECT_EQ(RowTextGrey(3), 199);

    ClickRow(1);
    EXPECT_EQ(store.CurrentIndex(), 1);
    EXPECT_EQ(page.list.selected.load(), 1);
    EXPECT_EQ(FirstDifference(Snapshot(doc), snapshots[1]), "same");
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(RowTextGrey(0), 199);
    for (int row = 2; row <= 4; ++row)
        EXPECT_EQ(RowTextGrey(row), 125) << "row " << row;

    // Going forward replays up to the clicked step.
    ClickRow(3);
    EXPECT_EQ(store.CurrentIndex(), 3);
    EXPECT_EQ(FirstDifference(Snapshot(doc), snapshots[3]), "same");
    EXPECT_EQ(RowTextGrey(4), 125);
    EXPECT_EQ(RowTextGrey(2), 199);

    // A new edit cuts the dimmed rows.
    ASSERT_TRUE(RecordEdit(&store, ApplyEdit(&doc, 9), 9));
    Frame();
    EXPECT_EQ(page.list.RowCount(), 5);
    EXPECT_EQ(page.list.selected.load(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(RowTextGrey(row), 199) << "row " << row;
}

TEST_F(HistoryPageTest, ButtonsUndoAndRedoOneStepAndStopAtTheEnds)
{
    RecordEdits(2);
    struct Case {
        int button;
        int expected;
    };
    const Case cases[] = {
        {kHistoryButtonRedo, 2},  // already at the last step
        {kHistoryButtonUndo, 1}, {kHistoryButtonUndo, 0},
        {kHistoryButtonUndo, 0},  // already at the first step
        {kHistoryButtonRedo, 1}, {kHistoryButtonRedo, 2},
    };
    int expectedDrops = 0;
    for (const Case& c : cases) {
        const int from = store.CurrentIndex();
        const std::vector<uint8_t> shown = Snapshot(doc);
        ClickButton(c.button);
        EXPECT_EQ(store.CurrentIndex(), c.expected) << "button " << c.button;
        // A replay gives the step's stored document; a press at either end leaves the document alone.
        const std::vector<uint8_t>& expected = c.expected == from ? shown : snapshots[static_cast<size_t>(c.expected)];
        EXPECT_EQ(FirstDifference(Snapshot(doc), expected), "same") << "button " << c.button;
        EXPECT_EQ(page.list.selected.load(), c.expected);
        EXPECT_EQ(drops, ++expectedDrops) << "every press drops the tool";
    }
    // The edit menu's undo arrives as the same press, posted without a sender.
    PostSpriteMessage(&page, SM_PANEL_CLICK, kHistoryButtonUndo, 0);
    Frame();
    EXPECT_EQ(store.CurrentIndex(), 1);
}

TEST_F(HistoryPageTest, ClickingTheCurrentRowDoesNothingAndAToolStepKeepsTheTool)
{
    RecordEdits(1);
    ClickRow(1);
    EXPECT_EQ(store.CurrentIndex(), 1);
    EXPECT_EQ(drops, 0);

    // Step 1 made by tool 7 (a rectangle step carries its tool's id).
    const StepRect rect{0, 0, 2, 2};
    ASSERT_TRUE(store.AddHistoryStep(kStepLayerRect, 0, u"brush", false, 7, &rect, sizeof rect));
    Frame();
    page.currentToolId = [] { return 7; };
    EXPECT_TRUE(page.IsToolStep(2));
    EXPECT_FALSE(page.IsToolStep(-1));
    ClickRow(0);
    EXPECT_EQ(store.CurrentIndex(), 0);
    EXPECT_EQ(drops, 1);
    ClickRow(2);
    EXPECT_EQ(store.CurrentIndex(), 2);
    EXPECT_EQ(drops, 1) << "the tool that made the step stays";
}

TEST_F(HistoryPageTest, RobotButtonIsEnabledExactlyWithAReplayableStep)
{
    int runs = 0;
    services.schemeRunner = [&](COVDoc*, std::vector<HistoryStep>& steps) {
        ++runs;
        EXPECT_EQ(steps.size(), 1u);
    };
    RecordEdits(2);
    EXPECT_FALSE(page.buttons.FindItem(kHistoryButtonRobot)->enabled);
    EXPECT_FALSE(page.AnyReplayableStep());
    ClickButton(kHistoryButtonRobot);
    EXPECT_EQ(runs, 0);
    RecordStep(true, 3);
    EXPECT_TRUE(page.buttons.FindItem(kHistoryButtonRobot)->enabled);
    ClickButton(kHistoryButtonRobot);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(page.list.NodeAt(3)->icon, page.replayMark.get());
    EXPECT_EQ(page.list.NodeAt(2)->icon, nullptr);
    // Undo keeps the step in the list, so the robot stays available.
    ClickButton(kHistoryButtonUndo);
    EXPECT_TRUE(page.buttons.FindItem(kHistoryButtonRobot)->enabled);
    // A new edit cuts it.
    RecordStep(false, 0);
    EXPECT_FALSE(page.buttons.FindItem(kHistoryButtonRobot)->enabled);
}

TEST_F(HistoryPageTest, RobotGathersReplayableStepsAndAsksWhereTheSequenceBreaks)
{
    struct StepSpec {
        bool replayable;
        uint16_t id;
    };
    struct Case {
        const char* name;
        std::vector<StepSpec> steps;      // after the opening step
        std::vector<bool> sizeAnswers;    // one per image-size question, in order
        const char16_t* messageKey;       // the message box expected, or null
        bool answerYes;
        int handedSteps;                  // -1: the scheme maker never runs
    };
    const Case cases[] = {
        {"curve, crop, sharpen: the gap is confirmed", {{true, 3}, {false, 0}, {true, 5}}, {}, u"NoAutomationwarning",
         true, 2},
        {"the gap refused", {{true, 3}, {false, 0}, {true, 5}}, {}, u"NoAutomationwarning", false, -1},
        {"an unreplayable step before the first replayable one is no gap", {{false, 0}, {true, 3}}, {}, nullptr, true, 1},
        {"nothing replayable", {{false, 0}}, {}, u"NoAutomation", true, -1},
        {"two size steps, both answered", {{true, 12}, {true, 3}, {true, 12}}, {true, true}, nullptr, true, 3},
        {"the first size question cancelled", {{true, 12}, {true, 12}}, {false}, nullptr, true, -1},
    };
    for (const Case& c : cases) {
        store.ClearHistorySteps();
        ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"Open", false, 0, nullptr, 0));
        for (const StepSpec& spec : c.steps)
            RecordStep(spec.replayable, spec.id);
        size_t asked = 0;
        services.imageSizeQuestion = [&](HistoryStep* step) {
            EXPECT_EQ(step->stepId, kImageSizeStep.id) << c.name;
            return asked < c.sizeAnswers.size() && c.sizeAnswers[asked++];
        };
        int handed = -1;
        services.schemeRunner = [&](COVDoc*, std::vector<HistoryStep>& steps) {
            handed = static_cast<int>(steps.size());
            for (const HistoryStep& step : steps)
                EXPECT_TRUE(step.replayable) << c.name;
        };
        std::u16string shown;
        ScriptedResponder responder;
        if (c.messageKey)
            responder.AtDepth(1, [&] {
                shown = OpenMessage();
                auto* box = dynamic_cast<CDialogSprite*>(window->popupStack.back());
                const int id = c.messageKey == std::u16string(u"NoAutomation") ? 1 : c.answerYes ? kMessageYesId : kMessageNoId;
                SendClick(native, box->GetControl(id));
            });
        page.RunRobot();
        EXPECT_EQ(handed, c.handedSteps) << c.name;
        EXPECT_EQ(asked, c.sizeAnswers.size()) << c.name;
        EXPECT_EQ(shown, c.messageKey ? Text(c.messageKey) : std::u16string()) << c.name;
        EXPECT_TRUE(responder.Done()) << c.name;
    }
}
}  // namespace history_page_test
