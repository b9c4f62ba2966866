#include "app/crash_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "core/block_stream.h"
#include "core/document.h"
#include "core/scoped_fd.h"
#include "core/safe_file.h"
#include "core/text16.h"
#include "platform/ui_application.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace fs = std::filesystem;

namespace {

// The page's own step hook, followed by a rewrite of the crash file. Recognised by its type, so a
// page is wrapped once.
struct StepSaver {
    CSEditPage* page;
    void operator()(int index) const
    {
        page->NoteStepRecorded(index);
        SaveRecoveryFile();
    }
};

// A fresh history file replaced the page's old one: the list must name the new file.
struct RestartSaver {
    std::function<void()> inner;
    void operator()() const
    {
        if (inner)
            inner();
        SaveRecoveryFile();
    }
};

// A redo branch was cut: the list must stop naming its steps before the next step's data is
// written over theirs. A write that then fails (a full disk) leaves a list that still replays.
struct CutSaver {
    std::function<void()> inner;
    void operator()() const
    {
        if (inner)
            inner();
        SaveRecoveryFile();
    }
};

// An undo, a redo or a jump: the list must name the step the page shows, which a recovery brings
// back.
struct MoveSaver {
    std::function<void()> inner;
    void operator()() const
    {
        if (inner)
            inner();
        SaveRecoveryFile();
    }
};

void WatchPage(CSEditPage* page)
{
    HistoryStore& history = page->History();
    if (!history.onMoved.target<MoveSaver>())
        history.onMoved = MoveSaver{std::move(history.onMoved)};
    if (!history.onStepRecorded.target<StepSaver>())
        history.onStepRecorded = StepSaver{page};
    if (!history.onRestarted.target<RestartSaver>())
        history.onRestarted = RestartSaver{std::move(history.onRestarted)};
    if (!history.onStepsCut.target<CutSaver>())
        history.onStepsCut = CutSaver{std::move(history.onStepsCut)};
}

void Log(const std::string& line) { WriteLogLine(&Resources, line.c_str()); }

std::u16string TextOr(const char16_t* key, const char16_t* fallback)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : fallback;
}

// Whether the user has been told that the list cannot be written since it last could be: once per
// run of failures, not at every step of a full disk.
bool& ListFailureTold()
{
    static bool told = false;
    return told;
}

// Tells the user, once, that the list cannot be written: until it can be again, a crash would lose
// the latest edits. Posted, since a list is written from inside a step's bookkeeping.
void TellListNotWritten(const fs::path& file, const std::string& error)
{
    if (ListFailureTold())
        return;
    ListFailureTold() = true;
    const std::u16string text = FormatText(
        TextOr(u"crashlistfailed",
               u"The list that brings back the photos being edited after an unexpected stop cannot be written in "
               u"%s (%s). Should the program stop now, the latest edits would be lost. Free some space on that disk."),
        {PathToUtf16(file.parent_path()), Utf8ToUtf16(error)});
    PostToUiThread([text] { ShowMessageBox(text.c_str(), kMessageIconWarning, kMessageButtonsOk); });
}

// What tells one set of stored masks from another: their records and their pixels. The caller holds
// the document's lock.
uint64_t StoredMasksFingerprint(const COVDoc& doc)
{
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ doc.masks.size();
    const auto mix = [&hash](uint64_t value) {
        hash = (hash ^ value) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    };
    for (const auto& mask : doc.masks) {
        for (char16_t unit : mask->name)
            mix(unit);
        mix((uint64_t{static_cast<uint32_t>(mask->x)} << 32) | static_cast<uint32_t>(mask->y));
        mix((uint64_t{static_cast<uint32_t>(mask->canvasWidth)} << 32) | static_cast<uint32_t>(mask->canvasHeight));
        const PixelBuffer& plane = mask->mask;
        mix((uint64_t{static_cast<uint32_t>(plane.width)} << 32) | static_cast<uint32_t>(plane.height));
        if (!plane.data)
            continue;
        const size_t bytes = static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, plane.data + i, 8);
            mix(word);
        }
        for (; i < bytes; ++i)
            mix(plane.data[i]);
    }
    return hash;
}

