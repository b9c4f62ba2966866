// Crash recovery: the crash file's reader and writer on their own, then the program's side in a real
// main window (offscreen): the file follows the open pages, a killed child's pages come back at their
// last steps, and torn or over-long lists are never used.
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracts/application_data.h"
#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "core/colour.h"
#include "core/text16.h"
#include "app_test_support.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "history_test_support.h"
#include "platform/ui_application.h"
#include "support/image_fixtures.h"
#include "support/wait_until.h"
#include "ui/animation_switch.h"
#include "ui/dialog_sprite.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/text_format.h"

#include <zlib.h>

extern char** environ;

namespace crash_recovery_test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The file on its own.

HistoryStep MakeStep(uint32_t offset, uint32_t size, int32_t paramSize = 0)
{
    HistoryStep step;
    step.label[0] = u's';
    step.dataOffset = offset;
    step.dataSize = size;
    step.kind = kStepDocument;
    step.replayable = 1;
    step.paramSize = paramSize;
    return step;
}

std::vector<HistoryStep> Steps(int count)
{
    std::vector<HistoryStep> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back(MakeStep(static_cast<uint32_t>(i * 10), 10));
    return steps;
}

const fs::path kFolder = "/run/dv/instance";

void Put16(std::vector<uint8_t>* out, int value)
{
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// A list as the earlier layout wrote it (no checks; each page at its last step), which a crash of
// that version leaves for this one to read.
std::vector<uint8_t> EarlierLayout(const std::vector<CrashPageSource>& pages)
{
    std::vector<uint8_t> out;
    const auto putPath = [&](const fs::path& path) {
        const std::u16string units = path.u16string();
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            Put16(&out, i < units.size() ? units[i] : 0);
    };
    Put16(&out, static_cast<int>(pages.size()));
    bool anyMasks = false;
    for (const CrashPageSource& page : pages) {
        putPath(page.historyPath);
        Put16(&out, static_cast<int>(page.steps->size()));
        uint8_t record[kHistoryStepBytes];
        for (const HistoryStep& step : *page.steps) {
            EncodeHistoryStep(step, record);
            out.insert(out.end(), record, record + kHistoryStepBytes);
        }
        Put16(&out, page.pathIsProposal ? 1 : 0);
        putPath(page.recordSource);
        anyMasks = anyMasks || (page.storedMasks && !page.storedMasks->empty());
    }
    if (!anyMasks)
        return out;
    out.insert(out.end(), {'D', 'V', 'X', '1'});
    for (const CrashPageSource& page : pages) {
        const bool has = page.storedMasks && !page.storedMasks->empty();
        Put16(&out, has ? 1 : 0);
        if (!has)
            continue;
        Put16(&out, kCrashEntryStoredMasks);
        const uint32_t size = static_cast<uint32_t>(page.storedMasks->size());
        Put16(&out, static_cast<int>(size & 0xFFFF));
        Put16(&out, static_cast<int>(size >> 16));
        out.insert(out.end(), page.storedMasks->begin(), page.storedMasks->end());
    }
    return out;
}

// The checked sections of a list: where each begins and ends (its check included), its tag and
// where its bytes begin.
struct Section {
    size_t start, end;
    uint16_t tag;
    size_t payload;
};

std::vector<Section> SectionsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<Section> sections;
    for (size_t at = sizeof kCrashListMarker; at + kCrashSectionFrameBytes <= bytes.size();) {
        const uint32_t length = static_cast<uint32_t>(bytes[at + 2] | (bytes[at + 3] << 8) | (bytes[at + 4] << 16) |
                                                      (uint32_t{bytes[at + 5]} << 24));
        sections.push_back({at, at + kCrashSectionFrameBytes + length, static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)),
                            at + 6});
        at = sections.back().end;
    }
    return sections;
}

// Each page's photo names it, the step it showed and the photo its metadata came from come back,
// and its stored masks, in sections of their own after the pages'.
TEST(CrashFile, TwoPagesReadBackWithTheirPathsStepsAndMasks)
{
    std::vector<HistoryStep> first = Steps(3), second = Steps(1);
    first[1].paramSize = 16;
    first[1].params[3] = 77;
    const std::vector<uint8_t> masks = {9, 8, 7, 6, 5};
    CrashPageSource undone{kFolder / "his1.ovtmp", &first};
    undone.current = 1;
    undone.documentPath = u"/photos/ünder.jpg";
    const std::vector<uint8_t> bytes =
        EncodeCrashFile({undone, {kFolder / u"hïs2.ovtmp", &second, true, u"/photos/därk.jpg", &masks}});
    ASSERT_TRUE(std::equal(std::begin(kCrashListMarker), std::end(kCrashListMarker), bytes.begin()));
    const std::vector<Section> sections = SectionsOf(bytes);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections.back().end, bytes.size());
    EXPECT_EQ(sections[0].tag, kCrashSectionIndex);
    EXPECT_EQ(sections[3].tag, kCrashSectionMasks);
    const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
    EXPECT_FALSE(read.rejected);
    EXPECT_FALSE(read.damaged) << read.error;
    EXPECT_TRUE(read.checkedLayout);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[0].historyPath, kFolder / "his1.ovtmp");
    EXPECT_EQ(read.pages[1].historyPath, kFolder / u"hïs2.ovtmp");
    EXPECT_EQ(read.pages[1].listIndex, 1u);
    ASSERT_EQ(read.pages[0].steps.size(), 3u);
    EXPECT_EQ(read.pages[0].current, 1u);
    EXPECT_EQ(read.pages[0].documentPath, fs::path(u"/photos/ünder.jpg"));
    EXPECT_EQ(read.pages[0].steps[2].dataOffset, 20u);
    EXPECT_EQ(read.pages[0].steps[1].paramSize, 16);
    EXPECT_EQ(read.pages[0].steps[1].params[3], 77);
    EXPECT_EQ(read.pages[0].steps[1].replayable, 1);
    EXPECT_TRUE(read.pages[0].storedMasks.empty());
    EXPECT_EQ(read.pages[1].steps.size(), 1u);
    EXPECT_EQ(read.pages[1].current, 0u);
    EXPECT_FALSE(read.pages[0].pathIsProposal);
    EXPECT_EQ(read.pages[0].recordSource, fs::path());
    EXPECT_TRUE(read.pages[1].pathIsProposal);
    EXPECT_EQ(read.pages[1].recordSource, fs::path(u"/photos/därk.jpg"));
    EXPECT_EQ(read.pages[1].storedMasks, masks);

    // A section of a tag this reader does not know, whole, is passed over.
    std::vector<uint8_t> later(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sections[3].start));
    std::vector<uint8_t> unknown = EncodeCrashFile({{kFolder / "x", &second}});
    const Section foreign = SectionsOf(unknown)[1];
    unknown = std::vector<uint8_t>(unknown.begin() + static_cast<std::ptrdiff_t>(foreign.start),
                                   unknown.begin() + static_cast<std::ptrdiff_t>(foreign.end));
    unknown[0] = 0x63;
    const uLong check = crc32(crc32(0L, Z_NULL, 0), unknown.data(), static_cast<uInt>(unknown.size() - 4));
    for (int i = 0; i < 4; ++i)
        unknown[unknown.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
    later.insert(later.end(), unknown.begin(), unknown.end());
    later.insert(later.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sections[3].start), bytes.end());
    const CrashFileContents again = ParseCrashFile(later.data(), later.size(), kFolder);
    EXPECT_FALSE(again.damaged) << again.error;
    ASSERT_EQ(again.pages.size(), 2u);
    EXPECT_EQ(again.pages[1].storedMasks, masks);
}

// A list the earlier layout wrote is still read: each page at its last step, with its masks.
TEST(CrashFile, AListOfTheEarlierLayoutIsReadAtItsLastSteps)
{
    std::vector<HistoryStep> first = Steps(3), second = Steps(1);
    const std::vector<uint8_t> masks = {9, 8, 7, 6, 5};
    const std::vector<uint8_t> bytes =
        EarlierLayout({{kFolder / "his1.ovtmp", &first}, {kFolder / "his2.ovtmp", &second, true, u"/p/d.jpg", &masks}});
    const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
    EXPECT_FALSE(read.damaged) << read.error;
    EXPECT_FALSE(read.checkedLayout);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[0].current, 2u);
    EXPECT_EQ(read.pages[1].historyPath, kFolder / "his2.ovtmp");
    EXPECT_TRUE(read.pages[1].pathIsProposal);
    EXPECT_EQ(read.pages[1].recordSource, fs::path("/p/d.jpg"));
    EXPECT_EQ(read.pages[1].storedMasks, masks);
}

