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
// The file functions and the conversions (plugin_exchange.cpp) use only the engine; the parts that
// open pages and end the program (plugin_mode.cpp) run on the UI thread with the main window.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/pixel_buffer.h"

class CMaskPage;
class CSEditPage;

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
// ((x + 0.055) / 1.055) ^ 2.4; times 65535, clamped and truncated.
uint16_t SrgbToLinear16(uint16_t sample);
// Linear light to sRGB: x below 0.0031308 becomes 12.92 x, above it 1.055 x ^ (1 / 2.4) - 0.055;
// times 65535, clamped and truncated (so white comes back as 0xFFFE).
uint16_t LinearToSrgb16(uint16_t sample);
// The decode table: SrgbToLinear16 of every sample value, built once.
const std::array<uint16_t, 65536>& HostSampleDecodeTable();

// A host pixel (sRGB samples r, g, b and alpha a) in the working format: decoded, then into the
// working primaries R = 0.715146 r + 0.284856 g, G = g, B = 0.958839 b + 0.041166 g.
Bgra16Pixel HostToWorkingPixel(uint16_t r, uint16_t g, uint16_t b, uint16_t a);
// A working pixel back to the host: r = R + (R - G) 0.39832, b = B + (B - G) 0.0429289, g = G,
// each encoded with LinearToSrgb16; the result holds the host's sRGB samples in the same b, g, r,
// a fields. Alpha passes unchanged.
Bgra16Pixel WorkingToHostPixel(Bgra16Pixel pixel);

struct ExchangeImage {
    ScopedPixelBuffer pixels;  // Bgra16, working format
    int channels = 0;          // as the file had them: 3 or 4
};

// Reads an exchange file from `file`, whose real size is `fileSize` bytes. The header must give a
// width and height of at least 1, 3 or 4 channels, a picture a pixel buffer can hold, and rows that
// the file really contains; anything after the rows is ignored. False with *error otherwise, and
// on a short read; *image then holds no pixels.
bool ReadExchangeStream(std::FILE* file, uint64_t fileSize, ExchangeImage* image, std::string* error);
// Opens `path` (a regular file) and reads it as above. The file is not deleted here.
bool ReadExchangeFile(const std::filesystem::path& path, ExchangeImage* image, std::string* error);
// Writes `image` (Bgra16, working format) as an exchange file with 4 channels. The new contents go
// to a temporary file renamed over `path` when every byte is on disk: false with *error (and the
// old file, if any, unchanged) on any failure. *folderNotWritable (when given) tells whether the
// failure was the folder refusing the temporary or its name, which a writable file alone cannot
// make up for.
bool WriteExchangeFile(const std::filesystem::path& path, const PixelBuffer* image, std::string* error,
                       bool* folderNotWritable = nullptr);

// ---- The plug-in run (UI thread; plugin_mode.cpp) ----

// Reads the main window's exchange file into *image (Bgra16) and deletes the file; sets the
// window's PSD write-back flag for a 3-channel picture in modes 2 and 3. False (file kept, reason
// logged) when there is no main window or the file cannot be read.
bool ReadPluginExchangeFile(PixelBuffer* image);
// Writes image back to the exchange file and ends the program (exit code 0). When it cannot be
// written, "unexpect" is shown, the program goes on and the result is false.
bool WritePluginExchangeFile(const PixelBuffer* image);
// Writes image as a layered PSD file beside the exchange file (its path followed by ".24bit.psd")
// and ends the program; on failure "unexpect", the program goes on, false.
bool WritePluginPsd(const PixelBuffer* image);
// Mode 1: the exchange picture as the one layer ("pluginLayer") of a new host editor page.
// "unexpect" when the file cannot be read.
void OpenPluginLayer();
// Modes 2 and 3: the exchange picture in a cut-out page of kind mode - 2, through the installed
// opener. "unexpect" when the file cannot be read or no page could be opened.
void OpenPluginMaskPage();
// Opens a cut-out page on a 16-bit picture (kind 0 chroma key, 1 inside/outside); false when no
// page was opened. Installed by the cut-out pages; OpenPluginMaskPage fails while it is empty.
std::function<bool(const PixelBuffer& source16, int kind)>& PluginMaskPageOpener();
// What a confirmed cut-out does in plug-in mode, given the page's result image: no image, or
// nothing cut away (every alpha 0xFFFF), ends the program without writing; otherwise the result is
// written (the PSD file when the flag is set, else the exchange file) and the program ends. 1 when
// the program ends, 0 when the write failed and the page stays.
int FinishPluginCutout(const PixelBuffer* result);
// The page's hand-back to the host: its picture (the base layer, or all layers composited when
// there are more) written through WritePluginExchangeFile.
void ApplyPageToHost(CSEditPage* page);
// The cut-out page's result callback in plug-in mode: FinishPluginCutout with the page's image.
int OnPluginMaskDone(CMaskPage* page);
// Installs ApplyPageToHost as the editor pages' hand-back and, unless one is installed already,
// the cut-out pages as the plug-in modes' page opener (OnPluginMaskDone as their callback).
void InstallPluginModeHooks();
