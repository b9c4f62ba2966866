// The batch dialog offscreen under real clicks and keys, its file and folder dialogs answered by a
// scripted responder: naming rules, a scheme from a file, formats and EXIF kept as the preset says
// (checked with identify and exiftool), the overwrite question answered No and then Yes, a forced
// write failure that leaves the source whole, a name two entries would share, and the current
// photo saved as it stands.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/filters/effect_steps.h"
#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "app/app_test_support.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "output/batch_dialog.h"
#include "output/nested_scheme_step.h"
#include "output/output_test_support.h"
#include "output/save_writers.h"
#include "output/scheme_maker.h"
#include "support/wait_until.h"
#include "platform/file_dialog.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/engine_bridge.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace batch_dialog_test {
namespace {

// A question the batch asks before it writes anything, as the user reads it.
std::u16string AskedBeforeAnyWrite(const std::u16string& question)
{
    return question + u"\n" + DialogText(u"batStopsBeforeAny");
}

using test_support::WaitUntil;

std::string BatchShellQuote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The first line a command prints.
std::string BatchCommandLine(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, pipe))
            text = buffer;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Everything a command prints.
std::string BatchCommandText(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Runs the batch's lanes on two processors, whatever the machine has: two lanes, each serving
// photo after photo, as on a small machine.
class TwoProcessors {
public:
    TwoProcessors()
    {
        if (sched_getaffinity(0, sizeof old_, &old_) != 0)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        pinned_ = taken == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~TwoProcessors()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    bool Pinned() const { return pinned_; }

private:
    cpu_set_t old_;
    bool pinned_ = false;
};

std::vector<uint8_t> BatchFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A photo with detail in every channel, so that a JPEG of it is tens of kilobytes.
void MakeBatchPhoto(PixelBuffer* image, int w, int h, int seed)
{
    ASSERT_TRUE(AllocBgra8Buffer(image, w, h));
    uint32_t state = 12345u + static_cast<uint32_t>(seed) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            uint8_t* p = Bgra8PixelAddress(image, x, y);
            p[0] = static_cast<uint8_t>((x * 3 + seed * 40) ^ (state >> 24));
            p[1] = static_cast<uint8_t>(y * 4 + (state >> 28));
            p[2] = static_cast<uint8_t>(x + y + seed * 60);
            p[3] = 255;
        }
}

class BatchDialogTest : public OutputDialogTest {
protected:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 720;

    void SetUp() override
    {
        UiTest::SetUp();
        static ScratchFolder* home = nullptr;
        if (!home) {
            home = new ScratchFolder;
            home->UseAsHome();
        }
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        InstallToolkitEngineHost();
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        tools = std::system("command -v identify >/dev/null && command -v exiftool >/dev/null") == 0;
    }
    void TearDown() override
    {
        SetFileDialogResponder(nullptr);
        AlgorithmThread.Shutdown();
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    void ClickControl(CBatchDlg& dialog, int id)
    {
        CSprite* sprite = dialog.GetControl(id);
        ASSERT_NE(sprite, nullptr) << id;
        // Check boxes take clicks on their glyph at the left.
        const bool box = dynamic_cast<CSCheckBox*>(sprite) != nullptr;
        ClickAt(sprite, {box ? 8 : sprite->Width() / 2, sprite->Height() / 2});
    }
    void ClickPanelItem(CBatchDlg& dialog, int id)
    {
        PanelItem* item = dialog.filePanel.FindItem(id);
        ASSERT_NE(item, nullptr);
        ClickAt(&dialog.filePanel, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    }
    void Type(const std::string& text)
    {
        for (char c : text) {
            const int key = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : c;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(native, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(native, &release);
            clock.now += 150;
        }
    }
    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
    }
    CSMessageDlg* MessageBox()
    {
        for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it)
            if (auto* box = dynamic_cast<CSMessageDlg*>(*it))
                return box;
        return nullptr;
    }
    // Answers every message box with `button` (1 OK, 6 Yes, 7 No), keeping its text.
    void AnswerBoxes(ScriptedResponder& script, std::vector<std::u16string>* told, int button, int times)
    {
        for (int i = 0; i < times; ++i)
            script.When([this] { return MessageBox() != nullptr && MessageBox()->endCode.load() == 0; },
                        [this, told, button] {
                            told->push_back(MessageBox()->text);
                            MessageBox()->EndDialog(button);
                        });
    }
    // Answers open dialogs with the files in turn and folder dialogs with `folder`.
    void AnswerFileDialogs(std::vector<fs::path> files, fs::path folder = {})
    {
        auto queue = std::make_shared<std::vector<fs::path>>(std::move(files));
        SetFileDialogResponder([queue, folder](const FileDialogRequest& request, fs::path* chosen, int*) {
            if (request.kind == FileDialogKind::kFolder) {
                *chosen = folder;
                return OpenFileAnswer::kChosen;
            }
            if (queue->empty())
                return OpenFileAnswer::kCancelled;
            *chosen = queue->front();
            queue->erase(queue->begin());
            return OpenFileAnswer::kChosen;
        });
    }
    fs::path WriteJpeg(const fs::path& path, int w, int h, int seed)
    {
        ScopedPixelBuffer photo;
        MakeBatchPhoto(photo, w, h, seed);
        EXPECT_TRUE(SaveBgra8Image(photo, path, false));
        return path;
    }
    // A scheme of one image-size step to a width of `width` (height in proportion).
    fs::path WriteHalvingScheme(int width)
    {
        ImageSizeParams block = DefaultImageSizeParams();
        block.width = width, block.height = 10, block.kernel = kResampleBilinear, block.sizeRule = 1;
        SchemeData scheme;
        const StepBytes bytes = kImageSizeStep.Write(block);
        EXPECT_TRUE(scheme.AppendStep(12, bytes.data(), static_cast<uint32_t>(bytes.size())));
        const fs::path file = scratch.path() / "half.ovscm";
        std::string error;
        EXPECT_TRUE(WriteSchemeFile(scheme, file, &error)) << error;
        return file;
    }
    void SaveScreenshot(const char* name)
    {
        ScopedPixelBuffer frame;
        if (!window->host().presenter().CopyFrame(frame))
            return;
        SaveOutputScreenshot(frame, name);
    }
    std::string Identify(const fs::path& file)
    {
        // The canvas of the first frame: a GIF may hold its picture in several frames.
        return BatchCommandLine("identify -format '%m %Wx%H\\n' " + BatchShellQuote(file.string() + "[0]") +
                                " 2>/dev/null");
    }
    std::string ExifArtist(const fs::path& file)
    {
        return BatchCommandLine("exiftool -s3 -Artist " + BatchShellQuote(file) + " 2>/dev/null");
    }
    // Runs the dialog to its end (at most a minute), cancelling it when the script stalls.
    // The addition edit holds exactly that text (typing has reached it).
    static bool AdditionIs(CBatchDlg& dialog, const char16_t* text)
    {
        auto* edit = dynamic_cast<CEditSprite*>(dialog.GetControl(kBatchAdditionEdit));
        return edit && std::u16string(edit->GetTextPointer()) == text;
    }
    // Lists the photos in the dialog and builds it from its template.
    static bool CreateWithPhotos(CBatchDlg& dialog, const std::vector<fs::path>& photos)
    {
        for (const fs::path& path : photos) {
            BatchEntry entry;
            entry.name = BatchDisplayName(path);
            entry.path = path;
            dialog.AddEntry(std::move(entry));
        }
        RECT rect{0, 0, 0, 0};
        return dialog.Create(kBatchTemplateId, &rect);
    }
    int Run(CBatchDlg& dialog, ScriptedResponder& script)
    {
        ScriptedResponder deadline;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        deadline.When([&] { return std::chrono::steady_clock::now() > end; },
                      [&] {
                          ADD_FAILURE() << "the script stopped after step " << script.Acted();
                          dialog.running = 0;
                          dialog.EndDialog(2);
                      });
        return dialog.DoModal();
    }

    ScratchFolder scratch;
    bool tools = false;
};

}  // namespace

TEST(BatchNaming, NamesAndTargetsFollowTheRuleAndRefuseWhatWouldBeCut)
{
    const fs::path out = "/out";
    const std::u16string longStem(240, u'n');
    struct Case {
        const char* what;
        std::u16string addition;
        int position;
        bool sourceName, number, saveOver, intoSource;
        int format;
        fs::path source;
        fs::path folder;
        int index;
        BatchPathProblem problem;
        fs::path path;
        int type;
    } cases[] = {
        {"numbered, addition after", u"web", kBatchAdditionAfter, false, true, false, false, kBatchJpeg,
         "/in/a.jpg", out, 0, BatchPathProblem::kNone, "/out/001.web.jpg", kImageFileJpeg},
        {"numbered third", u"web", kBatchAdditionAfter, false, true, false, false, kBatchJpeg, "/in/c.png", out, 2,
         BatchPathProblem::kNone, "/out/003.web.jpg", kImageFileJpeg},
        {"addition before a RAW name", u"web", kBatchAdditionBefore, true, true, false, true, kBatchPng,
         "/in/holiday.nef", {}, 0, BatchPathProblem::kNone, "/in/web.holiday.001.png", kImageFilePng},
        {"chroma key name", u"_mat", kBatchAdditionAfter, true, false, false, true, kBatchPng, "/in/photo.jpg", {}, 0,
         BatchPathProblem::kNone, "/in/photo._mat.png", kImageFilePng},
        {"number off keeps the source name", u"", kBatchAdditionAfter, false, false, false, false, kBatchBmp,
         "/in/b.tif", out, 4, BatchPathProblem::kNone, "/out/b.bmp", kImageFileBmp},
        {"save over a JPEG stays JPEG", u"x", kBatchAdditionAfter, true, false, true, false, kBatchBmp, "/in/p.jpg", out,
         0, BatchPathProblem::kNone, "/in/p.jpg", kImageFileJpeg},
        {"save over a TIFF stays TIFF", u"", kBatchAdditionAfter, true, false, true, false, kBatchPng, "/in/p.tif", out, 0,
         BatchPathProblem::kNone, "/in/p.tif", kImageFileTiff},
        {"save over a RAW file names a new one", u"", kBatchAdditionAfter, true, false, true, false, kBatchJpeg,
         "/in/p.cr2", out, 0, BatchPathProblem::kNone, "/out/p.jpg", kImageFileJpeg},
        // A source of the type written keeps its extension as spelled: a second spelling beside it
        // would be two photos of one name, and on a card that folds case the same file.
        {"same type keeps the spelling", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg,
         "/in/IMG_0010.JPG", out, 0, BatchPathProblem::kNone, "/out/IMG_0010.JPG", kImageFileJpeg},
        {"same type, beside the source", u"", kBatchAdditionAfter, true, false, false, true, kBatchJpeg,
         "/in/IMG_0010.JPEG", {}, 0, BatchPathProblem::kNone, "/in/IMG_0010.JPEG", kImageFileJpeg},
        {"same type PNG", u"web", kBatchAdditionAfter, true, false, false, false, kBatchPng, "/in/s.Png", out, 0,
         BatchPathProblem::kNone, "/out/s.web.Png", kImageFilePng},
        {"another type takes its own", u"", kBatchAdditionAfter, true, false, false, false, kBatchPng,
         "/in/IMG_0010.JPG", out, 0, BatchPathProblem::kNone, "/out/IMG_0010.png", kImageFilePng},
        {"no output folder", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg, "/in/p.jpg", {}, 0,
         BatchPathProblem::kNoFolder, {}, 0},
        {"relative output folder", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg, "/in/p.jpg", "out",
         0, BatchPathProblem::kNoFolder, {}, 0},
        {"in-memory entry", u"", kBatchAdditionAfter, true, false, false, true, kBatchJpeg, {}, out, 0,
         BatchPathProblem::kNoSourcePath, {}, 0},
        {"name past 255", std::u16string(20, u'a'), kBatchAdditionAfter, true, false, false, false, kBatchJpeg,
         fs::path(u"/in/" + longStem + u".jpg"), out, 0, BatchPathProblem::kTooLong, {}, 0},
        // The file system's limit in bytes, within the name's 255 units: 251 + ".jpg" is exactly it.
        {"name of exactly 255 bytes", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg,
         fs::path(u"/in/" + std::u16string(251, u's') + u".png"), out, 0, BatchPathProblem::kNone,
         fs::path(u"/out/" + std::u16string(251, u's') + u".jpg"), kImageFileJpeg},
        {"name of 256 bytes", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg,
         fs::path(u"/in/" + std::u16string(252, u's') + u".png"), out, 0, BatchPathProblem::kTooLong, {}, 0},
        {"source path past 1022", u"", kBatchAdditionAfter, true, false, false, false, kBatchJpeg,
         fs::path(u"/" + std::u16string(1020, u'd') + u"/p.jpg"), out, 0, BatchPathProblem::kTooLong, {}, 0},
        {"addition with a folder", u"../x", kBatchAdditionAfter, true, false, false, false, kBatchJpeg, "/in/p.jpg", out,
         0, BatchPathProblem::kBadName, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchOutputRule rule;
        rule.naming.addition = c.addition;
        rule.naming.additionPosition = c.position;
        rule.naming.useSourceName = c.sourceName;
        rule.naming.number = c.number;
        rule.format = c.format;
        rule.saveOverSource = c.saveOver;
        rule.intoSourceFolder = c.intoSource;
        rule.outputFolder = c.folder;
        BatchTarget target;
        ASSERT_EQ(MakeBatchTarget(rule, c.source, c.index, &target), c.problem);
        if (c.problem == BatchPathProblem::kNone) {
            EXPECT_EQ(target.path, c.path);
            EXPECT_EQ(target.fileType, c.type);
        }
    }
    // List names: a long stem keeps 37 units and "..", then its extension; texts cut to 63.
    EXPECT_EQ(BatchDisplayName("/in/" + std::string(50, 'k') + ".jpeg"),
              std::u16string(37, u'k') + u"..." + u"jpeg");
    EXPECT_EQ(CutBatchText(std::u16string(70, u'c'), 63), std::u16string(61, u'c') + u"..");
}

// The next photo opens on its own thread while the current one is processed: the load that
// takes it over must hold what opening the file gives, a prefetch of another file must not stand
// in for the one asked for, and a file that cannot be opened still fails its load.
TEST_F(BatchDialogTest, LanesWriteTheBytesOfOneLaneWithinTheirBudget)
{
    const fs::path in = scratch.path() / "lanes-in";
    fs::create_directories(in);
    std::vector<fs::path> photos;
    for (int i = 0; i < 6; ++i)
        photos.push_back(WriteJpeg(in / ("p" + std::to_string(i) + ".jpg"), 96 + 8 * i, 64, i + 1));
    std::ofstream(photos[2], std::ios::binary | std::ios::trunc) << "not a photo";
    SchemeData scheme;
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = 40, size.height = 10, size.kernel = kResampleBicubic, size.sizeRule = 1;
    const StepBytes bytes = kImageSizeStep.Write(size);
    ASSERT_TRUE(scheme.AppendStep(kImageSizeStep.id, bytes.data(), static_cast<uint32_t>(bytes.size())));
    const int64_t photo = BatchPhotoLanes::GeneralOpenBytes(6000, 4000);
    struct Case {
        const char* name;
        int lanes;
        int64_t budget;
        int64_t mostReserved;
    };
    const Case cases[] = {
        {"one", 1, photo * 10, photo},
        {"three", 3, photo * 10, photo * 3},
        // The JPEGs count their own small sizes from their headers; the file that is no photo
        // counts as a 24-megapixel guess.
        {"three-within-two", 3, photo * 2 + photo / 2, photo * 2 + photo / 2},
        {"three-under-one", 3, 1, photo},
    };
    std::vector<std::vector<uint8_t>> firstBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = scratch.path() / c.name;
        fs::create_directories(out);
        std::mutex mutex;
        std::vector<BatchPhotoOutcome> outcomes;
        {
            BatchPhotoLanes lanes(c.lanes, c.budget, [&](BatchPhotoOutcome outcome) {
                std::lock_guard<std::mutex> guard(mutex);
                outcomes.push_back(std::move(outcome));
            });
            ASSERT_EQ(lanes.LaneCount(), c.lanes);
            BatchOutputRule rule;
            rule.intoSourceFolder = false;
            rule.outputFolder = out;
            for (int i = 0; i < static_cast<int>(photos.size()); ++i) {
                BatchPhotoJob job;
                job.entry = i;
                job.path = photos[static_cast<size_t>(i)];
                job.scheme = &scheme;
                job.jpegBlock = DefaultBatchJpegBlock();
                ASSERT_EQ(MakeBatchTarget(rule, job.path, i, &job.target), BatchPathProblem::kNone);
                lanes.Submit(std::move(job));
            }
            ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 30000));
            EXPECT_LE(lanes.PeakReserved(), c.mostReserved);
            EXPECT_LE(lanes.PeakReserved(), std::max(c.budget, photo));
        }
        ASSERT_EQ(outcomes.size(), photos.size());
        std::vector<std::vector<uint8_t>> written;
        for (const BatchPhotoOutcome& outcome : outcomes)
            EXPECT_EQ(outcome.result, outcome.entry == 2 ? BatchPhotoResult::kOpenFailed : BatchPhotoResult::kDone)
                << outcome.entry;
        for (const fs::path& source : photos)
            written.push_back(BatchFileBytes(out / source.filename()));
        EXPECT_TRUE(written[2].empty());
        EXPECT_FALSE(written[5].empty());
        if (firstBytes.empty())
            firstBytes = written;
        else
            EXPECT_EQ(written, firstBytes);
        for (const auto& item : fs::directory_iterator(out))
            EXPECT_EQ(item.path().extension(), ".jpg") << item.path();
    }
}

