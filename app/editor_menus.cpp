// The editor's popup menus: one list of rows per menu type, then filled into a CSMenu.
#include "app/editor_commands.h"

#include <cstdio>
#include <map>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/history_store.h"
#include "app/contracts/services.h"
#include "app/contracts/shell_face.h"
#include "app/process_objects.h"
#include "formats/image_list.h"
#include "ui/clipboard_data.h"
#include "ui/input_router.h"
#include "ui/menu.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"

namespace {

struct Row {
    EditorMenuEntry e;
    Row(int id, const char16_t* textKey) { e.id = id; e.textKey = textKey; }
    Row& Key(const char16_t* k) { e.key = k; return *this; }
    Row& Icon(int i) { e.icon = i; return *this; }
    Row& Tip(const char16_t* t) { e.tipKey = t; return *this; }
    Row& Ctrl(char16_t letter) { e.acceleratorKey = u"Ctrl"; e.acceleratorLetter = letter; return *this; }
    Row& Accel(const char16_t* key) { e.acceleratorKey = key; return *this; }
    Row& Sub(int index) { e.subMenu = index; return *this; }
    operator EditorMenuEntry() const { return e; }
};

EditorMenuEntry Separator() { return EditorMenuEntry{}; }

bool OneLayer(const COVDoc* doc)
{
    return !doc || doc->LayerCount() <= 1;
}

// The commands this file's dispatcher carries out itself (with the page's history panel for undo
// and redo). Work that lives in a dialog, tool or operation of its own is greyed until its owner
// registered it, unless it is one of the view's or the main window's checked below.
bool IsHandledHere(int id)
{
    switch (id) {
    case cmd::kRotateRight: case cmd::kRotateLeft: case cmd::kMirror: case cmd::kFlip:
    case cmd::kAutoLevels: case cmd::kAutoContrast: case cmd::kAutoLevelsLinear: case cmd::kAutoContrastLinear:
    case cmd::kAutoWhiteBalance: case cmd::kQuickSharpen: case cmd::kQuickEdgeSharpen:
    case cmd::kQuickBlur: case cmd::kQuickTextureSharpen: case cmd::kSmartErase:
    case cmd::kSelectAll: case cmd::kSelectInverse: case cmd::kSelectNone: case cmd::kFeather:
    case cmd::kExpand: case cmd::kShrink: case cmd::kEdge:
    case cmd::kUndo: case cmd::kRedo: case cmd::kHelp:
    case cmd::kDefaultLanguage:
        return true;
    default:
        return id >= cmd::kFirstLanguage && id <= cmd::kLastLanguage;
    }
}

bool AnyReplayableStep(const HistoryStore* history)
{
    if (!history)
        return false;
    for (const HistoryStep& step : history->Steps())
        if (step.replayable)
            return true;
    return false;
}

// The view runs its page functions only for the items its panels show (a host page shows fewer).
bool ViewOffers(EditPageFace* page, int item)
{
    return !page || page->View().OffersItem(item);
}

// Commands built outside this file and outside the opener table: the view's page functions and
// selection operations, the masks panel, the history panel's robot and the main window.
bool BuiltElsewhere(int id, const EditorMenuState& state)
{
    switch (id) {
    case cmd::kInpaint: case cmd::kDeleteSelected: case cmd::kSelectionToMask:
        return true;
    case cmd::kWizard:
        return Services().wizardDialog && ViewOffers(state.page, kItemWizard);
    case cmd::kPhotoProperties:
        return Services().exifDialog && ViewOffers(state.page, kItemInfo);
    case cmd::kSave:
        return Services().saveDialog && ViewOffers(state.page, kItemSave);
    case cmd::kPrint:
        return Services().printDialog && ViewOffers(state.page, kItemPrint);
    case cmd::kApplyOnOthers:
        return static_cast<bool>(Services().schemeRunner);
    case cmd::kClosePage:
        return state.page && MainShell();
    default:
        return false;
    }
}

void GreyUnavailable(std::vector<EditorMenuEntry>& rows, const EditorMenuState& state)
{
    for (EditorMenuEntry& row : rows) {
        if (row.subMenu >= 0) {
            GreyUnavailable(row.children, state);
            continue;
        }
        if (row.id != 0 && !EditorCommandRuns(row.id, state))
            row.enabled = false;
    }
}

std::vector<EditorMenuEntry> Describe(int type, const EditorMenuState& state)
{
    const COVDoc* doc = state.doc;
    std::vector<EditorMenuEntry> rows;
    auto add = [&rows](const EditorMenuEntry& e) { rows.push_back(e); };
    switch (type) {
    case kMenuTransform: {
        add(Row(cmd::kRotateRight, u"menuRotateRight").Key(u"R"));
        add(Row(cmd::kRotateLeft, u"menuRotateLeft").Key(u"L"));
        add(Row(cmd::kMirror, u"menuFlipH").Key(u"H"));
        add(Row(cmd::kFlip, u"menuFlipV").Key(u"V"));
        add(Row(cmd::kRotateFree, u"menuRotateFree"));
        add(Separator());
        add(Row(cmd::kLensDistortion, u"menuBarrel").Icon(1));
        add(Row(cmd::kCrop, u"menuCrop").Key(u"T").Icon(5));
        add(Row(cmd::kFreeCrop, u"menuFreeCrop").Icon(2).Tip(u"mtipFreeCrop"));
        add(Row(cmd::kShape, u"menuShape").Icon(4).Tip(u"mtipShape"));
        add(Separator());
        add(Row(cmd::kImageSize, u"menuImageSize").Key(u"S").Icon(3));
        add(Row(cmd::kCanvasSize, u"menuExtendCavas").Key(u"C"));
        add(Row(cmd::kContentResize, u"menuContentResize").Tip(u"mtipCAR"));
        break;
    }
    case kMenuExposure:
        add(Row(cmd::kAutoLevels, u"menuExAutoLevel").Key(u"L").Icon(6).Tip(u"mtipautolevelgamma"));
        add(Row(cmd::kAutoContrast, u"menuExAutoContrast").Key(u"C").Icon(7).Tip(u"mtipautocontrastgamma"));
        add(Row(cmd::kAutoLevelsLinear, u"menuExAutoLevel16").Icon(6).Tip(u"mtipautolevel"));
        add(Row(cmd::kAutoContrastLinear, u"menuExAutoContrast16").Icon(7).Tip(u"mtipautocontrast"));
        add(Separator());
        add(Row(cmd::kSpotMetering, u"menuExSpot").Key(u"M").Icon(9));
        add(Row(cmd::kVisualExposure, u"menuExVisual").Key(u"V").Icon(8));
        add(Separator());
        add(Row(cmd::kBrightnessContrast, u"menuExBricon"));
        add(Row(cmd::kThreshold, u"menuExBW").Tip(u"mtipBW"));
        add(Row(cmd::kEnhanceDynamic, u"menuEnhanceDynamic").Tip(u"mtipEnhanceDynamic"));
        add(Separator());
        add(Row(cmd::kFilm, u"menuFilm").Key(u"F").Icon(10).Tip(u"mtipPhotoAdjust"));
        add(Row(cmd::kCurves, u"menuExCurve").Key(u"P").Icon(11).Tip(u"mtipCurve"));
        break;
    case kMenuColour:
        add(Row(cmd::kAutoWhiteBalance, u"menuColorAuto").Key(u"A"));
        add(Row(cmd::kClickWhiteBalance, u"menuColorClick").Key(u"C").Icon(9).Tip(u"mtipWB"));
        add(Row(cmd::kVisualColour, u"menuColorVisual").Key(u"V").Icon(8));
        add(Row(cmd::kColourEnhance, u"menuColorEnhance").Tip(u"mtipVivid"));
        add(Separator());
        add(Row(cmd::kColourAdjust, u"menuColorAdjust").Tip(u"mtipAdjustColor"));
        add(Row(cmd::kColourMixer, u"menuColorMix").Tip(u"mtipColorMixer"));
        add(Separator());
        add(Row(cmd::kFilm, u"menuFilm").Key(u"F").Icon(10).Tip(u"mtipPhotoAdjust"));
        add(Row(cmd::kHsbCurves, u"menuColorCurve").Key(u"H").Icon(12).Tip(u"mtipHSBCurve"));
        add(Row(cmd::kToneMaker, u"menuColorTone").Key(u"T").Icon(13).Tip(u"mtipTone"));
        break;
    case kMenuEnhancement: {
        add(Row(cmd::kNoiseReduction, u"menuNoiseReduction").Key(u"N").Icon(14).Tip(u"mtipNR"));
        add(Row(cmd::kSmartErase, u"menuSmartErase").Key(u"R").Icon(20).Tip(u"mtipSmartErase"));
        add(Row(cmd::kDefog, u"menuDefog").Icon(18).Tip(u"mtipDefog"));
        add(Row(cmd::kEnhanceDynamic, u"menuEnhanceDynamic").Tip(u"mtipEnhanceDynamic"));
        add(Row(cmd::kPurpleFringe, u"menuAntipurple").Tip(u"mtipPurple"));
        add(Row(cmd::kDescreen, u"menuDescreen").Tip(u"mtipdescreen"));
        add(Separator());
        add(Row(cmd::kSkinClean, u"menuDBSkin").Key(u"S").Icon(15).Tip(u"mtipCleanskin"));
        add(Row(cmd::kShape, u"menuDBShape"));
        add(Row(cmd::kRepairTool, u"menuDBClear"));
        add(Row(cmd::kRedEyeTool, u"menuDBRedeye"));
        add(Separator());
        EditorMenuEntry sharpen = Row(0, u"menuShapen").Key(u"P").Sub(0);
        sharpen.children = {
            Row(cmd::kQuickSharpen, u"menuShapen").Tip(u"mtipSharpen"),
            Row(cmd::kQuickEdgeSharpen, u"menuEdgeShrink").Tip(u"mtipSharpenEdge"),
            Row(cmd::kQuickTextureSharpen, u"menuShapenTexture").Tip(u"mtipSharpenTexture"),
            Row(cmd::kAdvancedSharpen, u"menuAdvSharpen").Key(u"P"),
        };
        add(sharpen);
        EditorMenuEntry blur = Row(0, u"menuBlur").Key(u"B").Sub(1);
        blur.children = {
            Row(cmd::kQuickBlur, u"menuBlur").Tip(u"mtipblur"),
            Row(cmd::kAdvancedBlur, u"menuAdvBlur").Key(u"B").Tip(u"mtipGaussBlur"),
            Row(cmd::kLensBlur, u"menuLensBlur").Key(u"L").Tip(u"mtipLensBlur"),
        };
        add(blur);
        add(Separator());
        add(Row(cmd::kStarlight, u"menuStarlight").Icon(16));
        add(Row(cmd::kGradient, u"menuGradient").Icon(17));
        add(Row(cmd::kDiffuse, u"menuDiffuse").Icon(21));
        add(Separator());
        add(Row(cmd::kFilterGallery, u"menuFilters").Icon(19));
        break;
    }
    case kMenuSelection: {
        add(Row(cmd::kSelectAll, u"menuSelAll").Key(u"A").Ctrl(u'A'));
        if (!doc || !doc->selection.data)
            break;
        add(Row(cmd::kSelectNone, u"menuSelNone").Key(u"N").Ctrl(u'D'));
        add(Row(cmd::kSelectInverse, u"menuSelInverse").Key(u"I").Ctrl(u'I'));
        add(Separator());
        EditorMenuEntry modify = Row(0, u"munuSelModify").Key(u"M").Sub(0);
        modify.children = {
            Row(cmd::kExpand, u"menuSelExpand").Key(u"E"),
            Row(cmd::kShrink, u"menuSelShrink").Key(u"S"),
            Row(cmd::kEdge, u"menuSelEdge").Key(u"D"),
        };
        add(modify);
        add(Row(cmd::kFeather, u"selfeather").Key(u"F"));
        add(Row(cmd::kDeleteSelected, u"menudelSel").Key(u"R").Accel(u"Del"));
        add(Row(cmd::kInpaint, u"selinpaint"));
        add(Separator());
        add(Row(cmd::kCopy, u"menuCopy"));
        add(Row(cmd::kSelectionToMask, u"sel2mask"));
        break;
    }
    case kMenuProgram: {
        add(Row(cmd::kHelp, u"menuHelp").Key(u"H"));
        add(Separator());
        EditorMenuEntry def = Row(cmd::kDefaultLanguage, u"defaultLang");
        def.checked = state.currentLanguage.empty();
        add(def);
        for (size_t i = 0; i < state.languages.size() && i <= size_t(cmd::kLastLanguage - cmd::kFirstLanguage); ++i) {
            EditorMenuEntry lang;
            lang.id = cmd::kFirstLanguage + static_cast<int>(i);
            lang.text = state.languages[i];
            const std::u16string& a = state.languages[i];
            const std::u16string& b = state.currentLanguage;
            bool same = a.size() == b.size() && !a.empty();
            for (size_t k = 0; same && k < a.size(); ++k) {
                auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
                same = fold(a[k]) == fold(b[k]);
            }
            lang.checked = same;
            add(lang);
        }
        add(Separator());
        add(Row(cmd::kSettings, u"menuSettings").Key(u"S"));
        add(Row(cmd::kAbout, u"menuAbout").Key(u"A"));
        break;
    }
    case kMenuFile:
        add(Row(cmd::kSave, u"menuSave").Key(u"S").Icon(24));
        add(Row(cmd::kPrint, u"menuPrint").Key(u"P").Icon(25));
        break;
    case kMenuEdit:
        add(Row(cmd::kUndo, u"menuUndo").Key(u"U").Icon(26));
        add(Row(cmd::kRedo, u"menuRedo").Key(u"R").Icon(27));
        add(Row(cmd::kApplyOnOthers, u"menuApplyonothers").Icon(28));
        add(Separator());
        add(Row(cmd::kCopy, u"menuCopy"));
        add(Row(cmd::kPaste, u"menuPaste"));
        break;
    case kMenuBlendModes:
        add(Row(cmd::kBlendBase + 0, u"bmnormal"));
        add(Row(cmd::kBlendBase + 1, u"bmdarken").Tip(u"mtipDarken"));
        add(Row(cmd::kBlendBase + 2, u"bmlighten").Tip(u"mtipLighten"));
        add(Row(cmd::kBlendBase + 5, u"bmmul").Tip(u"mtipMul"));
        add(Row(cmd::kBlendBase + 6, u"bmscreen").Tip(u"mtipScreen"));
        add(Row(cmd::kBlendBase + 7, u"bmoverlay").Tip(u"mtipOverlay"));
        add(Row(cmd::kBlendBase + 8, u"bmhardlight").Tip(u"mtipHard"));
        add(Row(cmd::kBlendBase + 9, u"bmsoftlight").Tip(u"mtipSoft"));
        add(Row(cmd::kBlendBase + 10, u"bmdif").Tip(u"mtipdif"));
        return rows;  // owned by the layer panel or the blend dialog, not by this table
    case kMenuMasking:
        add(Row(cmd::kChromaCutout, u"maskBlue"));
        add(Row(cmd::kInOutCutout, u"maskInout"));
        add(Separator());
        add(Row(cmd::kLoadLayer, u"menuloadlayer"));
        break;
    default:
        break;
    }
    GreyUnavailable(rows, state);
    return rows;
}

std::u16string AcceleratorLabel(const EditorMenuEntry& row)
{
    if (row.acceleratorKey.empty())
        return {};
    const char16_t* base = Resources.Text(row.acceleratorKey);
    std::u16string label = base ? base : row.acceleratorKey;
    if (row.acceleratorLetter) {
        label += u'+';
        label += row.acceleratorLetter;
    }
    return label;
}

}  // namespace

