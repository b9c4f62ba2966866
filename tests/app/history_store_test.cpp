#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/contracts/history_store.h"
#include "app_test_support.h"
#include "core/byte_io.h"
#include "core/geometry.h"
#include "core/parallel_rows.h"
#include "core/safe_file.h"
#include "history_test_support.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"

namespace history_store_test {
namespace {

namespace fs = std::filesystem;

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_.makeFileName = [this] {
            const fs::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        ASSERT_TRUE(MakeThreeLayerDoc(&doc_));
        ASSERT_TRUE(store_.CreateHistoryFile(&doc_)) << store_.Error();
    }

    // Records n edits of the fixed sequence, keeping a snapshot of the document after each.
    void RecordEdits(int count)
    {
        for (int n = 0; n < count; ++n) {
            const Edit edit = ApplyEdit(&doc_, n);
            ASSERT_TRUE(RecordEdit(&store_, edit, n)) << "edit " << n << ": " << store_.Error();
            snapshots_.push_back(Snapshot(doc_));
        }
    }

    ScratchFolder scratch_;
    int files_ = 0;
    COVDoc doc_;
    HistoryStore store_;
    std::vector<std::vector<uint8_t>> snapshots_;
};

TEST(HistoryStep, RecordIsPinnedAndItsPointerSlotIsNeverStored)
{
    HistoryStep step;
    std::memcpy(step.label, u"Curves", 14);
    step.dataOffset = 0x01020304;
    step.dataSize = 0x0A0B0C0D;
    step.kind = kStepLayerRect;
    step.layerIndex = 7;
    step.layerId = -2;
    step.replayable = 1;
    step.stepId = 0x1234;
    step.params[0] = 0xEE;
    step.params[1023] = 0xDD;
    step.paramSize = 1100;
    step.separateParams.assign(1100, 0x5A);

    uint8_t record[kHistoryStepBytes];
    std::memset(record, 0xCC, sizeof record);
    EncodeHistoryStep(step, record);
    EXPECT_EQ(LoadLE16(record + 2), u'u');
    EXPECT_EQ(LoadLE32(record + 64), 0x01020304u);
    EXPECT_EQ(LoadLE32(record + 68), 0x0A0B0C0Du);
    EXPECT_EQ(record[72], kStepLayerRect);
    EXPECT_EQ(record[73], 7);
    EXPECT_EQ(LoadLE16(record + 74), 0);
    EXPECT_EQ(LoadLE32s(record + 76), -2);
    EXPECT_EQ(record[80], 1);
    EXPECT_EQ(record[81], 0);
    EXPECT_EQ(LoadLE16(record + 82), 0x1234);
    EXPECT_EQ(record[84], 0xEE);
    EXPECT_EQ(record[84 + 1023], 0xDD);
    EXPECT_EQ(LoadLE32s(record + 1108), 1100);
    EXPECT_EQ(LoadLE64(record + 1112), 0u);

    // A pointer slot read from a file is ignored: the large parameters are gone, the rest stays.
    StoreLE64(record + 1112, 0xDEADBEEFCAFEull);
    const HistoryStep back = DecodeHistoryStep(record);
    EXPECT_TRUE(back.separateParams.empty());
    EXPECT_EQ(back.Parameters(), nullptr);
    uint8_t again[kHistoryStepBytes];
    EncodeHistoryStep(back, again);
    StoreLE64(record + 1112, 0);
    EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
}

TEST_F(HistoryStoreTest, KindsAreChosenAndLabelsCut)
{
    // The first step stores the whole document whatever was asked.
    const StepRect rect{0, 0, 4, 4};
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayerRect, 0, u"123456789012345678901234567890", false, 5, &rect, sizeof rect));
    EXPECT_EQ(store_.Steps()[0].kind, kStepDocument);
    EXPECT_EQ(std::u16string(store_.Steps()[0].label), u"123456789012345678901234567890");
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayer, 1, u"1234567890123456789012345678901", false, 0, nullptr, 0));
    EXPECT_EQ(store_.Steps()[1].kind, kStepLayer);
    EXPECT_EQ(std::u16string(store_.Steps()[1].label), u"12345678901234567890123456789..");
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayer, -1, nullptr, false, 0, nullptr, 0));
    EXPECT_EQ(store_.Steps()[2].layerIndex, doc_.currentLayer);
    EXPECT_EQ(store_.Steps()[2].label[0], 0);

    // On a one-layer document a layer step stores the document; a rectangle step does not.
    COVDoc single;
    ASSERT_TRUE(AddFlatLayer(&single, 10, 10, Px(1, 2, 3)));
    HistoryStore one;
    one.makeFileName = store_.makeFileName;
    ASSERT_TRUE(one.CreateHistoryFile(&single));
    ASSERT_TRUE(one.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    ASSERT_TRUE(one.AddHistoryStep(kStepLayer, 0, u"layer", false, 0, nullptr, 0));
    ASSERT_TRUE(one.AddHistoryStep(kStepLayerRect, 0, u"brush", false, 9, &rect, sizeof rect));
    EXPECT_EQ(one.Steps()[1].kind, kStepDocument);
    EXPECT_EQ(one.Steps()[2].kind, kStepLayerRect);
    EXPECT_EQ(one.Steps()[2].stepId, 9);
    // An added layer with no layer under it (the base layer itself) has no state before to join.
    ASSERT_TRUE(one.AddHistoryStep(kStepLayerAdded, 0, u"paste", false, 0, nullptr, 0));
    EXPECT_EQ(one.Steps()[3].kind, kStepDocument);

    // Each step of the 40 x 30 base layer costs one image; past three images a layer step stores
    // the whole document, and the count starts again.
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"whole", false, 0, nullptr, 0));
    std::vector<uint8_t> kinds;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store_.AddHistoryStep(kStepLayer, 0, u"paint", false, 0, nullptr, 0));
        kinds.push_back(store_.Steps().back().kind);
    }
    EXPECT_EQ(kinds, (std::vector<uint8_t>{kStepLayer, kStepLayer, kStepLayer, kStepLayer, kStepDocument}));
    EXPECT_EQ(store_.PartialCost(), 0.0);
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayer, 1, u"paint", false, 0, nullptr, 0));
    EXPECT_DOUBLE_EQ(store_.PartialCost(), 200.0 / 1200.0);
    store_.ClearHistorySteps();
    EXPECT_EQ(store_.CurrentIndex(), -1);
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));

    // Large parameters live apart; the inline area stays zero.
    std::vector<uint8_t> block(1100, 0x42);
    ASSERT_TRUE(store_.AddHistoryStep(kStepAttributes, -1, u"big", true, 17, block.data(), 1100));
    const HistoryStep& big = store_.Steps().back();
    EXPECT_EQ(big.paramSize, 1100);
    EXPECT_EQ(big.separateParams, block);
    EXPECT_TRUE(std::all_of(std::begin(big.params), std::end(big.params), [](uint8_t b) { return b == 0; }));
    std::vector<uint8_t> small(12, 0x17);
    ASSERT_TRUE(store_.AddHistoryStep(kStepAttributes, -1, u"small", true, 3, small.data(), 12));
    EXPECT_EQ(std::memcmp(store_.Steps().back().Parameters(), small.data(), 12), 0);

    // Layers are taken by their full index; asking for one that does not exist records nothing.
    EXPECT_FALSE(store_.AddHistoryStep(kStepLayer, 256 + 1, u"far", false, 0, nullptr, 0));
    EXPECT_FALSE(store_.AddHistoryStep(7, -1, u"odd", false, 0, nullptr, 0));
    EXPECT_EQ(store_.Count(), 3);
}

