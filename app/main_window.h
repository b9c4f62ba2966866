// The main window: the one top-level window of the program. It owns the main tab frame (the album
// in tab 0, then editor and cut-out pages) and the help button, runs the window's part of start-up
// (at creation and on the first tick of timer 123), closes every page before the program ends, and
// gives the rest of the program the current page, document and history.
//
// Threads: UI thread. Workers reach the window only by posted messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/contracts/shell_face.h"
#include "app/help_page.h"
#include "app/main_tab_frame.h"
#include "ui/button.h"
#include "ui/render_window.h"

class COVDoc;
class CSEditPage;
class CSTabPage;
class HistoryStore;

constexpr int kMainTabFrameId = 100;
constexpr int kHelpButtonId = 101;
constexpr UINT kStartupTimerId = 123;
constexpr int kStartupTimerPeriodMs = 100;
// The ticks of timer 123: the first runs the deferred start-up, the tenth stops the timer.
constexpr int kStartupTimerTicks = 10;
// Help requested (F1 or a posted request); the window opens the help page.
constexpr UINT WM_HELP = 0x0053;
// Posted when a plug-in run has handed its result to the host (or has none): the window goes.
constexpr UINT WM_PLUGIN_END = 0x8106;
// Posted when a settings file the reader refuses was moved aside or left as it is: the window
// tells the user (ui/settings_store.h, TakeSettingsNotices).
constexpr UINT WM_SETTINGS_NOTICE = 0x8107;
// Free space the temporary folder must offer at start.
constexpr uint64_t kMinTempFreeBytes = 1ull << 30;

// Open modes of OpenInEditor.
constexpr int kOpenFile = 0;
constexpr int kOpenCopy = 1;
constexpr int kOpenRecovered = 2;
// A document in memory that no file holds (a merge, a pasted picture): opened as kOpenCopy, but
// unsaved, so that closing its tab or the program asks to save it.
constexpr int kOpenUnsaved = 3;
// Cut-out kinds of OpenInEditor.
constexpr int kNoCutout = 0;
constexpr int kChromaKeyCutout = 1;
constexpr int kInsideOutsideCutout = 2;

class COrvelleDlg : public CRenderWindow, public ShellFace {
public:
    explicit COrvelleDlg(const RenderWindowOptions& options = {});
    ~COrvelleDlg() override;

