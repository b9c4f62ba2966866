#include "app/photo_wizard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "app/contracts/services.h"
#include "app/edit_page.h"
#include "app/edit_view.h"
#include "app/editor_commands.h"
#include "app/editor_pages.h"
#include "formats/pixel_file.h"
#include "ui/check_box.h"
#include "ui/menu.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"

namespace {

// Where a card's photo sits and where its texts go.
enum class PhotoPlace {
    kTopCentre,   // centred, 4 px from the top; texts below
    kLeft,        // at (4, vertically centred); texts to its right
    kRight,       // at (115, 4); texts to its left
    kSingleFix,   // centred, 8 px from the top; the title below
};

struct WizardFix {
    int id;
    const char16_t* tip;
    int icon;
    std::array<int, 4> cells;  // left, top, right, bottom; all 0 for the staircase
};

struct WizardCard {
    int id;
    std::array<int, 4> cells;
    const char16_t* picture;
    PhotoPlace place;
    const char16_t* title;
    std::array<const char16_t*, 4> lines;
    std::array<WizardFix, 4> fixes;
};

constexpr std::array<int, 4> kStair{0, 0, 0, 0};

// The board: problem cards in the order their ids go into groupedIds, then the single-fix cards.
const WizardCard kCards[] = {
    {10, {0, 0, 4, 3}, u"EXPOSURE.jpg", PhotoPlace::kTopCentre, u"wzExposure",
     {u"wzUnderExposure", u"wzNarrowDynamic"},
     {{{11, u"wzExClick", 0, kStair}, {12, u"wzExVisual", 1, kStair}, {13, u"wxExDynamic", 2, kStair}}}},
    {20, {0, 3, 4, 6}, u"COLOR.jpg", PhotoPlace::kTopCentre, u"wzColor", {u"wzTemp", u"wzColorBias"},
     {{{21, u"WhiteBalance", 0, kStair}, {22, u"VisualChanges", 1, kStair}, {23, u"menuColorAuto", 3, kStair}}}},
    {30, {0, 6, 6, 8}, u"CONTRASTY.jpg", PhotoPlace::kLeft, u"wzSharpen", {u"wzSpBlur", u"wzSpFoggy"},
     {{{31, u"dlgspSharpenPixel", 10, {0, 6, 2, 8}},
       {32, u"dlgspSharenContrast", 11, {2, 6, 4, 8}},
       {33, u"hisDefog", 12, {4, 6, 6, 8}}}}},
    {40, {4, 0, 8, 2}, u"noise.jpg", PhotoPlace::kRight, u"wzNoise", {u"wzDescreen", u"wzHighISO"},
     {{{41, u"hisNR", 8, {4, 0, 6, 2}}, {42, u"hisDescreen", 9, {6, 0, 8, 2}}}}},
    {50, {4, 2, 8, 6}, u"LENSERROR.jpg", PhotoPlace::kTopCentre, u"wzDistort",
     {u"wzBarrel", u"wzPerspective", u"wzPurple", u"wzChromatic"},
     {{{51, u"Free Rotate", 4, {4, 2, 6, 4}},
       {52, u"Correct Barrel Distort", 5, {6, 2, 8, 4}},
       {53, u"menuFreeCrop", 6, {4, 4, 6, 6}},
       {54, u"hisPurpleFringe", 7, {6, 4, 8, 6}}}}},
    {60, {8, 0, 12, 4}, u"PORTRAIT.jpg", PhotoPlace::kTopCentre, u"wzPortrait",
     {u"wzSkinClean", u"wzRemoveSpot", u"wzRedeye", u"wzShape"},
     {{{61, u"dlgSkin", 16, {8, 0, 10, 2}},
       {62, u"wzEraseSpot", 15, {10, 0, 12, 2}},
       {63, u"wzChangeShape", 14, {8, 2, 10, 4}},
       {64, u"wzRemoveRedeye", 13, {10, 2, 12, 4}}}}},
    {70, {6, 6, 8, 8}, u"VIVIDCOLOR.jpg", PhotoPlace::kSingleFix, u"wzVividColor", {}, {}},
    {80, {8, 4, 10, 6}, u"inpaint.jpg", PhotoPlace::kSingleFix, u"wzObject", {}, {}},
    {90, {10, 6, 12, 8}, u"instantfilter.png", PhotoPlace::kSingleFix, u"wzInstantFilter", {}, {}},
};

constexpr int kTitleSize = 20;
constexpr int kTitleHeight = 26;
constexpr int kTitleGrey = 0xE6E6E6;  // grey 230
constexpr int kLineSize = 14;
constexpr int kLineSpacing = 18;
constexpr int kLineGrey = 0xBEBEBE;   // grey 190: above 4.5 : 1 on the cards' grey
constexpr int kNoisePhotoX = 115;

const char16_t* WizardText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

int LineCount(const WizardCard& card)
{
    int n = 0;
    for (const char16_t* line : card.lines)
        n += line != nullptr;
    return n;
}

// The card's picture: transparent, the card's size less 2 px each way, with the photo, the title
// and the description lines.
bool MakeCardPicture(const WizardCard& card, int width, int height, PixelBuffer* out)
{
    ScopedPixelBuffer photo;
    if (!LoadBgra8Image(photo, Resources.painter.SkinPath(card.picture)))
        return false;
    if (width < 1 || height < 1 || !AllocBgra8Buffer(out, width, height))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    const int pw = photo->width, ph = photo->height;
    const int lines = LineCount(card);
    const int textHeight = kTitleHeight + lines * kLineSpacing;
    int photoX = (width - pw) / 2, photoY = 4;
    RECT text{0, 0, width, height};
    int alignment = 1;  // centred
    switch (card.place) {
    case PhotoPlace::kTopCentre:
        text.top = photoY + ph + 4;
        break;
    case PhotoPlace::kSingleFix:
        photoY = 8;
        text.top = photoY + ph + 4;
        break;
    case PhotoPlace::kLeft:
        photoX = 4;
        photoY = (height - ph) / 2;
        text = {photoX + pw + 12, (height - textHeight) / 2, width - 4, height};
        alignment = 0;
        break;
    case PhotoPlace::kRight:
        photoX = kNoisePhotoX;
        text = {6, (height - textHeight) / 2, kNoisePhotoX - 6, height};
        alignment = 0;
        break;
    }
    RECT clip{0, 0, 0, 0};
    BlendImage(out, photo, photoX, photoY, true, &clip, 256);
    const RECT titleRect{text.left, text.top, text.right, std::min<int>(text.top + kTitleHeight, height)};
    if (!Resources.painter.DrawTextAligned(out, WizardText(card.title), kTitleSize, &titleRect, kTitleGrey, alignment, 0))
        return false;
    int y = text.top + kTitleHeight;
    for (const char16_t* key : card.lines) {
        if (!key)
            continue;
        const RECT lineRect{text.left, y, text.right, std::min<int>(y + kLineSpacing, height)};
        if (!Resources.painter.DrawTextAligned(out, WizardText(key), kLineSize, &lineRect, kLineGrey, alignment, 0))
            return false;
        y += kLineSpacing;
    }
    return true;
}

}  // namespace

