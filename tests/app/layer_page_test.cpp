// The layer panel driven by real clicks on a small document: the buttons follow the current layer,
// every operation records a step that undoes and redoes to exactly the documents before and after,
// the row zones (eye, blend mode, opacity bar) act where they are drawn, and the document's layer
// limit holds.
#include <gtest/gtest.h>

#include "app/editor_hooks.h"
#include "app/layer_page.h"
#include "core/colour.h"
#include "formats/pixel_file.h"
#include "panel_test_support.h"
#include "ui/edit_sprite.h"
#include "ui/menu.h"
#include "ui/string_prompt.h"

namespace layer_page_test {
namespace {

class LayerPageTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        BuildGammaTables();
        // The program's own prompt and clipboard question, kept for the tests that use them.
        InstallEditorHooks(services);
        realPrompt = services.namePrompt;
        services.namePrompt = [this](char16_t* buffer, int maximumLength, const char16_t* title,
                                           const char16_t*, POINT) {
            ++prompts;
            promptTitle = title;
            promptInitial = buffer;
            if (!promptAnswer)
                return false;
            std::u16string answer(promptAnswer);
            answer.resize(std::min<size_t>(answer.size(), static_cast<size_t>(maximumLength)));
            std::copy(answer.begin(), answer.end(), buffer);
            buffer[answer.size()] = 0;
            return true;
        };
    }

    // Shows the panel for the document at (100, 20), 230 x 360.
    void ShowPanel()
    {
        page.SetDocument(&doc);
        page.SetHistory(&store);
        page.dropTool = [this] { ++drops; };
        AddChild(background, page, {100, 20, 330, 380});
        Rebuild();
    }
    // What the edit view does after every change.
    void Rebuild()
    {
        page.RefreshList();
        page.UpdateButtons();
        Frame();
        Frame();
    }
    void ClickButton(int id)
    {
        const RECT r = page.buttonPanel.FindItem(id)->rect;
        ClickAt(&page.buttonPanel, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        Rebuild();
    }
    CLayerNode* Row(int row) { return dynamic_cast<CLayerNode*>(page.layerList.NodeAt(row)); }
    // A click at a point of a row, with the move that finds the row's zone first.
    void ClickInRow(int row, POINT within)
    {
        const POINT p{within.x, row * kLayerRowHeight + within.y};
        MoveTo(&page.layerList, {p.x, p.y});
        ClickAt(&page.layerList, p);
    }
    // Chooses a command of an open menu by clicking its row.
    void ChooseMenuItem(CSMenu& menu, int id)
    {
        ASSERT_FALSE(window->popupStack.empty());
        ASSERT_EQ(window->popupStack.back(), &menu);
        Frames(20);
        int top = 0;
        ASSERT_TRUE(menu.ItemTop(menu.FindItem(nullptr, id), &top));
        const RECT rows = menu.RowsRect();
        ClickAt(&menu, {rows.left + 20, top + kMenuItemHeight / 2});
        Frames(20);
    }
    const HistoryStep& LastStep() { return store.Steps().back(); }

    CSLayerPage page;
    decltype(AppServices::namePrompt) realPrompt;
    int drops = 0;
    int prompts = 0;
    const char16_t* promptAnswer = u"Sky";
    std::u16string promptTitle;
    std::u16string promptInitial;
};

bool MakeDoc(COVDoc* doc, int layers)
{
    if (!AddFlatLayer(doc, 40, 30, Px(1000, 2000, 3000), u"base"))
        return false;
    for (int i = 1; i < layers; ++i)
        if (!AddFlatLayer(doc, 20 - i, 10 + i, Px(static_cast<uint16_t>(5000 * i), 6, 7, 40000), i == 1 ? u"one" : u"two"))
            return false;
    return true;
}

}  // namespace

