#include "app/main_window.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "app/about_box.h"
#include "app/album_page.h"
#include "app/contracts/application_data.h"
#include "app/contracts/edit_tool.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/crash_recovery.h"
#include "app/edit_page.h"
#include "app/language_overlay.h"
#include "app/plugin_exchange.h"
#include "app/process_objects.h"
#include "app/update_client.h"
#include "core/algorithm_thread.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/program_folders.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_list.h"
#include "formats/project_file.h"
#include "platform/web_address.h"
#include "ui/animation_switch.h"
#include "ui/dialog_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/sprite_registry.h"
#include "ui/text_format.h"

namespace {

COrvelleDlg* mainWindow = nullptr;

constexpr RECT kInitialChildRect{0, 0, 100, 100};
constexpr int kMainTabZOrder = 2;
constexpr int kHelpButtonZOrder = 3;
constexpr int kMenuIconCell = 16;
constexpr int kAlgorithmWaitStepMs = 100;

// The program's own web pages. The help page's language folder comes from the text table.
constexpr char16_t kHomeSite[] = u"https://www.example.org/dorvantis/";
constexpr char16_t kProductPage[] = u"https://www.example.org/dorvantis/photo-editor/";
constexpr char16_t kFeedbackPage[] = u"https://www.example.org/dorvantis/feedback/";
constexpr char16_t kHelpPagePattern[] = u"https://www.example.org/dorvantis/help/%s/index.html";
constexpr char16_t kSocialPage[] = u"https://social.example.org/@dorvantis";

const char16_t* MainWindowTextOr(std::u16string_view key, const char16_t* fallback)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : fallback;
}

void AddBuiltInTexts()
{
    TextTable& table = Resources.textTable;
    table.Add(u"homesite", kHomeSite);
    table.Add(u"productpage", kProductPage);
    table.Add(u"feedbackpage", kFeedbackPage);
    table.Add(u"helppage", FormatText(kHelpPagePattern, {MainWindowTextOr(u"OLHelpLangTag", u"en")}));
    table.Add(u"socialpage", kSocialPage);
    if (!table.HasKey(u"title"))
        table.Add(u"title", u"Dorvantis Pro");
    table.Sort();
}

bool IsEditorOrCutoutPage(const CSprite* page)
{
    return page && (page->flags.load() & (kEditPageFlag | kCutoutPageFlag)) != 0;
}

}  // namespace

COrvelleDlg* MainWindow()
{
    return mainWindow;
}

