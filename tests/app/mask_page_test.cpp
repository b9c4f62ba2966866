// The masks panel driven by real Qt events offscreen: storing selections under names (case, long
// names, empty selections), the proposed name, the replace question, loading a mask back with the
// previous selection kept, masks from a canvas of another size, unlisted masks, the buttons and the
// row drawing.
#include "app/contracts/mask_planes.h"
#include "app/mask_page.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text16.h"
#include "ui/dialog_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/message_box.h"
#include "ui/string_prompt.h"
#include "ui/text_format.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace mask_page_test {
namespace {

constexpr int kDocWidth = 100;
constexpr int kDocHeight = 60;
constexpr RECT kPageRect{40, 40, 240, 340};  // 200 x 300

// A selection plane of the document's size with the rectangle [x0, x1) x [y0, y1) set to value.
void SelectRect(COVDoc* doc, int x0, int y0, int x1, int y1, uint8_t value = 255)
{
    ASSERT_TRUE(AllocPlane8Buffer(&doc->selection, doc->width, doc->height));
    std::memset(doc->selection.data, 0, static_cast<size_t>(doc->selection.byteCount));
    for (int y = y0; y < y1; ++y)
        std::memset(doc->selection.data + y * doc->width + x0, value, static_cast<size_t>(x1 - x0));
}

std::vector<uint8_t> PlaneBytes(const PixelBuffer* plane)
{
    return plane->data ? std::vector<uint8_t>(plane->data, plane->data + plane->byteCount) : std::vector<uint8_t>();
}

std::u16string Name(const DocMask* mask)
{
    return ClampedText16(mask->name, kLayerNameLength);
}

class MaskPageTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        doc.width = kDocWidth;
        doc.height = kDocHeight;
        page = std::make_unique<CSMaskPage>(u"Masks");
        page->SetDocument(&doc);
        AddTopLevel(*window, *page, kPageRect, 5);
        FrameAndPaint(*window);
    }
    void TearDown() override
    {
        // The page's sprites go before the window they belong to.
        page.reset();
        DialogTest::TearDown();
    }

    std::vector<std::u16string> MaskNames() const
    {
        std::vector<std::u16string> names;
        for (const auto& mask : doc.masks)
            names.push_back(Name(mask.get()));
        return names;
    }
    std::vector<std::u16string> ListTexts()
    {
        std::vector<std::u16string> texts;
        for (int row = 0; row < page->maskList.RowCount(); ++row)
            texts.push_back(page->maskList.NodeAt(row)->text.value_or(u""));
        return texts;
    }
    // Clicks a point of the page (page coordinates) and delivers what the click posted.
    void ClickPage(int x, int y)
    {
        Click(kPageRect.left + x, kPageRect.top + y);
        PumpMessagesUntilIdle();
    }
    void DoubleClickPage(int x, int y)
    {
        const QPointF at(kPageRect.left + x, kPageRect.top + y);
        Click(kPageRect.left + x, kPageRect.top + y);
        QMouseEvent press(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &release);
        PumpMessagesUntilIdle();
    }
    void ClickRow(int row) { ClickPage(kMaskButtonStripWidth + 100, row * kMaskListRowHeight + 25); }
    void ClickButton(int id)
    {
        const PanelItem* item = page->buttonPanel.FindItem(id);
        ASSERT_NE(item, nullptr);
        ClickPage((item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2);
    }
    bool Enabled(int id) { return page->buttonPanel.FindItem(id)->enabled != 0; }

    template <typename Dialog>
    Dialog* OpenDialog()
    {
        return window->popupStack.empty() ? nullptr : dynamic_cast<Dialog*>(window->popupStack.back());
    }
    // Answers the next message box with Yes or No (recording its text and icon).
    void AnswerMessageBox(ScriptedResponder& responder, int button, std::u16string* text = nullptr, int* icon = nullptr)
    {
        responder.When([this] { return OpenDialog<CSMessageDlg>() != nullptr; }, [this, button, text, icon] {
            CSMessageDlg* box = OpenDialog<CSMessageDlg>();
            if (text)
                *text = box->text;
            if (icon)
                *icon = box->iconKind;
            ClickSprite(box->GetControl(button));
        });
    }

    COVDoc doc;
    std::unique_ptr<CSMaskPage> page;
};

