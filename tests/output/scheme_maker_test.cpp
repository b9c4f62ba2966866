// The scheme maker in a headless window with real clicks: choosing and removing steps (the last
// one stays), storing the list as a scheme file, applying it through the batch hook, the greyed
// apply button without one, and the history panel's robot opening the maker. The drawn dialog is
// saved as a screenshot.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/services.h"
#include "app/history_page.h"
#include "core/byte_io.h"
#include "formats/pixel_file.h"
#include "output/output.h"
#include "output/output_test_support.h"
#include "output/scheme_maker.h"
#include "platform/file_dialog.h"
#include "support/toolkit_save_dialog.h"
#include "tests/app/app_test_support.h"
#include "tests/ui/dialog_test_support.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"

namespace scheme_maker_test {
namespace {

namespace fs = std::filesystem;

HistoryStep Step(const char16_t* label, uint16_t id, std::vector<uint8_t> params)
{
    HistoryStep step;
    step.stepId = id;
    step.replayable = 1;
    step.paramSize = static_cast<int32_t>(params.size());
    std::copy(params.begin(), params.end(), step.params);
    for (int i = 0; label[i] && i < kStepLabelUnits - 1; ++i)
        step.label[i] = label[i];
    return step;
}

std::vector<uint8_t> Brightness()
{
    std::vector<uint8_t> block(12, 0);
    StoreLE16(block.data(), 12);
    StoreLE32(block.data() + 4, 20);
    return block;
}

class SchemeMakerTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // An earlier test of the process may have installed the batch dialog; each test here says
        // whether it has one.
        services.schemeBatch = nullptr;
        steps_ = {Step(u"Brightness", 18, Brightness()), Step(u"Rotate right", 2, {}), Step(u"Mirror", 4, {})};
        SetFileDialogResponder([this](const FileDialogRequest& request, fs::path* chosen, int*) {
            suggested_ = request.suggested;
            *chosen = folder_.path() / "mine";
            return OpenFileAnswer::kChosen;
        });
    }
    void TearDown() override
    {
        SetFileDialogResponder(nullptr);
        DialogTest::TearDown();
    }
    CMakeBatchDlg* Maker()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CMakeBatchDlg*>(window->popupStack.back());
    }
    void Settle()
    {
        for (int i = 0; i < 12; ++i)
            FrameAndPaint(*window, clock.now += 50);
    }
    void ClickRow(CMakeBatchDlg* maker, int row)
    {
        RECT own{0, 0, maker->list->Width(), maker->list->Height()};
        RECT r;
        maker->list->RectToWindow(&r, &own);
        const int x = r.left + 40, y = r.top + kTreeDefaultRowHeight * row + kTreeDefaultRowHeight / 2;
        Click(x, y);
        FrameAndPaint(*window, clock.now += 50);
    }
    void ClickControl(CMakeBatchDlg* maker, int id)
    {
        ClickSprite(maker->GetControl(id));
        FrameAndPaint(*window, clock.now += 50);
    }
    bool RemoveUsable(CMakeBatchDlg* maker)
    {
        auto* button = dynamic_cast<CMessageSprite*>(maker->GetControl(kMakeBatchRemoveId));
        return button && button->enabled.load() && button->opacity.load() == 255;
    }
    void SaveShot(const char* name)
    {
        ScopedPixelBuffer frame;
        ASSERT_TRUE(WaitPumping([&] { return window->host().presenter().CopyFrame(frame); }));
        SaveOutputScreenshot(frame, name);
        // The dialog is drawn: the frame is not a blank window.
        int lit = 0;
        for (int32_t i = 0; i + 3 < frame->byteCount; i += 4)
            lit += frame->data[i] + frame->data[i + 1] + frame->data[i + 2] > 60;
        EXPECT_GT(lit, 1000);
    }

    ScratchFolder folder_;
    std::vector<HistoryStep> steps_;
    fs::path suggested_;
};