// The stored masks each page's list entry holds, by the page's history file: encoded again only
// when they changed, and kept for a page while its document is swapped out of memory (its masks
// cannot change then).
struct KeptMasks {
    uint64_t fingerprint = 0;
    std::vector<uint8_t> bytes;
};

std::map<fs::path, KeptMasks>& KeptMasksByHistory()
{
    static std::map<fs::path, KeptMasks> kept;
    return kept;
}

const std::vector<uint8_t>* StoredMasksOf(CSEditPage* page)
{
    std::map<fs::path, KeptMasks>& kept = KeptMasksByHistory();
    const fs::path& key = page->History().Path();
    if (page->IsSwappedOut()) {
        const auto found = kept.find(key);
        return found == kept.end() ? nullptr : &found->second.bytes;
    }
    COVDoc& doc = page->Document();
    uint64_t fingerprint = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        if (doc.masks.empty()) {
            kept.erase(key);
            return nullptr;
        }
        fingerprint = StoredMasksFingerprint(doc);
    }
    KeptMasks& entry = kept[key];
    if (entry.bytes.empty() || entry.fingerprint != fingerprint) {
        entry.fingerprint = fingerprint;
        entry.bytes = EncodeStoredMasks(&doc);
    }
    return &entry.bytes;
}

// Holds the lock of an ended instance's folder while its files are used.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW))
    {
        locked_ = fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
    }
    bool Locked() const { return locked_; }

private:
    ScopedFd fd_;
    bool locked_ = false;
};

}  // namespace

void SaveRecoveryFile()
{
    COrvelleDlg* window = MainWindow();
    if (!window || window->pluginMode != 0)
        return;
    if (window->crashFile.empty()) {
        const fs::path folder = ProcessTempFolder().InstanceFolder();
        if (folder.empty())
            return;
        window->crashFile = folder / kCrashFileName;
    }
    std::vector<CrashPageSource> sources;
    // A step still being written is listed once its data is in the file (its page saves again then).
    std::vector<std::vector<HistoryStep>> recorded;
    recorded.reserve(static_cast<size_t>(window->mainTabs.PageCount()));
    std::set<fs::path> listed;
    for (int i = 0; i < window->mainTabs.PageCount(); ++i) {
        CSTabPage* tab = window->mainTabs.PageAt(i);
        if (!tab || !(tab->flags.load() & kEditPageFlag))
            continue;
        auto* page = static_cast<CSEditPage*>(tab);
        WatchPage(page);
        const HistoryStore& history = page->History();
        const std::vector<uint8_t>* masks = StoredMasksOf(page);
        listed.insert(history.Path());
        if (history.StepPending()) {
            recorded.emplace_back(history.Steps().begin(), history.Steps().begin() + history.RecordedCount());
            sources.push_back({history.Path(), &recorded.back()});
        } else {
            sources.push_back({history.Path(), &history.Steps()});
        }
        // The step being written is not in the list: a page showing it comes back at the one before.
        sources.back().current = std::min(history.CurrentIndex(), history.RecordedCount() - 1);
        sources.back().documentPath = PathFromUtf16(ClampedText16(page->Document().path, kDocPathLength));
        sources.back().pathIsProposal = page->Document().pathIsProposal != 0;
        sources.back().recordSource = page->recordSource;
        sources.back().storedMasks = masks;
    }
    std::map<fs::path, KeptMasks>& kept = KeptMasksByHistory();
    for (auto it = kept.begin(); it != kept.end();)
        it = listed.count(it->first) ? std::next(it) : kept.erase(it);
    std::string error;
    if (!WriteCrashFile(window->crashFile, sources, &error)) {
        Log("The crash file was not written: " + error);
        TellListNotWritten(window->crashFile, error);
        return;
    }
    ListFailureTold() = false;
}

namespace {

// The crash file and what a write cut short may have left next to it.
void RemoveCrashFile(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(NewCrashFile(file), ignored);
}

// Once the user answered, or the list turned out unusable, nothing reads the ended run's files
// again: a rebuilt page has a fresh history of its own, and the run's other temporary files (the
// history of a page its list could not hold, a cut-out's undo log, a page swapped out of memory)
// belong to no one. They go with the list instead of waiting days for the purge, and so does the
// ended instance's folder; a file that is not one of the program's temporary files keeps it. The
// listed histories are among them: the reader made sure they lie directly in the folder.
void RemoveEndedRun(const fs::path& file)
{
    RemoveCrashFile(file);
    std::error_code ignored;
    const fs::path folder = file.parent_path();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().extension() == kTempSuffix && !entry.is_directory(ignored))
            fs::remove(entry.path(), ignored);
    fs::remove(folder, ignored);  // fails, harmlessly, unless the folder is empty
}

