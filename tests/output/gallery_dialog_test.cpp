// The instant-filter gallery: its order, preview size and step parameters as tables, folder
// listings on disk, and the dialog itself on a real algorithm thread under real Qt clicks and
// double clicks, with the chosen scheme's result checked against the player run directly.
// Screenshots go to DV_SCREENSHOT_DIR (or the build's screenshots folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/resample/geometry_steps.h"
#include "algorithms/resample/image_size.h"
#include "app/editor_commands.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "dialogs/tone_dialogs.h"
#include "formats/pixel_file.h"
#include "output/gallery_dialog.h"
#include "output/nested_scheme_step.h"
#include "output/output_test_support.h"
#include "tests/dialogs/filter_dialog_fixture.h"
#include "ui/message_box.h"
#include "ui/slider_sprite.h"
#include "ui/text_format.h"

namespace gallery_dialog_test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> BrightnessStep(int brightness)
{
    BrightnessContrastParams block{};
    block.size = 12;
    block.brightness = brightness;
    const StepBytes bytes = kBrightnessContrastStep.Write(block);
    return {bytes.begin(), bytes.end()};
}

// Writes a scheme of (id, parameters) steps.
fs::path WriteSchemeSteps(const fs::path& file, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& steps)
{
    SchemeData scheme;
    for (const auto& [id, bytes] : steps)
        EXPECT_TRUE(scheme.AppendStep(id, bytes.data(), static_cast<uint32_t>(bytes.size())));
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::string why;
    EXPECT_TRUE(WriteSchemeFile(scheme, file, &why)) << why;
    return file;
}

std::vector<std::u16string> Names(const std::vector<std::unique_ptr<SchemeData>>& entries)
{
    std::vector<std::u16string> names;
    for (const auto& e : entries)
        names.push_back(e->name);
    return names;
}

// ---- Tables ---------------------------------------------------------------------------------------

TEST(GalleryOrder, FoldersFirstThenSchemesEachByNameIgnoringCase)
{
    struct Entry {
        const char16_t* name;
        bool folder;
    };
    struct Case {
        const char* what;
        std::vector<Entry> given;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"folders before schemes", {{u"alpha", false}, {u"zeta", true}}, {u"zeta", u"alpha"}},
        {"case ignored", {{u"beta", false}, {u"Alpha", false}, {u"CHARLIE", false}}, {u"Alpha", u"beta", u"CHARLIE"}},
        {"up first among folders", {{u"Warm", true}, {u"..", true}, {u"a", false}}, {u"..", u"Warm", u"a"}},
        {"prefix before longer", {{u"sepia2", false}, {u"Sepia", false}}, {u"Sepia", u"sepia2"}},
        {"same letters: exact order decides", {{u"b", false}, {u"B", false}}, {u"B", u"b"}},
        {"accented letters fold too",
         {{u"\u00C9t\u00E9", false}, {u"\u00E9clair", false}},
         {u"\u00E9clair", u"\u00C9t\u00E9"}},
    };
    for (const Case& k : cases) {
        std::vector<std::unique_ptr<SchemeData>> entries;
        for (const Entry& e : k.given) {
            entries.push_back(std::make_unique<SchemeData>());
            entries.back()->name = e.name;
            entries.back()->isFolder = e.folder;
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return CompareGalleryEntries(*a, *b); });
        EXPECT_EQ(Names(entries), k.expected) << k.what;
    }
}

TEST(GalleryPreview, LongerSideIsTwoHundredAndNoSideBelowOne)
{
    struct Case {
        int w, h, pw, ph;
    } cases[] = {
        {4000, 3000, 200, 150}, {3000, 4000, 150, 200}, {600, 400, 200, 133}, {100, 100, 200, 200},
        {24, 16, 200, 133},     {1, 1000, 1, 200},      {1000, 1, 200, 1},    {1, 1, 200, 200},
        {3, 1000, 1, 200},  // 0.6 rounds down to 0: one pixel
    };
    for (const Case& k : cases) {
        int pw = -1, ph = -1;
        GalleryPreviewSize(k.w, k.h, &pw, &ph);
        EXPECT_EQ(pw, k.pw) << k.w << " x " << k.h;
        EXPECT_EQ(ph, k.ph) << k.w << " x " << k.h;
    }
}