TEST_F(HistoryStoreTest, EveryStepReplaysExactlyInAnyOrder)
{
    RecordEdits(14);
    EXPECT_EQ(store_.CurrentIndex(), 13);
    std::mt19937 random(7);
    std::vector<int> order = {13, 12, 0, 5, 6, 11, 1, 13, 2, 9, 3, 3};
    for (int i = 0; i < 20; ++i)
        order.push_back(static_cast<int>(random() % 14));
    for (int index : order) {
        SCOPED_TRACE(index);
        doc_.dirty = 0;
        ASSERT_TRUE(store_.GoToHistoryStep(index, false)) << store_.Error();
        EXPECT_EQ(store_.CurrentIndex(), index);
        EXPECT_EQ(doc_.dirty, 1);
        EXPECT_EQ(FirstDifference(Snapshot(doc_), snapshots_[static_cast<size_t>(index)]), "same");
    }
    EXPECT_FALSE(store_.GoToHistoryStep(14, true));
    EXPECT_FALSE(store_.GoToHistoryStep(-1, true));
}

// An added layer's step stores that layer alone and is applied to the state before it only: read
// again onto a document that already holds the layer, or onto one without the layers below it, it
// changes nothing.
TEST_F(HistoryStoreTest, AddedLayerStepHoldsOnlyItsLayer)
{
    // Written in the background from a copy of the layer, as a photo-sized paste is.
    store_.backgroundStepPixels = 1;
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    ScopedPixelBuffer image;
    ASSERT_TRUE(MakeFlatBgra16(image, 6, 5, Px(4, 5, 6)));
    ASSERT_TRUE(doc_.AddLayer(image, u"pasted", 1));
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayerAdded, -1, u"paste", false, 0, nullptr, 0));
    EXPECT_TRUE(store_.StepPending());
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    const HistoryStep& added = store_.Steps()[1];
    EXPECT_EQ(added.kind, kStepLayerAdded);
    EXPECT_EQ(added.layerIndex, 1);
    EXPECT_EQ(added.layerId, static_cast<int32_t>(doc_.GetLayer(1)->id));
    const std::vector<uint8_t> withLayer = Snapshot(doc_);
    const std::vector<uint8_t> live = Snapshot(doc_);

    EXPECT_FALSE(store_.ReadHistoryStep(1));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), live), "same");
    doc_.ClearLayers();
    EXPECT_FALSE(store_.ReadHistoryStep(1));
    EXPECT_EQ(doc_.LayerCount(), 0);
    ASSERT_TRUE(store_.GoToHistoryStep(1, false)) << store_.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc_), withLayer), "same");

}

// Steps written in the background from a copy give the very bytes a store writing them at once
// gives, even though the document changes again before the copy is written; a step reaches the
// recovery hook only once it is in the file, and always before the next step starts. The copy
// numbers no layers of its own.
TEST_F(HistoryStoreTest, BackgroundStepsWriteTheSameFileAndAreRecordedBeforeTheNext)
{
    store_.backgroundStepPixels = 1;
    HistoryStore atOnce;
    atOnce.makeFileName = store_.makeFileName;
    ASSERT_TRUE(atOnce.CreateHistoryFile(&doc_));
    std::vector<int> recorded;
    store_.onStepRecorded = [&](int index) { recorded.push_back(index); };
    std::atomic<int> written{0};
    store_.onStepWritten = [&] { ++written; };
    int background = 0;
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const Edit edit = ApplyEdit(&doc_, n);
        const uint32_t nextId = LayerCounter.load();
        ASSERT_TRUE(RecordEdit(&store_, edit, n)) << store_.Error();
        EXPECT_EQ(LayerCounter.load(), nextId);
        EXPECT_EQ(store_.CurrentIndex(), n);
        if (store_.StepPending()) {
            ++background;
            EXPECT_EQ(store_.RecordedCount(), n);
            EXPECT_TRUE(recorded.empty() || recorded.back() < n);
        }
        ASSERT_TRUE(RecordEdit(&atOnce, edit, n)) << atOnce.Error();
        EXPECT_FALSE(atOnce.StepPending());
        snapshots_.push_back(Snapshot(doc_));
    }
    EXPECT_GE(background, 6);  // every layer and document step
    EXPECT_TRUE(test_support::WaitUntil([&] { return written.load() == background; }));
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    EXPECT_FALSE(store_.StepPending());
    // Every step in order, the first too: written in the background, it was listed by no opening.
    EXPECT_EQ(recorded.size(), 12u);
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(recorded[i], static_cast<int>(i));
    EXPECT_EQ(ReadBytes(store_.Path()), ReadBytes(atOnce.Path()));
    ASSERT_EQ(store_.Count(), atOnce.Count());
    for (int i = 0; i < store_.Count(); ++i) {
        uint8_t a[kHistoryStepBytes], b[kHistoryStepBytes];
        EncodeHistoryStep(store_.Steps()[static_cast<size_t>(i)], a);
        EncodeHistoryStep(atOnce.Steps()[static_cast<size_t>(i)], b);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << "step " << i;
    }
    for (int index : {11, 3, 10, 0, 7}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(store_.GoToHistoryStep(index, false)) << store_.Error();
        EXPECT_EQ(FirstDifference(Snapshot(doc_), snapshots_[static_cast<size_t>(index)]), "same");
    }

    // A write that fails in the background drops its step again and tells the owner; the step
    // before stays current and replays.
    ASSERT_TRUE(store_.GoToHistoryStep(11, true));
    int lost = 0;
    store_.onStepLost = [&] { ++lost; };
    doc_.layers[1]->x = 40000;  // beyond what a document block can hold
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"far", false, 0, nullptr, 0));
    EXPECT_EQ(store_.Count(), 13);
    EXPECT_FALSE(store_.FinishPendingStep());
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(store_.Count(), 12);
    EXPECT_EQ(store_.CurrentIndex(), 11);
    EXPECT_FALSE(store_.Error().empty());
    EXPECT_EQ(recorded.size(), 12u);
    doc_.layers[1]->x = 0;
    EXPECT_TRUE(store_.GoToHistoryStep(11, false)) << store_.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc_), snapshots_[11]), "same");
}

