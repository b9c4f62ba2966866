// The folder page in a headless window with the shipped resources, over a private folder tree and
// a fake list of volumes: real Qt input, the modal prompts and message boxes answered by script.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "album/favourites.h"
#include "album/file_operations.h"
#include "album/folder_page.h"
#include "album/folder_watcher.h"
#include "album_test_support.h"
#include "app/contracts/application_data.h"
#include "core/text16.h"
#include "platform/volumes.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/string_prompt.h"
#include "ui/dialog_test_support.h"

// Volumes the test sets; a change reaches the page as the system's would, by a posted notice.
class FakeVolumes : public VolumeSource {
public:
    std::vector<MountedVolume> Volumes(bool* ready) override
    {
        if (ready)
            *ready = true;
        return list;
    }
    int Subscribe(std::function<void()> handler) override
    {
        handlers[++last] = std::move(handler);
        return last;
    }
    void Unsubscribe(int token) override { handlers.erase(token); }
    void Change(std::vector<MountedVolume> volumes)
    {
        list = std::move(volumes);
        for (auto& [token, handler] : handlers)
            handler();
    }
    std::vector<MountedVolume> list;
    std::map<int, std::function<void()>> handlers;
    int last = 0;
};

// What the album page would receive.
class FakeFolderHost : public FolderPageHost {
public:
    void OnFolderChosen(const std::filesystem::path& folder, const std::vector<FolderEntry>& entries) override
    {
        chosen.push_back(folder);
        lastEntries = entries;
    }
    void RelistFolder() override { ++relists; }
    void FolderGone(const std::filesystem::path& folder, bool isGone) override { gone.emplace_back(folder, isGone); }
    std::vector<std::filesystem::path> chosen;
    std::vector<std::pair<std::filesystem::path, bool>> gone;
    std::vector<FolderEntry> lastEntries;
    int relists = 0;
};

// Answers replace questions with no and records the errors.
class RecordingAnswers : public FileOperationResponder {
public:
    ReplaceAnswer AskReplace(const std::filesystem::path&, const std::filesystem::path&) override
    {
        ++questions;
        return ReplaceAnswer::No;
    }
    void ReportError(const std::filesystem::path& item, const char16_t*, const std::string&) override
    {
        errors.push_back(item);
    }
    int questions = 0;
    std::vector<std::filesystem::path> errors;
};

class FolderPageTest : public RoutedWindowTest {
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;
    static constexpr RECT kPageRect{10, 10, 290, 590};

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        fixed = temp / "fixed";
        stick = fixed / "media" / "stick";
        for (const char* folder : {"Photos", "Photos 2", "P", "Q", "R", "S", ".hidden", "media"})
            std::filesystem::create_directories(fixed / folder);
        std::filesystem::create_directories(stick / "Trip");
        std::filesystem::create_directories(temp / "net" / "Share");
        Write(fixed / "Photos" / "a.jpg");
        Write(fixed / "Photos" / "b.JPG");
        Write(fixed / "Photos" / "notes.txt");
        Write(stick / "Trip" / "c.jpg");
        volumes.list = {{fixed, u"System", kVolumeFixed}, {stick, u"STICK", kVolumeRemovable},
                        {temp / "net", u"", kVolumeNetwork}};
        AppData().config = ConfigContents{};
        AppData().config.root = PathToUtf16(fixed / "Photos");
        AppData().dataFolder = temp.path();
        AppData().configPath = temp / "config.dat";
    }
    void TearDown() override
    {
        page.reset();
        window.reset();
        FreeApplicationData();  // config.dat's state too: one left unread refuses every later save
        AppData().configPath.clear();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes = "\xFF\xD8\xFF\xD9")
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Makes the page (a top-level sprite of the window) and starts its tree.
    void OpenPage(bool start = true)
    {
        page = std::make_unique<CSFolderPage>();
        page->volumes = &volumes;
        page->host = &host;
        page->watcher = &watcher;
        page->responder = &answers;
        RECT rect = kPageRect;
        ASSERT_TRUE(page->Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(page.get());
        if (start)
            ASSERT_TRUE(page->InitFolderTree());
        Settle();
    }
    // Frames and delivery until nothing is pending.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            clock.now += kFrameIntervalMs;
            window->RenderFrame(clock.now.load());
            PumpMessagesUntilIdle();
        }
    }
    bool Go(const std::filesystem::path& folder)
    {
        const bool went = page->GotoPath(folder);
        Settle();
        return went;
    }
    int RowOf(const std::filesystem::path& folder)
    {
        for (int row = 0; row < page->tree.RowCount(); ++row)
            if (auto* node = dynamic_cast<CFolderNode*>(page->tree.NodeAt(row)); node && node->FolderPath() == folder)
                return row;
        return -1;
    }
    // A real click in the middle of a row's text.
    void ClickRow(int row)
    {
        ASSERT_GE(row, 0);
        const int rh = page->tree.rowHeight.load();
        const int y = row * rh - page->tree.scrollY.load() + rh / 2;
        const int x = page->tree.rows[static_cast<size_t>(row)].depth * kTreeIndentPerLevel + 60;
        ClickAt(&page->tree, {x, y});
        Settle();
    }
    void ClickSprite(CSprite* sprite)
    {
        ClickAt(sprite, {sprite->Width() / 2, sprite->Height() / 2});
        Settle();
    }
    CDialogSprite* TopDialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CDialogSprite*>(window->popupStack.back());
    }
    // Types the answer into the open prompt, key by key, and posts Enter: a message box that OK
    // opens then runs its loop from the event queue, where the scripts' timers still fire.
    void AnswerPrompt(const std::u16string& answer)
    {
        auto* prompt = dynamic_cast<CSStringDialog*>(TopDialog());
        ASSERT_NE(prompt, nullptr);
        auto* field = dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId));
        ASSERT_NE(field, nullptr);
        clock.now += 1000;
        field->SetText(u"");
        for (char16_t c : answer) {
            const QString text(QChar(static_cast<ushort>(c)));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QCoreApplication::sendEvent(native, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
            QCoreApplication::sendEvent(native, &release);
            clock.now += 150;  // past the router's auto-repeat limit
        }
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    }
    // The text of the open message box, which is then closed.
    std::u16string TakeMessage()
    {
        auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
        if (!box)
            return {};
        std::u16string text = box->text;
        box->EndDialog(1);
        return text;
    }
    std::vector<std::u16string> FavouritePaths()
    {
        std::vector<std::u16string> paths;
        for (const FavouriteRecord& record : AppData().config.favourites)
            paths.push_back(FavouritePath(record));
        return paths;
    }

    album_test::TempFolder temp;
    std::filesystem::path fixed, stick;
    FakeVolumes volumes;
    FakeFolderHost host;
    RecordingAnswers answers;
    CFolderWatchThread watcher;
    std::unique_ptr<CSFolderPage> page;
};
