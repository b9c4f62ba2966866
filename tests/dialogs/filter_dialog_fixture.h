// The fixture of the filter-dialog tests: a window with the shipped templates, skin and texts, a
// real algorithm thread, a one-layer document with a history store, and the workspace source
// pointing the dialogs at them. Shared by the test files of the dialogs binary.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "dialogs/algorithm_dialog.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/message_box.h"

// Ends a dialog whose script stopped waiting on a condition that never came, so that a fault fails
// the test instead of hanging it. Declared after the dialog, it goes first.
class ScriptDeadline {
public:
    // describe, when given, tells the dialog's state at the deadline: which wait never ended.
    explicit ScriptDeadline(CDialogSprite& dialog, std::function<std::string()> describe = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        guard_.When([end] { return std::chrono::steady_clock::now() > end; },
                    [&dialog, describe] {
                        ADD_FAILURE() << "the dialog's script did not finish"
                                      << (describe ? "; " + describe() : std::string());
                        dialog.OnCancel();
                    });
    }

private:
    ScriptedResponder guard_;
};

// Closes every message box that opens in the window, from inside whatever loop runs, and keeps
// their texts.
class MessageBoxCloser {
public:
    explicit MessageBoxCloser(CRenderWindow* window)
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this, window] {
            for (auto it = window->popupStack.rbegin(); it != window->popupStack.rend(); ++it) {
                auto* box = dynamic_cast<CSMessageDlg*>(*it);
                if (box && box->EndCode() == 0) {
                    texts.push_back(box->text);
                    box->EndDialog(1);
                    return;
                }
            }
        });
        timer_.start();
    }
    std::vector<std::u16string> texts;

private:
    QTimer timer_;
};

// One home and one temporary folder for the whole binary, whatever suites use the fixture: the
// process keeps its temporary folder from the first initialisation on, so it is opened once and
// emptied once, after the last test.
class FilterDialogEnvironment : public ::testing::Environment {
public:
    static bool Prepare(std::string* error)
    {
        if (home_)
            return true;
        home_ = new ScratchFolder;
        home_->UseAsHome();
        return InitTempFiles(error);
    }
    void TearDown() override
    {
        DeleteTempFiles();
        delete home_;
        home_ = nullptr;
    }

private:
    static inline ScratchFolder* home_ = nullptr;
};

inline ::testing::Environment* const filterDialogEnvironment =
    ::testing::AddGlobalTestEnvironment(new FilterDialogEnvironment);

class FilterDialogTest : public DialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(FilterDialogEnvironment::Prepare(&error)) << error;
    }
    void SetUp() override
    {
        DialogTest::SetUp();
        ASSERT_FALSE(scratch_.path().empty());
        InstallToolkitEngineHost();
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        Bgra16Pixel grey{1000, 2000, 3000, 65535};
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, 24, 16));
        auto* px = reinterpret_cast<Bgra16Pixel*>(image->data);
        for (int i = 0; i < 24 * 16; ++i) {
            px[i] = grey;
            px[i].b = static_cast<uint16_t>(i * 37);
        }
        ASSERT_TRUE(doc_.AddLayer(image, u"photo", 0));
        doc_.width = 24;
        doc_.height = 16;
        doc_.SetCurrentLayer(0);
        original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
        history_.makeFileName = [this] {
            const std::filesystem::path path = scratch_.path() / ("his" + std::to_string(++files_) + ".ovtmp");
            WriteBytes(path, {});
            return path;
        };
        ASSERT_TRUE(history_.CreateHistoryFile(&doc_));
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc_, &history_, RECT{0, 0, kWidth, kHeight}}; };
    }
    void TearDown() override
    {
        AlgorithmThread.Shutdown();
        DialogTest::TearDown();
    }
    PixelBuffer* Layer() { return &doc_.GetCurrentLayer()->pixels; }
    const Bgra16Pixel* LayerPixels() { return reinterpret_cast<const Bgra16Pixel*>(Layer()->data); }
    bool LayerIsOriginal()
    {
        return static_cast<size_t>(Layer()->byteCount) == original_.size() &&
               std::memcmp(Layer()->data, original_.data(), original_.size()) == 0;
    }
    const Bgra16Pixel* OriginalPixels() const { return reinterpret_cast<const Bgra16Pixel*>(original_.data()); }
    static bool Idle(CAlgorithmDialog& dialog) { return !dialog.RunInFlight() && !dialog.restartPending; }
    // The history takes no further step, as on a full disk; the steps it holds stay readable.
    void FillHistory()
    {
        history_.makeFileName = [] { return std::filesystem::path(); };
        history_.dataLimit = 0;
    }
    void FreeHistorySpace() { history_.dataLimit = UINT32_MAX; }

    ScratchFolder scratch_;
    COVDoc doc_;
    HistoryStore history_;
    int files_ = 0;
    std::vector<uint8_t> original_;
};