// Damage in or after the earlier layout's tagged entries leaves the pages whole: each is read
// without its entries, and the list says they were dropped.
TEST(CrashFile, DamagedEntriesOfTheEarlierLayoutAreDroppedAndThePagesKept)
{
    std::vector<HistoryStep> first = Steps(2), second = Steps(1);
    const std::vector<uint8_t> masks = {9, 8, 7, 6, 5};
    const std::vector<uint8_t> plain =
        EarlierLayout({{kFolder / "his1.ovtmp", &first}, {kFolder / "his2.ovtmp", &second}});
    const std::vector<uint8_t> whole = EarlierLayout(
        {{kFolder / "his1.ovtmp", &first, false, {}, &masks}, {kFolder / "his2.ovtmp", &second, false, {}, &masks}});
    const size_t entries = plain.size() + 4;  // the first page's entry count
    const size_t firstLength = entries + 4;   // the size of its masks entry
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
    } cases[] = {
        {"cut inside the marker", [&](auto* b) { b->resize(plain.size() + 2); }},
        {"cut after the marker", [&](auto* b) { b->resize(entries); }},
        {"cut inside an entry's head", [&](auto* b) { b->resize(entries + 5); }},
        {"cut inside the first masks", [&](auto* b) { b->resize(firstLength + 6); }},
        {"cut inside the last masks", [&](auto* b) { b->pop_back(); }},
        {"an unknown marker", [&](auto* b) { (*b)[plain.size() + 3] = '9'; }},
        {"an entry count too large", [&](auto* b) { (*b)[entries] = 3; }},
        {"an entry count too small", [&](auto* b) { (*b)[entries] = 0; }},
        {"an entry length too long", [&](auto* b) { (*b)[firstLength] = 200; }},
        {"an entry length too short", [&](auto* b) { (*b)[firstLength] = 2; }},
        {"bytes after the entries", [&](auto* b) { b->push_back(0); }},
        {"bytes after the pages of a list without entries", [&](auto* b) { *b = plain; b->push_back(1); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = whole;
        c.damage(&bytes);
        const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
        EXPECT_FALSE(read.rejected) << c.name;
        EXPECT_FALSE(read.endedEarly) << c.name;
        EXPECT_TRUE(read.entriesDropped) << c.name;
        EXPECT_TRUE(read.damaged) << c.name;
        EXPECT_FALSE(read.error.empty()) << c.name;
        ASSERT_EQ(read.pages.size(), 2u) << c.name;
        EXPECT_EQ(read.pages[0].steps.size(), 2u) << c.name;
        EXPECT_EQ(read.pages[1].steps.size(), 1u) << c.name;
        EXPECT_TRUE(read.pages[0].storedMasks.empty()) << c.name;
        EXPECT_TRUE(read.pages[1].storedMasks.empty()) << c.name;
    }
    const CrashFileContents read = ParseCrashFile(whole.data(), whole.size(), kFolder);
    EXPECT_FALSE(read.entriesDropped);
    EXPECT_EQ(read.pages.at(1).storedMasks, masks);
}

TEST(CrashFile, ParametersThatLivedOnTheHeapMakeAStepUnreplayable)
{
    for (int32_t size : {1024, 1025, 70000, -1}) {
        std::vector<HistoryStep> steps{MakeStep(0, 10, size)};
        const std::vector<uint8_t> bytes = EncodeCrashFile({{kFolder / "his1.ovtmp", &steps}});
        const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
        ASSERT_EQ(read.pages.size(), 1u) << size;
        const HistoryStep& step = read.pages[0].steps[0];
        EXPECT_EQ(step.replayable, size == 1024 ? 1 : 0) << size;
        EXPECT_EQ(step.Parameters() != nullptr, size == 1024) << size;
    }
}

// Only the rename of a whole new list replaces one: a list cut short is the disk's damage. The pages
// a list of the earlier layout still holds whole are read; one without a whole page is not read.
TEST(CrashFile, AListOfTheEarlierLayoutCutShortKeepsThePagesItHoldsWhole)
{
    std::vector<HistoryStep> first = Steps(2), second = Steps(2);
    const std::vector<uint8_t> whole =
        EarlierLayout({{kFolder / "his1.ovtmp", &first}, {kFolder / "his2.ovtmp", &second}});
    const size_t pageBytes = kCrashPathBytes + 2 + 2 * kHistoryStepBytes + kCrashPageTailBytes;
    const struct {
        size_t cut;
        size_t pagesKept;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 0}, {500, 0}, {2 + kCrashPathBytes + 1, 0}, {2 + pageBytes - 1, 0},
        {2 + pageBytes, 1}, {2 + pageBytes + 1030, 1}, {whole.size() - 1, 1},
    };
    for (const auto& c : cases) {
        const CrashFileContents read = ParseCrashFile(whole.data(), c.cut, kFolder);
        ASSERT_EQ(read.pages.size(), c.pagesKept) << c.cut;
        EXPECT_EQ(read.rejected, c.pagesKept == 0) << c.cut;
        EXPECT_EQ(read.endedEarly, c.pagesKept > 0) << c.cut;
        EXPECT_FALSE(read.error.empty()) << c.cut;
        if (c.pagesKept > 0)
            EXPECT_EQ(read.pages[0].historyPath, kFolder / "his1.ovtmp") << c.cut;
    }
    // The second page's path made to point out of the folder: the first page is still read.
    std::vector<uint8_t> outside = whole;
    const std::u16string elsewhere = u"/etc/passwd";
    for (size_t i = 0; i <= elsewhere.size(); ++i) {
        const char16_t unit = i < elsewhere.size() ? elsewhere[i] : 0;
        outside[2 + pageBytes + 2 * i] = static_cast<uint8_t>(unit & 0xFF);
        outside[2 + pageBytes + 2 * i + 1] = static_cast<uint8_t>(unit >> 8);
    }
    const CrashFileContents read = ParseCrashFile(outside.data(), outside.size(), kFolder);
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_TRUE(read.endedEarly);
}

// However a checked list is cut, it is told as damaged, and what it gives is whole: pages as
// written, each named by the index when its own entry is lost.
TEST(CrashFile, EveryCutOfACheckedListIsToldAsDamage)
{
    std::vector<HistoryStep> first = Steps(2), second = Steps(3);
    const std::vector<uint8_t> masks = {1, 2, 3};
    CrashPageSource a{kFolder / "his1.ovtmp", &first};
    a.documentPath = "/p/a.jpg";
    CrashPageSource b{kFolder / "his2.ovtmp", &second, false, {}, &masks};
    b.documentPath = "/p/b.jpg";
    const std::vector<uint8_t> whole = EncodeCrashFile({a, b});
    const std::vector<Section> sections = SectionsOf(whole);
    ASSERT_EQ(sections.size(), 4u);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const CrashFileContents read = ParseCrashFile(whole.data(), cut, kFolder);
        ASSERT_TRUE(read.damaged) << cut;
        ASSERT_TRUE(!read.rejected || read.pages.empty()) << cut;
        for (const CrashPage& page : read.pages) {
            ASSERT_LT(page.listIndex, 2u) << cut;
            ASSERT_EQ(page.steps.size(), page.listIndex == 0 ? 2u : 3u) << cut;
        }
        if (cut >= sections[1].end && cut < sections[2].end) {
            // The first page whole, the second named by the index.
            ASSERT_EQ(read.pages.size(), 1u) << cut;
            ASSERT_EQ(read.lostPages.size(), 1u) << cut;
            EXPECT_EQ(read.lostPages[0].documentPath, fs::path("/p/b.jpg")) << cut;
            EXPECT_EQ(read.lostPages[0].historyPath, kFolder / "his2.ovtmp") << cut;
        }
        if (cut >= sections[2].end) {
            // Both pages; the second without the masks it had.
            ASSERT_EQ(read.pages.size(), 2u) << cut;
            EXPECT_TRUE(read.pages[1].masksLost) << cut;
            EXPECT_TRUE(read.pages[1].storedMasks.empty()) << cut;
        }
    }
    // Without its index the pages still read, and the list says that others may be lost.
    std::vector<uint8_t> noIndex = whole;
    noIndex[sections[0].payload] = 1;  // the count, one too low
    const CrashFileContents read = ParseCrashFile(noIndex.data(), noIndex.size(), kFolder);
    EXPECT_TRUE(read.damaged);
    EXPECT_TRUE(read.endedEarly);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[1].storedMasks, masks);
}

TEST(CrashFile, HistoryPathsMustNameAFileInTheCrashFilesFolder)
{
    const struct {
        fs::path path;
        bool accepted;
    } cases[] = {
        {kFolder / "his1.ovtmp", true},
        {kFolder / ".." / "his1.ovtmp", false},
        {kFolder / "sub" / "his1.ovtmp", false},
        {"/etc/passwd", false},
        {"his1.ovtmp", false},
        {kFolder / "..", false},
        {kFolder.string() + "/", false},
    };
    for (const auto& c : cases) {
        std::vector<HistoryStep> steps = Steps(1);
        std::vector<uint8_t> bytes = EncodeCrashFile({{c.path, &steps}});
        ASSERT_FALSE(bytes.empty()) << c.path;
        const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
        EXPECT_EQ(!read.rejected && read.pages.size() == 1, c.accepted) << c.path;
    }
    // A path that fills its whole field of the earlier layout has no terminator.
    std::vector<HistoryStep> steps = Steps(1);
    std::vector<uint8_t> bytes = EarlierLayout({{kFolder / "his1.ovtmp", &steps}});
    for (size_t i = 0; i < kCrashPathBytes; i += 2)
        bytes[2 + i] = 'a', bytes[3 + i] = 0;
    EXPECT_TRUE(ParseCrashFile(bytes.data(), bytes.size(), kFolder).rejected);
}

// Builds a file by hand: counts the writer would never write.
std::vector<uint8_t> HandMadeFile(const std::vector<int>& stepCounts, int pageCount = -1)
{
    std::vector<uint8_t> out;
    auto put16 = [&](int v) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    put16(pageCount < 0 ? static_cast<int>(stepCounts.size()) : pageCount);
    for (size_t p = 0; p < stepCounts.size(); ++p) {
        const std::u16string path = (kFolder / ("his" + std::to_string(p) + ".ovtmp")).u16string();
        for (size_t i = 0; i < kCrashPathUnits; ++i)
            put16(i < path.size() ? path[i] : 0);
        put16(stepCounts[p]);
        uint8_t record[kHistoryStepBytes];
        EncodeHistoryStep(MakeStep(0, 1), record);
        for (int s = 0; s < stepCounts[p]; ++s)
            out.insert(out.end(), record, record + kHistoryStepBytes);
        out.insert(out.end(), kCrashPageTailBytes, 0);
    }
    return out;
}

TEST(CrashFile, CountsOutOfRangeEndTheListAfterTheGoodPages)
{
    const struct {
        std::vector<int> steps;
        int pageCount;
        size_t pagesKept;
    } cases[] = {
        {{2, 300, 1}, -1, 1},   // a page of 300 steps: the pages before it stay
        {{300, 1}, -1, 0},
        {{1, 0}, -1, 1},        // a page without steps
        {{1, 256}, -1, 2},      // 256 is the most
        {{1}, 0, 0},            // no pages
        {{1}, 300, 0},          // too many pages
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = HandMadeFile(c.steps, c.pageCount);
        const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
        EXPECT_EQ(read.pages.size(), c.pagesKept) << c.steps.size() << " pages, " << c.pageCount;
        EXPECT_FALSE(read.rejected);
        EXPECT_EQ(read.endedEarly, c.pagesKept < c.steps.size() || c.pageCount >= 0);
    }
}

TEST(CrashFile, TheWriterListsWhatAReaderCanReplayAndLeavesOutTheRest)
{
    // A history longer than a list holds is listed from its first whole-document step among the
    // newest 256: of 300 steps with such steps at 0 and 100, the newest 200. After one at 0 alone,
    // nothing of 300 layer steps would replay: that page is left out, as are a page without steps
    // and one whose path does not fit.
    std::vector<HistoryStep> good = Steps(2), none, longer = Steps(300), layers = Steps(300);
    for (size_t i = 1; i < 300; ++i) {
        layers[i].kind = kStepLayer;
        if (i != 100)
            longer[i].kind = kStepLayer;
    }
    const std::vector<uint8_t> bytes = EncodeCrashFile({{kFolder / "a.ovtmp", &none},
                                                        {kFolder / "b.ovtmp", &longer},
                                                        {kFolder / std::string(600, 'x'), &good},
                                                        {kFolder / "c.ovtmp", &good},
                                                        {kFolder / "d.ovtmp", &layers}});
    const CrashFileContents read = ParseCrashFile(bytes.data(), bytes.size(), kFolder);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[0].historyPath, kFolder / "b.ovtmp");
    ASSERT_EQ(read.pages[0].steps.size(), 200u);
    EXPECT_EQ(read.pages[0].steps.front().dataOffset, 1000u);
    EXPECT_EQ(read.pages[0].steps.back().dataOffset, 2990u);
    EXPECT_EQ(read.pages[1].historyPath, kFolder / "c.ovtmp");
    EXPECT_EQ(CrashListedWindow(Steps(257), -1).count, 256u);
    EXPECT_TRUE(EncodeCrashFile({{kFolder / "a.ovtmp", &none}}).empty());

    // A page shown at a step the newest 256 do not hold (undone far back) is listed from the
    // whole-document step before it, and comes back there.
    CrashPageSource undone{kFolder / "e.ovtmp", &longer};
    undone.current = 40;
    const std::vector<uint8_t> back = EncodeCrashFile({undone});
    const CrashFileContents again = ParseCrashFile(back.data(), back.size(), kFolder);
    ASSERT_EQ(again.pages.size(), 1u) << again.error;
    ASSERT_EQ(again.pages[0].steps.size(), 256u);
    EXPECT_EQ(again.pages[0].steps.front().dataOffset, 0u);
    EXPECT_EQ(again.pages[0].current, 40u);
    undone.current = 150;
    const std::vector<uint8_t> later = EncodeCrashFile({undone});
    const CrashFileContents third = ParseCrashFile(later.data(), later.size(), kFolder);
    ASSERT_EQ(third.pages.size(), 1u) << third.error;
    EXPECT_EQ(third.pages[0].steps.front().dataOffset, 1000u);
    EXPECT_EQ(third.pages[0].current, 50u);
}