// A photo gives back the bytes it no longer holds as it goes: once its result exists the next
// photo may open beside it, and again once its 8-bit output exists. The first photo waits at that
// step until the second has its bytes; with a budget short of two whole photos it never would
// unless the first had given some back.
TEST_F(BatchDialogTest, LanesHandTheBytesAPhotoNoLongerHoldsToTheNextOne)
{
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 600, 400));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            Bgra16Row(image, y)[x] = Bgra16Pixel{static_cast<uint16_t>(x * 97), static_cast<uint16_t>(y * 151),
                                                 static_cast<uint16_t>((x ^ y) * 53), 65535};
    SchemeData scheme;
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = 300, size.height = 200, size.kernel = kResampleBicubic, size.sizeRule = 1;
    const StepBytes bytes = kImageSizeStep.Write(size);
    ASSERT_TRUE(scheme.AppendStep(kImageSizeStep.id, bytes.data(), static_cast<uint32_t>(bytes.size())));
    const int64_t photo = BatchPhotoLanes::PhotoBytes(&scheme, 600, 400);
    const int64_t dither = BatchPhotoLanes::WriteBytes(300, 200), write = BatchPhotoLanes::EncodeBytes(300, 200);
    ASSERT_LT(write, dither);
    ASSERT_LT(dither, photo / 2);
    struct Case {
        const char* name;
        int waitAtStep;  // the first photo's steps are told as 1 scheme, 2 dither, 3 write
        int64_t budget;
    };
    const Case cases[] = {
        {"result", 2, photo + photo / 2},
        {"output", 3, photo + (dither + write) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = scratch.path() / ("handed-" + std::string(c.name));
        fs::create_directories(out);
        std::mutex mutex;
        std::vector<BatchPhotoOutcome> outcomes;
        std::atomic<int> steps{0};
        std::atomic<bool> secondIn{false};
        BatchPhotoLanes* running = nullptr;
        {
            // Only the first photo runs until it gives bytes back, so its steps are the first told.
            BatchPhotoLanes lanes(
                2, c.budget,
                [&](BatchPhotoOutcome outcome) {
                    std::lock_guard<std::mutex> guard(mutex);
                    outcomes.push_back(std::move(outcome));
                },
                {},
                [&] {
                    if (++steps == c.waitAtStep)
                        secondIn = WaitUntil([&] { return running->PeakReserved() > photo; }, 10000);
                });
            running = &lanes;
            for (int i = 0; i < 2; ++i) {
                BatchPhotoJob job;
                job.entry = i;
                job.image = image;
                job.scheme = &scheme;
                job.jpegBlock = DefaultBatchJpegBlock();
                job.target.path = out / ("m" + std::to_string(i) + ".jpg");
                job.target.fileType = kImageFileJpeg;
                lanes.Submit(std::move(job));
            }
            ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 30000));
            EXPECT_LE(lanes.PeakReserved(), c.budget);
        }
        EXPECT_TRUE(secondIn.load());
        ASSERT_EQ(outcomes.size(), 2u);
        for (const BatchPhotoOutcome& outcome : outcomes)
            EXPECT_EQ(outcome.result, BatchPhotoResult::kDone) << outcome.entry;
        EXPECT_EQ(BatchFileBytes(out / "m0.jpg"), BatchFileBytes(out / "m1.jpg"));
        EXPECT_FALSE(BatchFileBytes(out / "m0.jpg").empty());
    }
}

// What a photo holds follows its scheme's steps at the sizes they make: an enlargement holds its
// large result beside its input, a turn its copy and the turned picture, and a step whose size or
// memory is not known before it runs makes the photo run alone.
TEST(BatchPhotoBytes, FollowTheSchemesStepsAtTheSizesTheyMake)
{
    const auto sizeStep = [](SchemeData* scheme, int kernel, int rule, int w, int h) {
        ImageSizeParams size = DefaultImageSizeParams();
        size.width = w, size.height = h, size.kernel = kernel, size.sizeRule = rule;
        const StepBytes bytes = kImageSizeStep.Write(size);
        return scheme->AppendStep(kImageSizeStep.id, bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    const auto plainStep = [](SchemeData* scheme, const StepEntry& entry, const StepBytes& bytes) {
        return scheme->AppendStep(entry.id, bytes.data(), static_cast<uint32_t>(bytes.size()));
    };
    const int64_t source = 200 * 100 * 8;
    SchemeData none, half, twice, twiceThenBlur, turn, rotate, advanced, nested, refused;
    ASSERT_TRUE(sizeStep(&half, kResampleBicubic, 4, 100, 50));
    ASSERT_TRUE(sizeStep(&twice, kResampleBilinear, 1, 400, 1));
    ASSERT_TRUE(sizeStep(&twiceThenBlur, kResampleNearest, 1, 400, 1));
    ASSERT_TRUE(plainStep(&twiceThenBlur, kGaussBlurStep, kGaussBlurStep.Write(2.0)));
    ASSERT_TRUE(plainStep(&turn, kRotateRightStep, kRotateRightStep.Write({})));
    ASSERT_TRUE(plainStep(&rotate, kFreeRotateStep, kFreeRotateStep.Write(MakeRotateParams(0.2, false))));
    ASSERT_TRUE(sizeStep(&advanced, kResampleAdvanced, 4, 100, 50));
    ASSERT_TRUE(plainStep(&nested, kNestedSchemeStep, kNestedSchemeStep.Write("/nowhere/x.scheme")));
    // A size rule of 0 fails the step before it makes anything.
    ASSERT_TRUE(sizeStep(&refused, kResampleBicubic, 0, 400, 200));
    struct Case {
        const char* what;
        const SchemeData* scheme;
        int64_t bytes;
    };
    const Case cases[] = {
        {"saved as it stands", nullptr, source},
        {"no steps", &none, source},
        {"half size beside its source", &half, source + source / 4},
        {"an enlargement beside its source", &twice, source + source * 4},
        {"a blur of the enlargement beside it", &twiceThenBlur, source * 4 * 2},
        {"a quarter turn and its copy", &turn, source * 3},
        {"free rotation", &rotate, BatchPhotoLanes::kPhotoRunsAlone},
        {"a detail-keeping reduction", &advanced, BatchPhotoLanes::kPhotoRunsAlone},
        {"a nested scheme", &nested, BatchPhotoLanes::kPhotoRunsAlone},
        {"a refused size", &refused, source},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchPhotoLanes::PhotoBytes(c.scheme, 200, 100), c.bytes) << c.what;
}

// A scheme that enlarges holds far more than its source: the photos reserve what it holds, so two
// never run together within a budget short of two, whether they come from memory or from JPEG
// files (whose reservation comes from their header before they are opened, not from a guess).
TEST_F(BatchDialogTest, LanesReserveWhatAnEnlargingSchemeHoldsAndStayWithinTheBudget)
{
    SchemeData scheme;
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = 400, size.height = 400, size.kernel = kResampleBicubic, size.sizeRule = 1;
    const StepBytes bytes = kImageSizeStep.Write(size);
    ASSERT_TRUE(scheme.AppendStep(kImageSizeStep.id, bytes.data(), static_cast<uint32_t>(bytes.size())));
    // The 100 x 100 source and its 400 x 400 result, both 16-bit.
    const int64_t held = (100 * 100 + 400 * 400) * 8;
    const int64_t budget = held + held / 2;
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 100, 100));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            Bgra16Row(image, y)[x] = Bgra16Pixel{static_cast<uint16_t>(x * 601), static_cast<uint16_t>(y * 509),
                                                 static_cast<uint16_t>((x ^ y) * 97), 65535};
    for (const bool fromFiles : {false, true}) {
        SCOPED_TRACE(fromFiles ? "files" : "memory");
        const fs::path out = scratch.path() / (fromFiles ? "enlarged-files" : "enlarged-memory");
        fs::create_directories(out);
        std::mutex mutex;
        std::vector<BatchPhotoOutcome> outcomes;
        {
            BatchPhotoLanes lanes(3, budget, [&](BatchPhotoOutcome outcome) {
                std::lock_guard<std::mutex> guard(mutex);
                outcomes.push_back(std::move(outcome));
            });
            for (int i = 0; i < 3; ++i) {
                BatchPhotoJob job;
                job.entry = i;
                if (fromFiles)
                    job.path = WriteJpeg(out / ("s" + std::to_string(i) + ".jpg"), 100, 100, i + 1);
                else
                    job.image = image;
                job.scheme = &scheme;
                job.jpegBlock = DefaultBatchJpegBlock();
                job.target.path = out / ("e" + std::to_string(i) + ".jpg");
                job.target.fileType = kImageFileJpeg;
                lanes.Submit(std::move(job));
            }
            ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 30000));
            EXPECT_GE(lanes.PeakReserved(), held);
            EXPECT_LE(lanes.PeakReserved(), budget);
        }
        ASSERT_EQ(outcomes.size(), 3u);
        for (const BatchPhotoOutcome& outcome : outcomes)
            EXPECT_EQ(outcome.result, BatchPhotoResult::kDone) << outcome.entry;
        ScopedPixelBuffer written;
        ASSERT_TRUE(DecodeImageFile(out / "e2.jpg", written));
        EXPECT_EQ(written->width, 400);
        EXPECT_EQ(written->height, 400);
    }
}

