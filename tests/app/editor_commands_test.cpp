// The editor's commands: each handler's document change and undo step, quarter turns and flips
// against ImageMagick, the selection operations, the menus' rows under the program's own command
// table, and that table's openers reached on a headless window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <typeinfo>

#include "algorithms/filters/gauss_blur.h"
#include "algorithms/filters/sharpen.h"
#include "algorithms/tone/tone_lut.h"
#include "app/clipboard_commands.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/history_page.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app_test_support.h"
#include "core/algorithm_thread.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/deblur_dialogs.h"
#include "dialogs/light_dialogs.h"
#include "dialogs/rotate_dialogs.h"
#include "platform/ui_application.h"
#include "ui/clipboard_data.h"
#include "ui/dialog_test_support.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"
#include "core/colour.h"
#include "core/morphology.h"
#include "history_test_support.h"
#include "support/program_services.h"
#include "ui/menu.h"

namespace editor_commands_test {
namespace {

namespace fs = std::filesystem;

class EditorCommandsTest : public ::testing::Test {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

    void SetUp() override
    {
        BuildGammaTables();
        store_.makeFileName = [this] {
            const fs::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        commands_.SetDocument(&doc_);
        commands_.SetHistory(&store_);
        commands_.showMessage = [this](const char16_t* text, int icon, int buttons) {
            messages_.push_back(std::u16string(text));
            (void)icon;
            return buttons == 5 ? answerYesNo_ : 1;
        };
        commands_.askString = [this](char16_t* buffer, int maximum, const char16_t*, const char16_t*) {
            if (!promptAnswer_)
                return false;
            std::u16string answer = *promptAnswer_;
            answer.resize(std::min<size_t>(answer.size(), static_cast<size_t>(maximum)));
            std::copy(answer.begin(), answer.end(), buffer);
            buffer[answer.size()] = 0;
            return true;
        };
    }

    // A document with noisy pixels (so every fix changes something), its first step recorded.
    void MakeDoc(int layers, int width = 23, int height = 17, int current = 0)
    {
        std::mt19937 random(7);
        for (int i = 0; i < layers; ++i) {
            ScopedPixelBuffer image;
            const int w = i == 0 ? width : width / 2 + i;
            const int h = i == 0 ? height : height / 2 + i;
            ASSERT_TRUE(AllocBgra16Buffer(image, w, h));
            for (int p = 0; p < image->pixelCount; ++p)
                Bgra16Pixels(image)[p] = Px(static_cast<uint16_t>(random() % 50000 + 3000),
                                            static_cast<uint16_t>(random() % 40000 + 9000),
                                            static_cast<uint16_t>(random() % 30000 + 1000), 65535);
            ASSERT_TRUE(doc_.AddLayer(image, u"layer", -1));
        }
        doc_.SetCurrentLayer(current);
        ASSERT_TRUE(store_.CreateHistoryFile(&doc_)) << store_.Error();
        ASSERT_TRUE(AddHistoryStep(&store_, kStepDocument, -1, u"open", false, 0, nullptr, 0));
    }
    void SelectRect(int left, int top, int right, int bottom, uint8_t value = 255)
    {
        ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, doc_.width, doc_.height));
        std::memset(doc_.selection.data, 0, static_cast<size_t>(doc_.width) * doc_.height);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                doc_.selection.data[y * doc_.width + x] = value;
    }
    std::vector<uint8_t> Selection() const
    {
        if (!doc_.selection.data)
            return {};
        return {doc_.selection.data, doc_.selection.data + static_cast<size_t>(doc_.width) * doc_.height};
    }

    ScratchFolder scratch_;
    int files_ = 0;
    COVDoc doc_;
    HistoryStore store_;
    CEditorCommands commands_;
    std::vector<std::u16string> messages_;
    int answerYesNo_ = 6;
    const std::u16string* promptAnswer_ = nullptr;
};

// ---- Handlers: the change, its step, and undo/redo back to copies -----------------------------

struct HandlerCase {
    const char* name;
    int command;
    int layers;
    int currentLayer;
    uint8_t kind;       // as stored: a kind-12 step on a one-layer document is kept whole
    uint16_t stepId;
    int32_t paramSize;
    bool sizeSwaps;     // the base layer turned: the document's size swaps
};

TEST_F(EditorCommandsTest, EachHandlerRecordsAStepThatUndoesAndRedoesToCopies)
{
    const HandlerCase cases[] = {
        {"rotate right base", cmd::kRotateRight, 2, 0, kStepDocument, 2, 0, true},
        {"rotate left base", cmd::kRotateLeft, 1, 0, kStepDocument, 3, 0, true},
        {"mirror base", cmd::kMirror, 2, 0, kStepDocument, 4, 0, false},
        {"flip base", cmd::kFlip, 2, 0, kStepDocument, 5, 0, false},
        {"rotate right layer", cmd::kRotateRight, 2, 1, kStepLayer, 2, 0, false},
        {"rotate left layer", cmd::kRotateLeft, 3, 2, kStepLayer, 3, 0, false},
        {"mirror layer", cmd::kMirror, 2, 1, kStepLayer, 4, 0, false},
        {"flip layer", cmd::kFlip, 2, 1, kStepLayer, 5, 0, false},
        {"auto levels", cmd::kAutoLevels, 2, 1, kStepLayer, 13, 1, false},
        {"auto levels linear", cmd::kAutoLevelsLinear, 2, 0, kStepLayer, 13, 1, false},
        {"auto contrast", cmd::kAutoContrast, 1, 0, kStepDocument, 14, 1, false},
        {"auto contrast linear", cmd::kAutoContrastLinear, 2, 1, kStepLayer, 14, 1, false},
        {"white balance", cmd::kAutoWhiteBalance, 2, 1, kStepLayer, 15, 0, false},
        {"quick sharpen", cmd::kQuickSharpen, 2, 1, kStepLayer, 25, 304, false},
        {"texture sharpen", cmd::kQuickTextureSharpen, 2, 0, kStepLayer, 25, 304, false},
        {"edge sharpen", cmd::kQuickEdgeSharpen, 2, 1, kStepLayer, 26, 8, false},
        {"quick blur", cmd::kQuickBlur, 2, 1, kStepLayer, 27, 8, false},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        doc_.Clear();
        doc_.layers.clear();
        store_.ReleaseHistorySteps();
        MakeDoc(c.layers, 23, 17, c.currentLayer);
        const int width = doc_.width, height = doc_.height;
        const std::vector<uint8_t> before = Snapshot(doc_);
        ASSERT_TRUE(commands_.Dispatch(c.command));
        const std::vector<uint8_t> after = Snapshot(doc_);
        ASSERT_NE(before, after) << "the command changed nothing";
        ASSERT_EQ(store_.Count(), 2);
        const HistoryStep& step = store_.Steps()[1];
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.stepId, c.stepId);
        EXPECT_EQ(step.replayable, 1);
        EXPECT_EQ(step.paramSize, c.paramSize);
        EXPECT_EQ(doc_.dirty, 1);
        if (c.sizeSwaps) {
            EXPECT_EQ(doc_.width, height);
            EXPECT_EQ(doc_.height, width);
        } else {
            EXPECT_EQ(doc_.width, width);
        }
        // The steps keep the document as its stored block gives it back: compare with such copies.
        ASSERT_TRUE(commands_.Dispatch(cmd::kUndo));
        EXPECT_EQ(store_.CurrentIndex(), 0);
        EXPECT_EQ(Snapshot(doc_), before) << FirstDifference(Snapshot(doc_), before);
        ASSERT_TRUE(commands_.Dispatch(cmd::kRedo));
        EXPECT_EQ(Snapshot(doc_), after) << FirstDifference(Snapshot(doc_), after);
    }
}

