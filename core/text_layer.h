// The text tool's layer: a COVLayer that also carries its text and its text settings. The document
// code creates one wherever a stored or copied layer has typeFlags 1; the text is rendered into the
// layer's pixels by the text tool.
#pragma once

#include <cstdint>

#include "core/document.h"

constexpr int kTextLayerTextBytes = 2050;      // 1025 UTF-16 units, terminator included
constexpr int kTextLayerSettingsBytes = 224;   // the text tool's settings record, kept opaque here

class CTextLayer : public COVLayer {
public:
    CTextLayer();

    // The layer record and pixels, then the text block and the settings block. False when the
    // layer fails or either block is short; a text read from a file is always terminated.
    bool Serialize(BlockStream* file, bool load) override;
    // The layer, and the text and settings when other is a text layer.
    bool CopyFrom(const COVLayer* other) override;

    char16_t text[kTextLayerTextBytes / 2] = {};
    uint8_t settings[kTextLayerSettingsBytes] = {};
};