TEST_F(LayerPageTest, ButtonsFollowTheCurrentLayer)
{
    struct Case {
        int layers, current;
        bool del, merge, up, down;
    };
    const Case cases[] = {
        {1, 0, false, false, false, false},  // a single base layer: nothing moves or goes
        {3, 1, true, true, true, false},     // down would put it below the base layer
        {3, 2, true, true, false, true},
        {3, 0, false, false, false, false},
        {4, 2, true, true, true, true},
    };
    ASSERT_TRUE(MakeDoc(&doc, 1));
    ShowPanel();
    for (const Case& c : cases) {
        doc.Clear();
        ASSERT_TRUE(MakeDoc(&doc, c.layers));
        doc.SetCurrentLayer(c.current);
        Rebuild();
        EXPECT_EQ(page.buttonPanel.FindItem(kLayerButtonDelete)->enabled, c.del) << c.layers << "/" << c.current;
        EXPECT_EQ(page.buttonPanel.FindItem(kLayerButtonMerge)->enabled, c.merge) << c.layers << "/" << c.current;
        EXPECT_EQ(page.buttonPanel.FindItem(kLayerButtonUp)->enabled, c.up) << c.layers << "/" << c.current;
        EXPECT_EQ(page.buttonPanel.FindItem(kLayerButtonDown)->enabled, c.down) << c.layers << "/" << c.current;
        EXPECT_TRUE(page.buttonPanel.FindItem(kLayerButtonNew)->enabled);
        // The top layer is the first row and the current layer's row is selected.
        ASSERT_EQ(page.layerList.RowCount(), c.layers);
        EXPECT_EQ(Row(0)->layer, doc.layers.back().get());
        EXPECT_EQ(page.layerList.selected.load(), c.layers - 1 - c.current);
    }
    // The base layer's row has no blend name and no opacity bar; the others have both.
    for (int row = 0; row < 4; ++row) {
        const bool base = row == 3;
        EXPECT_EQ(Row(row)->opacityZone.right > Row(row)->opacityZone.left, !base) << row;
        EXPECT_EQ(Row(row)->blendZone.right > Row(row)->blendZone.left, !base) << row;
    }
}

