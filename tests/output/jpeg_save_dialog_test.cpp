// The JPEG save dialog in a headless window with the algorithm thread: the preview runs when it
// opens; OK, save a copy, the menus, storing, picking and deleting a preset and fitting a file
// size are driven by real clicks on their buttons. The saved file carries the page's metadata, a
// stored preset never carries the pre-blur or the adaptive table, and a screenshot is kept.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_test_support.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/document_fixtures.h"
#include "core/program_folders.h"
#include "dialogs/filter_controls.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "output/jpeg_save_dialog.h"
#include "output/jpeg_save_presets.h"
#include "output/save_dialog.h"
#include "platform/file_dialog.h"
#include "platform/presenter.h"
#include "support/toolkit_save_dialog.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/engine_bridge.h"
#include "ui/message_box.h"
#include "core/program_folders.h"
#include "ui/render_window.h"
#include "ui/settings_store.h"
#include "ui/slider_sprite.h"
#include "ui/text_format.h"
#include "ui/widget_test_window.h"

namespace jpeg_save_dialog_test {
namespace {

namespace fs = std::filesystem;

// Sets a control's text as typing (or, for a check box, clicking) would.
void SetControlText(CDialogSprite& dialog, int id, const char16_t* text)
{
    auto* control = dynamic_cast<CDialogControl*>(dialog.GetControl(id));
    ASSERT_NE(control, nullptr) << id;
    control->SetText(text);
}

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class JpegSaveDialogTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    JpegSaveDialogTest()
    {
        width_ = 1000;
        height_ = 720;
    }
    void SetUp() override
    {
        static const bool home = [] {
            Home().UseAsHome();
            return true;
        }();
        ASSERT_TRUE(home);
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        fs::remove_all(Home().path() / "config");
        fs::remove_all(UserDataFolder());
        folder = Home().path() / "jpeg";
        fs::remove_all(folder);
        fs::create_directories(folder);
        InstallToolkitEngineHost();
        ASSERT_TRUE(AlgorithmThread.Start(2));
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra16Buffer(image, 160, 120));
        auto* px = reinterpret_cast<Bgra16Pixel*>(image->data);
        uint32_t seed = 7;
        for (int i = 0; i < 160 * 120; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int x = i % 160, y = i / 160;
            px[i] = Px(static_cast<uint16_t>(x * 400 + (seed >> 22)), static_cast<uint16_t>(y * 500),
                       static_cast<uint16_t>(((x / 8 + y / 8) % 2) * 40000 + (seed >> 20)));
        }
        ASSERT_TRUE(doc.AddLayer(image, u"photo", 0));
        doc.width = 160;
        doc.height = 120;
        services.dialogWorkspace = [this] { return DialogWorkspace{&doc, nullptr, RECT{0, 0, width_, height_}}; };
        record.artist = u"Ann Example";
        record.make = u"TestCam";
        services.jpegTextPrompt = [this](char16_t* buffer, int maximumLength, const char16_t*, const char16_t*) {
            if (answers.empty())
                return false;
            const std::u16string text = answers.front();
            answers.erase(answers.begin());
            std::fill(buffer, buffer + maximumLength, u'\0');
            std::copy_n(text.begin(), std::min<size_t>(text.size(), maximumLength), buffer);
            return true;
        };
    }
    void TearDown() override
    {
        SetFileDialogResponder({});
        AlgorithmThread.Shutdown();
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }
    void Answer(const fs::path& path)
    {
        SetFileDialogResponder([this, path](const FileDialogRequest& request, fs::path* chosen, int*) {
            suggested.push_back(request.suggested);
            *chosen = path;
            return OpenFileAnswer::kChosen;
        });
    }
    void ClickControl(CJpgSaveDlg& dialog, int id)
    {
        CSprite* control = dialog.GetControl(id);
        ASSERT_NE(control, nullptr) << id;
        POINT p;
        control->PointToWindow(&p, {control->Width() / 2, control->Height() / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
    }
    // Draws frames and delivers the window's messages (the thread's reports among them) while a
    // dialog runs, and ends the dialog when its script never finishes.
    void StartPumping(CDialogSprite& dialog)
    {
        pump = std::make_unique<QTimer>();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        QObject::connect(pump.get(), &QTimer::timeout, [this, &dialog, deadline] {
            if (pumping)
                return;
            pumping = true;
            Frame();
            pumping = false;
            if (std::chrono::steady_clock::now() > deadline && dialog.EndCode() == 0) {
                auto* run = dynamic_cast<CAlgorithmDialog*>(&dialog);
                ADD_FAILURE() << "the dialog's script did not finish; runs started "
                              << (run ? run->RunsStarted() : -1) << ", completed " << (run ? run->RunsCompleted() : -1)
                              << ", in flight " << (run && run->RunInFlight());
                dialog.EndDialog(99);
            }
        });
        pump->start(10);
    }
    static bool Idle(CJpgSaveDlg& dialog) { return !dialog.RunInFlight() && !dialog.RestartPending(); }
    int Quality(CJpgSaveDlg& dialog) { return FilterSliderField(&dialog, kJpegQualitySlider); }
    // A fresh run of the optimiser on a copy of the dialog's picture at a quality, with the
    // dialog's chroma: its size (0 when it failed), and in decoded the picture it decodes to.
    static uint32_t WholeEncoding(CJpgSaveDlg& dialog, int quality, PixelBuffer* decoded)
    {
        JpegOptimizeParams plain = DefaultJpegOptimizeParams();
        plain.quality = quality;
        plain.chromaMode = dialog.FullChroma() ? kJpegChromaFull : kJpegChromaSubsampled;
        plain.outputFlags = kJpegOutputMemoryOnly;
        ScopedPixelBuffer picture;
        if (!CopyBgra8Buffer(picture, dialog.Before()))
            return 0;
        plain.source = picture;
        plain.working = decoded;
        CJpegOptimize fresh;
        fresh.params = &plain;
        return fresh.Run() == 1 ? fresh.encodedSize : 0;
    }

    COVDoc doc;
    ImageMetadata record;
    fs::path folder;
    std::vector<fs::path> suggested;
    std::vector<std::u16string> answers;
    std::unique_ptr<QTimer> pump;
    bool pumping = false;
};

// A name given with a last part that is no JPEG extension is saved with one added, as a name
// without any is.
TEST_F(JpegSaveDialogTest, OkSavesTheJpegWithTheMetadataAndCloses)
{
    for (const char* name : {"out.jpg", "good4.v2"}) {
        SCOPED_TRACE(name);
        suggested.clear();
        CJpgSaveDlg dialog(&doc, &record);
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
        const fs::path target = folder / (std::string(name) + (fs::path(name).extension() == ".jpg" ? "" : ".jpg"));
        Answer(folder / name);
        ScriptedResponder script;
        script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                    [&] {
                        EXPECT_GT(dialog.LastEncodedSize(), 0u);
                        EXPECT_EQ(dialog.After()->width, 160);
                        // The first preview encodes the DCT made with the picture: the same size as
                        // an encoding of the picture from nothing.
                        ScopedPixelBuffer scratch;
                        const uint32_t whole = WholeEncoding(dialog, Quality(dialog), scratch);
                        ASSERT_GT(whole, 0u);
                        EXPECT_EQ(dialog.LastEncodedSize(), whole);
                        // The preview shows the picture: its bright corner is not black.
                        const uint8_t* corner = Bgra8PixelAddress(dialog.After(), 150, 110);
                        EXPECT_GT(corner[0] + corner[1] + corner[2], 200);
                        Frame();
                        ClickControl(dialog, 1);
                    });
        StartPumping(dialog);
        EXPECT_EQ(dialog.DoModal(), 1);
        pump.reset();
        ASSERT_TRUE(fs::exists(target));
        ScopedPixelBuffer read;
        ASSERT_TRUE(LoadBgra8Image(read, target));
        EXPECT_EQ(read->width, 160);
        EXPECT_EQ(Shell("exiftool -s -s -s -Artist '" + target.string() + "'"), "Ann Example");
        EXPECT_EQ(UserSettings().ReadString(kLastPathSection, "SaveJPG").value_or(u""), folder.u16string() + u"/");
        // A page never saved proposes the "untitled" text.
        ASSERT_EQ(suggested.size(), 1u);
        EXPECT_EQ(suggested[0], fs::path(u"untitled.jpg"));
    }
}

// A page of two layers is written as one picture: OK asks first whether its layers may be saved
// merged (the layers being kept only in a project), and No writes nothing and keeps the dialog;
// "Save a copy" counts as no save of the page and asks nothing; OK with Yes writes the layers merged
// and closes with the code that counts the page as saved.
TEST_F(JpegSaveDialogTest, OkOnAPageOfLayersAsksBeforeMergingThemAndACopyDoesNot)
{
    ScopedPixelBuffer layer;
    ASSERT_TRUE(AllocBgra16Buffer(layer, 40, 30));
    std::fill_n(reinterpret_cast<Bgra16Pixel*>(layer->data), 40 * 30, Px(60000, 1000, 1000));
    ASSERT_TRUE(doc.AddLayer(layer, u"pasted", -1));
    ASSERT_EQ(doc.LayerCount(), 2);
    CJpgSaveDlg dialog(&doc, &record);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    const fs::path declined = folder / "declined.jpg", copy = folder / "copy.jpg", merged = folder / "merged.jpg";
    // The question opens inside the click that a step of the script makes, whose timer does not
    // fire again until that click returns: a responder of its own answers it.
    std::vector<std::u16string> told;
    const auto questionOpen = [&] {
        auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        return box && box->EndCode() == 0;
    };
    const auto answer = [&](int button) {
        return [&, button] {
            auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            told.push_back(box->text);
            box->EndDialog(button);
        };
    };
    ScriptedResponder questions;
    questions.When(questionOpen, answer(kMessageNoId)).When(questionOpen, answer(kMessageYesId));
    int endAfterNo = -1;
    ScriptedResponder script;
    script
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  Answer(declined);
                  ClickControl(dialog, 1);
              })
        .When([&] { return told.size() == 1 && ModalDialogDepth.load() == 1 && Idle(dialog); },
              [&] {
                  endAfterNo = dialog.EndCode();
                  Answer(copy);
                  ClickControl(dialog, kApplyButtonId);
              })
        .When([&] { return fs::exists(copy) && Idle(dialog); },
              [&] {
                  EXPECT_EQ(told.size(), 1u) << "a copy asks nothing";
                  Answer(merged);
                  ClickControl(dialog, 1);
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 1);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
    EXPECT_TRUE(questions.Done());
    const std::u16string question = FormatText(DialogText(u"saveMergesLayers"), {2});
    EXPECT_EQ(told, (std::vector<std::u16string>{question, question}));
    EXPECT_EQ(endAfterNo, 0) << "No keeps the dialog";
    EXPECT_FALSE(fs::exists(declined));
    EXPECT_TRUE(fs::exists(copy));
    // The merged file is the whole page: the upper layer's blue in the middle of the photo.
    ScopedPixelBuffer read;
    ASSERT_TRUE(LoadBgra8Image(read, merged));
    EXPECT_EQ(read->width, 160);
    const uint8_t* middle = Bgra8PixelAddress(read, 80, 60);
    EXPECT_GT(middle[0], 200);
    EXPECT_LT(middle[2], 60);
}

