// The text tool's layer: a COVLayer that also carries its text and its text settings. The document
// code creates one wherever a stored or copied layer has typeFlags 1; the text is rendered into the
// layer's pixels by the text tool.
#pragma once

#include <cstdint>

#include "core/document.h"

constexpr int kTextLayerTextBytes = 2050;      // 1025 UTF-16 units, terminator included
constexpr int kTextLayerTextUnits = kTextLayerTextBytes / 2;
constexpr int kTextLayerSettingsBytes = 224;   // the stored settings record
constexpr int kTextFaceUnits = 64;             // face name, terminator included

// Ranges the tool works in; a stored style outside them is brought back before use.
constexpr int kTextSizeMin = 1;
constexpr int kTextSizeMax = 256;
constexpr int kTextSpacingMin = -10;
constexpr int kTextSpacingMax = 70;
constexpr int kTextAlignLeft = 0;
constexpr int kTextAlignCentre = 1;
constexpr int kTextAlignRight = 2;

// The style of a text layer. Stored as 224 little-endian bytes (in the project file and the undo
// store); the padding and reserved bytes are carried unchanged so that a record read and written
// again keeps every byte.
struct TextSettings {
    char16_t face[kTextFaceUnits] = {};   // 0
    int32_t size = 20;                    // 128: pixels
    uint8_t bold = 0;                     // 132
    uint8_t italic = 0;                   // 133
    uint8_t underline = 0;                // 134
    uint8_t alignment = 0;                // 135: 0 left, 1 centre, 2 right
    uint16_t colour[4] = {0, 0, 0, 0xFFFF};  // 136: B, G, R, A (alpha not drawn)
    int32_t lineSpacing = 20;             // 144: percent of the line height added after a line
    uint8_t antialias = 1;                // 148
    uint8_t padding149[3] = {};           // 149
    int32_t charset = 0;                  // 152: stored, not used for drawing here
    uint8_t reserved[64] = {};            // 156
    uint8_t padding220[4] = {};           // 220

    bool operator==(const TextSettings&) const = default;
};

namespace text_settings_layout {
constexpr int kFace = 0;
constexpr int kSize = 128;
constexpr int kBold = 132;
constexpr int kItalic = 133;
constexpr int kUnderline = 134;
constexpr int kAlignment = 135;
constexpr int kColour = 136;
constexpr int kLineSpacing = 144;
constexpr int kAntialias = 148;
constexpr int kPadding149 = 149;
constexpr int kCharset = 152;
constexpr int kReserved = 156;
constexpr int kPadding220 = 220;
static_assert(kPadding220 + 4 == kTextLayerSettingsBytes);
static_assert(kFace + 2 * kTextFaceUnits == kSize && kReserved + 64 == kPadding220);
}  // namespace text_settings_layout

// Field by field from and to the 224 stored bytes.
void ReadTextSettings(const uint8_t bytes[kTextLayerSettingsBytes], TextSettings* out);
void WriteTextSettings(const TextSettings& settings, uint8_t bytes[kTextLayerSettingsBytes]);
// True when every field the tool uses lies in its range and the face is terminated.
bool TextSettingsInRange(const TextSettings& settings);
// Brings a style from a file or the settings store into range: size clamped to 1..256, line spacing
// to -10..70, an alignment above 2 becomes left, a flag byte other than 0 becomes 1, and the face
// is cut to 63 units with its terminator. Colour, charset and the carried bytes stay.
void ClampTextSettings(TextSettings* settings);

class CTextLayer : public COVLayer {
public:
    CTextLayer();

    // The layer record and pixels, then the text block and the settings block. False when the
    // layer fails or either block is short; a text read from a file is always terminated.
    bool Serialize(BlockStream* file, bool load) override;
    // The layer, and the text and settings when other is a text layer.
    bool CopyFrom(const COVLayer* other) override;

    char16_t text[kTextLayerTextUnits] = {};
    TextSettings settings;
};