// The blocks the pixel store keeps for the next photos count in the budget: at every step a photo
// reaches, what is reserved and what is kept together stay within it, kept blocks being given back
// as reservations grow; a roomy budget still keeps them for reuse, and the store's own limit comes
// back once the lanes are gone. The enlarged results are large enough for the store to keep.
TEST_F(BatchDialogTest, LanesCountTheBlocksThePixelStoreKeepsInTheirBudget)
{
    SchemeData scheme;
    ImageSizeParams size = DefaultImageSizeParams();
    size.width = 1800, size.height = 1350, size.kernel = kResampleBicubic, size.sizeRule = 1;
    const StepBytes bytes = kImageSizeStep.Write(size);
    ASSERT_TRUE(scheme.AppendStep(kImageSizeStep.id, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra16Buffer(image, 1200, 900));
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x)
            Bgra16Row(image, y)[x] = Bgra16Pixel{static_cast<uint16_t>(x * 331), static_cast<uint16_t>(y * 709),
                                                 static_cast<uint16_t>((x ^ y) * 41), 65535};
    const int64_t photo = BatchPhotoLanes::PhotoBytes(&scheme, 1200, 900);
    struct Case {
        const char* name;
        int lanes;
        int64_t budget;
        bool keepsSome;  // a photo's result is still kept when the run ends
    };
    const Case cases[] = {
        // Without the count, the first result kept beside the second photo's reservation passes it.
        {"one-tight", 1, photo + photo / 2, false},
        {"three-tight", 3, photo * 2 + photo / 2, false},
        {"one-roomy", 1, photo * 4, true},
    };
    ReleaseRecycledPixelBlocks();
    const int64_t storeLimit = SetRecycledPixelLimit(int64_t{300} << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = scratch.path() / ("kept-" + std::string(c.name));
        fs::create_directories(out);
        std::atomic<int> finished{0};
        std::atomic<int64_t> most{0};
        std::atomic<int> samples{0};
        BatchPhotoLanes* running = nullptr;
        {
            BatchPhotoLanes lanes(
                c.lanes, c.budget, [&](BatchPhotoOutcome outcome) { finished += outcome.result == BatchPhotoResult::kDone; },
                {},
                [&] {
                    const int64_t held = running->ReservedWithKept();
                    int64_t seen = most.load();
                    while (held > seen && !most.compare_exchange_weak(seen, held)) {
                    }
                    ++samples;
                });
            running = &lanes;
            for (int i = 0; i < 5; ++i) {
                BatchPhotoJob job;
                job.entry = i;
                job.image = image;
                job.scheme = &scheme;
                job.jpegBlock = DefaultBatchJpegBlock();
                job.target.path = out / ("k" + std::to_string(i) + ".jpg");
                job.target.fileType = kImageFileJpeg;
                lanes.Submit(std::move(job));
            }
            ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 60000));
            const int64_t kept = RecycledPixelBytes();
            EXPECT_LE(lanes.ReservedWithKept(), c.budget);
            if (c.keepsSome)
                EXPECT_GT(kept, 0);
        }
        EXPECT_EQ(finished.load(), 5);
        EXPECT_EQ(samples.load(), 5 * 3);
        EXPECT_LE(most.load(), c.budget);
        EXPECT_GE(most.load(), photo);
        EXPECT_EQ(BatchFileBytes(out / "k0.jpg"), BatchFileBytes(out / "k4.jpg"));
        // The store's own limit is back.
        EXPECT_EQ(SetRecycledPixelLimit(int64_t{300} << 20), int64_t{300} << 20);
    }
    SetRecycledPixelLimit(storeLimit);
    ReleaseRecycledPixelBlocks();
}

// Cancelling keeps the photo the run has reached and stops the others before they write.
TEST_F(BatchDialogTest, LanesCancelledStopEveryPhotoButTheKeptOneBeforeItsWrite)
{
    const fs::path out = scratch.path() / "cancel-out";
    fs::create_directories(out);
    std::vector<BatchPhotoOutcome> outcomes;
    std::mutex mutex;
    {
        BatchPhotoLanes lanes(2, BatchPhotoLanes::GeneralOpenBytes(6000, 4000) * 4, [&](BatchPhotoOutcome outcome) {
            std::lock_guard<std::mutex> guard(mutex);
            outcomes.push_back(std::move(outcome));
        });
        BatchOutputRule rule;
        rule.intoSourceFolder = false;
        rule.outputFolder = out;
        for (int i = 0; i < 5; ++i) {
            BatchPhotoJob job;
            job.entry = i;
            job.path = WriteJpeg(scratch.path() / ("k" + std::to_string(i) + ".jpg"), 48, 32, i);
            job.jpegBlock = DefaultBatchJpegBlock();
            ASSERT_EQ(MakeBatchTarget(rule, job.path, i, &job.target), BatchPathProblem::kNone);
            lanes.Submit(std::move(job));
            if (i == 0)
                lanes.CancelAllBut(0);
        }
        ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 30000));
    }
    ASSERT_EQ(outcomes.size(), 5u);
    for (const BatchPhotoOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.entry);
        const bool kept = outcome.entry == 0;
        EXPECT_EQ(outcome.result, kept ? BatchPhotoResult::kDone : BatchPhotoResult::kCancelled);
        EXPECT_EQ(fs::exists(out / ("k" + std::to_string(outcome.entry) + ".jpg")), kept);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Photos finish out of order on the lanes, yet the messages come in the list's order: a file that
// cannot be opened is told before a later name clash, and every other photo is written.
TEST_F(BatchDialogTest, MessagesComeInTheListsOrderWhilePhotosRunTogether)
{
    const fs::path in = scratch.path() / "order-in", other = scratch.path() / "order-other",
                   out = scratch.path() / "order-out";
    for (const fs::path& folder : {in, other, out})
        fs::create_directories(folder);
    std::vector<fs::path> photos;
    // A large first photo, so that the small ones after it finish first.
    photos.push_back(WriteJpeg(in / "a.jpg", 900, 600, 1));
    photos.push_back(in / "b.jpg");
    std::ofstream(photos.back(), std::ios::binary) << "not a photo";
    photos.push_back(WriteJpeg(in / "c.jpg", 40, 30, 3));
    photos.push_back(WriteJpeg(other / "a.jpg", 40, 30, 4));
    photos.push_back(WriteJpeg(in / "e.jpg", 40, 30, 5));
    CBatchDlg dialog;
    dialog.outputFolder = out.u16string();
    ASSERT_TRUE(CreateWithPhotos(dialog, photos));
    std::vector<std::u16string> told;
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickControl(dialog, 1); });
    AnswerBoxes(script, &told, 1, 3);
    ASSERT_EQ(Run(dialog, script), 1);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], FormatText(DialogText(u"ErrOpeninbat"), {std::u16string(u"b.jpg")}));
    EXPECT_EQ(told[1], FormatText(DialogText(u"batSameNameWritten"),
                                  {std::u16string(u"a.jpg"), std::u16string(u"a.jpg"), PathToUtf16(photos[0])}));
    // The run's end names both once more before the dialog closes.
    EXPECT_EQ(told[2], DialogText(u"batEndNotWhole") + std::u16string(u"\n") +
                           FormatText(DialogText(u"batEndFailed"), {std::u16string(u"b.jpg, a.jpg")}));
    const int32_t expected[] = {kBatchDone, kBatchFailed, kBatchDone, kBatchFailed, kBatchDone};
    for (size_t i = 0; i < photos.size(); ++i)
        EXPECT_EQ(dialog.entries[i].status, expected[i]) << i;
    for (const char* name : {"a.jpg", "c.jpg", "e.jpg"})
        EXPECT_TRUE(fs::exists(out / name)) << name;
    ScopedPixelBuffer first;
    ASSERT_TRUE(LoadBgra8Image(first, out / "a.jpg"));
    EXPECT_EQ(first->width, 900);
}

