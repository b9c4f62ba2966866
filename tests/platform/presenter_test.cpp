// The presenter between the render thread and the UI thread: cells are clipped to the frame, the
// window stays opaque, and one paint is requested per batch of committed cells.
#include "platform/presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace presenter_test {
namespace {

std::vector<uint8_t> Cell(int w, int h, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.insert(pixels.end(), {b, 2, 3, a});
    return pixels;
}

TEST(Presenter, CellsAreClippedAndOpaque)
{
    Presenter presenter([] {});
    presenter.SetFrameSize(10, 6);
    const auto cell = Cell(4, 4, 9, 0);
    presenter.PutCell(8, 4, cell.data(), 16, 4, 4);    // only 2 x 2 fit
    presenter.PutCell(-2, -2, cell.data(), 16, 4, 4);  // only 2 x 2 fit, from the cell's inside
    presenter.PutCell(20, 20, cell.data(), 16, 4, 4);  // nothing fits
    ScopedPixelBuffer frame;
    ASSERT_TRUE(presenter.CopyFrame(frame));
    auto at = [&](int x, int y) { return Bgra8PixelAddress(frame, x, y); };
    EXPECT_EQ(at(9, 5)[0], 9);
    EXPECT_EQ(at(9, 5)[3], 255);
    EXPECT_EQ(at(7, 5)[0], 0);
    EXPECT_EQ(at(1, 1)[0], 9);
    EXPECT_EQ(at(2, 2)[0], 0);
    EXPECT_EQ(at(2, 2)[3], 255);  // a new frame starts opaque black
}

TEST(Presenter, OnePaintRequestPerBatchAndDamageIsHandedOver)
{
    std::atomic<int> requests{0};
    Presenter presenter([&] { ++requests; });
    presenter.SetFrameSize(8, 8);
    presenter.Paint([](const uint32_t*, int, int, const std::vector<RECT>&) {}, false);  // the initial damage
    presenter.Commit();
    EXPECT_EQ(requests.load(), 0);  // nothing new to paint

    const auto cell = Cell(2, 2, 1, 255);
    presenter.PutCell(0, 0, cell.data(), 8, 2, 2);
    presenter.Commit();
    presenter.PutCell(4, 4, cell.data(), 8, 2, 2);
    presenter.Commit();
    EXPECT_EQ(requests.load(), 1);

    std::vector<RECT> painted;
    presenter.Paint([&](const uint32_t* frame, int w, int h, const std::vector<RECT>& damage) {
        painted = damage;
        EXPECT_EQ(w, 8);
        EXPECT_EQ(frame[0], 0xFF030201u);
    }, false);
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_EQ(painted[1].left, 4);
    EXPECT_EQ(painted[1].right, 6);

    presenter.PutCell(0, 0, cell.data(), 8, 2, 2);
    presenter.Commit();
    EXPECT_EQ(requests.load(), 2);  // a new batch after the paint asks again
}

}  // namespace
}  // namespace presenter_test
