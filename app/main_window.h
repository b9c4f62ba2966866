// The main window: the one top-level window of the program. It owns the main tab frame (the album
// in tab 0, then editor and cut-out pages) and the help button, runs the window's part of start-up
// (at creation and on the first tick of timer 123), closes every page before the program ends, and
// gives the rest of the program the current page, document and history.
//
// Threads: UI thread. Workers reach the window only by posted messages.
#pragma once

#include <filesystem>
#include <string>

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

// Open modes of OpenInEditor.
constexpr int kOpenFile = 0;
constexpr int kOpenCopy = 1;
constexpr int kOpenRecovered = 2;
// Cut-out kinds of OpenInEditor.
constexpr int kNoCutout = 0;
constexpr int kChromaKeyCutout = 1;
constexpr int kInsideOutsideCutout = 2;

class COrvelleDlg : public CRenderWindow {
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

    // The current tab's editor page, its document and its history; null when the current tab is
    // not an editor page or no tab is current.
    CSEditPage* GetActiveEditPage();
    COVDoc* GetActiveDoc();
    HistoryStore* GetActiveHistory();
    // Puts the current editor page's tool away unless it is busy.
    void DropActiveTool();
    // Closes a page: an editor page asks its own question first (false: the user kept it); a
    // cut-out page waits for the algorithm thread. The album is never removed (true).
    bool ClosePage(CSTabPage* page);

    CSMainTabFrame mainTabs;
    CSButton helpButton;
    CSTabPage* albumPage = nullptr;
    // 0 normal; 1..5 "i0".."i4"; 10 a command line starting with a double quote.
    int pluginMode = 0;
    int psdWriteBack = 0;
    // The path after the command-line letter, and the file to open ("o" only; empty otherwise).
    std::u16string commandLinePath;
    std::u16string fileToOpen;
    std::filesystem::path crashFile;
    int startupTicks = 0;
};

// Opens a file (kOpenFile) or a copy of a document in memory in a new editor page, or selects the
// page already showing that path. Any failure is told to the user; nothing is added then.
void OpenInEditor(const std::u16string& path, int mode, const COVDoc* doc, int cutoutKind);
// The main window while it exists (null otherwise).
COrvelleDlg* MainWindow();
// Opens the help page in the desktop's browser (http and https addresses only).
int ShowHelp();
