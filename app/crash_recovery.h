// Crash recovery: the crash file lists every open editor page's history file and its steps, so that
// work open when the program died can be rebuilt at the next start.
//
// Each running instance writes its crash file "OVStatus.flg" into its own locked temporary folder,
// next to the history files it names, always to a new file renamed over the old one: a kill while
// writing leaves the previous list whole, never a mix of two. A clean exit deletes it. At start the
// program looks into the folders of instances that are no longer running (their lock is free), takes
// such a folder's lock for the time of the recovery, and offers to reopen what the file lists.
//
// After the pages the file may hold what each page keeps outside its history, in tagged entries: the
// marker "DVX1", then for each listed page in order a u16 entry count and its entries, each a u16
// tag, a u32 size and that many bytes. Tag 1 holds the page's stored masks (the masks panel's), as
// a document block without layers; the history holds only layers. A reader skips tags it does not
// know.
//
// Reading trusts nothing: counts are bounded (1 to 256 pages, 1 to 256 steps), a file whose records
// run past its end is read up to the last page it holds whole, damaged entries after the pages are
// left out (the pages come back without them), every history path must name a regular file in the
// same folder as the crash file, opened read-only, and only the steps before the first whose data
// lies outside that file are used. Parameter blocks that lived on the heap of the crashed run are
// gone: such steps are no longer replayable. Only the rename of a complete new file ever replaces a
// list, so damage means the disk's, not a write cut short.
//
// Nothing is dropped without a word: after a recovery the user is told which pages did not come
// back and which came back at an earlier step than the last, or without their stored masks; a list
// of which nothing can be read is said to be so, and its run's folder is kept aside ("kept-" and the
// folder's name, beside it), never offered again nor purged.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/history_store.h"

struct AppServices;
class COVDoc;

constexpr const char* kCrashFileName = "OVStatus.flg";
// An ended run's folder whose list could not be read is renamed with this in front, and kept.
constexpr const char* kKeptRunPrefix = "kept-";
constexpr int kCrashMaxPages = 256;
constexpr int kCrashMaxSteps = 256;
constexpr size_t kCrashPathBytes = 1024;
constexpr size_t kCrashPathUnits = kCrashPathBytes / 2;
// After a page's steps: its flags (u16) and the photo its metadata came from (a path field), for a
// page whose document's path only proposes a name.
constexpr uint16_t kCrashPagePathIsProposal = 1;
constexpr size_t kCrashPageTailBytes = 2 + kCrashPathBytes;
// Most bytes the pages' tagged entries may take together.
constexpr size_t kCrashExtrasMaxBytes = size_t{256} << 20;
// Largest crash file worth reading: every page at its most steps, and the pages' entries.
constexpr size_t kCrashFileMaxBytes =
    2 + static_cast<size_t>(kCrashMaxPages) *
            (kCrashPathBytes + 2 + kCrashMaxSteps * kHistoryStepBytes + kCrashPageTailBytes) +
    kCrashExtrasMaxBytes;
constexpr char kCrashExtrasMarker[4] = {'D', 'V', 'X', '1'};
constexpr uint16_t kCrashEntryStoredMasks = 1;

struct CrashPage {
    std::filesystem::path historyPath;
    std::vector<HistoryStep> steps;
    // The document's path only proposes a name (COVDoc::pathIsProposal), and its metadata came
    // from recordSource (empty: none).
    bool pathIsProposal = false;
    std::filesystem::path recordSource;
    // The page's stored masks (EncodeStoredMasks); empty when it has none.
    std::vector<uint8_t> storedMasks;
};

struct CrashFileContents {
    std::vector<CrashPage> pages;
    // A count outside its range, or a page cut short or damaged, ended the list; the pages before
    // it are kept.
    bool endedEarly = false;
    // The pages' tagged entries were damaged (cut, miscounted, unknown bytes after the pages or
    // after the entries): every page is kept without them.
    bool entriesDropped = false;
    // Not one page could be read (too short, the first page cut or outside the folder); pages is
    // empty.
    bool rejected = false;
    std::string error;
};