TEST_F(LayerPageTest, EveryOperationUndoesAndRedoesToTheDocumentsAroundIt)
{
    const std::filesystem::path picture = scratch.path() / "Clouds over the bay.png";
    {
        ScopedPixelBuffer image;
        ASSERT_TRUE(AllocBgra8Buffer(image, 6, 4));
        for (int i = 0; i < image->pixelCount; ++i) {
            uint8_t* p = image->data + 4 * i;
            p[0] = static_cast<uint8_t>(i * 9);
            p[1] = 200;
            p[2] = static_cast<uint8_t>(255 - i);
            p[3] = i % 3 ? 255 : 128;
        }
        ASSERT_TRUE(SaveBgra8Image(image, picture, true));
    }
    services.openImageFile = [&](const std::u16string&) { return picture; };

    struct Case {
        const char* name;
        int current;                        // the current layer before
        std::function<void()> act;
        uint8_t kind;
        const char16_t* label;
        std::function<void()> check;        // on the document after
    };
    const Case cases[] = {
        {"new blank layer", 1, [&] { ClickButton(kLayerButtonNew); ChooseMenuItem(page.newLayerMenu, kCommandBlankLayer); },
         kStepDocument, u"newlayer",
         [&] {
             ASSERT_EQ(doc.LayerCount(), 4);
             EXPECT_EQ(std::u16string(doc.layers[3]->name), u"Sky");
             EXPECT_EQ(doc.currentLayer, 3);
             EXPECT_EQ(doc.layers[3]->pixels.width, 40);
             EXPECT_EQ(Bgra16Row(&doc.layers[3]->pixels, 5)[7].a, 0);
             EXPECT_EQ(promptInitial, u"Layer 3");
         }},
        {"layer from a file", 1, [&] { ClickButton(kLayerButtonNew); ChooseMenuItem(page.newLayerMenu, kCommandLoadLayer); },
         kStepDocument, u"newlayer",
         [&] {
             ASSERT_EQ(doc.LayerCount(), 4);
             EXPECT_EQ(std::u16string(doc.layers[3]->name), u"Clouds over the bay");
             const Bgra16Pixel p = Bgra16Row(&doc.layers[3]->pixels, 0)[1];
             EXPECT_EQ(p.g, SrgbDecodeTable[200]);
             EXPECT_EQ(p.a, 0xFFFF);
             EXPECT_EQ(Bgra16Row(&doc.layers[3]->pixels, 0)[0].a, 128 * 256);
         }},
        {"delete", 1, [&] { ClickButton(kLayerButtonDelete); }, kStepDocument, u"delLayer",
         [&] { EXPECT_EQ(doc.LayerCount(), 2); }},
        {"merge down", 2, [&] { ClickButton(kLayerButtonMerge); }, kStepDocument, u"hismergedown",
         [&] { EXPECT_EQ(doc.LayerCount(), 2); }},
        {"rename", 2, [&] { ClickButton(kLayerButtonRename); }, kStepAttributes, u"hischangeLayerName",
         [&] {
             EXPECT_EQ(std::u16string(doc.layers[2]->name), u"Sky");
             EXPECT_EQ(promptInitial, u"two");
             EXPECT_EQ(*Row(0)->text, u"Sky") << "the list shows the new name at once";
         }},
        {"move up", 1, [&] { ClickButton(kLayerButtonUp); }, kStepDocument, u"hisMoveLayer",
         [&] {
             EXPECT_EQ(std::u16string(doc.layers[2]->name), u"one");
             EXPECT_EQ(doc.currentLayer, 2);
         }},
        {"move down", 2, [&] { ClickButton(kLayerButtonDown); }, kStepDocument, u"hisMoveLayer",
         [&] {
             EXPECT_EQ(std::u16string(doc.layers[1]->name), u"two");
             EXPECT_EQ(doc.currentLayer, 1);
         }},
        {"hide", 1, [&] { ClickInRow(1, {60, 12}); }, kStepAttributes, u"hisHideShowLayer",
         [&] { EXPECT_EQ(doc.layers[1]->visible, 0); }},
        {"opacity", 1, [&] { ClickInRow(0, {50 + 47, 25}); }, kStepAttributes, u"hisLayerOpacity",
         [&] { EXPECT_EQ(doc.layers[2]->opacity, 47 * 255 / 95); }},
        {"blend mode", 1,
         [&] {
             ClickInRow(0, {100, 12});
             ChooseMenuItem(page.layerList.blendMenu, kCommandBlendBase + kBlendScreen);
         },
         kStepAttributes, u"hisChangeBlendMode", [&] { EXPECT_EQ(doc.layers[2]->blendMode, kBlendScreen); }},
        {"select a row", 1, [&] { ClickInRow(2, {120, 40}); }, kStepAttributes, u"hisLayerChange",
         [&] { EXPECT_EQ(doc.currentLayer, 0); }},
    };
    ASSERT_TRUE(MakeDoc(&doc, 3));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.Clear();
        ASSERT_TRUE(MakeDoc(&doc, 3));
        doc.SetCurrentLayer(c.current);
        store.ClearHistorySteps();
        ASSERT_TRUE(store.AddHistoryStep(kStepDocument, -1, u"Open", false, 0, nullptr, 0));
        Rebuild();
        const std::vector<uint8_t> before = Snapshot(doc);

        c.act();
        ASSERT_EQ(store.Count(), 2) << "one step recorded";
        EXPECT_EQ(LastStep().kind, c.kind);
        EXPECT_EQ(std::u16string(LastStep().label), Text(c.label));
        c.check();
        const std::vector<uint8_t> after = Snapshot(doc);
        EXPECT_NE(before, after);

        // A replay gives back the documents as their steps stored them.
        ASSERT_TRUE(store.GoToHistoryStep(0, true));
        EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
        ASSERT_TRUE(store.GoToHistoryStep(1, true));
        EXPECT_EQ(FirstDifference(Snapshot(doc), after), "same");
        Rebuild();
    }
}

TEST_F(LayerPageTest, OpacityBarCountsClicksUpToThreePixelsOutside)
{
    ASSERT_TRUE(MakeDoc(&doc, 2));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    const RECT bar = Row(0)->opacityZone;
    ASSERT_EQ(bar.right - bar.left, 95);
    struct Case {
        int x;
        int expected;  // -1: the click misses the bar
    };
    const Case cases[] = {
        {bar.left, 0}, {bar.left - 3, 0}, {bar.right, 255}, {bar.right + 2, 255},
        {bar.left + 19, 19 * 255 / 95}, {bar.left - 4, -1}, {bar.right + 3, -1},
    };
    for (const Case& c : cases) {
        doc.layers[1]->opacity = 77;
        const int steps = store.Count();
        ClickInRow(0, {c.x, 25});
        EXPECT_EQ(doc.layers[1]->opacity, c.expected < 0 ? 77 : c.expected) << c.x;
        EXPECT_EQ(store.Count(), steps + (c.expected < 0 ? 0 : 1)) << c.x;
        Rebuild();
    }
}