// Moves an ended run's folder to "kept-<its name>" beside it (a number added when that is taken),
// out of reach of the offer and of the purge. Returns where, or empty when it could not be moved (it
// then stays where it is and is offered again at the next start).
fs::path KeepRunAside(const fs::path& folder)
{
    for (int n = 1; n <= 100; ++n) {
        fs::path kept = folder.parent_path() / (kKeptRunPrefix + folder.filename().string());
        if (n > 1)
            kept += "-" + std::to_string(n);
        const int failed = RenameNoReplace(folder, kept);
        if (failed == 0)
            return kept;
        if (failed != EEXIST && failed != ENOTEMPTY)
            return {};
    }
    return {};
}

}  // namespace

namespace {

// How a page is named to the user: the photo it showed, or its place in the list.
std::u16string PageName(const fs::path& shownPath, const fs::path& listedPath, const fs::path& recordSource,
                        size_t listIndex)
{
    for (const fs::path* named : {&shownPath, &listedPath, &recordSource})
        if (!named->filename().empty())
            return PathToUtf16(named->filename());
    return FormatText(TextOr(u"crashpage", u"page %d"), {static_cast<int>(listIndex + 1)});
}

std::u16string NotBackLine(const std::u16string& name, HistoryFault fault)
{
    switch (fault) {
    case HistoryFault::kMissing:
        return FormatText(TextOr(u"crashpagemissing", u"%s could not be brought back: its undo history is missing."),
                          {name});
    case HistoryFault::kUnreadable:
        return FormatText(
            TextOr(u"crashpageunreadable", u"%s could not be brought back: its undo history cannot be read."), {name});
    default:
        return FormatText(TextOr(u"crashpagedamaged", u"%s could not be brought back: its undo history is damaged."),
                          {name});
    }
}

// What the user learns after a recovery, one line each: the pages that did not come back and why,
// those that came back at an earlier step than the one they showed or without their stored masks,
// damage to the list, and where what did not come back is kept.
struct RecoveryReport {
    std::vector<std::u16string> lines;

    void Show() const
    {
        std::u16string text;
        for (const std::u16string& line : lines)
            text += (text.empty() ? u"" : u"\n") + line;
        if (text.empty())
            return;
        // The box holds so much; the log has each page.
        if (text.size() >= kMessageTextCapacity)
            text = text.substr(0, kMessageTextCapacity - 4) + u"...";
        ShowMessageBox(text.c_str(), kMessageIconWarning, kMessageButtonsOk);
    }
};

// Keeps an ended run's folder aside after a recovery that did not bring everything back as it was:
// the histories of the pages that did come back go, and all else stays. Returns where it is kept,
// or the folder itself when it could not be moved (then nothing in it is removed: it is offered
// again at the next start rather than lose what did not come back).
fs::path KeepWhatDidNotComeBack(const fs::path& file, const std::vector<fs::path>& back)
{
    const fs::path kept = KeepRunAside(file.parent_path());
    if (kept.empty()) {
        Log("Crash recovery could not keep the ended run's folder aside: " + file.parent_path().string());
        return file.parent_path();
    }
    std::error_code ignored;
    for (const fs::path& history : back)
        fs::remove(kept / history.filename(), ignored);
    fs::remove(kept / NewCrashFile(file).filename(), ignored);
    return kept;
}

}  // namespace