TEST(CrashFile, WritingReplacesTheWholeFileAndNeverReadsALeftOver)
{
    ScratchFolder scratch;
    const fs::path file = scratch.path() / kCrashFileName;
    std::vector<HistoryStep> three = Steps(3), one = Steps(1);
    std::string error;
    ASSERT_TRUE(WriteCrashFile(file, {{scratch.path() / "his1", &three}, {scratch.path() / "his2", &three}}, &error))
        << error;
    // A shorter list replaces a longer one whole (a rewrite in place would leave the old tail).
    ASSERT_TRUE(WriteCrashFile(file, {{scratch.path() / "his3", &one}}, &error)) << error;
    CrashFileContents read = ReadCrashFile(file);
    ASSERT_FALSE(read.rejected) << read.error;
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].historyPath, scratch.path() / "his3");

    // What a kill in the middle of a write leaves: the new file half written, the old one whole.
    fs::path half = file;
    half += ".new";
    const std::vector<uint8_t> next = EncodeCrashFile({{scratch.path() / "his4", &three}});
    WriteBytes(half, std::vector<uint8_t>(next.begin(), next.begin() + 1500));
    read = ReadCrashFile(file);
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].historyPath, scratch.path() / "his3");
    // The next write is not stopped by it.
    ASSERT_TRUE(WriteCrashFile(file, {{scratch.path() / "his4", &three}}, &error)) << error;
    EXPECT_EQ(ReadCrashFile(file).pages.at(0).historyPath, scratch.path() / "his4");
    EXPECT_FALSE(fs::exists(half));

    // No pages: no file.
    ASSERT_TRUE(WriteCrashFile(file, {}, &error));
    EXPECT_FALSE(fs::exists(file));

    // A folder that is gone is an error, not a success.
    EXPECT_FALSE(WriteCrashFile(scratch.path() / "gone" / kCrashFileName, {{scratch.path() / "his4", &one}}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(CrashFile, OnlyARegularFileIsRead)
{
    ScratchFolder scratch;
    std::vector<HistoryStep> one = Steps(1);
    const fs::path real = scratch.path() / "real.flg";
    std::string error;
    ASSERT_TRUE(WriteCrashFile(real, {{scratch.path() / "his1", &one}}, &error));
    fs::create_symlink(real, scratch.path() / "link.flg");
    EXPECT_TRUE(ReadCrashFile(scratch.path() / "link.flg").rejected);
    ASSERT_EQ(::mkfifo((scratch.path() / "pipe.flg").c_str(), 0600), 0);
    EXPECT_TRUE(ReadCrashFile(scratch.path() / "pipe.flg").rejected);
    EXPECT_TRUE(ReadCrashFile(scratch.path() / "missing.flg").rejected);
    fs::create_directory(scratch.path() / "folder.flg");
    EXPECT_TRUE(ReadCrashFile(scratch.path() / "folder.flg").rejected);
    EXPECT_EQ(ReadCrashFile(real).pages.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The program's side.

// The OK button of a message box.
constexpr int kOkAnswer = 1;
constexpr int kWidth = 900;
constexpr int kHeight = 600;
// The child of the kill test finds its folder here.
constexpr const char* kChildHomeVariable = "DV_CRASH_CHILD_HOME";

class CrashRecoveryTest : public UiTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        UiTest::SetUp();
        const char* childHome = std::getenv(kChildHomeVariable);
        home_ = childHome ? fs::path(childHome) : scratch_.path();
        if (!childHome)
            scratch_.UseAsHome();
        else
            fs::remove(scratch_.path());  // unused: the kill that ends the child would leave it behind
        ASSERT_TRUE(InitApplicationData()) << AppData().lastError;
        ASSERT_TRUE(Resources.Init(DV_PROGRAM_DATA)) << Resources.LastError();
        SetDialogTemplates(nullptr);
        InstallCrashRecoveryHooks(services);
        window = std::make_unique<COrvelleDlg>(HeadlessOptions(kWidth, kHeight));
        ASSERT_TRUE(window->CreateAndInitialise(u"test"));
        AnimationsEnabled = 0;
        ASSERT_EQ(MainWindow(), window.get());
    }
    void TearDown() override
    {
        window.reset();
        AnimationsEnabled = 1;
        // The temporary folder lived in this test's scratch home: the next test opens its own.
        DeleteTempFiles();
        ProcessTempFolder().Close();
        UiTest::TearDown();
    }

    fs::path WritePhoto(const std::string& name, int width, int height)
    {
        ScopedPixelBuffer pixels;
        EXPECT_TRUE(MakePatternBgra8(pixels, width, height));
        const fs::path path = home_ / name;
        EXPECT_TRUE(SaveBgra8Image(pixels, path, false)) << path;
        return path;
    }

    std::vector<CSEditPage*> EditPages()
    {
        std::vector<CSEditPage*> pages;
        for (int i = 0; i < window->mainTabs.PageCount(); ++i) {
            CSTabPage* page = window->mainTabs.PageAt(i);
            if (page && (page->flags.load() & kEditPageFlag))
                pages.push_back(static_cast<CSEditPage*>(page));
        }
        return pages;
    }

    // Edits the page n times, each recorded as a step.
    static void Edit(CSEditPage* page, int edits)
    {
        for (int n = 1; n <= edits; ++n) {
            const ::Edit edit = ApplyEdit(&page->Document(), n);
            ASSERT_TRUE(RecordEdit(&page->History(), edit, n)) << page->History().Error();
        }
    }

    // A project of one photo layer and two stored masks of the masks panel.
    fs::path WriteProjectWithMasks(const std::string& name)
    {
        COVDoc doc;
        ScopedPixelBuffer pixels;
        EXPECT_TRUE(MakePatternBgra16(pixels, 16, 12, 5));
        EXPECT_TRUE(doc.AddLayer(pixels, u"photo", -1));
        for (const std::u16string& label : {std::u16string(u"sky"), std::u16string(u"face")}) {
            auto mask = std::make_unique<DocMask>();
            EXPECT_TRUE(AllocPlane8Buffer(&mask->mask, 9, 7));
            for (int i = 0; i < 9 * 7; ++i)
                mask->mask.data[i] = static_cast<uint8_t>(i * (label.size() + 3));
            std::copy(label.begin(), label.end(), mask->name);
            mask->x = static_cast<int32_t>(label.size());
            mask->y = 2;
            mask->canvasWidth = 16;
            mask->canvasHeight = 12;
            doc.masks.push_back(std::move(mask));
        }
        const fs::path path = home_ / name;
        ImageMetadata metadata;
        std::string error;
        EXPECT_EQ(WriteProjectFile(path, &doc, &metadata, &error), ProjectWriteResult::kWritten) << error;
        return path;
    }

    // The stored masks of a document, record and pixels, for comparing.
    static std::vector<uint8_t> StoredMasks(const COVDoc& doc)
    {
        std::vector<uint8_t> bytes;
        for (const auto& mask : doc.masks) {
            const auto* record = reinterpret_cast<const uint8_t*>(mask->name);
            bytes.insert(bytes.end(), record, record + sizeof mask->name);
            for (int32_t value : {mask->x, mask->y, mask->canvasWidth, mask->canvasHeight, mask->mask.width,
                                  mask->mask.height})
                bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value),
                             reinterpret_cast<const uint8_t*>(&value) + 4);
            if (mask->mask.data)
                bytes.insert(bytes.end(), mask->mask.data,
                             mask->mask.data + static_cast<size_t>(mask->mask.width) * mask->mask.height);
        }
        return bytes;
    }

    fs::path OwnFolder() { return ProcessTempFolder().InstanceFolder(); }
    fs::path OwnCrashFile() { return OwnFolder() / kCrashFileName; }

    // A folder of an instance that has ended, and a history file in it written by a store.
    fs::path EndedFolder(const std::string& name)
    {
        const fs::path folder = OwnFolder().parent_path() / name;
        fs::create_directories(folder);
        return folder;
    }

    // This run's list, of one page of `steps` steps, and that page's history file, left as a
    // crashed run leaves them: in an ended instance's folder, which it returns (empty, with a
    // failure, when the list is not that).
    fs::path LeaveOwnListAsEndedRun(const std::string& name, size_t steps)
    {
        const CrashFileContents read = ReadCrashFile(OwnCrashFile());
        if (read.pages.size() != 1 || read.pages[0].steps.size() != steps) {
            ADD_FAILURE() << "the list holds " << read.pages.size() << " pages, the first of "
                          << (read.pages.empty() ? 0 : read.pages[0].steps.size()) << " steps";
            return {};
        }
        const fs::path ended = EndedFolder(name);
        const fs::path history = ended / read.pages[0].historyPath.filename();
        fs::copy_file(read.pages[0].historyPath, history);
        std::string error;
        CrashPageSource page{history, &read.pages[0].steps};
        page.current = static_cast<int>(read.pages[0].current);
        page.documentPath = read.pages[0].documentPath;
        if (!WriteCrashFile(ended / kCrashFileName, {page}, &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        return ended;
    }

    CSMessageDlg* OpenMessageBox()
    {
        auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        return box && box->EndCode() == 0 ? box : nullptr;
    }

    // Runs recovery and answers its question (Yes or No); returns how many questions came. What
    // else it tells the user (OK boxes) is in told_, in order.
    int RecoverAnswering(int answerId)
    {
        int asked = 0;
        told_.clear();
        ScriptedResponder responder;
        const char16_t* question = Resources.Text(u"crashfound");
        for (int box = 0; box < 8; ++box)
            responder.When([this] { return OpenMessageBox() != nullptr; }, [&] {
                CSMessageDlg* box = OpenMessageBox();
                if (std::u16string(box->text) != std::u16string(question ? question : u"")) {
                    EXPECT_EQ(box->buttonSet, kMessageButtonsOk);
                    told_.push_back(box->text);
                    box->EndDialog(kOkAnswer);
                    return;
                }
                EXPECT_EQ(box->iconKind, kMessageIconQuestion);
                EXPECT_EQ(box->buttonSet, kMessageButtonsYesNo);
                ++asked;
                box->EndDialog(answerId);
            });
        RecoverAfterCrash();
        return asked;
    }

    ScratchFolder scratch_;
    fs::path home_;
    std::unique_ptr<COrvelleDlg> window;
    std::vector<std::u16string> told_;
};

TEST_F(CrashRecoveryTest, TheFileFollowsTheOpenPagesStepsAndClosedTabs)
{
    OpenInEditor(WritePhoto("a.png", 12, 8).u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(window->crashFile, OwnCrashFile());
    OpenInEditor(WritePhoto("b.png", 9, 7).u16string(), kOpenFile, nullptr, kNoCutout);
    std::vector<CSEditPage*> pages = EditPages();
    ASSERT_EQ(pages.size(), 2u);

    CrashFileContents read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 2u) << read.error;
    EXPECT_EQ(read.pages[0].historyPath, pages[0]->History().Path());
    EXPECT_EQ(read.pages[1].historyPath, pages[1]->History().Path());
    EXPECT_EQ(read.pages[1].steps.size(), 1u);

    // Each new step rewrites it, and the page's own bookkeeping still runs.
    Edit(pages[1], 2);
    read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[1].steps.size(), 3u);
    EXPECT_TRUE(pages[1]->IsModified());

    // A closed tab leaves the list; the last one takes the file with it.
    ASSERT_TRUE(window->mainTabs.closePage);
    ASSERT_TRUE(window->mainTabs.closePage(pages[0]));
    read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].historyPath, pages[1]->History().Path());
    // The edited page asks before it goes; No closes it unsaved.
    ScriptedResponder responder;
    responder.AtDepth(1, [&] { dynamic_cast<CSMessageDlg*>(window->popupStack.back())->EndDialog(kMessageNoId); });
    ASSERT_TRUE(window->mainTabs.closePage(pages[1]));
    EXPECT_TRUE(EditPages().empty());
    EXPECT_FALSE(fs::exists(OwnCrashFile()));
}