TEST(GalleryStep, CarriesThePathAsUtf16WithItsTerminatingZero)
{
    const std::string path34 = "/home/ann/Schemes/warm/sunset.ovscm";
    ASSERT_EQ(path34.size(), 35u);
    const std::vector<uint8_t> bytes = kNestedSchemeStep.Write(path34.substr(0, 34));
    ASSERT_EQ(bytes.size(), 70u);
    EXPECT_EQ(bytes[0], '/');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[66], 'c');
    EXPECT_EQ(bytes[68], 0);
    EXPECT_EQ(bytes[69], 0);
    // Beyond the basic plane a character takes two units.
    EXPECT_EQ(kNestedSchemeStep.Write(fs::path(u8"/\U0001F600")).size(), 2u * (1 + 2 + 1));
}

TEST(GalleryStep, CarriesTheAmountAfterThePath)
{
    const fs::path scheme = "/s/a.ovscm";
    struct Case {
        int strength;
        size_t bytes;
        bool read;
        int readBack;
    } cases[] = {
        {100, 22, true, 100}, {50, 24, true, 50}, {0, 24, true, 0}, {140, 22, true, 100},
    };
    for (const Case& k : cases) {
        const StepBytes bytes = NestedSchemeStepBytes(scheme, k.strength);
        EXPECT_EQ(bytes.size(), k.bytes) << k.strength;
        StepArgs args;
        std::string why;
        EXPECT_EQ(kNestedSchemeStep.read(bytes.data(), bytes.size(), &args, &why), k.read) << k.strength;
        EXPECT_EQ(args.path, scheme);
        EXPECT_EQ(args.strength, k.readBack) << k.strength;
    }
    EXPECT_EQ(NestedSchemeStepBytes(scheme, 100), kNestedSchemeStep.Write(scheme));
    // A stored amount above 100 % is no amount the gallery gives.
    StepBytes bad = NestedSchemeStepBytes(scheme, 50);
    ASSERT_EQ(bad.size(), 24u);
    bad[22] = 101;
    StepArgs args;
    std::string why;
    EXPECT_FALSE(kNestedSchemeStep.read(bad.data(), bad.size(), &args, &why));
    EXPECT_EQ(why, "nested scheme strength out of range");
}

// ---- Listing folders --------------------------------------------------------------------------------

class GalleryFolderTest : public ::testing::Test {
protected:
    ScratchFolder scratch_;
};

TEST_F(GalleryFolderTest, ListsSchemesAndFoldersAndLeadsBackUp)
{
    const fs::path user = scratch_.path() / "user", shipped = scratch_.path() / "shipped";
    WriteSchemeSteps(user / "portrait.OVSCM", {{18, BrightnessStep(10)}});
    WriteSchemeSteps(user / "Warm" / "sunset.ovscm", {{18, BrightnessStep(20)}});
    WriteSchemeSteps(user / "Warm" / "Deep" / "ember.ovscm", {{18, BrightnessStep(30)}});
    WriteSchemeSteps(shipped / "bright.ovscm", {{18, BrightnessStep(40)}});
    fs::create_directories(user / ".cache");
    std::ofstream(user / "notes.txt") << "not a scheme";
    std::ofstream(user / "empty.ovscm");  // no records: still a scheme, of no steps
    fs::create_symlink(user / "gone.ovscm", user / "dangling.ovscm");
    const std::vector<fs::path> roots{user, shipped / ""};

    std::vector<std::unique_ptr<SchemeData>> entries;
    ASSERT_TRUE(ListGalleryFolder({}, roots, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"Warm", u"bright", u"empty", u"portrait"}));
    EXPECT_TRUE(entries[0]->isFolder);
    EXPECT_EQ(entries[0]->path, user / "Warm");
    EXPECT_EQ(entries[3]->steps.size(), 1u);
    EXPECT_EQ(entries[3]->path, user / "portrait.OVSCM");

    ASSERT_TRUE(ListGalleryFolder(entries[0]->path, roots, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"..", u"Deep", u"sunset"}));
    EXPECT_TRUE(entries[0]->path.empty()) << "up from a top folder's child is the top level";

    ASSERT_TRUE(ListGalleryFolder(user / "Warm" / "Deep" / "", roots, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"..", u"ember"}));
    EXPECT_EQ(entries[0]->path, user / "Warm");

    // A folder that cannot be listed leaves the entries as they were.
    EXPECT_FALSE(ListGalleryFolder(user / "missing", roots, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"..", u"ember"}));
    EXPECT_FALSE(ListGalleryFolder({}, {scratch_.path() / "none"}, &entries));
    EXPECT_EQ(entries.size(), 2u);
    // One missing top folder is no failure when the other lists.
    ASSERT_TRUE(ListGalleryFolder({}, {scratch_.path() / "none", shipped}, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"bright"}));
}