int RecoverCrashFile(const fs::path& file)
{
    const CrashFileContents contents = ReadCrashFile(file);
    if (!contents.error.empty())
        Log("Crash recovery: " + contents.error);
    RecoveryReport report;
    int opened = 0;
    std::vector<CSEditPage*> rebuilt;
    // The histories of pages that came back at the step they showed, with their stored masks.
    std::vector<fs::path> back;
    bool allBack = !contents.damaged && !contents.rejected;
    for (const LostCrashPage& lost : contents.lostPages) {
        report.lines.push_back(FormatText(
            TextOr(u"crashpageunlisted", u"%s could not be brought back: its entry in the list of the photos that were "
                                         u"being edited is damaged."),
            {PageName({}, lost.documentPath, {}, lost.listIndex)}));
        allBack = false;
    }
    for (const CrashPage& page : contents.pages) {
        std::string why;
        HistoryFault fault = HistoryFault::kNone;
        const size_t usable = std::min(StepsTheFileHolds(page, &why, &fault), page.current + 1);
        if (usable == 0) {
            Log("Crash recovery skips a page: " + why);
            report.lines.push_back(NotBackLine(PageName({}, page.documentPath, page.recordSource, page.listIndex), fault));
            allBack = false;
            continue;
        }
        std::unique_ptr<COVDoc> doc;
        const int shown = RebuildAtLastGoodStep(page, usable, &doc, &why);
        if (shown < 0) {
            Log("Crash recovery skips a page whose history cannot be replayed: " + why);
            report.lines.push_back(NotBackLine(PageName({}, page.documentPath, page.recordSource, page.listIndex),
                                               HistoryFault::kDamaged));
            allBack = false;
            continue;
        }
        const std::u16string path = ClampedText16(doc->path, kDocPathLength);
        const std::u16string name = PageName(PathFromUtf16(path), page.documentPath, page.recordSource, page.listIndex);
        bool whole = true;
        if ((!page.storedMasks.empty() && !DecodeStoredMasks(page.storedMasks, doc.get())) || page.masksLost) {
            Log("Crash recovery brings a page back without its stored masks, whose record is damaged");
            report.lines.push_back(FormatText(
                TextOr(u"crashnomasks", u"%s came back without its stored masks, which could not be read."), {name}));
            whole = false;
        }
        if (static_cast<size_t>(shown) < page.current) {
            Log("Crash recovery brings a page back at step " + std::to_string(shown) + " of " +
                std::to_string(page.current + 1) + ": " + why);
            report.lines.push_back(FormatText(
                TextOr(u"crashearlier", u"%s came back as it was at the step \"%s\", %d of %d; the steps after it "
                                        u"could not be read."),
                {name, ClampedText16(page.steps[static_cast<size_t>(shown)].label, kStepLabelUnits), shown + 1,
                 static_cast<int>(page.current + 1)}));
            whole = false;
        }
        // A page that no file held still holds none: it asks before replacing a file of its name
        // and takes its metadata from the photo it was made from, as before the crash.
        doc->pathIsProposal = page.pathIsProposal ? 1 : 0;
        const int before = MainWindow() ? MainWindow()->mainTabs.PageCount() : 0;
        OpenInEditor(path, kOpenRecovered, doc.get(), kNoCutout, page.recordSource);
        if (MainWindow() && MainWindow()->mainTabs.PageCount() > before) {
            ++opened;
            if (CSEditPage* shownPage = MainWindow()->GetActiveEditPage()) {
                rebuilt.push_back(shownPage);
                // Taken while the page is current: opening the next one may swap it out.
                StoredMasksOf(shownPage);
            }
            if (whole)
                back.push_back(page.historyPath);
            else
                allBack = false;
        } else {
            allBack = false;
        }
        doc->Clear();
    }
    if (contents.endedEarly)
        report.lines.push_back(FormatText(
            TextOr(u"crashlistdamaged", u"The list of the photos that were being edited is damaged: %d came back from "
                                        u"it, and any others it held could not be brought back."),
            {static_cast<int>(contents.pages.size())}));
    if (contents.entriesDropped)
        report.lines.push_back(TextOr(u"crashmaskslost", u"The stored masks of the photos that were being edited "
                                                          u"could not be read; the photos came back without them."));
    // The ended run's files go only once this run's own list can name every rebuilt page: a
    // photo-sized page's first step is written in the background, and a crash before it lands
    // would otherwise find the work in neither run's list.
    for (CSEditPage* page : rebuilt)
        if (IsSpriteAlive(page))
            page->History().FinishPendingStep();
    if (opened > 0)
        SaveRecoveryFile();
    if (allBack) {
        RemoveEndedRun(file);
    } else {
        const fs::path kept = KeepWhatDidNotComeBack(file, back);
        Log("Crash recovery keeps what did not come back in " + kept.string());
        report.lines.push_back(FormatText(TextOr(u"crashkept", u"What did not come back as it was, and the list of the "
                                                               u"photos that were being edited, are kept in %s."),
                                          {PathToUtf16(kept)}));
    }
    report.Show();
    return opened;
}