TEST(MaskPreview, ShowsTheWholeCanvasWithTheMaskAtItsPlace)
{
    struct Case {
        const char* name;
        int canvasW, canvasH, maskX, maskY, maskW, maskH;
        int previewW, previewH;
    };
    const Case cases[] = {
        {"landscape", 100, 50, 0, 0, 50, 50, 40, 20},
        {"portrait", 30, 90, 10, 30, 10, 30, 13, 40},
        {"square", 64, 64, 16, 16, 32, 32, 40, 40},
        {"a line of one pixel", 1000, 1, 0, 0, 1000, 1, 40, 1},
    };
    for (const Case& c : cases) {
        DocMask record;
        ASSERT_TRUE(AllocPlane8Buffer(&record.mask, c.maskW, c.maskH));
        // Columns alternate 100 and 200 so that averaging shows.
        for (int y = 0; y < c.maskH; ++y)
            for (int x = 0; x < c.maskW; ++x)
                record.mask.data[y * c.maskW + x] = x % 2 ? 200 : 100;
        record.x = c.maskX;
        record.y = c.maskY;
        ASSERT_TRUE(MakeDocMaskPreview(&record, c.canvasW, c.canvasH)) << c.name;
        ASSERT_EQ(record.preview.width, c.previewW) << c.name;
        ASSERT_EQ(record.preview.height, c.previewH) << c.name;
        // Slow reference: the four canvas samples of each preview pixel.
        for (int i = 0; i < c.previewH; ++i)
            for (int j = 0; j < c.previewW; ++j) {
                int sum = 0, count = 0;
                for (int k = 2 * j; k <= 2 * j + 1; ++k)
                    for (int l = 2 * i; l <= 2 * i + 1; ++l) {
                        const int mx = static_cast<int>(int64_t(k) * c.canvasW / (2 * c.previewW)) - c.maskX;
                        const int my = static_cast<int>(int64_t(l) * c.canvasH / (2 * c.previewH)) - c.maskY;
                        if (mx >= 0 && mx < c.maskW && my >= 0 && my < c.maskH) {
                            sum += mx % 2 ? 200 : 100;
                            ++count;
                        }
                    }
                const uint8_t* p = Bgra8PixelAddress(&record.preview, j, i);
                const uint8_t grey = count ? static_cast<uint8_t>(sum / count) : 0;
                ASSERT_EQ(p[0], grey) << c.name << " " << j << "," << i;
                ASSERT_EQ(p[2], grey);
                ASSERT_EQ(p[3], count ? 255 : 0);
            }
    }
    DocMask empty;
    EXPECT_FALSE(MakeDocMaskPreview(&empty, 10, 10));
}

TEST(MaskPlane, PastesClippedOnEverySide)
{
    ScopedPixelBuffer mask;
    ASSERT_TRUE(AllocPlane8Buffer(mask, 4, 3));
    for (int i = 0; i < 12; ++i)
        mask->data[i] = static_cast<uint8_t>(i + 1);
    const POINT positions[] = {{0, 0}, {-2, -1}, {7, 4}, {-4, 0}, {10, 0}, {3, 1}};
    for (POINT at : positions) {
        ScopedPixelBuffer plane;
        ASSERT_TRUE(AllocPlane8Buffer(plane, 10, 6));
        std::memset(plane->data, 9, 60);
        DocMaskToPlane(mask, at.x, at.y, plane);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const int mx = x - at.x, my = y - at.y;
                const int expected = mx >= 0 && mx < 4 && my >= 0 && my < 3 ? my * 4 + mx + 1 : 9;
                ASSERT_EQ(plane->data[y * 10 + x], expected) << at.x << "," << at.y << " at " << x << "," << y;
            }
    }
}