TEST_F(SchemeMakerTest, RemoveSaveAndApplyWithRealClicks)
{
    std::unique_ptr<SchemeData> applied;
    services.schemeBatch = [&](COVDoc*, std::unique_ptr<SchemeData> scheme) { applied = std::move(scheme); };
    bool scripted = false;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        CMakeBatchDlg* maker = Maker();
        ASSERT_NE(maker, nullptr);
        Settle();
        SaveShot("scheme_maker.png");
        ASSERT_EQ(maker->list->RowCount(), 3);
        EXPECT_FALSE(RemoveUsable(maker));  // nothing selected

        // The first of three goes: the other two stay in order, nothing selected.
        ClickRow(maker, 0);
        EXPECT_EQ(maker->list->selected.load(), 0);
        EXPECT_TRUE(RemoveUsable(maker));
        ClickControl(maker, kMakeBatchRemoveId);
        ASSERT_EQ(maker->steps.size(), 2u);
        EXPECT_EQ(maker->steps[0].stepId, 2);
        EXPECT_EQ(maker->steps[1].stepId, 4);
        EXPECT_EQ(maker->list->RowCount(), 2);
        EXPECT_EQ(maker->list->selected.load(), -1);
        EXPECT_FALSE(RemoveUsable(maker));

        // Stored into the user's folder of schemes; the dialog stays open.
        ClickControl(maker, kMakeBatchSaveId);
        EXPECT_EQ(suggested_.parent_path(), UserSchemesFolder());
        const std::vector<uint8_t> expected = {6, 0, 0, 0, 2, 0, 0, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0, 0};
        EXPECT_EQ(ReadBytes(folder_.path() / "mine.ovscm"), expected);

        // Down to one step, which can never be removed.
        ClickRow(maker, 1);
        ClickControl(maker, kMakeBatchRemoveId);
        ASSERT_EQ(maker->steps.size(), 1u);
        ClickRow(maker, 0);
        EXPECT_EQ(maker->list->selected.load(), 0);
        EXPECT_FALSE(RemoveUsable(maker));
        ClickControl(maker, kMakeBatchRemoveId);
        EXPECT_EQ(maker->steps.size(), 1u);
        SaveShot("scheme_maker_one_step.png");
        scripted = true;
        ClickControl(maker, 1);
    });
    RunSchemeMaker(nullptr, steps_);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(scripted);
    ASSERT_NE(applied, nullptr);
    ASSERT_EQ(applied->steps.size(), 1u);
    EXPECT_EQ(applied->steps[0]->stepId, 2);
    EXPECT_FALSE(applied->name.empty());
    // The history's own copies are untouched.
    EXPECT_EQ(steps_.size(), 3u);
}

