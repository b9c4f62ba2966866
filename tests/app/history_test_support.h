// Documents and a deterministic edit sequence for the undo history tests: every edit changes the
// document and names the step that records it, so a replay can be compared with a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/contracts/history_store.h"
#include "core/block_stream.h"
#include "core/document.h"
#include "core/document_fixtures.h"

// What a replay restores, exactly: the size, the current layer and every layer's attributes and
// pixels (ids apart, which a fresh document numbers its own way).
inline std::vector<uint8_t> Snapshot(const COVDoc& doc)
{
    std::vector<uint8_t> bytes;
    auto put = [&](const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    };
    put(&doc.width, 4);
    put(&doc.height, 4);
    put(&doc.currentLayer, 4);
    for (const auto& layer : doc.layers) {
        put(&layer->x, 4);
        put(&layer->y, 4);
        put(layer->name, sizeof layer->name);
        put(&layer->opacity, 1);
        put(&layer->blendMode, 1);
        put(&layer->visible, 1);
        put(&layer->positioned, 4);
        put(&layer->pixels.width, 4);
        put(&layer->pixels.height, 4);
        if (layer->pixels.data)
            put(layer->pixels.data, static_cast<size_t>(layer->pixels.byteCount));
    }
    return bytes;
}

// Where two snapshots first differ, for failure messages ("same" when they do not).
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    return a.size() == b.size() ? "same" : "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

inline bool MakeThreeLayerDoc(COVDoc* doc)
{
    return AddFlatLayer(doc, 40, 30, Px(1000, 2000, 3000)) && AddFlatLayer(doc, 20, 10, Px(5, 6, 7, 40000), u"two") &&
           AddFlatLayer(doc, 12, 16, Px(9, 9, 9), u"three");
}

struct Edit {
    int kind;
    int layer;
    StepRect rect;
};

// Edit number n of a fixed sequence that cycles through every kind of step.
inline Edit ApplyEdit(COVDoc* doc, int n)
{
    const int layer = n % doc->LayerCount();
    COVLayer* target = doc->layers[static_cast<size_t>(layer)].get();
    const uint16_t value = static_cast<uint16_t>(n * 2654435761u >> 16);
    switch (n % 4) {
    case 0:  // a whole layer repainted
        for (int y = 0; y < target->pixels.height; ++y)
            for (int x = 0; x < target->pixels.width; ++x)
                Bgra16Row(&target->pixels, y)[x] = Px(static_cast<uint16_t>(value + x), static_cast<uint16_t>(y * 31), value);
        return {kStepLayer, layer, {}};
    case 1: {  // a brush stroke in a rectangle
        const StepRect rect{1, 2, std::min(5 + n % 7, target->pixels.width), std::min(4 + n % 5, target->pixels.height)};
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                Bgra16Row(&target->pixels, y)[x] = Px(value, static_cast<uint16_t>(x * y), 7, static_cast<uint16_t>(30000 + n));
        return {kStepLayerRect, layer, rect};
    }
    case 2:  // layer attributes
        target->opacity = static_cast<uint8_t>(n * 13);
        target->x = n - 7;
        target->y = -n;
        target->name[0] = static_cast<char16_t>(u'A' + n % 26);
        target->visible = static_cast<uint8_t>(n & 1);
        doc->SetCurrentLayer((n / 2) % doc->LayerCount());
        return {kStepAttributes, -1, {}};
    default: {  // a new layer on top
        ScopedPixelBuffer image;
        MakeFlatBgra16(image, 8 + n % 5, 6, Px(value, 1, 2));
        if (doc->LayerCount() < 6)
            doc->AddLayer(image, u"added", -1);
        else
            doc->DeleteLayer(doc->LayerCount() - 1);
        return {kStepDocument, -1, {}};
    }
    }
}

inline bool RecordEdit(HistoryStore* store, const Edit& edit, int n)
{
    const std::u16string label = u"step " + std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    return store->AddHistoryStep(edit.kind, edit.layer, label.c_str(), false, 0, &edit.rect, sizeof edit.rect);
}