TEST_F(CrashRecoveryTest, InPlugInModeNoFileIsWrittenAndNoneOffered)
{
    // A crash file of an ended instance that would be offered in normal mode.
    const fs::path ended = EndedFolder("ended-plugin");
    std::vector<HistoryStep> one = Steps(1);
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{ended / "his1.ovtmp", &one}}, &error));

    window->pluginMode = 1;
    OpenInEditor(WritePhoto("a.png", 12, 8).u16string(), kOpenFile, nullptr, kNoCutout);
    SaveRecoveryFile();
    EXPECT_FALSE(fs::exists(OwnCrashFile()));
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 0);
    EXPECT_TRUE(fs::exists(ended / kCrashFileName));
}

std::u16string Text(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    EXPECT_NE(text, nullptr) << Utf16ToUtf8(key);
    return text ? text : u"";
}

// Writes a history of `edits` steps for a photo into `folder`, as a crashed instance left it; the
// document goes by `photo` when one is given.
struct LeftHistory {
    fs::path path;
    std::vector<HistoryStep> steps;
    std::vector<uint8_t> lastState;
    fs::path photo;

    // The page as the list of the crashed run names it, at step `current` (-1: the last).
    CrashPageSource Listed(int current = -1) const
    {
        CrashPageSource page{path, &steps};
        page.current = current;
        page.documentPath = photo;
        return page;
    }
};

LeftHistory LeaveHistory(const fs::path& folder, const std::string& name, int edits, const fs::path& photo = {})
{
    LeftHistory left;
    COVDoc doc;
    EXPECT_TRUE(MakeThreeLayerDoc(&doc));
    const std::u16string named = photo.u16string();
    std::copy(named.begin(), named.end(), doc.path);
    left.photo = photo;
    HistoryStore store;
    store.makeFileName = [&] {
        const fs::path path = folder / (name + ".ovtmp");
        std::ofstream(path, std::ios::binary);
        return path;
    };
    EXPECT_TRUE(store.CreateHistoryFile(&doc));
    for (int n = 0; n <= edits; ++n)
        EXPECT_TRUE(RecordEdit(&store, ApplyEdit(&doc, n), n)) << store.Error();
    left.path = store.Path();
    left.steps = store.Steps();
    left.lastState = Snapshot(doc);
    return left;
}

// The document a fresh replay of the history gives at step `index`.
std::vector<uint8_t> ReplayedAt(const fs::path& path, const std::vector<HistoryStep>& steps, int index)
{
    COVDoc doc;
    HistoryStore store;
    store.Adopt(path, &doc, steps);
    EXPECT_TRUE(store.GoToHistoryStep(index, false)) << store.Error();
    return Snapshot(doc);
}

TEST_F(CrashRecoveryTest, APageOfThreeHundredStepsEndsRecoveryAfterTheEarlierPages)
{
    const fs::path ended = EndedFolder("ended-300");
    LeftHistory good = LeaveHistory(ended, "his1", 3);
    LeftHistory big = LeaveHistory(ended, "his2", 1);
    std::vector<HistoryStep> tooMany(300, big.steps.back());
    // The writer never makes such a list: join two files' bytes by hand.
    std::vector<uint8_t> bytes = EarlierLayout({{good.path, &good.steps}, {big.path, &big.steps}});
    bytes[0] = 2;
    const size_t secondCount =
        2 + (kCrashPathBytes + 2 + good.steps.size() * kHistoryStepBytes + kCrashPageTailBytes) + kCrashPathBytes;
    bytes.resize(secondCount + 2);
    bytes[secondCount] = 300 & 0xFF;
    bytes[secondCount + 1] = 300 >> 8;
    uint8_t record[kHistoryStepBytes];
    EncodeHistoryStep(big.steps.back(), record);
    for (int i = 0; i < 300; ++i)
        bytes.insert(bytes.end(), record, record + kHistoryStepBytes);
    WriteBytes(ended / kCrashFileName, bytes);

    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    const std::vector<CSEditPage*> pages = EditPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Snapshot(pages[0]->Document()), good.lastState)
        << FirstDifference(Snapshot(pages[0]->Document()), good.lastState);
    // A fresh history whose first step is the open step.
    ASSERT_EQ(pages[0]->History().Count(), 1);
    const char16_t* open = Resources.Text(u"hisopen");
    EXPECT_EQ(std::u16string(pages[0]->History().Steps()[0].label), std::u16string(open ? open : u""));
    EXPECT_NE(pages[0]->History().Path().parent_path(), ended);
    // The page the list could not hold is kept aside with the list; the page that came back goes.
    EXPECT_FALSE(fs::exists(ended));
    const fs::path kept = ended.parent_path() / (std::string(kKeptRunPrefix) + "ended-300");
    EXPECT_EQ(ReadBytes(kept / kCrashFileName), bytes);
    EXPECT_TRUE(fs::exists(kept / big.path.filename()));
    EXPECT_FALSE(fs::exists(kept / good.path.filename()));
    // The rebuilt page is in this instance's own list.
    EXPECT_EQ(ReadCrashFile(OwnCrashFile()).pages.size(), 1u);
}

// A long session's history holds more steps than a list does: its newest steps from a
// whole-document step are listed, and the page comes back as it was.
TEST_F(CrashRecoveryTest, AHistoryLongerThanAListHoldsComesBackAtItsLastStep)
{
    const fs::path ended = EndedFolder("ended-long");
    LeftHistory left = LeaveHistory(ended, "his1", 300);
    ASSERT_GT(left.steps.size(), static_cast<size_t>(kCrashMaxSteps));
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{left.path, &left.steps}}, &error)) << error;
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 1u);
    EXPECT_EQ(Snapshot(EditPages()[0]->Document()), left.lastState)
        << FirstDifference(Snapshot(EditPages()[0]->Document()), left.lastState);
    EXPECT_FALSE(fs::exists(ended));
}

TEST_F(CrashRecoveryTest, DamagedListsOfferWhatTheyHoldWholeAndBrokenPagesAreSkipped)
{
    // Cut inside its second page: the first is offered and comes back, and the user learns that
    // the second did not, and where its history is kept.
    const fs::path torn = EndedFolder("ended-torn");
    LeftHistory a = LeaveHistory(torn, "his1", 2);
    LeftHistory b = LeaveHistory(torn, "his2", 2);
    std::vector<uint8_t> bytes = EncodeCrashFile({{a.path, &a.steps}, {b.path, &b.steps}});
    bytes.resize(bytes.size() - 100);
    WriteBytes(torn / kCrashFileName, bytes);
    const std::vector<uint8_t> bHistory = ReadBytes(b.path);
    // A write the kill cut short is never read, and goes.
    const fs::path half = torn / (std::string(kCrashFileName) + ".new");
    const std::vector<uint8_t> next = EncodeCrashFile({{b.path, &b.steps}});
    WriteBytes(half, std::vector<uint8_t>(next.begin(), next.end() - 1));
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 1u);
    EXPECT_EQ(Snapshot(EditPages()[0]->Document()), a.lastState);
    const fs::path keptTorn = torn.parent_path() / (std::string(kKeptRunPrefix) + "ended-torn");
    EXPECT_EQ(told_, std::vector<std::u16string>{
                         FormatText(Text(u"crashpageunlisted"), {FormatText(Text(u"crashpage"), {2})}) + u"\n" +
                         FormatText(Text(u"crashkept"), {PathToUtf16(keptTorn)})});
    EXPECT_FALSE(fs::exists(torn));
    EXPECT_EQ(ReadBytes(keptTorn / b.path.filename()), bHistory);
    EXPECT_FALSE(fs::exists(keptTorn / a.path.filename()));
    EXPECT_FALSE(fs::exists(keptTorn / half.filename()));
    ASSERT_TRUE(window->mainTabs.SelectPage(EditPages()[0], true));
    EditPages()[0]->savedStepIndex = EditPages()[0]->History().CurrentIndex();
    ASSERT_TRUE(window->mainTabs.closePage(EditPages()[0]));

    // Whole, but its first page names a link: skipped. Its second has a last step beyond its
    // file's end (and its first step is whole): back at the step before. The third opens as left.
    const fs::path mixed = EndedFolder("ended-mixed");
    LeftHistory good = LeaveHistory(mixed, "his3", 2);
    LeftHistory shortened = LeaveHistory(mixed, "his4", 2);
    fs::resize_file(shortened.path, shortened.steps.back().dataOffset + 1);
    const std::vector<uint8_t> shortenedState = ReplayedAt(shortened.path, shortened.steps, 1);
    fs::create_symlink(good.path, mixed / "link.ovtmp");
    std::string error;
    ASSERT_TRUE(WriteCrashFile(mixed / kCrashFileName,
                               {{mixed / "link.ovtmp", &good.steps}, {shortened.path, &shortened.steps},
                                {good.path, &good.steps}},
                               &error));
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 2u);
    ASSERT_TRUE(window->mainTabs.SelectPage(EditPages()[0], true));
    EXPECT_EQ(Snapshot(EditPages()[0]->Document()), shortenedState)
        << FirstDifference(Snapshot(EditPages()[0]->Document()), shortenedState);
    ASSERT_TRUE(window->mainTabs.SelectPage(EditPages()[1], true));
    EXPECT_EQ(Snapshot(EditPages()[1]->Document()), good.lastState)
        << FirstDifference(Snapshot(EditPages()[1]->Document()), good.lastState);
    // The user learns which page did not come back and why, at which step the shortened one did,
    // and where their histories are kept; the history of the page that came back whole goes.
    const fs::path keptMixed = mixed.parent_path() / (std::string(kKeptRunPrefix) + "ended-mixed");
    EXPECT_EQ(told_, std::vector<std::u16string>{
                         FormatText(Text(u"crashpagedamaged"), {FormatText(Text(u"crashpage"), {1})}) + u"\n" +
                         FormatText(Text(u"crashearlier"), {FormatText(Text(u"crashpage"), {2}),
                                                            ClampedText16(shortened.steps[1].label, kStepLabelUnits), 2, 3}) +
                         u"\n" + FormatText(Text(u"crashkept"), {PathToUtf16(keptMixed)})});
    EXPECT_FALSE(fs::exists(mixed));
    EXPECT_TRUE(fs::is_symlink(keptMixed / "link.ovtmp"));
    EXPECT_TRUE(fs::exists(keptMixed / shortened.path.filename()));

    // A folder whose lock is held belongs to a running instance: its file is left alone.
    TempFolder running;
    ASSERT_TRUE(running.Open(OwnFolder().parent_path()));
    ASSERT_TRUE(WriteCrashFile(running.InstanceFolder() / kCrashFileName, {{good.path, &good.steps}}, &error));
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 0);
    EXPECT_TRUE(fs::exists(running.InstanceFolder() / kCrashFileName));
    fs::remove(running.InstanceFolder() / kCrashFileName);
}