uint64_t FreeBytesAt(const std::filesystem::path& path)
{
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

COrvelleDlg::COrvelleDlg(const RenderWindowOptions& options) : CRenderWindow(options)
{
    mainWindow = this;
    SetMainShell(this);
}

COrvelleDlg::~COrvelleDlg()
{
    // The client posts to this window: it stops before the window goes.
    ServerThread.Shutdown();
    // The render thread stops with the window, before the sprites it draws go.
    if (host().IsWindow())
        DestroyWindow();
    {
        // The window's own sprites go before the render window's parts, never in mid-frame.
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        ForgetTopLevel(&helpButton);
        ForgetTopLevel(&mainTabs);
    }
    if (mainWindow == this) {
        mainWindow = nullptr;
        SetMainShell(nullptr);
        SetSettingsNoticeHandler(nullptr);
    }
}

bool COrvelleDlg::OnInitDialog()
{
    // The translation replaces texts before the window's children have shown one; a file that
    // cannot be read leaves the built-in texts and start-up goes on.
    if (!LoadLanguage())
        WriteLogLine(&Resources, "The chosen translation could not be read");
    if (!CRenderWindow::OnInitDialog())
        return false;
    {
        // The free-space probe: the temporary folder must hold the program's undo data.
        const std::filesystem::path probe = MakeTempFileName(u"test");
        if (probe.empty()) {
            // The probe file itself could not be made: the folder refuses new files, whatever
            // space it has, and the user must learn that rather than to free space.
            const std::filesystem::path folder = ProcessTempFolder().InstanceFolder().empty()
                                                     ? UserTempFolder()
                                                     : ProcessTempFolder().InstanceFolder();
            WriteLogLine(&Resources, ("The free-space probe was not created: " + ProcessTempFolder().Error()).c_str());
            Resources.ShowMessage(
                FormatText(MainWindowTextOr(u"foldernotwritable", u"The folder %s cannot be written."), {PathToUtf16(folder)}));
            return false;
        }
        const uint64_t free = FreeBytesAt(probe);
        std::error_code ignored;
        std::filesystem::remove(probe, ignored);
        if (free < requiredTempBytes) {
            // The check stays, but edits of a run that ended unexpectedly may be what fills the
            // folder: the user must learn that they wait there, to be reopened once there is room,
            // and must not clear the folder to make it.
            const std::vector<std::filesystem::path> waiting =
                pluginMode == 0 ? WaitingRecoveries() : std::vector<std::filesystem::path>();
            if (waiting.empty()) {
                Resources.ShowMessage(u"Not enough disk space to store temp files");
                return false;
            }
            const std::filesystem::path kept =
                waiting.size() == 1 ? waiting[0].parent_path() : ProcessTempFolder().InstanceFolder().parent_path();
            const uint64_t missing = requiredTempBytes - free;
            const long long megabytes = static_cast<long long>((missing >> 20) + ((missing & ((1ull << 20) - 1)) != 0));
            Resources.ShowMessage(FormatText(
                MainWindowTextOr(u"tempSpaceRecovery",
                                 u"Not enough disk space to store temp files. Edits waiting in %s need %lld MB more."),
                {PathToUtf16(kept), megabytes}));
            return false;
        }
    }
    if (!CreateOtherChilds()) {
        WriteLogLine(&Resources, "Error on CreateOtherChilds");
        Resources.ShowMessage(MainWindowTextOr(u"errinit", u"errinit"));
        return false;
    }
    WriteLogLine(&Resources, "Main Window inited, childs created.");
    const double scale = Scale() > 0 ? Scale() : 1.0;
    {
        std::lock_guard<std::recursive_mutex> guard(frameLock);
        Layout(static_cast<int>(host().ClientWidth() / scale), static_cast<int>(host().ClientHeight() / scale));
    }
    PlaceKeyboardControl(-10, -10);
    if (albumPage)
        mainTabs.SelectPage(albumPage, true);
    startupTicks = 0;
    host().SetTimer(kStartupTimerId, kStartupTimerPeriodMs);
    ready = 1;
    AddBuiltInTexts();
    host().SetTitle(MainWindowTextOr(u"title", u"Dorvantis Pro"));
    // The client is stopped and joined in OnDestroy, before the window it posts to goes away.
    if (ServerThread.Start(
            ReadUpdateServerConfig(), [this](uint64_t wParam) { return host().PostMessage(WM_SERVER_NOTIFY, wParam, 0); },
            [] { return UserSettings().ReadDword("Program", "LastCheckVersion"); }) &&
        ServerThread.IsEnabled())
        ServerThread.PostRequest(kVersionCheckRequest);
    AnimationsEnabled = static_cast<int>(ReadSettingDword("Program", "Animation", 1));
    // A settings file set aside while the program runs is told once the current message is done.
    SetSettingsNoticeHandler([this] { host().PostMessage(WM_SETTINGS_NOTICE, 0, 0); });
    return true;
}

bool COrvelleDlg::CreateOtherChilds()
{
    RECT rect = kInitialChildRect;
    if (!mainTabs.Create(nullptr, this, kMainTabFrameId, &rect, kMainTabZOrder))
        return false;
    AddTopLevel(&mainTabs);
    mainTabs.openFile = [](const std::u16string& path) {
        if (IsProjectFileName(PathFromUtf16(path)))
            OpenProjectInEditor(path);
        else
            OpenInEditor(path, kOpenFile, nullptr, kNoCutout);
    };
    mainTabs.closePage = [this](CSTabPage* page) {
        const bool closed = ClosePage(page);
        if (Services().saveRecoveryFile)
            Services().saveRecoveryFile();
        return closed;
    };
    if (pluginMode == 0) {
        auto* album = new CSAlbumPage();
        if (mainTabs.AddPage(album) < 0) {
            delete album;
            return false;
        }
        album->autoDelete = 1;
        albumPage = album;
    } else {
        mainTabs.SetAutoGoAlbum(false);
    }
    rect = kInitialChildRect;
    if (!helpButton.Create(nullptr, this, kHelpButtonId, &rect, kHelpButtonZOrder, MainWindowTextOr(u"btnHelp", u"Help"),
                           u"help.png", 0))
        return false;
    AddTopLevel(&helpButton);
    return true;
}

void COrvelleDlg::Layout(int width, int height)
{
    CRenderWindow::Layout(width, height);
    mainTabs.SetRect(3, 40, width - 6, height - 45);
    helpButton.SetRect(width - 140, 6, 65, 19);
}

void COrvelleDlg::PlaceKeyboardControl(int x, int y)
{
    // The input method's candidate window follows the text caret; off screen while nothing edits.
    host().SetTextInput(host().TextInputEnabled(), RECT{x, y, x + 1, y + 1});
}

void COrvelleDlg::OnTimer(UINT id)
{
    if (id != kStartupTimerId) {
        CRenderWindow::OnTimer(id);
        return;
    }
    ++startupTicks;
    if (startupTicks == 1 && !DeferredStartup()) {
        startupFailed = true;
        host().KillTimer(kStartupTimerId);
        DestroyWindow();
        return;
    }
    if (startupTicks >= kStartupTimerTicks)
        host().KillTimer(kStartupTimerId);
}

bool COrvelleDlg::DeferredStartup()
{
    if (!AlgorithmThread.IsStarted() && !AlgorithmThread.Start()) {
        Resources.ShowMessage(u"The image engine could not be started");
        return false;
    }
    // The window shows now: a damaged config.dat set aside while it was made can be told.
    if (!AppData().keptDamagedConfig.empty()) {
        const char16_t* format = MainWindowTextOr(u"configDamaged", u"config.dat was damaged; it was kept as %s.");
        const std::u16string told = FormatText(format, {PathToUtf16(AppData().keptDamagedConfig)});
        AppData().keptDamagedConfig.clear();
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
    }
    TellSettingsNotices();
    if (AppData().configLeftUnread && !AppData().unreadConfigTold) {
        const char16_t* format = MainWindowTextOr(u"configUnreadable", u"config.dat %s cannot be read: %s.");
        const std::u16string told = FormatText(
            format, {PathToUtf16(AppData().configPath), Utf8ToUtf16(AppData().unreadConfigReason)});
        AppData().unreadConfigTold = true;
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
    }
    if (albumPage) {
        if (Services().photoScanStart)
            Services().photoScanStart(albumPage);
        ServerThread.PostRequest(kNoticeRequest);
        static_cast<CSAlbumPage*>(albumPage)->StartContent();
    }
    BuildGammaTables();
    WriteLogLine(&Resources, "Image Core Init OK");
    ImageList& icons = MenuIcons();
    if (icons.images.empty()) {
        std::filesystem::path strip = Resources.painter.SkinPath(u"menuicon.png");
        std::error_code ignored;
        if (!std::filesystem::exists(strip, ignored))
            strip = Resources.painter.BasicPath(u"menuicon.png");
        if (!LoadImageStrip(&icons, strip, kMenuIconCell)) {
            Resources.ShowMessage(u"The menu icons cannot be loaded: " + PathToUtf16(strip));
            return false;
        }
    }
    WriteLogLine(&Resources, "Menu Init OK");
    // Without its tools the editor still opens, edits and saves photos: start-up goes on.
    if (Services().createTools && Services().createTools())
        WriteLogLine(&Resources, "Tools Init OK");
    if ((pluginMode == kPluginEditLayer || pluginMode == kPluginChromaKey || pluginMode == kPluginInsideOutside) &&
        Services().openHostPicture)
        Services().openHostPicture(pluginMode);
    if (Services().recoverAfterCrash)
        Services().recoverAfterCrash();
    if (!fileToOpen.empty())
        OpenCommandLineFile();
    return true;
}

void COrvelleDlg::OnClose()
{
    if (!popupStack.empty() || ModalDialogDepth.load() > 0)
        return;
    const std::u16string question = MainWindowTextOr(u"closeProgram", u"Do you want to close the program?");
    if (ShowMessageBox(question.c_str(), kMessageIconWarning, kMessageButtonsYesNo) != kMessageYesId)
        return;
    if (pluginMode != 0) {
        // The host waits for the program. An edit not handed back is asked about first, as closing
        // its page asks (a Yes hands it back, and a hand-back that fails keeps the program open);
        // otherwise leaving without a result waits for no step of the pages still being written.
        for (int i = 0; i < mainTabs.PageCount(); ++i) {
            CSTabPage* page = mainTabs.PageAt(i);
            if (!page || !(page->flags.load() & kEditPageFlag))
                continue;
            auto* editPage = static_cast<CSEditPage*>(page);
            if (editPage->hostPage && editPage->IsModified() && !editPage->CanClose())
                return;
        }
        StopAlgorithmWork();
        for (int i = 0; i < mainTabs.PageCount(); ++i)
            if (CSTabPage* page = mainTabs.PageAt(i); page && (page->flags.load() & kEditPageFlag))
                static_cast<CSEditPage*>(page)->History().AbandonPendingStep();
        DestroyWindow();
        return;
    }
    // The photo in view may hold unfinished work (typed text): it is settled here, while that photo
    // is still shown and before walking the pages switches away from it, so that a cancelled
    // question stops the close with nothing dropped.
    if (CSEditPage* shown = GetActiveEditPage(); shown && !shown->FinishToolWork())
        return;
    std::vector<CSTabPage*> pages;
    for (int i = 0; i < mainTabs.PageCount(); ++i)
        if (CSTabPage* page = mainTabs.PageAt(i); IsEditorOrCutoutPage(page))
            pages.push_back(page);
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        if (!IsSpriteAlive(*it))
            continue;
        mainTabs.SelectPage(*it, true);
        if (!ClosePage(*it))
            return;
    }
    if (!crashFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(crashFile, ignored);
    }
    DestroyWindow();
}