TEST(MaskNames, NumbersAndStoredForms)
{
    const std::pair<std::u16string, int> numbers[] = {
        {u"07", 7}, {u"12abc", 12}, {u"  3", 3}, {u"+4", 4}, {u"sky", 0}, {u"", 0}, {u"-5", 0},
        {u"99999999999999999999", kMaskNumberCap},
    };
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(MaskNameNumber(name), value) << std::string(name.begin(), name.end());
    EXPECT_EQ(StoredMaskName(nullptr), u"");
    const std::u16string thirty(30, u'a');
    EXPECT_EQ(StoredMaskName(thirty.c_str()), thirty);
    const std::u16string thirtyOne = thirty + u"b";
    EXPECT_EQ(StoredMaskName(thirtyOne.c_str()), std::u16string(29, u'a') + u"..");

    COVDoc doc;
    for (const char16_t* name : {u"Äpfel Ÿ", u"ŁÓDŹ", u"НЕБО Ёж", u"ΟΥΡΑΝΟΣ", u"plain"}) {
        doc.masks.push_back(std::make_unique<DocMask>());
        std::u16string_view text(name);
        std::copy(text.begin(), text.end(), doc.masks.back()->name);
    }
    const std::pair<const char16_t*, int> lookups[] = {
        {u"äPFEL ÿ", 0}, {u"łódź", 1}, {u"небо ёж", 2}, {u"ουρανοσ", 3}, {u"PLAIN", 4}, {u"plai", -1}, {u"Apfel Ÿ", -1},
    };
    for (const auto& [name, index] : lookups)
        EXPECT_EQ(FindDocMask(&doc, name), index) << index;
}