bool CEditorCommands::RunRegisteredEditorCommand(int commandId)
{
    const EditorCommandOpener* found = Services().FindEditorCommand(commandId);
    if (!found)
        return false;
    // A copy: the opener may install other services while it runs.
    EditorCommandOpener opener = *found;
    opener(*this);
    return true;
}

std::vector<EditorMenuEntry> DescribeEditorMenu(int type, const EditorMenuState& state)
{
    return Describe(type, state);
}

std::vector<EditorMenuEntry> DescribeEditorMainMenu(const EditorMenuState& state)
{
    std::vector<EditorMenuEntry> rows;
    auto typed = [&](const char16_t* textKey, int type) {
        EditorMenuEntry row = Row(0, textKey).Sub(type);
        row.children = Describe(type, state);
        rows.push_back(row);
    };
    typed(u"menuFile", kMenuFile);
    typed(u"menuEdit", kMenuEdit);
    typed(u"albumsysmenu", kMenuProgram);
    rows.push_back(Separator());
    rows.push_back(Row(cmd::kWizard, u"menuWizard").Icon(22));
    typed(u"masking", kMenuMasking);
    typed(u"menuTransform", kMenuTransform);
    typed(u"menuExposure", kMenuExposure);
    typed(u"menuColor", kMenuColour);
    typed(u"menuEnhancement", kMenuEnhancement);
    typed(u"menuSelection", kMenuSelection);
    rows.push_back(Row(cmd::kPhotoProperties, u"Photo Property").Icon(23));
    rows.push_back(Separator());
    rows.push_back(Row(cmd::kClosePage, u"menuClose").Key(u"C"));
    for (EditorMenuEntry& row : rows)
        if (row.subMenu < 0 && row.id != 0 && !EditorCommandRuns(row.id, state))
            row.enabled = false;
    return rows;
}