CWizardDlg::~CWizardDlg()
{
    groupedIds.clear();
    DestroyImageList(&fixIcons);
}

bool CWizardDlg::OnInitDialog()
{
    ClearImageList(&fixIcons);
    if (!LoadImageStrip(&fixIcons, Resources.painter.SkinPath(u"wizard.png"), kWizardIconCell))
        return false;
    const ControlDescriptor* placeholder = nullptr;
    for (const ControlDescriptor& d : descriptors)
        if (d.controlId == kWizardBoardPlaceholderId)
            placeholder = &d;
    if (!placeholder)
        return false;
    const RECT area = placeholder->rect;
    if (!board.Create(this, window, kWizardBoardId, &area, 2))
        return false;
    if (!BuildBoard())
        return false;
    AddChild(&board);
    autoWizard = ReadSettingDword("Editor", "AutoWizard", 1);
    if (!BindValue(kWizardAutoStartId, &autoWizard, kBindUnsigned))
        return false;
    return UpdateData(false);
}

bool CWizardDlg::BuildBoard()
{
    const int cw = board.Width() / kWizardColumns;
    const int ch = board.Height() / kWizardRows;
    if (cw < 1 || ch < 1)
        return false;
    groupedIds.clear();
    auto cellRect = [cw, ch](const std::array<int, 4>& c) {
        return RECT{c[0] * cw, c[1] * ch, c[2] * cw, c[3] * ch};
    };
    for (const WizardCard& card : kCards) {
        const RECT r = cellRect(card.cells);
        ScopedPixelBuffer picture;
        if (!MakeCardPicture(card, r.right - r.left - 2, r.bottom - r.top - 2, picture))
            return false;
        if (!board.AddFramedImageItem(card.id, &r, picture, nullptr))
            return false;
        const bool single = card.fixes[0].id == 0;
        if (!single)
            groupedIds.push_back(static_cast<unsigned>(card.id));
        // The staircase: three buttons side by side across the card, each 10 px lower than the one
        // before.
        RECT step{r.left, r.top, r.left + 4 * cw / 3, r.top + 3 * ch - 20};
        for (const WizardFix& fix : card.fixes) {
            if (fix.id == 0)
                continue;
            if (fix.icon < 0 || fix.icon >= static_cast<int>(fixIcons.images.size()))
                return false;
            const bool stair = fix.cells == kStair;
            const RECT fixRect = stair ? step : cellRect(fix.cells);
            if (stair)
                step = {step.left + 4 * cw / 3, step.top + 10, step.right + 4 * cw / 3, step.bottom + 10};
            if (!board.AddItem(fix.id, &fixRect, 1, u"", WizardText(fix.tip), fixIcons.images[fix.icon]))
                return false;
            groupedIds.push_back(static_cast<unsigned>(fix.id));
        }
    }
    ShowGroup(0);
    return true;
}

