#include "app/edit_page.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "app/clipboard_commands.h"
#include "app/contracts/services.h"
#include "app/contracts/shell_face.h"
#include "app/contracts/temp_files.h"
#include "app/editor_commands.h"
#include "app/language_overlay.h"
#include "core/block_stream.h"
#include "core/byte_io.h"
#include "core/compositing.h"
#include "core/resample8.h"
#include "ui/edit_sprite.h"
#include "ui/input_router.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/sprite_registry.h"
#include "ui/tab_frame.h"
#include "ui/text_format.h"

namespace {

// Background pages whose documents are still in memory, the one shown longest ago first. Only the
// user-interface thread touches it.
std::vector<CSEditPage*>& ResidentBackgroundPages()
{
    static std::vector<CSEditPage*> pages;
    return pages;
}

void ForgetResidentPage(CSEditPage* page)
{
    auto& pages = ResidentBackgroundPages();
    pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
}

int64_t PhysicalMemoryQuarter()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return int64_t{1} << 30;
    return static_cast<int64_t>(pages) * size / 4;
}

int64_t BufferBytes(const PixelBuffer& buffer)
{
    return buffer.data ? buffer.byteCount : 0;
}

}  // namespace

namespace {

// Scales the document's composite to fit w x h (never enlarged) as an 8-bit image; an empty
// document or area gives an empty image and true. False when memory runs out.
bool FitComposite(const COVDoc& doc, int w, int h, PixelBuffer* out)
{
    FreePixelBuffer(out);
    if (w <= 0 || h <= 0)
        return true;
    ScopedPixelBuffer composite;
    {
        std::lock_guard<std::recursive_mutex> guard(doc.lock);
        if (doc.layers.empty() || doc.width <= 0 || doc.height <= 0)
            return true;
        // True alpha: the frame's skin shows through where the photo is transparent.
        if (!CompositeLayersWithAlpha(doc, composite))
            return false;
    }
    const int sw = composite->width;
    const int sh = composite->height;
    const double scale = std::min({1.0, double(w) / sw, double(h) / sh});
    const int dw = std::max(1, static_cast<int>(sw * scale));
    const int dh = std::max(1, static_cast<int>(sh * scale));
    // Average about one source cell per output pixel, capped so that huge photos stay quick.
    const int samples = std::clamp((sw + dw - 1) / dw, 1, 4);
    RectI32 whole{0, 0, 0, 0};
    return ScaleBgra16ToBgra8(composite, out, dw, dh, samples, &whole);
}

// The document block packs colour into 12-bit luma and 10-bit chroma and leaves layer masks out;
// a page that came back from its swap file changed at every tab switch. After the block the swap
// file therefore holds every layer's exact pixels and mask, which replace the packed ones on reload.
constexpr uint8_t kExactLayersMark[8] = {'D', 'V', 'E', 'X', 'A', 'C', 'T', '1'};

bool WriteExactLayers(const COVDoc& doc, BlockStream* file)
{
    std::lock_guard<std::recursive_mutex> guard(doc.lock);
    uint8_t count[4];
    StoreLE32(count, static_cast<uint32_t>(doc.layers.size()));
    if (!file->Write(kExactLayersMark, sizeof kExactLayersMark) || !file->Write(count, sizeof count))
        return false;
    for (const auto& layer : doc.layers) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        const PixelBuffer& pixels = layer->pixels;
        const PixelBuffer& mask = layer->mask;
        const bool hasMask = mask.data != nullptr;
        uint8_t header[17];
        StoreLE32(header, static_cast<uint32_t>(pixels.data ? pixels.width : 0));
        StoreLE32(header + 4, static_cast<uint32_t>(pixels.data ? pixels.height : 0));
        header[8] = hasMask ? 1 : 0;
        StoreLE32(header + 9, static_cast<uint32_t>(hasMask ? mask.width : 0));
        StoreLE32(header + 13, static_cast<uint32_t>(hasMask ? mask.height : 0));
        if (!file->Write(header, sizeof header))
            return false;
        if (pixels.data && !file->Write(pixels.data, static_cast<size_t>(pixels.byteCount)))
            return false;
        if (hasMask && !file->Write(mask.data, static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)))
            return false;
    }
    return true;
}

