// The mask undo log: which kinds it stores, the file's byte layout (image blocks with every pixel
// kept exactly), undo and redo giving back each state to the last bit, clamped rectangles, the
// reset at offset 0, and damaged files that must fail without touching the image.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/temp_files.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/project_block.h"
#include "masking/mask_undo_log.h"
#include "support/image_fixtures.h"

namespace mask_undo_log_test {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 40;
constexpr int kH = 30;

void EnsureTempFolder()
{
    static ScratchFolder root;
    if (!ProcessTempFolder().IsOpen())
        ASSERT_TRUE(ProcessTempFolder().Open(root.path()));
}

// An image block as the log writes it: the exact form of the packed-image writer.
class ExactStream final : public MemoryBlockStream {
public:
    using MemoryBlockStream::MemoryBlockStream;
    bool ExactPixels() const override { return true; }
};

std::vector<uint8_t> ExactBlock(const PixelBuffer* image)
{
    ExactStream out;
    EXPECT_TRUE(WritePackedImage(image, &out));
    return out.Written();
}

std::vector<uint16_t> Values(const PixelBuffer* image)
{
    const uint16_t* v = reinterpret_cast<const uint16_t*>(image->data);
    return std::vector<uint16_t>(v, v + static_cast<size_t>(image->width) * image->height * 4);
}

class MaskUndoLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureTempFolder();
        ScopedPixelBuffer image;
        ASSERT_TRUE(MakePatternBgra16(image, kW, kH, 5));
        for (int i = 0; i < kW * kH; ++i)
            Bgra16Pixels(image)[i].a = 0xFFFF;
        ASSERT_TRUE(space.SetImage(image));
        ASSERT_TRUE(log.Create(&space));
    }

    // A stroke: paints rows of a rectangle with a new alpha and records it.
    void Stroke(RECT r, uint16_t alpha)
    {
        for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(kH, static_cast<int>(r.bottom)); ++y)
            for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(kW, static_cast<int>(r.right)); ++x)
                Bgra16Row(space.Working(), y)[x].a = alpha;
        ASSERT_TRUE(log.Add(kMaskUndoRect, &r));
    }

    std::vector<int> Kinds() const
    {
        std::vector<int> kinds;
        for (const MaskUndoEntry& e : log.Entries())
            kinds.push_back(e.kind);
        return kinds;
    }

    std::vector<uint8_t> Block(const MaskUndoEntry& e) const
    {
        const std::vector<uint8_t> file = ReadBytes(log.Path());
        EXPECT_LE(e.offset + e.size, file.size());
        return std::vector<uint8_t>(file.begin() + static_cast<long>(e.offset),
                                    file.begin() + static_cast<long>(e.offset + e.size));
    }

    MaskWorkspace space;
    MaskUndoLog log;
};

TEST_F(MaskUndoLogTest, StrokesAfterAResetStoreAWholeImageAfterEverySevenRectangles)
{
    struct Case {
        int strokes;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {9, {0, 1, 1, 1, 1, 1, 1, 1, 2, 1}},
        // Keyframes made from rectangles never turn into full snapshots.
        {17, {0, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strokes);
        ASSERT_TRUE(log.Add(kMaskUndoReset));
        for (int i = 0; i < c.strokes; ++i)
            Stroke({i, i, i + 3, i + 2}, static_cast<uint16_t>(1000 * i));
        EXPECT_EQ(Kinds(), c.kinds);
        EXPECT_EQ(log.Current(), log.Count() - 1);
    }
    // Bases asked for become full snapshots after two keyframes; a stroke on an empty log is a base.
    ASSERT_TRUE(log.Add(kMaskUndoReset));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(log.Add(kMaskUndoKeyframe));
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 2, 2, 2, 0}));
    MaskUndoLog fresh;
    ASSERT_TRUE(fresh.Create(&space));
    const RECT r{1, 1, 4, 4};
    ASSERT_TRUE(fresh.Add(kMaskUndoRect, &r));
    ASSERT_EQ(fresh.Count(), 1);
    EXPECT_EQ(fresh.Entries()[0].kind, kMaskUndoKeyframe);
}