TEST_F(EditorCommandsTest, ALayerMaskTurnsWithItsLayer)
{
    MakeDoc(2, 23, 17, 1);
    COVLayer* layer = doc_.layers[1].get();
    const int w = layer->pixels.width, h = layer->pixels.height;
    ASSERT_TRUE(AllocPlane8Buffer(&layer->mask, w, h));
    std::memset(layer->mask.data, 0, static_cast<size_t>(w) * h);
    layer->mask.data[0] = 255;  // top-left
    ASSERT_TRUE(commands_.Dispatch(cmd::kRotateRight));
    ASSERT_EQ(layer->pixels.width, h);
    ASSERT_EQ(layer->mask.width, h);
    ASSERT_EQ(layer->mask.height, w);
    EXPECT_EQ(layer->mask.data[h - 1], 255) << "top-left turns to top-right";
}

TEST_F(EditorCommandsTest, AutomaticFixesStoreTheirVariantByte)
{
    MakeDoc(2, 23, 17, 1);
    for (int command : {cmd::kAutoLevels, cmd::kAutoLevelsLinear, cmd::kAutoContrast, cmd::kAutoContrastLinear})
        ASSERT_TRUE(commands_.Dispatch(command));
    ASSERT_EQ(store_.Count(), 5);
    const uint8_t expected[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(store_.Steps()[i + 1].params[0], expected[i]) << i;
        EXPECT_EQ(store_.Steps()[i + 1].layerIndex, 1);
    }
}

TEST_F(EditorCommandsTest, QuickSharpenStoresItsCurveAndIsNotReplayableUnderASelection)
{
    MakeDoc(1);
    ASSERT_TRUE(commands_.Dispatch(cmd::kQuickSharpen));
    ASSERT_EQ(store_.Count(), 2);
    const HistoryStep& step = store_.Steps()[1];
    EXPECT_EQ(step.replayable, 1);
    ASSERT_EQ(step.paramSize, 304);
    // The stored block replays: its table passes through the curve's control values.
    SharpenParams block{};
    std::vector<uint16_t> table;
    ASSERT_TRUE(DecodeSharpenStep(step.Parameters(), 304, &block, &table));
    EXPECT_EQ(block.size, 40);
    EXPECT_DOUBLE_EQ(block.sigma, 0.8);
    EXPECT_EQ(block.amount, 30);
    uint64_t pointer = 1;
    std::memcpy(&pointer, step.Parameters() + 24, 8);
    EXPECT_EQ(pointer, 0u);
    EXPECT_EQ(table[0], 0);
    EXPECT_NEAR(table[8000], 16000, 300);  // linear between the stored samples
    EXPECT_EQ(table[65535], 0);

    // Under a selection: only the selected pixels change, and the step cannot be replayed.
    SelectRect(2, 2, 10, 9);
    const std::vector<uint8_t> before = Snapshot(doc_);
    ScopedPixelBuffer original;
    ASSERT_TRUE(CopyBgra16Buffer(original, &doc_.layers[0]->pixels));
    ASSERT_TRUE(commands_.Dispatch(cmd::kQuickSharpen));
    ASSERT_EQ(store_.Count(), 3);
    EXPECT_EQ(store_.Steps()[2].replayable, 0);
    const PixelBuffer& now = doc_.layers[0]->pixels;
    bool insideChanged = false;
    for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x) {
            const bool inside = x >= 2 && x < 10 && y >= 2 && y < 9;
            const bool same = SamePixel(Bgra16Row(&now, y)[x], Bgra16Row(original, y)[x]);
            if (!inside) {
                ASSERT_TRUE(same) << x << "," << y;
            }
            insideChanged = insideChanged || !same;
        }
    EXPECT_TRUE(insideChanged);
    ASSERT_TRUE(commands_.Dispatch(cmd::kUndo));
    EXPECT_EQ(Snapshot(doc_), before);
}

