#include "core/text_layer.h"

#include <algorithm>
#include <cstring>

#include "core/block_stream.h"
#include "core/byte_io.h"

namespace tsl = text_settings_layout;

void ReadTextSettings(const uint8_t bytes[kTextLayerSettingsBytes], TextSettings* out)
{
    for (int i = 0; i < kTextFaceUnits; ++i)
        out->face[i] = static_cast<char16_t>(LoadLE16(bytes + tsl::kFace + 2 * i));
    out->size = LoadLE32s(bytes + tsl::kSize);
    out->bold = bytes[tsl::kBold];
    out->italic = bytes[tsl::kItalic];
    out->underline = bytes[tsl::kUnderline];
    out->alignment = bytes[tsl::kAlignment];
    for (int i = 0; i < 4; ++i)
        out->colour[i] = LoadLE16(bytes + tsl::kColour + 2 * i);
    out->lineSpacing = LoadLE32s(bytes + tsl::kLineSpacing);
    out->antialias = bytes[tsl::kAntialias];
    std::memcpy(out->padding149, bytes + tsl::kPadding149, sizeof out->padding149);
    out->charset = LoadLE32s(bytes + tsl::kCharset);
    std::memcpy(out->reserved, bytes + tsl::kReserved, sizeof out->reserved);
    std::memcpy(out->padding220, bytes + tsl::kPadding220, sizeof out->padding220);
}

void WriteTextSettings(const TextSettings& s, uint8_t bytes[kTextLayerSettingsBytes])
{
    for (int i = 0; i < kTextFaceUnits; ++i)
        StoreLE16(bytes + tsl::kFace + 2 * i, static_cast<uint16_t>(s.face[i]));
    StoreLE32(bytes + tsl::kSize, static_cast<uint32_t>(s.size));
    bytes[tsl::kBold] = s.bold;
    bytes[tsl::kItalic] = s.italic;
    bytes[tsl::kUnderline] = s.underline;
    bytes[tsl::kAlignment] = s.alignment;
    for (int i = 0; i < 4; ++i)
        StoreLE16(bytes + tsl::kColour + 2 * i, s.colour[i]);
    StoreLE32(bytes + tsl::kLineSpacing, static_cast<uint32_t>(s.lineSpacing));
    bytes[tsl::kAntialias] = s.antialias;
    std::memcpy(bytes + tsl::kPadding149, s.padding149, sizeof s.padding149);
    StoreLE32(bytes + tsl::kCharset, static_cast<uint32_t>(s.charset));
    std::memcpy(bytes + tsl::kReserved, s.reserved, sizeof s.reserved);
    std::memcpy(bytes + tsl::kPadding220, s.padding220, sizeof s.padding220);
}

bool TextSettingsInRange(const TextSettings& s)
{
    const auto flag = [](uint8_t b) { return b <= 1; };
    return s.size >= kTextSizeMin && s.size <= kTextSizeMax && s.lineSpacing >= kTextSpacingMin &&
           s.lineSpacing <= kTextSpacingMax && s.alignment <= kTextAlignRight && flag(s.bold) && flag(s.italic) &&
           flag(s.underline) && flag(s.antialias) &&
           std::find(s.face, s.face + kTextFaceUnits, u'\0') != s.face + kTextFaceUnits;
}

void ClampTextSettings(TextSettings* s)
{
    s->size = std::clamp(s->size, kTextSizeMin, kTextSizeMax);
    s->lineSpacing = std::clamp(s->lineSpacing, kTextSpacingMin, kTextSpacingMax);
    if (s->alignment > kTextAlignRight)
        s->alignment = kTextAlignLeft;
    for (uint8_t* flag : {&s->bold, &s->italic, &s->underline, &s->antialias})
        *flag = *flag ? 1 : 0;
    s->face[kTextFaceUnits - 1] = 0;
}

CTextLayer::CTextLayer()
{
    typeFlags |= kLayerIsText;
}

bool CTextLayer::Serialize(BlockStream* file, bool load)
{
    if (!COVLayer::Serialize(file, load))
        return false;
    uint8_t bytes[kTextLayerTextBytes];
    uint8_t record[kTextLayerSettingsBytes];
    if (load) {
        if (file->Read(bytes, sizeof bytes) != sizeof bytes || file->Read(record, sizeof record) != sizeof record) {
            FreeImages();
            return false;
        }
        for (int i = 0; i < kTextLayerTextUnits; ++i)
            text[i] = static_cast<char16_t>(LoadLE16(bytes + 2 * i));
        text[kTextLayerTextUnits - 1] = 0;
        ReadTextSettings(record, &settings);
        return true;
    }
    for (int i = 0; i < kTextLayerTextUnits; ++i)
        StoreLE16(bytes + 2 * i, static_cast<uint16_t>(text[i]));
    WriteTextSettings(settings, record);
    return file->Write(bytes, sizeof bytes) && file->Write(record, sizeof record);
}

bool CTextLayer::CopyFrom(const COVLayer* other)
{
    if (!COVLayer::CopyFrom(other))
        return false;
    const auto* source = dynamic_cast<const CTextLayer*>(other);
    if ((other->typeFlags & kLayerIsText) && source) {
        std::memcpy(text, source->text, sizeof text);
        settings = source->settings;
    }
    return true;
}