TEST_F(MaskUndoLogTest, BlocksHoldTheRectangleAndExactPixelsAndAResetWritesAtOffsetZero)
{
    ASSERT_TRUE(log.Add(kMaskUndoReset));
    Bgra16Row(space.Working(), 7)[8] = {0x0101, 0x0203, 0x0305, 0xFFFF};
    Stroke({5, 6, 12, 9}, 0x1234);
    ASSERT_TRUE(log.Add(kMaskUndoKeyframe));
    ASSERT_EQ(Kinds(), (std::vector<int>{0, 1, 2}));

    // Full snapshot: one image block of the whole image at offset 0.
    const MaskUndoEntry full = log.Entries()[0];
    EXPECT_EQ(full.offset, 0u);
    // Rectangle: 16 bytes of left, top, right, bottom, then the pixels of that rectangle.
    const MaskUndoEntry rect = log.Entries()[1];
    EXPECT_EQ(rect.offset, full.offset + full.size);
    const std::vector<uint8_t> block = Block(rect);
    ASSERT_GE(block.size(), 16u);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data())), 5);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 4)), 6);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 8)), 12);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 12)), 9);
    // The image block: u16 width and height, then row by row the (B, G) pairs of the row's pixels
    // and their (R, A) pairs, 16 bits each, and a zero flag byte.
    ASSERT_EQ(block.size(), 16u + 4 + 7 * 3 * 8 + 1);
    EXPECT_EQ(LoadLE16(block.data() + 16), 7);
    EXPECT_EQ(LoadLE16(block.data() + 18), 3);
    const uint8_t* row = block.data() + 20 + 7 * 8;  // image row 7; pixel 8 is the row's fourth
    EXPECT_EQ(LoadLE16(row + 3 * 4), 0x0101);
    EXPECT_EQ(LoadLE16(row + 3 * 4 + 2), 0x0203);
    EXPECT_EQ(LoadLE16(row + 7 * 4 + 3 * 4), 0x0305);
    EXPECT_EQ(LoadLE16(row + 7 * 4 + 3 * 4 + 2), 0x1234);
    EXPECT_EQ(block.back(), 0);
    // Keyframe: 16 zero bytes, then the whole image.
    const std::vector<uint8_t> key = Block(log.Entries()[2]);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(std::vector<uint8_t>(key.begin() + 16, key.end()), ExactBlock(space.Working()));

    // A reset after many edits: one entry, current 0, written again from offset 0; the file is
    // not shortened.
    for (int i = 0; i < 10; ++i)
        Stroke({i, 0, i + 1, 1}, 7);
    const uintmax_t before = fs::file_size(log.Path());
    ASSERT_TRUE(log.Add(kMaskUndoReset));
    EXPECT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Current(), 0);
    EXPECT_EQ(log.Entries()[0].offset, 0u);
    EXPECT_EQ(fs::file_size(log.Path()), before);
    EXPECT_EQ(Block(log.Entries()[0]), ExactBlock(space.Working()));
}

TEST_F(MaskUndoLogTest, UndoAndRedoRebuildEveryStateAndANewEditEndsTheRedoHistory)
{
    ASSERT_TRUE(log.Add(kMaskUndoReset));
    std::vector<std::vector<uint16_t>> states{Values(space.Working())};
    for (int i = 0; i < 12; ++i) {
        Stroke({3 * i % kW, i, 3 * i % kW + 6, i + 4}, static_cast<uint16_t>(0x0101 * (i + 1)));
        states.push_back(Values(space.Working()));
    }
    ASSERT_EQ(log.Count(), 13);
    EXPECT_FALSE(log.CanRedo());
    for (int i = 11; i >= 0; --i) {
        log.Undo();
        ASSERT_EQ(log.Current(), i);
        ASSERT_EQ(Values(space.Working()), states[static_cast<size_t>(i)]) << "undo to " << i;
    }
    EXPECT_FALSE(log.CanUndo());
    space.changed = 0;
    log.Undo();  // at entry 0: nothing
    EXPECT_EQ(log.Current(), 0);
    EXPECT_EQ(space.changed.load(), 0);
    for (int i = 1; i <= 12; ++i) {
        log.Redo();
        ASSERT_EQ(Values(space.Working()), states[static_cast<size_t>(i)]) << "redo to " << i;
    }
    log.Redo();  // at the newest entry: nothing
    EXPECT_EQ(log.Current(), 12);

    log.Undo();
    log.Undo();
    Stroke({0, 0, 2, 2}, 9);
    EXPECT_EQ(log.Count(), 12);
    EXPECT_EQ(log.Current(), 11);
    EXPECT_FALSE(log.CanRedo());
    // A single undo, then an edit: only the one undone step goes, and undo leads back past the edit
    // to the state before it, never to the step that was undone.
    const std::vector<uint16_t> beforeUndo = Values(space.Working());
    log.Undo();
    const std::vector<uint16_t> undone = Values(space.Working());
    ASSERT_NE(undone, beforeUndo);
    Stroke({kW - 2, kH - 2, kW, kH}, 5);
    EXPECT_EQ(log.Count(), 12);
    EXPECT_EQ(log.Current(), 11);
    EXPECT_FALSE(log.CanRedo());
    log.Undo();
    EXPECT_EQ(Values(space.Working()), undone);
}