// Reads what WriteExactLayers wrote over the layers just loaded from the block; false when it does
// not match them.
bool ReadExactLayers(COVDoc* doc, BlockStream* file)
{
    std::lock_guard<std::recursive_mutex> guard(doc->lock);
    uint8_t mark[sizeof kExactLayersMark];
    uint8_t count[4];
    if (file->Read(mark, sizeof mark) != sizeof mark || std::memcmp(mark, kExactLayersMark, sizeof mark) != 0 ||
        file->Read(count, sizeof count) != sizeof count || LoadLE32(count) != doc->layers.size())
        return false;
    for (const auto& layer : doc->layers) {
        std::lock_guard<std::recursive_mutex> layerGuard(layer->lock);
        PixelBuffer& pixels = layer->pixels;
        uint8_t header[17];
        if (file->Read(header, sizeof header) != sizeof header)
            return false;
        const int32_t width = LoadLE32s(header);
        const int32_t height = LoadLE32s(header + 4);
        if (width != (pixels.data ? pixels.width : 0) || height != (pixels.data ? pixels.height : 0))
            return false;
        if (pixels.data && (file->Remaining() < static_cast<uint64_t>(pixels.byteCount) ||
                            file->Read(pixels.data, static_cast<size_t>(pixels.byteCount)) !=
                                static_cast<size_t>(pixels.byteCount)))
            return false;
        if (header[8] == 0)
            continue;
        const int32_t maskWidth = LoadLE32s(header + 9);
        const int32_t maskHeight = LoadLE32s(header + 13);
        const int64_t maskBytes = PixelBufferBytes(maskWidth, maskHeight, 1);
        if (maskBytes < 0 || file->Remaining() < static_cast<uint64_t>(maskBytes) ||
            !AllocPlane8Buffer(&layer->mask, maskWidth, maskHeight) ||
            file->Read(layer->mask.data, static_cast<size_t>(maskBytes)) != static_cast<size_t>(maskBytes))
            return false;
    }
    return true;
}

const char16_t* EditPageText(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adjust panel.

namespace {

// The least height of the history frame: its buttons and three rows.
constexpr int kHistoryFrameMinHeight = 100;

struct AdjustButtonSpec {
    int id;
    RECT rect;
    int kind;
    const char16_t* name;
    const char16_t* tip;
    int cell;  // -1: the main-menu picture
};

const AdjustButtonSpec kAdjustButtons[] = {
    {kAdjustButtonMenu, {25, 0, 150, 40}, 2, u"menu", nullptr, -1},
    {kAdjustButtonMasking, {25, 40, 150, 140}, 1, u"masking", u"maskingTip", 4},
    {kAdjustButtonTransform, {25, 140, 150, 240}, 1, u"transform", u"transform_tip", 0},
    {kAdjustButtonExposure, {25, 240, 150, 340}, 1, u"exposure", u"exposure_tip", 1},
    {kAdjustButtonColour, {25, 340, 150, 440}, 1, u"color", u"color_tip", 2},
    {kAdjustButtonEnhancement, {25, 440, 150, 540}, 1, u"enhancement", u"enhancement_tip", 3},
};

// A host application only lets the picture's tones and colours be changed: the rest of the
// panel is left out and these three move to the top.
const AdjustButtonSpec kHostAdjustButtons[] = {
    {kAdjustButtonExposure, {25, 0, 150, 100}, 1, u"exposure", u"exposure_tip", 1},
    {kAdjustButtonColour, {25, 100, 150, 200}, 1, u"color", u"color_tip", 2},
    {kAdjustButtonEnhancement, {25, 200, 150, 300}, 1, u"enhancement", u"enhancement_tip", 3},
};

}  // namespace

CSAdjustPage::CSAdjustPage(const char16_t* title) : CSTabPage(title) {}

CSAdjustPage::~CSAdjustPage()
{
    ClearImageList(&cells);
}

bool CSAdjustPage::OnCreate()
{
    FreePixelBuffer(film);
    if (!Resources.painter.LoadSkinFile(film, u"film.png"))
        return false;
    ClearImageList(&cells);
    if (!LoadImageStrip(&cells, Resources.painter.SkinPath(u"adjust.png"), kAdjustCell) || cells.images.size() < 5)
        return false;
    ScopedPixelBuffer menuIcon;
    if (!Resources.painter.LoadSkinFile(menuIcon, u"menu.png"))
        return false;
    const RECT panelRect{0, 0, Width(), std::max(0, Height() - kAdjustPanelBottomGap)};
    if (!panel.Create(this, nullptr, kAdjustPanelId, &panelRect, 2))
        return false;
    // The film frame shows around the buttons.
    panel.background = 0;
    const auto add = [&](const AdjustButtonSpec& b) {
        const PixelBuffer* icon = b.cell < 0 ? menuIcon.get() : cells.images[static_cast<size_t>(b.cell)];
        return panel.AddItem(b.id, &b.rect, b.kind, EditPageText(b.name), b.tip ? EditPageText(b.tip) : nullptr, icon);
    };
    if (hostLayout) {
        for (const AdjustButtonSpec& b : kHostAdjustButtons)
            if (!add(b))
                return false;
    } else {
        for (const AdjustButtonSpec& b : kAdjustButtons)
            if (!add(b))
                return false;
        panel.SetItemChecked(kAdjustButtonMenu, true);
    }
    AddChild(&panel);
    const RECT menuRect{0, 0, 100, 100};
    if (!mainMenu.Create(nullptr, window, kAdjustMainMenuId, &menuRect, 201))
        return false;
    for (int i = 0; i < kAdjustSubMenuCount; ++i)
        if (!subMenus[i].Create(nullptr, window, kAdjustMainMenuId + 1 + i, &menuRect, 202))
            return false;
    return true;
}

void CSAdjustPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&panel))
        panel.SetRect(0, 0, w, std::max(0, h - kAdjustPanelBottomGap));
}

