// Free rotation (CRotate) and lens distortion correction (CBarrelDistort) of one Bgra16 image, with
// the optional crop to the largest centred rectangle whose tested pixels are all opaque.
//
// Both run on the whole image on the calling thread (the algorithm thread, or a parent's step) and
// share no state between objects. Their 24-byte blocks are stored in history steps 8 and 10 and
// replayed by schemes, so the layouts below are fixed and every value is checked before a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithm.h"

#pragma pack(push, 1)
struct RotateParams {
    uint16_t size;  // 24
    uint8_t reserved0[6];
    double angle;  // radians, clockwise on screen
    int32_t crop;  // not 0: crop to the largest centred rectangle without transparent corners
    uint8_t reserved1[4];
};

struct BarrelDistortParams {
    uint16_t size;  // 24
    uint8_t reserved0[6];
    double amount;  // -1 .. 1; positive bows straight lines outward, as barrel distortion does, so
                    // it corrects pincushion distortion; negative bows them inward, correcting barrel
    int32_t crop;   // as for RotateParams
    uint8_t reserved1[4];
};
#pragma pack(pop)
static_assert(sizeof(RotateParams) == 24);
static_assert(offsetof(RotateParams, angle) == 8 && offsetof(RotateParams, crop) == 16);
static_assert(sizeof(BarrelDistortParams) == 24);
static_assert(offsetof(BarrelDistortParams, amount) == 8 && offsetof(BarrelDistortParams, crop) == 16);

// Blocks as the dialogs fill them: whole degrees converted with the dialog's pi, and a slider value
// of -100..100 divided by -100.
RotateParams MakeRotateParams(double radians, bool crop);
RotateParams MakeRotateParamsFromDegrees(int degrees, bool crop);
BarrelDistortParams MakeBarrelDistortParams(double amount, bool crop);

// Values a replayed block may hold: a finite angle; a finite amount with |amount| <= 1.
bool RotateParamsValid(const RotateParams& block);
bool BarrelDistortParamsValid(const BarrelDistortParams& block);

// The bilinear sample of the design at (sx, sy): the two indices of each axis are trunc(s) and the
// neighbour away from zero, weights in 1/256; a source pixel outside the image counts as 0 in all
// channels. With opaqueInside, samples inside the source count with alpha 65535.
Bgra16Pixel SampleSignedBilinear(const PixelBuffer* src, double sx, double sy, bool opaqueInside);

// Rectangle [left, right) x [top, bottom) of the crop search.
struct CropRect {
    int left, top, right, bottom;
};

// The crop search shared by both algorithms: the candidate of half-diagonal e for an output of
// width x height, and the bisection. withEdgeMiddles also tests the four edge middles. Returns false
// when no candidate passes (the image has no opaque centre); the rectangle is then untouched.
CropRect CropCandidate(int width, int height, double e);
bool FindOpaqueCrop(const PixelBuffer* image, bool withEdgeMiddles, CropRect* rect);

// Replaces image by its rect, reusing the block when the byte count is unchanged. False when the
// copy cannot be allocated (the image is then unchanged).
bool CropBgra16InPlace(PixelBuffer* image, const CropRect& rect);

class CRotate : public CAlgorithm {
public:
    // params: a RotateParams (copied, at most 24 bytes). 0 for a missing block, a non-finite angle,
    // an empty source or a failed allocation; the destination then holds no partial result.
    int Run() override;
    // Crops the destination to the largest centred rectangle with opaque corners; false when the
    // cropped image cannot be allocated. An image without any passing candidate stays uncropped.
    bool CropToOpaque();

    // Output canvas for a W x H source turned by angle (each side at least 1).
    static void CanvasSize(int width, int height, double angle, int64_t* outWidth, int64_t* outHeight);

    RotateParams block{};
    double sine = 0.0;
    double cosine = 0.0;
};

class CBarrelDistort : public CAlgorithm {
public:
    // params: a BarrelDistortParams (copied, at most 24 bytes). 0 for a missing block, an amount that
    // is not finite or outside -1..1, an empty source or a failed allocation.
    int Run() override;
    // As CRotate::CropToOpaque, testing the edge middles as well.
    bool CropToOpaque();

    BarrelDistortParams block{};
};
