#include "core/text_layer.h"

#include <cstring>

#include "core/block_stream.h"
#include "core/byte_io.h"

CTextLayer::CTextLayer()
{
    typeFlags |= kLayerIsText;
}

bool CTextLayer::Serialize(BlockStream* file, bool load)
{
    if (!COVLayer::Serialize(file, load))
        return false;
    constexpr int kUnits = kTextLayerTextBytes / 2;
    uint8_t bytes[kTextLayerTextBytes];
    if (load) {
        if (file->Read(bytes, sizeof bytes) != sizeof bytes ||
            file->Read(settings, sizeof settings) != sizeof settings) {
            FreeImages();
            return false;
        }
        for (int i = 0; i < kUnits; ++i)
            text[i] = static_cast<char16_t>(LoadLE16(bytes + 2 * i));
        text[kUnits - 1] = 0;
        return true;
    }
    for (int i = 0; i < kUnits; ++i)
        StoreLE16(bytes + 2 * i, static_cast<uint16_t>(text[i]));
    return file->Write(bytes, sizeof bytes) && file->Write(settings, sizeof settings);
}

bool CTextLayer::CopyFrom(const COVLayer* other)
{
    if (!COVLayer::CopyFrom(other))
        return false;
    const auto* source = dynamic_cast<const CTextLayer*>(other);
    if ((other->typeFlags & kLayerIsText) && source) {
        std::memcpy(text, source->text, sizeof text);
        std::memcpy(settings, source->settings, sizeof settings);
    }
    return true;
}