bool CSAdjustPage::Draw(DWORD)
{
    if (!dirty.load() || !backBuffer.data || !film.get()->data)
        return false;
    if (!DrawNinePartFrame(&backBuffer, film.get(), kAdjustFrameCornerWidth, kAdjustFrameCornerHeight))
        return false;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    return true;
}

void CSAdjustPage::ReleaseBuffers(bool release)
{
    CSTabPage::ReleaseBuffers(release);
    if (release) {
        {
            // Draw reads the skin on the render thread under the sprite's lock.
            std::lock_guard<std::recursive_mutex> guard(lock);
            FreePixelBuffer(film);
        }
        ClearImageList(&cells);
    }
}

bool CSAdjustPage::OpenMenu(int id)
{
    if (page)
        page->DropActiveTool();
    bool shown = false;
    const PanelItem* item = panel.FindItem(id);
    // A second press while the menu is up leaves it as it is.
    const auto menuUp = [this] {
        const auto& stack = window->popupStack;
        return std::find(stack.begin(), stack.end(), &mainMenu) != stack.end();
    };
    if (window && item && !menuUp()) {
        POINT corner;
        panel.PointToWindow(&corner, {item->rect.right, item->rect.top});
        CSprite* owner = page ? static_cast<CSprite*>(page) : this;
        const COVDoc* doc = page ? &page->Document() : nullptr;
        if (id == kAdjustButtonMenu) {
            CSMenu* subs[kAdjustSubMenuCount];
            for (int i = 0; i < kAdjustSubMenuCount; ++i)
                subs[i] = &subMenus[i];
            shown = ShowEditorMainMenu(&mainMenu, subs, doc, corner.x, corner.y, owner, page);
        } else {
            CSMenu* nested[2] = {&subMenus[0], &subMenus[1]};
            BuildEditorMenu(&mainMenu, id, nested, doc, page);
            shown = InputRouterFor(window).TrackPopupMenu(&mainMenu, corner, true, true, owner);
        }
    }
    panel.pressedIndex = -1;
    panel.dirty = 1;
    return shown;
}

int64_t CSAdjustPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->sender == &panel && message->message == SM_PANEL_CLICK)
        OpenMenu(static_cast<int>(message->wparam));
    return CSTabPage::OnSpriteMessage(message);
}

// ---------------------------------------------------------------------------------------------
// Editor page.

CSEditPage::CSEditPage(const char16_t* title) : EditPageFace(title)
{
    flags = flags.load() | kEditPageFlag;
}

