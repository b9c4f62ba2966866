#include "formats/codecs/tiff/raster_image_tif.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/codecs/codec_stream_io.h"
#include "formats/codecs/raster_file.h"

namespace {

tmsize_t TiffStreamRead(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<CRasterFile*>(handle)->Read(buffer, 1, static_cast<size_t>(size)));
}

tmsize_t TiffStreamWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<CRasterFile*>(handle)->Write(buffer, 1, static_cast<size_t>(size)));
}

// A failed seek answers -1, which libtiff recognises, rather than a position it would trust.
toff_t TiffStreamSeek(thandle_t handle, toff_t offset, int origin)
{
    CRasterFile* stream = static_cast<CRasterFile*>(handle);
    const int64_t signedOffset = static_cast<int64_t>(offset);
    if (signedOffset > INT32_MAX || signedOffset < INT32_MIN)
        return static_cast<toff_t>(-1);
    if (!stream->Seek(static_cast<int32_t>(signedOffset), origin))
        return static_cast<toff_t>(-1);
    if (origin == SEEK_SET)
        return offset;
    const int32_t position = stream->Tell();
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int TiffStreamClose(thandle_t)
{
    return 0;
}

toff_t TiffStreamSize(thandle_t handle)
{
    const int32_t size = static_cast<CRasterFile*>(handle)->Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

int TiffStreamMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TiffStreamUnmap(thandle_t, void*, toff_t)
{
}

// libtiff's texts would name "TIFF IMAGE" on the terminal; the codec reports its own messages.
int QuietTiffHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Closes the handle on every path out of a codec call.
struct TiffHandle {
    TIFF*& tif;
    ~TiffHandle()
    {
        if (tif)
            TIFFClose(tif);
        tif = nullptr;
    }
};

int32_t ToInt(float value, int32_t fallback)
{
    if (!std::isfinite(value) || value > 1e9f || value < -1e9f)
        return fallback;
    return static_cast<int32_t>(value);
}

// Bytes of pixels (our block and libtiff's colour raster) a TIFF may decode to: Deflate expands a
// byte at most about 1032 times, and fax pages of blank rows more, which the floor covers.
constexpr int64_t kTiffBytesPerByte = 4096;
constexpr int64_t kTiffByteFloor = int64_t{64} << 20;

// Associated alpha: the file's colours are already multiplied by their alpha, and our alpha plane
// is straight, so each colour sample is divided by the pixel's alpha (the sample at `alphaAt`) in
// the file's own precision, before 16-bit samples lose their low byte. A colour above its alpha
// (damaged data) is held at full level.
void UnpremultiplyLine(uint8_t* line, uint32_t width, uint16_t samples, uint16_t bits, uint16_t alphaAt)
{
    for (uint32_t x = 0; x < width; ++x) {
        if (bits == 16) {
            uint8_t* p = line + static_cast<size_t>(x) * samples * 2;
            uint16_t a;
            std::memcpy(&a, p + 2 * alphaAt, 2);
            if (a == 0 || a == 65535)
                continue;
            for (uint16_t c = 0; c < alphaAt; ++c) {
                uint16_t v;
                std::memcpy(&v, p + 2 * c, 2);
                v = static_cast<uint16_t>(std::min<uint32_t>(65535, (v * 65535u + a / 2u) / a));
                std::memcpy(p + 2 * c, &v, 2);
            }
        } else {
            uint8_t* p = line + static_cast<size_t>(x) * samples;
            const uint32_t a = p[alphaAt];
            if (a == 0 || a == 255)
                continue;
            for (uint16_t c = 0; c < alphaAt; ++c)
                p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
        }
    }
}

// The 8-bit level of one colour of a 16-bit CMYK pixel: (1 - ink) x (1 - black) in the samples' own
// precision, rounded to a 16-bit level, and that level's 8-bit step (65535 / 255 = 257 levels
// each), as ImageMagick gives it and as libtiff cuts 8-bit ink.
uint8_t InkToLevel(uint16_t ink, uint16_t black)
{
    const uint64_t level16 = (uint64_t{65535u - ink} * (65535u - black) + 32767) / 65535;
    return static_cast<uint8_t>(level16 / 257);
}

// How Decode reads the current page: a strip or a band of tiles at a time into our own rows, or
// through libtiff's RGBA reader (every layout our own reader does not take).
struct PageReader {
    bool rgbStrips = false;    // plain RGB(A) of 8 or 16 bits, as 24 bits with an alpha plane
    bool wideIndices = false;  // palette of 16-bit indices, as 24 bits
    bool cmyk16 = false;       // CMYK ink of 16 bits, as 24 bits
    bool stripPath = false;    // those three, and grey and palette pages the paletted image holds
};

PageReader ChooseReader(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t samples, uint16_t planar)
{
    PageReader reader;
    const bool greyOrPalette = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                               photometric == PHOTOMETRIC_PALETTE;
    const bool stripBits = photometric == PHOTOMETRIC_PALETTE ? (bits == 1 || bits == 4 || bits == 8)
                                                              : (bits == 1 || bits == 4 || bits == 8 || bits == 16);
    const bool contiguous = planar == PLANARCONFIG_CONTIG;
    // Floating-point samples are no levels to cut to a byte; signed ones are taken as stored, as
    // other readers take 8-bit ones.
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP)
        return reader;
    const bool stripSamples = samples == 1 || (samples == 2 && bits >= 8 && contiguous);
    // Tiled pages of these layouts are read here as their strips are, not left to the RGBA reader,
    // whose premultiplied alpha loses colour where the alpha is low and whose 16-bit grey edge
    // tiles come out wrong. Their tiles are copied into whole lines byte by byte, so each tile must
    // start on a byte of the line (always so for the 16-pixel multiples tiles are meant to have).
    uint32_t tileWidth = 0;
    const bool wholeBytes = !TIFFIsTiled(tif) || (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) == 1 &&
                                                  tileWidth > 0 && uint64_t{tileWidth} * samples * bits % 8 == 0);
    // Colour read by our own reader: plain RGB(A) of 8 or 16 bits (libtiff's RGBA reader would
    // premultiply the alpha), and palettes of 16-bit indices, whose map is larger than any
    // paletted image.
    reader.rgbStrips = photometric == PHOTOMETRIC_RGB && (bits == 8 || bits == 16) && samples >= 3 && samples <= 8 &&
                       contiguous && wholeBytes;
    reader.wideIndices = photometric == PHOTOMETRIC_PALETTE && bits == 16 && samples == 1 && wholeBytes;
    // libtiff's RGBA reader takes CMYK of 8 bits only; 16-bit ink is read here, in full precision.
    uint16_t inkSet = INKSET_CMYK;
    if (photometric == PHOTOMETRIC_SEPARATED)
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    reader.cmyk16 = photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && bits == 16 && samples >= 4 &&
                    samples <= 8 && contiguous && wholeBytes;
    reader.stripPath = (greyOrPalette && stripBits && stripSamples && wholeBytes) || reader.rgbStrips ||
                       reader.wideIndices || reader.cmyk16;
    return reader;
}