TEST_F(BatchDialogTest, AddedFilesRunTheSchemeIntoNumberedJpegsThatKeepTheirExif)
{
    const fs::path in = scratch.path() / "in", out = scratch.path() / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<fs::path> photos;
    for (int i = 0; i < 3; ++i)
        photos.push_back(WriteJpeg(in / ("photo" + std::to_string(i) + ".jpg"), 64, 48, i));
    if (tools)
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Artist=Batcher -XMP:Rating=4 -IPTC:Keywords=batch " +
                               BatchShellQuote(photos[0]))
                                  .c_str()),
                  0);
    const fs::path schemeFile = WriteHalvingScheme(32);
    // Three adds, then the scheme: the open dialog answers them in turn; the folder dialog gives out.
    std::vector<fs::path> answers = photos;
    answers.push_back(schemeFile);
    AnswerFileDialogs(answers, out);

    CBatchDlg dialog;
    RECT rect{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBatchTemplateId, &rect));
    std::vector<std::u16string> told;
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       // No folder was given: the photos' own folders are chosen, and the folder
                       // edit and its button are greyed.
                       EXPECT_EQ(dialog.saveIntoSourceFolder, 1u);
                       EXPECT_FALSE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchBrowseButton))->enabled.load());
                       EXPECT_FALSE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchSaveOnlyButton))->enabled.load());
                       for (int i = 0; i < 3; ++i)
                           ClickPanelItem(dialog, kBatchAddItem);
                       ClickControl(dialog, kBatchSchemeButton);
                   })
        .When([&] { return dialog.entries.size() == 3 && dialog.scheme != nullptr; },
              [&] {
                  EXPECT_EQ(dialog.fileList->RowCount(), 3);
                  EXPECT_EQ(dialog.entries[1].name, u"photo1.jpg");
                  EXPECT_TRUE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchSaveOnlyButton))->enabled.load());
                  ClickControl(dialog, kBatchSourceFolderBox);
              })
        .When([&] { return dialog.saveIntoSourceFolder == 0; },
              [&] {
                  EXPECT_TRUE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchBrowseButton))->enabled.load());
                  ClickControl(dialog, kBatchBrowseButton);
                  ClickControl(dialog, kBatchSourceNameBox);
                  ClickControl(dialog, kBatchNumberBox);
                  ClickControl(dialog, kBatchAdditionEdit);
                  Type("web");
              })
        .When([&] { return AdditionIs(dialog, u"web"); },
              [&] {
                  Frames(2);
                  SaveScreenshot("batch_dialog.png");
                  ClickControl(dialog, 1);
              });
    AnswerBoxes(script, &told, 1, 3);
    ASSERT_EQ(Run(dialog, script), 1);
    EXPECT_TRUE(told.empty()) << told.size();
    for (const BatchEntry& entry : dialog.entries)
        EXPECT_EQ(entry.status, kBatchDone);
    // No entry points at the shared buffer: each let go when the next photo was loaded into it or
    // the scheme took its pixels over.
    for (const BatchEntry& entry : dialog.entries)
        EXPECT_EQ(entry.image, nullptr);
    for (const char* name : {"001.web.jpg", "002.web.jpg", "003.web.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(out / name));
        if (tools)
            EXPECT_EQ(Identify(out / name), "JPEG 32x24");
    }
    // The default preset keeps every metadata item, also what the photo holds beside its EXIF.
    if (tools) {
        EXPECT_EQ(ExifArtist(out / "001.web.jpg"), "Batcher");
        EXPECT_EQ(BatchCommandText("exiftool -s3 -XMP:Rating -IPTC:Keywords " + BatchShellQuote(out / "001.web.jpg")),
                  "4\nbatch\n");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

TEST_F(BatchDialogTest, PngWithTheAdditionBeforeGoesBesideTheSourceWithItsMetadata)
{
    const fs::path photo = WriteJpeg(scratch.path() / "holiday.jpg", 40, 30, 3);
    if (tools)
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Artist=Holiday -XMP:Rating=3 -Comment=sunset " +
                               BatchShellQuote(photo))
                                  .c_str()),
                  0);
    CBatchDlg dialog;
    ASSERT_TRUE(CreateWithPhotos(dialog, {photo}));
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       // Without a scheme the save-only button is greyed.
                       EXPECT_FALSE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchSaveOnlyButton))->enabled.load());
                       ClickControl(dialog, kBatchFormatButton);
                   })
        .When([&] { return MenuOpen(dialog.menu); }, [&] { ChooseMenuItem(dialog.menu, kBatchFormatMenuFirst + 2); })
        .When([&] { return !MenuOpen(dialog.menu) && dialog.outputFormat == kBatchPng; },
              [&] {
                  // The preset only matters for JPEG.
                  EXPECT_FALSE(dynamic_cast<CMessageSprite*>(dialog.GetControl(kBatchPresetButton))->enabled.load());
                  ClickControl(dialog, kBatchPositionButton);
              })
        .When([&] { return MenuOpen(dialog.menu); },
              [&] { ChooseMenuItem(dialog.menu, kBatchPositionMenuFirst + kBatchAdditionBefore); })
        .When([&] { return !MenuOpen(dialog.menu) && dialog.additionPosition == kBatchAdditionBefore; },
              [&] {
                  EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(dialog.GetControl(kBatchPositionButton))->Text()),
                            std::u16string(DialogText(u"AsPrefix")));
                  ClickControl(dialog, kBatchNumberBox);
                  ClickControl(dialog, kBatchAdditionEdit);
                  Type("web");
              })
        .When([&] { return AdditionIs(dialog, u"web"); },
              [&] { ClickControl(dialog, 1); });
    ASSERT_EQ(Run(dialog, script), 1);
    const fs::path result = scratch.path() / "web.holiday.001.png";
    ASSERT_TRUE(fs::exists(result));
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    if (tools) {
        EXPECT_EQ(Identify(result), "PNG 40x30");
        EXPECT_EQ(ExifArtist(result), "Holiday");
        EXPECT_EQ(BatchCommandText("exiftool -s3 -XMP:Rating -PNG:Comment " + BatchShellQuote(result)), "3\nsunset\n");
    }
}

// The name addition as a hand types it, with Delete: the result is named by exactly the characters
// left, never the DEL the key's text holds. An addition that would reach into another folder is
// refused before anything runs, with a message that says why, and the field has the focus again.
TEST_F(BatchDialogTest, TheTypedAdditionNamesTheResultByteForByteAndOneWithASeparatorIsRefusedSayingWhy)
{
    const fs::path photo = WriteJpeg(scratch.path() / "beach.jpg", 24, 16, 5);
    CBatchDlg dialog;
    ASSERT_TRUE(CreateWithPhotos(dialog, {photo}));
    std::vector<std::u16string> told;
    ScriptedResponder script;
    script.AtDepth(1,
                   [&] {
                       ClickControl(dialog, kBatchAdditionEdit);
                       Type("../q");
                   })
        .When([&] { return AdditionIs(dialog, u"../q"); }, [&] { ClickControl(dialog, 1); })
        .When([&] { return MessageBox() != nullptr && MessageBox()->endCode.load() == 0; },
              [&] {
                  told.push_back(MessageBox()->text);
                  MessageBox()->EndDialog(1);
              })
        .When([&] { return MessageBox() == nullptr && window->PendingSpriteMessages() == 0; },
              [&] {
                  // No click: the field has the focus back.
                  Key(Qt::Key_End);
                  for (int i = 0; i < 4; ++i)
                      Key(Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
                  Type("xweb");
                  Key(Qt::Key_Home);
                  Key(Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
              })
        .When([&] { return AdditionIs(dialog, u"web"); }, [&] { ClickControl(dialog, 1); });
    ASSERT_EQ(Run(dialog, script), 1);
    ASSERT_TRUE(script.Done()) << "step " << script.Acted();
    EXPECT_EQ(told, std::vector<std::u16string>{DialogText(u"batAdditionSeparator")});
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    BatchNaming naming;
    naming.addition = u"web";
    naming.additionPosition = dialog.additionPosition;
    naming.useSourceName = dialog.useSourceName != 0;
    naming.number = dialog.number != 0;
    std::u16string stem;
    ASSERT_TRUE(BatchFileName(naming, u"beach", 0, &stem));
    const std::string name = Utf16ToUtf8(stem) + ".jpg";
    EXPECT_NE(name.find(".web"), std::string::npos) << name;
    std::vector<std::string> written;
    for (const auto& file : fs::directory_iterator(scratch.path()))
        if (file.path() != photo)
            written.push_back(file.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{name});
}

// After the dialog's own message about a field, what the user types goes into that field, its text
// selected, whichever field had the focus when Go! was pressed: the folder's field, first in the
// dialog, took the correction meant for the addition, and a later Go! made a folder of it.
TEST_F(BatchDialogTest, FocusAfterTheBatchMessageIsOnTheFieldItIsAbout)
{
    const fs::path photo = WriteJpeg(scratch.path() / "beach.jpg", 24, 16, 5);
    std::ofstream(scratch.path() / "plain.txt") << "not a folder";
    const struct {
        const char* what;
        fs::path folder;
        std::u16string addition;
        int focusedBefore;
        int about;
    } cases[] = {
        {"an addition with a separator", scratch.path() / "out", u"a/b", kBatchFolderEdit, kBatchAdditionEdit},
        {"a folder that cannot be made", scratch.path() / "plain.txt" / "sub", u"web", kBatchAdditionEdit,
         kBatchFolderEdit},
        {"a folder that is no whole path", fs::path("out"), u"web", kBatchAdditionEdit, kBatchFolderEdit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CBatchDlg dialog;
        dialog.outputFolder = c.folder.u16string();
        dialog.addition = c.addition;
        ASSERT_TRUE(CreateWithPhotos(dialog, {photo}));
        std::vector<std::u16string> told;
        bool onTheField = false, selected = false;
        ScriptedResponder script;
        script
            .AtDepth(1,
                     [&] {
                         ClickControl(dialog, c.focusedBefore);
                         ClickControl(dialog, 1);
                     })
            .When([&] { return MessageBox() != nullptr && MessageBox()->endCode.load() == 0; },
                  [&] {
                      told.push_back(MessageBox()->text);
                      MessageBox()->EndDialog(1);
                  })
            .When([&] { return !told.empty() && MessageBox() == nullptr && window->PendingSpriteMessages() == 0; },
                  [&] {
                      auto* field = dynamic_cast<CEditSprite*>(dialog.GetControl(c.about));
                      onTheField = field && window->focus.load() == field;
                      const int length = field ? static_cast<int>(std::u16string(field->GetTextPointer()).size()) : -1;
                      selected = field && (length == 0 || (field->SelectionStart() == 0 && field->SelectionEnd() == length));
                      dialog.OnCancel();
                  });
        ASSERT_EQ(Run(dialog, script), 2);
        ASSERT_TRUE(script.Done()) << "step " << script.Acted();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(onTheField);
        EXPECT_TRUE(selected);
        EXPECT_FALSE(fs::exists(scratch.path() / "out")) << "nothing ran";
    }
}

// An addition with a control code is refused by the naming rule as one with a separator is; a source
// whose own name holds one still names its result.
TEST(BatchNaming, AnAdditionWithAControlCodeIsRefused)
{
    struct Case {
        const char16_t* addition;
        const char* source;
        BatchPathProblem problem;
    } cases[] = {
        {u"web\x7f", "/in/p.jpg", BatchPathProblem::kBadName},
        {u"a\tb", "/in/p.jpg", BatchPathProblem::kBadName},
        {u"\u0085", "/in/p.jpg", BatchPathProblem::kBadName},
        {u"web", "/in/p\x01q.jpg", BatchPathProblem::kNone},
        {u"caf\u00e9", "/in/p.jpg", BatchPathProblem::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        BatchOutputRule rule;
        rule.naming.addition = c.addition;
        rule.outputFolder = "/out";
        rule.intoSourceFolder = false;
        BatchTarget target;
        EXPECT_EQ(MakeBatchTarget(rule, c.source, 0, &target), c.problem);
    }
}

// Each lane reads photo after photo into one record: a photo without EXIF, or with only some tags,
// must not be written with what an earlier photo of the lane had. On two lanes the photos after
// the first two always follow a photo with a full set of camera tags. The outputs, a scheme's PNGs
// and the sources saved over hold exactly the tags their own photo had.
TEST_F(BatchDialogTest, EveryResultHoldsOnlyItsOwnPhotosExif)
{
    if (!tools)
        GTEST_SKIP() << "identify and exiftool come from scripts/install-deps.sh";
    const std::string camera = "'-DateTimeOriginal=2021:03:04 10:11:12' -ISO=3200 -ExposureTime=1/250 -FNumber=2.8 "
                               "-FocalLength=85";
    const struct {
        const char* name;
        std::string tags;  // empty: a JPEG with no EXIF
    } photos[] = {
        {"a0.jpg", camera}, {"a1.jpg", camera}, {"b0.jpg", ""}, {"b1.jpg", ""}, {"b2.jpg", ""}, {"b3.jpg", ""},
        {"c.jpg", "-Make=Oldcam '-DateTimeOriginal=2019:07:08 09:10:11'"},
        {"d.jpg", "-ShutterSpeedValue=1/60 -ApertureValue=4"},
    };
    const auto tagsOf = [](const fs::path& file) {
        return BatchCommandText("exiftool -s -s -n -EXIF:DateTimeOriginal -EXIF:CreateDate -EXIF:ModifyDate "
                                "-EXIF:ISO -EXIF:ExposureTime -EXIF:FNumber -EXIF:FocalLength -EXIF:Make "
                                "-EXIF:ShutterSpeedValue -EXIF:ApertureValue -EXIF:Flash -EXIF:ExposureProgram "
                                "-EXIF:MeteringMode -EXIF:ExposureCompensation -EXIF:SubjectDistance " +
                                BatchShellQuote(file) + " 2>/dev/null");
    };
    const fs::path in = scratch.path() / "exif-in";
    fs::create_directories(in);
    std::vector<fs::path> sources;
    std::vector<std::string> own;
    for (const auto& photo : photos) {
        sources.push_back(WriteJpeg(in / photo.name, 48, 32, static_cast<int>(sources.size())));
        if (!photo.tags.empty())
            ASSERT_EQ(std::system(("exiftool -q -overwrite_original " + photo.tags + " " +
                                   BatchShellQuote(sources.back())).c_str()),
                      0);
        own.push_back(tagsOf(sources.back()));
    }
    ASSERT_NE(own[0].find("ISO: 3200"), std::string::npos) << own[0];
    ASSERT_EQ(own[2], "");
    ASSERT_NE(own[7].find("ShutterSpeedValue"), std::string::npos) << own[7];

    const struct {
        const char* what;
        int format;
        bool scheme;
        bool over;
        const char* extension;
    } cases[] = {
        {"JPEG into a folder", kBatchJpeg, false, false, ".jpg"},
        {"PNG through a scheme", kBatchPng, true, false, ".png"},
        {"saved over the sources", kBatchJpeg, false, true, ".jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = scratch.path() / ("exif-out-" + std::to_string(c.format) + (c.scheme ? "s" : ""));
        fs::create_directories(out);
        CBatchDlg dialog;
        dialog.outputFormat = c.format;
        if (c.over)
            dialog.saveOverSource = 1;
        else
            dialog.outputFolder = PathToUtf16(out);
        if (c.scheme) {
            dialog.scheme = std::make_unique<SchemeData>();
            ASSERT_TRUE(dialog.scheme->Load(WriteHalvingScheme(24)));
        }
        ASSERT_TRUE(CreateWithPhotos(dialog, sources));
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] { ClickControl(dialog, 1); });
        AnswerBoxes(script, &told, 1, 2);
        TwoProcessors two;
        ASSERT_TRUE(two.Pinned());
        ASSERT_EQ(Run(dialog, script), 1);
        EXPECT_TRUE(told.empty()) << Utf16ToUtf8(told.empty() ? u"" : told[0]);
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(photos[i].name);
            EXPECT_EQ(dialog.entries[i].status, kBatchDone);
            const fs::path result =
                c.over ? sources[i] : out / (sources[i].stem().string() + c.extension);
            EXPECT_EQ(Identify(result), std::string(c.format == kBatchPng ? "PNG 24x16" : "JPEG 48x32"));
            EXPECT_EQ(tagsOf(result), own[i]);
        }
    }
}

// An in-memory photo (the editor's current photo) is written with the tags of its own file, or with
// none when it has no photo file, never with those of the file its lane opened before it.
TEST_F(BatchDialogTest, AnInMemoryPhotoTakesOnlyItsOwnFilesExif)
{
    if (!tools)
        GTEST_SKIP() << "identify and exiftool come from scripts/install-deps.sh";
    const fs::path in = scratch.path() / "memory-in", out = scratch.path() / "memory-out";
    fs::create_directories(in);
    fs::create_directories(out);
    const fs::path camera = WriteJpeg(in / "camera.jpg", 32, 24, 1), own = WriteJpeg(in / "own.jpg", 32, 24, 2);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-DateTimeOriginal=2021:03:04 10:11:12' -ISO=3200 "
                           "-ExposureTime=1/250 -FNumber=2.8 -Artist=Camera " + BatchShellQuote(camera)).c_str()),
              0);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Artist=Own " + BatchShellQuote(own)).c_str()), 0);
    const fs::path project = in / "page.ovoc";
    std::ofstream(project, std::ios::binary) << "not a photo";
    ScopedPixelBuffer picture8, picture;
    MakeBatchPhoto(picture8, 20, 10, 3);
    ASSERT_TRUE(ConvertToBgra16(picture, picture8, kColourSpaceSrgb));
    const auto exif = [](const fs::path& file) {
        return BatchCommandText("exiftool -s -s -n -EXIF:all -x EXIF:XResolution -x EXIF:YResolution "
                                "-x EXIF:ResolutionUnit -x EXIF:YCbCrPositioning -x EXIF:ExifVersion "
                                "-x EXIF:FlashpixVersion -x EXIF:ColorSpace -x EXIF:ComponentsConfiguration "
                                "-x EXIF:ExifImageWidth -x EXIF:ExifImageHeight " +
                                BatchShellQuote(file) + " 2>/dev/null");
    };
    const struct {
        const char* what;
        fs::path path;
        std::string tags;
    } cases[] = {
        {"its own photo's", own, "Artist: Own\n"},
        {"a project's: none", project, ""},
        {"no file: none", in / "never saved.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::vector<BatchPhotoOutcome> outcomes;
        {
            // One lane: the in-memory photo follows the camera's photo on it.
            BatchPhotoLanes lanes(1, BatchPhotoLanes::GeneralOpenBytes(6000, 4000) * 2, [&](BatchPhotoOutcome outcome) {
                std::lock_guard<std::mutex> guard(mutex);
                outcomes.push_back(std::move(outcome));
            });
            for (int i = 0; i < 2; ++i) {
                BatchPhotoJob job;
                job.entry = i;
                job.path = i == 0 ? camera : c.path;
                job.image = i == 0 ? nullptr : picture.get();
                job.jpegBlock = DefaultBatchJpegBlock();
                job.target.path = out / (i == 0 ? "camera.jpg" : "memory.jpg");
                job.target.fileType = kImageFileJpeg;
                lanes.Submit(std::move(job));
            }
            ASSERT_TRUE(WaitUntil([&] { return lanes.Unfinished() == 0; }, 30000));
        }
        ASSERT_EQ(outcomes.size(), 2u);
        for (const BatchPhotoOutcome& outcome : outcomes)
            EXPECT_EQ(outcome.result, BatchPhotoResult::kDone) << outcome.entry;
        EXPECT_NE(exif(out / "camera.jpg").find("ISO: 3200"), std::string::npos);
        EXPECT_EQ(exif(out / "memory.jpg"), c.tags);
    }
}

