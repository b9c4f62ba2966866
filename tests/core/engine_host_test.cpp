// Installing, replacing and removing the engine host while other threads are calling it: a call in
// progress always finishes on a live host, and the host can be destroyed once uninstalled.
#include "core/engine_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_engine_host.h"
#include "support/wait_until.h"

namespace engine_host_test {
namespace {

using test_support::WaitUntil;

// A host whose PostSpriteMessage holds the caller until released, then reads its own state: on a
// host destroyed meanwhile that read is a use after free.
class HeldHost final : public EngineHost {
public:
    int PostSpriteMessage(CSprite*, int32_t, int64_t wParam, int64_t, CSprite*) override
    {
        entered = true;
        WaitUntil([this] { return released.load(); });
        *callSawUninstallReturn = uninstallReturned->load();
        return static_cast<int>(wParam) + offset;
    }
    std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override { return nullptr; }
    bool IsMainWindowAlive() override { return true; }

    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    const std::atomic<bool>* uninstallReturned = nullptr;
    std::atomic<bool>* callSawUninstallReturn = nullptr;
    int offset = 1000;
};

TEST(EngineHost, ReplacingWaitsForTheCallInProgressWhileNewCallsReachTheNewHost)
{
    for (const bool withReplacement : {false, true}) {
        SCOPED_TRACE(withReplacement ? "replaced" : "uninstalled");
        std::atomic<bool> uninstallReturned{false};
        std::atomic<bool> callSawUninstallReturn{false};
        auto held = std::make_unique<HeldHost>();
        HeldHost* heldHost = held.get();
        heldHost->uninstallReturned = &uninstallReturned;
        heldHost->callSawUninstallReturn = &callSawUninstallReturn;
        InstallEngineHost(heldHost);

        std::atomic<int> heldResult{0};
        std::thread caller([&] { heldResult = PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 7, 0); });
        ASSERT_TRUE(WaitUntil([&] { return heldHost->entered.load(); }));

        FakeEngineHost* replacement = nullptr;
        std::unique_ptr<FakeEngineHost> made;
        std::thread uninstaller([&] {
            if (withReplacement) {
                made = std::make_unique<FakeEngineHost>();  // installs itself
                replacement = made.get();
            } else {
                InstallEngineHost(nullptr);
            }
            held.reset();
            uninstallReturned = true;
        });
        ASSERT_TRUE(WaitUntil([] { return EngineHostUninstallsWaiting() == 1; }));
        EXPECT_FALSE(uninstallReturned.load());

        // The old host is out of reach for new calls at once; they do not wait for the held one.
        EXPECT_EQ(PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 5, 0), withReplacement ? 1 : 0);

        heldHost->released = true;  // the uninstaller destroys it only after the call returns
        caller.join();
        uninstaller.join();
        EXPECT_EQ(heldResult.load(), 1007);
        EXPECT_FALSE(callSawUninstallReturn.load());
        EXPECT_TRUE(uninstallReturned.load());
        EXPECT_EQ(EngineHostUninstallsWaiting(), 0);
        if (withReplacement) {
            ASSERT_NE(replacement, nullptr);
            ASSERT_EQ(replacement->Messages().size(), 1u);
            EXPECT_EQ(replacement->Messages()[0].wParam, 5);
            EXPECT_EQ(CurrentEngineHost().get(), replacement);
        }
        made.reset();
        EXPECT_FALSE(CurrentEngineHost());
    }
}

TEST(EngineHost, AHostCallThatUninstallsItsOwnHostReturns)
{
    class SelfRemoving final : public EngineHost {
    public:
        int PostSpriteMessage(CSprite*, int32_t, int64_t wParam, int64_t, CSprite*) override
        {
            if (wParam == 1)
                return 1;
            // Nested call on the same thread, then the uninstall: neither may wait for this call.
            PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 1, 0);
            InstallEngineHost(nullptr);
            return 1;
        }
        std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override { return nullptr; }
        bool IsMainWindowAlive() override { return true; }
    } host;
    InstallEngineHost(&host);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 2, 0); });
    const bool returned = WaitUntil([&] { return result.load() != -1; });
    if (!returned) {
        caller.detach();  // deadlocked: the rest of the run cannot reuse the host
        FAIL() << "an uninstall from inside a host call waited for that call";
    }
    caller.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_FALSE(CurrentEngineHost());
}

TEST(EngineHost, ADestroyedHostIsNoLongerReachable)
{
    {
        class Plain final : public EngineHost {
        public:
            int PostSpriteMessage(CSprite*, int32_t, int64_t, int64_t, CSprite*) override { return 1; }
            std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override { return nullptr; }
            bool IsMainWindowAlive() override { return true; }
        } plain;
        InstallEngineHost(&plain);
        EXPECT_EQ(PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 1, 0), 1);
    }
    EXPECT_FALSE(CurrentEngineHost());
    EXPECT_EQ(PostEngineSpriteMessage(nullptr, SM_ALGORITHM, 1, 0), 0);

    // Destroying a host that is not the installed one leaves the installed one alone.
    FakeEngineHost installed;
    {
        class Other final : public EngineHost {
        public:
            int PostSpriteMessage(CSprite*, int32_t, int64_t, int64_t, CSprite*) override { return 1; }
            std::shared_ptr<AutoResetEvent> RegisterThreadEvent() override { return nullptr; }
            bool IsMainWindowAlive() override { return true; }
        } other;
    }
    EXPECT_EQ(CurrentEngineHost().get(), &installed);
}

}  // namespace
}  // namespace engine_host_test