// The sizes compare with the photo's own file; a file that lies at a name the page only proposes
// (a merge, a pasted picture) is someone else's and is not taken for it.
TEST_F(JpegSaveDialogTest, AFileAtANameThePageOnlyProposesIsNotItsSource)
{
    const fs::path there = folder / "Pasted layer.jpg";
    WriteBytes(there, std::vector<uint8_t>(5000, 7));
    const std::u16string path = there.u16string();
    std::copy(path.begin(), path.end(), doc.path);
    for (const int proposal : {0, 1}) {
        SCOPED_TRACE(proposal);
        doc.pathIsProposal = proposal;
        CJpgSaveDlg dialog(&doc, &record);
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
        bool source = proposal != 0;
        ScriptedResponder script;
        script.When([&] { return dialog.PictureReady() && dialog.RunsCompleted() >= 1 && Idle(dialog); },
                    [&] {
                        source = dialog.HasSourceFile();
                        dialog.EndDialog(2);
                    });
        StartPumping(dialog);
        EXPECT_EQ(dialog.DoModal(), 2);
        pump.reset();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(source, proposal == 0);
    }
}

// Under the toolkit's own dialog (ctest output_toolkit_file_dialog), "good4" typed where good4.jpg
// exists asks about good4.jpg, from Save a copy and from OK alike: No writes nothing and the dialog
// stays, Yes replaces it and closes.
TEST_F(JpegSaveDialogTest, ToolkitFileDialogAsksBeforeReplacingTheNameItWrites)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    const std::u16string photo = (folder / "photo.jpg").u16string();
    std::copy(photo.begin(), photo.end(), doc.path);
    const fs::path target = folder / "good4.jpg";
    std::ofstream(target) << "kept";
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
    CJpgSaveDlg dialog(&doc, &record);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    test_support::ToolkitSaveDialogUser user({{"good4"}, {"good4", -1, true}});
    std::vector<uint8_t> afterCopy;
    int endAfterCopy = -1;
    ScriptedResponder script;
    script
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  Frame();
                  ClickControl(dialog, kApplyButtonId);
              })
        .When([&] { return user.seen.size() == 1 && Idle(dialog); },
              [&] {
                  afterCopy = ReadBytes(target);
                  endAfterCopy = dialog.EndCode();
                  ClickControl(dialog, 1);
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 1);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
    EXPECT_EQ(afterCopy, kept);
    EXPECT_EQ(endAfterCopy, 0);
    ASSERT_EQ(user.seen.size(), 2u);
    for (const auto& seen : user.seen) {
        EXPECT_FALSE(seen.stuck);
        EXPECT_EQ(seen.proposed.toStdString(), "photo.jpg");
        EXPECT_EQ(seen.questions.size(), 1);
        for (const QString& question : seen.questions)
            EXPECT_TRUE(question.startsWith(QStringLiteral("good4.jpg "))) << question.toStdString();
    }
    ScopedPixelBuffer read;
    ASSERT_TRUE(LoadBgra8Image(read, target));
    EXPECT_EQ(read->width, 160);
}