TEST_F(GalleryFolderTest, ASelfNestingSchemeGivesNoThumbnailAndEnds)
{
    ScopedPixelBuffer preview;
    ASSERT_TRUE(AllocBgra16Buffer(preview, 20, 10));
    std::memset(preview->data, 0x40, static_cast<size_t>(preview->byteCount));
    BuildGammaTables();
    const fs::path self = scratch_.path() / "self.ovscm";
    WriteSchemeSteps(self, {{18, BrightnessStep(10)}, {36, kNestedSchemeStep.Write(self)}});
    SchemeData scheme;
    ASSERT_TRUE(scheme.Load(self));
    ScopedPixelBuffer thumb;
    EXPECT_FALSE(RenderSchemeThumbnail(scheme, preview, thumb));

    const fs::path plain = WriteSchemeSteps(scratch_.path() / "plain.ovscm", {{18, BrightnessStep(10)}});
    SchemeData ok;
    ASSERT_TRUE(ok.Load(plain));
    ASSERT_TRUE(RenderSchemeThumbnail(ok, preview, thumb));
    EXPECT_EQ(thumb->width, 20);
    EXPECT_EQ(thumb->height, 10);
}

TEST(GalleryShipped, EveryShippedSchemeLoadsChecksAndRenders)
{
    BuildGammaTables();
    std::vector<std::unique_ptr<SchemeData>> entries;
    ASSERT_TRUE(ListGalleryFolder({}, {fs::path(DV_PROGRAM_DATA) / "Schemes"}, &entries));
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"Auto fix", u"Brighter", u"More contrast"}));
    ScopedPixelBuffer preview;
    ASSERT_TRUE(AllocBgra16Buffer(preview, 16, 12));
    Bgra16Pixel* px = Bgra16Pixels(preview);
    for (int i = 0; i < 16 * 12; ++i)
        px[i] = {static_cast<uint16_t>(i * 300), static_cast<uint16_t>(20000 + i * 90), 30000, 65535};
    for (const auto& entry : entries) {
        SCOPED_TRACE(Utf16ToUtf8(entry->name));
        EXPECT_FALSE(entry->steps.empty());
        for (const auto& step : entry->steps) {
            std::string why;
            EXPECT_TRUE(CheckSchemeStep(*step, &why)) << why;
        }
        ScopedPixelBuffer thumb;
        EXPECT_TRUE(RenderSchemeThumbnail(*entry, preview, thumb));
    }
}

// ---- The dialog ---------------------------------------------------------------------------------

