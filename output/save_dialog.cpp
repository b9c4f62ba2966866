#include "output/save_dialog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/contracts/edit_page_face.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/save_outcome.h"
#include "app/contracts/services.h"
#include "core/algorithm_thread.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "formats/project_file.h"
#include "formats/psd_export.h"
#include "output/jpeg_save_dialog.h"
#include "output/save_writers.h"
#include "ui/busy_ring.h"
#include "ui/file_name_check.h"
#include "ui/flat_simple_list.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/settings_store.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"
#include "ui/tree_sprite.h"

namespace fs = std::filesystem;

namespace {

const char16_t* TextOf(const char16_t* key)
{
    const char16_t* text = Resources.Text(key);
    return text ? text : key;
}

void Tell(const char16_t* key)
{
    ShowMessageBox(TextOf(key), kMessageIconInfo, kMessageButtonsOk);
}


std::u16string LowerAscii(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

}  // namespace

// ---- Messages --------------------------------------------------------------------------------

void TellFileNotSaved(const std::string& reason)
{
    if (reason.empty()) {
        Tell(u"ErrorSave");
        return;
    }
    ShowMessageBox(FormatText(TextOf(u"ErrorSaveWhy"), {Utf8ToUtf16(reason)}).c_str(), kMessageIconInfo,
                   kMessageButtonsOk);
}

void TellJpegPresetsUnreadable()
{
    ShowMessageBox(TextOf(u"jpgpresetUnreadable"), kMessageIconError, kMessageButtonsOk);
}

void TellJpegPresetsNotSaved(const JpegPresetStore& store)
{
    if (store.unreadable) {
        TellJpegPresetsUnreadable();
        return;
    }
    ShowMessageBox(FormatText(TextOf(u"jpgpresetNotSaved"), {Utf8ToUtf16(store.lastError)}).c_str(), kMessageIconError,
                   kMessageButtonsOk);
}

// ---- File names ------------------------------------------------------------------------------

std::u16string MakeDefaultFileName(const char* valueName, const std::u16string& nameSource)
{
    const std::u16string folder = UserSettings().ReadString(kLastPathSection, valueName).value_or(u"");
    if (nameSource.empty())
        return {};
    const fs::path source = PathFromUtf16(nameSource);
    if (!folder.empty())
        return folder + PathToUtf16(source.stem());
    return PathToUtf16(source.parent_path() / source.stem());
}

std::u16string WithSourceExtension(const std::u16string& proposed, const std::u16string& nameSource,
                                   const std::u16string& filters)
{
    if (proposed.empty() || nameSource.empty())
        return proposed;
    const std::u16string extension = PathToUtf16(PathFromUtf16(nameSource).extension());
    if (!FilterEntryNamesExtension(filters, 0, extension))
        return proposed;
    return proposed + extension;
}

void RememberSaveFolder(const fs::path& path, const char* valueName)
{
    std::u16string folder = PathToUtf16(path.parent_path());
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    WriteSettingString(kLastPathSection, valueName, folder);
}

bool AgreesToMergeLayers(const COVDoc* doc)
{
    const int layers = doc ? doc->LayerCount() : 0;
    if (layers < 2)
        return true;
    return ShowMessageBox(FormatText(TextOf(u"saveMergesLayers"), {layers}).c_str(), kMessageIconQuestion,
                          kMessageButtonsYesNo) == kMessageYesId;
}

bool AskSavePath(const std::u16string& filter, const std::u16string& suggested, bool confirmOverwrite, fs::path* chosen)
{
    fs::path answer;
    int filterIndex = 0;
    if (AskCheckedSaveFileName(filter, PathFromUtf16(suggested), &answer, &filterIndex, confirmOverwrite) !=
            OpenFileAnswer::kChosen ||
        answer.empty())
        return false;
    *chosen = answer;
    return true;
}

// ---- The dialog ------------------------------------------------------------------------------

CSaveDlg::CSaveDlg()
{
    translucent = 1;
}

CSaveDlg::~CSaveDlg()
{
    presets.presets.clear();
    DestroyImageList(&itemIcons);
}

void CSaveDlg::SetContext(COVDoc* doc, ImageMetadata* record)
{
    document = doc;
    metadata = record;
    nameSource = doc ? std::u16string(doc->path, std::find(doc->path, doc->path + kDocPathLength, u'\0'))
                     : std::u16string();
}

bool CSaveDlg::OnInitDialog()
{
    if (!document)
        return false;
    const ControlDescriptor* list = nullptr;
    const ControlDescriptor* separator = nullptr;
    for (const ControlDescriptor& d : descriptors) {
        if (d.controlId == kSavePresetListId)
            list = &d;
        if (d.controlId == kSaveSeparatorId)
            separator = &d;
    }
    presetList = dynamic_cast<CFlatSimpleList*>(GetControl(kSavePresetListId));
    if (!list || !separator || !presetList)
        return false;
    const RECT area{10, 40, list->rect.left - 30, separator->rect.top - 10};
    if (area.right - area.left < 100 || area.bottom - area.top < 60)
        return false;
    if (!menuPanel.Create(this, window, kSaveMenuPanelId, &area, 2))
        return false;
    ClearImageList(&itemIcons);
    if (!LoadImageStrip(&itemIcons, Resources.painter.SkinPath(u"save.png"), kSaveIconCell) ||
        itemIcons.images.size() < 5 || !LoadBgra8Image(arrowImage, Resources.painter.SkinPath(u"include.png")))
        return false;
    if (!LayoutMenuPanel())
        return false;
    AddChild(&menuPanel);
    openedFileType = nameSource.empty() ? kImageFileNone : GetImageFileType(PathFromUtf16(nameSource));
    if (openedFileType == kImageFileNone || openedFileType == kImageFileRaw || !CanSaveOver(openedFileType))
        menuPanel.EnableItem(kSaveItemOver, false);
    // Greyed while no JPEG dialog is installed: the item must not look as if it could work.
    if (!Services().jpegDialog)
        menuPanel.EnableItem(kSaveItemJpeg, false);
    FillPresetList();
    return true;
}

void CSaveDlg::FillPresetList()
{
    // A preset file that cannot be read leaves the list empty and is said so; the other items still
    // work, and the file is left as it is.
    presetList->DeleteAllItems();
    presets.presets.clear();
    if (!presets.Load())
        TellJpegPresetsUnreadable();
    for (const JpegPreset& preset : presets.presets)
        presetList->AddItem(preset.Name(), nullptr);
    ClearPresetSelection();
}

bool CSaveDlg::MakeItemPicture(int cell, const char16_t* titleKey, const char16_t* textKey, int width, int height,
                               int wrap, PixelBuffer* out)
{
    if (width < 1 || height < 1 || !AllocBgra8Buffer(out, width, height))
        return false;
    std::memset(out->data, 0, static_cast<size_t>(out->byteCount));
    RECT clip{0, 0, 0, 0};
    BlendImage(out, itemIcons.images[static_cast<size_t>(cell)], 5, 5, true, &clip, 256);
    if (!titleKey)
        return true;
    const RECT titleRect{60, 5, width, std::min(height, 35)};
    if (!Resources.painter.DrawTextAligned(out, TextOf(titleKey), 24, &titleRect, 0xE6E6E6, 0, 0))
        return false;
    ScopedPixelBuffer text;
    if (!Resources.painter.RenderMultilineText(text, TextOf(textKey), std::max(wrap, 20), 0))
        return false;
    RECT textClip{0, 0, width, height};
    BlendColorByMask(out, text, 60, 32, &textClip, 200, 200, 200);
    return true;
}

bool CSaveDlg::LayoutMenuPanel()
{
    const int w = menuPanel.Width();
    const int h = menuPanel.Height();
    const int r = h * 36 / 100;
    const int s = h * 26 / 100;
    const int y72 = h * 72 / 100;
    struct Item {
        int id, cell;
        const char16_t *title, *text, *tip;
        RECT rect;
        int pictureWidth, pictureHeight, wrap;
    };
    const Item items[] = {
        {kSaveItemProject, 0, u"SaveProject", u"ProjTip", nullptr, {0, 0, w - r - 2, r - 2}, w - r - 4,
         std::min(r - 4, 72), w - r - 69},
        {kSaveItemOver, 3, nullptr, nullptr, u"SaveBackTip", {w - r, 0, w - 2, r - 2}, 48, 48, 0},
        {kSaveItemJpeg, 1, u"SaveJpeg", u"JpegTip", nullptr, {0, r, w - 2, 2 * r - 2}, w - 4, std::min(r - 4, 72),
         w - 69},
        {kSaveItemOther, 4, nullptr, nullptr, u"SaveOther", {0, y72, s, y72 + s}, 48, 48, 0},
        {kSaveItemPng, 2, u"Save PNG", u"PNGTip", nullptr, {s + 2, y72, w - 2, y72 + s}, w - s - 8, std::min(s, 62),
         w - s - 73},
    };
    for (const Item& item : items) {
        ScopedPixelBuffer picture;
        if (item.title) {
            if (!MakeItemPicture(item.cell, item.title, item.text, item.pictureWidth, item.pictureHeight, item.wrap,
                                 picture))
                return false;
        } else if (!CopyBgra8Buffer(picture, itemIcons.images[static_cast<size_t>(item.cell)])) {
            return false;
        }
        if (!menuPanel.AddFramedImageItem(item.id, &item.rect, picture, item.tip ? TextOf(item.tip) : nullptr))
            return false;
    }
    return true;
}

bool CSaveDlg::Draw(DWORD now)
{
    const bool changed = CDialogSprite::Draw(now);
    if (!visible.load() || !backBuffer.data || !arrowImage->data)
        return changed;
    const RECT panel = menuPanel.rect.Load();
    const int x = panel.right + 5;
    const int y = (panel.top + panel.bottom) / 2 - arrowImage->height / 2 + 5;
    RECT clip{0, 0, 0, 0};
    BlendImage(&backBuffer, arrowImage, x, y, true, &clip, 128);
    return changed;
}

std::u16string CSaveDlg::ProposedName(const char* valueName, const char16_t* filterKey) const
{
    return WithSourceExtension(MakeDefaultFileName(valueName, nameSource), nameSource, TextOf(filterKey));
}

void CSaveDlg::ClearPresetSelection()
{
    if (presetList) {
        presetList->selected = -1;
        presetList->dirty = 1;
    }
}

int64_t CSaveDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return CDialogSprite::OnSpriteMessage(message);
    if (message->message == SM_TREE_SELECTION && message->sender == presetList) {
        const int64_t index = message->wparam;
        if (index >= 0 && index < static_cast<int64_t>(presets.presets.size())) {
            SaveWithJpegPreset(static_cast<int>(index));
            ClearPresetSelection();
        }
        return 0;
    }
    if (message->message == SM_PANEL_CLICK && message->sender == &menuPanel) {
        switch (message->wparam) {
        case kSaveItemProject: WriteProject(); break;
        case kSaveItemOver: SaveOverOpenedFile(); break;
        case kSaveItemJpeg: OpenJpegDialog(); break;
        case kSaveItemPng: SaveAsPng(); break;
        case kSaveItemOther: SaveAsOtherFormat(); break;
        default: break;
        }
        return 0;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

// ---- The saves -------------------------------------------------------------------------------

bool RunWhileRingTurns(const std::function<bool()>& work)
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    if (!window)
        return work();
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread worker([&] {
        result = work();
        finished.store(true);
    });
    while (!window->WaitPresenting([&] { return finished.load(); }, 1000)) {
    }
    worker.join();
    return result;
}

void CSaveDlg::WriteProject()
{
    fs::path path;
    if (!AskSavePath(TextOf(u"saveProjectFilter"), ProposedName("SaveProject", u"saveProjectFilter"), true, &path))
        return;
    std::string error;
    if (WriteProjectFile(path, document, metadata, &error) != ProjectWriteResult::kWritten) {
        TellFileNotSaved(error);
        return;
    }
    // Only a folder that took the project is offered again next time.
    RememberSaveFolder(path, "SaveProject");
    lastWritten = path;
    wroteWhole = true;
    if (UpdateData(true))
        EndDialog(1);
}

void CSaveDlg::SaveOverOpenedFile()
{
    if (nameSource.empty() || !CanSaveOver(openedFileType))
        return;
    fs::path target = PathFromUtf16(nameSource);
    int targetType = openedFileType;
    // A page that no file holds yet only proposes its name: a file there is someone else's, so the
    // name is asked for as another format's is, with the question before replacing a file.
    const bool proposal = document && document->pathIsProposal;
    if (proposal) {
        const std::u16string filters = TextOf(u"saveotherformatfilter");
        int type = FilterIndexOfExtension(filters, PathToUtf16(target.extension()));
        fs::path chosen;
        if (AskCheckedSaveFileName(filters, target, &chosen, &type, true) != OpenFileAnswer::kChosen || chosen.empty())
            return;
        target = chosen;
        targetType = GetImageFileType(target);
        if (!CanSaveOver(targetType)) {
            TellFileNotSaved("");
            return;
        }
    }
    if (!AgreesToMergeLayers(document))
        return;
    // The file is written with the one picture being edited: pages or frames beyond it would be lost.
    const int pages = SaveOverPageCount(target, targetType);
    const char16_t* question = targetType == kImageFileGif ? u"saveOverFrames" : u"saveOverPages";
    if (pages > 1 && ShowMessageBox(FormatText(TextOf(question), {pages}).c_str(), kMessageIconQuestion,
                                    kMessageButtonsYesNo, kMessageNoId) != kMessageYesId)
        return;
    // The writers write 8 bits a sample: a deeper file would lose the steps between its tones.
    if (SaveOverDropsSampleDepth(target, targetType) &&
        ShowMessageBox(TextOf(u"saveOverDepth"), kMessageIconQuestion, kMessageButtonsYesNo, kMessageNoId) !=
            kMessageYesId)
        return;
    ScopedPixelBuffer picture;
    if (!CompositeToBgra8(document, picture)) {
        Tell(u"unexpect");
        return;
    }
    bool saved;
    std::string error;
    {
        ScopedBusyRing busy;
        saved = SaveOverFile(target, targetType, picture, metadata, &error);
    }
    if (!saved) {
        TellFileNotSaved(error);
        return;
    }
    // Written at its own name, the file is the page's from now on; under another name the page
    // still only proposes its own.
    if (proposal && target == PathFromUtf16(nameSource))
        document->pathIsProposal = 0;
    lastWritten = target;
    wroteWhole = true;
    if (UpdateData(true))
        EndDialog(1);
}

void CSaveDlg::OpenJpegDialog()
{
    const auto& runner = Services().jpegDialog;
    if (!runner) {
        Tell(u"unexpect");
        return;
    }
    visible = 0;
    RECT whole{0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    const int code = runner(document, metadata);
    if (code == 1) {
        // The JPEG dialog closes with a save only once the layers may be merged.
        wroteWhole = true;
        fadeOnClose = 0;
        if (UpdateData(true))
            EndDialog(1);
        return;
    }
    // Presets stored or deleted in the JPEG dialog show here at once.
    FillPresetList();
    visible = 1;
    whole = {0, 0, 0, 0};
    InvalidateRect(&whole, 1);
    dirty = 1;
}

void CSaveDlg::SaveAsPng()
{
    fs::path path;
    if (!AskSavePath(TextOf(u"savePngFilter"), ProposedName("SavePNG", u"savePngFilter"), true, &path))
        return;
    ScopedPixelBuffer picture;
    // The current layer's own pixels: the page only when it has no other layer.
    const bool whole = document && document->LayerCount() == 1;
    {
        COVLayer* layer = document ? document->GetCurrentLayer() : nullptr;
        if (!layer) {
            Tell(u"unexpect");
            return;
        }
        std::lock_guard<std::recursive_mutex> guard(layer->lock);
        if (!layer->pixels.data || !DitherBgra16ToBgra8(&layer->pixels, picture) || !picture->data) {
            Tell(u"unexpect");
            return;
        }
    }
    std::string error;
    if (!SaveImageFile(path, picture, true, &error, metadata)) {
        TellFileNotSaved(error);
        return;
    }
    lastWritten = path;
    wroteWhole = whole;
    RememberSaveFolder(path, "SavePNG");
    if (UpdateData(true))
        EndDialog(1);
}

void CSaveDlg::SaveAsOtherFormat()
{
    if (!AgreesToMergeLayers(document))
        return;
    fs::path path;
    // Asks before replacing a file, as the other items do: the name offered joins the folder last
    // written to with the photo's name, and camera names repeat, so Return alone could replace
    // another photo's picture for good.
    if (!AskSavePath(TextOf(u"saveotherformatfilter"), ProposedName("SaveOthers", u"saveotherformatfilter"), true, &path))
        return;
    ScopedPixelBuffer picture;
    if (!CompositeToBgra8(document, picture)) {
        Tell(u"unexpect");
        return;
    }
    std::string error;
    if (!SaveImageFile(path, picture, false, &error, metadata)) {
        TellFileNotSaved(error);
        return;
    }
    lastWritten = path;
    wroteWhole = true;
    RememberSaveFolder(path, "SaveOthers");
    OnOK();
}

bool CSaveDlg::SaveWithJpegPreset(int index)
{
    if (index < 0 || index >= static_cast<int>(presets.presets.size()))
        return false;
    if (!AgreesToMergeLayers(document))
        return false;
    // The name first: the picture is made only for a file that will be written, and the file
    // dialog does not wait for it.
    fs::path path;
    if (!AskSavePath(TextOf(u"jpgfilter"), ProposedName("SaveJPG", u"jpgfilter"), true, &path))
        return false;
    bool saved;
    std::string error;
    {
        ScopedBusyRing busy;
        // Nobody is to receive progress messages: the optimiser does not run on the algorithm
        // thread.
        CSprite* receiver = AlgorithmNotifySprite.exchange(nullptr);
        const JpegOptimizeParams presetBlock = presets.presets[static_cast<size_t>(index)].block;
        saved = RunWhileRingTurns([&] { return SaveDocumentAsJpeg(path, presetBlock, document, metadata, &error); });
        AlgorithmNotifySprite.store(receiver);
    }
    if (!saved) {
        TellFileNotSaved(error);
        ClearPresetSelection();
        return false;
    }
    lastWritten = path;
    wroteWhole = true;
    OnOK();
    RememberSaveFolder(path, "SaveJPG");
    return true;
}

int CSaveDlg::ExportLayer(const PixelBuffer* layerImage16)
{
    fs::path path;
    if (!AskSavePath(TextOf(u"saveLayerFilter"), ProposedName("SaveLayer", u"saveLayerFilter"), true, &path))
        return 0;
    if (LowerAscii(PathToUtf16(path.extension())) == u".png") {
        ScopedPixelBuffer picture;
        if (!layerImage16 || !layerImage16->data || !DitherBgra16ToBgra8(layerImage16, picture) || !picture->data) {
            Tell(u"unexpect");
            return 0;
        }
        std::string error;
        if (!SaveImageFile(path, picture, true, &error)) {
            TellFileNotSaved(error);
            return 0;
        }
        RememberSaveFolder(path, "SaveLayer");
    } else {
        CPSDLayerSave psd;
        if (!psd.Save(path, layerImage16)) {
            TellFileNotSaved(psd.lastError);
            return 0;
        }
    }
    lastWritten = path;
    endCode = 1;
    return 1;
}

// ---- Entry points ----------------------------------------------------------------------------

int RunSaveDialog(COVDoc* doc, ImageMetadata* record, bool* whole)
{
    CSaveDlg dialog;
    dialog.SetContext(doc, record);
    RECT centred{0, 0, 0, 0};
    if (!dialog.Create(kSaveTemplateId, &centred))
        return 0;
    const int code = dialog.DoModal();
    if (whole)
        *whole = code == 1 && dialog.wroteWhole;
    return code;
}

void InstallSaveDialog(AppServices& services)
{
    services.jpegDialog = [](COVDoc* doc, ImageMetadata* record) { return RunJpegSaveDialog(doc, record); };
    services.saveDialog = [](EditViewFace& view) {
        ImageMetadata* record = view.page ? &view.page->Metadata() : nullptr;
        bool whole = false;
        if (RunSaveDialog(view.document, record, &whole) != 1)
            return kSaveNothing;
        return whole ? kSaveWhole : kSavePart;
    };
    services.layerExporter = [](COVLayer* layer) {
        if (!layer)
            return;
        CSaveDlg exporter;
        exporter.nameSource = std::u16string(layer->name, std::find(layer->name, layer->name + kLayerNameLength, u'\0'));
        // A copy: the layer stays free for drawing while the file dialog is open.
        ScopedPixelBuffer image;
        {
            std::lock_guard<std::recursive_mutex> guard(layer->lock);
            if (!CopyBgra16Buffer(image, &layer->pixels))
                return;
        }
        exporter.ExportLayer(image);
    };
}