TEST_F(BatchDialogTest, TheOverwriteQuestionStopsOnNoAndOnYesReplacesEverySourceAfterAskingOnce)
{
    const fs::path a = WriteJpeg(scratch.path() / "a.jpg", 48, 32, 1);
    const fs::path b = WriteJpeg(scratch.path() / "b.jpg", 48, 32, 2);
    const auto before = BatchFileBytes(a);
    CBatchDlg dialog;
    ASSERT_TRUE(CreateWithPhotos(dialog, {a, b}));
    std::vector<std::u16string> told;
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickControl(dialog, 1); });
    AnswerBoxes(script, &told, kMessageNoId, 1);
    script
        .When([&] { return told.size() == 1 && !dialog.Running() && MessageBox() == nullptr; },
              [&] {
                  // Stopped: the source is untouched and the entry waits for the next start.
                  EXPECT_EQ(BatchFileBytes(a), before);
                  EXPECT_EQ(dialog.entries[0].status, kBatchPending);
                  EXPECT_TRUE(dynamic_cast<CMessageSprite*>(dialog.GetControl(1))->enabled.load());
                  ClickControl(dialog, 1);
              });
    AnswerBoxes(script, &told, kMessageYesId, 1);
    ASSERT_EQ(Run(dialog, script), 1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], AskedBeforeAnyWrite(FormatText(DialogText(u"Askoverwrite"), {std::u16string(u"a.jpg")})));
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    EXPECT_EQ(dialog.entries[1].status, kBatchDone);
    EXPECT_NE(BatchFileBytes(a), before);
    if (tools)
        EXPECT_EQ(Identify(a), "JPEG 48x32");
}

// The batch with the question it asks about one entry's target opened to the test.
class AskingBatchDlg : public CBatchDlg {
public:
    using CBatchDlg::AskAboutTarget;
};

// A question that could not be known before the run (a file that came to a result's name while it
// ran) names the photos the run has already saved, instead of saying that every file is as it was.
TEST_F(BatchDialogTest, AQuestionAskedDuringTheRunNamesThePhotosAlreadySaved)
{
    const fs::path a = WriteJpeg(scratch.path() / "a.jpg", 24, 16, 1);
    const fs::path b = WriteJpeg(scratch.path() / "b.tif", 24, 16, 2);
    const fs::path appeared = WriteJpeg(scratch.path() / "b.jpg", 20, 20, 3);
    AskingBatchDlg dialog;
    ASSERT_TRUE(CreateWithPhotos(dialog, {a, b}));
    dialog.entries[0].status = kBatchDone;
    BatchTarget target;
    target.path = appeared;
    target.fileType = kImageFileJpeg;
    std::vector<std::u16string> told;
    ScriptedResponder script;
    AnswerBoxes(script, &told, kMessageNoId, 1);
    EXPECT_FALSE(dialog.AskAboutTarget(1, target, true));
    EXPECT_TRUE(script.Done());
    const std::u16string question = FormatText(DialogText(u"batAskReplace"), {std::u16string(u"b.tif"), PathToUtf16(appeared)});
    EXPECT_EQ(told, std::vector<std::u16string>{question + u"\n" +
                                                FormatText(DialogText(u"batStopsAfterSome"), {std::u16string(u"a.jpg")})});
    EXPECT_EQ(dialog.replaceConfirmed, 0);
}

// A file of the output name that the run did not write (a photo of another card with the same
// camera name, a TIFF's earlier JPEG) is replaced only after a question asked once per run, before
// the run writes anything: No stops it there, with every file left as it was, the new result of
// the photo before included; Yes replaces it and every later such file without asking again.
TEST_F(BatchDialogTest, AFileTheBatchDidNotWriteIsReplacedOnlyAfterAskingOnce)
{
    for (const int answer : {kMessageNoId, kMessageYesId}) {
        SCOPED_TRACE(answer == kMessageYesId ? "Yes" : "No");
        const fs::path card = scratch.path() / (answer == kMessageYesId ? "card-yes" : "card-no");
        fs::create_directories(card);
        ScopedPixelBuffer page;
        MakeBatchPhoto(page, 40, 30, 1);
        const fs::path fresh = WriteJpeg(card / "fresh.png", 36, 24, 2);
        const fs::path multi = card / "multi.tif", other = card / "IMG_0001.png";
        ASSERT_TRUE(SaveBgra8Image(page, multi, false));
        ASSERT_TRUE(SaveBgra8Image(page, other, false));
        // Unrelated photos under the names the results would take.
        const fs::path multiJpeg = WriteJpeg(card / "multi.jpg", 20, 20, 3);
        const fs::path otherJpeg = WriteJpeg(card / "IMG_0001.jpg", 20, 20, 4);
        const auto multiBefore = BatchFileBytes(multiJpeg), otherBefore = BatchFileBytes(otherJpeg);
        CBatchDlg dialog;
        ASSERT_TRUE(CreateWithPhotos(dialog, {fresh, multi, other}));
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] { ClickControl(dialog, 1); });
        AnswerBoxes(script, &told, answer, 1);
        if (answer == kMessageNoId)
            script.When([&] { return told.size() == 1 && !dialog.Running() && MessageBox() == nullptr; },
                        [&] { dialog.OnCancel(); });
        ASSERT_EQ(Run(dialog, script), answer == kMessageYesId ? 1 : 2);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], AskedBeforeAnyWrite(FormatText(DialogText(u"batAskReplace"),
                                                          {std::u16string(u"multi.tif"), PathToUtf16(multiJpeg)})));
        if (answer == kMessageNoId) {
            EXPECT_EQ(dialog.entries[0].status, kBatchPending);
            EXPECT_FALSE(fs::exists(card / "fresh.jpg"));
            EXPECT_EQ(dialog.entries[1].status, kBatchPending);
            EXPECT_EQ(dialog.entries[2].status, kBatchPending);
            EXPECT_EQ(BatchFileBytes(multiJpeg), multiBefore);
            EXPECT_EQ(BatchFileBytes(otherJpeg), otherBefore);
        } else {
            EXPECT_EQ(dialog.entries[0].status, kBatchDone);
            EXPECT_EQ(Identify(card / "fresh.jpg"), "JPEG 36x24");
            EXPECT_EQ(dialog.entries[1].status, kBatchDone);
            EXPECT_EQ(dialog.entries[2].status, kBatchDone);
            EXPECT_EQ(Identify(multiJpeg), "JPEG 40x30");
            EXPECT_EQ(Identify(otherJpeg), "JPEG 40x30");
        }
    }
}