class GalleryDialogTest : public FilterDialogTest {
protected:
    void Shot(const char* name)
    {
        FrameAndPaint(*window, ++clock.now);
        ScopedPixelBuffer frame;
        ASSERT_TRUE(window->host().presenter().CopyFrame(frame));
        SaveOutputScreenshot(frame, name);
    }
    // The centre of a list item in window coordinates.
    POINT ItemCentre(CInstantFilterDlg& dialog, int index)
    {
        CListItem* item = dialog.list.Item(index);
        EXPECT_NE(item, nullptr);
        if (!item)
            return {0, 0};
        POINT at;
        dialog.list.PointToWindow(&at, {item->currentX + item->width / 2,
                                        item->currentY - dialog.list.ScrollY() + item->height / 2});
        return at;
    }
    int IndexOf(CInstantFilterDlg& dialog, const char16_t* name)
    {
        for (int i = 0; i < dialog.list.ItemCount(); ++i)
            if (std::u16string(dialog.list.Item(i)->text) == name)
                return i;
        ADD_FAILURE() << "no item " << Utf16ToUtf8(name);
        return 0;
    }
    void ClickItem(CInstantFilterDlg& dialog, const char16_t* name)
    {
        const POINT at = ItemCentre(dialog, IndexOf(dialog, name));
        Click(at.x, at.y);
    }
    // What Qt delivers for a double click: press, release, double click, release.
    void DoubleClickItem(CInstantFilterDlg& dialog, const char16_t* name)
    {
        const POINT at = ItemCentre(dialog, IndexOf(dialog, name));
        const QPointF p(at.x, at.y);
        Mouse(QEvent::MouseMove, at.x, at.y);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, p, p, Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &event);
        }
    }
    void ClickSliderTo(CInstantFilterDlg& dialog, int value)
    {
        CSliderSprite* slider = DialogSlider(&dialog, kGalleryAmountSlider);
        ASSERT_NE(slider, nullptr);
        POINT at;
        ASSERT_NO_FATAL_FAILURE(SliderTrackPoint(slider, value - slider->min.load(), &at));
        Click(at.x, at.y);
    }
    static std::vector<uint8_t> Bytes(const PixelBuffer* p) { return {p->data, p->data + p->byteCount}; }
    // The scheme run by the player directly on the layer as it was.
    std::vector<uint8_t> Played(const fs::path& file, int strength)
    {
        SchemeData scheme;
        EXPECT_TRUE(scheme.Load(file));
        ScopedPixelBuffer original, result;
        EXPECT_TRUE(AllocBgra16Buffer(original, Layer()->width, Layer()->height));
        std::memcpy(original->data, original_.data(), original_.size());
        std::string why;
        EXPECT_TRUE(RunScheme(scheme, original, result, strength, false, &why)) << why;
        return Bytes(result);
    }
    std::vector<std::u16string> ListedNames(CInstantFilterDlg& dialog)
    {
        std::vector<std::u16string> names;
        for (int i = 0; i < dialog.list.ItemCount(); ++i)
            names.push_back(dialog.list.Item(i)->text);
        return names;
    }
};

