// Crash recovery: the crash file lists every open editor page's history file and its steps, so that
// work open when the program died can be rebuilt at the next start.
//
// Each running instance writes its crash file "OVStatus.flg" into its own locked temporary folder,
// next to the history files it names, always to a new file renamed over the old one: a kill while
// writing leaves the previous list whole, never a mix of two. A clean exit deletes it. At start the
// program looks into the folders of instances that are no longer running (their lock is free), takes
// such a folder's lock for the time of the recovery, and offers to reopen what the file lists.
//
// The list is a series of checked sections after the marker "OVL2": each a u16 tag, a u32 length,
// that many bytes and a CRC-32 of the tag, the length and the bytes; a path is a u16 length and
// that many UTF-16 units. The first section, the index, holds the page count and each page's flags,
// history file and photo; then one section per page (its place in the list, flags, the step it
// shows, its steps, its history file, photo and the photo its metadata came from); then one
// section per page with stored masks (the masks panel's, as a document block without layers; the
// history holds only layers). A reader skips tags it does not know. Damage that still parses (a
// count, a cut, a page written twice) breaks a check and is told as damage; the index still names
// the pages whose own sections are damaged.
//
// Lists written before the checks (a u16 page count, then per page a 1024-byte history path, a u16
// step count, the steps, u16 flags and a 1024-byte record source, then tagged entries after the
// marker "DVX1") are still read: they bring a page back at its last step.
//
// Reading trusts nothing: counts are bounded (1 to 256 pages, 1 to 256 steps), every history
// file must be a regular file in the same folder as the list, opened read-only, and only the steps
// before the first whose data lies outside that file are used. Parameter blocks that lived on the
// heap of the crashed run are gone: such steps are no longer replayable.
//
// Nothing is dropped without a word, nor deleted unless it came back: after a recovery the user is
// told, by name and with the reason, which pages did not come back, which came back at an earlier
// step than the one shown, or without their stored masks; the ended run's folder is then kept aside
// ("kept-" and the folder's name, beside it) with everything that did not come back, and the user
// is told where. A list of which nothing can be read is kept aside the same way, never offered again
// nor purged. A list whose write a kill cut short ("OVStatus.flg.new") is offered when it is whole,
// else removed.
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
// Page flags: the document's path only proposes a name; the page has stored masks (checked lists).
constexpr uint16_t kCrashPagePathIsProposal = 1;
constexpr uint16_t kCrashPageHasMasks = 2;
// After a page's steps in a list of the earlier layout: its flags (u16) and the photo its metadata
// came from (a path field).
constexpr size_t kCrashPageTailBytes = 2 + kCrashPathBytes;
// Most bytes the pages' stored masks may take together.
constexpr size_t kCrashExtrasMaxBytes = size_t{256} << 20;
// Largest crash file worth reading: every page at its most steps, and the pages' masks.
constexpr size_t kCrashFileMaxBytes =
    2 + static_cast<size_t>(kCrashMaxPages) *
            (4 * kCrashPathBytes + 64 + kCrashMaxSteps * kHistoryStepBytes + kCrashPageTailBytes) +
    kCrashExtrasMaxBytes;
// The checked layout begins with this; a list of the earlier layout begins with its page count,
// whose second byte is 0 or 1.
constexpr char kCrashListMarker[4] = {'O', 'V', 'L', '2'};
constexpr uint16_t kCrashSectionIndex = 1;
constexpr uint16_t kCrashSectionPage = 2;
constexpr uint16_t kCrashSectionMasks = 3;
// Tag, length and the check around each section's bytes.
constexpr size_t kCrashSectionFrameBytes = 2 + 4 + 4;
// The earlier layout's tagged entries after the pages.
constexpr char kCrashExtrasMarker[4] = {'D', 'V', 'X', '1'};
constexpr uint16_t kCrashEntryStoredMasks = 1;

struct CrashPage {
    // The page's place in the list (0 first).
    size_t listIndex = 0;
    std::filesystem::path historyPath;
    std::vector<HistoryStep> steps;
    // The step the page showed (an index into steps): the last one unless the user had undone.
    size_t current = 0;
    // The photo the page showed (empty: none), which names it to the user.
    std::filesystem::path documentPath;
    // The document's path only proposes a name (COVDoc::pathIsProposal), and its metadata came
    // from recordSource (empty: none).
    bool pathIsProposal = false;
    std::filesystem::path recordSource;
    // The page's stored masks (EncodeStoredMasks); empty when it has none.
    std::vector<uint8_t> storedMasks;
    // The list says the page had stored masks, but they could not be read.
    bool masksLost = false;
};

// A page the list names (in its index) whose own entry is damaged or missing: it cannot be rebuilt.
struct LostCrashPage {
    size_t listIndex = 0;
    std::filesystem::path historyPath;  // empty when not even that could be read
    std::filesystem::path documentPath;
};

struct CrashFileContents {
    std::vector<CrashPage> pages;
    std::vector<LostCrashPage> lostPages;
    // How many pages the list held is not known (its count is damaged, or it ends inside its
    // pages): any listed after those read are lost without a name.
    bool endedEarly = false;
    // The stored masks of a list of the earlier layout were damaged: every page is kept without
    // them, and which had any is not known.
    bool entriesDropped = false;
    // Any damage at all: a failed check, a cut, a page repeated, masks lost. What comes back of
    // such a list is told, and the list kept.
    bool damaged = false;
    // Not one page could be read (too short, the first page cut or outside the folder); pages is
    // empty.
    bool rejected = false;
    // The list is of the checked layout (not the earlier one).
    bool checkedLayout = false;
    std::string error;
};