TEST_F(MaskPageTest, StoringKeepsOneMaskPerNameWithoutRegardToCase)
{
    SelectRect(&doc, 10, 20, 30, 25);
    ASSERT_TRUE(page->StoreDocMask(u"sky"));
    SelectRect(&doc, 50, 5, 52, 9, 128);
    ASSERT_TRUE(page->StoreDocMask(u"SKY"));
    ASSERT_EQ(MaskNames(), std::vector<std::u16string>{u"SKY"});
    const DocMask* mask = doc.masks[0].get();
    EXPECT_EQ(mask->x, 50);
    EXPECT_EQ(mask->y, 5);
    EXPECT_EQ(mask->mask.width, 2);
    EXPECT_EQ(mask->mask.height, 4);
    EXPECT_EQ(PlaneBytes(&mask->mask), std::vector<uint8_t>(8, 128));
    EXPECT_EQ(mask->canvasWidth, kDocWidth);
    EXPECT_EQ(ListTexts(), std::vector<std::u16string>{u"SKY"});

    // A long name is kept as 29 characters and ".."; storing it again finds that mask.
    const std::u16string longName = u"the sky above the old harbour wall";
    ASSERT_TRUE(page->StoreDocMask(longName.c_str()));
    ASSERT_TRUE(page->StoreDocMask(longName.c_str()));
    EXPECT_EQ(MaskNames(), (std::vector<std::u16string>{u"SKY", longName.substr(0, 29) + u".."}));

    // An all-zero selection under an existing name removes that mask; no selection stores nothing.
    SelectRect(&doc, 0, 0, 0, 0);
    EXPECT_TRUE(page->StoreDocMask(u"sky"));
    EXPECT_EQ(MaskNames(), std::vector<std::u16string>{longName.substr(0, 29) + u".."});
    FreePixelBuffer(&doc.selection);
    EXPECT_TRUE(page->StoreDocMask(u"new"));
    EXPECT_EQ(doc.masks.size(), 1u);
    page->DeleteMask(0);
    EXPECT_TRUE(doc.masks.empty());
    EXPECT_FALSE(page->StoreDocMask(u"still nothing"));

    // The 256th mask could not be saved with the document: it is refused, a known name still works.
    SelectRect(&doc, 1, 1, 2, 2);
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(page->StoreDocMask(std::u16string(u"m" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x')).c_str()));
    ASSERT_EQ(doc.masks.size(), 255u);
    EXPECT_FALSE(page->StoreDocMask(u"one too many"));
    EXPECT_EQ(doc.masks.size(), 255u);
    EXPECT_EQ(FindDocMask(&doc, u"one too many"), -1);
    EXPECT_TRUE(page->StoreDocMask(u"MAx"));
    EXPECT_EQ(doc.masks.size(), 255u);
}

TEST_F(MaskPageTest, NewMaskProposesOneMoreThanTheLargestNumber)
{
    struct Case {
        std::vector<const char16_t*> existing;
        std::u16string proposed;
    };
    const Case cases[] = {
        {{u"01", u"07"}, u"08"},
        {{u"sky", u"tree"}, u"01"},
        {{}, u"01"},
        {{u"9 lives", u"x"}, u"10"},
        {{u"99999999999999999999"}, u"1000000000"},
    };
    for (const Case& c : cases) {
        page->ClearList();
        doc.masks.clear();
        SelectRect(&doc, 1, 1, 3, 3);
        for (const char16_t* name : c.existing)
            ASSERT_TRUE(page->StoreDocMask(name));
        SelectRect(&doc, 5, 6, 9, 8);
        page->UpdateButtons();  // as the edit view does on its re-render
        std::u16string shown;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CSStringDialog* prompt = OpenDialog<CSStringDialog>();
            ASSERT_NE(prompt, nullptr);
            shown = prompt->GetControl(kStringPromptEditId) ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId))->GetTextPointer() : u"";
            Key(Qt::Key_Return);
        });
        ClickButton(kMaskButtonFromSelection);
        ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
        EXPECT_EQ(shown, c.proposed);
        ASSERT_EQ(doc.masks.size(), c.existing.size() + 1);
        EXPECT_EQ(Name(doc.masks.back().get()), c.proposed);
        EXPECT_EQ(doc.masks.back()->x, 5);
    }
}

TEST_F(MaskPageTest, AnExistingNameIsReplacedOnlyAfterYes)
{
    SelectRect(&doc, 1, 1, 3, 3);
    ASSERT_TRUE(page->StoreDocMask(u"Sky"));
    for (int answer : {kMessageNoId, kMessageYesId}) {
        SelectRect(&doc, 40, 10, 45, 12);
        page->UpdateButtons();
        std::u16string question;
        int icon = -1;
        std::u16string keptAfterNo;
        ScriptedResponder responder;
        responder.AtDepth(1, [&] {
            CEditSprite* field = dynamic_cast<CEditSprite*>(OpenDialog<CSStringDialog>()->GetControl(kStringPromptEditId));
            field->SetText(u"sky");
            // Posted: the question opens over the prompt, from the event queue.
            QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        });
        AnswerMessageBox(responder, answer, &question, &icon);
        // No leaves the prompt open with the name typed, to be changed; here it is cancelled.
        if (answer == kMessageNoId)
            responder.AtDepth(1, [&] {
                CSStringDialog* prompt = OpenDialog<CSStringDialog>();
                ASSERT_NE(prompt, nullptr);
                keptAfterNo = dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId))->GetTextPointer();
                Key(Qt::Key_Escape);
            });
        ClickButton(kMaskButtonFromSelection);
        ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
        EXPECT_EQ(question, Resources.Text(u"Areaexist"));
        EXPECT_EQ(icon, kMessageIconQuestion);
        ASSERT_EQ(doc.masks.size(), 1u);
        EXPECT_EQ(Name(doc.masks[0].get()), answer == kMessageYesId ? u"sky" : u"Sky");
        EXPECT_EQ(doc.masks[0]->x, answer == kMessageYesId ? 40 : 1);
        EXPECT_EQ(keptAfterNo, answer == kMessageNoId ? u"sky" : u"");
    }
    // Cancelling the prompt stores nothing.
    ScriptedResponder responder;
    responder.AtDepth(1, [&] { Key(Qt::Key_Escape); });
    ClickButton(kMaskButtonFromSelection);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
    EXPECT_EQ(doc.masks.size(), 1u);
}