CSEditPage::~CSEditPage()
{
    ForgetResidentPage(this);
    if (window)
        RemoveOwnHotKeys();
    // The panels go before the history and the document they point at.
    history_.onChanged = nullptr;
    history_.onStepRecorded = nullptr;
    history_.onRestarted = nullptr;
    history_.onStepLost = nullptr;
    history_.onBusy = nullptr;
    editView.SetTool(nullptr);
    maskPage.ClearList();
    CSTabPage::ReleaseBuffers(true);
    const std::filesystem::path historyFile = history_.Path();
    // Nothing reads a step still being written once the page has gone.
    history_.AbandonPendingStep();
    ReleaseHistorySteps(&history_);
    metadata_.Clear();
    doc_.Clear();
    // Nothing reads these files once the page is gone; a closed page must not leave its photo's
    // worth of bytes in the temporary folder until the program ends.
    std::error_code ec;
    if (!historyFile.empty())
        std::filesystem::remove(historyFile, ec);
    if (!swapFilePath_.empty())
        std::filesystem::remove(swapFilePath_, ec);
}

bool CSEditPage::OnCreate()
{
    const int w = Width();
    const int h = Height();
    editView.SetDocument(&doc_);
    editView.SetHistory(&history_);
    editView.SetPage(this);
    editView.SetHostPage(hostPage != 0);
    editView.onRefreshPanels = [this] { RefreshPanels(); };
    editView.storeDocMask = [this](COVDoc*, const char16_t* name) { return maskPage.StoreDocMask(name); };
    editView.onDropTool = [this] { DropActiveTool(); };
    editView.onPageCommand = [this](int id) { RunCommand(id, true); };
    const RECT viewRect{kAdjustPanelWidth, 0, kAdjustPanelWidth + std::max(0, w - kAdjustPanelWidth - kSideFramesWidth), h};
    if (!editView.Create(this, nullptr, kEditPageViewId, &viewRect, 0))
        return false;
    AddChild(&editView);
    editView.ZoomToFit();
    editView.DrawHistogram();

    adjustPage.page = this;
    adjustPage.hostLayout = hostPage != 0;
    const RECT adjustRect{0, 0, kAdjustPanelWidth, h};
    if (!adjustPage.Create(this, nullptr, kEditPageAdjustId, &adjustRect, 1))
        return false;
    AddChild(&adjustPage);

    const RECT framesRect{w - kSideFramesWidth, 0, w, h};
    if (!sideFrames.Create(this, nullptr, kEditPageFramesId, &framesRect, 1))
        return false;
    AddChild(&sideFrames);
    if (!CreateSideFrames())
        return false;

    if (window) {
        InputRouter& router = InputRouterFor(window);
        for (UINT key : {'A', 'D', 'I', 'C', 'V', 'Z', 'Y'})
            router.AddHotKey(this, key, false, false, true);
        router.AddHotKey(this, VK_F1 + 1, true, false, true);
        // + and - zoom wherever the focus is; + is a shifted key on many keyboards.
        for (UINT key : {VK_ADD, VK_SUBTRACT})
            for (bool shift : {false, true})
                router.AddHotKey(this, key, shift, false, false);
    }
    RefreshView();
    return true;
}

