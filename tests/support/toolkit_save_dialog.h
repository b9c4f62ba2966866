// Answering the toolkit's own save dialog as a user at the keyboard does, for tests that run the
// real dialog instead of the scripted responder of platform/file_dialog.h. Such a test needs the
// widget application, which a process chooses once, before its first window: a program that
// includes this header starts it before any test when DV_TOOLKIT_FILE_DIALOG is set, and ctest runs
// those tests in a process of their own with that variable (elsewhere they skip).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui_application.h"
#include "support/wait_until.h"

namespace test_support {

inline bool ToolkitFileDialogRun()
{
    return std::getenv("DV_TOOLKIT_FILE_DIALOG") != nullptr;
}

class ToolkitFileDialogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (ToolkitFileDialogRun())
            ASSERT_TRUE(InitUiApplication(0, nullptr, true));
    }
};

inline ::testing::Environment* const kToolkitFileDialogEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitFileDialogEnvironment);

// Answers each save dialog that opens with the next turn: reads the name the dialog proposes, picks
// a type in its type box (by the arrow keys), types a name over the proposal (or keeps it) and
// presses Return. When the dialog asks whether to replace a file, the question is kept and
// answered; after No the dialog is cancelled. A dialog whose name field never takes the focus, or
// that neither closes nor asks within the deadline, is cancelled and counted as stuck.
class ToolkitSaveDialogUser {
public:
    struct Turn {
        QString typed;         // empty: the proposal as it stands
        int type = -1;         // the entry of the type box to choose; -1 leaves it
        bool replace = false;  // the answer to a question about replacing a file
    };
    struct Seen {
        QString proposed;  // the name field as the dialog opened
        QString folder;    // the folder it opened in
        QStringList questions;
        bool stuck = false;
    };

    explicit ToolkitSaveDialogUser(std::vector<Turn> turns) : turns_(turns.begin(), turns.end())
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    bool Done() const { return turns_.empty() && !dialog_; }

    std::vector<Seen> seen;

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (!dialog_ || seen.empty() || !box->isVisible())
                return;
            seen.back().questions << box->text();
            cancelAfterQuestion_ = !turn_.replace;
            if (QAbstractButton* answer = box->button(turn_.replace ? QMessageBox::Yes : QMessageBox::No))
                answer->click();
            else
                box->reject();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        if (dialog != dialog_) {
            if (!turns_.empty())
                Begin(dialog);
            return;
        }
        const bool late = waited_.elapsed() > kDefaultWaitMs;
        if (name_ && !typed_ && !late) {
            Type();
            return;
        }
        if (cancelAfterQuestion_ || late) {
            if (!cancelAfterQuestion_)
                seen.back().stuck = true;
            dialog->reject();
            dialog_ = nullptr;
        }
    }

    void Begin(QFileDialog* dialog)
    {
        dialog_ = dialog;
        turn_ = turns_.front();
        turns_.pop_front();
        cancelAfterQuestion_ = false;
        typed_ = false;
        waited_.start();
        name_ = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        seen.push_back({name_ ? name_->text() : QString(), dialog->directory().absolutePath(), {}});
        // The dialog closes by itself once it takes the name.
        QObject::connect(dialog, &QDialog::finished, &timer_, [this] { dialog_ = nullptr; });
        if (!name_ || !types) {
            ADD_FAILURE() << "the save dialog has no name field or type box";
            return;
        }
        for (int guard = 0; turn_.type >= 0 && types->currentIndex() != turn_.type && guard < 50; ++guard) {
            QKeyEvent press(QEvent::KeyPress, turn_.type > types->currentIndex() ? Qt::Key_Down : Qt::Key_Up,
                            Qt::NoModifier);
            QCoreApplication::sendEvent(types, &press);
        }
        dialog->activateWindow();
    }

    // Types into the name field once it has the focus, as a user's keys reach it: the dialog then
    // lets go of a file it had selected for the proposal.
    void Type()
    {
        if (!name_->hasFocus()) {
            name_->setFocus(Qt::OtherFocusReason);
            return;
        }
        typed_ = true;
        if (!turn_.typed.isEmpty())
            name_->setText(turn_.typed);
        // Posted: the dialog's question opens a loop of its own, which must not run inside this
        // timer's call (the timer would not fire again in it).
        QCoreApplication::postEvent(name_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(name_, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    }

    std::deque<Turn> turns_;
    Turn turn_;
    QPointer<QFileDialog> dialog_;
    QPointer<QLineEdit> name_;
    bool typed_ = false;
    bool cancelAfterQuestion_ = false;
    QElapsedTimer waited_;
    QTimer timer_;
};

}  // namespace test_support