TEST(CurveTable, SmoothCurveMeetsItsPointsAndSamplesAsStored)
{
    std::vector<uint16_t> table;
    const StepBytes bytes = MakeQuickSharpenStep(cmd::kQuickSharpen, &table);
    ASSERT_EQ(bytes.size(), kSharpenStepBytes);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[8000], 16000);
    EXPECT_EQ(table[32767], 16000);
    EXPECT_EQ(table[65535], 0);
    // The stored points are the table at the 132 positions.
    uint16_t points[kCurvePointCount];
    CurvePointsFromBytes(points, bytes.data() + 40);
    const int firstPositions[] = {0, 128, 300, 512, 700, 1024, 1536, 2048};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CurvePointPosition(i), firstPositions[i]);
    EXPECT_EQ(CurvePointPosition(130), 512 * 130 - 1536);
    EXPECT_EQ(CurvePointPosition(131), 65535);
    for (int i = 0; i < kCurvePointCount; ++i)
        ASSERT_EQ(points[i], table[CurvePointPosition(i)]) << i;
    // Straight segments when not smooth.
    const CurvePoint line[] = {{0, 0}, {100, 1000}, {65535, 65535}};
    std::vector<uint16_t> straight(kToneLutSize);
    BuildCurveTable(line, 3, false, straight.data());
    EXPECT_EQ(straight[50], 500);
    EXPECT_EQ(straight[100], 1000);
}

TEST_F(EditorCommandsTest, FailedOrMissingWorkLeavesTheDocumentAndHistoryAlone)
{
    // No current layer: nothing to do.
    ASSERT_TRUE(store_.CreateHistoryFile(&doc_));
    for (int command : {cmd::kRotateRight, cmd::kAutoLevels, cmd::kAutoWhiteBalance, cmd::kQuickBlur})
        commands_.Dispatch(command);
    EXPECT_EQ(store_.Count(), 0);
    // A modal run that was cancelled keeps the layer and records nothing.
    MakeDoc(1);
    const std::vector<uint8_t> before = Snapshot(doc_);
    commands_.runAlgorithm = [](CAlgorithm&, PixelBuffer*, PixelBuffer*, void*, const char16_t*) { return false; };
    commands_.Dispatch(cmd::kQuickSharpen);
    EXPECT_EQ(store_.Count(), 1);
    EXPECT_EQ(Snapshot(doc_), before);
}

// Whether closing asks: an edit, its undo, and an edit whose step could not be written.
TEST_F(EditorCommandsTest, ThePageStaysModifiedWhenAStepCannotBeRecorded)
{
    CSEditPage page(u"photo");
    page.History().makeFileName = store_.makeFileName;
    ASSERT_TRUE(AddFlatLayer(&page.Document(), 9, 7, Px(100, 20000, 40000)));
    Bgra16Row(&page.Document().layers[0]->pixels, 0)[0] = Px(1, 2, 3);
    ASSERT_TRUE(page.History().CreateHistoryFile(&page.Document()));
    ASSERT_TRUE(AddHistoryStep(&page.History(), kStepDocument, -1, u"open", false, 0, nullptr, 0));
    page.MarkSaved();
    EXPECT_FALSE(page.IsModified());
    ASSERT_TRUE(DispatchEditorCommand(&page, cmd::kMirror));
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(DispatchEditorCommand(&page, cmd::kUndo));
    EXPECT_FALSE(page.IsModified()) << "undone back to the saved step";
    // The history file is gone: the flip changes the document, records nothing, and the page
    // must not pass for saved.
    fs::remove(page.History().Path());
    ASSERT_TRUE(DispatchEditorCommand(&page, cmd::kFlip));
    EXPECT_EQ(page.History().CurrentIndex(), 0);
    EXPECT_EQ(page.Document().dirty, 1);
    EXPECT_TRUE(page.IsModified());
}

// ---- Turns and flips against ImageMagick ------------------------------------------------------

std::vector<uint8_t> ReadPpm(const fs::path& path, int* width, int* height)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    in.get();
    std::vector<uint8_t> rgb(static_cast<size_t>(*width) * *height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (magic != "P6" || maxValue != 255 || !in)
        return {};
    return rgb;
}