bool CSEditPage::CreateSideFrames()
{
    // The frames belong to the page as members; the column must not delete them.
    const auto addFrame = [this](CSTabPage* frame, int priority, int height) {
        if (sideFrames.AddFrame(frame, priority, height) < 0)
            return false;
        frame->autoDelete = 0;
        return true;
    };
    toolPage.page = this;
    toolPage.pluginMode = pluginMode;
    if (!addFrame(&toolPage, 3, 120))
        return false;
    if (!pluginMode) {
        layerPage.SetDocument(&doc_);
        layerPage.SetHistory(&history_);
        layerPage.dropTool = [this] { DropActiveTool(); };
        layerPage.pasteAsLayer = [this] { RunCommand(cmd::kPaste); };
        if (!addFrame(&layerPage, 5, 200))
            return false;
        layerPage.RefreshList();
        layerPage.UpdateButtons();
    }
    maskPage.SetDocument(&doc_);
    maskPage.SetEditPage(this);
    if (!addFrame(&maskPage, 4, 120))
        return false;
    maskPage.RefreshList();
    maskPage.UpdateButtons();

    if (!CreateHistoryFile(&history_, &doc_))
        return false;
    if (window)
        history_.frameLock = &window->frameLock;
    // The dropped steps included the saved one: nothing the history holds matches the file now.
    history_.onRestarted = [this] { savedStepIndex = -1; };
    history_.onStepRecorded = [this](int index) { NoteStepRecorded(index); };
    // A saved step in the cut redo branch is gone, even when writing the next step then fails.
    history_.onStepsCut = [this] {
        if (savedStepIndex > history_.CurrentIndex())
            savedStepIndex = -1;
    };
    // A step can add, drop or move layers (a paste, an undo): the tool buttons that depend on them
    // follow at once rather than at the tool panel's next periodic refresh, which may be seconds away
    // when nothing else on the panel is drawn.
    history_.onChanged = [this] {
        historyPage.RefreshList();
        toolPage.RefreshButtons();
    };
    // A step written in the background goes into the recovery list as soon as it is in the file.
    history_.onStepWritten = [this] { PostSpriteMessage(this, SM_EDIT_PAGE_STEP_WRITTEN, 0, 0, this); };
    // The edit stays on screen but no step holds it: no saved state matches the document now, and
    // the user must learn that it cannot be undone (told once its own handling is over).
    history_.onStepLost = [this] {
        savedStepIndex = -1;
        if (!stepLossDue_)
            stepLossDue_ = PostSpriteMessage(this, SM_EDIT_PAGE_STEP_LOST, 0, 0, this) != 0;
    };
    history_.onBusy = [this](bool busy) {
        if (!window)
            return;
        RECT centred{0, 0, 0, 0};
        if (busy)
            window->ShowBusy(&centred);
        else
            window->HideBusy();
    };
    historyPage.SetHistory(&history_);
    historyPage.SetDocument(&doc_);
    historyPage.dropTool = [this] { DropActiveTool(); };
    // Tools carry no step id yet: every history click puts an idle tool away.
    historyPage.currentToolId = [] { return -1; };
    // On a short screen the history keeps a few rows rather than folding to its title.
    if (sideFrames.AddFrame(&historyPage, 2, 180, kHistoryFrameMinHeight) < 0)
        return false;
    historyPage.autoDelete = 0;
    historyPage.RefreshList();
    return true;
}

void CSEditPage::SetRect(int x, int y, int w, int h)
{
    CSTabPage::SetRect(x, y, w, h);
    if (IsSpriteAlive(&adjustPage))
        adjustPage.SetRect(0, 0, kAdjustPanelWidth, h);
    if (IsSpriteAlive(&editView))
        editView.SetRect(kAdjustPanelWidth, 0, std::max(0, w - kAdjustPanelWidth - kSideFramesWidth), h);
    if (IsSpriteAlive(&sideFrames))
        sideFrames.SetRect(w - kSideFramesWidth, 0, kSideFramesWidth, h);
}

void CSEditPage::ReleaseBuffers(bool release)
{
    ForgetResidentPage(this);
    ClearDocument();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
    }
    // The picture is released with the other children; the page keeps owning it.
    CSTabPage::ReleaseBuffers(release);
}

void CSEditPage::RefreshView()
{
    if (swappedOut_ || !IsSpriteAlive(&editView))
        return;
    editView.RenderComposite();
    RefreshPanels();
}

void CSEditPage::RefreshPanels()
{
    // The panels take the document's lock themselves; never call this while holding it.
    if (IsSpriteAlive(&maskPage)) {
        maskPage.RefreshList();
        maskPage.UpdateButtons();
    }
    if (!pluginMode && IsSpriteAlive(&layerPage)) {
        layerPage.RefreshList();
        layerPage.UpdateButtons();
    }
}

void CSEditPage::DropActiveTool()
{
    toolPage.page = this;
    toolPage.SelectTool(nullptr);
}

void CSEditPage::SelectNone()
{
    DropActiveTool();
    // The view keeps a selection the masks panel could not store, rather than lose it.
    editView.DropSelection();
}

