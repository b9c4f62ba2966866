// The parameter pages' mask-level curve (CMaskLevelBox): a curve box that starts as the identity
// and shows the finished mask behind the curve, and the steps that map a run's alphas through it.
//
// Threads: UI thread, except PreparePreview, which a page calls under the image lock from the run's
// completion; TakePreview hands that preview over on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"
#include "dialogs/curve_box.h"

constexpr int kMaskLevelCurveId = 1007;
// Posted by a parameter page to itself: hand the new mask preview to the curve box.
constexpr int32_t SM_MASK_LEVEL_PREVIEW = 10140;
constexpr int kMaskLevelPreviewSide = 512;

std::vector<uint16_t> IdentityLevelTable();
// The 8-bit form of a 65536-entry curve: entry j is the high byte of table[257 j]; identity for a
// table of the wrong size.
std::array<uint8_t, 256> MaskLevelTable(const std::vector<uint16_t>& table);
// Every alpha of a 16-bit image through the table (nothing for a table of the wrong size).
void ApplyMaskLevelTable(PixelBuffer* working, const std::vector<uint16_t>& table);
// The mask preview's size: the longer side 512, the other in proportion, at least 1.
void MaskLevelPreviewSize(int width, int height, int* previewWidth, int* previewHeight);
// The preview of the mask: the image scaled to that size with every B, G, R set to its alpha.
bool BuildMaskLevelPreview(const PixelBuffer* working, PixelBuffer* preview);

// The curve box with its identity start and the mask preview behind it.
class CMaskLevelBox : public CCurveBox {
public:
    bool Make(CSprite* parent, const RECT& place);
    // Builds the preview into pending (no sprite lock: the caller may hold the image lock).
    void PreparePreview(const PixelBuffer* working);
    // Hands a prepared preview to the box and builds its histograms.
    void TakePreview();

private:
    ScopedPixelBuffer preview;
    ScopedPixelBuffer pending;
    bool pendingReady = false;
};
