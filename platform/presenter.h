// The hand-over point between the render thread and the user-interface thread. The render thread
// copies finished cells into the presenter's frame (device pixels) and commits; a commit asks the
// UI thread, once, to paint what changed. Only the UI thread paints the window, and the render
// thread never waits for it: the presenter's lock is a leaf held only for copies.
//
// Threads: SetFrameSize, PutCell and Commit on the render thread (or a test standing in for it);
// TakeDamage and CopyFrame on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/window_types.h"

class Presenter {
public:
    // requestPaint is called at most once per batch of committed cells, from the committing thread;
    // it must only post (never paint).
    explicit Presenter(std::function<void()> requestPaint);

    // Resizes the frame (device pixels); a new size starts black and counts as damaged.
    void SetFrameSize(int width, int height);
    // Copies a w x h block of 8-bit BGRA pixels to (x, y) of the frame, clipped to the frame. The
    // window is opaque, so alpha becomes 255.
    void PutCell(int x, int y, const uint8_t* pixels, int strideBytes, int w, int h);
    // Requests one paint when cells were put since the last paint and none is requested yet.
    void Commit();

    // Runs paint with the frame (0xAARRGGBB words, rows of frameWidth) and the damaged rectangles
    // under the presenter's lock, then forgets the damage. With wholeFrame the damage is the frame.
    void Paint(const std::function<void(const uint32_t* frame, int width, int height, const std::vector<RECT>& damage)>& paint,
               bool wholeFrame);

    // Copy of the frame as 8-bit BGRA; false when there is none or memory runs out.
    bool CopyFrame(PixelBuffer* out) const;
    int FrameWidth() const;
    int FrameHeight() const;
    uint64_t PaintCount() const { return paintCount_.load(); }
    bool PaintRequested() const { return paintRequested_.load(); }

private:
    std::function<void()> requestPaint_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> frame_;
    int width_ = 0;
    int height_ = 0;
    std::vector<RECT> damage_;
    std::atomic<bool> paintRequested_{false};
    std::atomic<uint64_t> paintCount_{0};
};
