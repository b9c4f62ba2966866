// The edit view's commands beyond the canvas, in a headless window with real events: the top bar's
// page commands and their dialogs, the wizard's choices, adding a file as a layer, deleting the
// selected pixels, the selection panel's menu, and the page's menu commands that reach the view.
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/contracts/mask_planes.h"
#include "app/contracts/services.h"
#include "app/contracts/temp_files.h"
#include "app/edit_page.h"
#include "app/editor_commands.h"
#include "app/editor_hooks.h"
#include "app_test_support.h"
#include "core/colour.h"
#include "formats/open_document.h"
#include "history_test_support.h"
#include "ui/dialog_template.h"
#include "ui/dialog_test_support.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/settings_store.h"
#include "ui/tab_frame.h"
#include "ui/text_format.h"
#include "ui/widget_test_window.h"
#include "page_command_window.h"

namespace edit_view_commands_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotoWidth = 60;
constexpr int kPhotoHeight = 40;

ScratchFolder& Home()
{
    static ScratchFolder home;
    return home;
}

void InitTempFilesOnce()
{
    static const bool opened = [] {
        Home().UseAsHome();
        std::string error;
        return InitTempFiles(&error);
    }();
    ASSERT_TRUE(opened);
}

class ProbeTool : public CTool {
public:
    int keys = 0;
    int OnKey(UINT, int, UINT) override
    {
        ++keys;
        return 0;
    }
};

class EditViewCommandsTest : public WidgetTest {
protected:
    // What this test installs as the program's services; nothing of it outlives the test.
    AppServices services;
    ServicesScope servicesScope{services};

protected:
    EditViewCommandsTest()
    {
        width_ = 900;
        height_ = 640;
    }
    void SetUp() override
    {
        InitTempFilesOnce();
        BuildGammaTables();
        WidgetTest::SetUp();
        SetDialogTemplates(nullptr);
        AnimationsEnabled = 0;
        const RECT r{0, 0, width_, height_};
        ASSERT_TRUE(frame.Create(&background, nullptr, 5, &r, 0));
        background.AddChild(&frame);
        Frame();
    }
    void TearDown() override
    {
        AnimationsEnabled = 1;
        WidgetTest::TearDown();
    }

    CommandRecordingPage* OpenPhoto()
    {
        auto* page = new CommandRecordingPage(u"photo.jpg");
        COVDoc& doc = page->Document();
        if (!AddFlatLayer(&doc, kPhotoWidth, kPhotoHeight, Px(9000, 30000, 50000), u"photo") || frame.AddPage(page) < 0) {
            delete page;
            return nullptr;
        }
        if (!page->History().AddHistoryStep(kStepDocument, 0, u"hisopen", false, 0, nullptr, 0))
            return nullptr;
        page->RefreshView();
        Frame();
        return page;
    }