// One page as the writer sees it.
struct CrashPageSource {
    std::filesystem::path historyPath;
    const std::vector<HistoryStep>* steps = nullptr;
    bool pathIsProposal = false;
    std::filesystem::path recordSource;
    const std::vector<uint8_t>* storedMasks = nullptr;  // null or empty: none
};

// A document's stored masks as a document block without layers, or empty when it has none (or they
// cannot be stored). Takes the document's lock.
std::vector<uint8_t> EncodeStoredMasks(COVDoc* doc);
// Puts the stored masks of such a block into doc in place of its own; false (doc unchanged) when the
// block is damaged.
bool DecodeStoredMasks(const std::vector<uint8_t>& bytes, COVDoc* doc);

// How many of a page's first steps have their data inside its history file, which must be a regular
// file (opened read-only, a link not followed): 0, with *why, when none or there is no such file.
size_t StepsTheFileHolds(const CrashPage& page, std::string* why);
// Rebuilds a page's document in *doc at the last of its first `usable` steps that replays. The list
// may name steps whose data a later write spoiled (one cut short by a full disk, or a list written
// by a build that did not drop a cut redo branch first); what lies before them is still whole.
// Returns the step shown, or -1 (*doc empty) with *why when not even the first replays.
int RebuildAtLastGoodStep(const CrashPage& page, size_t usable, std::unique_ptr<COVDoc>* doc, std::string* why);

// How many of a page's newest steps its entry lists: all of them up to 256; of a longer history,
// the newest 256 or fewer that begin at a whole-document step (a replay starts at one); 0 when
// there is none among them.
size_t CrashListedSteps(const std::vector<HistoryStep>& steps);
// The bytes of a crash file, each page with its listed steps. Pages with nothing to list or with a
// path that does not fit are left out (a reader would stop at them and lose the pages after them);
// a record source too long for its field is left empty.
std::vector<uint8_t> EncodeCrashFile(const std::vector<CrashPageSource>& pages);
// Parses crash file bytes; history paths must lie directly in `folder`.
CrashFileContents ParseCrashFile(const uint8_t* data, size_t size, const std::filesystem::path& folder);
// Reads the crash file at `file` (a regular file, opened read-only, at most kCrashFileMaxBytes).
CrashFileContents ReadCrashFile(const std::filesystem::path& file);
// Writes the crash file through a new file in the same folder and a rename. False with *error.
bool WriteCrashFile(const std::filesystem::path& file, const std::vector<CrashPageSource>& pages, std::string* error);

// Crash files of instances that are no longer running: "OVStatus.flg" in subfolders of `root`
// other than `ownFolder` and those kept aside.
std::vector<std::filesystem::path> FindCrashFiles(const std::filesystem::path& root,
                                                  const std::filesystem::path& ownFolder);

// The crash files of ended instances whose lists name pages to rebuild (the instance's folder not
// held by a running one): what RecoverAfterCrash would offer.
std::vector<std::filesystem::path> WaitingRecoveries();

// Rewrites the main window's crash file with its editor pages in tab order, or deletes it when none
// is open. Nothing in a host plug-in mode. A failure is logged, and the user is told once (a box
// posted to the event loop) until a write succeeds again.
void SaveRecoveryFile();
// Offers the crash files of ended instances ("crashfound", Yes/No); Yes rebuilds every listed page
// at its last step that replays and opens it as unsaved work, then deletes the file. No deletes
// the file as well. Either way the ended run's temporary files and its folder go too. A list of
// which not one page can be read is not offered: the user is told, and its folder is kept aside.
// Nothing in a host plug-in mode. Returns the number of pages opened.
int RecoverAfterCrash();
// Rebuilds the pages of one crash file (already accepted) and opens them; the file and the ended
// run's temporary files are deleted. A page whose last steps do not replay comes back at the last
// one that does; one whose first step does not is skipped. One box then tells the user what did
// not come back as it was listed (pages skipped or earlier, stored masks, a damaged list). Returns
// the number of pages opened.
int RecoverCrashFile(const std::filesystem::path& file);

// Fills the services' recovery parts: SaveRecoveryFile after a page opens or closes, and
// RecoverAfterCrash at the main window's start-up.
void InstallCrashRecoveryHooks(AppServices& services);