void CSEditPage::RunCommand(int id, bool fromView)
{
    if (swappedOut_)
        return;
    switch (id) {
    case cmd::kCopy:
        CopyToClipboard(&doc_);
        return;
    case cmd::kPaste:
        if (PasteAsLayer(&doc_, &history_, [this] { DropActiveTool(); }))
            RefreshView();
        return;
    case cmd::kLoadLayer:
        if (!pluginMode)
            layerPage.LoadLayerFromFile();
        return;
    case cmd::kSelectionToMask:
        // The view hands this back; from a menu it goes to the view first like its other commands.
        if (fromView) {
            maskPage.NewMaskFromSelection();
            return;
        }
        break;
    default:
        break;
    }
    CEditorCommands commands;
    commands.SetPage(this);
    commands.SetDocument(&doc_);
    commands.SetHistory(&history_);
    commands.dropTool = [this] { DropActiveTool(); };
    commands.storeDocMask = [this](const char16_t* name) { return maskPage.StoreDocMask(name); };
    if (!fromView)
        commands.forwardToView = [this](int command) { PostSpriteMessage(&editView, SM_MENU_CHOICE, command, 0, this); };
    commands.historyButton = [this](int button) { PostSpriteMessage(&historyPage, SM_PANEL_CLICK, button, 0); };
    commands.inpaintSelection = [this] { editView.InpaintSelection(&doc_.selection); };
    commands.changed = [this] { RefreshView(); };
    // Closing deletes the page: it happens when the message comes back, never inside this call.
    commands.closePage = [this] { PostSpriteMessage(this, SM_MENU_CHOICE, cmd::kClosePage, 0, this); };
    commands.storeLanguage = StoreLanguageChoice;
    commands.Dispatch(id);
}

int64_t CSEditPage::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_MENU_CHOICE && message->wparam == cmd::kClosePage) {
        // As the tab's close button does; the page may be deleted here, so nothing of it is touched after.
        if (ShellFace* shell = MainShell())
            shell->CloseTab(this);
        return 0;
    }
    if (message && message->message == SM_MENU_CHOICE)
        RunCommand(static_cast<int>(message->wparam));
    if (message && message->message == SM_EDIT_PAGE_STEP_WRITTEN) {
        history_.FinishPendingStep();
        return 0;
    }
    if (message && message->message == SM_EDIT_PAGE_STEP_LOST) {
        stepLossDue_ = false;
        ShowMessageBox(EditPageText(u"stepNotRecorded"), kMessageIconWarning, kMessageButtonsOk);
        return 0;
    }
    return CSTabPage::OnSpriteMessage(message);
}

bool CSEditPage::StepHistory(int delta)
{
    const int target = history_.CurrentIndex() + delta;
    if (swappedOut_ || history_.CurrentIndex() < 0 || target < 0 || target >= history_.Count())
        return false;
    const bool replayed = GoToHistoryStep(&history_, target, true);
    // A failed replay still leaves the document at the last step applied: show that.
    RefreshView();
    return replayed;
}

void CSEditPage::NoteStepRecorded(int index)
{
    // A saved step beyond the one recorded is gone (the cut that made room for it said so too). The
    // recorded step itself may be the saved one: a step written in the background is recorded when
    // it lands, and a save may have come while it was being written, or the page opened with it.
    if (savedStepIndex > index)
        savedStepIndex = -1;
}

void CSEditPage::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    const bool f2 = key == VK_F1 + 1;
    const bool zoomKey = key == VK_ADD || key == VK_SUBTRACT;
    if (zoomKey) {
        if (IsVirtualKeyDown(VK_CONTROL) || IsVirtualKeyDown(VK_MENU))
            return;
    } else {
        if (!f2 && std::string_view("ACDIVZY").find(static_cast<char>(key)) == std::string_view::npos)
            return;
        if (!IsVirtualKeyDown(VK_CONTROL) || IsVirtualKeyDown(VK_MENU) || IsVirtualKeyDown(VK_SHIFT) != f2)
            return;
    }
    if (window && window->focus.load() == this) {
        if (echoKey_ == key) {
            echoKey_ = 0;
            return;
        }
        echoKey_ = key;
    }
    if (swappedOut_)
        return;
    // A tool typing text takes the editing shortcuts itself, as typed control characters, and types
    // + and - rather than zooming.
    if (ToolIsCurrent() && editView.currentTool->TypesText() &&
        (zoomKey || (!f2 && std::string_view("ACVZY").find(static_cast<char>(key)) != std::string_view::npos)))
        return;
    if (zoomKey) {
        // A text field with the focus types the character instead.
        CSprite* focus = window ? window->focus.load() : nullptr;
        if (focus && IsSpriteAlive(focus) && dynamic_cast<CEditSprite*>(focus))
            return;
        if (IsSpriteAlive(&editView))
            editView.OnPanelCommand(key == VK_ADD ? kItemZoomIn : kItemZoomOut);
        return;
    }
    switch (key) {
    case 'A':
        DropActiveTool();
        RunCommand(cmd::kSelectAll);
        break;
    case 'C':
        RunCommand(cmd::kCopy);
        break;
    case 'D':
        SelectNone();
        break;
    case 'I':
        DropActiveTool();
        RunCommand(cmd::kSelectInverse);
        break;
    case 'V':
        // Paste drops an idle tool itself; a busy one keeps running while the layer lands.
        RunCommand(cmd::kPaste);
        break;
    case 'Z':
    case 'Y':
        // Undo and redo wait while a tool is current: its unfinished work is not a step yet.
        if (!ToolIsCurrent())
            StepHistory(key == 'Z' ? -1 : 1);
        break;
    default:
        RunCommand(cmd::kDeblur);
        break;
    }
}

