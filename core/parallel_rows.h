// Splits a short row loop over the processor's cores: the interactive paths (display scaling,
// packing an undo step, turning a photo) that must finish within a frame. Each band is a plain
// function of its rows, so the result is the same for any number of bands.
//
// Threads: any thread; the call returns when every band is done. The bands run on workers kept
// for the process; a call made while they serve another (or from inside a band, or in a child made
// by fork) runs its rows on the calling thread alone.
#pragma once

#include <cstdint>
#include <functional>

// Runs work(first, end) over [0, count) in contiguous bands, at most one per processor (8 at most)
// and none smaller than minRows; the calling thread takes the first band and any band no worker
// could take.
void ParallelRows(int64_t count, int64_t minRows, const std::function<void(int64_t first, int64_t end)>& work);

// Marks the calling thread's calls as background work (an undo step packed while the user goes
// on) for as long as it lives. The workers serve what the user waits for first: a call from any
// other thread that finds them on a background call waits for that call to end (its calls are
// short batches) instead of running its rows alone, and a background call leaves them to such a
// waiting call and runs its own rows on its thread.
class BackgroundBandsScope {
public:
    BackgroundBandsScope();
    ~BackgroundBandsScope();
    BackgroundBandsScope(const BackgroundBandsScope&) = delete;
    BackgroundBandsScope& operator=(const BackgroundBandsScope&) = delete;

private:
    bool before_;
};

// Calls waiting for the workers to leave a background call (tests).
int ParallelRowsWaitingCalls();