// Two photos of one stem give one result name: whichever comes second is not saved, and the
// message says which photo holds the name, its result or the photo itself.
TEST_F(BatchDialogTest, TwoPhotosOfOneStemSayWhichHoldsTheName)
{
    const fs::path folder = scratch.path() / "stem";
    fs::create_directories(folder);
    ScopedPixelBuffer picture;
    MakeBatchPhoto(picture, 30, 20, 2);
    const fs::path jpeg = WriteJpeg(folder / "IMG_1005.jpg", 30, 20, 1), tiff = folder / "IMG_1005.tif";
    ASSERT_TRUE(SaveBgra8Image(picture, tiff, false));
    const auto tiffBefore = BatchFileBytes(tiff);
    const struct {
        const char* what;
        std::vector<fs::path> photos;
        std::u16string refusal;
    } cases[] = {
        // The JPEG, asked about and saved over itself, holds the name the TIFF's result would take.
        {"the result came first", {jpeg, tiff},
         FormatText(DialogText(u"batSameNameWritten"),
                    {std::u16string(u"IMG_1005.tif"), std::u16string(u"IMG_1005.jpg"), PathToUtf16(jpeg)})},
        // The TIFF's result would replace the JPEG before the JPEG is read.
        {"the photo comes later", {tiff, jpeg},
         FormatText(DialogText(u"batSameNameSource"),
                    {std::u16string(u"IMG_1005.tif"), std::u16string(u"IMG_1005.jpg"), PathToUtf16(jpeg)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CBatchDlg dialog;
        ASSERT_TRUE(CreateWithPhotos(dialog, c.photos));
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] { ClickControl(dialog, 1); });
        AnswerBoxes(script, &told, kMessageYesId, 3);
        ASSERT_EQ(Run(dialog, script), 1);
        ASSERT_EQ(told.size(), 3u);
        // The question comes before anything is written, the refusal when the run reaches the TIFF.
        const size_t tiffAt = c.photos[0] == jpeg ? 1 : 0;
        EXPECT_EQ(told[0], AskedBeforeAnyWrite(FormatText(DialogText(u"Askoverwrite"), {std::u16string(u"IMG_1005.jpg")})));
        EXPECT_EQ(told[1], c.refusal);
        EXPECT_EQ(dialog.entries[tiffAt].status, kBatchFailed);
        EXPECT_EQ(dialog.entries[1 - tiffAt].status, kBatchDone);
        EXPECT_EQ(Identify(jpeg), "JPEG 30x20");
        EXPECT_EQ(BatchFileBytes(tiff), tiffBefore);
    }
}

// A photo whose name is not UTF-8 is written as a JPEG under its own bytes, into the output folder
// and over itself.
TEST_F(BatchDialogTest, ANameThatIsNotUtf8IsWrittenAsAJpegIntoTheFolderAndOverTheSource)
{
    const fs::path in = scratch.path() / "bytes-in", out = scratch.path() / "bytes-out";
    fs::create_directories(in);
    fs::create_directories(out);
    const char* name = "bad\xE9name.jpg";
    const fs::path photo = WriteJpeg(in / name, 48, 32, 1);
    const auto before = BatchFileBytes(photo);
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "over the source" : "into the output folder");
        CBatchDlg dialog;
        if (over)
            dialog.saveOverSource = 1;
        else
            dialog.outputFolder = PathToUtf16(out);
        ASSERT_TRUE(CreateWithPhotos(dialog, {photo}));
        ScriptedResponder script;
        script.AtDepth(1, [&] { ClickControl(dialog, 1); });
        std::vector<std::u16string> told;
        AnswerBoxes(script, &told, 1, 2);
        ASSERT_EQ(Run(dialog, script), 1);
        EXPECT_TRUE(told.empty()) << Utf16ToUtf8(told.empty() ? u"" : told[0]);
        EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    }
    ScopedPixelBuffer written;
    ASSERT_TRUE(LoadBgra8Image(written, out / name));
    EXPECT_EQ(written->width, 48);
    EXPECT_NE(BatchFileBytes(photo), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(in), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(BatchDialogTest, FailedWritesLeaveTheSourceWholeAndASharedNameFailsTheLaterEntry)
{
    // Save over a PNG whose write the file-size limit cuts short; then two photos of one name from
    // two folders into one output folder.
    const fs::path big = scratch.path() / "big.png";
    {
        ScopedPixelBuffer photo;
        MakeBatchPhoto(photo, 200, 150, 7);
        ASSERT_TRUE(SaveBgra8Image(photo, big, false));
    }
    const auto bigBefore = BatchFileBytes(big);
    ASSERT_GT(bigBefore.size(), 40000u);
    const fs::path one = scratch.path() / "one", two = scratch.path() / "two", out = scratch.path() / "out";
    for (const fs::path& folder : {one, two, out})
        fs::create_directories(folder);
    const fs::path first = WriteJpeg(one / "same.jpg", 20, 20, 1), second = WriteJpeg(two / "same.jpg", 20, 20, 2);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    {
        CBatchDlg dialog;
        dialog.saveOverSource = 1;
        BatchEntry entry;
        entry.name = u"big.png";
        entry.path = big;
        dialog.AddEntry(std::move(entry));
        RECT rect{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kBatchTemplateId, &rect));
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            rlimit small = old;
            small.rlim_cur = 16384;
            setrlimit(RLIMIT_FSIZE, &small);
            ClickControl(dialog, 1);
        });
        AnswerBoxes(script, &told, 1, 2);
        const int code = Run(dialog, script);
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_EQ(code, 1);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_NE(told[1].find(FormatText(DialogText(u"batEndFailed"), {std::u16string(u"big.png")})),
                  std::u16string::npos);
        // The message names the entry and what the system said.
        const std::string cause = std::strerror(EFBIG);
        EXPECT_NE(told[0].find(u"big.png"), std::u16string::npos);
        EXPECT_NE(told[0].find(std::u16string(cause.begin(), cause.end())), std::u16string::npos)
            << std::string(told[0].begin(), told[0].end());
        EXPECT_EQ(dialog.entries[0].status, kBatchFailed);
    }
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(BatchFileBytes(big), bigBefore);
    for (const auto& item : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(item.path().filename().string().find(".partial"), std::string::npos) << item.path();

    CBatchDlg dialog;
    dialog.outputFolder = out.u16string();
    ASSERT_TRUE(CreateWithPhotos(dialog, {first, second}));
    std::vector<std::u16string> told;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        EXPECT_EQ(dialog.saveIntoSourceFolder, 0u);
        ClickControl(dialog, 1);
    });
    AnswerBoxes(script, &told, 1, 2);
    ASSERT_EQ(Run(dialog, script), 1);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], FormatText(DialogText(u"batSameNameWritten"),
                                  {std::u16string(u"same.jpg"), std::u16string(u"same.jpg"), PathToUtf16(first)}));
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    EXPECT_EQ(dialog.entries[1].status, kBatchFailed);
    ScopedPixelBuffer written, firstPixels, secondPixels;
    ASSERT_TRUE(LoadBgra8Image(written, out / "same.jpg"));
    ASSERT_TRUE(LoadBgra8Image(firstPixels, first));
    ASSERT_TRUE(LoadBgra8Image(secondPixels, second));
    // The earlier photo's result survived: it is much nearer the first photo than the second.
    int64_t toFirst = 0, toSecond = 0;
    for (int i = 0; i < firstPixels->width * firstPixels->height * 4; ++i) {
        toFirst += std::abs(written->data[i] - firstPixels->data[i]);
        toSecond += std::abs(written->data[i] - secondPixels->data[i]);
    }
    EXPECT_LT(toFirst * 3, toSecond);
}

// A photo cut short is written as far as it could be read, and its row says so, as the editor does
// when it opens one; the run goes on, and its end says so once more before the dialog closes.
TEST_F(BatchDialogTest, ADamagedPhotoIsFinishedWithTheNoticeInItsRowAndNamedAtTheEnd)
{
    const fs::path in = scratch.path() / "damaged-in", out = scratch.path() / "damaged-out";
    fs::create_directories(in);
    fs::create_directories(out);
    const fs::path cut = WriteJpeg(in / "cut.jpg", 64, 48, 2), whole = WriteJpeg(in / "whole.jpg", 64, 48, 1);
    std::vector<uint8_t> bytes = BatchFileBytes(cut);
    bytes.resize(bytes.size() * 6 / 10);
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CBatchDlg dialog;
    dialog.outputFolder = out.u16string();
    ASSERT_TRUE(CreateWithPhotos(dialog, {cut, whole}));
    std::vector<std::u16string> told;
    std::vector<std::u16string> rows;
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickControl(dialog, 1); })
        .When([&] { return dialog.entries[0].status == kBatchDone; },
              [&] {
                  // The list as it stands once the damaged photo is done (the dialog closes by itself).
                  for (const CTreeNode* row : dialog.fileList->rootNode.children)
                      rows.push_back(row->text.value_or(u""));
              });
    ScriptedResponder boxes;
    bool openUnderTheBox = false;
    boxes.When([&] { return MessageBox() != nullptr; },
               [&] {
                   openUnderTheBox = dialog.EndCode() == 0 && dialog.visible.load() != 0;
                   told.push_back(MessageBox()->text);
                   MessageBox()->EndDialog(1);
               });
    AnswerBoxes(boxes, &told, 1, 1);
    ASSERT_EQ(Run(dialog, script), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], DialogText(u"batEndNotWhole") + std::u16string(u"\n") +
                           FormatText(DialogText(u"batEndPartly"), {std::u16string(u"cut.jpg")}));
    EXPECT_TRUE(openUnderTheBox);
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    EXPECT_EQ(dialog.entries[1].status, kBatchDone);
    EXPECT_TRUE(fs::exists(out / "cut.jpg"));
    EXPECT_TRUE(fs::exists(out / "whole.jpg"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find(u"cut.jpg"), std::u16string::npos);
    EXPECT_NE(rows[0].find(DialogText(u"filepartlyread")), std::u16string::npos)
        << std::string(rows[0].begin(), rows[0].end());
    EXPECT_EQ(rows[1], u"whole.jpg");
}

