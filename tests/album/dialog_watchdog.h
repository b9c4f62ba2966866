// Fails a test whose modal dialog no scripted step answers, instead of leaving its loop running:
// past the deadline every dialog still open is reported and cancelled.
#pragma once

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "core/text16.h"
#include "ui/message_box.h"
#include "ui/render_window.h"

class DialogWatchdog {
public:
    void Start(CRenderWindow* window, std::chrono::seconds allowed = std::chrono::seconds(20))
    {
        deadline_ = std::chrono::steady_clock::now() + allowed;
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this, window] {
            if (std::chrono::steady_clock::now() < deadline_ || window->popupStack.empty())
                return;
            for (CSprite* popup : window->popupStack)
                if (auto* dialog = dynamic_cast<CDialogSprite*>(popup); dialog && dialog->EndCode() == 0) {
                    const auto* box = dynamic_cast<CSMessageDlg*>(dialog);
                    ADD_FAILURE() << "a dialog was still open: " << Utf16ToUtf8(box ? box->text : dialog->Title());
                    dialog->EndDialog(2);
                }
        });
        timer_.start();
    }

    // Before the window goes.
    void Stop() { timer_.stop(); }

private:
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
};