TEST_F(MaskPageTest, ClickedRowLoadsTheMaskAndKeepsTheSelectionAsLastArea)
{
    const std::u16string lastArea = Resources.Text(u"Lastarea");
    SelectRect(&doc, 10, 10, 20, 20, 77);
    ASSERT_TRUE(page->StoreDocMask(u"square"));
    const std::vector<uint8_t> squarePlane = PlaneBytes(&doc.selection);
    SelectRect(&doc, 60, 40, 90, 50);
    const std::vector<uint8_t> stripPlane = PlaneBytes(&doc.selection);
    page->UpdateButtons();
    EXPECT_FALSE(Enabled(kMaskButtonToSelection));
    EXPECT_FALSE(Enabled(kMaskButtonDelete));
    EXPECT_TRUE(Enabled(kMaskButtonFromSelection));

    ClickRow(0);
    ASSERT_EQ(page->maskList.selected.load(), 0);
    EXPECT_TRUE(Enabled(kMaskButtonToSelection));
    EXPECT_TRUE(Enabled(kMaskButtonDelete));
    doc.dirty = 0;
    ClickButton(kMaskButtonToSelection);
    EXPECT_EQ(PlaneBytes(&doc.selection), squarePlane);
    EXPECT_EQ(doc.dirty, 1);
    EXPECT_EQ(MaskNames(), (std::vector<std::u16string>{u"square", lastArea}));
    // The list was rebuilt, so nothing is selected and the row buttons are off again.
    EXPECT_EQ(page->maskList.selected.load(), -1);
    EXPECT_FALSE(Enabled(kMaskButtonToSelection));

    // Loading "Lastarea" itself by a double click: the square becomes "Lastarea", the strip the
    // selection.
    FrameAndPaint(*window);
    DoubleClickPage(130, kMaskListRowHeight + 25);
    EXPECT_EQ(PlaneBytes(&doc.selection), stripPlane);
    ASSERT_EQ(MaskNames(), (std::vector<std::u16string>{u"square", lastArea}));
    EXPECT_EQ(doc.masks[1]->x, 10);
    EXPECT_EQ(doc.masks[1]->mask.data[0], 77);
}

TEST_F(MaskPageTest, MaskFromAnotherCanvasSizeIsReportedAndDeleted)
{
    SelectRect(&doc, 10, 10, 20, 20);
    ASSERT_TRUE(page->StoreDocMask(u"old"));
    SelectRect(&doc, 30, 30, 40, 40);
    ASSERT_TRUE(page->StoreDocMask(u"kept"));
    // The canvas is cropped; a selection of zeros is current, so storing it as "Lastarea" stores
    // nothing.
    doc.width = 80;
    doc.height = 50;
    SelectRect(&doc, 0, 0, 0, 0);
    std::u16string message;
    int icon = -1;
    ScriptedResponder responder;
    AnswerMessageBox(responder, 1, &message, &icon);
    page->LoadMaskAsSelection(0);
    ASSERT_TRUE(responder.Done());
    EXPECT_EQ(message, Resources.Text(u"failedmaskbycavaschanged"));
    EXPECT_EQ(icon, kMessageIconError);
    EXPECT_EQ(MaskNames(), std::vector<std::u16string>{u"kept"});
    EXPECT_EQ(ListTexts(), std::vector<std::u16string>{u"kept"});
    EXPECT_EQ(doc.selection.data, nullptr);
}