bool EditorCommandRuns(int id, const EditorMenuState& state)
{
    if (id == 0)
        return true;
    const COVDoc* doc = state.doc;
    const HistoryStore* history = state.history;
    // What the command needs, whoever carries it out.
    switch (id) {
    case cmd::kUndo:
        return history && history->CurrentIndex() > 0;
    case cmd::kRedo:
        return history && history->CurrentIndex() >= 0 && history->CurrentIndex() < history->Count() - 1;
    case cmd::kApplyOnOthers:
        if (!AnyReplayableStep(history))
            return false;
        break;
    case cmd::kLensDistortion: case cmd::kFreeCrop: case cmd::kContentResize:
        if (!OneLayer(doc))
            return false;
        break;
    case cmd::kPaste:
        if (!state.clipboardHasImage)
            return false;
        break;
    case cmd::kSelectAll:
        if (!doc)
            return false;
        break;
    case cmd::kSelectInverse: case cmd::kSelectNone: case cmd::kFeather: case cmd::kExpand: case cmd::kShrink:
    case cmd::kEdge: case cmd::kInpaint: case cmd::kDeleteSelected: case cmd::kSelectionToMask:
        if (!doc || !doc->selection.data)
            return false;
        break;
    case cmd::kLoadLayer:
        // A host's page has no layer panel to load into.
        if (state.page && state.page->pluginMode)
            return false;
        break;
    default:
        break;
    }
    return IsHandledHere(id) || Services().IsEditorCommandRegistered(id) || BuiltElsewhere(id, state);
}