TEST_F(LayerPageTest, HidingRecordsAStepAndLeavesTheThumbnailAlone)
{
    ASSERT_TRUE(MakeDoc(&doc, 3));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    std::vector<uint8_t> thumbnail(Row(1)->thumbnail->data, Row(1)->thumbnail->data + Row(1)->thumbnail->byteCount);
    ClickInRow(1, {55, 10});
    EXPECT_EQ(doc.layers[1]->visible, 0);
    EXPECT_EQ(std::u16string(LastStep().label), Text(u"hisHideShowLayer"));
    Rebuild();
    ASSERT_NE(Row(1)->thumbnail->data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(Row(1)->thumbnail->data, Row(1)->thumbnail->data + Row(1)->thumbnail->byteCount),
              thumbnail);
}

TEST_F(LayerPageTest, ThumbnailShowsTheCanvasWithTheLayerAtItsOffset)
{
    // A 80 x 40 canvas gives a 40 x 20 thumbnail; each thumbnail pixel averages a 2 x 2 block.
    ASSERT_TRUE(AddFlatLayer(&doc, 80, 40, Px(0, 0, 0)));
    COVLayer* layer = AddFlatLayer(&doc, 10, 6, Px(20000, 30000, 40000));
    ASSERT_NE(layer, nullptr);
    layer->x = 20;
    layer->y = 10;
    ScopedPixelBuffer thumb;
    ASSERT_TRUE(MakeLayerThumbnail(&doc, layer, thumb));
    ASSERT_EQ(thumb->width, 40);
    ASSERT_EQ(thumb->height, 20);
    auto display = [](Bgra16Pixel p) {
        ScopedPixelBuffer one16, one8;
        MakeFlatBgra16(one16, 1, 1, p);
        ConvertToBgra8(one16, one8);
        return PixelAt(one8, 0, 0);
    };
    // Inside the layer: its colour. Outside: the 5-pixel checkerboard of 30000 and 60000.
    EXPECT_EQ(PixelAt(thumb, 12, 6), display(Px(20000, 30000, 40000)));
    EXPECT_EQ(PixelAt(thumb, 1, 1), display(Px(30000, 30000, 30000)));
    EXPECT_EQ(PixelAt(thumb, 6, 1), display(Px(60000, 60000, 60000)));
    // Column 14 samples canvas columns 28 and 29, the layer's last two; column 15 lies beyond it.
    EXPECT_EQ(PixelAt(thumb, 14, 6), display(Px(20000, 30000, 40000)));
    EXPECT_EQ(PixelAt(thumb, 15, 6), display(Px(30000, 30000, 30000)));
    // A half-transparent layer over the checkerboard: (background x (256 - a) + colour x a) / 256.
    for (int y = 0; y < layer->pixels.height; ++y)
        for (int x = 0; x < layer->pixels.width; ++x)
            Bgra16Row(&layer->pixels, y)[x] = Px(20000, 30000, 40000, 32768);
    ASSERT_TRUE(MakeLayerThumbnail(&doc, layer, thumb));
    // Thumbnail pixel (12, 6) lies on a light square.
    EXPECT_EQ(PixelAt(thumb, 12, 6), display(Px((60000 * 128 + 20000 * 128) / 256, (60000 * 128 + 30000 * 128) / 256,
                                                 (60000 * 128 + 40000 * 128) / 256)));

    // A canvas far wider than high still gets a visible strip.
    COVDoc sliver;
    ASSERT_TRUE(AddFlatLayer(&sliver, 1000, 10, Px(1, 2, 3)));
    ScopedPixelBuffer strip;
    ASSERT_TRUE(MakeLayerThumbnail(&sliver, sliver.layers[0].get(), strip));
    EXPECT_EQ(strip->width, 40);
    EXPECT_EQ(strip->height, 1);
}

TEST_F(LayerPageTest, LongNameShowsWholeInATipWhileThePointerRestsOnItsRow)
{
    ASSERT_TRUE(MakeDoc(&doc, 2));
    const std::u16string longName = u"A layer with a rather long name";
    std::copy(longName.begin(), longName.end(), doc.layers[1]->name);
    ShowPanel();
    MoveTo(&page.layerList, {150, 40});
    Frame();
    EXPECT_TRUE(window->router.TipShown());
    EXPECT_EQ(std::u16string(window->tip.TipText()), longName);
    MoveTo(&page.layerList, {150, 90});  // the base layer, "base"
    EXPECT_FALSE(window->router.TipShown());
}