    void ClickItem(CPanelSprite& panel, int id)
    {
        const PanelItem* item = panel.FindItem(id);
        ASSERT_NE(item, nullptr) << id;
        POINT p;
        panel.PointToWindow(&p, {(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
        Move(p.x, p.y);
        Click(p.x, p.y);
        Frame();
    }

    // Runs f and returns the text of the message box it shows (answered with Enter), or "".
    template <typename F>
    std::u16string MessageOf(F f)
    {
        std::u16string shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            auto* box = window->popupStack.empty() ? nullptr : dynamic_cast<CSMessageDlg*>(window->popupStack.back());
            ASSERT_NE(box, nullptr);
            shown = box->text;
            box->EndDialog(1);
        });
        f();
        return shown;
    }

    static void SelectRect(COVDoc& doc, int x0, int y0, int x1, int y1, uint8_t value)
    {
        if (!doc.selection.data) {
            ASSERT_TRUE(AllocPlane8Buffer(&doc.selection, doc.width, doc.height));
            std::fill_n(doc.selection.data, static_cast<size_t>(doc.width) * doc.height, uint8_t{0});
        }
        for (int y = y0; y < y1; ++y)
            std::fill_n(doc.selection.data + y * doc.width + x0, x1 - x0, value);
    }

    CSTabFrame frame;
};

std::u16string Text(const char16_t* key)
{
    const char16_t* t = Resources.Text(key);
    return t ? t : key;
}

TEST_F(EditViewCommandsTest, TopBarCommandsDropTheToolAndOpenTheirDialogs)
{
    // The program's page save command (its view's save dialog); the dialogs themselves are the test's.
    InstallEditorHooks(services);
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    CSEditView& view = page->editView;
    std::vector<std::string> opened;
    int saveAnswer = 0;
    services.saveDialog = [&](EditViewFace&) {
        opened.push_back("save");
        return saveAnswer;
    };
    services.printDialog = [&](EditViewFace&, const PixelBuffer& picture) {
        opened.push_back(picture.width == kPhotoWidth && picture.byteCount == kPhotoWidth * kPhotoHeight * 4 ? "print 8-bit" : "print ?");
    };
    services.wizardDialog = [&](EditViewFace&, int*) {
        opened.push_back("wizard");
        return 0;
    };
    services.openImageFile = [&](const std::u16string& filter) {
        opened.push_back(filter == Text(u"AllSupportFile") ? "file" : "file ?");
        return fs::path();
    };
    struct Case {
        int item;
        const char* dialog;
    };
    const Case cases[] = {{kItemSave, "save"}, {kItemPrint, "print 8-bit"}, {kItemWizard, "wizard"}, {kItemAddImage, "file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        opened.clear();
        ProbeTool tool;
        view.SetTool(&tool);
        ClickItem(view.viewPanel, c.item);
        EXPECT_EQ(opened, std::vector<std::string>{c.dialog});
        EXPECT_EQ(view.currentTool, nullptr);
        EXPECT_EQ(view.viewPanel.PressedIndex(), -1);
        view.SetTool(nullptr);
    }

    // A completed save makes the current step the saved one; a cancelled one leaves it modified.
    ASSERT_TRUE(page->History().AddHistoryStep(kStepLayer, 0, u"paint", false, 0, nullptr, 0));
    ASSERT_TRUE(page->IsModified());
    saveAnswer = 0;
    ClickItem(view.viewPanel, kItemSave);
    EXPECT_TRUE(page->IsModified());
    saveAnswer = 1;
    ClickItem(view.viewPanel, kItemSave);
    EXPECT_FALSE(page->IsModified());
    // The close question's "Yes" saves through the same dialog.
    ASSERT_TRUE(page->History().AddHistoryStep(kStepLayer, 0, u"paint 2", false, 0, nullptr, 0));
    opened.clear();
    bool closes = false;
    {
        ScriptedResponder responder;
        responder.AtDepth(1, [&] { Key(Qt::Key_Y, "y"); });
        closes = page->CanClose();
    }
    EXPECT_TRUE(closes);
    EXPECT_EQ(opened, std::vector<std::string>{"save"});
}

TEST_F(EditViewCommandsTest, PropertiesNeedReadableMetadata)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    int shown = 0;
    services.exifDialog = [&](EditViewFace&, ImageMetadata&) { return ++shown; };
    // A document without a photo file says so and opens nothing.
    EXPECT_EQ(MessageOf([&] { page->RunCommand(cmd::kPhotoProperties); Frame(); }), Text(u"exifNoPhotoFile"));
    EXPECT_EQ(shown, 0);

    const fs::path jpeg = Home().path() / "props.jpg";
    const std::string make = "convert -size 8x6 xc:'rgb(200,100,50)' -set comment x '" + jpeg.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::u16string path = jpeg.u16string();
    std::copy(path.begin(), path.end(), page->Document().path);
    EXPECT_EQ(MessageOf([&] { page->RunCommand(cmd::kPhotoProperties); Frame(); }), u"");
    EXPECT_EQ(shown, 1);
}

TEST_F(EditViewCommandsTest, WizardChoicesBecomeEditorCommands)
{
    const struct {
        int fix;
        bool selection;
        int command;
    } table[] = {
        {11, false, cmd::kSpotMetering},  {12, false, cmd::kVisualExposure}, {13, false, cmd::kEnhanceDynamic},
        {21, false, cmd::kClickWhiteBalance}, {22, false, cmd::kVisualColour}, {23, false, cmd::kAutoWhiteBalance},
        {31, false, cmd::kQuickSharpen},  {33, false, cmd::kDefog},          {41, false, cmd::kNoiseReduction},
        {42, false, cmd::kDescreen},      {51, false, cmd::kRotateFree},     {52, false, cmd::kLensDistortion},
        {53, false, cmd::kFreeCrop},      {54, false, cmd::kPurpleFringe},   {61, false, cmd::kSkinClean},
        {62, false, cmd::kRepairTool},    {63, false, cmd::kShape},          {64, false, cmd::kRedEyeTool},
        {70, false, cmd::kColourEnhance}, {80, true, cmd::kSmartErase},      {80, false, cmd::kRepairTool},
        {90, false, cmd::kFilterGallery}, {32, false, 0},                    {99, false, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(WizardFixCommand(row.fix, row.selection), row.command) << row.fix;

    CommandRecordingPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    int fix = 0;
    services.wizardDialog = [&](EditViewFace&, int* chosen) {
        *chosen = fix;
        return fix ? 1 : 0;
    };
    int sharpenArgument = -1;
    services.sharpenDialog = [&](EditViewFace&, int argument) { sharpenArgument = argument; };
    for (int f : {64, 80, 90, 32, 0}) {
        fix = f;
        page->RunCommand(cmd::kWizard);
        Frame();
    }
    // The choices reach the page as its commands (after the wizard's own).
    std::vector<int> fixes;
    for (int command : page->received)
        if (command != cmd::kWizard)
            fixes.push_back(command);
    EXPECT_EQ(fixes, (std::vector<int>{cmd::kRedEyeTool, cmd::kRepairTool, cmd::kFilterGallery}));
    EXPECT_EQ(sharpenArgument, 1);
}

TEST_F(EditViewCommandsTest, AFileAddedAsALayerIsOneUndoableStep)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    COVDoc& doc = page->Document();
    const fs::path png = Home().path() / "sticker.png";
    ASSERT_EQ(std::system(("convert -size 7x5 xc:'rgb(255,0,0)' '" + png.string() + "'").c_str()), 0);
    const fs::path broken = Home().path() / "broken.png";
    WriteBytes(broken, {0x89, 'P', 'N', 'G', 1, 2, 3});
    const std::vector<uint8_t> before = Snapshot(doc);
    COVDoc alone;
    ASSERT_EQ(OpenImageFile(&alone, png), kOpened);

    std::vector<fs::path> answers = {png};
    services.openImageFile = [&](const std::u16string&) {
        fs::path next = answers.empty() ? fs::path() : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        return next;
    };
    ClickItem(page->editView.viewPanel, kItemAddImage);
    ASSERT_EQ(doc.LayerCount(), 2);
    const COVLayer* added = doc.GetLayer(1);
    ASSERT_EQ(added->pixels.byteCount, alone.GetLayer(0)->pixels.byteCount);
    EXPECT_EQ(added->pixels.width, 7);
    EXPECT_EQ(std::memcmp(added->pixels.data, alone.GetLayer(0)->pixels.data, added->pixels.byteCount), 0);
    EXPECT_EQ(std::u16string(added->name), std::u16string(alone.GetLayer(0)->name));
    ASSERT_EQ(page->History().Count(), 2);
    EXPECT_EQ(page->History().Steps()[1].kind, kStepDocument);
    EXPECT_EQ(std::u16string(page->History().Steps()[1].label), Text(u"hisaddimage"));
    const std::vector<uint8_t> after = Snapshot(doc);

    // A file no decoder reads says so and changes nothing; a photo too large for the program is
    // told as such, with its size, not as a damaged file.
    const fs::path huge = Home().path() / "huge.jpg";
    ASSERT_EQ(std::system(("convert -size 16x16 xc:'rgb(0,90,200)' '" + huge.string() + "'").c_str()), 0);
    ASSERT_TRUE(ClaimJpegSize(huge, 20000, 15000));
    const std::pair<fs::path, std::u16string> refused[] = {
        {broken, Text(u"Cannotopenfile")},
        {huge, FormatText(Text(u"picturetoolarge"), {20000, 15000, 300, 268, 65500})},
    };
    for (const auto& [file, told] : refused) {
        const fs::path& chosen = file;
        EXPECT_EQ(MessageOf([&] { EXPECT_FALSE(page->editView.AddImageFileAsLayer(chosen)); }), told) << file;
        EXPECT_EQ(page->History().Count(), 2);
        EXPECT_EQ(doc.LayerCount(), 2);
    }

    ASSERT_TRUE(page->StepHistory(-1));
    EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
    ASSERT_TRUE(page->StepHistory(1));
    EXPECT_EQ(FirstDifference(Snapshot(doc), after), "same");

    // The step's one-byte layer index holds 255 layers: the 256th is refused.
    while (doc.LayerCount() < kMaxDocumentLayers)
        ASSERT_NE(AddFlatLayer(&doc, 2, 2, Px(1, 2, 3)), nullptr);
    EXPECT_EQ(MessageOf([&] { EXPECT_FALSE(page->editView.AddImageFileAsLayer(png)); }), Text(u"layerlimit"));
    EXPECT_EQ(doc.LayerCount(), kMaxDocumentLayers);
}

TEST_F(EditViewCommandsTest, DeleteFillsTheBaseLayerAndClearsUpperLayers)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    COVDoc& doc = page->Document();
    CSEditView& view = page->editView;
    SelectRect(doc, 10, 10, 20, 20, 255);
    SelectRect(doc, 20, 10, 30, 20, 100);
    ASSERT_TRUE(WriteSettingDword("Editor", "FillR", 1000));
    std::vector<uint16_t> offered;
    bool pick = false;
    services.fillColourPicker = [&](uint16_t rgb[3]) {
        offered.assign(rgb, rgb + 3);
        if (!pick)
            return false;
        rgb[0] = 65535;
        rgb[1] = 0;
        rgb[2] = 510;
        return true;
    };

    // A cancelled colour changes nothing and records nothing.
    const std::vector<uint8_t> before = Snapshot(doc);
    view.DeleteSelectionContents();
    EXPECT_EQ(offered, (std::vector<uint16_t>{1000, 0, 0}));
    EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
    EXPECT_EQ(page->History().Count(), 1);

    // Delete reaches the view through a tool that does not take it.
    pick = true;
    ProbeTool tool;
    view.SetTool(&tool);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    window->router.SetFocusSprite(&view, false);
    QCoreApplication::sendEvent(native, &press);
    QCoreApplication::sendEvent(native, &release);
    Frame();
    EXPECT_EQ(tool.keys, 1);
    view.SetTool(nullptr);
    ASSERT_EQ(page->History().Count(), 2);
    EXPECT_EQ(std::u16string(page->History().Steps()[1].label), Text(u"hisdelsel"));
    EXPECT_EQ(ReadSettingDword("Editor", "FillR", 0), 65535u);
    EXPECT_EQ(ReadSettingDword("Editor", "FillB", 0), 510u);
    const COVLayer* base = doc.GetLayer(0);
    const Bgra16Pixel full = Bgra16Row(&base->pixels, 15)[15];
    const Bgra16Pixel part = Bgra16Row(&base->pixels, 15)[25];
    const Bgra16Pixel outside = Bgra16Row(&base->pixels, 15)[35];
    EXPECT_EQ((std::vector<int>{full.b, full.g, full.r, full.a}), (std::vector<int>{510, 0, 65535, 65535}));
    EXPECT_EQ((std::vector<int>{part.b, part.g, part.r}),
              (std::vector<int>{(510 * 100 + 9000 * 155) / 255, (30000 * 155) / 255, (65535 * 100 + 50000 * 155) / 255}));
    EXPECT_EQ((std::vector<int>{outside.b, outside.g, outside.r}), (std::vector<int>{9000, 30000, 50000}));

    // An upper layer, placed off the canvas's corner, loses alpha under the selection only.
    COVLayer* upper = AddFlatLayer(&doc, 20, 20, Px(1, 2, 3, 60000), u"upper");
    ASSERT_NE(upper, nullptr);
    upper->x = 5;
    upper->y = -2;
    doc.SetCurrentLayer(1);
    int picked = 0;
    services.fillColourPicker = [&](uint16_t*) { return ++picked > 0; };
    view.DeleteSelectionContents();
    EXPECT_EQ(picked, 0);
    EXPECT_EQ(Bgra16Row(&upper->pixels, 17)[10].a, 0);                  // canvas (15, 15), fully selected
    EXPECT_EQ(Bgra16Row(&upper->pixels, 16)[19].a, 155 * 60000 / 255);  // canvas (24, 14), weight 100
    EXPECT_EQ(Bgra16Row(&upper->pixels, 11)[4].a, 60000);               // canvas (9, 9), unselected
    EXPECT_EQ(Bgra16Row(&upper->pixels, 0)[10].a, 60000);               // above the canvas
    EXPECT_EQ(Bgra16Row(&upper->pixels, 17)[10].b, 1);
}

// Noisy stripes of period 6 across the layer: an inpainted hole can continue them, and the noise
// leaves one best window rather than many equal ones.
void PaintStripes(COVLayer* layer)
{
    for (int y = 0; y < layer->pixels.height; ++y)
        for (int x = 0; x < layer->pixels.width; ++x) {
            const int noise = (x * 7919 + y * 104729) % 601 - 300;
            const uint16_t v = static_cast<uint16_t>(((x % 6) < 3 ? 60000 : 8000) + noise);
            Bgra16Row(&layer->pixels, y)[x] = Px(v, static_cast<uint16_t>(65535 - v), 20000);
        }
}

TEST_F(EditViewCommandsTest, SmartEraseFillsTheSelectionOrSaysItFailed)
{
    struct Case {
        const char* what;
        bool upperLayer;
        int x0, y0, x1, y1;  // the selection
        bool fills;
    };
    const Case cases[] = {
        {"a small hole in the photo", false, 20, 14, 26, 20, true},
        {"a small hole in a layer placed off the corner", true, 20, 14, 26, 20, true},
        {"more than a third of the photo", false, 0, 0, 60, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSEditPage* page = OpenPhoto();
        ASSERT_NE(page, nullptr);
        COVDoc& doc = page->Document();
        COVLayer* layer = doc.GetLayer(0);
        if (c.upperLayer) {
            layer = AddFlatLayer(&doc, 50, 36, Px(0, 0, 0), u"upper");
            ASSERT_NE(layer, nullptr);
            layer->x = 4;
            layer->y = -2;
            doc.SetCurrentLayer(1);
        }
        PaintStripes(layer);
        SelectRect(doc, c.x0, c.y0, c.x1, c.y1, 255);
        const std::vector<uint8_t> before = Snapshot(doc);
        const int steps = page->History().Count();
        const std::u16string said = MessageOf([&] {
            page->RunCommand(cmd::kSmartErase);
            Frame();
        });
        if (!c.fills) {
            EXPECT_EQ(said, Text(u"smarterasefaild"));
            EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
            EXPECT_EQ(page->History().Count(), steps);
            frame.RemovePage(page);
            continue;
        }
        EXPECT_EQ(said, u"");
        ASSERT_EQ(page->History().Count(), steps + 1);
        EXPECT_EQ(std::u16string(page->History().Steps().back().label), Text(u"hismarterase"));
        EXPECT_EQ(doc.selection.data, nullptr);
        EXPECT_GE(FindDocMask(&doc, Resources.Text(u"Lastarea")), 0);
        // The stripes run on through the hole: far closer to them than the flat mean colour a blur
        // would leave (26000 levels off on every pixel), the softened edge blending a little.
        int64_t error = 0;
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) {
                const int lx = x - layer->x;
                const int expected = (lx % 6) < 3 ? 60000 : 8000;
                error += std::abs(Bgra16Row(&layer->pixels, y - layer->y)[lx].b - expected);
            }
        EXPECT_LT(error / ((c.x1 - c.x0) * (c.y1 - c.y0)), 5000);
        frame.RemovePage(page);
    }
}

TEST_F(EditViewCommandsTest, TheSelectionPanelsMenuOpensBesideItsButtonAndRunsTheChoice)
{
    CSEditPage* page = OpenPhoto();
    ASSERT_NE(page, nullptr);
    COVDoc& doc = page->Document();
    CSEditView& view = page->editView;
    SelectRect(doc, 10, 10, 20, 20, 255);
    doc.dirty = 1;
    page->RefreshView();
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return view.selectionPanel.visible.load() != 0;
    }));
    ClickItem(view.selectionPanel, kItemSelectionMore);
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return !window->popupStack.empty() && window->popupStack.back() == &view.selectionMenu;
    }));
    const PanelItem* more = view.selectionPanel.FindItem(kItemSelectionMore);
    POINT corner;
    view.selectionPanel.PointToWindow(&corner, {more->rect.right, more->rect.top});
    const RECT menuRect = view.selectionMenu.rect.Load();
    EXPECT_EQ(menuRect.left, corner.x);
    // The menu's first row starts at the button's top and runs downward.
    int firstRowTop = -1;
    for (int y = 0; y < menuRect.bottom - menuRect.top && firstRowTop < 0; ++y)
        if (view.selectionMenu.ItemFromPoint({30, y}) == 0)
            firstRowTop = menuRect.top + y;
    EXPECT_GE(firstRowTop, corner.y);
    EXPECT_LT(firstRowTop, corner.y + kMenuItemHeight);
    // "I" inverts the selection through the page's handler.
    Key(Qt::Key_I, "i");
    ASSERT_TRUE(WaitPumping([&] {
        Frame();
        return doc.selection.data && doc.selection.data[15 * kPhotoWidth + 15] == 0;
    }));
    EXPECT_EQ(doc.selection.data[5 * kPhotoWidth + 5], 255);
}

