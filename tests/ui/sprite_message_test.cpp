// The sprite registry and sprite messages: keys, lazy purging, delivery on the UI thread in posting
// order, and dropping (and freeing) messages whose target died.
#include "ui/sprite_message.h"

#include <thread>

#include "ui_test_support.h"

namespace sprite_message_test {
namespace {

CSprite* FakeAddress(uintptr_t n)
{
    return reinterpret_cast<CSprite*>(0x10000 + 16 * n);
}

TEST(SpriteRegistry, KeysAreSerialAndNeverReused)
{
    const int32_t first = RegisterSprite(FakeAddress(1));
    const int32_t second = RegisterSprite(FakeAddress(2));
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    UnregisterSprite(first);
    EXPECT_FALSE(IsSpriteKeyAlive(first));
    EXPECT_FALSE(IsSpriteAlive(FakeAddress(1)));
    EXPECT_TRUE(IsSpriteKeyAlive(second));
    EXPECT_EQ(RegisterSprite(FakeAddress(1)), second + 1);
    EXPECT_FALSE(IsSpriteKeyAlive(999999999));
    UnregisterSprite(999999999);  // unknown key: nothing happens
    UnregisterSprite(second);
    UnregisterSprite(second + 1);
}

TEST(SpriteRegistry, ReusedAddressIsAliveButTheOldKeyIsNot)
{
    CSprite* address = FakeAddress(50);
    const int32_t oldKey = RegisterSprite(address);
    UnregisterSprite(oldKey);
    const int32_t newKey = RegisterSprite(address);
    EXPECT_TRUE(IsSpriteAlive(address));
    EXPECT_FALSE(IsSpriteKeyAliveFor(oldKey, address));
    EXPECT_TRUE(IsSpriteKeyAliveFor(newKey, address));
    EXPECT_FALSE(IsSpriteKeyAliveFor(newKey, FakeAddress(51)));
    UnregisterSprite(newKey);
}

TEST(SpriteRegistry, DeadEntriesArePurgedAtThe51stUnregistration)
{
    // Start from a fresh purge so the count of dead entries is known.
    std::vector<int32_t> keys;
    for (int i = 0; i < 200; ++i)
        keys.push_back(RegisterSprite(FakeAddress(100 + i)));
    const int32_t keeper = RegisterSprite(FakeAddress(1000));
    int purges = 0;
    int previous = RegistryEntryCount();
    for (int32_t key : keys) {
        UnregisterSprite(key);
        const int now = RegistryEntryCount();
        if (now < previous) {
            ++purges;
            // The purge removed at least the 50 dead entries of the previous round.
            EXPECT_LE(now, previous - 50);
        }
        previous = now;
        EXPECT_TRUE(IsSpriteAlive(FakeAddress(1000)));
    }
    EXPECT_GE(purges, 3);  // 200 unregistrations purge every 51
    UnregisterSprite(keeper);
}

TEST(SpriteRegistry, ConcurrentRegistrationsGetUniqueKeys)
{
    std::vector<int32_t> keys(8 * 100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                keys[t * 100 + i] = RegisterSprite(FakeAddress(5000 + t * 100 + i));
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<int32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (int32_t key : keys)
        UnregisterSprite(key);
}

class SpriteMessageTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = std::make_unique<TestWindow>(HeadlessOptions());
        OpenWindow(*window, 200, 100);
        AddTopLevel(*window, target, {0, 0, 50, 50}, 1);
    }
    // Destroyed in reverse order: the sprite before its window.
    std::unique_ptr<TestWindow> window;
    ColourSprite target;
};

TEST_F(SpriteMessageTest, DeliveredLaterOnTheUiThreadAndFreed)
{
    ColourSprite sender;
    AddTopLevel(*window, sender, {0, 0, 1, 1}, 1);
    EXPECT_EQ(PostSpriteMessage(&target, 1, 7, -8, &sender), 1);
    EXPECT_TRUE(target.Received().empty());  // posting never calls the handler
    EXPECT_EQ(window->PendingSpriteMessages(), 1);
    PumpMessagesUntilIdle();
    const auto received = target.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].sender, &sender);
    EXPECT_EQ(received[0].target, &target);
    EXPECT_EQ(received[0].message, 1);
    EXPECT_EQ(received[0].wparam, 7);
    EXPECT_EQ(received[0].lparam, -8);
    EXPECT_EQ(window->PendingSpriteMessages(), 0);
}