TEST_F(LayerPageTest, PasteEntryRunsOnlyWhenTheClipboardOffersALayer)
{
    ASSERT_TRUE(MakeDoc(&doc, 2));
    ShowPanel();
    int pastes = 0;
    page.pasteAsLayer = [&] { ++pastes; };
    for (const bool offered : {false, true}) {
        services.clipboardHasLayerSource = [offered] { return offered; };
        ClickButton(kLayerButtonNew);
        ChooseMenuItem(page.newLayerMenu, kCommandPaste);
        EXPECT_EQ(pastes, offered ? 1 : 0);
        if (!window->popupStack.empty()) {
            window->router.ClosePopup(window->popupStack.back());
            Frames(20);
        }
    }
}

TEST_F(LayerPageTest, BlendModesReachALayerOnlyAsZeroToTen)
{
    ASSERT_TRUE(MakeDoc(&doc, 2));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    struct Case {
        int command;
        int expected;
    };
    const Case cases[] = {{23011, 0}, {23099, 0}, {22999, 0}, {23010, 10}, {23003, 3}, {23003, 3}};
    for (const Case& c : cases) {
        // The choice arrives for the row whose menu is open, whatever the menu offered.
        ClickInRow(0, {100, 12});
        ASSERT_FALSE(window->popupStack.empty());
        ASSERT_EQ(window->popupStack.back(), &page.layerList.blendMenu);
        const int steps = store.Count();
        const int before = doc.layers[1]->blendMode;
        SpriteMessage message{&page.layerList.blendMenu, &page.layerList, SM_MENU_CHOICE, c.command, 0, 0};
        page.layerList.OnSpriteMessage(&message);
        window->router.ClosePopup(&page.layerList.blendMenu);
        Frames(20);
        EXPECT_EQ(doc.layers[1]->blendMode, c.expected) << c.command;
        EXPECT_EQ(store.Count(), steps + (before != c.expected ? 1 : 0)) << c.command;
    }
}

TEST_F(LayerPageTest, NewLayersStopAtTheDocumentsLimit)
{
    ASSERT_TRUE(AddFlatLayer(&doc, 4, 4, Px(1, 1, 1)));
    while (doc.LayerCount() < kMaxDocumentLayers)
        ASSERT_TRUE(AddFlatLayer(&doc, 1, 1, Px(2, 2, 2)));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    const std::filesystem::path picture = scratch.path() / "dot.png";
    ScopedPixelBuffer image;
    ASSERT_TRUE(AllocBgra8Buffer(image, 1, 1));
    ASSERT_TRUE(SaveBgra8Image(image, picture, false));
    std::u16string shown;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        shown = OpenMessage();
        SendClick(native, dynamic_cast<CDialogSprite*>(window->popupStack.back())->GetControl(1));
    });
    page.NewBlankLayer();
    EXPECT_EQ(shown, Text(u"layerlimit"));
    EXPECT_EQ(prompts, 0) << "refused before the name is asked";
    responder.AtDepth(1, [&] {
        SendClick(native, dynamic_cast<CDialogSprite*>(window->popupStack.back())->GetControl(1));
    });
    EXPECT_FALSE(page.AddLayerFromFile(picture));
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(doc.LayerCount(), kMaxDocumentLayers);
    EXPECT_EQ(store.Count(), 1);

    // One layer fewer: the new layer fits, and its whole-document step is written.
    doc.DeleteLayer(kMaxDocumentLayers - 1);
    EXPECT_TRUE(page.AddLayerFromFile(picture));
    EXPECT_EQ(doc.LayerCount(), kMaxDocumentLayers);
    EXPECT_EQ(store.Count(), 2) << store.Error();
}

TEST_F(LayerPageTest, CancelledPromptsChangeNothing)
{
    ASSERT_TRUE(MakeDoc(&doc, 2));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    promptAnswer = nullptr;
    const std::vector<uint8_t> before = Snapshot(doc);
    page.NewBlankLayer();
    page.RenameLayer();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(Snapshot(doc), before);
    EXPECT_EQ(store.Count(), 1);
}

// The rename prompt answered by typing into the real dialog.
TEST_F(LayerPageTest, RenameTakesTheTypedName)
{
    services.namePrompt = realPrompt;
    ASSERT_TRUE(MakeDoc(&doc, 2));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        for (const char c : std::string("Sea")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (std::toupper(c) - 'A'), Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(native, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (std::toupper(c) - 'A'), Qt::NoModifier, QString(QChar(c)));
            QCoreApplication::sendEvent(native, &release);
            clock.now += 150;
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &enter);
    });
    page.RenameLayer();
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(std::u16string(doc.layers[1]->name), u"oneSea");
    EXPECT_EQ(std::u16string(LastStep().label), Text(u"hischangeLayerName"));
}