// An undo right after a photo-sized step replays the step before without waiting for the step
// being written: that step stays last, pending, and reaches the recovery hook under its own index
// once written. Redo and the next edit still wait for it, so it is in the file before either.
TEST_F(HistoryStoreTest, UndoDoesNotWaitForTheStepBeingWritten)
{
    store_.backgroundStepPixels = 1;
    std::vector<int> recorded;
    store_.onStepRecorded = [&](int index) { recorded.push_back(index); };
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    EXPECT_EQ(recorded, std::vector<int>{0});
    recorded.clear();
    const std::vector<uint8_t> opened = Snapshot(doc_);
    auto turn = [&](const char16_t* label) {
        ASSERT_TRUE(RotateDocument90CW(&doc_));
        ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, label, false, 0, nullptr, 0)) << store_.Error();
        ASSERT_TRUE(store_.StepPending());
    };
    turn(u"turn");
    const std::vector<uint8_t> turned = Snapshot(doc_);

    ASSERT_TRUE(store_.GoToHistoryStep(0, true)) << store_.Error();
    EXPECT_TRUE(store_.StepPending());
    EXPECT_EQ(store_.CurrentIndex(), 0);
    EXPECT_EQ(store_.Count(), 2);
    EXPECT_EQ(FirstDifference(Snapshot(doc_), opened), "same");
    EXPECT_TRUE(recorded.empty());
    // Written meanwhile (the page finishes it when the writer says so): recorded as step 1 while
    // step 0 stays current.
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    EXPECT_EQ(recorded, std::vector<int>{1});
    EXPECT_EQ(store_.CurrentIndex(), 0);
    ASSERT_TRUE(store_.GoToHistoryStep(1, true)) << store_.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc_), turned), "same");

    // Undone again while pending, then redone: the redo waits for the data and replays it.
    turn(u"turn again");
    const std::vector<uint8_t> twice = Snapshot(doc_);
    ASSERT_TRUE(store_.GoToHistoryStep(1, true)) << store_.Error();
    EXPECT_TRUE(store_.StepPending());
    EXPECT_EQ(FirstDifference(Snapshot(doc_), turned), "same");
    ASSERT_TRUE(store_.GoToHistoryStep(2, true)) << store_.Error();
    EXPECT_FALSE(store_.StepPending());
    EXPECT_EQ(recorded, (std::vector<int>{1, 2}));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), twice), "same");

    // Undone while pending, then a new edit: the pending step is recorded first, then cut.
    turn(u"third");
    ASSERT_TRUE(store_.GoToHistoryStep(2, true)) << store_.Error();
    ASSERT_TRUE(RotateDocument90CCW(&doc_));
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"back", false, 0, nullptr, 0)) << store_.Error();
    EXPECT_EQ(recorded, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    EXPECT_EQ(recorded, (std::vector<int>{1, 2, 3, 3}));
    EXPECT_EQ(store_.Count(), 4);
    const std::vector<uint8_t> back = Snapshot(doc_);
    ASSERT_TRUE(store_.GoToHistoryStep(0, true)) << store_.Error();
    ASSERT_TRUE(store_.GoToHistoryStep(3, true)) << store_.Error();
    EXPECT_EQ(FirstDifference(Snapshot(doc_), back), "same");
}

// The largest layer a layer or document step stores.
int64_t LargestStepLayer(const COVDoc& doc, const HistoryStep& step)
{
    int64_t bytes = 0;
    for (size_t i = 0; i < doc.layers.size(); ++i)
        if (step.kind == kStepDocument || i == step.layerIndex)
            bytes = std::max<int64_t>(bytes, doc.layers[i]->pixels.byteCount);
    return bytes;
}

// Steps holding a layer too large to copy are packed straight from the document while the caller
// waits: recorded at once, as the copied steps (to their very bytes while no layer is that large;
// packed quickly, to other bytes, where one is), and they replay in any order. The limit sits above
// every layer, between the layers (the 40 x 30 layer and the documents that hold it above, the
// small layers below) and below every layer.
TEST_F(HistoryStoreTest, LargeStepsAreWrittenAtOnceAndReplayAsTheCopiedOnes)
{
    store_.backgroundStepPixels = 1;
    store_.directStepLayerBytes = INT64_MAX;
    std::vector<std::unique_ptr<HistoryStore>> stores;
    const int64_t limits[] = {INT64_MAX - 1, 5000, 0};
    std::vector<int> recorded[3];
    for (size_t k = 0; k < 3; ++k) {
        stores.push_back(std::make_unique<HistoryStore>());
        HistoryStore& store = *stores.back();
        store.makeFileName = store_.makeFileName;
        store.backgroundStepPixels = 1;
        store.directStepLayerBytes = limits[k];
        store.onStepRecorded = [&recorded, k](int index) { recorded[k].push_back(index); };
        ASSERT_TRUE(store.CreateHistoryFile(&doc_));
    }
    int direct[3] = {};
    bool firstLate[3] = {};
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const Edit edit = ApplyEdit(&doc_, n);
        ASSERT_TRUE(RecordEdit(&store_, edit, n)) << store_.Error();
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(limits[k]);
            HistoryStore& store = *stores[k];
            ASSERT_TRUE(RecordEdit(&store, edit, n)) << store.Error();
            const HistoryStep& step = store.Steps().back();
            const bool whole = step.kind == kStepLayer || step.kind == kStepLayerAdded || step.kind == kStepDocument;
            const bool large = whole && LargestStepLayer(doc_, step) > limits[k];
            EXPECT_EQ(store.StepPending(), whole && !large);
            if (n == 0)
                firstLate[k] = store.StepPending();
            if (large) {
                ++direct[k];
                EXPECT_EQ(store.RecordedCount(), n + 1);
                if (n > 0) {
                    EXPECT_EQ(recorded[k].back(), n);
                }
            }
        }
        snapshots_.push_back(Snapshot(doc_));
    }
    EXPECT_EQ(direct[0], 0);
    EXPECT_GT(direct[1], 0);
    EXPECT_GT(direct[2], direct[1]);
    ASSERT_TRUE(store_.FinishPendingStep()) << store_.Error();
    const std::vector<uint8_t> copied = ReadBytes(store_.Path());
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(limits[k]);
        HistoryStore& store = *stores[k];
        ASSERT_TRUE(store.FinishPendingStep()) << store.Error();
        // Where a step was packed quickly, its data and those after it lie elsewhere.
        const bool sameBytes = direct[k] == 0;
        if (sameBytes) {
            EXPECT_EQ(ReadBytes(store.Path()), copied);
        }
        ASSERT_EQ(store.Count(), store_.Count());
        for (int i = 0; i < store.Count(); ++i) {
            HistoryStep mine = store.Steps()[static_cast<size_t>(i)];
            HistoryStep theirs = store_.Steps()[static_cast<size_t>(i)];
            if (!sameBytes) {
                mine.dataOffset = theirs.dataOffset = 0;
                mine.dataSize = theirs.dataSize = 0;
            }
            uint8_t a[kHistoryStepBytes], b[kHistoryStepBytes];
            EncodeHistoryStep(mine, a);
            EncodeHistoryStep(theirs, b);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << "step " << i;
        }
        // Every step from the second on, and the first too when it was written late.
        std::vector<int> every;
        for (int i = firstLate[k] ? 0 : 1; i < 12; ++i)
            every.push_back(i);
        EXPECT_EQ(recorded[k], every);
        for (int index : {3, 11, 0, 8, 9, 11}) {
            SCOPED_TRACE(index);
            ASSERT_TRUE(store.GoToHistoryStep(index, true)) << store.Error();
            EXPECT_EQ(FirstDifference(Snapshot(doc_), snapshots_[static_cast<size_t>(index)]), "same");
        }
    }
}

