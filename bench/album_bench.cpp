// The album's photo database: searches over 1,000,000 records whose conditions match fewer photos
// than a search lists (512), so every record is walked (goal: 100 ms on 8 cores), and the rescan of
// an unchanged tree of 100,000 photos alternating round by round with `find` reading the size and
// time of every file (goal: at most twice its time), then `exiftool -fast2 -r` reading the same
// tree's metadata.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "album/photo_scan.h"
#include "album/photo_search.h"
#include "bench_support.h"
#include "core/text16.h"

namespace {

constexpr int kSearchRecords = 1000000;
constexpr int kRecords = 100000;
constexpr int kFolders = 100;

std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<uint8_t> SyntheticDatabase()
{
    static const char16_t* const kWords[] = {u"cat", u"dog", u"sea", u"beach", u"family", u"snow", u"city", u"party"};
    static const char* const kMakes[] = {"Canon", "NIKON CORPORATI", "SONY", "FUJIFILM", "Apple"};
    std::mt19937 random(7);
    std::vector<uint8_t> file{kPhotoDatabaseVersion};
    for (int k = 0; k < kSearchRecords; ++k) {
        PhotoRecordData record;
        PhotoRecord& h = record.header;
        h.marker = kPhotoRecordMarker;
        h.lengthWord = kPhotoRecordLiveBit;
        h.width = static_cast<uint16_t>(1000 + random() % 5000);
        h.height = static_cast<uint16_t>(1000 + random() % 5000);
        h.dateWord = 1u | (2015u + random() % 10) << 10 | (1u + random() % 28) << 5 | (1u + random() % 12) << 1;
        h.isoBy50 = static_cast<uint8_t>(1 + random() % 64);
        h.fNumberBy10 = static_cast<uint8_t>(18 + random() % 200);
        h.exposureNumerator = 1;
        h.exposureDenominator = static_cast<uint16_t>(30 + random() % 4000);
        std::strcpy(h.make, kMakes[random() % 5]);
        h.latitude = -60.0 + (random() % 120000) / 1000.0;
        h.longitude = -170.0 + (random() % 340000) / 1000.0;
        char name[96];
        std::snprintf(name, sizeof(name), "/home/user/Pictures/%d/%02d/IMG_%06d.JPG", 2015 + k % 10, k % 12 + 1, k);
        record.path = Utf8ToUtf16(name);
        for (int w = 0, n = static_cast<int>(random() % 4); w < n; ++w) {
            if (w > 0) record.tags += u' ';
            record.tags += kWords[random() % 8];
        }
        h.pathHash = HashPhotoPath(record.path);
        record.UpdateLengths();
        const auto bytes = record.Bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

CriteriaSlot Slot(int32_t mode, int32_t a, int32_t b, std::u16string_view text = {})
{
    CriteriaSlot slot{};
    slot.mode = mode;
    slot.a = a;
    slot.b = b;
    text.copy(slot.text, text.size());
    return slot;
}

void RunSearch(benchmark::State& state, CSearchNode* node)
{
    static const std::vector<uint8_t> file = SyntheticDatabase();
    if (!PhotoDatabase::LoadFromBytes(file.data(), file.size()) || PhotoDatabase::RecordCount() != kSearchRecords) {
        state.SkipWithError("database not built");
        return;
    }
    state.SetLabel("load " + LoadText());
    // As the search page asks: every match listed, no progress.
    int found = 0;
    std::vector<double> rounds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = SearchPhotoDatabase(node, {[](std::u16string_view path, int type) { benchmark::DoNotOptimize(path); },
                                           {}});
        rounds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(rounds.back());
    }
    if (found >= kMaxSearchMatches) state.SkipWithError("the search stopped at the cap: not a whole walk");
    state.counters["matches"] = found;
    state.counters["records"] = kSearchRecords;
    state.counters["median_ms"] = Median(rounds) * 1000;
    state.counters["goal_ms"] = 100;
    PhotoDatabase::Clear();
}

// A day with a tag: every record is tested, few match.
void BM_SearchDayAndTag(benchmark::State& state)
{
    CSearchNode node;
    node.hasCriteria = 1;
    node.criteria.slots[kSlotDate] = Slot(kCriteriaDateRange, 20240612, 20240613);
    const std::u16string_view tag = u"beach";
    tag.copy(node.criteria.tagWords, tag.size());
    RunSearch(state, &node);
}
BENCHMARK(BM_SearchDayAndTag)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Text conditions on every record: file name and make words, an ISO range and a place.
void BM_SearchWordsAndPlace(benchmark::State& state)
{
    CSearchNode node;
    node.hasCriteria = 1;
    node.criteria.slots[kSlotFileName] = Slot(kCriteriaWords, 0, 0, u"IMG 7");
    node.criteria.slots[kSlotMake] = Slot(kCriteriaWords, 0, 0, u"Canon");
    node.criteria.slots[kSlotIso] = Slot(kCriteriaRange, 2, 4);
    node.criteria.slots[kSlotLatitude] = Slot(kCriteriaNear, -338688, 50000);
    RunSearch(state, &node);
}
BENCHMARK(BM_SearchWordsAndPlace)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// 100 folders of 1000 links to a small tagged JPEG, scanned once so that every photo has its
// record; removed at exit.
struct PhotoTree {
    std::filesystem::path root;
    std::filesystem::path photos;
    std::string error;

    PhotoTree()
    {
        root = MakeBenchFolder("album-bench");
        if (root.empty()) {
            error = "no temporary folder";
            return;
        }
        photos = root / "photos";
        const auto base = root / "base.jpg";
        if (!RunCommand({"convert", "-size", "64x48", "xc:gray", "-strip", base.string()}) ||
            !RunCommand({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS", "-ISO=200",
                         "-DateTimeOriginal=2024:06:12 10:00:00", "-GPSLatitude=33.8", "-GPSLatitudeRef=S",
                         "-GPSLongitude=151.2", "-GPSLongitudeRef=E", base.string()})) {
            error = "convert or exiftool failed";
            return;
        }
        // One copy of the photo per folder: a file takes at most 65000 links.
        for (int f = 0; f < kFolders; ++f) {
            const auto folder = photos / ("folder" + std::to_string(f));
            const auto copy = root / ("base" + std::to_string(f) + ".jpg");
            std::error_code failed;
            std::filesystem::create_directories(folder, failed);
            std::filesystem::copy_file(base, copy, failed);
            if (failed) {
                error = "cannot copy the photo";
                return;
            }
            for (int k = 0; k < kRecords / kFolders; ++k) {
                const auto link = folder / ("IMG_" + std::to_string(k) + ".jpg");
                if (::link(copy.c_str(), link.c_str()) != 0) {
                    error = "cannot make the tree";
                    return;
                }
            }
        }
        PhotoDatabase::SetFilePath(root / "PhotoScan.db");
        PhotoDatabase::LoadFromBytes(nullptr, 0);
        CPhotoScanThread scan;
        scan.SetKeepRunning([] { return true; });
        scan.ScanIndexedFolders({PathToUtf16(photos)});
        if (PhotoDatabase::RecordCount() != kRecords) error = "first scan did not index every photo";
    }
    ~PhotoTree()
    {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

PhotoTree& Tree()
{
    static PhotoTree tree;
    return tree;
}

// Ours, then `find` printing every file's size and last-write time (it reads each file's status,
// as the rescan must), round by round; the iteration's time is ours.
void BM_RescanUnchangedTreeBesideFind(benchmark::State& state)
{
    PhotoTree& tree = Tree();
    if (!tree.error.empty()) {
        state.SkipWithError(tree.error.c_str());
        return;
    }
    state.SetLabel("load " + LoadText());
    CPhotoScanThread scan;
    scan.SetKeepRunning([] { return true; });
    const std::vector<std::string> find = {"find", tree.photos.string(), "-type", "f", "-printf", "%s %T@\n"};
    std::vector<double> ours, peer;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool ran = scan.ScanIndexedFolders({PathToUtf16(tree.photos)});
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(ours.back());
        if (!ran || scan.recordCounter != 0 || PhotoDatabase::RecordCount() != kRecords) {
            state.SkipWithError("rescan opened photos or lost records");
            return;
        }
        start = std::chrono::steady_clock::now();
        if (!RunCommand(find)) {
            state.SkipWithError("find failed");
            return;
        }
        peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double m = Median(ours), p = Median(peer);
    state.counters["files"] = kRecords;
    state.counters["ours_med_ms"] = m * 1000;
    state.counters["find_med_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? m / p : 0;
    state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_RescanUnchangedTreeBesideFind)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// exiftool reads every file's metadata (its quickest mode): one round, it takes minutes.
void BM_PeerExiftoolFast2(benchmark::State& state)
{
    PhotoTree& tree = Tree();
    if (!tree.error.empty() || !ToolAvailable({"exiftool", "-ver"})) {
        state.SkipWithError(tree.error.empty() ? "exiftool missing" : tree.error.c_str());
        return;
    }
    TimeCommand(state, {"exiftool", "-fast2", "-r", "-q", tree.photos.string()}, "exiftool failed");
    state.counters["files"] = kRecords;
}
BENCHMARK(BM_PeerExiftoolFast2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
