// The toolkit's engine host: a real algorithm run on the algorithm thread reports progress and
// completion to a sprite as SM_ALGORITHM, and the tile workers end with the window.
#include "ui/engine_bridge.h"

#include "core/algorithm_thread.h"

#include <thread>
#include "support/image_fixtures.h"
#include "ui_test_support.h"

namespace engine_bridge_test {
namespace {

class InvertRows : public CAlgorithm {
public:
    int Run() override
    {
        MakeTiles(0, 4);
        RunTiles(this);
        return success ? 1 : 0;
    }
    int ProcessTile(AlgorithmTile* tile) override
    {
        for (int y = tile->first; y < tile->end; ++y) {
            const int row = tile->inBuf == source ? y : y - tile->inFirst;
            for (int x = 0; x < tile->inBuf->width; ++x) {
                const Bgra16Pixel& in = Bgra16Row(tile->inBuf, row)[x];
                Bgra16Pixel& out = Bgra16Row(tile->outBuf, row)[x];
                out = {static_cast<uint16_t>(65535 - in.b), in.g, in.r, in.a};
            }
        }
        return 1;
    }
};

class EngineBridgeTest : public UiTest {
protected:
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        InstallEngineHost(nullptr);
        UiTest::TearDown();
    }
};

TEST_F(EngineBridgeTest, AlgorithmProgressAndCompletionReachTheSprite)
{
    InstallToolkitEngineHost();
    EventWaitClock clock;
    auto window = std::make_unique<TestWindow>(HeadlessOptions(320, 200, 96, &clock));
    OpenWindow(*window, 200, 100);
    EXPECT_TRUE(CurrentEngineHost()->IsMainWindowAlive());
    ColourSprite dialog;
    AddTopLevel(*window, dialog, {0, 0, 10, 10}, 1);

    ASSERT_TRUE(AlgorithmThread.Start(2));
    ScopedPixelBuffer source, destination;
    ASSERT_TRUE(AllocBgra16Buffer(source, 8, 32));
    ASSERT_TRUE(AllocBgra16Buffer(destination, 8, 32));
    for (int i = 0; i < source->pixelCount; ++i)
        Bgra16Pixels(source)[i] = {static_cast<uint16_t>(i * 100), 1, 2, 65535};
    InvertRows algorithm;
    AlgorithmNotifySprite = &dialog;
    ASSERT_TRUE(StartAlgorithm(&algorithm, source, destination, nullptr, 7));
    ASSERT_TRUE(AlgorithmThread.WaitUntilIdle(60000));
    // Messages posted by the workers arrive when the UI thread gets to them.
    ASSERT_TRUE(WaitPumping([&] {
        for (const SpriteMessage& m : dialog.Received())
            if (m.message == SM_ALGORITHM && m.wparam == 1007)
                return true;
        return false;
    }));
    PumpMessagesUntilIdle();

    const auto received = dialog.Received();
    ASSERT_FALSE(received.empty());
    const SpriteMessage& last = received.back();
    EXPECT_EQ(last.message, SM_ALGORITHM);
    EXPECT_EQ(last.wparam, 1007);  // job code + 1000
    EXPECT_EQ(last.lparam, 1);
    EXPECT_EQ(last.target, &dialog);
    int progress = 0;
    for (size_t i = 0; i + 1 < received.size(); ++i) {
        EXPECT_EQ(received[i].message, SM_ALGORITHM);
        EXPECT_GE(received[i].wparam, 0);
        EXPECT_LE(received[i].wparam, 100);
        ++progress;
    }
    EXPECT_GT(progress, 0);  // 8 tiles report their share
    EXPECT_EQ(Bgra16Pixels(destination)[3].b, 65535 - 300);

    // Closing the window ends the polling tile workers, whose exit events the window waits for.
    window->DestroyWindow();
    EXPECT_FALSE(CurrentEngineHost()->IsMainWindowAlive());
    EXPECT_EQ(clock.timedOut.load(), 0);  // every worker signalled its exit
    EXPECT_GE(clock.signalled.load(), 1);
    EXPECT_EQ(AlgorithmThread.WorkerCount(), 0);
    EXPECT_EQ(CurrentEngineHost()->RegisterThreadEvent(), nullptr);
    dialog.~ColourSprite();
    new (&dialog) ColourSprite;
    window.reset();
    ASSERT_TRUE(BuildBlendTables());
}

TEST_F(EngineBridgeTest, KeepUiAlivePaintsFinishedCellsOnlyOnTheUiThread)
{
    InstallToolkitEngineHost();
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 128, 64);
    ColourSprite sprite({0, 0, 90, 255});
    AddTopLevel(window, sprite, {0, 0, 64, 64}, 1);
    std::thread render([&] { window.RenderFrame(1); });  // stands in for the render thread
    render.join();
    ASSERT_TRUE(window.host().presenter().PaintRequested());

    std::thread other([] { CurrentEngineHost()->KeepUiAlive(); });
    other.join();
    EXPECT_TRUE(window.host().presenter().PaintRequested());  // a worker never paints

    const uint64_t paints = window.host().presenter().PaintCount();
    CurrentEngineHost()->KeepUiAlive();  // no message pumping: the wait itself presents
    EXPECT_GT(window.host().presenter().PaintCount(), paints);
    EXPECT_FALSE(window.host().presenter().PaintRequested());
}

TEST_F(EngineBridgeTest, CompletionForADestroyedDialogIsDropped)
{
    InstallToolkitEngineHost();
    TestWindow window(HeadlessOptions());
    OpenWindow(window, 200, 100);
    auto* dialog = new ColourSprite;
    AddTopLevel(window, *dialog, {0, 0, 10, 10}, 1);
    EXPECT_EQ(PostEngineSpriteMessage(dialog, SM_ALGORITHM, 1000, 1), 1);
    delete dialog;
    PumpMessagesUntilIdle();  // nothing is called on the dead sprite (the address checker watches)
    EXPECT_EQ(window.PendingSpriteMessages(), 0);
    EXPECT_EQ(PostEngineSpriteMessage(dialog, SM_ALGORITHM, 1000, 1), 0);
}

}  // namespace
}  // namespace engine_bridge_test
