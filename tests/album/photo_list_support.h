// The album's photo list in a headless window with the shipped skin and text table: the real
// thumbnail loaders, real Qt input, modal boxes answered by a scripted responder, and a host that
// records what the list asks of the album page.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "album/album_photo_list.h"
#include "album/folder_tree.h"
#include "album/thumbnail_loader.h"
#include "album_test_support.h"
#include "core/pixel_buffer.h"
#include "formats/pixel_file.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/message_box.h"
#include "album/thumbnail_loader_locks.h"

class RecordingListHost : public PhotoListHost {
public:
    bool InFolderMode() override { return folderMode; }
    std::filesystem::path CurrentFolder() override { return folder; }
    void RefreshListing() override { ++refreshes; }
    void OpenItem(int index, CPhotoItem* item) override { opened.push_back(index); }
    void NewFolder() override { ++newFolders; }
    bool CanRunMultiPhoto(int command) override { return command != kPhotoCmdNoiseReduction; }
    void RunMultiPhoto(int command, const std::vector<std::filesystem::path>& photos) override
    {
        multi.push_back({command, photos});
    }
    std::vector<MountedVolume> Volumes() override { return volumes; }

    bool folderMode = true;
    std::filesystem::path folder;
    int refreshes = 0;
    int newFolders = 0;
    std::vector<int> opened;
    std::vector<std::pair<int, std::vector<std::filesystem::path>>> multi;
    std::vector<MountedVolume> volumes;
};

// Holds what the list holds while it reads its items' pictures, in the program's order: the list's
// own lock, then both loader locks. Taking the loader locks first and the list's lock under them
// (a call such as ItemCount) is the order that can deadlock against the list's drawing.
class ListPictureLocks {
public:
    explicit ListPictureLocks(CSprite& list) : list_(list.lock) {}

private:
    std::lock_guard<std::recursive_mutex> list_;
    ThumbnailLoaderLocks loaders_;
};

class PhotoListTest : public RoutedWindowTest {
public:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 600;

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(kWidth, kHeight));
        InstallToolkitEngineHost();
        script = std::make_unique<ScriptedResponder>();
        host.folder = temp.path();
        list = std::make_unique<CSAlbumPhotoList>();
        list->host = &host;
        list->responder = &answers;
        list->skinFolder = std::filesystem::path(DV_PROGRAM_DATA) / "skin";
        ThumbnailLoader(0).SetSkinFolder(list->skinFolder);
        ThumbnailLoader(1).SetSkinFolder(list->skinFolder);
        const RECT rect{0, 0, kWidth, kHeight};
        ASSERT_TRUE(list->Create(nullptr, window.get(), 1, &rect, 5));
        window->AddTopLevel(list.get());
        Settle();
    }
    void TearDown() override
    {
        // The loaders write into the list's items: nothing may be in flight when they go.
        ThumbnailLoader(0).Stop();
        ThumbnailLoader(1).Stop();
        if (list)
            window->DetachTopLevel(list.get());
        list.reset();
        script.reset();
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    // Frames and message delivery until nothing is pending.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            clock.now += kFrameIntervalMs;
            window->RenderFrame(clock.now.load());
            PumpMessagesUntilIdle();
        }
    }
    // Lists the test folder as the folder page would hand it over.
    void ShowFolder(bool withParent = false)
    {
        list->ShowFolder(temp.path(), ListFolderEntries(temp.path(), withParent));
        Settle();
    }
    // Waits until every item on screen has its thumbnail. Item pictures are read under the list's
    // and the loaders' locks, as the list reads them.
    bool WaitForThumbnails()
    {
        return WaitPumping([&] {
            Settle();
            ListPictureLocks locks(*list);
            for (int i = 0; i < list->ItemCount(); ++i) {
                CPhotoItem* item = list->PhotoItem(i);
                if (item->onScreen && item->text[0] != u'.' && !item->image.data)
                    return false;
            }
            return true;
        });
    }
    int IndexOf(const std::string& name)
    {
        for (int i = 0; i < list->ItemCount(); ++i)
            if (list->PhotoItem(i)->path.filename() == name)
                return i;
        return -1;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (int i = 0; i < list->ItemCount(); ++i)
            names.push_back(list->PhotoItem(i)->path.filename().string());
        return names;
    }
    // A real click (with modifiers) in the middle of an item's tile.
    void ClickItem(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_GE(index, 0);
        const POINT p = ItemCentre(index);
        SendMouse(QEvent::MouseMove, p, Qt::NoButton, modifiers);
        SendMouse(QEvent::MouseButtonPress, p, button, modifiers);
        SendMouse(QEvent::MouseButtonRelease, p, button, modifiers);
        clock.now += 400;
        Settle();
    }
    POINT ItemCentre(int index)
    {
        CPhotoItem* item = list->PhotoItem(index);
        POINT p;
        list->PointToWindow(&p, {item->targetX + item->width / 2, item->targetY - list->ScrollY() + item->height / 2});
        return p;
    }
    void SendMouse(QEvent::Type type, POINT p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent event(type, QPointF(p.x, p.y), QPointF(p.x, p.y), button, held, modifiers);
        QCoreApplication::sendEvent(native, &event);
    }
    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 200;
    }
    // A press of a modifier key, so that the key state the toolkit keeps knows it is held.
    void HoldKey(int qtKey, bool down)
    {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
    }
    // A key pressed with Control held, as a user types Ctrl+C.
    void ControlKey(int qtKey)
    {
        HoldKey(Qt::Key_Control, true);
        Key(qtKey, Qt::ControlModifier);
        HoldKey(Qt::Key_Control, false);
    }
    CDialogSprite* TopDialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<CDialogSprite*>(window->popupStack.back());
    }
    // Answers the message box that opens with the button, keeping its text. Calls queue: each
    // answers the next box (one already answered may still be on the stack while it closes).
    void AnswerBox(int button)
    {
        script->When([this] {
                         auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
                         return box && box->EndCode() == 0;
                     },
                       [this, button] {
                           auto* box = dynamic_cast<CSMessageDlg*>(TopDialog());
                           boxes.emplace_back(box->text);
                           box->EndDialog(button);
                       });
    }

    static void WritePicture(const std::filesystem::path& path, uint32_t bgra, int width = 64, int height = 48)
    {
        ScopedPixelBuffer picture;
        ASSERT_TRUE(AllocBgra8Buffer(picture, width, height));
        for (int i = 0; i < width * height; ++i)
            std::memcpy(picture->data + 4 * i, &bgra, 4);
        ASSERT_TRUE(SaveBgra8Image(picture.get(), path, false));
    }

    album_test::TempFolder temp;
    album_test::ReportList answers;
    RecordingListHost host;
    // Made once the application exists: its timer needs the event loop's thread.
    std::unique_ptr<ScriptedResponder> script;
    std::vector<std::u16string> boxes;
    std::unique_ptr<CSAlbumPhotoList> list;
};