// The end summary: failed entries first, then those read in part, each once; pending entries and
// whole ones are not named, and a long list counts what it leaves out instead of being cut.
TEST_F(BatchDialogTest, TheEndSummaryNamesFailedAndPartlyReadEntriesOnce)
{
    auto entry = [](const std::u16string& name, int32_t status, bool damaged) {
        BatchEntry e;
        e.name = name;
        e.status = status;
        if (damaged)
            e.notice = DialogText(u"filepartlyread");
        return e;
    };
    const std::u16string head = DialogText(u"batEndNotWhole") + std::u16string(u"\n");
    auto failed = [](const char16_t* names) { return FormatText(DialogText(u"batEndFailed"), {names}); };
    auto partly = [](const char16_t* names) { return FormatText(DialogText(u"batEndPartly"), {names}); };
    struct Case {
        const char* what;
        std::vector<std::tuple<const char16_t*, int32_t, bool>> entries;
        std::u16string summary;
    };
    const Case cases[] = {
        {"all whole", {{u"a.jpg", kBatchDone, false}, {u"b.jpg", kBatchDone, false}}, u""},
        {"stopped before the rest", {{u"a.jpg", kBatchDone, false}, {u"b.jpg", kBatchPending, false}}, u""},
        {"failed and partly read",
         {{u"a.jpg", kBatchDone, true}, {u"b.jpg", kBatchFailed, false}, {u"c.jpg", kBatchDone, false},
          {u"d.jpg", kBatchFailed, false}, {u"e.jpg", kBatchPending, false}},
         head + failed(u"b.jpg, d.jpg") + u"\n" + partly(u"a.jpg")},
        {"damaged and then not saved", {{u"a.jpg", kBatchFailed, true}}, head + failed(u"a.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BatchEntry> entries;
        for (const auto& [name, status, damaged] : c.entries)
            entries.push_back(entry(name, status, damaged));
        EXPECT_EQ(BatchEndSummary(entries), c.summary);
    }
    // 200 failed photos with long names: the box's 1024 units hold the text, and the names left out
    // are counted.
    std::vector<BatchEntry> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(entry(u"photo-" + std::u16string(40, u'x') + Utf8ToUtf16(std::to_string(1000 + i)), kBatchFailed,
                             false));
    const std::u16string summary = BatchEndSummary(many);
    EXPECT_LT(summary.size(), static_cast<size_t>(kMessageTextCapacity));
    size_t listed = 0;
    for (size_t at = summary.find(u"photo-"); at != std::u16string::npos; at = summary.find(u"photo-", at + 1))
        ++listed;
    ASSERT_GT(listed, 0u);
    ASSERT_LT(listed, 200u);
    EXPECT_NE(summary.find(FormatText(DialogText(u"batEndMore"), {std::u16string(), static_cast<int>(200 - listed)})),
              std::u16string::npos)
        << std::string(summary.begin(), summary.end());
}

// Go! asks before it makes an output folder that is not there: a path typed wrong would become a
// folder of its own, holding the results, without a word. Yes makes it with its parents and runs;
// No makes and runs nothing and gives the folder's field the focus with its text selected, so that
// what the user types next corrects the path. One that cannot be made (below a file) is not asked
// about: the run stops before it starts, with one message instead of one for every photo.
TEST_F(BatchDialogTest, AMissingOutputFolderIsMadeOnlyAfterYesOrRefusedOnce)
{
    const fs::path in = scratch.path() / "folder-in";
    fs::create_directories(in);
    const std::vector<fs::path> photos = {WriteJpeg(in / "a.jpg", 24, 16, 1), WriteJpeg(in / "b.jpg", 24, 16, 2)};
    std::ofstream(scratch.path() / "plain.txt") << "not a folder";
    struct Case {
        const char* name;
        fs::path folder;
        int answer;  // the button that answers the one box
        bool made;
        bool asked;
    };
    const Case cases[] = {
        {"missing with its parents, Yes", scratch.path() / "made" / "a" / "b", kMessageYesId, true, true},
        {"missing, No", scratch.path() / "typo" / "out", kMessageNoId, false, true},
        {"below a file", scratch.path() / "plain.txt" / "sub", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBatchDlg dialog;
        dialog.outputFolder = c.folder.u16string();
        ASSERT_TRUE(CreateWithPhotos(dialog, photos));
        std::vector<std::u16string> told;
        bool onTheField = false, selected = false;
        ScriptedResponder script;
        script.AtDepth(1, [&] {
            ClickControl(dialog, kBatchAdditionEdit);
            ClickControl(dialog, 1);
        });
        ScriptedResponder boxes;
        AnswerBoxes(boxes, &told, c.answer, 1);
        ScriptedResponder ender;
        if (!c.made)
            ender.When([&] { return !told.empty() && MessageBox() == nullptr && window->PendingSpriteMessages() == 0; },
                       [&] {
                           auto* field = dynamic_cast<CEditSprite*>(dialog.GetControl(kBatchFolderEdit));
                           onTheField = field && window->focus.load() == field;
                           const int length = field ? static_cast<int>(std::u16string(field->GetTextPointer()).size()) : -1;
                           selected = field && field->SelectionStart() == 0 && field->SelectionEnd() == length;
                           dialog.OnCancel();
                       });
        const int code = Run(dialog, script);
        EXPECT_TRUE(boxes.Done()) << "the box was never shown";
        EXPECT_EQ(told.size(), 1u);
        // The question names the folder; the refusal says why it cannot be made.
        const std::string cause = std::strerror(ENOTDIR);
        if (!told.empty())
            EXPECT_NE(told[0].find(c.asked ? c.folder.u16string() : std::u16string(cause.begin(), cause.end())),
                      std::u16string::npos)
                << Utf16ToUtf8(told[0]);
        EXPECT_EQ(fs::exists(c.folder / "a.jpg"), c.made);
        EXPECT_EQ(fs::exists(c.folder / "b.jpg"), c.made);
        if (c.made) {
            EXPECT_EQ(code, 1);
            continue;
        }
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(onTheField) << "the folder's field has the focus";
        EXPECT_TRUE(selected) << "with its text selected";
        for (const BatchEntry& entry : dialog.entries)
            EXPECT_EQ(entry.status, kBatchPending);
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "typo")) << "No made none of the path";
}

// The scheme button starts in the folder the scheme maker saves to, made when missing, and offers
// the schemes the program comes with beside it: one of those is loaded from there.
TEST_F(BatchDialogTest, TheSchemeChooserStartsInTheUsersSchemesWithTheShippedOnesBeside)
{
    fs::remove_all(UserSchemesFolder());
    fs::path shipped;
    for (const auto& item : fs::directory_iterator(ProgramSchemesFolder()))
        if (item.path().extension() == ".ovscm")
            shipped = item.path();
    ASSERT_FALSE(shipped.empty()) << ProgramSchemesFolder();
    std::vector<FileDialogRequest> requests;
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
        requests.push_back(request);
        *chosen = shipped;
        return OpenFileAnswer::kChosen;
    });
    CBatchDlg dialog;
    RECT rect{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBatchTemplateId, &rect));
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickControl(dialog, kBatchSchemeButton); })
        .When([&] { return dialog.scheme != nullptr; }, [&] { dialog.OnCancel(); });
    std::vector<std::u16string> told;
    AnswerBoxes(script, &told, 1, 1);
    EXPECT_EQ(Run(dialog, script), 2);
    EXPECT_TRUE(told.empty()) << told.size();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogKind::kOpen);
    EXPECT_EQ(requests[0].suggested, UserSchemesFolder());
    EXPECT_TRUE(fs::is_directory(UserSchemesFolder()));
    EXPECT_EQ(requests[0].places, std::vector<fs::path>{ProgramSchemesFolder()});
}

// "+" asks once and takes every photo picked there; a photo already listed is not listed twice.
TEST_F(BatchDialogTest, OnePlusAddsEveryPhotoPickedInOneDialog)
{
    const fs::path in = scratch.path() / "many";
    fs::create_directories(in);
    std::vector<fs::path> photos;
    for (int i = 0; i < 3; ++i)
        photos.push_back(WriteJpeg(in / ("p" + std::to_string(i) + ".jpg"), 20, 20, i));
    int asked = 0;
    SetFileDialogResponder([&](const FileDialogRequest& request, fs::path* chosen, int*) {
        ++asked;
        if (request.files) {
            *request.files = photos;
            request.files->push_back(photos[0]);
        } else {
            *chosen = photos[static_cast<size_t>(asked - 1) % photos.size()];
        }
        return OpenFileAnswer::kChosen;
    });
    CBatchDlg dialog;
    RECT rect{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kBatchTemplateId, &rect));
    int rows = 0;
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickPanelItem(dialog, kBatchAddItem); })
        .When([&] { return !dialog.entries.empty(); },
              [&] {
                  Frames(2);
                  rows = dialog.fileList->RowCount();
                  dialog.OnCancel();
              });
    EXPECT_EQ(Run(dialog, script), 2);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(dialog.entries.size(), 3u);
    for (size_t i = 0; i < photos.size(); ++i)
        EXPECT_EQ(dialog.entries[i].path, photos[i]);
    EXPECT_EQ(rows, 3);
}

TEST_F(BatchDialogTest, TheCurrentPhotoIsSavedAsItStandsWhileFilesRunTheScheme)
{
    const fs::path photoPath = scratch.path() / "current.png";
    ScopedPixelBuffer picture8;
    MakeBatchPhoto(picture8, 40, 20, 5);
    ASSERT_TRUE(SaveBgra8Image(picture8, photoPath, false));
    ScopedPixelBuffer composite;
    ASSERT_TRUE(ConvertToBgra16(composite, picture8, kColourSpaceSrgb));
    // The edited photo in memory differs from its file: a bright band across it.
    for (int x = 0; x < 40; ++x)
        Bgra16Row(composite, 10)[x] = Bgra16Pixel{65535, 65535, 65535, 65535};
    const fs::path other = WriteJpeg(scratch.path() / "other.jpg", 64, 32, 6);

    const fs::path schemeFile = WriteHalvingScheme(16);
    auto scheme = std::make_unique<SchemeData>();
    ASSERT_TRUE(scheme->Load(schemeFile));
    AnswerFileDialogs({other});
    ScriptedResponder script;
    CBatchDlg* shown = nullptr;
    script.When([&] { return ModalDialogDepth.load() == 1 && !window->popupStack.empty(); },
                [&] {
                    shown = dynamic_cast<CBatchDlg*>(window->popupStack.back());
                    ASSERT_NE(shown, nullptr);
                    EXPECT_EQ(shown->entries.size(), 1u);
                    EXPECT_EQ(shown->entries[0].name, std::u16string(DialogText(u"CurrentPhoto")));
                    EXPECT_EQ(shown->outputFolder, scratch.path().u16string());
                    ClickPanelItem(*shown, kBatchAddItem);
                })
        .When([&] { return shown && shown->entries.size() == 2; },
              [&] { ClickControl(*shown, kBatchFormatButton); })
        .When([&] { return shown && MenuOpen(shown->menu); },
              [&] { ChooseMenuItem(shown->menu, kBatchFormatMenuFirst + 2); })
        .When([&] { return shown && shown->outputFormat == kBatchPng; },
              [&] {
                  // Into the photo's folder, PNG, under its own name: the current photo asks first.
                  ClickControl(*shown, kBatchSourceFolderBox);
                  ClickControl(*shown, 1);
              });
    std::vector<std::u16string> told;
    AnswerBoxes(script, &told, kMessageYesId, 1);
    EXPECT_EQ(RunBatchDialogForPhoto(std::move(scheme), composite, photoPath.u16string()), 1);
    ASSERT_TRUE(script.Done()) << script.Acted();
    ASSERT_EQ(told.size(), 1u);
    // The current photo: not resized, the band kept.
    ScopedPixelBuffer saved;
    ASSERT_TRUE(LoadBgra8Image(saved, photoPath));
    ASSERT_EQ(saved->width, 40);
    ASSERT_EQ(saved->height, 20);
    EXPECT_EQ(Bgra8PixelAddress(saved, 7, 10)[1], 255);
    // The added file ran the scheme.
    ScopedPixelBuffer half;
    ASSERT_TRUE(LoadBgra8Image(half, scratch.path() / "other.png"));
    EXPECT_EQ(half->width, 16);
    EXPECT_EQ(half->height, 8);
}