TEST_F(CrashRecoveryTest, NoMeansTheListIsDropped)
{
    const fs::path ended = EndedFolder("ended-no");
    LeftHistory a = LeaveHistory(ended, "his1", 1);
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{a.path, &a.steps}}, &error));
    // What the list does not name (a page swapped out of memory) goes with it; a file that is none
    // of the program's temporary files stays, and keeps the folder.
    WriteBytes(ended / "pagemem1.ovtmp", {1, 2, 3});
    WriteBytes(ended / "notes.txt", {1});
    EXPECT_EQ(RecoverAnswering(kMessageNoId), 1);
    EXPECT_TRUE(EditPages().empty());
    EXPECT_FALSE(fs::exists(ended / kCrashFileName));
    EXPECT_FALSE(fs::exists(a.path));
    EXPECT_FALSE(fs::exists(ended / "pagemem1.ovtmp"));
    EXPECT_TRUE(fs::exists(ended / "notes.txt"));
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 0);
}

TEST_F(CrashRecoveryTest, APageWhoseLastStepsDoNotReplayComesBackAtTheLastStepThatDoes)
{
    // Steps of a three-layer history: 0 document, 1 rectangle, 2 attributes, 3 document, 4 layer,
    // 5 rectangle. Spoiling the data of a step leaves the steps before it to replay.
    struct Case {
        const char* name;
        int spoiled;
        int shownStep;
    };
    const Case cases[] = {
        {"the last step, a rectangle: the step before it", 5, 4},
        {"a whole-document step: the steps before the replay's start", 3, 2},
    };
    for (const Case& c : cases) {
        const fs::path ended = EndedFolder("ended-spoiled-" + std::to_string(c.spoiled));
        LeftHistory left = LeaveHistory(ended, "his1", 5);
        ASSERT_EQ(left.steps[3].kind, kStepDocument) << c.name;
        ASSERT_NE(left.steps[c.spoiled].kind, kStepAttributes) << c.name;
        const std::vector<uint8_t> expected = ReplayedAt(left.path, left.steps, c.shownStep);
        {
            const HistoryStep& spoiled = left.steps[static_cast<size_t>(c.spoiled)];
            std::fstream file(left.path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(spoiled.dataOffset);
            const std::string garbage(spoiled.dataSize, '\xFF');
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        std::string error;
        ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{left.path, &left.steps}}, &error)) << c.name;

        EXPECT_EQ(RecoverAnswering(kMessageYesId), 1) << c.name;
        ASSERT_EQ(EditPages().size(), 1u) << c.name;
        CSEditPage* page = EditPages()[0];
        EXPECT_EQ(Snapshot(page->Document()), expected)
            << c.name << ": " << FirstDifference(Snapshot(page->Document()), expected);
        EXPECT_FALSE(fs::exists(ended)) << c.name;
        page->savedStepIndex = page->History().CurrentIndex();
        ASSERT_TRUE(window->mainTabs.closePage(page)) << c.name;
    }
}

// The tagged entries after the pages of a list of the earlier layout damaged in any way: the pages
// are offered and come back, without their stored masks, and the user is told so; the list is kept.
TEST_F(CrashRecoveryTest, AnEarlierListWhoseStoredMasksAreDamagedIsOfferedWithoutThem)
{
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>*, size_t pagesEnd)> damage;
    } cases[] = {
        {"cut inside the entries", [](auto* b, size_t end) { b->resize(end + 12); }},
        {"an unknown section", [](auto* b, size_t end) { (*b)[end + 3] = 'Z'; }},
        {"a wrong entry count", [](auto* b, size_t end) { (*b)[end + 4] = 7; }},
        {"bytes after the end", [](auto* b, size_t) { b->push_back(0x55); }},
    };
    const std::vector<uint8_t> masks = {1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        const fs::path ended = EndedFolder(std::string("ended-masks-") + std::to_string(&c - cases));
        const LeftHistory a = LeaveHistory(ended, "his1", 4);
        const LeftHistory b = LeaveHistory(ended, "his2", 1);
        const size_t pagesEnd = EarlierLayout({{a.path, &a.steps}, {b.path, &b.steps}}).size();
        std::vector<uint8_t> bytes =
            EarlierLayout({{a.path, &a.steps, false, {}, &masks}, {b.path, &b.steps, false, {}, &masks}});
        c.damage(&bytes, pagesEnd);
        WriteBytes(ended / kCrashFileName, bytes);

        EXPECT_EQ(RecoverAnswering(kMessageYesId), 1) << c.name;
        ASSERT_EQ(EditPages().size(), 2u) << c.name;
        ASSERT_TRUE(window->mainTabs.SelectPage(EditPages()[0], true));
        EXPECT_EQ(Snapshot(EditPages()[0]->Document()), a.lastState) << c.name;
        EXPECT_TRUE(EditPages()[0]->Document().masks.empty()) << c.name;
        const fs::path kept = ended.parent_path() / (kKeptRunPrefix + ended.filename().string());
        EXPECT_EQ(told_, std::vector<std::u16string>{Text(u"crashmaskslost") + u"\n" +
                                                     FormatText(Text(u"crashkept"), {PathToUtf16(kept)})})
            << c.name;
        EXPECT_FALSE(fs::exists(ended)) << c.name;
        EXPECT_EQ(ReadBytes(kept / kCrashFileName), bytes) << c.name;
        for (CSEditPage* page : EditPages()) {
            page->savedStepIndex = page->History().CurrentIndex();
            ASSERT_TRUE(window->mainTabs.closePage(page)) << c.name;
        }
    }
}

// A list of which not one page can be read (cut inside its first page, its first page's entry
// damaged, a folder or a link in its place): nothing is offered, the user is told where the run's
// files are kept, and they are kept there whole, neither offered again nor purged.
TEST_F(CrashRecoveryTest, AListOfWhichNothingCanBeReadIsToldAndItsFilesKeptAside)
{
    // Each case leaves the list's bytes damaged, or puts something else in its place (and then
    // empties the bytes).
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>*, const fs::path& list)> damage;
    } cases[] = {
        {"cut inside the first page", [](auto* b, const fs::path&) { b->resize(kCrashPathBytes + 100); }},
        {"a flipped byte in the first page's entry",
         [](auto* b, const fs::path&) { (*b)[SectionsOf(*b)[1].payload + 100] ^= 0x40; }},
        {"a folder in its place",
         [](auto* b, const fs::path& list) {
             fs::create_directory(list);
             WriteBytes(list / "inside", *b);
             b->clear();
         }},
        {"a link in its place",
         [](auto* b, const fs::path& list) {
             WriteBytes(list.parent_path() / "elsewhere.flg", *b);
             fs::create_symlink(list.parent_path() / "elsewhere.flg", list);
             b->clear();
         }},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("ended-unreadable-") + std::to_string(&c - cases);
        const fs::path ended = EndedFolder(name);
        const LeftHistory a = LeaveHistory(ended, "his1", 4);
        const std::vector<uint8_t> history = ReadBytes(a.path);
        std::vector<uint8_t> bytes = EncodeCrashFile({{a.path, &a.steps}});
        c.damage(&bytes, ended / kCrashFileName);
        if (!bytes.empty())
            WriteBytes(ended / kCrashFileName, bytes);

        EXPECT_EQ(RecoverAnswering(kMessageYesId), 0) << c.name;
        EXPECT_TRUE(EditPages().empty()) << c.name;
        const fs::path kept = ended.parent_path() / (kKeptRunPrefix + name);
        EXPECT_EQ(told_, std::vector<std::u16string>{FormatText(Text(u"crashunreadable"), {PathToUtf16(kept)})})
            << c.name;
        EXPECT_FALSE(fs::exists(ended)) << c.name;
        EXPECT_EQ(ReadBytes(kept / a.path.filename()), history) << c.name;
        if (!bytes.empty())
            EXPECT_EQ(ReadBytes(kept / kCrashFileName), bytes) << c.name;
        else
            EXPECT_TRUE(fs::exists(fs::symlink_status(kept / kCrashFileName))) << c.name;

        // Not offered, told or purged again.
        EXPECT_EQ(RecoverAnswering(kMessageYesId), 0) << c.name;
        EXPECT_TRUE(told_.empty()) << c.name;
        TempFolder::PurgeOld(OwnFolder().parent_path(), std::time(nullptr) + 10 * 86400);
        EXPECT_EQ(ReadBytes(kept / a.path.filename()), history) << c.name;
    }
}