// The refusal of a page whose layout neither our reader nor libtiff's RGBA reader takes: it names
// the layout, so that a file that is whole is not called damaged.
std::string UnreadLayout(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t samples, uint16_t planar)
{
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const char* kind = sampleFormat == SAMPLEFORMAT_IEEEFP ? " floating-point"
                       : sampleFormat == SAMPLEFORMAT_INT  ? " signed"
                                                           : "";
    return "TIFF layout not supported: photometric " + std::to_string(photometric) + ", " + std::to_string(samples) +
           kind + " samples of " + std::to_string(bits) + " bits" +
           (planar == PLANARCONFIG_SEPARATE ? " in separate planes" : "");
}

// Directories that can be selected one after the other from the first; leaves the handle on the
// last one it reached.
int32_t CountPages(TIFF* tif)
{
    int32_t pages = 0;
    while (pages < 65535 && TIFFSetDirectory(tif, static_cast<tdir_t>(pages)))
        ++pages;
    return pages;
}

}  // namespace

int32_t CountTiffPages(CRasterFile* stream)
{
    TIFF* tif = TiffStreamOpen(stream, "r");
    TiffHandle guard{tif};
    return tif ? CountPages(tif) : 0;
}

uint16_t TiffBitsPerSample(CRasterFile* stream)
{
    TIFF* tif = TiffStreamOpen(stream, "r");
    TiffHandle guard{tif};
    if (!tif)
        return 0;
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return bits;
}