// A step holding a layer too large to copy is packed quickly, as the user waits for all of it: a
// noisy photo's takes other bytes than the usual packing gives it, a flat picture's still packs to
// little, and both replay to their pixels.
TEST_F(HistoryStoreTest, AStepTooLargeToCopyIsPackedQuicklyAndReplays)
{
    constexpr int kWidth = 600;
    constexpr int kHeight = 400;
    for (const bool noisy : {true, false}) {
        SCOPED_TRACE(noisy ? "noisy" : "flat");
        ScopedPixelBuffer picture;
        ASSERT_TRUE(AllocBgra16Buffer(picture, kWidth, kHeight));
        uint32_t state = 7;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                state = state * 1664525u + 1013904223u;
                const uint16_t grain = noisy ? static_cast<uint16_t>(state >> 22) : 0;
                // Flat: two colours, a half each.
                const uint16_t base = noisy || x < kWidth / 2 ? 20000 : 50000;
                Bgra16Row(picture, y)[x] = {static_cast<uint16_t>(base + (noisy ? x * 90 : 0) + grain),
                                            static_cast<uint16_t>(base + (noisy ? y * 150 : 0) + grain),
                                            static_cast<uint16_t>(base + grain), 65535};
            }
        uint32_t sizes[2] = {};
        for (const bool large : {false, true}) {
            SCOPED_TRACE(large ? "too large to copy" : "copied");
            COVDoc doc;
            ASSERT_TRUE(doc.AddLayer(picture, u"photo", -1));
            HistoryStore store;
            store.makeFileName = store_.makeFileName;
            store.backgroundStepPixels = 1;
            store.directStepLayerBytes = large ? 0 : INT64_MAX;
            ASSERT_TRUE(store.CreateHistoryFile(&doc));
            ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
            ASSERT_TRUE(store.FinishPendingStep()) << store.Error();
            sizes[large] = store.Steps().back().dataSize;
            const std::vector<uint8_t> expected = Snapshot(doc);
            PixelBuffer& shown = doc.layers[0]->pixels;
            std::memset(shown.data, 0, static_cast<size_t>(shown.byteCount));  // only the replay brings them back
            ASSERT_TRUE(store.GoToHistoryStep(0, false)) << store.Error();
            EXPECT_EQ(FirstDifference(Snapshot(doc), expected), "same");
        }
        const uint32_t raw = kWidth * kHeight * 8;
        if (noisy) {
            EXPECT_NE(sizes[1], sizes[0]);
        } else {
            EXPECT_LT(sizes[1], raw / 20);
        }
    }
}

// A file that takes no more bytes part way through a photo-sized step: a step written at once
// fails there and then, a copied one is dropped when finished (onStepLost). Either way the steps
// before stay, replay, and the next step is recorded over the failed one's bytes.
TEST_F(HistoryStoreTest, AStepCutShortByTheFileLimitLeavesTheHistorySound)
{
    constexpr int kWidth = 700;
    constexpr int kHeight = 500;
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "written at once" : "copied");
        COVDoc photo;
        HistoryStore store;
        store.makeFileName = store_.makeFileName;
        store.backgroundStepPixels = 1;
        store.directStepLayerBytes = atOnce ? 0 : INT64_MAX;
        int lost = 0;
        std::vector<int> recorded;
        store.onStepLost = [&] { ++lost; };
        store.onStepRecorded = [&](int index) { recorded.push_back(index); };
        ScopedPixelBuffer pattern;
        ASSERT_TRUE(MakePatternBgra16(pattern, kWidth, kHeight, 9));
        ASSERT_TRUE(photo.AddLayer(pattern, u"photo", -1));
        ASSERT_TRUE(store.CreateHistoryFile(&photo));
        ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
        ASSERT_TRUE(store.FinishPendingStep()) << store.Error();
        // Copied, the opening step reaches the hook once written.
        EXPECT_EQ(recorded, atOnce ? std::vector<int>{} : std::vector<int>{0});
        recorded.clear();
        const std::vector<uint8_t> opened = Snapshot(photo);
        const uint64_t end = fs::file_size(store.Path());

        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                Bgra16Row(&photo.layers[0]->pixels, y)[x].r ^= 0x5555;
        {
            // The first of the step's chunks fit, the rest do not.
            struct sigaction ignore = {}, before = {};
            ignore.sa_handler = SIG_IGN;
            ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
            struct rlimit saved;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            struct rlimit limited = saved;
            limited.rlim_cur = static_cast<rlim_t>(end + 64 * 1024);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            const bool added = store.AddHistoryStep(kStepDocument, -1, u"cut short", false, 0, nullptr, 0);
            const bool finished = store.FinishPendingStep();
            setrlimit(RLIMIT_FSIZE, &saved);
            sigaction(SIGXFSZ, &before, nullptr);
            EXPECT_EQ(added, !atOnce);
            EXPECT_FALSE(finished && added);
        }
        EXPECT_EQ(lost, atOnce ? 0 : 1);
        EXPECT_NE(store.Error().find("cannot write the history file"), std::string::npos) << store.Error();
        EXPECT_EQ(store.Count(), 1);
        EXPECT_EQ(store.CurrentIndex(), 0);
        EXPECT_TRUE(recorded.empty());
        const std::vector<uint8_t> changed = Snapshot(photo);
        ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"again", false, 0, nullptr, 0)) << store.Error();
        ASSERT_TRUE(store.FinishPendingStep()) << store.Error();
        EXPECT_EQ(recorded, std::vector<int>{1});
        const HistoryStep& last = store.Steps()[1];
        EXPECT_EQ(last.dataOffset, end);
        EXPECT_EQ(fs::file_size(store.Path()), uint64_t{last.dataOffset} + last.dataSize);
        ASSERT_TRUE(store.GoToHistoryStep(0, false)) << store.Error();
        EXPECT_EQ(FirstDifference(Snapshot(photo), opened), "same");
        ASSERT_TRUE(store.GoToHistoryStep(1, false)) << store.Error();
        EXPECT_EQ(FirstDifference(Snapshot(photo), changed), "same");
    }
}

