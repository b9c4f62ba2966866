// Splits a short row loop over the processor's cores: the interactive paths (display scaling,
// packing an undo step, turning a photo) that must finish within a frame. Each band is a plain
// function of its rows, so the result is the same for any number of bands.
//
// Threads: any thread; the call returns when every band is done. Bands run on threads made for the
// call (a few tens of microseconds), so it suits work of a millisecond or more.
#pragma once

#include <cstdint>
#include <functional>

// Runs work(first, end) over [0, count) in contiguous bands, at most one per processor (8 at most)
// and none smaller than minRows; the calling thread takes the first band. A band whose thread
// cannot be started runs on the calling thread.
void ParallelRows(int64_t count, int64_t minRows, const std::function<void(int64_t first, int64_t end)>& work);
