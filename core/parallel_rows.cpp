#include "core/parallel_rows.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kMaxBands = 8;

int64_t BandCount(int64_t count, int64_t minRows)
{
    const int64_t cores = std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, kMaxBands);
    return std::clamp<int64_t>(count / std::max<int64_t>(minRows, 1), 1, cores);
}

}  // namespace

void ParallelRows(int64_t count, int64_t minRows, const std::function<void(int64_t first, int64_t end)>& work)
{
    if (count <= 0)
        return;
    const int64_t bands = BandCount(count, minRows);
    if (bands == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(bands - 1));
    for (int64_t b = 1; b < bands; ++b) {
        const int64_t first = count * b / bands;
        const int64_t end = count * (b + 1) / bands;
        try {
            threads.emplace_back(std::cref(work), first, end);
        } catch (const std::system_error&) {
            work(first, end);
        }
    }
    work(0, count / bands);
    for (std::thread& t : threads)
        t.join();
}
