// The editor's side panels in a headless window with the shipped resources and dialog templates:
// a small document, its undo history in a scratch folder, and the panel as a child sprite, driven
// by real Qt input.
#pragma once

#include <string>

#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app_test_support.h"
#include "history_test_support.h"
#include "ui/animation_switch.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/message_box.h"
#include "ui/widget_test_window.h"

class PanelTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    void SetUp() override
    {
        width_ = 640;
        height_ = 400;
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        store.makeFileName = [this] {
            const std::filesystem::path path = scratch.path() / ("his" + std::to_string(++files) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    // The history file bound to the document and its first, whole-document step.
    bool OpenHistory()
    {
        return store.CreateHistoryFile(&doc) && store.AddHistoryStep(kStepDocument, -1, u"Open", false, 0, nullptr, 0);
    }

    // Moves the pointer to a point of a sprite, then clicks there, and draws a frame.
    void ClickAt(CSprite* sprite, POINT own)
    {
        POINT at;
        sprite->PointToWindow(&at, own);
        Move(at.x, at.y);
        Click(at.x, at.y);
        Frame();
    }
    void MoveTo(CSprite* sprite, POINT own)
    {
        POINT at;
        sprite->PointToWindow(&at, own);
        Move(at.x, at.y);
    }

    // The text of the message box at the top of the window, or empty.
    std::u16string OpenMessage()
    {
        auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        return box ? std::u16string(box->text) : std::u16string();
    }

    static std::u16string Text(const char16_t* key)
    {
        const char16_t* text = Resources.Text(key);
        return text ? text : u"";
    }

    ScratchFolder scratch;
    int files = 0;
    COVDoc doc;
    HistoryStore store;
};

// Real clicks sent from inside a modal loop (the loop itself delivers what they cause).
inline void SendClick(QWindow* native, CSprite* sprite)
{
    POINT at;
    sprite->PointToWindow(&at, {sprite->Width() / 2, sprite->Height() / 2});
    const QPointF p(at.x, at.y);
    QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &move);
    QMouseEvent press(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &release);
}