// Under the toolkit's own dialog, a photo whose extension is spelled otherwise than the type's
// first one (IMG_0010.JPG, photo.Jpeg) is proposed under its own name by Save a copy and by OK, and
// taking the proposal replaces that file: no second file beside it under the type's spelling.
TEST_F(JpegSaveDialogTest, ToolkitFileDialogProposesThePhotosNameAsSpelled)
{
    if (!test_support::ToolkitFileDialogRun())
        GTEST_SKIP() << "runs in a process with the widget application (ctest output_toolkit_file_dialog)";
    for (const char* name : {"IMG_0010.JPG", "photo.Jpeg"}) {
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path photo = folder / name;
        std::ofstream(photo) << "kept";
        const std::u16string path = photo.u16string();
        std::fill(std::begin(doc.path), std::end(doc.path), u'\0');
        std::copy(path.begin(), path.end(), doc.path);
        CJpgSaveDlg dialog(&doc, &record);
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
        test_support::ToolkitSaveDialogUser user({{{}, -1, true}, {{}, -1, true}});
        const auto folderHolds = [&] {
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
            return names;
        };
        std::vector<std::string> afterCopy;
        ScriptedResponder script;
        script
            .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                  [&] { ClickControl(dialog, kApplyButtonId); })
            .When([&] { return user.seen.size() == 1 && Idle(dialog); },
                  [&] {
                      afterCopy = folderHolds();
                      ClickControl(dialog, 1);
                  });
        StartPumping(dialog);
        EXPECT_EQ(dialog.DoModal(), 1);
        pump.reset();
        EXPECT_TRUE(script.Done()) << script.Acted();
        ASSERT_EQ(user.seen.size(), 2u);
        for (const auto& seen : user.seen) {
            EXPECT_FALSE(seen.stuck);
            EXPECT_EQ(seen.proposed.toStdString(), name);
        }
        EXPECT_EQ(afterCopy, std::vector<std::string>{name});
        EXPECT_EQ(folderHolds(), std::vector<std::string>{name});
        ScopedPixelBuffer read;
        ASSERT_TRUE(LoadBgra8Image(read, photo));
        EXPECT_EQ(read->width, 160);
    }
}

