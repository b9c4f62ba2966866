#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {

class SteadyMillisecondClock final : public Clock {
public:
    uint32_t NowMs() override { return SteadyMilliseconds(); }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

uint32_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Clock& SteadyClock()
{
    static SteadyMillisecondClock clock;
    return clock;
}