// A page that no file holds yet (a merge, a pasted picture) only proposes its name: a file that lies
// there is someone else's. Saving over the sources, the batch from the editor asks before its result
// replaces that file, and takes none of that file's metadata: No leaves it byte for byte, Yes writes
// the page's picture there without the other file's Artist.
TEST_F(BatchDialogTest, TheCurrentPhotoOfAPageNoFileHoldsAsksBeforeReplacingAFileOfItsName)
{
    if (!tools)
        GTEST_SKIP() << "identify and exiftool come from scripts/install-deps.sh";
    const fs::path there = WriteJpeg(scratch.path() / "Pasted layer.jpg", 40, 20, 3);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Artist=Someone " + BatchShellQuote(there)).c_str()), 0);
    const std::vector<uint8_t> before = BatchFileBytes(there);
    ScopedPixelBuffer picture8, composite;
    MakeBatchPhoto(picture8, 40, 20, 5);
    ASSERT_TRUE(ConvertToBgra16(composite, picture8, kColourSpaceSrgb));
    for (int x = 0; x < 40; ++x)
        Bgra16Row(composite, 10)[x] = Bgra16Pixel{65535, 65535, 65535, 65535};
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        auto scheme = std::make_unique<SchemeData>();
        ASSERT_TRUE(scheme->Load(WriteHalvingScheme(16)));
        CBatchDlg* shown = nullptr;
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.When([&] { return ModalDialogDepth.load() == 1 && !window->popupStack.empty(); },
                    [&] {
                        shown = dynamic_cast<CBatchDlg*>(window->popupStack.back());
                        ASSERT_NE(shown, nullptr);
                        ClickControl(*shown, kBatchSaveOverBox);
                    })
            .When([&] { return shown && dynamic_cast<CSCheckBox*>(shown->GetControl(kBatchSaveOverBox))->checked.load() != 0; },
                  [&] { ClickControl(*shown, 1); });
        AnswerBoxes(script, &told, replace ? kMessageYesId : kMessageNoId, 1);
        // After No the run stops with the dialog open.
        if (!replace)
            script.When([&] { return told.size() == 1 && shown && !shown->running; }, [&] { shown->OnCancel(); });
        EXPECT_EQ(RunBatchDialogForPhoto(std::move(scheme), composite, there.u16string(), true), replace ? 1 : 2);
        EXPECT_TRUE(script.Done()) << script.Acted();
        EXPECT_EQ(told, std::vector<std::u16string>{AskedBeforeAnyWrite(FormatText(
                            DialogText(u"batReplaceOther"), {DialogText(u"CurrentPhoto"), u"Pasted layer.jpg"}))});
        if (!replace)
            EXPECT_EQ(BatchFileBytes(there), before);
    }
    ScopedPixelBuffer saved;
    ASSERT_TRUE(LoadBgra8Image(saved, there));
    ASSERT_EQ(saved->width, 40);
    EXPECT_GT(Bgra8PixelAddress(saved, 7, 10)[1], 240);
    EXPECT_EQ(ExifArtist(there), "");
}

// Saving over its sources, the batch writes each in its own format, a TIFF turned upright by its
// Orientation tag said to be upright. It cannot stop to ask, as the save dialog does, before one
// picture replaces a file of several pages or an animation: those entries fail, in their rows and
// at the end, and their files stay byte for byte.
TEST_F(BatchDialogTest, SavingOverSourcesWritesEachInItsOwnFormatAndRefusesSeveralPages)
{
    if (!tools)
        GTEST_SKIP() << "identify and exiftool come from scripts/install-deps.sh";
    std::vector<fs::path> sources;
    for (const char* name : {"a.tif", "b.gif", "c.tga", "turned.tif"}) {
        ScopedPixelBuffer photo;
        MakeBatchPhoto(photo, 64, 48, static_cast<int>(sources.size()));
        sources.push_back(scratch.path() / name);
        ASSERT_TRUE(SaveBgra8Image(photo, sources.back(), false));
    }
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=6 " + BatchShellQuote(sources[3])).c_str()), 0);
    for (const char* name : {"pages.tif", "animation.gif"}) {
        sources.push_back(scratch.path() / name);
        ASSERT_EQ(std::system(("convert -delay 20 -size 64x48 gradient:red-blue xc:green -depth 8 " +
                               BatchShellQuote(sources.back()))
                                  .c_str()),
                  0);
    }
    const std::vector<uint8_t> pagesBefore = BatchFileBytes(sources[4]), framesBefore = BatchFileBytes(sources[5]);
    auto scheme = std::make_unique<SchemeData>();
    ASSERT_TRUE(scheme->Load(WriteHalvingScheme(32)));
    CBatchDlg dialog;
    dialog.scheme = std::move(scheme);
    ASSERT_TRUE(CreateWithPhotos(dialog, sources));
    ScriptedResponder script;
    script.AtDepth(1, [&] { ClickControl(dialog, kBatchSaveOverBox); })
        .When([&] { return dynamic_cast<CSCheckBox*>(dialog.GetControl(kBatchSaveOverBox))->checked.load() != 0; },
              [&] { ClickControl(dialog, 1); });
    std::vector<std::u16string> told;
    AnswerBoxes(script, &told, 1, 4);
    ASSERT_EQ(Run(dialog, script), 1);
    EXPECT_EQ(told, (std::vector<std::u16string>{
                        FormatText(DialogText(u"batSaveOverPages"), {std::u16string(u"pages.tif")}),
                        FormatText(DialogText(u"batSaveOverPages"), {std::u16string(u"animation.gif")}),
                        DialogText(u"batEndNotWhole") + std::u16string(u"\n") +
                            FormatText(DialogText(u"batEndFailed"), {std::u16string(u"pages.tif, animation.gif")})}));
    EXPECT_EQ(Identify(sources[0]), "TIFF 32x24");
    EXPECT_EQ(Identify(sources[1]), "GIF 32x24");
    EXPECT_EQ(Identify(sources[2]), "TGA 32x24");
    EXPECT_EQ(Identify(sources[3]), "TIFF 32x42");
    EXPECT_EQ(BatchCommandLine("exiftool -s3 -n -Orientation " + BatchShellQuote(sources[3])), "1");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dialog.entries[static_cast<size_t>(i)].status, kBatchDone) << i;
    for (int i = 4; i < 6; ++i)
        EXPECT_EQ(dialog.entries[static_cast<size_t>(i)].status, kBatchFailed) << i;
    EXPECT_TRUE(BatchFileBytes(sources[4]) == pagesBefore);
    EXPECT_TRUE(BatchFileBytes(sources[5]) == framesBefore);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 7);  // and half.ovscm
}

// Saving over the sources writes 8 bits a sample: the first 16-bit PNG or TIFF among them is
// asked about, once per run, before the run writes anything, the 8-bit photo before it included.
// No stops the batch with every file byte for byte as it was; Yes saves over them all without
// asking again. An 8-bit source alone is saved over without a question.
TEST_F(BatchDialogTest, SavingOverSixteenBitSourcesAsksOncePerRunBeforeAnyWrite)
{
    if (!tools)
        GTEST_SKIP() << "identify and exiftool come from scripts/install-deps.sh";
    for (const int answer : {kMessageNoId, kMessageYesId}) {
        SCOPED_TRACE(answer == kMessageYesId ? "Yes" : "No");
        const fs::path folder = scratch.path() / (answer == kMessageYesId ? "deep-yes" : "deep-no");
        fs::create_directories(folder);
        ScopedPixelBuffer photo;
        MakeBatchPhoto(photo, 40, 30, 1);
        const fs::path flat = folder / "flat.png", deepPng = folder / "deep.png", deepTif = folder / "deep.tif";
        ASSERT_TRUE(SaveBgra8Image(photo, flat, false));
        for (const fs::path& deep : {deepPng, deepTif})
            ASSERT_EQ(std::system(("convert -size 40x30 gradient:red-blue -depth 16 " + BatchShellQuote(deep)).c_str()), 0);
        const auto pngBefore = BatchFileBytes(deepPng), tifBefore = BatchFileBytes(deepTif);
        const auto flatBefore = BatchFileBytes(flat);
        CBatchDlg dialog;
        ASSERT_TRUE(CreateWithPhotos(dialog, {flat, deepPng, deepTif}));
        std::vector<std::u16string> told;
        ScriptedResponder script;
        script.AtDepth(1, [&] { ClickControl(dialog, kBatchSaveOverBox); })
            .When([&] { return dynamic_cast<CSCheckBox*>(dialog.GetControl(kBatchSaveOverBox))->checked.load() != 0; },
                  [&] { ClickControl(dialog, 1); });
        AnswerBoxes(script, &told, answer, 1);
        if (answer == kMessageNoId)
            script.When([&] { return told.size() == 1 && !dialog.Running() && MessageBox() == nullptr; },
                        [&] { dialog.OnCancel(); });
        ASSERT_EQ(Run(dialog, script), answer == kMessageYesId ? 1 : 2);
        EXPECT_EQ(told, std::vector<std::u16string>{AskedBeforeAnyWrite(
                            FormatText(DialogText(u"batSaveOverDepth"), {std::u16string(u"deep.png")}))});
        const std::string depth = "identify -format '%z' ";
        if (answer == kMessageNoId) {
            EXPECT_EQ(dialog.entries[0].status, kBatchPending);
            EXPECT_EQ(BatchFileBytes(flat), flatBefore);
            EXPECT_EQ(dialog.entries[1].status, kBatchPending);
            EXPECT_EQ(dialog.entries[2].status, kBatchPending);
            EXPECT_EQ(BatchFileBytes(deepPng), pngBefore);
            EXPECT_EQ(BatchFileBytes(deepTif), tifBefore);
        } else {
            EXPECT_EQ(dialog.entries[0].status, kBatchDone);
            EXPECT_EQ(dialog.entries[1].status, kBatchDone);
            EXPECT_EQ(dialog.entries[2].status, kBatchDone);
            EXPECT_EQ(BatchCommandLine(depth + BatchShellQuote(deepPng)), "8");
            EXPECT_EQ(BatchCommandLine(depth + BatchShellQuote(deepTif)), "8");
        }
    }
}

TEST(BatchSchemeTakeover, TheTakenSourceGivesTheCopysResultAndABlendStillCopies)
{
    ASSERT_TRUE(AlgorithmThread.IsStarted() || AlgorithmThread.Start(2));
    ImageSizeParams block = DefaultImageSizeParams();
    block.width = 20, block.height = 10, block.kernel = kResampleBilinear, block.sizeRule = 1;
    SchemeData scheme;
    const StepBytes bytes = kImageSizeStep.Write(block);
    ASSERT_TRUE(scheme.AppendStep(12, bytes.data(), static_cast<uint32_t>(bytes.size())));
    ScopedPixelBuffer photo8;
    MakeBatchPhoto(photo8, 40, 30, 9);
    auto run = [&](bool take, int strength, PixelBuffer* source, PixelBuffer* result) {
        ASSERT_TRUE(ConvertToBgra16(source, photo8, kColourSpaceSrgb));
        CAutomationScheme player;
        player.takeSource = take;
        player.strength = strength;
        player.source = source;
        player.destination = result;
        player.params = &scheme;
        player.ResetProgress(0);
        ASSERT_EQ(player.Run(), 1) << player.Failure();
    };
    ScopedPixelBuffer copiedSource, copied, takenSource, taken, blendSource, blended;
    run(false, 100, copiedSource, copied);
    run(true, 100, takenSource, taken);
    EXPECT_EQ(takenSource->data, nullptr);
    ASSERT_EQ(taken->width, 20);
    ASSERT_EQ(taken->height, 15);
    EXPECT_EQ(std::vector<uint8_t>(taken->data, taken->data + taken->byteCount),
              std::vector<uint8_t>(copied->data, copied->data + copied->byteCount));
    // A blend reads the source again: it is never taken.
    run(true, 50, blendSource, blended);
    EXPECT_NE(blendSource->data, nullptr);
    AlgorithmThread.Shutdown();
}

TEST_F(BatchDialogTest, CancelDuringARunFinishesThePhotoReachedAndKeepsWhatIsWritten)
{
    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    CBatchDlg dialog;
    dialog.outputFolder = out.u16string();
    std::vector<fs::path> photos;
    for (int i = 0; i < 3; ++i)
        photos.push_back(WriteJpeg(scratch.path() / ("c" + std::to_string(i) + ".jpg"), 32, 24, i));
    ASSERT_TRUE(CreateWithPhotos(dialog, photos));
    ScriptedResponder script;
    // Both clicks are queued before the first photo reports back. The later photos run beside it:
    // each either finished its write before the cancel reached it (and stays written) or stopped
    // before it and waits for the next start.
    script.AtDepth(1, [&] {
        ClickControl(dialog, 1);
        ClickControl(dialog, 2);
    });
    ASSERT_EQ(Run(dialog, script), 2);
    EXPECT_EQ(dialog.entries[0].status, kBatchDone);
    EXPECT_TRUE(fs::exists(out / "c0.jpg"));
    for (int i = 1; i < 3; ++i) {
        const int32_t status = dialog.entries[static_cast<size_t>(i)].status;
        EXPECT_TRUE(status == kBatchDone || status == kBatchPending) << i;
        EXPECT_EQ(fs::exists(out / ("c" + std::to_string(i) + ".jpg")), status == kBatchDone) << i;
    }
    for (const auto& item : fs::directory_iterator(out))
        EXPECT_EQ(item.path().extension(), ".jpg") << item.path();
}

}  // namespace batch_dialog_test