TEST_F(JpegSaveDialogTest, MenusPresetsAndFitToSizeUnderRealClicks)
{
    CJpgSaveDlg dialog(&doc, nullptr);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    const fs::path copy = folder / "copy.jpg";
    Answer(copy);
    auto menuOpen = [&] { return !window->popupStack.empty() && window->popupStack.back() == &dialog.Menu(); };
    int runs = 0;
    ScriptedResponder script;
    script
        // The resize menu opens under its button; choosing "width" recomputes at 100 px.
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  Frame();
                  ClickControl(dialog, kJpegResizeButton);
              })
        .When(menuOpen,
              [&] {
                  Key(Qt::Key_Escape);
                  SetControlText(dialog, kJpegResizeEdit, u"100");
                  runs = dialog.RunsCompleted();
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, 200 + kJpegResizeWidth, 0, &dialog.Menu());
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.After()->width, 100);
                  EXPECT_EQ(dialog.After()->height, 75);
                  // A stored preset drops the pre-blur and the adaptive table.
                  DialogSlider(&dialog, kJpegBlurSlider)->SetValue(40, true);
                  SetControlText(dialog, kJpegAdaptiveBox, u"1");
                  runs = dialog.RunsCompleted();
                  dialog.Recompute();
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  answers = {u"Small web"};
                  ClickControl(dialog, kJpegStorePresetButton);
              })
        .When([&] { return dialog.Presets().presets.size() == 1; },
              [&] {
                  JpegPresetStore stored;
                  ASSERT_TRUE(stored.Load());
                  ASSERT_EQ(stored.presets.size(), 1u);
                  EXPECT_EQ(stored.presets[0].Name(), u"Small web");
                  EXPECT_EQ(stored.presets[0].block.smoothing, 0);
                  EXPECT_EQ(stored.presets[0].block.adaptiveTable, 0);
                  EXPECT_EQ(stored.presets[0].block.resizeMode, kJpegResizeWidth);
                  // Back to full size; picking the preset restores the resize but not the blur.
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, 200, 0, &dialog.Menu());
              })
        .When([&] { return dialog.ResizeMode() == 0 && Idle(dialog); },
              [&] { ClickControl(dialog, kJpegPresetButton); })
        .When(menuOpen,
              [&] {
                  Key(Qt::Key_Escape);
                  PostSpriteMessage(&dialog, SM_MENU_CHOICE, 400, 0, &dialog.Menu());
              })
        .When([&] { return dialog.PresetName() == u"Small web" && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.ResizeMode(), kJpegResizeWidth);
                  EXPECT_EQ(FilterSliderField(&dialog, kJpegBlurSlider), 40);
                  EXPECT_TRUE(dialog.AdaptiveTable());
                  EXPECT_EQ(dynamic_cast<CMessageSprite*>(dialog.GetControl(kJpegDeletePresetButton))->enabled.load(), 1);
                  // Fit to 3 KB: the quality slider moves to what the search found.
                  answers = {u"3"};
                  ClickControl(dialog, kJpegFitSizeButton);
              })
        .When([&] { return Quality(dialog) != 90 && Idle(dialog); },
              [&] { ClickControl(dialog, kApplyButtonId); })
        .When([&] { return fs::exists(copy) && Idle(dialog); },
              [&] {
                  EXPECT_LE(fs::file_size(copy), 3u * 1024);
                  // Save a copy stays open and keeps the preset name; delete removes the preset.
                  EXPECT_EQ(dialog.EndCode(), 0);
                  EXPECT_EQ(dialog.PresetName(), u"Small web");
                  ClickControl(dialog, kJpegDeletePresetButton);
                  EXPECT_TRUE(dialog.Presets().presets.empty());
                  JpegPresetStore stored;
                  EXPECT_TRUE(stored.Load());
                  EXPECT_TRUE(stored.presets.empty());
                  dialog.OnCancel();
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 2);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
}