TEST_F(GalleryDialogTest, FoldersOpenByDoubleClickAndTheAmountKeepsItsShareOfTheChange)
{
    const fs::path root = scratch_.path() / "Schemes";
    const fs::path bright = WriteSchemeSteps(root / "bright.ovscm", {{18, BrightnessStep(60)}});
    WriteSchemeSteps(root / "portrait.OVSCM", {{18, BrightnessStep(-30)}});
    WriteSchemeSteps(root / "Warm" / "sunset.ovscm", {{18, BrightnessStep(20)}});
    const fs::path self = root / "self.ovscm";
    WriteSchemeSteps(self, {{36, kNestedSchemeStep.Write(self)}});

    CInstantFilterDlg dialog;
    dialog.roots = {root};
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
    std::vector<uint8_t> full;
    ScriptDeadline deadline(dialog, [&] {
        return "fills " + std::to_string(dialog.fills) + ", runs " + std::to_string(dialog.RunsCompleted());
    });
    ScriptedResponder script;
    script.When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
                [&] {
                    EXPECT_EQ(ListedNames(dialog),
                              (std::vector<std::u16string>{u"Warm", u"bright", u"portrait", u"self"}));
                    // The self-nesting scheme keeps its icon; the other two show their result.
                    EXPECT_EQ(dialog.thumbnailsMade, 2);
                    const CListItem* selfItem = dialog.list.Item(3);
                    EXPECT_EQ(selfItem->image.width, dialog.schemeIcon->width);
                    EXPECT_EQ(dialog.list.Item(1)->image.width, 200);
                    EXPECT_EQ(dialog.list.Item(1)->image.height, 133);
                    Shot("gallery_top.png");
                    DoubleClickItem(dialog, u"Warm");
                })
        .When([&] { return dialog.fills == 2; },
              [&] {
                  EXPECT_EQ(ListedNames(dialog), (std::vector<std::u16string>{u"..", u"sunset"}));
                  EXPECT_EQ(dialog.currentFolder, root / "Warm");
                  EXPECT_TRUE(LayerIsOriginal()) << "entering a folder changes nothing";
                  Shot("gallery_folder.png");
                  DoubleClickItem(dialog, u"..");
              })
        .When([&] { return dialog.fills == 3; },
              [&] {
                  EXPECT_EQ(ListedNames(dialog).front(), u"Warm");
                  EXPECT_TRUE(dialog.currentFolder.empty());
                  ClickItem(dialog, u"bright");
              })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  full = Played(bright, 100);
                  EXPECT_EQ(Bytes(Layer()), full);
                  EXPECT_EQ(dialog.chosen.path, bright);
                  ClickSliderTo(dialog, 40);
              })
        .When(
            [&] {
                return FilterSliderField(&dialog, kGalleryAmountSlider) == 40 && dialog.RunsCompleted() >= 2 &&
                       Idle(dialog);
            },
              [&] {
                  EXPECT_EQ(Bytes(Layer()), Played(bright, 40));
                  // 40 % of the way from the photo to the full result, 60 % back.
                  const auto* now = LayerPixels();
                  const auto* was = OriginalPixels();
                  const auto* whole = reinterpret_cast<const Bgra16Pixel*>(full.data());
                  int changed = 0;
                  for (int i = 0; i < Layer()->width * Layer()->height; ++i) {
                      const uint16_t n[3] = {now[i].b, now[i].g, now[i].r}, o[3] = {was[i].b, was[i].g, was[i].r},
                                     f[3] = {whole[i].b, whole[i].g, whole[i].r};
                      for (int c = 0; c < 3; ++c) {
                          const double expected = o[c] + 0.4 * (f[c] - o[c]);
                          ASSERT_NEAR(n[c], expected, 1.0) << "pixel " << i << " channel " << c;
                          changed += f[c] != o[c];
                      }
                  }
                  EXPECT_GT(changed, 0);
                  Shot("gallery_amount_40.png");
                  DoubleClickItem(dialog, u"Warm");
              })
        .When([&] { return dialog.fills == 4; },
              [&] {
                  // Another folder shown: the layer and the choice stay as they were.
                  EXPECT_EQ(Bytes(Layer()), Played(bright, 40));
                  EXPECT_EQ(dialog.chosen.path, bright);
                  ClickSprite(dialog.GetControl(1));
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    ASSERT_GE(history_.Count(), 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(step.stepId, kNestedSchemeStep.id);
    EXPECT_EQ(std::u16string(step.label), u"bright");
    EXPECT_EQ(step.replayable, 1);
    const auto path = NestedSchemeStepBytes(bright, 40);
    ASSERT_EQ(step.paramSize, static_cast<int32_t>(path.size()));
    EXPECT_EQ(std::vector<uint8_t>(step.Parameters(), step.Parameters() + step.paramSize), path);
    // Replayed from the history on the photo as it was (as "Apply to photos" does), the step
    // gives the scheme at 40 %, as the user applied it, not at full strength.
    SchemeData replay;
    ASSERT_TRUE(replay.AppendStep(step.stepId, step.Parameters(), static_cast<uint32_t>(step.paramSize)));
    ScopedPixelBuffer photo, replayed;
    ASSERT_TRUE(AllocBgra16Buffer(photo, Layer()->width, Layer()->height));
    std::memcpy(photo->data, original_.data(), original_.size());
    std::string why;
    ASSERT_TRUE(RunScheme(replay, photo, replayed, 100, false, &why)) << why;
    EXPECT_EQ(Bytes(replayed), Played(bright, 40));
    EXPECT_NE(Bytes(replayed), full);
}

TEST_F(GalleryDialogTest, TheStepCarriesThePathInlineOrOnTheHeap)
{
    // A scheme whose full path has 34 characters, and one whose path needs more than 1024 bytes.
    const std::string base = scratch_.path().string() + "/";
    const int stem = 34 - static_cast<int>(base.size()) - 6;
    if (stem < 1)
        GTEST_SKIP() << "the temporary folder's path is too long for a 34-character scheme path";
    const fs::path short34 = base + std::string(static_cast<size_t>(stem), 's') + ".ovscm";
    ASSERT_EQ(short34.string().size(), 34u);
    fs::path deep = scratch_.path();
    for (int i = 0; i < 3; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    const fs::path long600 = deep / "long.ovscm";
    struct Case {
        fs::path root, file;
        size_t bytes;
        bool heap;
    } cases[] = {
        {scratch_.path(), short34, 70, false},
        {deep, long600, 2 * (long600.string().size() + 1), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file.string().size());
        WriteSchemeSteps(k.file, {{18, BrightnessStep(15)}});
        CInstantFilterDlg dialog;
        dialog.roots = {k.root};
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
        const fs::path name = k.file.stem();
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
                    [&] { ClickItem(dialog, PathToUtf16(name).c_str()); })
            .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
                  [&] { ClickSprite(dialog.GetControl(1)); });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_TRUE(script.Done());
        const HistoryStep& step = history_.Steps().back();
        EXPECT_EQ(step.stepId, kNestedSchemeStep.id);
        EXPECT_EQ(static_cast<size_t>(step.paramSize), k.bytes);
        EXPECT_EQ(step.separateParams.empty(), !k.heap);
        ASSERT_NE(step.Parameters(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(step.Parameters(), step.Parameters() + step.paramSize),
                  kNestedSchemeStep.Write(k.file));
    }
}

// On a full disk the scheme's step cannot be recorded: the layer goes back as the dialog found it.
TEST_F(GalleryDialogTest, AStepThatCannotBeRecordedGivesTheLayerBack)
{
    const fs::path root = scratch_.path() / "Schemes";
    WriteSchemeSteps(root / "bright.ovscm", {{18, BrightnessStep(40)}});
    CInstantFilterDlg dialog;
    dialog.roots = {root};
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
    const int before = history_.Count();
    MessageBoxCloser boxes(window.get());
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
                [&] { ClickItem(dialog, u"bright"); })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] {
                  EXPECT_FALSE(LayerIsOriginal());
                  FillHistory();
                  ClickSprite(dialog.GetControl(1));
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    EXPECT_TRUE(LayerIsOriginal());
    EXPECT_EQ(history_.Count(), before);
    EXPECT_EQ(boxes.texts, std::vector<std::u16string>{DialogText(u"errorStepUndone")});
}

// A scheme that turns or resizes the photo plays in the batch, not on a layer kept in its size: the
// gallery says so, by the scheme's name, instead of calling it a failed computation, and the layer
// stays as it was.
TEST_F(GalleryDialogTest, ASchemeThatWouldResizeTheLayerIsRefusedSayingWhyAndTheLayerKept)
{
    const fs::path root = scratch_.path() / "Schemes";
    ImageSizeParams half = DefaultImageSizeParams();
    half.width = 12, half.height = 1, half.kernel = kResampleBilinear, half.sizeRule = 1;
    const StepBytes halfBytes = kImageSizeStep.Write(half);
    WriteSchemeSteps(root / "turn.ovscm", {{18, BrightnessStep(40)}, {2, {}}});
    WriteSchemeSteps(root / "web size.ovscm",
                     {{kImageSizeStep.id, std::vector<uint8_t>(halfBytes.begin(), halfBytes.end())}});
    for (const char16_t* scheme : {u"turn", u"web size"}) {
        SCOPED_TRACE(Utf16ToUtf8(scheme));
        CInstantFilterDlg dialog;
        dialog.roots = {root};
        RECT r{0, 0, 0, 0};
        ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
        const int stepsBefore = history_.Count();
        MessageBoxCloser boxes(window.get());
        ScriptDeadline deadline(dialog);
        ScriptedResponder script;
        script.When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
                    [&] { ClickItem(dialog, scheme); })
            .When([&] { return !boxes.texts.empty() && ModalDialogDepth.load() == 1 && Idle(dialog); },
                  [&] {
                      EXPECT_EQ(boxes.texts,
                                std::vector<std::u16string>{
                                    FormatText(DialogText(u"galleryChangesSize"), {std::u16string(scheme)})});
                      EXPECT_EQ(Layer()->width, 24);
                      EXPECT_TRUE(LayerIsOriginal());
                      EXPECT_TRUE(dialog.chosen.path.empty());
                      // Nothing ran: OK and Apply each say so, by the refused scheme's name, and
                      // keep nothing; the dialog stays for another choice.
                      boxes.texts.clear();
                      ClickSprite(dialog.GetControl(1));
                  })
            .When([&] { return boxes.texts.size() == 1 && ModalDialogDepth.load() == 1; },
                  [&] {
                      EXPECT_EQ(dialog.EndCode(), 0);
                      ClickSprite(dialog.GetControl(kApplyButtonId));
                  })
            .When([&] { return boxes.texts.size() == 2 && ModalDialogDepth.load() == 1; },
                  [&] {
                      const std::u16string refused =
                          FormatText(DialogText(u"galleryFilterRefused"), {std::u16string(scheme)});
                      EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{refused, refused}));
                      EXPECT_EQ(dialog.EndCode(), 0);
                      EXPECT_EQ(dialog.AppliedCount(), 0);
                      EXPECT_TRUE(LayerIsOriginal());
                      ClickSprite(dialog.GetControl(2));
                  });
        EXPECT_EQ(dialog.DoModal(), 2);
        EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
        EXPECT_TRUE(LayerIsOriginal());
        EXPECT_EQ(history_.Count(), stepsBefore);
    }
}