// Under the toolkit's own dialog (ctest output_toolkit_file_dialog): "good4" typed where
// good4.ovscm exists asks about that file, and "x.OVSCM", an extension in capitals, is the name
// written and the one asked about.
TEST_F(SchemeMakerTest, ToolkitFileDialogAsksBeforeReplacingTheNameItWrites)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    SetFileDialogResponder(nullptr);
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string oldDataHome = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    const fs::path schemes = UserSchemesFolder();
    fs::create_directories(schemes);
    for (const char* existing : {"good4.ovscm", "x.OVSCM"})
        std::ofstream(schemes / existing) << "kept";
    test_support::ToolkitSaveDialogUser user({{"good4"}, {"x.OVSCM", -1, true}});
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        CMakeBatchDlg* maker = Maker();
        ASSERT_NE(maker, nullptr);
        Settle();
        ClickControl(maker, kMakeBatchSaveId);
        ClickControl(maker, kMakeBatchSaveId);
        Key(Qt::Key_Escape);
    });
    RunSchemeMaker(nullptr, steps_);
    if (dataHome)
        setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(user.seen.size(), 2u);
    const char* asked[] = {"good4.ovscm ", "x.OVSCM "};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(user.seen[i].stuck);
        EXPECT_EQ(fs::path(user.seen[i].folder.toStdString()), schemes);
        EXPECT_EQ(user.seen[i].questions.size(), 1);
        for (const QString& question : user.seen[i].questions)
            EXPECT_TRUE(question.startsWith(QString::fromUtf8(asked[i]))) << question.toStdString();
    }
    EXPECT_EQ(ReadBytes(schemes / "good4.ovscm"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(ReadBytes(schemes / "x.OVSCM").size(), 22u + 10u + 10u) << "the three steps";
    EXPECT_FALSE(fs::exists(schemes / "x.OVSCM.ovscm"));
}

TEST_F(SchemeMakerTest, ApplyIsGreyedWithoutTheBatchDialog)
{
    ScriptedResponder script;
    int endAfterOk = -1;
    script.AtDepth(1, [&] {
        CMakeBatchDlg* maker = Maker();
        ASSERT_NE(maker, nullptr);
        Settle();
        auto* apply = dynamic_cast<CMessageSprite*>(maker->GetControl(1));
        ASSERT_NE(apply, nullptr);
        EXPECT_EQ(apply->opacity.load(), 100);
        ClickControl(maker, 1);
        Key(Qt::Key_Return);
        endAfterOk = maker->EndCode();
        Key(Qt::Key_Escape);
    });
    RunSchemeMaker(nullptr, steps_);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(endAfterOk, 0);
}

TEST_F(SchemeMakerTest, StoringToldWhenRefusedOrUnwritable)
{
    // The target folder does not exist: nothing can be written there.
    SetFileDialogResponder([this](const FileDialogRequest&, fs::path* chosen, int*) {
        *chosen = folder_.path() / "gone" / "x.ovscm";
        return OpenFileAnswer::kChosen;
    });
    steps_.push_back(Step(u"Instant filter", 36, {'/', 0, 'a', 0, 0, 0}));
    std::vector<std::u16string> told;
    auto readBox = [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        told.push_back(box->text);
        Key(Qt::Key_Escape);
    };
    // The boxes open inside the script's own step: a second responder answers them.
    ScriptedResponder boxes;
    boxes.AtDepth(2, readBox).When([&] { return ModalDialogDepth.load() == 1; }, [] {}).AtDepth(2, readBox);
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        CMakeBatchDlg* maker = Maker();
        ASSERT_NE(maker, nullptr);
        Settle();
        ClickControl(maker, kMakeBatchSaveId);  // the nested scheme is refused
        ClickRow(maker, 3);
        ClickControl(maker, kMakeBatchRemoveId);
        ClickControl(maker, kMakeBatchSaveId);  // now the folder refuses the file
        Key(Qt::Key_Escape);
    });
    RunSchemeMaker(nullptr, steps_);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(boxes.Done());
    ASSERT_EQ(told.size(), 2u);
    // The refusal names the gallery filter the user applied.
    EXPECT_EQ(told[0], FormatText(Resources.Text(u"SchemecannotcontainsScheme"), {u"Instant filter"}));
    EXPECT_NE(told[0].find(u"Instant filter"), std::u16string::npos);
    // The refusal says what the system said.
    const std::string cause = std::strerror(ENOENT);
    EXPECT_NE(told[1].find(std::u16string(cause.begin(), cause.end())), std::u16string::npos)
        << std::string(told[1].begin(), told[1].end());
    EXPECT_FALSE(fs::exists(folder_.path() / "gone"));
}

TEST_F(SchemeMakerTest, HistoryRobotOpensTheMaker)
{
    InstallOutput(services);
    ASSERT_TRUE(services.schemeRunner);
    std::vector<size_t> listed;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        CMakeBatchDlg* maker = Maker();
        ASSERT_NE(maker, nullptr);
        listed.push_back(maker->steps.size());
        Key(Qt::Key_Escape);
    });
    services.schemeRunner(nullptr, steps_);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(listed, std::vector<size_t>{3});
}

}  // namespace
}  // namespace scheme_maker_test