void COrvelleDlg::EndPluginRun()
{
    host().PostMessage(WM_PLUGIN_END, 0, 0);
}

namespace {

// Whether something is at `path` (a link counts as itself).
bool SomethingAt(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

int COrvelleDlg::PluginExitCode() const
{
    if (exchangeFileUnread)
        return 1;
    if (pluginMode == 0 || !exchangeFileTaken)
        return 0;
    const std::filesystem::path exchange = PathFromUtf16(commandLinePath);
    std::filesystem::path layered = exchange;
    layered += kPluginPsdSuffix;
    if (pluginResultPath.empty()) {
        // No result: the host must find nothing where it looks for one.
        return SomethingAt(exchange) || (psdWriteBack && SomethingAt(layered)) ? 2 : 0;
    }
    struct stat info {};
    const bool stillOurs = ::lstat(pluginResultPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                           info.st_dev == pluginResultDevice && info.st_ino == pluginResultInode;
    if (!stillOurs)
        return 2;
    // A layered result leaves the exchange path empty: anything there would be taken first.
    return pluginResultPath != exchange && SomethingAt(exchange) ? 2 : 0;
}

void COrvelleDlg::TellSettingsNotices()
{
    for (const SettingsNotice& notice : TakeSettingsNotices()) {
        const std::u16string why = Utf8ToUtf16(notice.why);
        const std::u16string told =
            notice.keptAs.empty()
                ? FormatText(MainWindowTextOr(u"settingsLeft", u"The settings file cannot be used: %s."), {why})
                : FormatText(MainWindowTextOr(u"settingsKept", u"The settings file could not be used (%s); it was kept as %s."),
                             {why, PathToUtf16(notice.keptAs)});
        ShowMessageBox(told.c_str(), kMessageIconError, kMessageButtonsOk);
    }
}

void COrvelleDlg::StopAlgorithmWork()
{
    // Cancel only reaches a running algorithm, so it is asked again while one is still queued.
    while (!AlgorithmThread.IsIdle()) {
        AlgorithmThread.Cancel();
        WaitPresenting([] { return AlgorithmThread.IsIdle(); }, kAlgorithmWaitStepMs);
    }
}

void COrvelleDlg::OnDestroy()
{
    SetSettingsNoticeHandler(nullptr);
    // A request still waiting on the network is dropped; the thread is joined here.
    ServerThread.Shutdown();
    if (Services().photoScanStop)
        Services().photoScanStop();
    host().KillTimer(kStartupTimerId);
    ClearToolSet();
    // The render window waits for the workers' exit events; no further pause is needed after that.
    CRenderWindow::OnDestroy();
}

bool COrvelleDlg::PassKeyMessage(UINT message, UINT code)
{
    // Ctrl and Alt key-downs are tracked for the modifier state but never reach the sprites, so
    // that Ctrl then Alt followed by a key gives only the character the platform composed.
    switch (message) {
    case WM_KEYDOWN:
        if (keyChordState == 0 && code == VK_CONTROL) {
            keyChordState = 1;
            TrackKeyMessage(WM_KEYDOWN, code);
            return false;
        }
        if (keyChordState == 1 && (code == VK_MENU || code == VK_CONTROL)) {
            if (code == VK_MENU)
                keyChordState = 2;
            TrackKeyMessage(WM_KEYDOWN, code);
            return false;
        }
        if (keyChordState == 2) {
            TrackKeyMessage(WM_KEYDOWN, code);
            return false;  // its character follows as WM_CHAR
        }
        keyChordState = 0;
        return true;
    case WM_KEYUP:
        if (code == VK_MENU || code == VK_CONTROL)
            keyChordState = 0;
        return true;
    case WM_CHAR:
        if (keyChordState == 1)
            keyChordState = 0;
        return true;
    default:
        return true;
    }
}

void COrvelleDlg::OnServerNotice(uint64_t wParam)
{
    if (wParam == kServerOfferedVersion) {
        ShowVersionOffer(ServerThread.Offer());
    } else if (wParam == kServerNoticeArrived) {
        if (albumPage && IsSpriteAlive(albumPage))
            static_cast<CSAlbumPage*>(albumPage)->ShowServerNews(ServerThread.News());
    }
}

int64_t COrvelleDlg::OnWindowMessage(UINT message, uint64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        if (static_cast<UINT>(wParam) == VK_F1 && keyChordState == 0) {
            ShowHelp();
            return 0;
        }
        [[fallthrough]];
    case WM_KEYUP:
    case WM_CHAR:
        if (!PassKeyMessage(message, static_cast<UINT>(wParam)))
            return 0;
        break;
    case WM_ACTIVATE:
        // Key-ups that happen elsewhere never arrive: a half-typed chord does not outlive the focus.
        if (static_cast<UINT>(wParam) == WA_INACTIVE)
            keyChordState = 0;
        break;
    case WM_HELP:
        return ShowHelp();
    case WM_SERVER_NOTIFY:
        OnServerNotice(wParam);
        return 0;
    case WM_PLUGIN_END:
        if (pluginMode != 0) {
            StopAlgorithmWork();
            DestroyWindow();
        }
        return 0;
    case WM_SETTINGS_NOTICE:
        // Before the deferred start-up those waiting are told there.
        if (startupTicks >= 1)
            TellSettingsNotices();
        return 0;
    case WM_BUTTON_CLICK:
        if (static_cast<int>(wParam) == kHelpButtonId)
            return ShowHelp();
        return 0;
    default:
        break;
    }
    return CRenderWindow::OnWindowMessage(message, wParam, lParam);
}

void COrvelleDlg::ShowAbout()
{
    ShowAboutBox(this);
}
