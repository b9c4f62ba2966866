// The layers frame of an editor page: one row per layer of the page's document, the top layer
// first, each with a thumbnail of the whole canvas, a visibility eye, the name and, for every layer
// but the base layer, its blend mode and a clickable opacity bar; a button strip on the left makes,
// deletes, merges, renames, saves and reorders layers.
//
// Every change marks the document for redrawing; the edit view re-renders and rebuilds this list
// (RefreshList, UpdateButtons). Changes are recorded as undo steps when a history store is set.
// The document holds at most kMaxDocumentLayers layers: a new or loaded layer beyond that is
// refused, which keeps every step's one-byte layer index valid.
//
// The panel never owns layers: its rows point at the document's layers only between two rebuilds.
//
// Threads: UI thread; the render thread draws the list under the list's sprite lock and makes
// thumbnails under each layer's lock (the algorithm thread may write layer pixels).
#pragma once

#include <filesystem>
#include <functional>

#include "core/document.h"
#include "formats/image_list.h"
#include "ui/flat_simple_list.h"
#include "ui/menu.h"
#include "ui/panel.h"
#include "ui/tab_page.h"

class HistoryStore;

constexpr int kMaxDocumentLayers = 255;
constexpr int kLayerRowHeight = 50;
constexpr int kLayerButtonColumn = 30;
constexpr int kLayerThumbnailSize = 40;
constexpr int kLayerNamePromptLength = 28;
constexpr int kLayerFileNameLength = 31;

// Buttons of the strip.
constexpr int kLayerButtonNew = 1;
constexpr int kLayerButtonDelete = 2;
constexpr int kLayerButtonMerge = 3;
constexpr int kLayerButtonRename = 4;
constexpr int kLayerButtonSave = 5;
constexpr int kLayerButtonUp = 11;
constexpr int kLayerButtonDown = 12;

// Commands of the new-layer menu and the blend-mode menu (23000 + mode).
constexpr int kCommandBlankLayer = 23011;
constexpr int kCommandLoadLayer = 23012;
constexpr int kCommandPaste = 22005;
constexpr int kCommandBlendBase = 23000;
constexpr int kHighestBlendMode = 10;

// Zones of a row under the pointer.
constexpr int kLayerZoneNone = -1;
constexpr int kLayerZoneEye = 0;
constexpr int kLayerZoneBlend = 1;
constexpr int kLayerZoneOpacity = 2;

class CLayerNode : public CTreeNode {
public:
    COVLayer* layer = nullptr;
    ScopedPixelBuffer thumbnail;
    RECT eyeZone{0, 0, 0, 0};
    RECT opacityZone{0, 0, 0, 0};
    RECT blendZone{0, 0, 0, 0};
};

// The thumbnail of one layer: the whole canvas at most 40 x 40 over a checkerboard, the layer at
// its offset, visibility ignored. False when the document is empty or out cannot be allocated.
bool MakeLayerThumbnail(const COVDoc* doc, const COVLayer* layer, PixelBuffer* out);
// The display name of a blend mode ("bmnormal" for modes without a name of their own), at most 29
// characters and ".." when longer than 30.
std::u16string BlendModeName(int mode);

class CSLayerPage;

class CSLayerList : public CFlatSimpleList {
public:
    ~CSLayerList() override;

    bool OnCreate() override;
    void ReleaseBuffers(bool release) override;
    void OnMouseMove(POINT point, UINT flags) override;
    void OnLButtonDown(POINT point, UINT flags) override;
    void OnLButtonDblClk(POINT, UINT) override {}
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    int DrawRow(int row) override;

    void ToggleVisible(int row);
    // opacity = (x - bar left) x 255 / bar width, clamped to 0..255.
    void SetOpacity(int row, int x);
    void ShowBlendMenu();
    // Nothing for a missing row, a mode outside 0..10 or an unchanged mode.
    void SetBlendMode(int row, int mode);

    // The layer of a row, when the row is still one of the document's layers; null otherwise.
    COVLayer* LayerOfRow(int row);
    // The document index of a layer of this list's document, or -1.
    int IndexOfLayer(const COVLayer* layer) const;

    ScopedPixelBuffer eyeImage;
    ScopedPixelBuffer arrowImage;
    CSMenu blendMenu;
    std::atomic<int32_t> hotZone{kLayerZoneNone};
    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;
    CSLayerPage* page = nullptr;

private:
    void Record(const char16_t* labelKey);
    // The layer whose blend menu is open: the pointer leaves the row to reach the menu.
    COVLayer* blendMenuLayer_ = nullptr;
};

class CSLayerPage : public CSTabPage {
public:
    explicit CSLayerPage(const char16_t* title = u"layers");
    ~CSLayerPage() override;

    // Builds the list, the button strip ("layertool.png") and the new-layer menu; false when a
    // sprite cannot be made or the strip has fewer than ten cells.
    bool OnCreate() override;
    void SetRect(int x, int y, int w, int h) override;
    void ReleaseBuffers(bool release) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;

    // Rebuilds the rows and selects the current layer's row; false without a document. Takes the
    // list's lock, then the document lock (the order of the list's drawing): never call it while
    // holding the document lock.
    bool RefreshList();
    void UpdateButtons();

    void ShowNewLayerMenu();
    void NewBlankLayer();
    void LoadLayerFromFile();
    // Decodes an image file into a new top layer named after the file; false (nothing changed)
    // when the file cannot be decoded or the document is full.
    bool AddLayerFromFile(const std::filesystem::path& path);
    void DeleteLayer();
    void MergeDown();
    void RenameLayer();
    void SaveLayer();
    void MoveLayer(bool up);

    void SetDocument(COVDoc* doc);
    void SetHistory(HistoryStore* store);

    CPanelSprite buttonPanel;
    ImageList buttonIcons;
    CSMenu newLayerMenu;
    CSLayerList layerList;
    COVDoc* document = nullptr;
    HistoryStore* history = nullptr;

    // The editor page's hooks; each may be empty.
    std::function<void()> dropTool;       // drops the current tool unless it is busy
    std::function<void()> pasteAsLayer;   // the page's paste-as-layer command
    std::function<void(COVLayer*)> saveLayer;  // the save dialog, with the layer's name proposed

    // The name prompt, the file dialog, the clipboard question and the layer export come from the
    // services (namePrompt, openImageFile, clipboardHasLayerSource, layerExporter); an empty one
    // leaves its button doing nothing (paste greyed).

    void DropTool();
    // Records a step with the text of labelKey when a history store is set.
    void Record(int kind, const char16_t* labelKey);

private:
    bool RoomForLayer();
};