// A layer's name of 29 to 31 units (a file's name gives one) is offered whole: OK on it keeps it,
// and an edit of it is taken whole, where the prompt once showed 28 and OK wrote the cut name back.
TEST_F(LayerPageTest, RenameOffersALongNameWholeAndKeepsIt)
{
    services.namePrompt = realPrompt;
    ASSERT_TRUE(MakeDoc(&doc, 2));
    const std::u16string longName = u"Sunset over the harbour at nine";  // 31 units
    ASSERT_EQ(longName.size(), 31u);
    std::fill(std::begin(doc.layers[1]->name), std::end(doc.layers[1]->name), u'\0');
    std::copy(longName.begin(), longName.end(), doc.layers[1]->name);
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    const auto field = [this]() -> CEditSprite* {
        auto* prompt = window->popupStack.empty() ? nullptr : dynamic_cast<CSStringDialog*>(window->popupStack.back());
        return prompt ? dynamic_cast<CEditSprite*>(prompt->GetControl(kStringPromptEditId)) : nullptr;
    };
    const auto key = [this](int qtKey, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
        QCoreApplication::sendEvent(native, &release);
        clock.now += 150;
    };
    std::vector<std::u16string> offered;
    ScriptedResponder responder;
    responder.AtDepth(1, [&] {
        offered.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
        key(Qt::Key_Return, "\r");
    });
    page.RenameLayer();
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(std::u16string(doc.layers[1]->name), longName);

    responder.AtDepth(1, [&] {
        offered.push_back(field() ? field()->GetTextPointer() : u"(no prompt)");
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Backspace, {});
        for (const char c : std::string("noon"))
            key(Qt::Key_A + (c - 'a'), QString(QChar(c)));
        key(Qt::Key_Return, "\r");
    });
    page.RenameLayer();
    EXPECT_TRUE(responder.Done());
    EXPECT_EQ(offered, (std::vector<std::u16string>{longName, longName}));
    EXPECT_EQ(std::u16string(doc.layers[1]->name), u"Sunset over the harbour at noon");
}

TEST_F(LayerPageTest, RowsOfAChangedDocumentActOnNothingUntilRebuilt)
{
    ASSERT_TRUE(MakeDoc(&doc, 3));
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    MoveTo(&page.layerList, {60, 12});
    // The top layer goes away behind the list's back (an undo, say) before the view re-renders.
    doc.DeleteLayer(2);
    const std::vector<uint8_t> before = Snapshot(doc);
    ClickInRow(0, {60, 12});
    ClickInRow(1, {97, 25});
    EXPECT_EQ(FirstDifference(Snapshot(doc), before), "same");
    EXPECT_EQ(store.Count(), 1);
    // After the rebuild the rows act again.
    Rebuild();
    ClickInRow(0, {60, 12});
    EXPECT_EQ(doc.layers[1]->visible, 0);
    EXPECT_EQ(store.Count(), 2);
}

// Attribute steps replay by layer index: after a move they must meet the layers in their new order.
TEST_F(LayerPageTest, AttributeStepsAfterAMoveReplayOntoTheMovedLayers)
{
    ASSERT_TRUE(MakeDoc(&doc, 4));
    doc.SetCurrentLayer(1);
    ASSERT_TRUE(OpenHistory());
    ShowPanel();
    std::vector<std::vector<uint8_t>> states{Snapshot(doc)};
    ClickButton(kLayerButtonUp);
    states.push_back(Snapshot(doc));
    ClickButton(kLayerButtonRename);
    states.push_back(Snapshot(doc));
    ClickInRow(1, {60, 12});  // hides the moved layer, now second from the top
    states.push_back(Snapshot(doc));
    ASSERT_EQ(store.Count(), 4);
    EXPECT_EQ(std::u16string(doc.layers[2]->name), u"Sky");
    EXPECT_EQ(doc.layers[2]->visible, 0);
    for (const int index : {2, 0, 1, 3, 0, 2}) {
        ASSERT_TRUE(store.GoToHistoryStep(index, true));
        EXPECT_EQ(FirstDifference(Snapshot(doc), states[static_cast<size_t>(index)]), "same") << "step " << index;
    }
}
}  // namespace layer_page_test