void CWizardDlg::ShowGroup(int group)
{
    if (const PanelItem* card = board.FindItem(group * 10); card && group != 0 && window) {
        RECT inWindow;
        board.RectToWindow(&inWindow, &card->rect);
        window->FadeOutRect(&inWindow, nullptr);
    }
    for (unsigned int e : groupedIds) {
        const bool isCard = e % 10 == 0;
        const bool inGroup = static_cast<int>(e / 10) == group;
        board.ShowItem(static_cast<int>(e), isCard != inGroup);
    }
    board.dirty = 1;
}

int64_t CWizardDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_PANEL_CLICK && message->sender == &board) {
        const int itemId = static_cast<int>(message->wparam);
        if (itemId >= 10 && itemId <= 60 && itemId % 10 == 0) {
            ShowGroup(itemId / 10);
        } else {
            chosenFix = itemId;
            fadeOnClose = 0;
            if (UpdateData(true))
                endCode = 1;
        }
    } else if (message && message->message == SM_CHECK_CHANGED && message->wparam == kWizardAutoStartId) {
        if (UpdateData(true) && !WriteSettingDword("Editor", "AutoWizard", autoWizard))
            std::fprintf(stderr, "Dorvantis Pro: the wizard setting could not be saved\n");
    }
    return CDialogSprite::OnSpriteMessage(message);
}

int RunPhotoWizard(int* fix)
{
    CWizardDlg dialog;
    RECT centred{0, 0, 0, 0};
    if (!dialog.Create(kWizardTemplate, &centred))
        return 0;
    int code = dialog.DoModal();
    // Enter ends a dialog with OK; without a fix clicked there is nothing to run.
    if (code == 1 && dialog.chosenFix < 0)
        code = 2;
    if (code == 1 && fix)
        *fix = dialog.chosenFix;
    return code;
}

void InstallPhotoWizard(AppServices& services)
{
    services.wizardDialog = [](EditViewFace&, int* fix) { return RunPhotoWizard(fix); };
    // The wizard starts once the opened page is on screen: the view runs it from its own queue,
    // exactly as when the user picks it from the menu.
    services.photoWizard = [](EditPageFace* page) {
        if (page)
            PostSpriteMessage(&page->View(), SM_MENU_CHOICE, cmd::kWizard, 0, page);
    };
}