TEST_F(MaskPageTest, LoadingWhileLastAreaGoesAwayStillLoadsTheChosenMask)
{
    // "Lastarea" sits before the chosen mask; storing an all-zero selection removes it, which moves
    // the chosen mask down one place.
    const std::u16string lastArea = Resources.Text(u"Lastarea");
    SelectRect(&doc, 1, 1, 5, 5);
    ASSERT_TRUE(page->StoreDocMask(lastArea.c_str()));
    SelectRect(&doc, 70, 30, 80, 40, 90);
    ASSERT_TRUE(page->StoreDocMask(u"chosen"));
    const std::vector<uint8_t> chosenPlane = PlaneBytes(&doc.selection);
    SelectRect(&doc, 0, 0, 0, 0);
    page->LoadMaskAsSelection(1);
    EXPECT_EQ(MaskNames(), std::vector<std::u16string>{u"chosen"});
    EXPECT_EQ(PlaneBytes(&doc.selection), chosenPlane);
}

TEST_F(MaskPageTest, MaskWithoutPreviewStaysUnlistedAndRowsStillReachTheirMasks)
{
    SelectRect(&doc, 1, 1, 5, 5);
    ASSERT_TRUE(page->StoreDocMask(u"broken"));
    SelectRect(&doc, 20, 20, 30, 30, 40);
    ASSERT_TRUE(page->StoreDocMask(u"good"));
    const std::vector<uint8_t> goodPlane = PlaneBytes(&doc.selection);
    FreePixelBuffer(&doc.masks[0]->mask);
    FreePixelBuffer(&doc.selection);
    ASSERT_TRUE(page->RefreshList());
    EXPECT_EQ(ListTexts(), std::vector<std::u16string>{u"good"});
    EXPECT_EQ(doc.masks.size(), 2u);
    ClickRow(0);
    ClickButton(kMaskButtonToSelection);
    EXPECT_EQ(PlaneBytes(&doc.selection), goodPlane);
    ClickRow(0);
    ClickButton(kMaskButtonDelete);
    EXPECT_EQ(MaskNames(), std::vector<std::u16string>{u"broken"});
    EXPECT_TRUE(ListTexts().empty());
}

TEST_F(MaskPageTest, RowsShowFramePreviewNameAndTheSelectedBand)
{
    SelectRect(&doc, 0, 0, kDocWidth, kDocHeight, 180);
    ASSERT_TRUE(page->StoreDocMask(u"all"));
    SelectRect(&doc, 0, 0, 50, kDocHeight, 90);
    ASSERT_TRUE(page->StoreDocMask(u"half"));
    FrameAndPaint(*window);
    const PixelBuffer* list = &page->maskList.backBuffer;
    const int c = kMaskListRowHeight;  // row 1
    // The preview of 100 x 60 is 40 x 24, centred in the 40 x 40 box at (5, c + 5).
    EXPECT_EQ(PixelAt(list, 10, c + 5 + 8 + 2), (Bgra{90, 90, 90, 255}));
    EXPECT_EQ(PixelAt(list, 40, c + 5 + 8 + 2), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(list, 10, c + 5 + 2), (Bgra{0, 0, 0, 0}));  // above the centred preview
    EXPECT_EQ(PixelAt(list, 4, c + 20), (Bgra{128, 128, 128, 255}));
    EXPECT_EQ(PixelAt(list, 45, c + 20), (Bgra{128, 128, 128, 255}));
    bool nameDrawn = false;
    for (int y = c + 5; y < c + 25 && !nameDrawn; ++y)
        for (int x = 50; x < 80 && !nameDrawn; ++x)
            nameDrawn = PixelAt(list, x, y).r > 100;
    EXPECT_TRUE(nameDrawn);
    EXPECT_EQ(PixelAt(list, 48, c + 48), (Bgra{0, 0, 0, 0}));

    ClickRow(1);
    FrameAndPaint(*window);
    EXPECT_EQ(PixelAt(list, 48, c + 48), (Bgra{64, 64, 64, 255}));
    EXPECT_EQ(PixelAt(list, 48, 48), (Bgra{0, 0, 0, 0}));
    EXPECT_EQ(page->maskList.showSelection.load(), 0);
}

