// Camera RAW files through LibRaw: development into the working format, the camera's embedded
// preview, and the extension check that guards every LibRaw use.
//
// LibRaw is not re-entrant. Every LibRaw call sequence in the process runs under LibRawLock(), a
// recursive mutex because callers hold it around a whole operation that takes it again inside.
// LibRawLock is taken with no other engine lock held, and nothing else is locked while it is held.
// Each operation builds its own LibRaw object and destroys it before returning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/pixel_buffer.h"

// The one process-wide lock around LibRaw.
std::recursive_mutex& LibRawLock();

// True when the name ends in one of the 15 extensions LibRaw is used for (".nef", ".cr2", ".crw",
// ".orf", ".mrw", ".raf", ".pef", ".dcr", ".srf", ".erf", ".dng", ".raw", ".arw", ".rw2", ".srw"),
// in any case. The search for the dot stops at the last '/'.
bool IsRawFileName(std::string_view path);

// Develops the RAW file (camera white balance, Adobe RGB primaries, AHD interpolation, clipped
// highlights) into `buffer` as linear Bgra16 in sensor orientation, alpha 0xFFFF. False (buffer
// untouched) when the extension is refused, LibRaw cannot open, unpack or develop the file, or the
// buffer cannot be allocated. Takes LibRawLock.
// *flip (when given) receives LibRaw's flip of the file, which DevelopRawFile does not apply.
bool DevelopRawFile(const std::filesystem::path& path, PixelBuffer* buffer, int* flip = nullptr);

// What LibRaw reports about a file after opening it (no unpacking).
struct RawFileFacts {
    std::string make, model;
    float flashUsed = 0, canonEv = 0, isoSpeed = 0, shutter = 0, aperture = 0, focalLength = 0;
    uint16_t width = 0, height = 0;
    uint32_t gps[32] = {};       // LibRaw's gpsdata words
    int64_t timestamp = 0;       // seconds since 1970
    int flip = 0;                // how the camera was held (picture_orientation.h: OrientationOfRawFlip)
};
// False when the extension is refused or LibRaw cannot open the file. Takes LibRawLock.
bool ReadRawFileFacts(const std::filesystem::path& path, RawFileFacts* facts);

// Kinds of an embedded preview.
constexpr uint32_t kRawPreviewOther = 0;
constexpr uint32_t kRawPreviewJpeg = 1;
constexpr uint32_t kRawPreviewBitmap = 2;

// A copy of the camera's embedded preview: a JPEG stream (kind 1) or a bitmap (kind 2: u16 width,
// u16 height little-endian, then RGB triples top-down). Null when the extension is refused, the
// file cannot be opened or has no preview, or the copy cannot be allocated. Takes LibRawLock.
// *flip (when given) receives LibRaw's flip of the file: the preview is stored unturned too.
std::unique_ptr<uint8_t[]> ReadRawThumbnail(const std::filesystem::path& path, uint32_t* length, uint32_t* kind,
                                            int* flip = nullptr);