TEST_F(MaskUndoLogTest, RectanglesAreClampedToTheImageAndOnesOutsideItAddNothing)
{
    ASSERT_TRUE(log.Add(kMaskUndoReset));
    const std::vector<uint16_t> start = Values(space.Working());
    Stroke({kW + 10, 25, kW - 4, 40}, 0x4400);  // reversed and beyond the corner
    const std::vector<uint8_t> block = Block(log.Entries()[1]);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data())), kW - 4);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 4)), 25);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 8)), kW);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block.data() + 12)), kH);
    const std::vector<uint16_t> painted = Values(space.Working());
    log.Undo();
    EXPECT_EQ(Values(space.Working()), start);
    log.Redo();
    EXPECT_EQ(Values(space.Working()), painted);

    const RECT outside{kW + 1, 0, kW + 5, 5};
    EXPECT_FALSE(log.Add(kMaskUndoRect, &outside));
    EXPECT_EQ(log.Count(), 2);
    EXPECT_EQ(log.Current(), 1);
}

TEST_F(MaskUndoLogTest, ADamagedFileFailsTheRebuildAndLeavesTheImageAsItWas)
{
    struct Case {
        const char* what;
        size_t offsetInBlock;  // in the rectangle block of entry 1
        std::vector<uint8_t> bytes;
        bool truncate;
    };
    const Case cases[] = {
        {"rectangle beyond the image", 8, {0xFF, 0x00, 0x00, 0x00}, false},
        {"rectangle larger than its block", 12, {20, 0, 0, 0}, false},
        {"negative left", 0, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"width in the image block's header", 16, {3, 0}, false},
        {"file cut short", 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(log.Add(kMaskUndoReset));
        Stroke({2, 2, 10, 8}, 0x2000);
        Stroke({4, 4, 12, 10}, 0x3000);
        std::vector<uint8_t> file = ReadBytes(log.Path());
        const MaskUndoEntry entry = log.Entries()[1];
        if (c.truncate)
            file.resize(static_cast<size_t>(entry.offset + 20));
        else
            std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(entry.offset + c.offsetInBlock));
        WriteBytes(log.Path(), file);
        const std::vector<uint16_t> before = Values(space.Working());
        space.changed = 0;
        EXPECT_FALSE(log.GoTo(1));
        log.Undo();
        EXPECT_EQ(log.Current(), 2);
        EXPECT_EQ(Values(space.Working()), before);
        EXPECT_EQ(space.changed.load(), 0);
        EXPECT_FALSE(log.GoTo(3));
        EXPECT_FALSE(log.GoTo(-1));
    }
}

TEST_F(MaskUndoLogTest, EachLogHasItsOwnFileWhichGoesWithIt)
{
    fs::path other;
    {
        MaskUndoLog second;
        ASSERT_TRUE(second.Create(&space));
        other = second.Path();
        EXPECT_NE(other, log.Path());
        EXPECT_TRUE(fs::exists(other));
        EXPECT_EQ(other.parent_path(), ProcessTempFolder().InstanceFolder());
        EXPECT_EQ(second.Count(), 0);
        EXPECT_EQ(second.Current(), -1);
    }
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(log.Path()));
}

}  // namespace
}  // namespace mask_undo_log_test
