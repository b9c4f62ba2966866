#include "core/sync.h"
#include "core/random15.h"

#include <gtest/gtest.h>

#include <thread>

namespace sync_test {
namespace {

TEST(Sync, AutoResetEventConsumesItsSignal)
{
    AutoResetEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(Sync, WaitForAllEventsTimesOutUntilEveryEventIsSet)
{
    std::vector<std::shared_ptr<AutoResetEvent>> events{std::make_shared<AutoResetEvent>(),
                                                        std::make_shared<AutoResetEvent>()};
    events[0]->Set();
    EXPECT_FALSE(WaitForAllEvents(events, 10));
    EXPECT_TRUE(events[0]->IsSet());
    std::thread setter([&] { events[1]->Set(); });
    EXPECT_TRUE(WaitForAllEvents(events, 5000));
    setter.join();
    EXPECT_FALSE(events[0]->IsSet());
}

TEST(Random15, PerThreadSequenceAndRange)
{
    SeedRandom15(1);
    // The first outputs of the linear congruential sequence seeded 1.
    EXPECT_EQ(Random15(), 41);
    EXPECT_EQ(Random15(), 18467);
    EXPECT_EQ(Random15(), 6334);
    int otherThreadFirst = -1;
    std::thread([&] { otherThreadFirst = Random15(); }).join();
    EXPECT_EQ(otherThreadFirst, 41);
    Random15Generator generator(7);
    for (int i = 0; i < 1000; ++i) {
        const int v = generator.Next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kRandom15Max);
    }
}

}  // namespace
}  // namespace sync_test