EditorMenuState CurrentEditorMenuState(const COVDoc* doc, EditPageFace* page)
{
    EditorMenuState state;
    state.doc = doc;
    state.page = page;
    const EditorMenuSources& s = Services().menuSources;
    if (page)
        state.history = &page->History();
    else if (s.activeHistory)
        state.history = s.activeHistory();
    if (s.languages)
        state.languages = s.languages();
    if (s.currentLanguage)
        state.currentLanguage = s.currentLanguage();
    state.clipboardHasImage = s.clipboardHasImage && s.clipboardHasImage();
    return state;
}

void FillEditorMenu(CSMenu* menu, const std::vector<EditorMenuEntry>& rows, CSMenu* const* nested)
{
    menu->ReleaseBuffers(false);
    ImageList& icons = MenuIcons();
    for (const EditorMenuEntry& row : rows) {
        if (row.IsSeparator() && row.subMenu < 0) {
            menu->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        const char16_t* looked = row.textKey.empty() ? nullptr : Resources.Text(row.textKey);
        std::u16string text = !row.text.empty() ? row.text : (looked ? looked : row.textKey);
        const char16_t* key = row.key.empty() ? nullptr : row.key.c_str();
        CSMenu* sub = nullptr;
        if (row.subMenu >= 0 && nested) {
            sub = nested[row.subMenu];
            if (sub)
                FillEditorMenu(sub, row.children, nullptr);
        }
        const std::u16string accelerator = AcceleratorLabel(row);
        // A sub-menu row carries no command of its own; its id must still be unique in the menu.
        const int id = row.subMenu >= 0 ? 0 : row.id;
        int index = -1;
        if (row.icon >= 0 && row.icon < static_cast<int>(icons.images.size()) && !sub && accelerator.empty())
            index = menu->AddImageItem(key, id, text.c_str(), icons.images[row.icon]);
        else
            index = menu->AddItem(key, id, text.c_str(), nullptr, accelerator.empty() ? nullptr : accelerator.c_str(),
                                  nullptr, sub);
        if (index < 0 || id == 0)
            continue;
        if (!row.enabled)
            menu->EnableItem(id, false);
        if (row.checked)
            menu->CheckItem(id, true);
        if (!row.tipKey.empty()) {
            const char16_t* tip = Resources.Text(row.tipKey);
            if (tip)
                menu->SetItemTip(id, tip);
        }
    }
}

void BuildEditorMenu(CSMenu* menu, int type, CSMenu* const* nested, const COVDoc* doc, EditPageFace* page)
{
    FillEditorMenu(menu, DescribeEditorMenu(type, CurrentEditorMenuState(doc, page)), nested);
}

bool ShowEditorMainMenu(CSMenu* main, CSMenu* const* subMenus, const COVDoc* doc, int anchorX, int anchorY,
                        CSprite* owner, EditPageFace* page)
{
    if (!main || !subMenus || !main->window)
        return false;
    std::vector<EditorMenuEntry> rows = DescribeEditorMainMenu(CurrentEditorMenuState(doc, page));
    // Typed rows open menus 0.. in order; their nested menus follow the typed ones.
    int next = 0;
    int nestedNext = 0;
    for (const EditorMenuEntry& row : rows)
        if (row.subMenu >= 0)
            ++nestedNext;
    main->ReleaseBuffers(false);
    ImageList& icons = MenuIcons();
    for (EditorMenuEntry& row : rows) {
        if (row.subMenu < 0) {
            if (row.IsSeparator()) {
                main->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            const char16_t* looked = Resources.Text(row.textKey);
            const char16_t* text = looked ? looked : row.textKey.c_str();
            if (row.icon >= 0 && row.icon < static_cast<int>(icons.images.size()))
                main->AddImageItem(row.key.empty() ? nullptr : row.key.c_str(), row.id, text, icons.images[row.icon]);
            else
                main->AddItem(row.key.empty() ? nullptr : row.key.c_str(), row.id, text, nullptr, nullptr, nullptr,
                              nullptr);
            if (!row.enabled)
                main->EnableItem(row.id, false);
            continue;
        }
        CSMenu* sub = subMenus[next++];
        CSMenu* nested[2] = {nullptr, nullptr};
        for (const EditorMenuEntry& child : row.children)
            if (child.subMenu >= 0 && child.subMenu < 2 && nestedNext < 16)
                nested[child.subMenu] = subMenus[nestedNext++];
        if (sub)
            FillEditorMenu(sub, row.children, nested);
        const char16_t* looked = Resources.Text(row.textKey);
        // The typed row's id is its menu type, as the adjust panel's buttons use.
        main->AddItem(nullptr, row.subMenu, looked ? looked : row.textKey.c_str(), nullptr, nullptr, nullptr, sub);
    }
    InputRouter& router = InputRouterFor(main->window);
    return router.TrackPopupMenu(main, POINT{anchorX, anchorY}, true, true, owner);
}