TEST_F(EditorCommandsTest, TurnsAndFlipsEqualImageMagick)
{
    const int w = 7, h = 5;
    std::vector<uint8_t> rgb(w * h * 3);
    std::mt19937 random(3);
    for (uint8_t& v : rgb)
        v = static_cast<uint8_t>(random());
    const fs::path ppm = scratch_.path() / "x.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    const fs::path png = scratch_.path() / "x.png";
    ASSERT_EQ(std::system(("convert " + ppm.string() + " " + png.string()).c_str()), 0);
    const std::pair<int, const char*> cases[] = {
        {cmd::kRotateRight, "-rotate 90"}, {cmd::kRotateLeft, "-rotate -90"}, {cmd::kMirror, "-flop"},
        {cmd::kFlip, "-flip"}};
    for (const auto& [command, option] : cases) {
        SCOPED_TRACE(option);
        const fs::path expectedPath = scratch_.path() / "out.ppm";
        ASSERT_EQ(std::system(("convert " + png.string() + " " + option + " " + expectedPath.string()).c_str()), 0);
        int ew = 0, eh = 0;
        const std::vector<uint8_t> expected = ReadPpm(expectedPath, &ew, &eh);
        ASSERT_FALSE(expected.empty());
        // The same pixels as the document's base layer and as a second layer.
        for (int layerIndex : {0, 1}) {
            COVDoc doc;
            ScopedPixelBuffer image8, image16;
            ASSERT_TRUE(AllocBgra8Buffer(image8, w, h));
            for (int i = 0; i < w * h; ++i) {
                image8->data[i * 4 + 0] = rgb[i * 3 + 2];
                image8->data[i * 4 + 1] = rgb[i * 3 + 1];
                image8->data[i * 4 + 2] = rgb[i * 3 + 0];
                image8->data[i * 4 + 3] = 255;
            }
            ASSERT_TRUE(AllocBgra16Buffer(image16, w, h));
            ConvertBgra8ToBgra16Srgb(image8, image16);
            ASSERT_TRUE(doc.AddLayer(image16, u"a", -1));
            if (layerIndex == 1) {
                ASSERT_TRUE(doc.AddLayer(image16, u"b", -1));
                doc.SetCurrentLayer(1);
            }
            CEditorCommands commands;
            commands.SetDocument(&doc);
            commands.RotateOrFlip(command);
            const PixelBuffer& turned = doc.layers[static_cast<size_t>(layerIndex)]->pixels;
            ASSERT_EQ(turned.width, ew);
            ASSERT_EQ(turned.height, eh);
            ScopedPixelBuffer out8;
            ASSERT_TRUE(ConvertToBgra8(&turned, out8));
            for (int i = 0; i < ew * eh; ++i) {
                ASSERT_EQ(out8->data[i * 4 + 2], expected[i * 3 + 0]) << "layer " << layerIndex << " pixel " << i;
                ASSERT_EQ(out8->data[i * 4 + 1], expected[i * 3 + 1]) << i;
                ASSERT_EQ(out8->data[i * 4 + 0], expected[i * 3 + 2]) << i;
            }
        }
    }
}

// A turn or flip that cannot get its memory leaves the picture and the history as they were and
// tells the user so, on the base layer (the whole document turns) and on an upper one.
TEST_F(EditorCommandsTest, ATurnWithoutMemoryChangesNothingAndIsTold)
{
    const char16_t* told = Resources.Text(u"turnnomemory") ? Resources.Text(u"turnnomemory") : u"turnnomemory";
    MakeDoc(2, 23, 17);
    for (int current : {0, 1})
        for (int command : {cmd::kRotateRight, cmd::kRotateLeft, cmd::kMirror, cmd::kFlip}) {
            SCOPED_TRACE(testing::Message() << "command " << command << " layer " << current);
            messages_.clear();
            doc_.SetCurrentLayer(current);
            const PixelBuffer& pixels = doc_.GetCurrentLayer()->pixels;
            const std::vector<uint8_t> before(pixels.data, pixels.data + pixels.byteCount);
            const int steps = store_.Count();
            // No block as large as a layer can be had; smaller ones still can.
            const int64_t ceiling = SetPixelBlockCeiling(64);
            commands_.RotateOrFlip(command);
            SetPixelBlockCeiling(ceiling);
            EXPECT_EQ(std::vector<uint8_t>(pixels.data, pixels.data + pixels.byteCount), before);
            EXPECT_EQ(doc_.width, 23);
            EXPECT_EQ(store_.Count(), steps);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], told);
        }
}

// A one-click filter that cannot get the memory for its result leaves the layer and the history as
// they were and tells the user so, naming the filter, on the base layer and on an upper one.
TEST_F(EditorCommandsTest, AnInstantFilterWithoutMemoryChangesNothingAndIsTold)
{
    MakeDoc(2, 23, 17);
    struct Case {
        int command;
        const char16_t* labelKey;
    };
    const Case cases[] = {
        {cmd::kAutoLevels, u"hisAutoLevel"},        {cmd::kAutoLevelsLinear, u"hisAutoLevel"},
        {cmd::kAutoContrast, u"hisAutoContrast"},   {cmd::kAutoContrastLinear, u"hisAutoContrast"},
        {cmd::kAutoWhiteBalance, u"menuColorAuto"}, {cmd::kQuickSharpen, u"hisSharpen"},
        {cmd::kQuickTextureSharpen, u"hisSharpenTexture"}, {cmd::kQuickEdgeSharpen, u"hisEdgeShrink"},
        {cmd::kQuickBlur, u"menuBlur"},
    };
    auto text = [](const char16_t* key) {
        const char16_t* found = Resources.Text(key);
        return std::u16string(found ? found : key);
    };
    for (int current : {0, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "command " << c.command << " layer " << current);
            messages_.clear();
            doc_.SetCurrentLayer(current);
            const PixelBuffer& pixels = doc_.GetCurrentLayer()->pixels;
            const std::vector<uint8_t> before(pixels.data, pixels.data + pixels.byteCount);
            const int steps = store_.Count();
            // No block as large as a layer can be had; smaller ones still can.
            const int64_t ceiling = SetPixelBlockCeiling(64);
            commands_.Dispatch(c.command);
            SetPixelBlockCeiling(ceiling);
            EXPECT_EQ(std::vector<uint8_t>(pixels.data, pixels.data + pixels.byteCount), before);
            EXPECT_EQ(store_.Count(), steps);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], FormatText(text(u"filternomemory"), {text(c.labelKey)}));
            // With memory the same command changes the layer: the refusal above was the memory's.
            messages_.clear();
            commands_.Dispatch(c.command);
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(store_.Count(), steps + 1);
        }
}

// ---- Checks before the geometry dialogs -------------------------------------------------------

// ---- Selection -------------------------------------------------------------------------------

