// Splits a separable resampling pass into spans (of rows, or of columns) that the tile workers run at
// once. Every span writes its own part of the result and reads only the input, so the result does
// not depend on how the work was split or on how many workers took part.
#pragma once

#include <atomic>
#include <functional>

// Runs work(first, end) over [0, count): in spans of at least minSpan on the tile workers when
// useWorkers is set and more than one worker runs, else in one call on this thread. False when a
// span fails or a cancel request left spans undone; a cancel request also sets *cancelled (may be
// null), as the tile run clears the request before this returns. Never to be called from inside a
// tile: the workers would wait for themselves.
bool RunResampleSpans(std::atomic<bool>* cancelled, int count, int minSpan, bool useWorkers,
                      const std::function<bool(int, int)>& work);