TEST_F(MaskPageTest, MoreRenamesTheSelectedMask)
{
    SelectRect(&doc, 1, 1, 5, 5);
    ASSERT_TRUE(page->StoreDocMask(u"01"));
    ASSERT_TRUE(page->StoreDocMask(u"02"));
    EXPECT_FALSE(Enabled(kMaskButtonMore));
    ClickRow(1);
    ASSERT_TRUE(Enabled(kMaskButtonMore));
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        CEditSprite* field = dynamic_cast<CEditSprite*>(OpenDialog<CSStringDialog>()->GetControl(kStringPromptEditId));
        EXPECT_EQ(std::u16string(field->GetTextPointer()), u"02");
        field->SetText(u"sky");
        Key(Qt::Key_Return);
    });
    ClickButton(kMaskButtonMore);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
    EXPECT_EQ(MaskNames(), (std::vector<std::u16string>{u"01", u"sky"}));
    EXPECT_EQ(ListTexts(), (std::vector<std::u16string>{u"01", u"sky"}));
}

// A name of 31 units (the most a mask keeps; a project file gives one) is offered whole and kept on
// OK, where the prompt once offered 30 and OK wrote the cut name back; a longer answer is refused
// with the limit while the prompt stays open with it.
TEST_F(MaskPageTest, RenameOffersALongNameWholeAndRefusesALongerOne)
{
    SelectRect(&doc, 1, 1, 5, 5);
    ASSERT_TRUE(page->StoreDocMask(u"01"));
    const std::u16string longName = u"Sunset over the harbour at nine";
    ASSERT_EQ(longName.size(), static_cast<size_t>(kLayerNameLength - 1));
    std::fill(std::begin(doc.masks[0]->name), std::end(doc.masks[0]->name), u'\0');
    std::copy(longName.begin(), longName.end(), doc.masks[0]->name);
    page->RefreshList();
    ClickRow(0);
    const auto field = [this] {
        CSStringDialog* prompt = OpenDialog<CSStringDialog>();
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)) : nullptr;
    };
    std::vector<std::u16string> offered;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        offered.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
        Key(Qt::Key_Return);
    });
    ClickButton(kMaskButtonMore);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
    EXPECT_EQ(MaskNames(), (std::vector<std::u16string>{longName}));

    std::u16string refusal;
    std::u16string keptAfterRefusal;
    ClickRow(0);
    responder.AtDepth(1, [&] {
        offered.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
        field()->SetText((longName + u"!").c_str());
        // Posted: the refusal opens over the prompt, from the event queue.
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(native, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    });
    responder.When([this] { return OpenDialog<CSMessageDlg>() != nullptr; }, [&] {
        clock.now += 1000;
        refusal = OpenDialog<CSMessageDlg>()->text;
        Key(Qt::Key_Escape);
    });
    responder.AtDepth(1, [&] {
        clock.now += 1000;
        keptAfterRefusal = field() ? field()->GetTextPointer() : u"(no prompt)";
        Key(Qt::Key_Escape);
    });
    ClickButton(kMaskButtonMore);
    ASSERT_TRUE(WaitPumping([&] { return responder.Done() && ModalDialogDepth.load() == 0; }));
    EXPECT_EQ(offered, (std::vector<std::u16string>{longName, longName}));
    EXPECT_EQ(refusal, FormatText(Resources.Text(u"textTooLong"), {31, 32}));
    EXPECT_EQ(keptAfterRefusal, longName + u"!");
    EXPECT_EQ(MaskNames(), (std::vector<std::u16string>{longName}));
}

}  // namespace
}  // namespace mask_page_test