// A step of several packing batches whose flat chunks reuse an earlier batch's copies: its bytes are
// pinned (as the first packer wrote them), written at once or from a copy, so the packer's workers
// may change how they share the chunks and their writes but never what the file holds.
// The exact double's step, packed on the run's idle threads as its rows are finished and completed
// at the step, writes the file a write at once would. A document that no longer is the one packed
// is written as usual, and a step given up leaves the file as it was before.
TEST_F(HistoryStoreTest, AStepPackedAheadWritesTheFileAWriteAtOnceWould)
{
    constexpr int kWidth = 2100;  // 35 chunks of words: more than a group
    constexpr int kHeight = 1100;
    ScopedPixelBuffer photo, result;
    ASSERT_TRUE(MakePatternBgra16(photo, kWidth / 2, kHeight / 2, 4));
    ASSERT_TRUE(MakePatternBgra16(result, kWidth, kHeight, 5));
    for (int y = 700; y < 800; ++y)  // flat rows: chunks that point at earlier copies
        for (int x = 0; x < kWidth; ++x)
            Bgra16Row(result, y)[x] = Px(1000, 2000, 3000);
    enum Variant { kPacked, kChanged, kGivenUp };
    for (const Variant variant : {kPacked, kChanged, kGivenUp}) {
        SCOPED_TRACE(variant == kPacked ? "packed ahead" : variant == kChanged ? "document changed" : "given up");
        COVDoc docs[2];
        HistoryStore stores[2];  // packs ahead, writes at once
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(docs[k].AddLayer(photo, u"photo", -1));
            docs[k].layers[0]->id = 1;
            stores[k].makeFileName = store_.makeFileName;
            stores[k].backgroundStepPixels = 1;
            stores[k].directStepLayerBytes = 0;  // every step is written while the caller waits
            ASSERT_TRUE(stores[k].CreateHistoryFile(&docs[k]));
            ASSERT_TRUE(stores[k].AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0)) << stores[k].Error();
        }
        const std::vector<uint8_t> opened = Snapshot(docs[0]);
        const uint64_t openedBytes = fs::file_size(stores[0].Path());
        std::shared_ptr<ResultRowsObserver> observer = stores[0].PrepareStepAhead(kWidth, kHeight);
        ASSERT_TRUE(observer);
        // The run: its result made in four bands of rows, while three idle threads visit (the first
        // visit starts the writer; the next ones pack once it has published).
        ScopedPixelBuffer made;
        ASSERT_TRUE(AllocBgra16Buffer(made, kWidth, kHeight));
        observer->ResultStarted(made);
        std::atomic<int> visits{0};
        std::atomic<bool> ended{false};
        std::vector<std::thread> idle;
        for (int t = 0; t < 3; ++t)
            idle.emplace_back([&] {
                while (!ended.load())
                    if (observer->IdleWork())
                        ++visits;
                    else
                        std::this_thread::yield();
            });
        for (int band = 1; band <= 4; ++band) {
            const int first = kHeight * (band - 1) / 4, end = kHeight * band / 4;
            std::memcpy(Bgra16Row(made, first), Bgra16Row(result, first),
                        static_cast<size_t>(end - first) * kWidth * sizeof(Bgra16Pixel));
            const int before = visits.load();
            observer->RowsFinal(end);
            test_support::WaitUntil([&] { return visits.load() >= before + 3; }, 5000);
        }
        ended = true;
        for (std::thread& thread : idle)
            thread.join();
        EXPECT_GT(visits.load(), 3);
        if (variant == kGivenUp) {
            stores[0].DropStepAhead();
            observer.reset();
            EXPECT_EQ(fs::file_size(stores[0].Path()), openedBytes);
            EXPECT_EQ(stores[0].StepsPackedAhead(), 0);
            ASSERT_TRUE(stores[0].GoToHistoryStep(0, false)) << stores[0].Error();
            EXPECT_EQ(FirstDifference(Snapshot(docs[0]), opened), "same");
            continue;
        }
        // As the resize leaves the document: the result is the layer, the size is the result's.
        for (int k = 0; k < 2; ++k) {
            COVLayer* layer = docs[k].layers[0].get();
            if (k == 0) {
                std::swap(layer->pixels, *made.get());
            } else {
                ASSERT_TRUE(AllocBgra16Buffer(&layer->pixels, kWidth, kHeight));
                std::memcpy(layer->pixels.data, result->data, static_cast<size_t>(result->byteCount));
            }
            docs[k].width = kWidth;
            docs[k].height = kHeight;
            if (variant == kChanged)
                layer->opacity = 128;
        }
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(stores[k].AddHistoryStep(kStepDocument, -1, u"size", true, 7, nullptr, 0)) << stores[k].Error();
        observer.reset();
        EXPECT_EQ(stores[0].StepsPackedAhead(), variant == kPacked ? 1 : 0);
        EXPECT_EQ(ReadBytes(stores[0].Path()), ReadBytes(stores[1].Path()));
        ASSERT_EQ(stores[0].Count(), 2);
        uint8_t a[kHistoryStepBytes], b[kHistoryStepBytes];
        EncodeHistoryStep(stores[0].Steps()[1], a);
        EncodeHistoryStep(stores[1].Steps()[1], b);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
        const std::vector<uint8_t> resized = Snapshot(docs[0]);
        ASSERT_TRUE(stores[0].GoToHistoryStep(0, false)) << stores[0].Error();
        EXPECT_EQ(FirstDifference(Snapshot(docs[0]), opened), "same");
        ASSERT_TRUE(stores[0].GoToHistoryStep(1, false)) << stores[0].Error();
        EXPECT_EQ(FirstDifference(Snapshot(docs[0]), resized), "same");
    }
}

TEST_F(HistoryStoreTest, PackedBytesOfAStepOfSeveralBatchesArePinned)
{
    constexpr int kWidth = 2048;  // a chunk is 16 whole rows: the flat rows' chunks repeat
    constexpr int kHeight = 1100;
    constexpr uint64_t kPinnedDigest = 9344798350900024112ull;
    COVDoc photo;
    {
        ScopedPixelBuffer image;
        ASSERT_TRUE(MakePatternBgra16(image, kWidth, kHeight, 3));
        for (int y = 500; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                Bgra16Row(image, y)[x] = Px(1000, 2000, 3000);
        ASSERT_TRUE(photo.AddLayer(image, u"photo", -1));
        photo.layers[0]->id = 1;  // stored in its record: the same whichever tests ran before
    }
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "copied" : "written at once");
        HistoryStore store;
        store.makeFileName = store_.makeFileName;
        store.backgroundStepPixels = copied ? 1 : INT64_MAX;
        ASSERT_TRUE(store.CreateHistoryFile(&photo));
        ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0)) << store.Error();
        EXPECT_EQ(store.StepPending(), copied);
        ASSERT_TRUE(store.FinishPendingStep()) << store.Error();
        const std::vector<uint8_t> bytes = ReadBytes(store.Path());
        uint64_t digest = 0xcbf29ce484222325ull;
        for (uint8_t b : bytes)
            digest = (digest ^ b) * 0x100000001b3ull;
        EXPECT_EQ(digest, kPinnedDigest) << bytes.size() << " bytes";
        std::vector<StepChunk> chunks;
        uint64_t raw = 0;
        std::string why;
        const int fd = ::open(store.Path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(ReadStepChunks(fd, 0, bytes.size(), &chunks, &raw, &why)) << why;
        ::close(fd);
        EXPECT_GT(chunks.size(), 32u);  // more than one batch
        std::set<uint64_t> offsets;
        for (const StepChunk& chunk : chunks)
            offsets.insert(chunk.offset);
        EXPECT_LT(offsets.size(), chunks.size());  // some chunks point at earlier copies
    }
}