uint16_t DecodedTiffOrientation(CRasterFile* stream)
{
    TIFF* tif = TiffStreamOpen(stream, "r");
    TiffHandle guard{tif};
    if (!tif)
        return 0;
    uint16_t samples = 1, bits = 1, photometric = 0, orientation = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Our own reader turns every orientation upright.
    if (ChooseReader(tif, photometric, bits, samples, planar).stripPath)
        return ORIENTATION_TOPLEFT;
    // The RGBA reader, asked for rows from the bottom, undoes the flips of orientations 1 to 4 and
    // flips 5 to 8 as it flips 1 to 4 (in that order), without exchanging rows and columns: what
    // it gives of a page whose rows are its columns still needs that exchange, with or without a
    // flip.
    switch (orientation) {
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT: return ORIENTATION_LEFTTOP;
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT: return ORIENTATION_RIGHTBOT;
    default: return ORIENTATION_TOPLEFT;
    }
}

bool ReadTiffInks(CRasterFile* stream, int64_t maxSide, PixelBuffer* out, uint16_t* orientation)
{
    TIFF* tif = TiffStreamOpen(stream, "r");
    TiffHandle guard{tif};
    if (!tif || !out || !orientation)
        return false;
    uint32_t width = 0, height = 0, rowsPerStrip = UINT32_MAX;
    uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, inkSet = INKSET_CMYK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, turn = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &turn);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (photometric != PHOTOMETRIC_SEPARATED || inkSet != INKSET_CMYK || samples < 4 || (bits != 8 && bits != 16) ||
        sampleFormat == SAMPLEFORMAT_IEEEFP || width == 0 || height == 0 || width > maxSide || height > maxSide ||
        (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE))
        return false;
    // Separate planes hold one sample each; only the first four, the inks, are read.
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const size_t sampleBytes = bits / 8u;
    const size_t pixelBytes = (separate ? 1u : samples) * sampleBytes;
    const bool tiled = TIFFIsTiled(tif);
    uint32_t blockWidth = width, blockLength = std::min(std::max(rowsPerStrip, 1u), height);
    if (tiled && (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth) != 1 ||
                  TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockLength) != 1 || blockWidth == 0 || blockLength == 0))
        return false;
    const tmsize_t blockSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const size_t blockRowBytes = blockWidth * pixelBytes;
    if (blockSize <= 0 || (tiled && static_cast<uint64_t>(blockSize) < uint64_t{blockLength} * blockRowBytes))
        return false;
    // The ink and one block, bounded by what the file's bytes can expand to, as the colour reader is.
    const int64_t inkBytes = PixelBufferBytes(width, height, 4);
    if (inkBytes < 0 || inkBytes + blockSize > kTiffByteFloor + int64_t{std::max(stream->Size(), 0)} * kTiffBytesPerByte)
        return false;
    std::vector<uint8_t> block;
    try {
        block.resize(static_cast<size_t>(blockSize));
    } catch (...) {
        return false;
    }
    PixelBuffer ink;
    InitPixelBuffer(&ink);
    if (!AllocBgra8Buffer(&ink, static_cast<int>(width), static_cast<int>(height)))
        return false;
    std::memset(ink.data, 0, static_cast<size_t>(ink.byteCount));
    for (uint16_t plane = 0; plane < (separate ? 4 : 1); ++plane)
        for (uint32_t top = 0; top < height; top += blockLength)
            for (uint32_t left = 0; left < width; left += blockWidth) {
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, plane), block.data(), blockSize)
                          : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, plane), block.data(), blockSize);
                if (got < 0) {
                    FreePixelBuffer(&ink);
                    return false;
                }
                const uint32_t rows = static_cast<uint32_t>(
                    std::min<uint64_t>({blockLength, height - top, static_cast<uint64_t>(got) / blockRowBytes}));
                const uint32_t columns = std::min(blockWidth, width - left);
                for (uint32_t k = 0; k < rows; ++k) {
                    const uint8_t* from = block.data() + k * blockRowBytes;
                    uint8_t* to = Bgra8PixelAddress(&ink, static_cast<int>(left), static_cast<int>(top + k));
                    for (uint32_t x = 0; x < columns; ++x, from += pixelBytes, to += 4)
                        for (uint16_t c = 0; c < (separate ? 1 : 4); ++c) {
                            const uint8_t* sample = from + c * sampleBytes;
                            uint16_t wide = 0;
                            if (bits == 16)
                                std::memcpy(&wide, sample, 2);  // host order, as libtiff gives it
                            to[separate ? plane : c] =
                                bits == 8 ? *sample : static_cast<uint8_t>((wide * 255u + 32767u) / 65535u);
                        }
                }
            }
    *orientation = turn;
    FreePixelBuffer(out);
    *out = ink;
    return true;
}