TEST_F(SpriteMessageTest, MessagesFromEightThreadsArriveInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;  // 10,000 in all
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_EQ(PostSpriteMessage(&target, 77, t, i, nullptr), 1);
        });
    // The UI thread delivers while the workers are still posting.
    for (int i = 0; i < 20; ++i)
        ProcessPendingMessages();
    for (auto& thread : threads)
        thread.join();
    WaitPumping([&] { return target.Received().size() >= static_cast<size_t>(kThreads * kPerThread); });
    PumpMessagesUntilIdle();

    const auto received = target.Received();
    ASSERT_EQ(received.size(), static_cast<size_t>(kThreads * kPerThread));
    std::vector<int64_t> next(kThreads, 0);
    for (const SpriteMessage& m : received) {
        ASSERT_EQ(m.message, 77);
        ASSERT_EQ(m.lparam, next[m.wparam]) << "thread " << m.wparam;
        ++next[m.wparam];
    }
    EXPECT_EQ(window->PendingSpriteMessages(), 0);
}

TEST_F(SpriteMessageTest, MessageToADeadSpriteIsDroppedEvenWhenItsAddressIsReused)
{
    alignas(ColourSprite) unsigned char storage[sizeof(ColourSprite)];
    auto* first = new (storage) ColourSprite;
    AddTopLevel(*window, *first, {0, 0, 10, 10}, 2);
    EXPECT_EQ(PostSpriteMessage(first, 5, 1, 0, nullptr), 1);
    first->~ColourSprite();
    // A new sprite at the very same address must not receive the old sprite's message.
    auto* second = new (storage) ColourSprite;
    AddTopLevel(*window, *second, {0, 0, 10, 10}, 2);
    EXPECT_TRUE(IsSpriteAlive(reinterpret_cast<CSprite*>(storage)));
    PumpMessagesUntilIdle();
    EXPECT_TRUE(second->Received().empty());
    EXPECT_EQ(window->PendingSpriteMessages(), 0);  // the record was freed, not kept
    second->~ColourSprite();
}

TEST_F(SpriteMessageTest, PostingToADeadOrWindowlessSpriteQueuesNothing)
{
    auto* gone = new ColourSprite;
    AddTopLevel(*window, *gone, {0, 0, 1, 1}, 1);
    delete gone;
    EXPECT_EQ(PostSpriteMessage(gone, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(PostSpriteMessage(nullptr, 1, 0, 0, nullptr), 0);
    ColourSprite neverCreated;
    EXPECT_EQ(PostSpriteMessage(&neverCreated, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(window->PendingSpriteMessages(), 0);
}

// Refused records are freed at once: a window that cannot deliver (never shown, or closed) but
// lives on must not gather them post after post.
TEST_F(SpriteMessageTest, AWindowThatCannotTakeTheMessageKeepsNothing)
{
    window->DestroyWindow();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(PostSpriteMessage(&target, 4, i, 0, nullptr), 0);
    EXPECT_EQ(window->PendingSpriteMessages(), 0);
    PumpMessagesUntilIdle();
    EXPECT_TRUE(target.Received().empty());
    ASSERT_TRUE(BuildBlendTables());
}

TEST_F(SpriteMessageTest, RefreshBroadcastReachesOnlyInputChildren)
{
    ColourSprite child, grandchild;
    CWindowPartSprite passive;
    AddChild(target, child, {0, 0, 10, 10});
    AddChild(child, grandchild, {0, 0, 5, 5});
    AddChild(target, passive, {0, 0, 10, 10});
    passive.flags = 1;
    target.Render(1);
    passive.dirty = 0;
    child.dirty = 0;
    grandchild.dirty = 0;
    PostSpriteMessage(&target, SM_REFRESH, 0, 0, nullptr);
    PumpMessagesUntilIdle();
    EXPECT_EQ(child.dirty.load(), 1);
    EXPECT_EQ(grandchild.dirty.load(), 1);
    EXPECT_EQ(passive.dirty.load(), 0);
    ASSERT_EQ(child.Received().size(), 1u);
    EXPECT_EQ(child.Received()[0].sender, nullptr);
}

TEST_F(SpriteMessageTest, UndeliveredMessagesAreFreedWithTheWindow)
{
    // Posted but never pumped: the window's destruction frees the records (the leak checker
    // watches this test).
    for (int i = 0; i < 10; ++i)
        PostSpriteMessage(&target, 3, i, 0, nullptr);
    EXPECT_EQ(window->PendingSpriteMessages(), 10);
    target.~ColourSprite();
    new (&target) ColourSprite;
    window.reset();
    EXPECT_EQ(PendingWindowMessages(), 0);
}

}  // namespace
}  // namespace sprite_message_test