bool CSEditPage::IsModified() const
{
    return history_.CurrentIndex() != savedStepIndex;
}

void CSEditPage::MarkSaved()
{
    savedStepIndex = history_.CurrentIndex();
}

void CSEditPage::RemoveOwnHotKeys()
{
    window->RemoveHotKeys(this);
    echoKey_ = 0;
}

bool CSEditPage::FinishToolWork()
{
    CTool* tool = editView.currentTool;
    return !tool || tool->IsBusy() || tool->FinishBeforeClose();
}

bool CSEditPage::CanClose()
{
    if (!FinishToolWork())
        return false;
    DropActiveTool();
    if (!IsModified()) {
        if (window)
            RemoveOwnHotKeys();
        return true;
    }
    if (hostPage) {
        const int answer = ShowMessageBox(EditPageText(u"pluginapplyask"), kMessageIconWarning, kMessageButtonsYesNo);
        if (answer != kMessageYesId && answer != kMessageNoId)
            return false;
        // A hand-back that failed keeps the page: the edit is not lost with it.
        if (answer == kMessageYesId && Services().applyToHost && !Services().applyToHost(this))
            return false;
        if (window)
            RemoveOwnHotKeys();
        return true;
    }
    auto* frame = dynamic_cast<CSTabFrame*>(parent);
    if (frame && frame->CurrentPage() != this)
        frame->SelectPage(this, false);
    // Among several photos the question names the one it is about, as its tab does.
    int photos = 0;
    for (int i = 0; frame && i < frame->PageCount(); ++i)
        if (CSTabPage* page = frame->PageAt(i); page && (page->flags.load() & kEditPageFlag))
            ++photos;
    const std::u16string question = photos > 1 ? FormatText(EditPageText(u"onclosesavenamed"), {std::u16string(title)})
                                               : std::u16string(EditPageText(u"onclosesave"));
    const int answer = ShowMessageBox(question.c_str(), kMessageIconWarning, kMessageButtonsYesNo);
    bool closes = false;
    if (answer == kMessageNoId) {
        closes = true;
    } else if (answer == kMessageYesId && !swappedOut_ && Services().savePage) {
        Services().savePage(this);
        closes = !IsModified();
    } else if (answer == kMessageYesId) {
        // No saver, or a page whose document could not be brought back: the page stays, and the
        // user is told why instead of seeing nothing happen.
        ShowMessageBox(EditPageText(u"cannotsavephoto"), kMessageIconError, kMessageButtonsOk);
    }
    if (closes && window)
        RemoveOwnHotKeys();
    return closes;
}