TIFF* TiffStreamOpen(CRasterFile* stream, const char* mode)
{
    if (!stream)
        return nullptr;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiffHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiffHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min<int64_t>(RasterImageByteLimit(), INT32_MAX)));
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, static_cast<thandle_t>(stream), TiffStreamRead, TiffStreamWrite,
                                  TiffStreamSeek, TiffStreamClose, TiffStreamSize, TiffStreamMap, TiffStreamUnmap,
                                  options);
    TIFFOpenOptionsFree(options);
    return tif;
}

bool CRasterImageTIF::Decode(CRasterFile* stream)
{
    // A tile buffer lent to libtiff (below) stays until the handle is closed.
    std::vector<uint8_t> lentTile;
    std::string refusal;  // a composed failure message, kept while it is thrown
    TIFF* tif = nullptr;
    TiffHandle guard{tif};
    return RunCodec(*this, [&]() -> bool {
        tif = TiffStreamOpen(stream, "r");
        if (!tif)
            throw CodecFailure("Error encountered while opening TIFF file");
        const int32_t pages = CountPages(tif);
        info.frameCount = pages;
        if (info.frame < 0 || info.frame >= pages || !TIFFSetDirectory(tif, static_cast<tdir_t>(info.frame)))
            throw CodecFailure("Error: page not present in TIFF file");

        uint32_t width = 0, height = 0, rowsPerStrip = UINT32_MAX;
        uint16_t samples = 1, bits = 1, photometric = 0, orientation = 1, planar = PLANARCONFIG_CONTIG;
        float xres = 0, yres = 0, xpos = 0, ypos = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (StopAtStatedSize(*this, width, height))
            return true;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        const bool haveX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1;
        const bool haveY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1;
        if (TIFFGetField(tif, TIFFTAG_XPOSITION, &xpos) == 1)
            info.xOffset = ToInt(xpos, 0);
        if (TIFFGetField(tif, TIFFTAG_YPOSITION, &ypos) == 1)
            info.yOffset = ToInt(ypos, 0);
        if (rowsPerStrip == 0 || rowsPerStrip > height)
            rowsPerStrip = height;

        const PageReader reader = ChooseReader(tif, photometric, bits, samples, planar);
        const bool rgbStrips = reader.rgbStrips, wideIndices = reader.wideIndices, cmyk16 = reader.cmyk16;
        const bool stripPath = reader.stripPath;
        const bool colourStrips = rgbStrips || wideIndices || cmyk16;
        const uint32_t depth = !stripPath || colourStrips ? 24 : bits == 1 ? 1 : bits == 4 ? 4 : 8;

        // Compressed data can expand a great deal (a blank fax page is a few hundred bytes), but
        // not without end: the pixels made, and libtiff's colour raster beside them, are bounded
        // by the file's length before either is allocated.
        DecodeBudget budget(stream->Size(), kTiffBytesPerByte, kTiffByteFloor, "TIFF image larger than the file can hold");
        budget.Charge(static_cast<int64_t>(width) * height * (depth == 24 ? 3 : 1) + (stripPath ? 0 : int64_t{4} * width * height));
        CreateForDecode(*this, width, height, depth, kRasterTiff, "No space for raster buffer");
        if (haveX)
            SetXDpi(ToInt(xres, 72));
        if (haveY)
            SetYDpi(ToInt(yres, 72));
        info.transparentIndex = -1;
        uint16_t extraCount = 0;
        uint16_t* extraTypes = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
        // CMYK's fourth sample is ink, not alpha.
        const bool withAlpha = (samples == 2 && bits >= 8) || (photometric == PHOTOMETRIC_RGB && samples >= 4);
        const bool unassociated = extraCount > 0 && extraTypes && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
        const bool associated = extraCount > 0 && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        if (withAlpha && !CreateAlpha())
            throw CodecFailure("No space for raster buffer");

        if (!stripPath) {
            char why[1024];
            if (!TIFFRGBAImageOK(tif, why)) {
                refusal = UnreadLayout(tif, photometric, bits, samples, planar);
                throw CodecFailure(refusal.c_str());
            }
            uint16_t compression = COMPRESSION_NONE;
            TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
            if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
                // The RGBA reader refuses an uncompressed tile unless the buffer libtiff read it
                // into is exactly one tile large, and the buffers libtiff makes itself for a file
                // it cannot map (ours) are whole kilobytes. Lent a buffer of one tile, it reads
                // every tile into that, and refuses a tile that claims more bytes.
                const tmsize_t tileSize = TIFFTileSize(tif);
                if (tileSize <= 0)
                    throw CodecFailure("Corrupted TIFF file!");
                budget.Charge(tileSize);
                try {
                    lentTile.resize(static_cast<size_t>(tileSize));
                } catch (...) {
                    throw CodecFailure("No space for raster buffer");
                }
                if (!TIFFReadBufferSetup(tif, lentTile.data(), tileSize))
                    throw CodecFailure("No space for raster buffer");
            }
            std::vector<uint32_t> raster;
            try {
                raster.resize(static_cast<size_t>(width) * height);
            } catch (...) {
                throw CodecFailure("No space for raster buffer");
            }
            if (!TIFFReadRGBAImage(tif, width, height, raster.data(), 1)) {
                // The reader also refuses, only once it begins, layouts it has no routine for
                // (such as 16-bit CMYK in separate planes); the rest is damaged data.
                TIFFRGBAImage probe;
                if (TIFFRGBAImageBegin(&probe, tif, 1, why) == 1) {
                    TIFFRGBAImageEnd(&probe);
                    throw CodecFailure("Corrupted TIFF file!");
                }
                refusal = UnreadLayout(tif, photometric, bits, samples, planar);
                throw CodecFailure(refusal.c_str());
            }
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t* row = RowAt(static_cast<int32_t>(y));
                const uint32_t* src = raster.data() + static_cast<size_t>(y) * width;
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t b = TIFFGetB(src[x]), g = TIFFGetG(src[x]), r = TIFFGetR(src[x]);
                    const uint32_t a = TIFFGetA(src[x]);
                    if (alpha && (unassociated || associated) && a > 0 && a < 255) {
                        // The reader premultiplied the file's straight alpha, and passes associated
                        // alpha on as it is: our plane is straight, so divide either way.
                        b = std::min(255u, (b * 255 + a / 2) / a);
                        g = std::min(255u, (g * 255 + a / 2) / a);
                        r = std::min(255u, (r * 255 + a / 2) / a);
                    }
                    row[3 * x] = static_cast<uint8_t>(b);
                    row[3 * x + 1] = static_cast<uint8_t>(g);
                    row[3 * x + 2] = static_cast<uint8_t>(r);
                    if (alpha)
                        alpha[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(a);
                }
            }
            return true;
        }

        // Palette: a work table of 256 entries; only as many entries as the image holds are used.
        const uint32_t entries = header.biClrUsed;
        uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
        uint16_t *mapRed = nullptr, *mapGreen = nullptr, *mapBlue = nullptr;
        if (wideIndices) {
            if (TIFFGetField(tif, TIFFTAG_COLORMAP, &mapRed, &mapGreen, &mapBlue) != 1 || !mapRed || !mapGreen || !mapBlue)
                throw CodecFailure("Corrupted TIFF file!");
        } else if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) == 1 && r && g && b) {
                const uint32_t mapEntries = 1u << bits;  // bits is at most 8 on this path
                bool sixteen = false;
                for (uint32_t i = 0; i < mapEntries; ++i)
                    sixteen = sixteen || r[i] >= 256 || g[i] >= 256 || b[i] >= 256;
                for (uint32_t i = 0; i < std::min(mapEntries, entries); ++i) {
                    red[i] = static_cast<uint8_t>(sixteen ? r[i] * 255u / 65535u : r[i]);
                    green[i] = static_cast<uint8_t>(sixteen ? g[i] * 255u / 65535u : g[i]);
                    blue[i] = static_cast<uint8_t>(sixteen ? b[i] * 255u / 65535u : b[i]);
                }
            }
        } else if (entries > 1) {
            const uint32_t step = 255 / (entries - 1);
            for (uint32_t i = 0; i < entries; ++i) {
                const uint8_t level = static_cast<uint8_t>(i * step);
                red[i] = green[i] = blue[i] =
                    photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - level) : level;
            }
        }
        if (entries)
            SetPalette(entries, red, green, blue);

        const size_t lineBytes = (static_cast<size_t>(samples) * bits * width + 7) / 8;
        // Lines come a strip at a time, or a band of tiles at a time: a row of tiles copied side by
        // side into whole lines.
        const bool tiled = TIFFIsTiled(tif);
        uint32_t tileWidth = 0, tileLength = 0, bandRows = rowsPerStrip;
        size_t tileRowBytes = 0;
        const tmsize_t blockSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        if (tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
            tileRowBytes = (static_cast<size_t>(samples) * bits * tileWidth + 7) / 8;
            if (tileWidth == 0 || tileLength == 0 || blockSize <= 0 ||
                static_cast<uint64_t>(blockSize) < uint64_t{tileLength} * tileRowBytes)
                throw CodecFailure("Corrupted TIFF file!");
            // A tile may be far larger than the picture it covers.
            budget.Charge(blockSize);
            bandRows = std::min(tileLength, height);
        }
        if (blockSize <= 0 || lineBytes == 0)
            throw CodecFailure("Corrupted TIFF file!");
        std::vector<uint8_t> band, tile;
        try {
            band.resize(tiled ? bandRows * lineBytes : static_cast<size_t>(blockSize));
            if (tiled)
                tile.resize(static_cast<size_t>(blockSize));
        } catch (...) {
            throw CodecFailure("No space for raster buffer");
        }
        for (uint32_t r = 0; r < height; r += bandRows) {
            const uint32_t want = std::min(bandRows, height - r);
            uint32_t lines = want;
            if (tiled) {
                for (uint32_t c = 0; c < width; c += tileWidth) {
                    if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, c, r, 0, 0), tile.data(), blockSize) < 0)
                        throw CodecFailure("Corrupted TIFF file!");
                    // The reader chooser saw to it that every tile starts on a whole byte.
                    const size_t at = static_cast<size_t>(c) * samples * bits / 8;
                    const size_t take = std::min(tileRowBytes, lineBytes - at);
                    for (uint32_t k = 0; k < want; ++k)
                        std::memcpy(band.data() + k * lineBytes + at, tile.data() + k * tileRowBytes, take);
                }
            } else {
                const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, 0), band.data(), blockSize);
                if (got < 0)
                    throw CodecFailure("Corrupted TIFF file!");
                lines = std::min<uint64_t>(want, static_cast<uint64_t>(got) / lineBytes);
            }
            for (uint32_t k = 0; k < lines; ++k) {
                uint8_t* line = band.data() + k * lineBytes;
                size_t used = lineBytes;
                if (alpha && associated && (rgbStrips || samples == 2))
                    UnpremultiplyLine(line, width, samples, bits, rgbStrips ? 3 : 1);
                const int32_t y = static_cast<int32_t>(height - 1 - (r + k));
                uint8_t* row = RowAt(y);
                if (cmyk16) {
                    for (uint32_t x = 0; x < width; ++x) {
                        uint16_t ink[4];
                        std::memcpy(ink, line + static_cast<size_t>(x) * samples * 2, sizeof ink);
                        row[3 * x] = InkToLevel(ink[2], ink[3]);
                        row[3 * x + 1] = InkToLevel(ink[1], ink[3]);
                        row[3 * x + 2] = InkToLevel(ink[0], ink[3]);
                    }
                    continue;
                }
                if (bits == 16 && !wideIndices) {
                    // Samples arrive in host order; keep the high byte of every sample.
                    const size_t count = static_cast<size_t>(width) * samples;
                    for (size_t i = 0; i < count; ++i) {
                        uint16_t v;
                        std::memcpy(&v, line + 2 * i, 2);
                        line[i] = static_cast<uint8_t>(v >> 8);
                    }
                    used = count;
                }
                if (wideIndices) {
                    for (uint32_t x = 0; x < width; ++x) {
                        uint16_t v;
                        std::memcpy(&v, line + 2 * x, 2);
                        row[3 * x] = static_cast<uint8_t>(mapBlue[v] >> 8);
                        row[3 * x + 1] = static_cast<uint8_t>(mapGreen[v] >> 8);
                        row[3 * x + 2] = static_cast<uint8_t>(mapRed[v] >> 8);
                    }
                } else if (rgbStrips) {
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint8_t* p = line + static_cast<size_t>(x) * samples;
                        row[3 * x] = p[2];
                        row[3 * x + 1] = p[1];
                        row[3 * x + 2] = p[0];
                        if (alpha)
                            alpha[static_cast<size_t>(y) * width + x] = p[3];
                    }
                } else if (samples == 1) {
                    std::memcpy(row, line, std::min<size_t>(used, info.rowBytes));
                } else {
                    for (uint32_t x = 0; x < width; ++x) {
                        row[x] = line[static_cast<size_t>(x) * samples];
                        if (alpha)
                            alpha[static_cast<size_t>(y) * width + x] = line[static_cast<size_t>(x) * samples + 1];
                    }
                }
            }
        }

        bool ok = true;
        switch (orientation) {
        case ORIENTATION_TOPRIGHT: ok = Mirror(); break;
        case ORIENTATION_BOTRIGHT: ok = Flip() && Mirror(); break;
        case ORIENTATION_BOTLEFT: ok = Flip(); break;
        case ORIENTATION_LEFTTOP: ok = RotateRight() && Mirror(); break;
        case ORIENTATION_RIGHTTOP: ok = RotateRight(); break;
        case ORIENTATION_RIGHTBOT: ok = RotateLeft() && Mirror(); break;
        case ORIENTATION_LEFTBOT: ok = RotateLeft(); break;
        default: break;
        }
        if (!ok)
            throw CodecFailure("No space for raster buffer");
        return true;
    });
}