// One page as the writer sees it.
struct CrashPageSource {
    std::filesystem::path historyPath;
    const std::vector<HistoryStep>* steps = nullptr;
    bool pathIsProposal = false;
    std::filesystem::path recordSource;
    const std::vector<uint8_t>* storedMasks = nullptr;  // null or empty: none
    // The step the page shows; -1: the last.
    int current = -1;
    std::filesystem::path documentPath;
};

// A document's stored masks as a document block without layers, or empty when it has none (or they
// cannot be stored). Takes the document's lock.
std::vector<uint8_t> EncodeStoredMasks(COVDoc* doc);
// Puts the stored masks of such a block into doc in place of its own; false (doc unchanged) when the
// block is damaged.
bool DecodeStoredMasks(const std::vector<uint8_t>& bytes, COVDoc* doc);

// Why a page's history cannot give back its steps.
enum class HistoryFault { kNone, kMissing, kUnreadable, kDamaged };
// How many of a page's first steps have their data inside its history file, which must be a regular
// file (opened read-only, a link not followed): 0, with *why and *fault, when none or there is no
// such file (kMissing when it is not there, kUnreadable when it may not be read, kDamaged
// otherwise).
size_t StepsTheFileHolds(const CrashPage& page, std::string* why, HistoryFault* fault = nullptr);
// Rebuilds a page's document in *doc at the last of its first `usable` steps that replays. The list
// may name steps whose data a later write spoiled (one cut short by a full disk, or a list written
// by a build that did not drop a cut redo branch first); what lies before them is still whole.
// Returns the step shown, or -1 (*doc empty) with *why when not even the first replays.
int RebuildAtLastGoodStep(const CrashPage& page, size_t usable, std::unique_ptr<COVDoc>* doc, std::string* why);

// Which of a page's steps its entry lists, as the first and how many: all of them up to 256; of a
// longer history, the newest 256 or fewer that begin at a whole-document step (a replay starts at
// one) and hold the current step, else the 256 or fewer from the whole-document step nearest
// before the current one; count 0 when none holds it.
struct CrashStepWindow {
    size_t first = 0;
    size_t count = 0;
};
CrashStepWindow CrashListedWindow(const std::vector<HistoryStep>& steps, int current);
// The bytes of a crash file, each page with its listed steps. Pages with nothing to list or with a
// path that does not fit are left out (a reader would stop at them and lose the pages after them);
// a record source or photo path too long for its field is left empty.
std::vector<uint8_t> EncodeCrashFile(const std::vector<CrashPageSource>& pages);
// Parses crash file bytes; history paths must lie directly in `folder`.
CrashFileContents ParseCrashFile(const uint8_t* data, size_t size, const std::filesystem::path& folder);
// Reads the crash file at `file` (a regular file, opened read-only, at most kCrashFileMaxBytes).
CrashFileContents ReadCrashFile(const std::filesystem::path& file);
// Writes the crash file through a new file in the same folder and a rename. False with *error.
bool WriteCrashFile(const std::filesystem::path& file, const std::vector<CrashPageSource>& pages, std::string* error);

// Crash files of instances that are no longer running: "OVStatus.flg" in subfolders of `root`
// other than `ownFolder` and those kept aside, whatever it is there (a folder or a link in its place
// is to be told), or where only a write of it was begun.
std::vector<std::filesystem::path> FindCrashFiles(const std::filesystem::path& root,
                                                  const std::filesystem::path& ownFolder);
// Where a list is written before it is renamed over `file`.
std::filesystem::path NewCrashFile(const std::filesystem::path& file);
// What a kill during a write of the list left beside it: a new list that is whole (of the checked
// layout, every check holds) replaces `file`, being the newer; any other is removed. Call it with
// the run's folder locked. Returns whether a list (of any kind) is then at `file`.
bool SettleInterruptedWrite(const std::filesystem::path& file);

// The crash files of ended instances whose lists name pages to rebuild (the instance's folder not
// held by a running one): what RecoverAfterCrash would offer.
std::vector<std::filesystem::path> WaitingRecoveries();

// Rewrites the main window's crash file with its editor pages in tab order, each with the step it
// shows (an undo, a redo or a jump rewrites it too), or deletes it when none is open. Nothing in a host plug-in mode. A failure is logged, and the user is told once (a box
// posted to the event loop) until a write succeeds again.
void SaveRecoveryFile();
// Offers the crash files of ended instances ("crashfound", Yes/No); Yes rebuilds every listed page
// at the step it showed (or the last before it that replays) and opens it as unsaved work. No
// deletes the list and the ended run's temporary files and folder. A list of which not one page
// can be read (a folder or a link in its place too) is not offered: the user is told, and its
// folder is kept aside. A run that left only a list's write cut short has its files removed.
// Nothing in a host plug-in mode. Returns the number of pages opened.
int RecoverAfterCrash();
// Rebuilds the pages of one crash file (already accepted) and opens them. A page whose steps up to
// the one it showed do not all replay comes back at the last one that does; one whose first step
// does not is skipped. One box then tells the user, page by page and why, what did not come back
// as listed (pages skipped or earlier, stored masks, damage to the list). When everything came
// back, the list and the ended run's temporary files are deleted; else the run's folder is kept
// aside without the histories of the pages that came back, and the box says where. Returns the
// number of pages opened.
int RecoverCrashFile(const std::filesystem::path& file);

// Fills the services' recovery parts: SaveRecoveryFile after a page opens or closes, and
// RecoverAfterCrash at the main window's start-up.
void InstallCrashRecoveryHooks(AppServices& services);