void CSEditPage::BuildPreview()
{
    ScopedPixelBuffer made;
    ScopedPixelBuffer displayed;
    const PixelBuffer* shown = editView.CopyDisplayImage(displayed) ? displayed.get() : nullptr;
    bool built;
    if (shown && shown->data) {
        const double scale = std::min({1.0, double(kPagePreviewWidth) / shown->width,
                                       double(kPagePreviewHeight) / shown->height});
        const int w = std::max(1, static_cast<int>(shown->width * scale));
        const int h = std::max(1, static_cast<int>(shown->height * scale));
        RectI32 whole{0, 0, 0, 0};
        built = ScaleBgra8Buffer(shown, made, w, h, std::clamp((shown->width + w - 1) / w, 1, 4), &whole);
    } else {
        built = FitComposite(doc_, kPagePreviewWidth, kPagePreviewHeight, made);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    FreePixelBuffer(preview_);
    if (built)
        std::swap(*preview_.get(), *made.get());
}

bool CSEditPage::SwapOut()
{
    if (swapFilePath_.empty()) {
        swapFilePath_ = makeSwapFileName ? makeSwapFileName() : MakeTempFileName(u"pagemem");
        if (swapFilePath_.empty())
            return false;
    }
    FileBlockStream file;
    if (file.OpenScratchForWriting(swapFilePath_) && doc_.Serialize(&file, false, true) && WriteExactLayers(doc_, &file) &&
        file.Close())
        return true;
    std::error_code ec;
    std::filesystem::remove(swapFilePath_, ec);
    swapFilePath_.clear();
    return false;
}


std::atomic<int64_t>& CSEditPage::BackgroundMemoryBudget()
{
    static std::atomic<int64_t> budget{PhysicalMemoryQuarter()};
    return budget;
}

int64_t CSEditPage::DocumentBytes() const
{
    int64_t bytes = BufferBytes(doc_.selection);
    for (const auto& layer : doc_.layers)
        bytes += BufferBytes(layer->pixels) + BufferBytes(layer->mask);
    for (const auto& mask : doc_.masks)
        bytes += BufferBytes(mask->mask);
    return bytes;
}

bool CSEditPage::MoveToSwapFile()
{
    if (swappedOut_ || doc_.layers.empty() || !SwapOut())
        return false;
    ForgetResidentPage(this);
    ClearDocument();
    swappedOut_ = true;
    editView.FreeDisplayImages();
    return true;
}

void CSEditPage::OnDeactivate()
{
    CTool* tool = editView.currentTool;
    if (!tool || !tool->IsBusy()) {
        if (tool && tool->GetKind() >= kToolKindOrdinary)
            tool->Deactivate();
        editView.SetTool(nullptr);
    }
    if (swappedOut_ || doc_.layers.empty())
        return;
    BuildPreview();
    // Writing a 24-megapixel document out and reading it back costs far more than a frame, so a
    // page stays in memory for a quick return as long as memory allows; the oldest background
    // pages make room first.
    const int64_t budget = BackgroundMemoryBudget().load();
    const int64_t mine = DocumentBytes();
    auto resident = [] {
        int64_t sum = 0;
        for (CSEditPage* page : ResidentBackgroundPages())
            sum += page->DocumentBytes();
        return sum;
    };
    auto& pages = ResidentBackgroundPages();
    ForgetResidentPage(this);
    while (!pages.empty() && resident() + mine > budget) {
        CSEditPage* oldest = pages.front();
        if (!oldest->MoveToSwapFile())
            ForgetResidentPage(oldest);  // it stays in memory; a failed write loses nothing
    }
    if (resident() + mine <= budget) {
        pages.push_back(this);
        return;
    }
    MoveToSwapFile();
}

void CSEditPage::ClearDocument()
{
    // The masks list draws the masks' own previews: it lets go of them before they are freed.
    if (IsSpriteAlive(&maskPage))
        maskPage.ClearList();
    doc_.Clear();
    if (!pluginMode && IsSpriteAlive(&layerPage))
        layerPage.RefreshList();
}

bool CSEditPage::OnActivate()
{
    ForgetResidentPage(this);
    if (!swappedOut_) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
        return true;
    }
    FileBlockStream file;
    const bool reloaded =
        file.OpenForReading(swapFilePath_) && doc_.Serialize(&file, true, true) && ReadExactLayers(&doc_, &file);
    if (!reloaded) {
        // Half a document is no document. The history still holds the page's current state: rebuilt
        // from there the photo is not lost with its swap file. Only when that fails too does the
        // page stay in the background, its file kept.
        ClearDocument();
        if (history_.CurrentIndex() < 0 || !GoToHistoryStep(&history_, history_.CurrentIndex(), false) ||
            doc_.layers.empty()) {
            ClearDocument();
            return false;
        }
    }
    swappedOut_ = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview_);
    }
    RefreshView();
    return true;
}

const PixelBuffer* CSEditPage::PreviewImage()
{
    return preview_.get()->data ? preview_.get() : nullptr;
}