TEST_F(EditorCommandsTest, SelectAllInverseAndNoneKeepTheLastArea)
{
    MakeDoc(1, 8, 6);
    commands_.Dispatch(cmd::kSelectAll);
    EXPECT_EQ(Selection(), std::vector<uint8_t>(48, 255));
    EXPECT_TRUE(doc_.masks.empty()) << "nothing was selected before";
    SelectRect(1, 1, 3, 3, 200);
    const std::vector<uint8_t> rect = Selection();
    commands_.Dispatch(cmd::kSelectInverse);
    for (size_t i = 0; i < rect.size(); ++i)
        ASSERT_EQ(Selection()[i], 255 - rect[i]);
    ASSERT_EQ(doc_.masks.size(), 1u);
    EXPECT_EQ(std::u16string(doc_.masks[0]->name), u"Lastarea");
    EXPECT_EQ(std::vector<uint8_t>(doc_.masks[0]->mask.data, doc_.masks[0]->mask.data + 48), rect);
    commands_.Dispatch(cmd::kSelectNone);
    EXPECT_EQ(doc_.selection.data, nullptr);
    ASSERT_EQ(doc_.masks.size(), 1u) << "the last area is replaced, not added";
    EXPECT_NE(std::vector<uint8_t>(doc_.masks[0]->mask.data, doc_.masks[0]->mask.data + 48), rect);
    // Without a selection inverse and none do nothing.
    doc_.dirty = 0;
    commands_.Dispatch(cmd::kSelectInverse);
    commands_.Dispatch(cmd::kSelectNone);
    EXPECT_EQ(doc_.dirty, 0);
    EXPECT_EQ(store_.Count(), 1) << "selection changes record no step";
}

TEST_F(EditorCommandsTest, PromptedSelectionChangesLimitTheirRadiusAndIgnoreBadAnswers)
{
    MakeDoc(1, 90, 80);
    struct Case {
        const char* name;
        int command;
        std::u16string answer;
        int applied;  // radius the operation must have used; 0: nothing happens
    };
    const Case cases[] = {
        {"feather 1000 blurs at sigma 128", cmd::kFeather, u"1000", 256},
        {"feather 6", cmd::kFeather, u"6", 6},
        {"expand 100 grows by 32", cmd::kExpand, u"100", 32},
        {"shrink 3", cmd::kShrink, u"3", 3},
        {"edge 4", cmd::kEdge, u"4", 4},
        {"zero", cmd::kExpand, u"0", 0},
        {"text", cmd::kFeather, u"ab", 0},
        {"negative", cmd::kShrink, u"-5", 0},
        {"empty", cmd::kEdge, u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectRect(30, 30, 60, 50);
        const std::vector<uint8_t> before = Selection();
        promptAnswer_ = &c.answer;
        ScopedPixelBuffer expected;
        CChannelOP op;
        CGaussBlur blur;
        bool made = true;
        if (c.command == cmd::kFeather && c.applied)
            made = blur.BlurMask(&doc_.selection, expected, c.applied * 0.5);
        if (c.command == cmd::kExpand && c.applied)
            made = op.GrowPlane8(&doc_.selection, expected, c.applied);
        if (c.command == cmd::kShrink && c.applied)
            made = op.ShrinkPlane8(&doc_.selection, expected, c.applied, true);
        if (c.command == cmd::kEdge && c.applied)
            made = op.PlaneBorderBand(&doc_.selection, expected, c.applied);
        ASSERT_TRUE(made);
        doc_.masks.clear();
        commands_.Dispatch(c.command);
        if (!c.applied) {
            EXPECT_EQ(Selection(), before);
            EXPECT_TRUE(doc_.masks.empty());
            continue;
        }
        ASSERT_NE(Selection(), before);
        EXPECT_EQ(Selection(), std::vector<uint8_t>(expected->data, expected->data + 90 * 80));
        ASSERT_EQ(doc_.masks.size(), 1u);
    }
    // A shrink that leaves nothing frees the selection.
    SelectRect(10, 10, 13, 13);
    const std::u16string big = u"20";
    promptAnswer_ = &big;
    commands_.Dispatch(cmd::kShrink);
    EXPECT_EQ(doc_.selection.data, nullptr);
    // A cancelled prompt does nothing.
    SelectRect(10, 10, 40, 40);
    const std::vector<uint8_t> before = Selection();
    promptAnswer_ = nullptr;
    commands_.Dispatch(cmd::kExpand);
    EXPECT_EQ(Selection(), before);
}

TEST_F(EditorCommandsTest, SmartEraseNeedsASelection)
{
    MakeDoc(1);
    int inpainted = 0;
    commands_.inpaintSelection = [&inpainted] { ++inpainted; };
    commands_.Dispatch(cmd::kSmartErase);
    EXPECT_EQ(inpainted, 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], u"smartEraseNeedSelection");
    SelectRect(1, 1, 3, 3);
    commands_.Dispatch(cmd::kSmartErase);
    EXPECT_EQ(inpainted, 1);
}

// ---- Dispatcher routes ------------------------------------------------------------------------

TEST_F(EditorCommandsTest, DispatcherRoutesToViewHistoryPanelOpenersAndLanguages)
{
    MakeDoc(1);
    std::vector<int> view, buttons;
    std::vector<std::u16string> stored;
    commands_.forwardToView = [&view](int id) { view.push_back(id); };
    commands_.historyButton = [&buttons](int b) { buttons.push_back(b); };
    commands_.storeLanguage = [&stored](const std::u16string& name) { stored.push_back(name); };
    services.menuSources.languages = [] { return std::vector<std::u16string>{u"Deutsch", u"Francais"}; };
    for (int id : {cmd::kSelectAll, cmd::kFeather, cmd::kSelectionToMask, cmd::kWizard, cmd::kPhotoProperties,
                   cmd::kSave, cmd::kPrint})
        EXPECT_TRUE(commands_.Dispatch(id)) << id;
    EXPECT_EQ(view, (std::vector<int>{16001, 16004, 16010, 18001, 18002, 20001, 20002}));
    for (int id : {cmd::kUndo, cmd::kRedo, cmd::kApplyOnOthers})
        commands_.Dispatch(id);
    EXPECT_EQ(buttons, (std::vector<int>{1, 2, 3}));
    // The openers are the program's own (EditorCommandsOnScreenTest); with none installed a command
    // that needs one does nothing and says it did nothing.
    EXPECT_FALSE(commands_.Dispatch(cmd::kNoiseReduction)) << "no opener: nothing happens";
    commands_.Dispatch(cmd::kFirstLanguage + 1);
    commands_.Dispatch(cmd::kDefaultLanguage);
    EXPECT_FALSE(commands_.Dispatch(cmd::kFirstLanguage + 2)) << "no such translation";
    EXPECT_EQ(stored, (std::vector<std::u16string>{u"Francais", u""}));
    services.menuSources = EditorMenuSources{};
    EXPECT_EQ(doc_.selection.data, nullptr) << "the view got the selection commands, not the page";
}