namespace {

// An ended run's list once a write that a kill cut short is settled: empty (the run's files gone,
// none of them listed) when there is none, else the list's path.
fs::path EndedRunList(const fs::path& file)
{
    if (SettleInterruptedWrite(file))
        return file;
    Log("Crash recovery: an ended run left no whole list; its files go: " + file.parent_path().string());
    RemoveEndedRun(file);
    return {};
}

}  // namespace

std::vector<fs::path> WaitingRecoveries()
{
    std::vector<fs::path> waiting;
    const fs::path own = ProcessTempFolder().InstanceFolder();
    if (own.empty())
        return waiting;
    for (const fs::path& file : FindCrashFiles(own.parent_path(), own)) {
        FolderLock lock(file.parent_path());
        if (lock.Locked() && !EndedRunList(file).empty() && !ReadCrashFile(file).pages.empty())
            waiting.push_back(file);
    }
    return waiting;
}

int RecoverAfterCrash()
{
    COrvelleDlg* window = MainWindow();
    if (!window || window->pluginMode != 0)
        return 0;
    const fs::path own = ProcessTempFolder().InstanceFolder();
    if (own.empty())
        return 0;
    int opened = 0;
    for (const fs::path& file : FindCrashFiles(own.parent_path(), own)) {
        // A folder whose lock is held belongs to a running instance (or one recovering it now).
        FolderLock lock(file.parent_path());
        if (!lock.Locked() || EndedRunList(file).empty())
            continue;
        const CrashFileContents probe = ReadCrashFile(file);
        if (probe.pages.empty()) {
            // Nothing can be read of it, yet its run's histories may hold work that no list names
            // now: they are kept aside, where nothing offers or purges them, and the user is told.
            const fs::path kept = KeepRunAside(file.parent_path());
            const fs::path where = kept.empty() ? file.parent_path() : kept;
            Log("Crash recovery: a crash file that cannot be read is kept with its run's files in " + where.string() +
                ": " + probe.error);
            const std::u16string text = FormatText(
                TextOr(u"crashunreadable", u"The program did not close properly last time, but the list of the "
                                           u"photos that were being edited cannot be read. Their files are kept in %s."),
                {PathToUtf16(where)});
            ShowMessageBox(text.c_str(), kMessageIconWarning, kMessageButtonsOk);
            continue;
        }
        const char16_t* text = Resources.Text(u"crashfound");
        if (ShowMessageBox(text ? text : u"", kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId) {
            RemoveEndedRun(file);
            continue;
        }
        opened += RecoverCrashFile(file);
    }
    return opened;
}

std::vector<uint8_t> EncodeStoredMasks(COVDoc* doc)
{
    // The masks are lent to a document of the same size without layers, whose block holds them as a
    // project file does, and given back.
    COVDoc holder;
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    if (doc->masks.empty())
        return {};
    holder.width = doc->width;
    holder.height = doc->height;
    holder.masks.swap(doc->masks);
    MemoryBlockStream out;
    const bool stored = holder.Serialize(&out, false, true);
    doc->masks.swap(holder.masks);
    return stored ? out.Written() : std::vector<uint8_t>();
}

bool DecodeStoredMasks(const std::vector<uint8_t>& bytes, COVDoc* doc)
{
    COVDoc holder;
    MemoryBlockStream in(bytes.data(), bytes.size());
    if (!holder.Serialize(&in, true, true) || !holder.layers.empty() || in.Remaining() != 0)
        return false;
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    doc->masks.swap(holder.masks);
    return true;
}

void InstallCrashRecoveryHooks(AppServices& services)
{
    services.saveRecoveryFile = [] { SaveRecoveryFile(); };
    services.recoverAfterCrash = [] { return RecoverAfterCrash(); };
}