// Root reads any file; without these capabilities its UI thread reads only what its owner's mode
// bits let it, as another user would. They are taken back when the scope ends.
class ReadOverrideDropped {
public:
    ReadOverrideDropped()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~ReadOverrideDropped()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    bool Dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Damage to the list and to the histories, with three pages: a.jpg (three steps), b.jpg (four)
// and c.jpg (two, with stored masks). Each row says at which step each page comes back (or not),
// what the user is told, and which histories are kept aside with the list: every page that did
// not come back as it was keeps its history there, byte for byte, and nothing else is deleted but
// the histories of the pages that came back.
TEST_F(CrashRecoveryTest, WhatDoesNotComeBackIsNamedWithItsReasonAndKeptAside)
{
    const std::u16string a = u"a.jpg", b = u"b.jpg", c = u"c.jpg";
    const auto unlisted = [](const std::u16string& name) { return FormatText(Text(u"crashpageunlisted"), {name}); };
    const auto missing = [](const std::u16string& name) { return FormatText(Text(u"crashpagemissing"), {name}); };
    const auto unreadable = [](const std::u16string& name) { return FormatText(Text(u"crashpageunreadable"), {name}); };
    const auto damaged = [](const std::u16string& name) { return FormatText(Text(u"crashpagedamaged"), {name}); };
    const auto noMasks = [](const std::u16string& name) { return FormatText(Text(u"crashnomasks"), {name}); };
    using Lines = std::vector<std::u16string>;
    using Histories = std::vector<LeftHistory>;
    struct Row {
        const char* name;
        // The list's bytes and sections (index, three pages, c's masks) as written; may replace them.
        std::function<void(std::vector<uint8_t>*, const std::vector<Section>&, const Histories&)> list;
        std::function<void(const Histories&)> histories;
        std::array<int, 3> current;  // the step each page showed (-1: its last)
        std::array<int, 3> shown;    // the step each comes back at (-1: not at all)
        Lines told;                  // before the line saying where things are kept
        std::vector<int> keptHistories;
        bool masksBack;
        bool unreadable = false;
    };
    const auto none = [](auto*, const auto&, const auto&) {};
    const Row rows[] = {
        {"a whole list", none, {}, {-1, -1, -1}, {2, 3, 1}, {}, {}, true},
        {"a page shown at an undone step", none, {}, {-1, 1, -1}, {2, 1, 1}, {}, {}, true},
        {"a list of the earlier layout",
         [](auto* list, const auto&, const Histories& h) {
             *list = EarlierLayout({h[0].Listed(), h[1].Listed(), h[2].Listed()});
         },
         {}, {-1, -1, -1}, {2, 3, 1}, {}, {}, false},
        {"cut inside page 2", [](auto* list, const auto& s, const auto&) { list->resize(s[2].start + 500); }, {},
         {-1, -1, -1}, {2, -1, -1}, {unlisted(b), unlisted(c)}, {1, 2}, false},
        {"cut inside page 3", [](auto* list, const auto& s, const auto&) { list->resize(s[3].start + 500); }, {},
         {-1, -1, -1}, {2, 3, -1}, {unlisted(c)}, {2}, false},
        {"a page count one too low", [](auto* list, const auto& s, const auto&) { --(*list)[s[0].payload]; }, {},
         {-1, -1, -1}, {2, 3, 1}, {FormatText(Text(u"crashlistdamaged"), {3})}, {}, true},
        {"a step count of page 2 one too low",
         [](auto* list, const auto& s, const auto&) { --(*list)[s[2].payload + 6]; }, {}, {-1, -1, -1}, {2, -1, 1},
         {unlisted(b)}, {1}, true},
        {"a byte of page 2's steps changed",
         [](auto* list, const auto& s, const auto&) { (*list)[s[2].payload + 8 + kHistoryStepBytes + 64] ^= 0x10; }, {},
         {-1, -1, -1}, {2, -1, 1}, {unlisted(b)}, {1}, true},
        {"page 2 written again in place of page 3",
         [](auto* list, const auto& s, const auto&) {
             std::vector<uint8_t> again(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(s[3].start));
             again.insert(again.end(), list->begin() + static_cast<std::ptrdiff_t>(s[2].start),
                          list->begin() + static_cast<std::ptrdiff_t>(s[2].end));
             again.insert(again.end(), list->begin() + static_cast<std::ptrdiff_t>(s[3].end), list->end());
             *list = again;
         },
         {}, {-1, -1, -1}, {2, 3, -1}, {unlisted(c)}, {2}, false},
        {"cut where the stored masks begin", [](auto* list, const auto& s, const auto&) { list->resize(s[4].start); },
         {}, {-1, -1, -1}, {2, 3, 1}, {noMasks(c)}, {2}, false},
        {"page 2's history missing", none, [](const Histories& h) { fs::remove(h[1].path); }, {-1, -1, -1},
         {2, -1, 1}, {missing(b)}, {}, true},
        {"page 2's history unreadable", none,
         [](const Histories& h) { ASSERT_EQ(::chmod(h[1].path.c_str(), 0), 0); }, {-1, -1, -1}, {2, -1, 1},
         {unreadable(b)}, {1}, true, true},
        {"page 2's history emptied", none, [](const Histories& h) { fs::resize_file(h[1].path, 0); }, {-1, -1, -1},
         {2, -1, 1}, {damaged(b)}, {1}, true},
        {"page 2's history cut short inside its last step", none,
         [](const Histories& h) { fs::resize_file(h[1].path, h[1].steps[3].dataOffset + 1); }, {-1, -1, -1},
         {2, 2, 1}, {}, {1}, true},
    };
    COVDoc masked;
    ASSERT_TRUE(MakeThreeLayerDoc(&masked));
    auto mask = std::make_unique<DocMask>();
    ASSERT_TRUE(AllocPlane8Buffer(&mask->mask, 6, 5));
    std::fill(mask->mask.data, mask->mask.data + 30, uint8_t{200});
    mask->canvasWidth = masked.width;
    mask->canvasHeight = masked.height;
    masked.masks.push_back(std::move(mask));
    const std::vector<uint8_t> masks = EncodeStoredMasks(&masked);
    ASSERT_FALSE(masks.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "ended-row-" + std::to_string(&row - rows);
        const fs::path ended = EndedFolder(name);
        const Histories left = {LeaveHistory(ended, "his1", 2, home_ / "a.jpg"),
                                LeaveHistory(ended, "his2", 3, home_ / "b.jpg"),
                                LeaveHistory(ended, "his3", 1, home_ / "c.jpg")};
        std::vector<std::vector<std::vector<uint8_t>>> states(3);
        for (size_t p = 0; p < 3; ++p)
            for (size_t i = 0; i < left[p].steps.size(); ++i)
                states[p].push_back(ReplayedAt(left[p].path, left[p].steps, static_cast<int>(i)));
        std::vector<CrashPageSource> sources;
        for (size_t p = 0; p < 3; ++p)
            sources.push_back(left[p].Listed(row.current[p]));
        sources[2].storedMasks = &masks;
        std::vector<uint8_t> list = EncodeCrashFile(sources);
        const std::vector<Section> sections = SectionsOf(list);
        ASSERT_EQ(sections.size(), 5u);
        row.list(&list, sections, left);
        WriteBytes(ended / kCrashFileName, list);
        if (row.histories)
            row.histories(left);
        // The histories as the recovery finds them, to be kept byte for byte.
        std::vector<std::vector<uint8_t>> histories;
        for (const LeftHistory& history : left)
            histories.push_back(ReadBytes(history.path));
        {
            std::unique_ptr<ReadOverrideDropped> asAnotherUser;
            if (row.unreadable) {
                asAnotherUser = std::make_unique<ReadOverrideDropped>();
                ASSERT_TRUE(asAnotherUser->Dropped() || ::geteuid() != 0);
            }
            EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
        }

        // The pages that came back, each at its step.
        const std::vector<CSEditPage*> pages = EditPages();
        size_t next = 0;
        Lines told = row.told;
        std::vector<std::u16string> names = {a, b, c};
        for (size_t p = 0; p < 3; ++p) {
            if (row.shown[p] < 0)
                continue;
            ASSERT_LT(next, pages.size());
            CSEditPage* page = pages[next++];
            ASSERT_TRUE(window->mainTabs.SelectPage(page, true));
            EXPECT_EQ(FirstDifference(Snapshot(page->Document()), states[p][static_cast<size_t>(row.shown[p])]), "same")
                << "page " << p + 1;
            if (p == 2)
                EXPECT_EQ(page->Document().masks.size(), row.masksBack ? 1u : 0u);
            const int showed = row.current[p] < 0 ? static_cast<int>(left[p].steps.size()) - 1 : row.current[p];
            if (row.shown[p] < showed)
                told.push_back(FormatText(
                    Text(u"crashearlier"),
                    {names[p], ClampedText16(left[p].steps[static_cast<size_t>(row.shown[p])].label, kStepLabelUnits),
                     row.shown[p] + 1, showed + 1}));
        }
        EXPECT_EQ(next, pages.size());

        // What did not come back is kept aside with the list, and the user is told where.
        const fs::path kept = ended.parent_path() / (kKeptRunPrefix + name);
        const bool keeps = !told.empty();
        if (keeps)
            told.push_back(FormatText(Text(u"crashkept"), {PathToUtf16(kept)}));
        Lines box;
        if (!told.empty()) {
            box.push_back(told[0]);
            for (size_t i = 1; i < told.size(); ++i)
                box[0] += u"\n" + told[i];
        }
        EXPECT_EQ(told_, box);
        EXPECT_FALSE(fs::exists(ended));
        EXPECT_EQ(fs::exists(kept), keeps);
        if (keeps) {
            EXPECT_EQ(ReadBytes(kept / kCrashFileName), list);
            for (size_t p = 0; p < 3; ++p) {
                const fs::path history = kept / left[p].path.filename();
                const bool wanted =
                    std::find(row.keptHistories.begin(), row.keptHistories.end(), static_cast<int>(p)) !=
                    row.keptHistories.end();
                EXPECT_EQ(fs::exists(history), wanted) << "history of page " << p + 1;
                if (wanted)
                    EXPECT_EQ(ReadBytes(history), histories[p]) << "history of page " << p + 1;
            }
        }
        for (CSEditPage* page : pages) {
            page->savedStepIndex = page->History().CurrentIndex();
            ASSERT_TRUE(window->mainTabs.closePage(page));
        }
    }
}

// A step that fails on a full disk leaves nothing of itself in the history file, so the list can
// still be written after it, whether it was written in the background or while the user waited; a
// list that cannot be written is told, once until one can again.
TEST_F(CrashRecoveryTest, AStepThatFailsOnAFullDiskLeavesNoTailAndAListNotWrittenIsTold)
{
    struct FileSizeLimit {
        rlimit before{};
        sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        explicit FileSizeLimit(rlim_t bytes)
        {
            ::getrlimit(RLIMIT_FSIZE, &before);
            rlimit limited = before;
            limited.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit()
        {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, oldHandler);
        }
    };
    // As the start-up does: the photo opens with its colours, its steps as large as a photo's are.
    BuildGammaTables();
    for (const bool inBackground : {true, false}) {
        SCOPED_TRACE(inBackground ? "written in the background" : "written while the user waits");
        const int64_t before = HistoryStore::defaultBackgroundStepPixels.load();
        struct BackgroundSteps {
            int64_t before;
            ~BackgroundSteps() { HistoryStore::defaultBackgroundStepPixels = before; }
        } restore{before};
        // A photo this small is written at once unless every step goes to the background.
        if (inBackground)
            HistoryStore::defaultBackgroundStepPixels = 1;
        else
            ASSERT_GT(HistoryStore::defaultBackgroundStepPixels.load(), 320 * 240);
        OpenInEditor(WritePhoto("large.png", 320, 240).u16string(), kOpenFile, nullptr, kNoCutout);
        ASSERT_EQ(EditPages().size(), 1u);
        CSEditPage* page = EditPages()[0];
        ASSERT_TRUE(WaitPumping([&] { return !page->History().StepPending(); }));
        Edit(page, 2);
        ASSERT_TRUE(page->History().FinishPendingStep()) << page->History().Error();
        const HistoryStep& last = page->History().Steps().back();
        const uint64_t end = uint64_t{last.dataOffset} + last.dataSize;
        ASSERT_EQ(fs::file_size(page->History().Path()), end);
        ASSERT_GT(end, 64 * 1024u);  // the list stays below the limit
        const int steps = page->History().Count();

        {
            FileSizeLimit full(end + 512);
            const ::Edit edit = ApplyEdit(&page->Document(), 3);
            const bool recorded = RecordEdit(&page->History(), edit, 3) && page->History().FinishPendingStep();
            EXPECT_FALSE(recorded);
        }
        EXPECT_EQ(page->History().Count(), steps);
        EXPECT_EQ(fs::file_size(page->History().Path()), end);

        // Every box that comes (the lost step's too), in order.
        std::vector<std::u16string> shown;
        ScriptedResponder responder;
        for (int box = 0; box < 4; ++box)
            responder.When([this] { return OpenMessageBox() != nullptr; }, [&] {
                shown.push_back(OpenMessageBox()->text);
                OpenMessageBox()->EndDialog(kOkAnswer);
            });
        {
            FileSizeLimit full(1000);
            SaveRecoveryFile();
            SaveRecoveryFile();
        }
        // The box names the folder; the system's reason follows it.
        const std::u16string format = Text(u"crashlistfailed");
        const std::u16string told = FormatText(format.substr(0, format.find(u"%s") + 2), {PathToUtf16(OwnFolder())});
        const auto listBoxes = [&] {
            return std::count_if(shown.begin(), shown.end(), [&](const std::u16string& text) { return text.rfind(told, 0) == 0; });
        };
        ASSERT_TRUE(WaitPumping([&] { return listBoxes() > 0; }));
        PumpMessagesUntilIdle();
        EXPECT_EQ(listBoxes(), 1);
        // Written again, the list names every step the page holds (the layers panel may have
        // recorded the layer the failed step left on the photo by now).
        SaveRecoveryFile();
        EXPECT_EQ(ReadCrashFile(OwnCrashFile()).pages.at(0).steps.size(),
                  static_cast<size_t>(page->History().Count()));
        page->savedStepIndex = page->History().CurrentIndex();
        ASSERT_TRUE(window->mainTabs.closePage(page));
    }
}

TEST_F(CrashRecoveryTest, AStepWriteCutShortAfterAnUndoLeavesAListThatReplays)
{
    OpenInEditor(WritePhoto("large.png", 320, 240).u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(EditPages().size(), 1u);
    CSEditPage* page = EditPages()[0];
    Edit(page, 3);
    page->MarkSaved();
    ASSERT_TRUE(page->StepHistory(-1));
    ASSERT_TRUE(page->StepHistory(-1));
    const std::vector<uint8_t> undone = Snapshot(page->Document());

    // The disk fills up while the next step is written over the cut redo branch: the process may
    // write only a little past the end of the current step's data.
    const HistoryStep& current = page->History().Steps()[1];
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_GT(current.dataOffset + current.dataSize, 64 * 1024u);  // the crash file stays below
    rlimit full = before;
    full.rlim_cur = current.dataOffset + current.dataSize + 512;
    const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const ::Edit edit = ApplyEdit(&page->Document(), 4);
    const bool recorded = RecordEdit(&page->History(), edit, 4);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(page->History().Count(), 2);
    // The saved step was in the cut branch.
    EXPECT_EQ(page->savedStepIndex, -1);
    EXPECT_TRUE(page->IsModified());

    // The list was rewritten at the cut, before the failed write spoiled the cut steps' bytes.
    const fs::path ended = LeaveOwnListAsEndedRun("ended-cut", 2);
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 2u);
    EXPECT_EQ(Snapshot(EditPages()[1]->Document()), undone)
        << FirstDifference(Snapshot(EditPages()[1]->Document()), undone);
    EXPECT_FALSE(fs::exists(ended));
}

// A step written in the background (a photo-sized page's; here every page's) lands after the page
// opened: the list leaves the page out while it is written, and names it as soon as it lands, with
// nothing else happening. A recovery lets the ended run's files go only once its rebuilt pages are
// in this run's list, so that a second crash still finds their work.
TEST_F(CrashRecoveryTest, APageWhoseFirstStepLandsLateIsListedWhenItLands)
{
    const fs::path ended = EndedFolder("ended-late");
    const LeftHistory left = LeaveHistory(ended, "his1", 2);
    std::string error;
    ASSERT_TRUE(WriteCrashFile(ended / kCrashFileName, {{left.path, &left.steps}}, &error)) << error;
    struct LateSteps {
        const int64_t before = HistoryStore::defaultBackgroundStepPixels.exchange(1);
        ~LateSteps() { HistoryStore::defaultBackgroundStepPixels = before; }
    } late;

    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 1u);
    CSEditPage* recovered = EditPages()[0];
    EXPECT_FALSE(recovered->History().StepPending());
    EXPECT_FALSE(fs::exists(ended));
    CrashFileContents read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 1u) << read.error;
    EXPECT_EQ(read.pages[0].historyPath, recovered->History().Path());
    EXPECT_EQ(FirstDifference(ReplayedAt(read.pages[0].historyPath, read.pages[0].steps, 0), left.lastState), "same");
    EXPECT_TRUE(recovered->IsModified());

    // A photo opened now: listed once its opening step lands, and still unchanged.
    OpenInEditor(WritePhoto("late.png", 12, 8).u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(EditPages().size(), 2u);
    CSEditPage* opened = EditPages()[1];
    ASSERT_TRUE(opened->History().StepPending());
    EXPECT_EQ(ReadCrashFile(OwnCrashFile()).pages.size(), 1u);
    ASSERT_TRUE(WaitPumping([&] { return !opened->History().StepPending(); }));
    read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 2u) << read.error;
    EXPECT_EQ(read.pages[1].historyPath, opened->History().Path());
    EXPECT_FALSE(opened->IsModified());

    // Saved while its step is being written: the step that lands is the state saved.
    const ::Edit repaint = ApplyEdit(&opened->Document(), 4);  // the whole layer: the whole photo
    ASSERT_TRUE(RecordEdit(&opened->History(), repaint, 4));
    ASSERT_TRUE(opened->History().StepPending());
    opened->MarkSaved();
    ASSERT_TRUE(WaitPumping([&] { return !opened->History().StepPending(); }));
    EXPECT_EQ(ReadCrashFile(OwnCrashFile()).pages[1].steps.size(), 2u);
    EXPECT_FALSE(opened->IsModified());
}