namespace {

bool WriteTiffPage(TIFF* tif, const CRasterImage& image)
{
    const int32_t width = image.header.biWidth, height = image.header.biHeight;
    const uint32_t bpp = image.header.biBitCount;
    const bool hasAlpha = image.alpha != nullptr;
    const uint16_t samples = bpp == 24 ? (hasAlpha ? 4 : 3) : (bpp == 8 && hasAlpha ? 2 : 1);
    const uint16_t bits = bpp == 24 ? 8 : static_cast<uint16_t>(bpp);
    uint16_t photometric;
    bool invertBits = false;
    if (bpp == 1) {
        photometric = PHOTOMETRIC_MINISWHITE;
        // The file's 0 is white: a darker entry 0 means the bits are written inverted, on a copy,
        // so the caller's palette and rows stay as they are.
        invertBits = CRasterImage::CompareByLuminance(image.GetPaletteColor(0), image.GetPaletteColor(1)) < 0;
    } else if (bpp == 24) {
        photometric = PHOTOMETRIC_RGB;
    } else {
        photometric = image.HasIdentityGreyPalette() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
    }

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (hasAlpha && samples > 1) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.info.xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.info.yDpi));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    const uint16_t compression = bpp == 1 ? COMPRESSION_CCITTFAX4 : bpp == 8 ? COMPRESSION_PACKBITS : COMPRESSION_LZW;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bpp == 24 ? 8u : TIFFDefaultStripSize(tif, static_cast<uint32_t>(-1)));
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
        for (uint32_t i = 0; i < image.header.biClrUsed; ++i) {
            const RGBQUAD c = image.GetPaletteColor(static_cast<uint8_t>(i));
            red[i] = static_cast<uint16_t>(c.rgbRed * 257);
            green[i] = static_cast<uint16_t>(c.rgbGreen * 257);
            blue[i] = static_cast<uint16_t>(c.rgbBlue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
    }

    std::vector<uint8_t> line(static_cast<size_t>(width) * 4 + image.info.rowBytes);
    for (int32_t r = 0; r < height; ++r) {
        const int32_t y = height - 1 - r;
        const uint8_t* row = image.RowAt(y);
        const uint8_t* a = hasAlpha ? image.alpha + static_cast<size_t>(y) * width : nullptr;
        if (bpp == 24) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = line.data() + static_cast<size_t>(x) * samples;
                p[0] = row[3 * x + 2];
                p[1] = row[3 * x + 1];
                p[2] = row[3 * x];
                if (a)
                    p[3] = a[x];
            }
        } else if (samples == 2) {
            for (int32_t x = 0; x < width; ++x) {
                line[2 * x] = row[x];
                line[2 * x + 1] = a[x];
            }
        } else {
            std::memcpy(line.data(), row, image.info.rowBytes);
            if (invertBits)
                for (uint32_t i = 0; i < image.info.rowBytes; ++i)
                    line[i] = static_cast<uint8_t>(~line[i]);
        }
        if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(r), 0) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

}  // namespace

bool CRasterImageTIF::Encode(CRasterFile* stream)
{
    TiffHandle guard{handle};
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("invalid file pointer");
        if (!dib)
            throw CodecFailure("");
        handle = TiffStreamOpen(stream, "wb");
        if (!handle)
            throw CodecFailure("initialization fail");
        const bool written = WriteTiffPage(handle, *this);
        TIFFClose(handle);
        handle = nullptr;
        multiPage = false;
        pageCounter = 0;
        if (!written || !stream->Flush() || stream->Error() > 0)
            throw CodecFailure("Error writing TIFF");
        return true;
    });
}