// A worker hashes and filters two chunks at once (in vector registers where the processor has them,
// and in plain code): each gets the hash and the filtered bytes it gets alone, for chunks of any
// lengths (the step's short last chunk beside a whole one, lengths that end inside a hashed word, a
// filtered word or a block of the pass).
TEST(StepChunkFilter, TwoChunksAtOnceGiveEachItsOwnHashAndBytes)
{
    std::mt19937_64 random(17);
    std::vector<uint8_t> bytes(2 * kStepChunkBytes);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random() % 9);
    const size_t lengths[] = {0, 1, 4, 7, 8, 13, 255, 256, 260, 1001, 4096, kStepChunkBytes - 3, kStepChunkBytes};
    for (const size_t first : lengths) {
        for (const size_t second : lengths) {
            SCOPED_TRACE(testing::Message() << first << " and " << second);
            const uint8_t* in[2] = {bytes.data(), bytes.data() + kStepChunkBytes};
            std::vector<uint8_t> alone[2] = {std::vector<uint8_t>(first), std::vector<uint8_t>(second)};
            const uint64_t hashAlone[2] = {HashAndFilterStepChunk(in[0], alone[0].data(), first),
                                           HashAndFilterStepChunk(in[1], alone[1].data(), second)};
            for (const bool plain : {false, true}) {
                SCOPED_TRACE(plain ? "plain" : "as run");
                std::vector<uint8_t> paired[2] = {std::vector<uint8_t>(first, 0xA5), std::vector<uint8_t>(second, 0xA5)};
                uint8_t* const out[2] = {paired[0].data(), paired[1].data()};
                const size_t count[2] = {first, second};
                uint64_t hashPaired[2] = {};
                HashAndFilterStepChunks(in, out, count, hashPaired, plain);
                EXPECT_EQ(hashPaired[0], hashAlone[0]);
                EXPECT_EQ(hashPaired[1], hashAlone[1]);
                EXPECT_EQ(paired[0], alone[0]);
                EXPECT_EQ(paired[1], alone[1]);
            }
        }
    }
}

// Which earlier copy a repeated chunk points at is part of the file: flat stretches that recur in
// later groups of chunks (and in the next step) give the same file whether one thread packs the
// chunks in order or all workers race through them.
TEST_F(HistoryStoreTest, RepeatedChunksPointAtTheSameCopiesOnAnyNumberOfWorkers)
{
    constexpr int kWidth = 2048;   // 16 rows to a chunk
    constexpr int kHeight = 2304;  // 144 chunks: four and a half groups
    COVDoc photo;
    {
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, kWidth, kHeight));
        std::mt19937 random(9);
        for (int y = 0; y < kHeight; ++y) {
            // Flat A across a border of groups (packed side by side), flat B across the next
            // border, then A and B again in the groups after.
            const bool flatA = (y >= 880 && y < 1170) || (y >= 1900 && y < 2000);
            const bool flatB = (y >= 1500 && y < 1700) || y >= 2048;
            for (int x = 0; x < kWidth; ++x)
                Bgra16Row(image, y)[x] = flatA   ? Px(1000, 2000, 3000)
                                         : flatB ? Px(40000, 50000, 60000)
                                                 : Px(static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                                      static_cast<uint16_t>(random()));
        }
        ASSERT_TRUE(photo.AddLayer(image, u"photo", -1));
        photo.layers[0]->id = 1;
    }
    const auto recordTwoSteps = [&](HistoryStore* store) {
        ASSERT_TRUE(store->CreateHistoryFile(&photo));
        ASSERT_TRUE(store->AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0)) << store->Error();
        Bgra16Row(&photo.layers[0]->pixels, 10)[5].g ^= 1;
        ASSERT_TRUE(store->AddHistoryStep(kStepLayer, 0, u"dot", false, 0, nullptr, 0)) << store->Error();
        Bgra16Row(&photo.layers[0]->pixels, 10)[5].g ^= 1;
    };
    std::vector<std::vector<uint8_t>> files;
    for (const bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "all workers");
        HistoryStore store;
        store.makeFileName = store_.makeFileName;
        store.backgroundStepPixels = INT64_MAX;
        if (oneThread) {
            // A call from inside a band runs its rows on its own thread.
            ParallelRows(2, 1, [&](int64_t first, int64_t) {
                if (first == 0)
                    recordTwoSteps(&store);
            });
        } else {
            recordTwoSteps(&store);
        }
        ASSERT_EQ(store.Count(), 2);
        files.push_back(ReadBytes(store.Path()));
        // The repeats point back: the file holds far fewer chunks than the two steps' 144.
        EXPECT_LT(store.Steps()[1].dataSize, store.Steps()[0].dataSize / 4);
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(HistoryStoreTest, AttributeBlockIsTheLayerRecordsHead)
{
    RecordEdits(3);
    const HistoryStep& step = store_.Steps()[2];
    ASSERT_EQ(step.kind, kStepAttributes);
    ASSERT_EQ(step.dataSize, 4 + 3 * kLayerAttributeRecordBytes);
    const std::vector<uint8_t> file = ReadBytes(store_.Path());
    ASSERT_GE(file.size(), step.dataOffset + step.dataSize);
    std::vector<uint8_t> expected = {3, 0, static_cast<uint8_t>(doc_.currentLayer), 0};
    for (const auto& layer : doc_.layers) {
        MemoryBlockStream out;
        ASSERT_TRUE(layer->Serialize(&out, false));
        expected.insert(expected.end(), out.Written().begin(), out.Written().begin() + kLayerAttributeRecordBytes);
    }
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + step.dataOffset, file.begin() + step.dataOffset + step.dataSize), expected);

    // A document with another layer count refuses the block and keeps everything.
    ASSERT_TRUE(store_.GoToHistoryStep(1, false));
    doc_.DeleteLayer(2);
    const auto before = Snapshot(doc_);
    EXPECT_FALSE(store_.ReadHistoryStep(2));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), before), "same");
    EXPECT_EQ(store_.CurrentIndex(), 1);
}