TEST_F(EditViewCommandsTest, MaskCutToALayerKeepsOnlyWhatLiesUnderIt)
{
    PixelBuffer mask{};
    ASSERT_TRUE(AllocPlane8Buffer(&mask, 6, 4));
    for (int i = 0; i < 24; ++i)
        mask.data[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        int x, y;
        const char* rows;  // the cut plane, 3 x 2, as values ("0" outside)
    };
    const Case cases[] = {
        {0, 0, "1 2 3 / 7 8 9"},
        {4, 3, "23 24 0 / 0 0 0"},
        {-2, -1, "0 0 0 / 0 0 1"},
        {9, 0, "0 0 0 / 0 0 0"},
    };
    for (const Case& c : cases) {
        COVLayer layer;
        ASSERT_TRUE(AllocBgra16Buffer(&layer.pixels, 3, 2));
        layer.x = c.x;
        layer.y = c.y;
        PixelBuffer out{};
        ASSERT_TRUE(CutMaskToLayer(&layer, &out, &mask));
        std::string rows;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x)
                rows += std::to_string(out.data[y * 3 + x]) + (x < 2 ? " " : "");
            rows += y == 0 ? " / " : "";
        }
        EXPECT_EQ(rows, c.rows) << c.x << "," << c.y;
        FreePixelBuffer(&out);
    }
    FreePixelBuffer(&mask);
}

}  // namespace
}  // namespace edit_view_commands_test
