// The user's preset files (JPEG presets, paper sizes, ratio presets) seen from the dialogs that use
// them: a damaged file is told and then left byte for byte as it was, never replaced by what the
// dialog holds; a file that cannot be written is told with the system's reason.
#include <sys/resource.h>

#include <QTimer>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/document_fixtures.h"
#include "core/program_folders.h"
#include "dialogs/algorithm_dialog.h"
#include "output/jpeg_save_dialog.h"
#include "output/jpeg_save_presets.h"
#include "output/output_test_support.h"
#include "output/paper_sizes.h"
#include "output/print_batch_dialog.h"
#include "output/save_dialog.h"
#include "platform/print_surface.h"
#include "tools/lock_ratio_dialog.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/engine_bridge.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/string_prompt.h"

namespace preset_files_test {
namespace {

namespace fs = std::filesystem;

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

// Answers every message box (its text kept) and every name prompt ("Mine") that comes on top.
class Answerer {
public:
    explicit Answerer(CRenderWindow* window) : window_(window)
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    std::vector<std::u16string> told;

private:
    void Poll()
    {
        if (window_->popupStack.empty())
            return;
        CSprite* top = window_->popupStack.back();
        if (auto* box = dynamic_cast<CSMessageDlg*>(top); box && box->EndCode() == 0) {
            told.emplace_back(box->text);
            box->EndDialog(1);
        } else if (auto* prompt = dynamic_cast<CSStringDialog*>(top); prompt && prompt->EndCode() == 0) {
            if (auto* edit = dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)))
                edit->SetText(u"Mine");
            prompt->OnOK();
        }
    }
    CRenderWindow* window_;
    QTimer timer_;
};

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class PresetFilesTest : public OutputDialogTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

public:
    void SetUp() override
    {
        static const bool home = [] {
            Home().UseAsHome();
            std::string error;
            return InitTempFiles(&error);
        }();
        ASSERT_TRUE(home);
        UiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenRoutedWindow(1000, 720));
        fs::remove_all(UserDataFolder());
        InstallToolkitEngineHost();
        if (!GammaTablesBuilt())
            BuildGammaTables();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        AddFlatLayer(&doc, 64, 48, Px(9000, 30000, 50000), u"photo");
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc, nullptr, RECT{0, 0, 1000, 720}}; };
        services.jpegTextPrompt = [](char16_t* buffer, int, const char16_t*, const char16_t*) {
            std::copy_n(u"Mine", 5, buffer);
            return true;
        };
        SetPrinterResponder([](ScriptedPrinter* printer) {
            printer->pdfFile = Home().path() / "unused.pdf";
            return PrinterAnswer::kChosen;
        });
    }
    void TearDown() override
    {
        SetPrinterResponder(nullptr);
        AlgorithmThread.Shutdown();
        window.reset();
        AnimationsEnabled = 1;
        UiTest::TearDown();
    }

    // The JPEG dialog once its first preview is in, with the action run inside its loop.
    void InJpegDialog(const std::function<void(CJpgSaveDlg&)>& action)
    {
        CJpgSaveDlg dialog(&doc, nullptr);
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
        ScriptedResponder script;
        script.When([&] { return dialog.RunsCompleted() >= 1 && !dialog.RunInFlight(); },
                    [&] {
                        action(dialog);
                        dialog.OnCancel();
                    });
        Pumped([&] { dialog.DoModal(); });
        EXPECT_TRUE(script.Done());
    }
    void InSaveDialog(const std::function<void(CSaveDlg&)>& action)
    {
        ScriptedResponder script;
        script.When([&] { return TopIs<CSaveDlg>(); }, [&] {
            auto* dialog = TopIs<CSaveDlg>();
            action(*dialog);
            dialog->EndDialog(2);
        });
        Pumped([&] { RunSaveDialog(&doc, nullptr); });
        EXPECT_TRUE(script.Done());
    }
    void InPrintDialog(const std::function<void(CBatchPrintDlg&)>& action)
    {
        CBatchPrintDlg dialog;
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kBatchPrintTemplateId, &r));
        ScriptedResponder script;
        script.When([&] { return TopIs<CBatchPrintDlg>() == &dialog; }, [&] {
            dialog.widthEdit->SetText(u"4.5");
            dialog.heightEdit->SetText(u"5.5");
            action(dialog);
            dialog.OnCancel();
        });
        Pumped([&] { dialog.DoModal(); });
        EXPECT_TRUE(script.Done());
    }
    void InRatioDialog(const std::function<void(CLockRatioDlg&)>& action)
    {
        ScriptedResponder script;
        script.When([&] { return TopIs<CLockRatioDlg>(); }, [&] {
            auto* dialog = TopIs<CLockRatioDlg>();
            action(*dialog);
            dialog->OnCancel();
        });
        int32_t lock = 1, w = 3, h = 2;
        Pumped([&] { RunLockRatioDialog(&lock, &w, &h); });
        EXPECT_TRUE(script.Done());
    }
    // The dialog on top when it is of that class and running its loop.
    template <typename Dialog>
    Dialog* TopIs()
    {
        if (window->popupStack.empty() || ModalDialogDepth.load() < 1)
            return nullptr;
        auto* dialog = dynamic_cast<Dialog*>(window->popupStack.back());
        return dialog && dialog->EndCode() == 0 ? dialog : nullptr;
    }
    // Frames keep coming while a dialog runs its loop.
    void Pumped(const std::function<void()>& run)
    {
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, [this] { FrameAndPaint(*window, clock.now += 20); });
        frames.start(10);
        run();
    }

    COVDoc doc;
};