// ---- Menus -----------------------------------------------------------------------------------

// The menus with the program's own command table installed, as a run of the program has it: what
// is built is offered, and the Part's enabling rules grey the rest.
class EditorMenusTest : public EditorCommandsTest {
protected:
    void SetUp() override
    {
        EditorCommandsTest::SetUp();
        InstallProgramServices(services);
    }
};

struct MenuRow {
    int id;
    bool enabled;
};

std::vector<MenuRow> Rows(const std::vector<EditorMenuEntry>& entries)
{
    std::vector<MenuRow> rows;
    for (const EditorMenuEntry& e : entries)
        rows.push_back({e.subMenu >= 0 ? -e.subMenu - 1 : e.id, e.enabled});
    return rows;
}

std::string Describe(const std::vector<MenuRow>& rows)
{
    std::string text;
    for (const MenuRow& r : rows)
        text += std::to_string(r.id) + (r.enabled ? "" : "(off)") + " ";
    return text;
}

TEST_F(EditorMenusTest, MenusListTheirItemsWithTheirEnabling)
{
    COVDoc one, three;
    ASSERT_TRUE(AddFlatLayer(&one, 20, 10, Px(1, 2, 3)));
    ASSERT_TRUE(MakeThreeLayerDoc(&three));
    auto text = [](std::initializer_list<MenuRow> rows) { return Describe(std::vector<MenuRow>(rows)); };
    struct Case {
        const char* name;
        int type;
        const COVDoc* doc;
        bool selection;
        std::string expected;  // ids in order; 0 separators, -1/-2 nested menus
    };
    const std::string transformOne = text({{10002, 1}, {10003, 1}, {10005, 1}, {10006, 1}, {10004, 1}, {0, 1},
                                           {10007, 1}, {10001, 1}, {10008, 1}, {10012, 1}, {0, 1}, {10009, 1},
                                           {10010, 1}, {10011, 1}});
    const std::string transformThree = text({{10002, 1}, {10003, 1}, {10005, 1}, {10006, 1}, {10004, 1}, {0, 1},
                                             {10007, 0}, {10001, 1}, {10008, 0}, {10012, 1}, {0, 1}, {10009, 1},
                                             {10010, 1}, {10011, 0}});
    const std::string selectionOff = text({{16001, 1}});
    const std::string selectionOn = text({{16001, 1}, {16003, 1}, {16002, 1}, {0, 1}, {-1, 1}, {16004, 1},
                                          {16009, 1}, {16005, 1}, {0, 1}, {22004, 1}, {16010, 1}});
    const Case cases[] = {
        {"transform, one layer", kMenuTransform, &one, false, transformOne},
        {"transform, no document", kMenuTransform, nullptr, false, transformOne},
        {"transform, three layers", kMenuTransform, &three, false, transformThree},
        {"transform, three layers, selection", kMenuTransform, &three, true, transformThree},
        {"selection, one layer, none", kMenuSelection, &one, false, selectionOff},
        {"selection, three layers, none", kMenuSelection, &three, false, selectionOff},
        {"selection, one layer, selected", kMenuSelection, &one, true, selectionOn},
        {"selection, three layers, selected", kMenuSelection, &three, true, selectionOn},
        {"exposure", kMenuExposure, &three, false,
         text({{11001, 1}, {11002, 1}, {11011, 1}, {11012, 1}, {0, 1}, {11003, 1}, {11000, 1}, {0, 1}, {11004, 1},
               {11006, 1}, {11008, 1}, {0, 1}, {11007, 1}, {11005, 1}})},
        {"colour", kMenuColour, &one, false,
         text({{12001, 1}, {12003, 1}, {12002, 1}, {12005, 1}, {0, 1}, {12008, 1}, {12006, 1}, {0, 1}, {11007, 1},
               {12004, 1}, {12007, 1}})},
        {"enhancement", kMenuEnhancement, &one, false,
         text({{13001, 1}, {13015, 1}, {13016, 1}, {11008, 1}, {13017, 1}, {13018, 1}, {0, 1}, {13002, 1},
               {10012, 1}, {13003, 1}, {13014, 1}, {0, 1}, {-1, 1}, {-2, 1}, {0, 1}, {13011, 1}, {13012, 1},
               {13010, 1}, {0, 1}, {13013, 1}})},
        {"file", kMenuFile, &one, false,
         text({{20001, 1}, {20002, 1}, {0, 1}, {2001, 1}, {2002, 1}, {2003, 1}})},
        {"masking", kMenuMasking, &one, false, text({{23001, 1}, {23002, 1}, {0, 1}, {23012, 1}})},
        {"blend modes", kMenuBlendModes, &one, false,
         text({{23000, 1}, {23001, 1}, {23002, 1}, {23005, 1}, {23006, 1}, {23007, 1}, {23008, 1}, {23009, 1},
               {23010, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COVDoc* doc = const_cast<COVDoc*>(c.doc);
        if (doc && c.selection) {
            ASSERT_TRUE(AllocPlane8Buffer(&doc->selection, doc->width, doc->height));
        }
        EditorMenuState state;
        state.doc = c.doc;
        EXPECT_EQ(Describe(Rows(DescribeEditorMenu(c.type, state))), c.expected);
        if (doc)
            FreePixelBuffer(&doc->selection);
    }
    // The nested menus' rows.
    EditorMenuState state;
    state.doc = &one;
    const std::vector<EditorMenuEntry> enhancement = DescribeEditorMenu(kMenuEnhancement, state);
    EXPECT_EQ(Describe(Rows(enhancement[12].children)), text({{13004, 1}, {13006, 1}, {13019, 1}, {13005, 1}}));
    EXPECT_EQ(Describe(Rows(enhancement[13].children)), text({{13007, 1}, {13008, 1}, {13009, 1}}));
    // Unregistered work is greyed; what is done here stays enabled.
    AppServices none;
    ServicesScope noOpeners(none);
    const std::vector<EditorMenuEntry> transform = DescribeEditorMenu(kMenuTransform, state);
    EXPECT_TRUE(transform[0].enabled);
    EXPECT_FALSE(transform[4].enabled) << "free rotation without its dialog";
    EXPECT_FALSE(transform[7].enabled) << "crop without its tool";
}

TEST_F(EditorMenusTest, EditMenuFollowsTheHistoryAndTheClipboard)
{
    MakeDoc(1);
    EditorMenuState state;
    state.doc = &doc_;
    state.history = &store_;
    auto enabled = [&state] {
        std::string flags;
        for (const EditorMenuEntry& e : DescribeEditorMenu(kMenuEdit, state))
            if (e.id)
                flags += e.enabled ? '1' : '0';
        return flags;
    };
    // undo, redo, apply on others, copy, paste
    EXPECT_EQ(enabled(), "00010") << "one step, nothing replayable, empty clipboard";
    ASSERT_TRUE(commands_.Dispatch(cmd::kFlip));
    state.clipboardHasImage = true;
    EXPECT_EQ(enabled(), "10111") << "apply on others hands the replayable flip to the scheme maker";
    const auto schemeMaker = services.schemeRunner;
    services.schemeRunner = nullptr;
    EXPECT_EQ(enabled(), "10011") << "no scheme maker to hand the steps to";
    services.schemeRunner = schemeMaker;
    ASSERT_TRUE(commands_.Dispatch(cmd::kUndo));
    EXPECT_EQ(enabled(), "01111");
    state.history = nullptr;
    EXPECT_EQ(enabled(), "00011");
}

TEST_F(EditorMenusTest, ProgramMenuChecksTheCurrentLanguageIgnoringCase)
{
    EditorMenuState state;
    state.languages = {u"Deutsch", u"Francais"};
    state.currentLanguage = u"FRANCAIS";
    const std::vector<EditorMenuEntry> rows = DescribeEditorMenu(kMenuProgram, state);
    EXPECT_EQ(Describe(Rows(rows)), Describe({{21004, 1}, {0, 1}, {21500, 1}, {21501, 1}, {21502, 1}, {0, 1},
                                              {21006, 1}, {21003, 1}}));
    EXPECT_FALSE(rows[2].checked);
    EXPECT_FALSE(rows[3].checked);
    EXPECT_TRUE(rows[4].checked);
    EXPECT_EQ(rows[4].text, u"Francais");
    state.currentLanguage.clear();
    EXPECT_TRUE(DescribeEditorMenu(kMenuProgram, state)[2].checked);
}

TEST_F(EditorMenusTest, MainMenuHoldsTheTypedMenusInOrder)
{
    EditorMenuState state;
    const std::vector<EditorMenuEntry> rows = DescribeEditorMainMenu(state);
    std::vector<int> shape;
    for (const EditorMenuEntry& e : rows)
        shape.push_back(e.subMenu >= 0 ? -e.subMenu : e.id);
    EXPECT_EQ(shape, (std::vector<int>{-20, -21, -7, 0, 18001, -26, -1, -2, -3, -4, -6, 18002, 0, 21001}));
    EXPECT_TRUE(rows[4].enabled) << "the wizard";
    EXPECT_TRUE(rows[11].enabled) << "photo properties";
    // Without its dialog photo properties is greyed.
    services.exifDialog = nullptr;
    EXPECT_FALSE(DescribeEditorMainMenu(state)[11].enabled);
}

TEST_F(EditorMenusTest, BuildEditorMenuFillsTheMenuAndItsNestedMenus)
{
    services.menuSources.clipboardHasImage = [] { return false; };
    CSMenu menu, sharpen, blur;
    CSMenu* nested[] = {&sharpen, &blur};
    COVDoc three;
    ASSERT_TRUE(MakeThreeLayerDoc(&three));
    BuildEditorMenu(&menu, kMenuEnhancement, nested, &three);
    EXPECT_EQ(menu.ItemCount(), 20);
    EXPECT_GE(menu.FindItem(nullptr, cmd::kSmartErase), 0);
    EXPECT_EQ(sharpen.ItemCount(), 4);
    EXPECT_GE(sharpen.FindItem(nullptr, cmd::kQuickTextureSharpen), 0);
    EXPECT_EQ(blur.ItemCount(), 3);
    // Filled again from scratch for another type.
    BuildEditorMenu(&menu, kMenuFile, nullptr, &three);
    EXPECT_EQ(menu.ItemCount(), 6);
    services.menuSources = EditorMenuSources{};
}

// ---- The program's own openers, on a headless window -------------------------------------------

// The commands run with the program's own table: the real dialogs open over a headless window (each
// is named and cancelled as it opens), copy reaches the real clipboard.
class EditorCommandsOnScreenTest : public DialogTest {
protected:
    AppServices services;
    ServicesScope servicesScope{services};

    void SetUp() override
    {
        DialogTest::SetUp();
        BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        InstallProgramServices(services);
        history_.makeFileName = [this] {
            const fs::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        commands_.SetDocument(&doc_);
        commands_.SetHistory(&history_);
        commands_.showMessage = [this](const char16_t* text, int, int buttons) {
            messages_.push_back(std::u16string(text));
            return buttons == 5 ? answerYesNo_ : 1;
        };
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc_, &history_, RECT{0, 0, kWidth, kHeight}}; };
    }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        DialogTest::TearDown();
    }
    void MakeDoc(int layers)
    {
        doc_.Clear();
        doc_.layers.clear();
        history_.ReleaseHistorySteps();
        for (int i = 0; i < layers; ++i)
            ASSERT_TRUE(AddFlatLayer(&doc_, 24 - 4 * i, 16 - 4 * i, Px(9000, 20000, 30000, 65535)));
        doc_.SetCurrentLayer(0);
        ASSERT_TRUE(history_.CreateHistoryFile(&doc_)) << history_.Error();
        ASSERT_TRUE(history_.AddHistoryStep(kStepDocument, -1, u"open", false, 0, nullptr, 0));
    }
    // Dispatches the command; returns the type of the dialog it opened (cancelled at once), or "".
    std::string DialogOpenedBy(int command)
    {
        std::string opened;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* dialog = dynamic_cast<CDialogSprite*>(window->popupStack.back());
            if (!dialog)
                return;
            opened = typeid(*dialog).name();
            if (auto* run = dynamic_cast<CAlgorithmDialog*>(dialog))
                run->OnCancel();
            else
                dialog->EndDialog(2);
        });
        commands_.Dispatch(command);
        PumpMessagesUntilIdle();
        return opened;
    }

    ScratchFolder scratch_;
    int files_ = 0;
    COVDoc doc_;
    HistoryStore history_;
    CEditorCommands commands_;
    std::vector<std::u16string> messages_;
    int answerYesNo_ = 6;
};

