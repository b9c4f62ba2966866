// The run controller that the adjustment dialogs and the cut-out pages share: a burst of changes
// during a run cancels it and leaves one restart; a page's change spares another owner's run; the
// settle wait takes up a pending restart only where the owner still allows one.
#include "ui/run_controller.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/algorithm_thread.h"
#include "ui/engine_bridge.h"
#include "ui/sprite_message.h"
#include "ui_test_support.h"

namespace run_controller_test {
namespace {

// Runs until it is cancelled or released; the deadline only keeps a broken test from hanging.
class GateRun : public CAlgorithm {
public:
    int Run() override
    {
        ++entered;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!IsAlgorithmCancelled() && !release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        cancelled = IsAlgorithmCancelled();
        return cancelled.load() ? 0 : 1;
    }
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    std::atomic<bool> cancelled{false};
};

// A sprite that owns a controller and hands it the thread's reports, as a dialog or page does.
class RunOwner : public ColourSprite {
public:
    explicit RunOwner(RunController::CancelScope scope) : run(this, scope, 0) {}
    int64_t OnSpriteMessage(SpriteMessage* message) override
    {
        if (message->message != SM_ALGORITHM)
            return ColourSprite::OnSpriteMessage(message);
        const RunController::Report report = run.Read(message->wparam, message->lparam);
        if (report.finished)
            ends.push_back(report);
        run.MoveProgress(report.percent);
        return 0;
    }
    RunController run;
    std::vector<RunController::Report> ends;
};

class RunControllerTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        InstallToolkitEngineHost();
        window = std::make_unique<TestWindow>(HeadlessOptions(320, 200, 96, nullptr));
        OpenWindow(*window, 200, 100);
        ASSERT_TRUE(AlgorithmThread.Start(1));
    }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        PumpMessagesUntilIdle();
        window->DestroyWindow();
        window.reset();
        InstallEngineHost(nullptr);
        UiTest::TearDown();
    }
    std::unique_ptr<TestWindow> window;
};

TEST_F(RunControllerTest, ABurstOfChangesCancelsTheRunAndLeavesOneRestart)
{
    RunOwner owner(RunController::CancelScope::AnyRun);
    AddTopLevel(*window, owner, {0, 0, 10, 10}, 1);
    GateRun gate;
    ASSERT_TRUE(owner.run.Start(&gate, nullptr, nullptr, nullptr, 3));
    ASSERT_TRUE(WaitPumping([&] { return gate.entered.load() == 1; }));
    for (int change = 0; change < 3; ++change)
        EXPECT_TRUE(owner.run.Supersede());
    EXPECT_TRUE(owner.run.Busy());

    ASSERT_TRUE(WaitPumping([&] { return !owner.run.InFlight(); }));
    EXPECT_TRUE(gate.cancelled.load());
    ASSERT_EQ(owner.ends.size(), 1u);
    EXPECT_TRUE(owner.ends[0].wasInFlight);
    EXPECT_EQ(owner.ends[0].job, 3);
    EXPECT_EQ(owner.ends[0].result, 0);
    EXPECT_TRUE(owner.run.TakeRestart());
    EXPECT_FALSE(owner.run.TakeRestart());
    EXPECT_EQ(owner.run.RunsStarted(), 1);
    EXPECT_EQ(owner.run.RunsCompleted(), 1);
    EXPECT_EQ(owner.run.Progress(), 0);
    // Nothing in flight: the next change starts at once, with no restart left behind.
    EXPECT_FALSE(owner.run.Supersede());
    EXPECT_FALSE(owner.run.RestartPending());
}

TEST_F(RunControllerTest, APagesChangeSparesAnotherOwnersRun)
{
    struct Case {
        RunController::CancelScope scope;
        bool cancelsOther;
    } cases[] = {{RunController::CancelScope::AnyRun, true}, {RunController::CancelScope::OwnRun, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelsOther ? "any run" : "own run");
        RunOwner owner(c.scope);
        ColourSprite bystander;
        AddTopLevel(*window, owner, {0, 0, 10, 10}, 1);
        AddTopLevel(*window, bystander, {20, 0, 30, 10}, 2);
        // The owner's run has left the thread, its report not yet handled: it is still in flight.
        GateRun quick;
        quick.release = true;
        ASSERT_TRUE(owner.run.Start(&quick, nullptr, nullptr, nullptr, 0));
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
        GateRun other;
        AlgorithmNotifySprite = &bystander;
        ASSERT_TRUE(StartAlgorithm(&other, nullptr, nullptr, nullptr, 0));
        ASSERT_TRUE(test_support::WaitUntil([&] { return other.entered.load() == 1; }));
        const uint32_t cancelsBefore = AlgorithmThread.cancelRequests.load();

        EXPECT_TRUE(owner.run.Supersede());
        EXPECT_EQ(AlgorithmThread.cancelRequests.load() != cancelsBefore, c.cancelsOther);
        other.release = true;
        ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
        EXPECT_EQ(other.cancelled.load(), c.cancelsOther);
        ASSERT_TRUE(WaitPumping([&] { return !owner.run.InFlight(); }));
        EXPECT_TRUE(owner.run.TakeRestart());
        PumpMessagesUntilIdle();
    }
}

TEST_F(RunControllerTest, SettleTakesUpAPendingRestartOnlyWhereTheOwnerAllowsIt)
{
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "restart allowed" : "closing");
        RunOwner owner(RunController::CancelScope::AnyRun);
        AddTopLevel(*window, owner, {0, 0, 10, 10}, 1);
        GateRun first;
        GateRun again;
        again.release = true;
        ASSERT_TRUE(owner.run.Start(&first, nullptr, nullptr, nullptr, 0));
        ASSERT_TRUE(test_support::WaitUntil([&] { return first.entered.load() == 1; }));
        ASSERT_TRUE(owner.run.Supersede());

        int restarts = 0;
        EXPECT_TRUE(owner.run.Settle(window.get(), 60000, [&] { return allowed; }, [&] {
            ++restarts;
            EXPECT_FALSE(owner.run.RestartPending());
            EXPECT_TRUE(owner.run.Start(&again, nullptr, nullptr, nullptr, 1));
        }));
        EXPECT_EQ(restarts, allowed ? 1 : 0);
        EXPECT_FALSE(owner.run.Busy());
        EXPECT_EQ(owner.run.RunsStarted(), allowed ? 2 : 1);
        EXPECT_EQ(owner.run.RunsCompleted(), owner.run.RunsStarted());
        EXPECT_EQ(again.entered.load(), allowed ? 1 : 0);
        PumpMessagesUntilIdle();
    }
}

}  // namespace
}  // namespace run_controller_test
