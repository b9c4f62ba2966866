// Built into the test programs of the ThreadSanitizer build only (scripts/tsan.sh). The runtime of
// the compiler here does not intercept pthread_mutex_clocklock, which std::timed_mutex::try_lock_for
// calls: it never sees that lock taken, and reports its unlock as one of a mutex nobody locked
// (ParallelRows' call lock). This takes the lock through pthread_mutex_timedlock, which the runtime
// does intercept, with the deadline carried over to the real-time clock.
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline)
{
    constexpr int64_t kNanosecondsPerSecond = 1000000000;
    timespec now{};
    timespec realNow{};
    if (!deadline || clock_gettime(clock, &now) != 0 || clock_gettime(CLOCK_REALTIME, &realNow) != 0)
        return EINVAL;
    int64_t left = (static_cast<int64_t>(deadline->tv_sec) - now.tv_sec) * kNanosecondsPerSecond +
                   (deadline->tv_nsec - now.tv_nsec);
    if (left < 0)
        left = 0;
    const int64_t real = static_cast<int64_t>(realNow.tv_sec) * kNanosecondsPerSecond + realNow.tv_nsec + left;
    const timespec realDeadline{static_cast<time_t>(real / kNanosecondsPerSecond),
                                static_cast<long>(real % kNanosecondsPerSecond)};
    return pthread_mutex_timedlock(mutex, &realDeadline);
}