TEST_F(PresetFilesTest, ADamagedPresetFileIsToldAndLeftByteForByte)
{
    // Three presets each, then a zeroed record-size word.
    JpegPresetStore jpeg;
    PaperSizeStore paper;
    for (const char16_t* name : {u"One", u"Two", u"Three"}) {
        JpegPreset preset;
        preset.SetName(name);
        jpeg.Add(preset);
        PaperSizePreset size;
        size.width = 2 + jpeg.presets.size();
        size.height = 3;
        size.SetName(name);
        paper.presets.push_back(size);
    }
    ASSERT_TRUE(jpeg.Save()) << jpeg.lastError;
    ASSERT_TRUE(paper.Save()) << paper.lastError;
    for (const fs::path& file : {jpeg.filePath, paper.filePath}) {
        std::vector<uint8_t> bytes = ReadBytes(file);
        bytes[0] = bytes[1] = 0;
        WriteBytes(file, bytes);
    }
    const std::vector<uint8_t> jpegBytes = ReadBytes(jpeg.filePath), paperBytes = ReadBytes(paper.filePath);

    struct Case {
        const char* name;
        std::function<void(PresetFilesTest&)> use;
        const char16_t* unreadable;
    };
    const Case cases[] = {
        {"the JPEG dialog stores a preset",
         [](PresetFilesTest& t) {
             t.InJpegDialog([](CJpgSaveDlg& dialog) {
                 EXPECT_TRUE(dialog.Presets().presets.empty());
                 dialog.SavePreset();
             });
         },
         u"jpgpresetUnreadable"},
        {"the save dialog lists the presets",
         [](PresetFilesTest& t) {
             t.InSaveDialog([](CSaveDlg& dialog) { EXPECT_EQ(dialog.presetList->RowCount(), 0); });
         },
         u"jpgpresetUnreadable"},
        {"the print dialog stores a paper size",
         [](PresetFilesTest& t) {
             t.InPrintDialog([](CBatchPrintDlg& dialog) {
                 EXPECT_TRUE(dialog.store.presets.empty());
                 dialog.SavePreset();
             });
         },
         u"papersizeUnreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer answerer(window.get());
        c.use(*this);
        ASSERT_FALSE(answerer.told.empty()) << "nothing was said";
        EXPECT_EQ(answerer.told[0], std::u16string(DialogText(c.unreadable)));
        EXPECT_EQ(ReadBytes(jpeg.filePath), jpegBytes);
        EXPECT_EQ(ReadBytes(paper.filePath), paperBytes);
    }
}

TEST_F(PresetFilesTest, APresetFileThatCannotBeWrittenIsToldWhy)
{
    struct Case {
        const char* name;
        using Around = std::function<void(const std::function<void()>&)>;
        std::function<void(PresetFilesTest&, const Around&)> use;
        fs::path file;
    };
    const auto fullDisk = [](const std::function<void()>& save) {
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit full = before;
        full.rlim_cur = 16;
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &full);
        save();
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldSignal);
    };
    const Case cases[] = {
        {"a JPEG preset",
         [](PresetFilesTest& t, const Case::Around& around) {
             t.InJpegDialog([&](CJpgSaveDlg& dialog) { around([&] { dialog.SavePreset(); }); });
         },
         UserDataFolder() / JpegPresetStore::kFileName},
        {"a paper size",
         [](PresetFilesTest& t, const Case::Around& around) {
             t.InPrintDialog([&](CBatchPrintDlg& dialog) { around([&] { dialog.SavePreset(); }); });
         },
         UserDataFolder() / PaperSizeStore::kFileName},
        {"a ratio preset",
         [](PresetFilesTest& t, const Case::Around& around) {
             t.InRatioDialog([&](CLockRatioDlg& dialog) { around([&] { dialog.AddPreset(); }); });
         },
         UserDataFolder() / RatioPresetList::kFileName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer answerer(window.get());
        c.use(*this, [&](const std::function<void()>& save) { fullDisk(save); });
        ASSERT_EQ(answerer.told.size(), 1u);
        EXPECT_NE(answerer.told[0].find(Widen(std::strerror(EFBIG))), std::u16string::npos)
            << std::string(answerer.told[0].begin(), answerer.told[0].end());
        EXPECT_FALSE(fs::exists(c.file));
    }
}

}  // namespace
}  // namespace preset_files_test
