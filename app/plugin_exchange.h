// Host plug-in mode: the program works as a filter for another application. The host writes the
// picture to an exchange file, runs "dorvantis i0 PATH" (or i1, i2 for the cut-out pages) and waits;
// the program reads the file, deletes it, lets the user work, writes the result back into the same
// path with 4 channels and ends with exit code 0. A host that finds no file after the exit knows
// the user left without a result.
//
// Exchange file, little-endian and packed: int32 width, int32 height, uint8 channels (3: R, G, B;
// 4: R, G, B, A), then height x width x channels uint16 samples, top row first, colour sRGB-encoded
// on 0..65535. Inside the program pixels are the linear 16-bit working format (BGRA).
//
// The file functions and the conversions here use only the engine; the parts that open pages and
// end the program are app/plugin_mode.h.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/pixel_buffer.h"

constexpr size_t kExchangeHeaderBytes = 9;
// Rows are read and written through a buffer of this size (16384 pixels of 4 channels).
constexpr size_t kExchangeRowBufferBytes = 131072;
// The exchange path must fit the program's 512-unit path field with its terminator.
constexpr size_t kExchangePathMaxUnits = 511;
// Suffix of the layered file a cut-out of a 3-channel picture is written to.
constexpr char kPluginPsdSuffix[] = ".24bit.psd";

// Plug-in modes (the main window's pluginMode): 1 edit as a layer, 2 chroma-key cut-out, 3
// inside/outside cut-out; every other nonzero mode starts without the album and opens nothing.
constexpr int kPluginEditLayer = 1;
constexpr int kPluginChromaKey = 2;
constexpr int kPluginInsideOutside = 3;
// A command line that starts with a double quote.
constexpr int kPluginQuotedCommand = 10;

// sRGB-encoded sample to linear light: x = s / 65535 below 0.0404499 becomes x / 12.92, above it
// ((x + 0.055) / 1.055) ^ 2.4; times 65535, clamped and rounded.
uint16_t SrgbToLinear16(uint16_t sample);
// Linear light to sRGB: x below 0.0031308 becomes 12.92 x, above it 1.055 x ^ (1 / 2.4) - 0.055;
// times 65535, clamped and rounded (white comes back as white).
uint16_t LinearToSrgb16(uint16_t sample);
// The decode table: SrgbToLinear16 of every sample value, built once.
const std::array<uint16_t, 65536>& HostSampleDecodeTable();

// A host pixel (sRGB samples r, g, b and alpha a) in the working format: decoded, then into the
// working primaries R = 0.715146 r + 0.284856 g, G = g, B = 0.958839 b + 0.041166 g, each rounded.
Bgra16Pixel HostToWorkingPixel(uint16_t r, uint16_t g, uint16_t b, uint16_t a);
// A working pixel back to the host: r = R + (R - G) 0.39832, b = B + (B - G) 0.0429289 (rounded),
// g = G, each encoded with LinearToSrgb16; the result holds the host's sRGB samples in the same b, g, r,
// a fields. Alpha passes unchanged.
Bgra16Pixel WorkingToHostPixel(Bgra16Pixel pixel);

struct ExchangeImage {
    ScopedPixelBuffer pixels;  // Bgra16, working format
    int channels = 0;          // as the file had them: 3 or 4
};

// Why an exchange file was not read, in the few cases a user can tell apart and act on; *error
// keeps the details for the log.
struct ExchangeReadFailure {
    enum class Kind {
        kNone,
        kMissing,       // no file at the path (nor a folder on the way to it)
        kNoAccess,      // the user may not read it
        kCannotRead,    // opening or reading failed otherwise; systemError says how
        kNotAFile,      // a folder, a pipe, a device
        kNotAPicture,   // the header is cut short or gives no picture the host could have meant
        kCutShort,      // a good header, but the file ends before its rows do
        kTooLarge,      // more than a pixel buffer holds
        kNoMemory,
    };
    Kind kind = Kind::kNone;
    int64_t width = 0;  // as the header gives them, where it was read
    int64_t height = 0;
    int systemError = 0;  // errno of kCannotRead
};

// Reads an exchange file from `file`, whose real size is `fileSize` bytes. The header must give a
// width and height of at least 1, 3 or 4 channels, a picture a pixel buffer can hold, and rows that
// the file really contains; anything after the rows is ignored. False with *error (and *failure,
// when given) otherwise, and on a short read; *image then holds no pixels.
bool ReadExchangeStream(std::FILE* file, uint64_t fileSize, ExchangeImage* image, std::string* error,
                        ExchangeReadFailure* failure = nullptr);
// Opens `path` (a regular file) and reads it as above. The file is not deleted here.
bool ReadExchangeFile(const std::filesystem::path& path, ExchangeImage* image, std::string* error,
                      ExchangeReadFailure* failure = nullptr);
// Writes `image` (Bgra16, working format) as an exchange file with 4 channels. The new contents go
// to a temporary file renamed over `path` when every byte is on disk: false with *error (and the
// old file, if any, unchanged) on any failure. *folderNotWritable (when given) tells whether the
// failure was the folder refusing the temporary or its name, which a writable file alone cannot
// make up for. A symbolic link at `path` is replaced, not followed; one that another user owns (or
// anything of another user's there) is refused, as is a device or a pipe. The new file has the
// mode new files get (0666 less the umask), never that of what was at the name. *written (when
// given) receives the new file's device and inode.
struct WrittenFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
bool WriteExchangeFile(const std::filesystem::path& path, const PixelBuffer* image, std::string* error,
                       bool* folderNotWritable = nullptr, WrittenFileIdentity* written = nullptr);