// A scheme that cannot have the memory for its picture says that memory ran out, by the scheme's
// name, instead of calling it a failed computation; the layer stays as it was, and once memory can
// be had the same scheme runs.
TEST_F(GalleryDialogTest, ASchemeWithoutMemorySaysSoAndTheLayerIsKept)
{
    const fs::path root = scratch_.path() / "Schemes";
    WriteSchemeSteps(root / "bright.ovscm", {{18, BrightnessStep(40)}});
    // A layer larger than any block the window, the dialog's views and a message box take, so that
    // a ceiling just below it refuses the scheme's picture alone.
    ScopedPixelBuffer large;
    ASSERT_TRUE(AllocBgra16Buffer(large, 1200, 900));
    Bgra16Pixel* px = Bgra16Pixels(large);
    for (int i = 0; i < 1200 * 900; ++i)
        px[i] = {static_cast<uint16_t>(i % 1200 * 50), 20000, static_cast<uint16_t>(i / 1200 * 70), 65535};
    std::swap(*Layer(), *large.get());
    doc_.width = 1200;
    doc_.height = 900;
    original_.assign(Layer()->data, Layer()->data + Layer()->byteCount);
    CInstantFilterDlg dialog;
    dialog.roots = {root};
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
    MessageBoxCloser boxes(window.get());
    ScriptDeadline deadline(dialog);
    int64_t ceiling = -1;
    int runs = 0;
    ScriptedResponder script;
    script
        .When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
              [&] {
                  // No block as large as the layer can be had; smaller ones still can.
                  ceiling = SetPixelBlockCeiling(Layer()->byteCount - 1);
                  ClickItem(dialog, u"bright");
              })
        .When([&] { return !boxes.texts.empty() && ModalDialogDepth.load() == 1 && Idle(dialog); },
              [&] {
                  SetPixelBlockCeiling(ceiling);
                  EXPECT_EQ(boxes.texts, std::vector<std::u16string>{
                                             FormatText(DialogText(u"filternomemory"), {std::u16string(u"bright")})});
                  EXPECT_TRUE(LayerIsOriginal());
                  EXPECT_TRUE(dialog.chosen.path.empty());
                  boxes.texts.clear();
                  runs = dialog.RunsCompleted();
                  ClickSliderTo(dialog, 50);
              })
        .When([&] { return dialog.RunsCompleted() > runs && Idle(dialog); },
              [&] {
                  EXPECT_TRUE(boxes.texts.empty());
                  EXPECT_FALSE(LayerIsOriginal());
                  EXPECT_FALSE(dialog.chosen.path.empty());
                  ClickSprite(dialog.GetControl(2));
              });
    EXPECT_EQ(dialog.DoModal(), 2);
    SetPixelBlockCeiling(ceiling);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    EXPECT_TRUE(LayerIsOriginal());
}