// The list holds each page's stored masks as they are: a mask the user deletes in the masks panel
// leaves the list at once, with no step after it.
TEST_F(CrashRecoveryTest, AChangeInTheMasksPanelReachesTheListAtOnce)
{
    OpenProjectInEditor(WriteProjectWithMasks("masks.ovoc").u16string());
    ASSERT_EQ(EditPages().size(), 1u);
    CSEditPage* page = EditPages()[0];
    CrashFileContents read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 1u) << read.error;
    COVDoc listed;
    ASSERT_TRUE(DecodeStoredMasks(read.pages[0].storedMasks, &listed));
    EXPECT_EQ(StoredMasks(listed), StoredMasks(page->Document()));
    ASSERT_EQ(listed.masks.size(), 2u);

    page->maskPage.DeleteMask(0);
    ASSERT_EQ(page->Document().masks.size(), 1u);
    read = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(read.pages.size(), 1u) << read.error;
    ASSERT_TRUE(DecodeStoredMasks(read.pages[0].storedMasks, &listed));
    EXPECT_EQ(StoredMasks(listed), StoredMasks(page->Document()));
    EXPECT_EQ(page->History().Count(), 1);
}

// Ten edits of a photo through the editor's own commands, undone one by one down to the photo as
// opened and redone, give back exactly the picture of each step: the history keeps pixels as they
// are, not in a project file's packed colour words. A crash then brings the last step back exactly.
TEST_F(CrashRecoveryTest, UndoRedoAndRecoveryGiveBackEachStepsPictureExactly)
{
    BuildGammaTables();  // as the start-up does: the photo opens with its colours
    const fs::path photo = WritePhoto("shadows.png", 61, 47);
    COVDoc asOpened;
    ASSERT_GE(OpenImageFile(&asOpened, photo), 0);
    OpenInEditor(photo.u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(EditPages().size(), 1u);
    CSEditPage* page = EditPages()[0];
    std::vector<std::vector<uint8_t>> states{Snapshot(page->Document())};
    ASSERT_EQ(FirstDifference(states[0], Snapshot(asOpened)), "same");
    const int commands[] = {cmd::kRotateRight, cmd::kQuickSharpen, cmd::kMirror,     cmd::kAutoLevels,
                            cmd::kQuickBlur,   cmd::kFlip,         cmd::kAutoContrast, cmd::kRotateLeft,
                            cmd::kAutoWhiteBalance, cmd::kQuickEdgeSharpen};
    for (const int command : commands) {
        page->RunCommand(command);
        ASSERT_EQ(page->History().CurrentIndex(), static_cast<int>(states.size())) << command;
        states.push_back(Snapshot(page->Document()));
        ASSERT_NE(states.back(), states[states.size() - 2]) << command;
    }
    for (int index = 9; index >= 0; --index) {
        ASSERT_TRUE(page->StepHistory(-1)) << index;
        EXPECT_EQ(FirstDifference(Snapshot(page->Document()), states[static_cast<size_t>(index)]), "same")
            << "undone to step " << index;
    }
    EXPECT_EQ(FirstDifference(Snapshot(page->Document()), Snapshot(asOpened)), "same");
    for (int index = 1; index <= 10; ++index) {
        ASSERT_TRUE(page->StepHistory(1)) << index;
        EXPECT_EQ(FirstDifference(Snapshot(page->Document()), states[static_cast<size_t>(index)]), "same")
            << "redone to step " << index;
    }

    ASSERT_FALSE(LeaveOwnListAsEndedRun("ended-exact", 11).empty());
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 2u);
    EXPECT_EQ(FirstDifference(Snapshot(EditPages()[1]->Document()), states.back()), "same");
}