    bool OnInitDialog() override;
    void Layout(int width, int height) override;
    void OnTimer(UINT id) override;
    void OnClose() override;
    void OnDestroy() override;
    int64_t OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam) override;

    bool CreateOtherChilds();
    bool DeferredStartup();
    void PlaceKeyboardControl(int x, int y);
    // The update client's report: 0 shows the version offer, 1 hands the notice to the album.
    void OnServerNotice(uint64_t wParam);

    // The current tab's editor page, its document and its history; null when the current tab is
    // not an editor page or no tab is current.
    CSEditPage* GetActiveEditPage();
    COVDoc* GetActiveDoc();
    HistoryStore* GetActiveHistory();
    // Puts the current editor page's tool away unless it is busy.
    void DropActiveTool();
    // Runs the about box modally over the window.
    void ShowAbout();
    // Closes a page: an editor page asks its own question first (false: the user kept it); a
    // cut-out page waits for the algorithm thread. The album is never removed (true).
    bool ClosePage(CSTabPage* page) override;
    // The face's names for the current editor page, the tab list and the tab strip's closer.
    EditPageFace* ActiveEditPage() override;
    CSTabPage* Album() override { return albumPage; }
    void OpenCopy(const std::u16string& path, const COVDoc* doc, const std::filesystem::path& recordSource) override;
    bool HoldsPage(const CSTabPage* page) override;
    bool CloseTab(CSTabPage* page) override;
    // Ends a plug-in run once the current message is handled: the algorithm thread's work stops,
    // then the window goes (the program then exits with PluginExitCode).
    void EndPluginRun();
    // The exit code of a plug-in run whose window has gone: 1 when the exchange file could not be
    // read (the host's own picture is still there); 2 when the program took the host's picture and
    // now something it did not write lies where the host looks for a result (at the exchange
    // path, or at the layered file's when the result goes there): another user's file or link, a
    // folder or a pipe, or a result of this run replaced since; 0 otherwise, so that exit code 0
    // with a file there always means the program's own result.
    int PluginExitCode() const;
    // Tells the settings notices waiting (TakeSettingsNotices), each in a box of its own.
    void TellSettingsNotices();


    CSMainTabFrame mainTabs;
    CSButton helpButton;
    CSTabPage* albumPage = nullptr;
    // 0 normal; 1..5 "i0".."i4"; 10 a command line starting with a double quote; any other
    // nonzero value an "i" with another character. Nonzero: a host application waits for the
    // program (no album, no crash file, no config.dat at the end).
    int pluginMode = 0;
    // Set when the host gave 3 channels to a cut-out: the result goes into a layered file.
    int psdWriteBack = 0;
    // Set when the host's exchange file could not be read: it stays as the host wrote it, and the
    // run ends with exit code 1 so that the host does not take its own picture for a result.
    bool exchangeFileUnread = false;
    // Set once the host's exchange file was read and deleted: from then on whatever lies at its
    // path was put there since.
    bool exchangeFileTaken = false;
    // The result handed back in this run (the exchange file, or the layered file beside it) and
    // the file it is, told apart at the end from anything put at its name since; empty while none.
    std::filesystem::path pluginResultPath;
    dev_t pluginResultDevice = 0;
    ino_t pluginResultInode = 0;
    // The exchange file in plug-in mode, else the file after "o"; and the file to open ("o" and a
    // lone path only; empty otherwise).
    std::u16string commandLinePath;
    std::u16string fileToOpen;
    std::filesystem::path crashFile;
    int startupTicks = 0;
    // Set when the deferred start-up failed and ended the window.
    bool startupFailed = false;
    // Free bytes the temporary folder must have for the program to start.
    uint64_t requiredTempBytes = kMinTempFreeBytes;

    // Recogniser of Ctrl followed by Alt, the chord some keyboards and remote sessions send for
    // AltGr: 0 idle, 1 Ctrl down, 2 Ctrl and Alt down.
    int keyChordState = 0;

private:
    // Decides what becomes of a key message before the sprites see it; false swallows it.
    bool PassKeyMessage(UINT message, UINT code);
    // Opens the file named on the command line: an image, or a project file (editor_pages.cpp).
    void OpenCommandLineFile();
    // Cancels and waits for the algorithm thread, whose work may write into a page's buffers.
    void StopAlgorithmWork();
};

// Opens a file (kOpenFile) or a copy of a document in memory in a new editor page, or selects the
// page already showing that path. Any failure is told to the user; nothing is added then. A page
// whose path only proposes a name (kOpenUnsaved, or a recovered document so marked) takes the
// metadata of recordSource, the photo it was made from (empty: none), never of a file at its path;
// kOpenUnsaved names it as proposed unless another open page goes by that name (then "name 2.ext",
// ...).
void OpenInEditor(const std::u16string& path, int mode, const COVDoc* doc, int cutoutKind,
                  const std::filesystem::path& recordSource = {});
// Opens a project file in a new editor page with the metadata it holds. The page is known by the
// project's own path, never by the path of the photo the project was made from: a save over "the
// opened file" must not reach that photo. A file that cannot be read as a project, or a path too
// long for the document, is told to the user and opens nothing.
void OpenProjectInEditor(const std::u16string& projectPath);
// The main window while it exists (null otherwise).
COrvelleDlg* MainWindow();
// Free bytes available to this user on the file system holding path; 0 when it cannot be asked.
uint64_t FreeBytesAt(const std::filesystem::path& path);