// OK with no filter chosen says to choose one and keeps the dialog; Apply has nothing to keep yet
// and stays greyed. After a filter was applied, a refused one leaves OK keeping what was applied.
TEST_F(GalleryDialogTest, OkWithoutAFilterSaysSoAndAfterApplyKeepsWhatWasApplied)
{
    const fs::path root = scratch_.path() / "Schemes";
    const fs::path bright = WriteSchemeSteps(root / "bright.ovscm", {{18, BrightnessStep(40)}});
    WriteSchemeSteps(root / "turn.ovscm", {{2, {}}});
    CInstantFilterDlg dialog;
    dialog.roots = {root};
    RECT r{0, 0, 0, 0};
    ASSERT_TRUE(dialog.Create(kGalleryTemplateId, &r));
    const int stepsBefore = history_.Count();
    MessageBoxCloser boxes(window.get());
    std::vector<uint8_t> applied;
    ScriptDeadline deadline(dialog);
    ScriptedResponder script;
    script.When([&] { return dialog.fills == 1 && ModalDialogDepth.load() == 1; },
                [&] {
                    auto* apply = dynamic_cast<CMessageSprite*>(dialog.GetControl(kApplyButtonId));
                    ASSERT_NE(apply, nullptr);
                    EXPECT_EQ(apply->enabled, 0);
                    ClickSprite(dialog.GetControl(1));
                })
        .When([&] { return !boxes.texts.empty() && ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(dialog.EndCode(), 0);
                  EXPECT_EQ(boxes.texts, std::vector<std::u16string>{DialogText(u"galleryNoFilter")});
                  EXPECT_EQ(history_.Count(), stepsBefore);
                  EXPECT_TRUE(LayerIsOriginal());
                  boxes.texts.clear();
                  ClickItem(dialog, u"bright");
              })
        .When([&] { return dialog.RunsCompleted() >= 1 && Idle(dialog); },
              [&] { ClickSprite(dialog.GetControl(kApplyButtonId)); })
        .When([&] { return dialog.AppliedCount() == 1; },
              [&] {
                  applied = Bytes(Layer());
                  EXPECT_EQ(applied, Played(bright, 100));
                  ClickItem(dialog, u"turn");
              })
        .When([&] { return !boxes.texts.empty() && dialog.RunsCompleted() >= 2 && Idle(dialog) &&
                           ModalDialogDepth.load() == 1; },
              [&] {
                  EXPECT_EQ(boxes.texts,
                            std::vector<std::u16string>{FormatText(DialogText(u"galleryChangesSize"), {u"turn"})});
                  EXPECT_EQ(Bytes(Layer()), applied);
                  ClickSprite(dialog.GetControl(1));
              });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(script.Done()) << "steps acted: " << script.Acted();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(Bytes(Layer()), applied);
    ASSERT_EQ(history_.Count(), stepsBefore + 1);
    const HistoryStep& step = history_.Steps().back();
    EXPECT_EQ(std::u16string(step.label), u"bright");
    EXPECT_EQ(step.replayable, 0) << "a result kept by Apply is not replayed";
}

TEST_F(GalleryDialogTest, TheEditorCommandOpensTheGallery)
{
    EXPECT_FALSE(Services().IsEditorCommandRegistered(cmd::kFilterGallery));
    InstallGalleryDialog(services);
    EXPECT_TRUE(Services().IsEditorCommandRegistered(cmd::kFilterGallery));
    bool opened = false;
    ScriptedResponder script;
    script.AtDepth(1, [&] {
        auto* dialog = dynamic_cast<CInstantFilterDlg*>(window->popupStack.back());
        ASSERT_NE(dialog, nullptr);
        opened = dialog->fills == 1;
        Key(Qt::Key_Escape);
    });
    CEditorCommands commands;
    commands.SetDocument(&doc_);
    EXPECT_TRUE(commands.Dispatch(cmd::kFilterGallery));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(script.Done());
}

}  // namespace

}  // namespace gallery_dialog_test