// An undo is the user's last word: a page whose last action undid an edit comes back as it was
// shown, without that edit; after a redo, with it.
TEST_F(CrashRecoveryTest, APageWhoseLastActionWasAnUndoComesBackUndone)
{
    BuildGammaTables();  // as the start-up does: the photo opens with its colours
    OpenInEditor(WritePhoto("levels.png", 61, 47).u16string(), kOpenFile, nullptr, kNoCutout);
    ASSERT_EQ(EditPages().size(), 1u);
    CSEditPage* page = EditPages()[0];
    const std::vector<uint8_t> opened = Snapshot(page->Document());
    page->RunCommand(cmd::kAutoLevels);
    ASSERT_EQ(page->History().CurrentIndex(), 1);
    const std::vector<uint8_t> levelled = Snapshot(page->Document());
    ASSERT_NE(levelled, opened);
    ASSERT_TRUE(page->StepHistory(-1));
    ASSERT_EQ(FirstDifference(Snapshot(page->Document()), opened), "same");

    ASSERT_FALSE(LeaveOwnListAsEndedRun("ended-undone", 2).empty());
    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    ASSERT_EQ(EditPages().size(), 2u);
    EXPECT_EQ(FirstDifference(Snapshot(EditPages()[1]->Document()), opened), "same");
    EXPECT_TRUE(told_.empty());

    ASSERT_TRUE(window->mainTabs.SelectPage(page, true));
    ASSERT_TRUE(page->StepHistory(1));
    const CrashFileContents redone = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(redone.pages.size(), 2u) << redone.error;
    EXPECT_EQ(redone.pages[0].current, 1u);
}

// A run killed while it wrote its first list leaves its history and the list's new file, and no
// list: a new file that is whole is the list, and is offered; any other is removed with the run's
// files, which nothing names. A run killed while it rewrote its list offers the newer list when
// that one was written whole.
TEST_F(CrashRecoveryTest, AListWhoseWriteAKillStoppedIsOfferedWhenWholeAndElseCleanedAway)
{
    const fs::path cut = EndedFolder("ended-first-cut");
    const LeftHistory a = LeaveHistory(cut, "his1", 1);
    const std::vector<uint8_t> aList = EncodeCrashFile({a.Listed()});
    WriteBytes(NewCrashFile(cut / kCrashFileName), std::vector<uint8_t>(aList.begin(), aList.end() - 7));
    const fs::path whole = EndedFolder("ended-first-whole");
    const LeftHistory b = LeaveHistory(whole, "his2", 2);
    WriteBytes(NewCrashFile(whole / kCrashFileName), EncodeCrashFile({b.Listed()}));
    const fs::path rewrite = EndedFolder("ended-rewrite");
    const LeftHistory c = LeaveHistory(rewrite, "his3", 3);
    WriteBytes(rewrite / kCrashFileName, EncodeCrashFile({c.Listed(1)}));
    WriteBytes(NewCrashFile(rewrite / kCrashFileName), EncodeCrashFile({c.Listed()}));
    // What a start that lacks room finds waiting: the two whole lists.
    EXPECT_EQ(WaitingRecoveries(), (std::vector<fs::path>{whole / kCrashFileName, rewrite / kCrashFileName}));
    EXPECT_FALSE(fs::exists(cut));

    EXPECT_EQ(RecoverAnswering(kMessageYesId), 2);
    ASSERT_EQ(EditPages().size(), 2u);
    std::vector<std::vector<uint8_t>> shown;
    for (CSEditPage* page : EditPages()) {
        ASSERT_TRUE(window->mainTabs.SelectPage(page, true));
        shown.push_back(Snapshot(page->Document()));
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::vector<uint8_t>> expected = {b.lastState, c.lastState};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(told_.empty());
    for (const fs::path& folder : {cut, whole, rewrite})
        EXPECT_FALSE(fs::exists(folder)) << folder;
}

// The program as the kill test's child runs it: two photos and a project with two stored masks open
// and edited, the states of their last steps written beside them, then "ready", then it waits to be
// killed.
TEST_F(CrashRecoveryTest, ChildHoldsThreeEditedPagesUntilKilled)
{
    if (!std::getenv(kChildHomeVariable))
        GTEST_SKIP() << "runs only as the child of the kill test";
    OpenInEditor(WritePhoto("first.png", 14, 9).u16string(), kOpenFile, nullptr, kNoCutout);
    OpenInEditor(WritePhoto("second.png", 8, 11).u16string(), kOpenFile, nullptr, kNoCutout);
    OpenProjectInEditor(WriteProjectWithMasks("masks.ovoc").u16string());
    const std::vector<CSEditPage*> pages = EditPages();
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(pages[2]->Document().masks.size(), 2u);
    // A page's document is in memory only while its tab is current.
    ASSERT_TRUE(window->mainTabs.SelectPage(pages[0], true));
    Edit(pages[0], 3);
    ASSERT_TRUE(window->mainTabs.SelectPage(pages[1], true));
    Edit(pages[1], 5);
    // One undo: recovery brings the page back as it was shown, the undone step left out.
    ASSERT_TRUE(pages[1]->StepHistory(-1));
    ASSERT_TRUE(window->mainTabs.SelectPage(pages[2], true));
    Edit(pages[2], 1);
    // Swapped out when killed: its masks are in the list from when it was current.
    ASSERT_TRUE(window->mainTabs.SelectPage(pages[0], true));
    for (size_t i = 0; i < pages.size(); ++i) {
        COVDoc last;
        HistoryStore replay;
        replay.Adopt(pages[i]->History().Path(), &last, pages[i]->History().Steps());
        ASSERT_TRUE(replay.GoToHistoryStep(pages[i]->History().CurrentIndex(), false));
        WriteBytes(home_ / ("expected" + std::to_string(i)), Snapshot(last));
    }
    std::ofstream(home_ / "ready.new") << "ready";
    fs::rename(home_ / "ready.new", home_ / "ready");
    for (;;)
        ::pause();
}

TEST_F(CrashRecoveryTest, AKilledChildsThreePagesComeBackAtTheirShownStepsWithTheirStoredMasks)
{
    if (std::getenv(kChildHomeVariable))
        GTEST_SKIP() << "the child does not spawn children";
    // The child runs its one test whichever shard of the suite this is.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("GTEST_SHARD_INDEX=", 0) != 0 &&
            std::string_view(*entry).rfind("GTEST_TOTAL_SHARDS=", 0) != 0)
            environment.emplace_back(*entry);
    environment.push_back(std::string(kChildHomeVariable) + "=" + home_.string());
    std::vector<char*> childEnvironment;
    for (std::string& entry : environment)
        childEnvironment.push_back(entry.data());
    childEnvironment.push_back(nullptr);
    std::string filter = "--gtest_filter=CrashRecoveryTest.ChildHoldsThreeEditedPagesUntilKilled";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, childEnvironment.data());
    ASSERT_EQ(spawned, 0);
    int status = 0;
    bool exited = false;
    const bool ready = test_support::WaitUntil(
        [&] {
            if (!exited && ::waitpid(child, &status, WNOHANG) == child)
                exited = true;
            return exited || fs::exists(home_ / "ready");
        },
        180000);
    if (!exited) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(ready && !exited) << "the child ended or never got ready (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<fs::path> left = FindCrashFiles(OwnFolder().parent_path(), OwnFolder());
    ASSERT_EQ(left.size(), 1u);
    const CrashFileContents listed = ReadCrashFile(left[0]);
    ASSERT_EQ(listed.pages.size(), 3u);
    // What the project held before the child opened it.
    COVDoc project;
    ProjectReader reader;
    ASSERT_TRUE(reader.Open(home_ / "masks.ovoc", &project)) << reader.Error();
    const std::vector<uint8_t> masks = StoredMasks(project);
    ASSERT_EQ(project.masks.size(), 2u);

    EXPECT_EQ(RecoverAnswering(kMessageYesId), 1);
    const std::vector<CSEditPage*> pages = EditPages();
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::vector<uint8_t> expected = ReadBytes(home_ / ("expected" + std::to_string(i)));
        ASSERT_FALSE(expected.empty());
        ASSERT_TRUE(window->mainTabs.SelectPage(pages[i], true));
        EXPECT_EQ(Snapshot(pages[i]->Document()), expected)
            << i << ": " << FirstDifference(Snapshot(pages[i]->Document()), expected);
        EXPECT_EQ(pages[i]->History().Count(), 1);
        // Its edits exist nowhere else: the page is unsaved work.
        EXPECT_TRUE(pages[i]->IsModified()) << i;
        EXPECT_FALSE(fs::exists(listed.pages[i].historyPath)) << i;
    }
    EXPECT_TRUE(FindCrashFiles(OwnFolder().parent_path(), OwnFolder()).empty());
    EXPECT_EQ(ReadCrashFile(OwnCrashFile()).pages.size(), 3u);

    // The project's page has its stored masks back, and a save over the project keeps them.
    ASSERT_TRUE(window->mainTabs.SelectPage(pages[2], true));
    EXPECT_EQ(StoredMasks(pages[2]->Document()), masks);
    std::string error;
    ASSERT_EQ(WriteProjectFile(home_ / "masks.ovoc", &pages[2]->Document(), &pages[2]->Metadata(), &error),
              ProjectWriteResult::kWritten)
        << error;
    COVDoc saved;
    ASSERT_TRUE(reader.Open(home_ / "masks.ovoc", &saved)) << reader.Error();
    EXPECT_EQ(StoredMasks(saved), masks);
    // And this run's own list holds them for a second crash.
    const CrashFileContents own = ReadCrashFile(OwnCrashFile());
    ASSERT_EQ(own.pages.size(), 3u);
    COVDoc again;
    ASSERT_TRUE(DecodeStoredMasks(own.pages[2].storedMasks, &again));
    EXPECT_EQ(StoredMasks(again), masks);

    // Closing a rebuilt page's tab asks to save it, naming it among the three.
    int asked = 0;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        const char16_t* text = Resources.Text(u"onclosesavenamed");
        EXPECT_EQ(std::u16string(box->text),
                  FormatText(text ? text : u"", {std::u16string(pages[1]->title)}));
        ++asked;
        box->EndDialog(kMessageNoId);
    });
    ASSERT_TRUE(window->mainTabs.closePage(pages[1]));
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace crash_recovery_test