// A typed target size takes effect once the focus moves on, as a changed slider does at once.
TEST_F(JpegSaveDialogTest, ATypedTargetSizeRecomputesOnceTheFocusMovesOn)
{
    CJpgSaveDlg dialog(&doc, nullptr);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    int runs = 0;
    ScriptedResponder script;
    script
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] { PostSpriteMessage(&dialog, SM_MENU_CHOICE, 300 + kJpegTargetShrink, 0, &dialog.Menu()); })
        .When([&] { return dialog.SizePolicy() == kJpegTargetShrink && Idle(dialog); },
              [&] {
                  runs = dialog.RunsCompleted();
                  ClickControl(dialog, kJpegTargetEdit);
                  Key(Qt::Key_End);
                  for (int i = 0; i < 6; ++i)
                      Key(Qt::Key_Backspace);
                  Key(Qt::Key_5, QStringLiteral("5"));
                  Key(Qt::Key_0, QStringLiteral("0"));
                  Frames(3);
                  EXPECT_EQ(dialog.RunsCompleted(), runs) << "typing alone starts nothing";
                  Key(Qt::Key_Tab);
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  EXPECT_EQ(dialog.TargetKB(), 50u);
                  EXPECT_EQ(dialog.Params().targetKB, 50);
                  dialog.OnCancel();
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 2);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
}