// Free rotation and lens distortion refuse layers and ask before dropping a selection or the stored
// masks; only then does their dialog open.
TEST_F(EditorCommandsOnScreenTest, GeometryChecksRefuseLayersAndAskBeforeDroppingSelections)
{
    struct Case {
        const char* name;
        int layers;
        bool selection;
        bool mask;
        int answer;
        bool opens;
        const char16_t* message;
    };
    const Case cases[] = {
        {"plain", 1, false, false, 6, true, nullptr},
        {"two layers", 2, false, false, 6, false, u"freecropnolayer"},
        {"selection, yes", 1, true, false, 6, true, u"freecropwarning"},
        {"selection, no", 1, true, false, 7, false, u"freecropwarning"},
        {"stored mask, no", 1, false, true, 7, false, u"freecropwarning"},
    };
    const std::map<int, std::string> dialogs = {{cmd::kRotateFree, typeid(CFreeRotateDlg).name()},
                                                {cmd::kLensDistortion, typeid(CBarrelDistortDlg).name()}};
    for (const Case& c : cases) {
        for (const auto& [command, dialog] : dialogs) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(command));
            MakeDoc(c.layers);
            if (c.selection) {
                ASSERT_TRUE(AllocPlane8Buffer(&doc_.selection, doc_.width, doc_.height));
                std::memset(doc_.selection.data, 255, static_cast<size_t>(doc_.selection.byteCount));
            }
            if (c.mask)
                doc_.masks.push_back(std::make_unique<DocMask>());
            messages_.clear();
            answerYesNo_ = c.answer;
            EXPECT_EQ(DialogOpenedBy(command), c.opens ? dialog : std::string());
            if (c.message) {
                ASSERT_EQ(messages_.size(), 1u);
                EXPECT_EQ(messages_[0], Resources.Text(c.message) ? Resources.Text(c.message) : c.message);
            } else {
                EXPECT_TRUE(messages_.empty());
            }
        }
    }
}