TEST_F(HistoryStoreTest, NewStepAfterUndoCutsTheRedoBranchAndReusesItsSpace)
{
    RecordEdits(6);
    int cuts = 0;
    store_.onStepsCut = [&] { ++cuts; };
    ASSERT_TRUE(store_.GoToHistoryStep(2, true));
    EXPECT_TRUE(store_.CanRedo());
    const uint32_t end = store_.Steps()[2].dataOffset + store_.Steps()[2].dataSize;
    const Edit edit = ApplyEdit(&doc_, 8);  // a whole layer of layer 2
    ASSERT_TRUE(RecordEdit(&store_, edit, 8));
    // Step 3 holds the replayed layers 0 and 1 and the repainted layer 2.
    const auto now = Snapshot(doc_);
    EXPECT_EQ(cuts, 1);
    EXPECT_EQ(store_.Count(), 4);
    EXPECT_EQ(store_.CurrentIndex(), 3);
    EXPECT_FALSE(store_.CanRedo());
    EXPECT_EQ(store_.Steps()[3].dataOffset, end);
    ASSERT_TRUE(store_.GoToHistoryStep(0, true));
    ASSERT_TRUE(store_.GoToHistoryStep(3, true));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), now), "same");
    ASSERT_TRUE(store_.GoToHistoryStep(2, true));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), snapshots_[2]), "same");
}

TEST_F(HistoryStoreTest, RectanglesAreClippedAndMustFitOnReplay)
{
    RecordEdits(1);
    // Layer 1 is 20 x 10: the rectangle is normalised and clipped to it.
    const StepRect wide{25, -5, 15, 8};
    ASSERT_TRUE(store_.AddHistoryStep(kStepLayerRect, 1, u"brush", false, 4, &wide, sizeof wide));
    const StepRect stored = store_.Steps()[1].Rect();
    EXPECT_EQ(stored.left, 15);
    EXPECT_EQ(stored.top, 0);
    EXPECT_EQ(stored.right, 20);
    EXPECT_EQ(stored.bottom, 8);
    const StepRect outside{30, 0, 40, 5};
    EXPECT_FALSE(store_.AddHistoryStep(kStepLayerRect, 1, u"brush", false, 4, &outside, sizeof outside));
    EXPECT_EQ(store_.Count(), 2);

    // A step whose block does not fit its rectangle, or whose kind is unknown, fails its replay.
    std::vector<HistoryStep> steps;
    for (const HistoryStep& step : store_.Steps())
        steps.push_back(DecodeHistoryStep([&] {
            static uint8_t record[kHistoryStepBytes];
            EncodeHistoryStep(step, record);
            return record;
        }()));
    struct Tamper {
        const char* name;
        void (*change)(HistoryStep*);
    } tampers[] = {
        {"wider rectangle", [](HistoryStep* s) { StoreLE32(s->params + 8, 19); }},
        {"outside the layer", [](HistoryStep* s) { StoreLE32(s->params + 12, 12); StoreLE32(s->params + 4, 4); }},
        {"unknown kind", [](HistoryStep* s) { s->kind = 14; }},
        {"short data", [](HistoryStep* s) { s->dataSize -= 1; }},
        {"missing layer", [](HistoryStep* s) { s->layerId = -5; }},
    };
    for (const Tamper& tamper : tampers) {
        SCOPED_TRACE(tamper.name);
        std::vector<HistoryStep> copy;
        for (const HistoryStep& step : steps) {
            copy.emplace_back();
            copy.back() = DecodeHistoryStep([&] {
                static uint8_t record[kHistoryStepBytes];
                EncodeHistoryStep(step, record);
                return record;
            }());
        }
        tamper.change(&copy[1]);
        COVDoc fresh;
        HistoryStore replay;
        replay.Adopt(store_.Path(), &fresh, std::move(copy));
        EXPECT_FALSE(replay.GoToHistoryStep(1, false));
        EXPECT_EQ(replay.CurrentIndex(), 0);
        EXPECT_EQ(FirstDifference(Snapshot(fresh), snapshots_[0]), "same");
    }
}

TEST_F(HistoryStoreTest, SelectionIsDroppedWhenTheSizeChanges)
{
    RecordEdits(2);
    // Step 2: the document as a new 50 x 20 picture.
    COVDoc other;
    ASSERT_TRUE(AddFlatLayer(&other, 50, 20, Px(1, 1, 1)));
    ASSERT_TRUE(COVDoc::CopyFrom(&doc_, &other));
    ASSERT_TRUE(store_.AddHistoryStep(kStepDocument, -1, u"resize", false, 0, nullptr, 0));
    ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, 50, 20));
    ASSERT_TRUE(store_.GoToHistoryStep(2, false));
    EXPECT_NE(doc_.selection.data, nullptr);  // same size: kept
    ASSERT_TRUE(store_.GoToHistoryStep(1, true));
    EXPECT_EQ(doc_.width, 40);
    EXPECT_EQ(doc_.selection.data, nullptr);
}