// A size typed that is no whole number ("abc", "1x5") is refused with a message and the field takes
// its last good size back, which the preview keeps: it never becomes the smallest quality.
TEST_F(JpegSaveDialogTest, ATypedSizeThatIsNoNumberIsRefusedAndTheLastGoodOneKept)
{
    CJpgSaveDlg dialog(&doc, nullptr);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    int runs = 0;
    std::vector<std::u16string> told;
    const auto type = [&](const char* text) {
        runs = dialog.RunsCompleted();
        ClickControl(dialog, kJpegTargetEdit);
        Key(Qt::Key_End);
        for (int i = 0; i < 6; ++i)
            Key(Qt::Key_Backspace);
        for (const char* c = text; *c; ++c) {
            const Qt::Key key = *c >= '0' && *c <= '9' ? Qt::Key(Qt::Key_0 + (*c - '0')) : Qt::Key(Qt::Key_A + (*c - 'a'));
            Key(key, QString(QChar(*c)));
        }
        Key(Qt::Key_Tab);
    };
    const auto answer = [&] {
        auto* box = dynamic_cast<CSMessageDlg*>(window->popupStack.back());
        ASSERT_NE(box, nullptr);
        told.push_back(box->text);
        box->EndDialog(1);
    };
    const auto kept = [&] {
        char16_t text[16] = {};
        dynamic_cast<CDialogControl*>(dialog.GetControl(kJpegTargetEdit))->GetText(text, 16, 0);
        EXPECT_EQ(std::u16string(text), u"200");
        EXPECT_EQ(dialog.TargetKB(), 200u);
        EXPECT_EQ(dialog.RunsCompleted(), runs) << "nothing was computed with the refused size";
    };
    ScriptedResponder script;
    script
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] { PostSpriteMessage(&dialog, SM_MENU_CHOICE, 300 + 2, 0, &dialog.Menu()); })
        .When([&] { return dialog.SizePolicy() == 2 && Idle(dialog); }, [&] { type("abc"); })
        .AtDepth(2, answer)
        .When([&] { return ModalDialogDepth.load() == 1 && Idle(dialog); },
              [&] {
                  kept();
                  type("1x5");
              })
        .AtDepth(2, answer)
        .When([&] { return ModalDialogDepth.load() == 1 && Idle(dialog); },
              [&] {
                  kept();
                  dialog.OnCancel();
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 2);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
    const std::u16string refusal = FormatText(DialogText(u"jpgsizeNotNumber"), {200});
    EXPECT_EQ(told, (std::vector<std::u16string>{refusal, refusal}));
}

// The dialog, counting the frames it reports as drawn.
class DrawCountingJpgSaveDlg : public CJpgSaveDlg {
public:
    using CJpgSaveDlg::CJpgSaveDlg;
    bool Draw(DWORD now) override
    {
        const bool drawn = CJpgSaveDlg::Draw(now);
        framesDrawn += drawn ? 1 : 0;
        return drawn;
    }
    int framesDrawn = 0;
};

