// What the restoration and sharpening dialog tests share: a photo-like layer large enough for the
// filters to change it, and running an algorithm on the original layer with a stored step's
// bytes, as a replay does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/algorithm.h"
#include "tests/dialogs/filter_dialog_fixture.h"

class RestoreDialogTest : public FilterDialogTest {
public:
    // Replaces the one layer by a width x height picture with gradients, sharp edges and noise, and
    // starts a fresh history for it.
    void UsePhoto(int width, int height)
    {
        PixelBuffer* layer = Layer();
        FreePixelBuffer(layer);
        ASSERT_TRUE(AllocBgra16Buffer(layer, width, height));
        uint32_t seed = 12345;
        for (int y = 0; y < height; ++y) {
            Bgra16Pixel* row = Bgra16Row(layer, y);
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>((seed >> 16) & 0x7FF) - 1024;
                const bool block = ((x / 13) + (y / 11)) % 3 == 0;
                const int base = 6000 + x * 40000 / width + (block ? 18000 : 0);
                auto clamp = [](int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); };
                row[x].r = clamp(base + noise);
                row[x].g = clamp(base * 3 / 4 + y * 9000 / height - noise / 2);
                row[x].b = clamp(base / 2 + (block ? 12000 : 0) + noise / 3);
                row[x].a = 65535;
            }
        }
        doc_.width = width;
        doc_.height = height;
        original_.assign(layer->data, layer->data + layer->byteCount);
        ASSERT_TRUE(history_.CreateHistoryFile(&doc_));
    }

    // The original layer copied into a buffer of its own.
    void OriginalCopy(PixelBuffer* out)
    {
        ASSERT_TRUE(AllocBgra16Buffer(out, Layer()->width, Layer()->height));
        std::memcpy(out->data, original_.data(), original_.size());
    }

    // Runs algorithm on the original layer with a copy of the stored bytes as its block; true when
    // it succeeded and its result equals the layer byte for byte.
    bool ReplayEqualsLayer(CAlgorithm& algorithm, const uint8_t* bytes, int32_t size)
    {
        std::vector<uint8_t> params(bytes, bytes + size);
        return RunEqualsLayer(algorithm, params.data());
    }
    bool RunEqualsLayer(CAlgorithm& algorithm, void* params)
    {
        ScopedPixelBuffer source, destination;
        OriginalCopy(source);
        algorithm.source = source;
        algorithm.destination = destination;
        algorithm.params = params;
        if (algorithm.Run() != 1) {
            ADD_FAILURE() << "the replay failed";
            return false;
        }
        return destination->byteCount == Layer()->byteCount &&
               std::memcmp(destination->data, Layer()->data, static_cast<size_t>(Layer()->byteCount)) == 0;
    }

    // The last step, checked to be a replayable one of that id and size; null when it is not.
    const uint8_t* RecordedStep(int countBefore, uint16_t stepId, int32_t size)
    {
        EXPECT_EQ(history_.Count(), countBefore + 1);
        if (history_.Count() != countBefore + 1)
            return nullptr;
        const HistoryStep& step = history_.Steps().back();
        EXPECT_EQ(step.replayable, 1);
        EXPECT_EQ(step.stepId, stepId);
        EXPECT_EQ(step.paramSize, size);
        return step.stepId == stepId && step.paramSize == size ? step.Parameters() : nullptr;
    }
};
