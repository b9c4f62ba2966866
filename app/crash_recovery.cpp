#include "app/crash_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "app/edit_page.h"
#include "app/editor_pages.h"
#include "app/main_window.h"
#include "app/temp_files.h"
#include "core/document.h"
#include "core/scoped_fd.h"
#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"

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

void WatchPage(CSEditPage* page)
{
    HistoryStore& history = page->History();
    if (!history.onStepRecorded.target<StepSaver>())
        history.onStepRecorded = StepSaver{page};
    if (!history.onRestarted.target<RestartSaver>())
        history.onRestarted = RestartSaver{std::move(history.onRestarted)};
}

void Log(const std::string& line) { WriteLogLine(&Resources, line.c_str()); }

// Checks the history file of a page: a regular file, opened read-only without following a link,
// with every step's data inside it.
bool HistoryFileHolds(const CrashPage& page, std::string* why)
{
    ScopedFd fd(::open(page.historyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "the history file " + page.historyPath.string() + " cannot be opened as a file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    for (const HistoryStep& step : page.steps) {
        if (static_cast<uint64_t>(step.dataOffset) + step.dataSize > size) {
            *why = "a step of " + page.historyPath.string() + " lies beyond the end of its file";
            return false;
        }
    }
    return true;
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
    for (int i = 0; i < window->mainTabs.PageCount(); ++i) {
        CSTabPage* tab = window->mainTabs.PageAt(i);
        if (!tab || !(tab->flags.load() & kEditPageFlag))
            continue;
        auto* page = static_cast<CSEditPage*>(tab);
        WatchPage(page);
        sources.push_back({page->History().Path(), &page->History().Steps()});
    }
    std::string error;
    if (!WriteCrashFile(window->crashFile, sources, &error))
        Log("The crash file was not written: " + error);
}

namespace {

// The crash file and what a write cut short may have left next to it.
void RemoveCrashFile(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::path half = file;
    half += ".new";
    fs::remove(half, ignored);
}

}  // namespace

int RecoverCrashFile(const fs::path& file)
{
    const CrashFileContents contents = ReadCrashFile(file);
    if (!contents.error.empty())
        Log("Crash recovery: " + contents.error);
    int opened = 0;
    for (const CrashPage& page : contents.pages) {
        std::string why;
        if (!HistoryFileHolds(page, &why)) {
            Log("Crash recovery skips a page: " + why);
            continue;
        }
        auto doc = std::make_unique<COVDoc>();
        {
            HistoryStore store;
            store.Adopt(page.historyPath, doc.get(), page.steps);
            if (!store.GoToHistoryStep(store.Count() - 1, false)) {
                Log("Crash recovery skips a page whose history cannot be replayed: " + store.Error());
                continue;
            }
        }
        const std::u16string path = ClampedText16(doc->path, kDocPathLength);
        const int before = MainWindow() ? MainWindow()->mainTabs.PageCount() : 0;
        OpenInEditor(path, kOpenRecovered, doc.get(), kNoCutout);
        if (MainWindow() && MainWindow()->mainTabs.PageCount() > before)
            ++opened;
        doc->Clear();
    }
    RemoveCrashFile(file);
    if (opened > 0)
        SaveRecoveryFile();
    return opened;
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
        if (!lock.Locked())
            continue;
        const CrashFileContents probe = ReadCrashFile(file);
        if (probe.pages.empty()) {
            // Torn or empty: there is nothing to offer, and it would stand in the way for ever.
            Log("Crash recovery: a crash file that cannot be used is removed: " + probe.error);
            RemoveCrashFile(file);
            continue;
        }
        const char16_t* text = Resources.Text(u"crashfound");
        if (ShowMessageBox(text ? text : u"", kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId) {
            RemoveCrashFile(file);
            continue;
        }
        opened += RecoverCrashFile(file);
    }
    return opened;
}

void InstallCrashRecoveryHooks() { SaveRecoveryFileHook() = [] { SaveRecoveryFile(); }; }