// An idle dialog draws nothing: once its first preview is shown, frames over two of the window's
// periodic recompositions neither draw the dialog nor present anything; a moved quality slider
// draws and presents again.
TEST_F(JpegSaveDialogTest, AnIdleDialogDrawsAndPresentsNothing)
{
    DrawCountingJpgSaveDlg dialog(&doc, &record);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    const Presenter& presenter = window->host().presenter();
    struct Count {
        uint64_t presented;
        int drawn;
    };
    const auto count = [&](int frames) {
        const uint64_t presentedBefore = presenter.PaintCount();
        const int drawnBefore = dialog.framesDrawn;
        Frames(frames);
        return Count{presenter.PaintCount() - presentedBefore, dialog.framesDrawn - drawnBefore};
    };
    Count idle{}, changed{};
    int runs = 0;
    uint64_t presentedAtChange = 0;
    int drawnAtChange = 0;
    ScriptedResponder script;
    script
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  Frames(10);  // the first preview's frames
                  idle = count(2 * kFullRefreshFrames + 1);
                  runs = dialog.RunsCompleted();
                  presentedAtChange = presenter.PaintCount();
                  drawnAtChange = dialog.framesDrawn;
                  DialogSlider(&dialog, kJpegQualitySlider)->SetValue(40, true);
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  Frames(10);
                  changed = Count{presenter.PaintCount() - presentedAtChange, dialog.framesDrawn - drawnAtChange};
                  dialog.OnCancel();
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 2);
    pump.reset();
    ASSERT_TRUE(script.Done()) << script.Acted();
    EXPECT_EQ(idle.drawn, 0) << "the idle dialog";
    EXPECT_EQ(idle.presented, 0u) << "the idle dialog";
    EXPECT_GT(changed.drawn, 0) << "the new preview";
    EXPECT_GT(changed.presented, 0u) << "the new preview";
}

// The dialog opens on a quick picture while the one it encodes is made; the preview it shows and
// the size it tells are those of a whole encoding and of the saved file, at each quality, also
// when the quality moves before the picture is whole or while a preview is being encoded.
TEST_F(JpegSaveDialogTest, ThePreviewAndTheSizeAreTheWholeEncodingsAtEachQuality)
{
    CJpgSaveDlg dialog(&doc, nullptr);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    const fs::path target = folder / "same.jpg";
    Answer(target);
    std::vector<uint32_t> sizes;
    // The preview and the size against a fresh run on the dialog's picture at that quality.
    auto expectWholeEncoding = [&](int quality) {
        EXPECT_EQ(dialog.Params().quality, quality);
        ScopedPixelBuffer decoded;
        const uint32_t whole = WholeEncoding(dialog, quality, decoded);
        ASSERT_GT(whole, 0u);
        EXPECT_EQ(dialog.LastEncodedSize(), whole) << quality;
        ASSERT_EQ(dialog.After()->byteCount, decoded->byteCount);
        EXPECT_EQ(std::memcmp(dialog.After()->data, decoded->data, static_cast<size_t>(decoded->byteCount)), 0) << quality;
        sizes.push_back(dialog.LastEncodedSize());
    };
    auto slide = [&](int quality) { DialogSlider(&dialog, kJpegQualitySlider)->SetValue(quality, true); };
    int runs = 0;
    ScriptedResponder script;
    script
        .When([&] { return ModalDialogDepth.load() >= 1; },
              [&] {
                  // The views have a picture from the first frame on.
                  EXPECT_TRUE(dialog.PictureReady() || dialog.QuickPicture()->data);
                  slide(70);
              })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog) && dialog.Params().quality == 70; },
              [&] {
                  EXPECT_TRUE(dialog.PictureReady());
                  EXPECT_EQ(dialog.QuickPicture()->data, nullptr);
                  expectWholeEncoding(70);
                  runs = dialog.RunsCompleted();
                  // The second change reaches the dialog while the first one's run is in flight.
                  slide(30);
                  slide(55);
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  expectWholeEncoding(55);
                  ClickControl(dialog, kApplyButtonId);
              })
        .When([&] { return fs::exists(target) && Idle(dialog); },
              [&] {
                  // The saved file is the encoding whose size was told; it decodes to the preview.
                  EXPECT_EQ(fs::file_size(target), dialog.LastEncodedSize());
                  EXPECT_EQ(dialog.LastEncodedSize(), sizes.back());
                  ScopedPixelBuffer read;
                  ASSERT_TRUE(LoadBgra8Image(read, target));
                  ASSERT_EQ(read->byteCount, dialog.After()->byteCount);
                  EXPECT_EQ(std::memcmp(read->data, dialog.After()->data, static_cast<size_t>(read->byteCount)), 0);
                  dialog.OnCancel();
              });
    StartPumping(dialog);
    EXPECT_EQ(dialog.DoModal(), 2);
    pump.reset();
    EXPECT_TRUE(script.Done()) << script.Acted();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NE(sizes[0], sizes[1]);
}

