// The document of an editor page: a stack of 16-bit layers over a base layer that fixes the
// document's size, an 8-bit selection and the stored masks.
//
// Locks: the document lock (`COVDoc::lock`) is taken by Clear, ClearLayers, the document block's
// reading and writing and MergeLayerDown while it replaces the two layers; a layer's lock while its
// buffers are freed or it is serialised. The document lock is always taken before a layer's lock.
// Everything else takes no lock: callers change a document from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

class BlockStream;

constexpr int kLayerNameLength = 32;    // UTF-16 units, terminator included
constexpr int kDocPathLength = 1024;

// Blend mode values of COVLayer::blendMode (3 and 4 are not offered; they and values above 10
// blend like normal).
constexpr uint8_t kBlendNormal = 0;
constexpr uint8_t kBlendDarken = 1;
constexpr uint8_t kBlendLighten = 2;
constexpr uint8_t kBlendMultiply = 5;
constexpr uint8_t kBlendScreen = 6;
constexpr uint8_t kBlendOverlay = 7;
constexpr uint8_t kBlendHardLight = 8;
constexpr uint8_t kBlendSoftLight = 9;
constexpr uint8_t kBlendDifference = 10;

// typeFlags bit 0: the layer is a CTextLayer.
constexpr uint32_t kLayerIsText = 1;

// Source of layer ids: every constructed layer takes its value and increments it.
extern std::atomic<uint32_t> LayerCounter;

class COVLayer {
public:
    COVLayer();
    virtual ~COVLayer();
    COVLayer(const COVLayer&) = delete;
    COVLayer& operator=(const COVLayer&) = delete;

    // Writes the layer record and its packed pixels, or reads them (the layer mask is not stored).
    // False on a write failure, a bad record or short data; a failed read leaves no buffers.
    virtual bool Serialize(BlockStream* file, bool load);
    // Copies pixels, mask (when other has one) and attributes, not id or typeFlags. False when a
    // buffer cannot be allocated.
    virtual bool CopyFrom(const COVLayer* other);

    // Shrinks the layer to the bounding box of its pixels with alpha above 0 and moves it so the
    // content stays in place. The base layer (positioned 0) is left alone. False without pixels or
    // when the new buffer cannot be allocated.
    bool TrimToContent();
    // Frees the layer mask and the pixels under the layer lock.
    void FreeImages();

    int32_t x = 0;
    int32_t y = 0;
    PixelBuffer mask;
    char16_t name[kLayerNameLength] = {};
    uint8_t opacity = 255;
    uint8_t blendMode = kBlendNormal;
    uint8_t visible = 1;
    int32_t positioned = 1;
    uint32_t typeFlags = 0;
    uint32_t id;
    std::recursive_mutex lock;
    PixelBuffer pixels;
};

// One stored mask of the masks panel.
struct DocMask {
    DocMask();
    ~DocMask();
    DocMask(const DocMask&) = delete;
    DocMask& operator=(const DocMask&) = delete;

    PixelBuffer mask;
    char16_t name[kLayerNameLength] = {};
    int32_t x = 0;
    int32_t y = 0;
    PixelBuffer preview;          // thumbnail for the panel, never stored in files
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
};

// Frees the preview and the mask pixels and deletes the record.
void DeleteDocMask(DocMask* mask);

// Content box in a layer's own pixels: every pixel with alpha above 0 lies in
// [left, right) x [top, bottom). Without such a pixel: {width, height, 0, 0}.
struct LayerBox {
    int32_t left, top, right, bottom;
};
LayerBox FindContentBox(const PixelBuffer* pixels);

class COVDoc {
public:
    COVDoc();
    virtual ~COVDoc();
    COVDoc(const COVDoc&) = delete;
    COVDoc& operator=(const COVDoc&) = delete;

    // Writes or reads the document block (project files, undo steps, swap files). withExtras adds
    // the selection and the stored masks. A document the block cannot hold is refused before
    // anything is written; a failed read leaves the document as it was. Failures set lastError.
    virtual bool Serialize(BlockStream* file, bool load, bool withExtras);

    // Deletes layers and stored masks and frees the selection; dirty becomes 0. Path and size stay.
    void Clear();
    // Deletes the layers only; dirty becomes 0.
    void ClearLayers();

    int LayerCount() const { return static_cast<int>(layers.size()); }
    // Null when index is outside 0..count - 1.
    COVLayer* GetLayer(int index) const;
    // Null when there are no layers.
    COVLayer* GetCurrentLayer() const;
    // Clamps index to the layers (-1 without layers); dirty becomes 1 when the index changes.
    void SetCurrentLayer(int index);
    // Index of the layer whose pixels record is that very record, or -1.
    int FindLayerByImage(const PixelBuffer* buffer) const;

    // Adds a layer holding a copy of a Bgra16 image: the first becomes the base layer and fixes the
    // document's size, later ones are centred and inserted before index (-1 appends). False when
    // the image is empty or cannot be copied.
    bool AddLayer(const PixelBuffer* image, const char16_t* name, int index);
    // The same, taking image's pixels over instead of copying them; image is left empty. False,
    // with image untouched, when it is empty.
    bool AddLayerTaking(PixelBuffer* image, const char16_t* name, int index);
    // Removes and destroys one layer; an index outside the layers does nothing.
    void DeleteLayer(int index);

    // Makes dst a deep copy of src; the copies take fresh layer ids. False when a buffer cannot be
    // allocated or a layer type is unknown.
    static bool CopyFrom(COVDoc* dst, const COVDoc* src);
    // Merges layer index into the one below it. True and nothing happens unless 0 < index < count;
    // false when the merged layer cannot be allocated (the document is then unchanged).
    static bool MergeLayerDown(COVDoc* doc, int index);

    // Compositing (compositing.cpp). BlendLayer paints one layer onto a document-sized Bgra16
    // image at the layer's offset; Composite allocates dst at the document's size, fills it with
    // the background (B bits 0-15, G 16-31, R 32-47, A 48-63) and blends every visible layer.
    // Composite is false when dst cannot be allocated. CompositeRows fills only rows [first, end)
    // of a dst already allocated at the document's size, as Composite would; bands of rows may be
    // filled on different threads at once.
    void BlendLayer(PixelBuffer* dst, const COVLayer* layer) const;
    bool Composite(PixelBuffer* dst, uint64_t background) const;
    void CompositeRows(PixelBuffer* dst, uint64_t background, int64_t first, int64_t end) const;

    char16_t path[kDocPathLength] = {};
    // 1 while path only proposes a name for a document that no file holds yet (a merge, a pasted
    // picture): a file that lies there is not the document's own, so nothing is read from it and
    // nothing replaces it without asking. Cleared once the document is saved over at that path.
    int32_t pathIsProposal = 0;
    int32_t dirty = 0;
    std::vector<std::unique_ptr<COVLayer>> layers;
    PixelBuffer selection;
    std::vector<std::unique_ptr<DocMask>> masks;
    int32_t width = 0;
    int32_t height = 0;
    int32_t currentLayer = 0;
    mutable std::recursive_mutex lock;
    // Why the last Serialize failed (empty after success).
    std::string lastError;
};

// Makes an empty layer of the given stored type: a COVLayer for 0, a CTextLayer for 1, null for
// anything else.
std::unique_ptr<COVLayer> MakeLayerOfType(uint32_t typeFlags);
