// The save dialog: five large items (project, over the opened file, the JPEG dialog, the current
// layer as PNG, another format) beside the list of JPEG presets, one click on which writes a JPEG
// at once. The same class, never created, exports one layer as PNG or PSD.
//
// Every file goes through a temporary beside its target that replaces it only when complete, so
// a failed save leaves the old file as it was; "Last Path" in the settings keeps the folder of the
// last file of each kind (with its trailing '/').
//
// Threads: UI thread only. The preset JPEG is composited and encoded on a thread of its own (and the
// workers) while the busy ring turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "output/jpeg_save_presets.h"
#include "platform/file_dialog.h"
#include "ui/dialog_sprite.h"
#include "ui/panel.h"

struct AppServices;

class CFlatSimpleList;
class COVDoc;
class ImageMetadata;

constexpr int kSaveTemplateId = 153;
constexpr int kSaveMenuPanelId = 9999;
constexpr int kSavePresetListId = 1004;
constexpr int kSaveSeparatorId = 1057;
constexpr int kSaveItemProject = 101;
constexpr int kSaveItemOver = 102;
constexpr int kSaveItemJpeg = 103;
constexpr int kSaveItemPng = 104;
constexpr int kSaveItemOther = 105;
constexpr int kSaveIconCell = 48;

// "Last Path" values.
inline constexpr const char* kLastPathSection = "Last Path";

// The proposed file name: the remembered folder of that kind with the name source's file name
// (no extension), else the name source without its extension, else nothing.
std::u16string MakeDefaultFileName(const char* valueName, const std::u16string& nameSource);
// A proposed name (without extension) completed with the name source's own extension, spelled as
// it is, when the first type of the filter list takes that extension: "IMG_0004.JPG" is proposed as
// itself rather than as "IMG_0004.jpg", a second file beside it (the same file on a card whose file
// system folds case). Otherwise the proposal is returned as it is, for the dialog to complete.
std::u16string WithSourceExtension(const std::u16string& proposed, const std::u16string& nameSource,
                                   const std::u16string& filters);
// Stores the folder of path, with a trailing '/', under the value.
void RememberSaveFolder(const std::filesystem::path& path, const char* valueName);
// Tells the user that a file could not be saved, with what the system said (a full disk, no right
// to write, a read-only disk): the reason is what the user can act on. Without one, "ErrorSave".
void TellFileNotSaved(const std::string& reason);
// Tells the user that the JPEG preset file cannot be read: its presets are not shown, and it is
// left as it is.
void TellJpegPresetsUnreadable();
// Tells the user that the JPEG presets could not be stored, with the store's reason.
void TellJpegPresetsNotSaved(const JpegPresetStore& store);
// Asks where to save, starting at the filter's first type; the dialog completes the proposed name
// and a name given without an extension with the extension of the chosen type, and asks about
// replacing that completed file when confirmOverwrite is set (platform/file_dialog.h). False when
// cancelled or no dialog could be shown.
bool AskSavePath(const std::u16string& filter, const std::u16string& suggested, bool confirmOverwrite,
                 std::filesystem::path* chosen);

// Before a file that holds one picture is written from a document of several layers: asks whether
// the file may hold them merged (the layers themselves being kept only in a project). True for a
// document of one layer, or when the user said Yes.
bool AgreesToMergeLayers(const COVDoc* doc);

// Runs work on a thread of its own while the user-interface thread keeps presenting frames, so
// that the busy ring turns and the window repaints; the result is work's. Without a window, work
// runs on the calling thread. work must not need the user-interface thread.
bool RunWhileRingTurns(const std::function<bool()>& work);

class CSaveDlg : public CDialogSprite {
public:
    CSaveDlg();
    ~CSaveDlg() override;

    // The page's document and metadata record (either may be null only for the layer export).
    void SetContext(COVDoc* doc, ImageMetadata* record);

    bool OnInitDialog() override;
    bool Draw(DWORD now) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    bool LayoutMenuPanel();
    void WriteProject();
    void SaveOverOpenedFile();
    void OpenJpegDialog();
    void SaveAsPng();
    void SaveAsOtherFormat();
    // False when nothing was written (the dialog stays).
    bool SaveWithJpegPreset(int index);
    // Writes one 16-bit layer image as PNG (by the chosen name's extension, any case) or PSD; a
    // name given without an extension takes the type chosen in the file dialog. 1 when written.
    // The dialog need not be created.
    int ExportLayer(const PixelBuffer* layerImage16);

    // The JPEG item runs the services' jpegDialog (empty: the item is greyed).

    CMetroPanel menuPanel;
    ImageList itemIcons;
    ScopedPixelBuffer arrowImage;
    COVDoc* document = nullptr;
    ImageMetadata* metadata = nullptr;
    int openedFileType = -1;
    CFlatSimpleList* presetList = nullptr;
    JpegPresetStore presets;
    std::u16string nameSource;
    // What the last action wrote (tests).
    std::filesystem::path lastWritten;
    // The last file written holds the whole page: a project, the picture of a page of one layer, or
    // the layers merged with the user's agreement. Not a file of one layer of several.
    bool wroteWhole = false;

private:
    bool MakeItemPicture(int cell, const char16_t* titleKey, const char16_t* textKey, int width, int height,
                         int wrap, PixelBuffer* out);
    void ClearPresetSelection();
    // The name offered for an item: MakeDefaultFileName with the photo's extension where the
    // item's filter (a text key) takes it first.
    std::u16string ProposedName(const char* valueName, const char16_t* filterKey) const;
    // The preset list as the preset file holds it now (the JPEG dialog may have stored or deleted
    // presets meanwhile); a file that cannot be read leaves it empty and is said so.
    void FillPresetList();
};

// Runs the save dialog over the view's page; 1 when a file was written, and then *whole (when
// given) tells whether that file holds the whole page.
int RunSaveDialog(COVDoc* doc, ImageMetadata* record, bool* whole = nullptr);
// Registers the dialog with the editor (save command, layer export).
void InstallSaveDialog(AppServices& services);