// The quick picture, of a plain photo (read from its layer) and of a page that needs compositing:
// at step 1 the composite in 8 bits without the dither; at a larger step each pixel is the mean of
// its run of the sampled row. A layer read where it lies may round one level apart from the blend.
TEST_F(JpegSaveDialogTest, TheQuickPictureSamplesTheComposite)
{
    auto near = [](const uint8_t* a, const uint8_t* b) {
        return std::abs(a[0] - b[0]) <= 1 && std::abs(a[1] - b[1]) <= 1 && std::abs(a[2] - b[2]) <= 1 && a[3] == b[3];
    };
    for (const int opacity : {255, 200}) {
        SCOPED_TRACE(opacity);
        doc.layers[0]->opacity = static_cast<uint8_t>(opacity);
        ScopedPixelBuffer composite, plain, quick;
        ASSERT_TRUE(doc.Composite(composite, 0xFFFF000000000000ull));
        ASSERT_TRUE(ConvertToBgra8(composite, plain));
        ASSERT_TRUE(MakeJpegQuickPicture(&doc, 1, quick));
        ASSERT_EQ(quick->byteCount, plain->byteCount);
        int apart = 0;
        for (int i = 0; i < plain->pixelCount; ++i)
            apart += near(quick->data + i * 4, plain->data + i * 4) ? 0 : 1;
        EXPECT_EQ(apart, 0);
        ASSERT_TRUE(MakeJpegQuickPicture(&doc, 7, quick));
        ASSERT_EQ(quick->width, 160 / 7);
        ASSERT_EQ(quick->height, 120 / 7);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{11, 5}, std::pair{21, 16}}) {
            uint32_t b = 0, g = 0, red = 0;
            for (int k = 0; k < 7; ++k) {
                const Bgra16Pixel p = Bgra16Row(composite, y * 7)[x * 7 + k];
                b += p.b, g += p.g, red += p.r;
            }
            const Bgra16Pixel mean{static_cast<uint16_t>(b / 7), static_cast<uint16_t>(g / 7),
                                   static_cast<uint16_t>(red / 7), 0xFFFF};
            uint8_t expected[4];
            ConvertBgra16RunToBgra8(&mean, expected, 1);
            EXPECT_TRUE(near(Bgra8PixelAddress(quick, x, y), expected)) << x << "," << y;
        }
    }
    ScopedPixelBuffer none;
    EXPECT_FALSE(MakeJpegQuickPicture(&doc, 0, none));
}

TEST_F(JpegSaveDialogTest, Screenshot)
{
    Resources.painter.SetTextRenderer(&SystemTextRenderer());
    CJpgSaveDlg dialog(&doc, &record);
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kJpegSaveTemplateId, &r));
    const char* dir = std::getenv("DV_SCREENSHOT_DIR");
    const fs::path shotFolder = dir ? dir : DV_SCREENSHOT_DEFAULT_DIR;
    bool saved = false;
    ScriptedResponder script;
    script.When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                [&] {
                    Frames(3);
                    ScopedPixelBuffer frame;
                    ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
                    fs::create_directories(shotFolder);
                    saved = SaveBgra8Image(frame, shotFolder / "jpeg_save_dialog.png", false);
                    dialog.OnCancel();
                });
    StartPumping(dialog);
    dialog.DoModal();
    pump.reset();
    EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace jpeg_save_dialog_test