// The dispatcher hands an adjustment to its dialog and copy to the clipboard.
TEST_F(EditorCommandsOnScreenTest, RegisteredCommandsReachTheirDialogAndTheClipboard)
{
    MakeDoc(1);
    // Curves, and the two that other tests reach through stand-ins (the deblur hot key, the lens
    // blur after a cut-out): the program's own table opens the real dialogs.
    EXPECT_EQ(DialogOpenedBy(cmd::kCurves), typeid(CCurveDlg).name());
    EXPECT_EQ(DialogOpenedBy(cmd::kDeblur), typeid(CDeblurDlg).name());
    EXPECT_EQ(DialogOpenedBy(cmd::kLensBlur), typeid(CLensBlurDlg).name());
    ScopedPixelBuffer other;
    ASSERT_TRUE(AllocBgra8Buffer(other, 3, 2));
    ASSERT_TRUE(PutImageOnClipboard(other));
    size_t before = 0;
    const std::unique_ptr<uint8_t[]> held = CopyClipboardData(CF_DIB, &before);
    ASSERT_TRUE(commands_.Dispatch(cmd::kCopy));
    // The picture is made on a thread of its own and reaches the clipboard from the event loop.
    ASSERT_TRUE(RunNestedLoop([] { return !ClipboardCopyPending(); }, 30000));
    size_t after = 0;
    const std::unique_ptr<uint8_t[]> copied = CopyClipboardData(CF_DIB, &after);
    ASSERT_NE(copied, nullptr);
    EXPECT_GT(after, before) << "the 24 x 16 picture replaced the 3 x 2 one";
}

}  // namespace
}  // namespace editor_commands_test