TEST_F(HistoryStoreTest, FailedWritesFailTheStep)
{
    RecordEdits(3);
    const auto path = store_.Path();
    // A full disk: every write of the step fails.
    store_.Adopt("/dev/full", &doc_, std::vector<HistoryStep>());
    EXPECT_FALSE(store_.AddHistoryStep(kStepDocument, -1, u"full", false, 0, nullptr, 0));
    EXPECT_EQ(store_.Count(), 0);
    // A history file that has gone: nothing is appended and nothing changes.
    HistoryStore gone;
    gone.makeFileName = store_.makeFileName;
    ASSERT_TRUE(gone.CreateHistoryFile(&doc_));
    ASSERT_TRUE(gone.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    ASSERT_TRUE(gone.AddHistoryStep(kStepLayer, 1, u"paint", false, 0, nullptr, 0));
    ASSERT_TRUE(gone.GoToHistoryStep(0, true));
    fs::remove(gone.Path());
    EXPECT_FALSE(gone.AddHistoryStep(kStepLayer, 1, u"paint", false, 0, nullptr, 0));
    EXPECT_EQ(gone.Count(), 2);  // the redo branch is still there
    EXPECT_EQ(gone.CurrentIndex(), 0);
    EXPECT_FALSE(gone.Error().empty());
}

TEST_F(HistoryStoreTest, FullOffsetsStartAFreshFileWithTheWholeDocument)
{
    RecordEdits(1);
    const uint32_t whole = store_.Steps()[0].dataSize;
    store_.dataLimit = uint64_t{whole} * 2 + 100;
    int restarts = 0;
    store_.onRestarted = [&] { ++restarts; };
    const fs::path first = store_.Path();
    int n = 1;
    while (restarts == 0 && n < 40) {
        const Edit edit = ApplyEdit(&doc_, n);
        ASSERT_TRUE(RecordEdit(&store_, edit, n)) << store_.Error();
        for (const HistoryStep& step : store_.Steps())
            EXPECT_LE(uint64_t{step.dataOffset} + step.dataSize, store_.dataLimit);
        ++n;
    }
    ASSERT_EQ(restarts, 1);
    EXPECT_EQ(store_.Count(), 1);
    EXPECT_EQ(store_.CurrentIndex(), 0);
    EXPECT_EQ(store_.Steps()[0].kind, kStepDocument);
    EXPECT_EQ(store_.Steps()[0].dataOffset, 0u);
    EXPECT_NE(store_.Path(), first);
    EXPECT_FALSE(fs::exists(first));
    const auto now = Snapshot(doc_);
    ASSERT_TRUE(store_.GoToHistoryStep(0, false));
    EXPECT_EQ(FirstDifference(Snapshot(doc_), now), "same");

    // A document that does not fit even alone is refused; the history stays as it was.
    store_.dataLimit = whole / 2;
    const Edit edit = ApplyEdit(&doc_, n);
    EXPECT_FALSE(RecordEdit(&store_, edit, n));
    EXPECT_EQ(store_.Count(), 1);
}

// A child records steps and publishes its step list after each one, as the recovery file does; it
// is killed at a random point, and whatever list survived must replay exactly.
TEST_F(HistoryStoreTest, StepsSurviveAKilledWriter)
{
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const fs::path records = scratch_.path() / ("records" + std::to_string(round));
        const fs::path history = scratch_.path() / ("killed" + std::to_string(round) + ".ovtmp");
        WriteBytes(history, {});
        const int target = 2 + static_cast<int>(random() % 10);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            COVDoc doc;
            HistoryStore store;
            store.makeFileName = [&] { return history; };
            if (!MakeThreeLayerDoc(&doc) || !store.CreateHistoryFile(&doc))
                _exit(1);
            for (int n = 0;; ++n) {
                if (!RecordEdit(&store, ApplyEdit(&doc, n), n))
                    _exit(2);
                std::vector<uint8_t> bytes(static_cast<size_t>(store.Count()) * kHistoryStepBytes);
                for (int i = 0; i < store.Count(); ++i)
                    EncodeHistoryStep(store.Steps()[static_cast<size_t>(i)], bytes.data() + i * kHistoryStepBytes);
                if (!WriteFileSafely(records, bytes.data(), bytes.size()))
                    _exit(3);
            }
        }
        ASSERT_TRUE(test_support::WaitUntil([&] {
            std::error_code ec;
            const uintmax_t size = fs::file_size(records, ec);
            return !ec && size >= static_cast<uintmax_t>(target) * kHistoryStepBytes;
        }, 60000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

        const std::vector<uint8_t> bytes = ReadBytes(records);
        ASSERT_EQ(bytes.size() % kHistoryStepBytes, 0u);
        std::vector<HistoryStep> steps;
        for (size_t at = 0; at < bytes.size(); at += kHistoryStepBytes)
            steps.push_back(DecodeHistoryStep(bytes.data() + at));
        const int count = static_cast<int>(steps.size());
        ASSERT_GE(count, target);

        // The expected states, from the same edits.
        COVDoc expected;
        ASSERT_TRUE(MakeThreeLayerDoc(&expected));
        std::vector<std::vector<uint8_t>> states;
        for (int n = 0; n < count; ++n) {
            ApplyEdit(&expected, n);
            states.push_back(Snapshot(expected));
        }
        COVDoc restored;
        HistoryStore store;
        store.Adopt(history, &restored, std::move(steps));
        ASSERT_TRUE(store.GoToHistoryStep(count - 1, false)) << store.Error();
        EXPECT_EQ(FirstDifference(Snapshot(restored), states.back()), "same");
        for (int index = count - 2; index >= 0; --index) {
            ASSERT_TRUE(store.GoToHistoryStep(index, true)) << index << ": " << store.Error();
            EXPECT_EQ(Snapshot(restored), states[static_cast<size_t>(index)]) << index;
        }
    }
}

// A photo-sized layer spans several packed chunks: an edit of a few rows stores only the chunks it
// changed, a change of every pixel stores them all, and every state still replays exactly.
TEST_F(HistoryStoreTest, PackedStepsStoreOnlyTheChunksAnEditChanged)
{
    constexpr int kWidth = 700;
    constexpr int kHeight = 500;
    constexpr uint64_t kPackedBytes = uint64_t{kWidth} * kHeight * 4;
    COVDoc photo;
    HistoryStore store;
    store.makeFileName = store_.makeFileName;
    ScopedPixelBuffer pattern;
    ASSERT_TRUE(MakePatternBgra16(pattern, kWidth, kHeight, 5));
    ASSERT_TRUE(photo.AddLayer(pattern, u"photo", -1));
    ASSERT_TRUE(store.CreateHistoryFile(&photo));
    std::vector<std::vector<uint8_t>> states;
    auto record = [&](const char16_t* label) {
        ASSERT_TRUE(store.AddHistoryStep(kStepLayer, 0, label, false, 0, nullptr, 0)) << store.Error();
        states.push_back(Snapshot(photo));
    };
    auto paintRows = [&](int first, int end, uint16_t green) {
        for (int y = first; y < end; ++y)
            for (int x = 0; x < kWidth; ++x)
                Bgra16Row(&photo.layers[0]->pixels, y)[x].g = green;
    };
    record(u"open");
    const uint32_t whole = store.Steps()[0].dataSize;
    EXPECT_LT(whole, kPackedBytes);  // deflated
    paintRows(kHeight - 20, kHeight, 1234);
    record(u"bottom rows");
    EXPECT_LT(store.Steps()[1].dataSize, whole / 3);
    paintRows(0, kHeight, 777);
    record(u"every row");
    EXPECT_GT(store.Steps()[2].dataSize, store.Steps()[1].dataSize);
    for (int index : {0, 2, 1, 0, 1, 2}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(store.GoToHistoryStep(index, true)) << store.Error();
        EXPECT_EQ(FirstDifference(Snapshot(photo), states[static_cast<size_t>(index)]), "same");
    }

    // Undo to the opening and a new edit: the cut branch's bytes leave the file.
    ASSERT_TRUE(store.GoToHistoryStep(0, true));
    paintRows(0, 10, 4321);
    record(u"top rows");
    ASSERT_EQ(store.Count(), 2);
    const HistoryStep& last = store.Steps()[1];
    EXPECT_EQ(fs::file_size(store.Path()), uint64_t{last.dataOffset} + last.dataSize);
    for (int index : {0, 1}) {
        ASSERT_TRUE(store.GoToHistoryStep(index, true)) << store.Error();
        EXPECT_EQ(FirstDifference(Snapshot(photo), states[index == 0 ? 0 : 3]), "same");
    }

    // A chunk damaged on disk fails the replay and leaves the document as it was.
    {
        std::fstream file(store.Path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(last.dataOffset) + 40);
        const char garbage[64] = {};
        file.write(garbage, sizeof garbage);
    }
    ASSERT_TRUE(store.GoToHistoryStep(0, true));
    const auto before = Snapshot(photo);
    EXPECT_FALSE(store.GoToHistoryStep(1, true));
    EXPECT_EQ(FirstDifference(Snapshot(photo), before), "same");
}

} // namespace
}  // namespace history_store_test
