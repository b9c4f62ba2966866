#include "formats/codecs/gif/raster_image_gif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/byte_io.h"
#include "formats/codecs/codec_stream_io.h"

namespace {

constexpr int kMaxCodes = 4096;

// Work budget of one decode, in pixels: every frame's area is created, decoded and drawn once, and
// the canvas of a mosaic or of a frame promoted to colour once more. A 12-bit code stands for at
// most 4096 pixels, so a byte of LZW data fills at most about 2731; frame area past that is blank
// space the data cannot reach, and a 2 KB file may not ask for billions of such pixels. The floor
// lets any small animation through whatever its data.
constexpr int64_t kGifPixelsPerByte = 4096;
constexpr int64_t kGifPixelFloor = int64_t{1} << 20;
constexpr const char* kGifTooLarge = "GIF frames larger than the file can hold";

struct ColourTable {
    uint32_t count = 0;  // 0: none
    uint8_t rgb[768] = {};
};

struct FrameDescriptor {
    int32_t left, top, width, height;
    bool hasLocal, interlaced;
    uint32_t localCount;
};

FrameDescriptor ParseDescriptor(const uint8_t d[9])
{
    FrameDescriptor f;
    f.left = LoadLE16(d);
    f.top = LoadLE16(d + 2);
    f.width = LoadLE16(d + 4);
    f.height = LoadLE16(d + 6);
    f.hasLocal = (d[8] & 0x80) != 0;
    f.interlaced = (d[8] & 0x40) != 0;
    f.localCount = 2u << (d[8] & 7);
    return f;
}

// Steps over data sub-blocks up to and including the zero length byte.
void SkipSubBlocks(StreamByteReader& in)
{
    for (;;) {
        const int length = in.Get();
        if (length <= 0 || !in.Skip(static_cast<uint64_t>(length)))
            return;
    }
}

// Graphic control values of the latest extension.
struct GraphicControl {
    int32_t transparentIndex = -1;
    uint32_t delay = 0;
    uint32_t disposal = 0;
};

// Reads one extension after its "!" byte. False when the extension is malformed, which ends the
// reading of further blocks.
bool ReadGifExtension(StreamByteReader& in, GraphicControl& control, CRasterImageGIF& codec)
{
    const int label = in.Get();
    if (label < 0)
        return false;
    if (label == 0xF9) {
        uint8_t b[5];
        if (!in.ReadExact(b, 5) || b[0] != 4)
            return false;
        control.transparentIndex = (b[1] & 1) ? b[4] : -1;
        control.delay = LoadLE16(b + 2);
        control.disposal = (b[1] >> 2) & 7;
    } else if (label == 0xFE) {
        const int length = in.Get();
        if (length < 0)
            return false;
        uint8_t text[256] = {};
        if (!in.ReadExact(text, static_cast<size_t>(length)))
            return false;
        std::memcpy(codec.comment, text, 255);
        codec.comment[255] = 0;
    } else if (label == 0xFF) {
        // Application data: only the looping block is understood; other applications' blocks
        // (ImageMagick writes one with its gamma) are stepped over, not taken for damage.
        uint8_t app[12];
        if (!in.ReadExact(app, 1))
            return false;
        if (app[0] == 11) {
            if (!in.ReadExact(app + 1, 11))
                return false;
            const bool loop = std::memcmp(app + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(app + 1, "ANIMEXTS1.0", 11) == 0;
            uint8_t sub[4];
            if (loop) {
                if (!in.ReadExact(sub, 1))
                    return false;
                if (sub[0] == 3) {
                    if (!in.ReadExact(sub + 1, 3))
                        return false;
                    codec.loopCount = LoadLE16(sub + 2);
                } else if (sub[0] == 0 || !in.Skip(sub[0])) {
                    return sub[0] == 0;
                }
            }
        } else if (app[0] == 0 || !in.Skip(app[0])) {
            return app[0] == 0;
        }
    }
    SkipSubBlocks(in);
    return true;
}

// Counts image descriptors from the current position without decompressing any frame; `first`
// (when given) gets the first one.
int32_t CountGifFrames(StreamByteReader& in, FrameDescriptor* first = nullptr)
{
    int32_t count = 0;
    for (;;) {
        const int b = in.Get();
        if (b < 0 || b == ';')
            return count;
        if (b == '!') {
            if (in.Get() < 0)
                return count;
            SkipSubBlocks(in);
        } else if (b == ',') {
            uint8_t d[9];
            if (!in.ReadExact(d, 9))
                return count;
            const FrameDescriptor f = ParseDescriptor(d);
            if (count == 0 && first)
                *first = f;
            if (f.hasLocal && !in.Skip(3ull * f.localCount))
                return count;
            if (in.Get() < 0)
                return count;
            ++count;
            SkipSubBlocks(in);
        }
    }
}

// The program's own true-colour mosaic: no global table, and a first frame at the origin smaller
// than the screen, the first of several tiles that make one picture together.
bool IsTrueColourMosaic(bool globalTable, const FrameDescriptor& first, int32_t screenWidth, int32_t screenHeight,
                        int32_t frames)
{
    return !globalTable && first.left == 0 && first.top == 0 &&
           (first.width < screenWidth || first.height < screenHeight) && frames > 1;
}

// Table decoder for one frame's LZW data. The tables and the string stack are fixed arrays and
// every prefix chain strictly descends, so no file can push past the stack.
class GifLzwDecoder {
public:
    explicit GifLzwDecoder(StreamByteReader& in) : in_(in) {}

    // Decodes pixels into `sink(value)` until the end code, the end of the data or `sink`
    // returning false. False when the minimum code size is out of range.
    template <typename Sink>
    bool Decode(Sink&& sink)
    {
        const int minSize = in_.Get();
        if (minSize < 2 || minSize > 9)
            return false;
        const int clear = 1 << minSize;
        const int end = clear + 1;
        int codeSize = minSize + 1;
        int next = clear + 2;
        int previous = -1;
        uint8_t first = 0;
        for (;;) {
            int code = GetCode(codeSize);
            if (code < 0 || code == end)
                break;
            if (code == clear) {
                codeSize = minSize + 1;
                next = clear + 2;
                previous = -1;
                continue;
            }
            if (previous < 0) {
                if (code >= next)
                    code = 0;
                first = static_cast<uint8_t>(code);
                previous = code;
                if (!sink(first))
                    break;
                continue;
            }
            int depth = 0;
            int walk = code;
            if (code >= next) {
                code = next;  // the one code that may be used before it is defined
                walk = previous;
                stack_[depth++] = first;
            }
            while (walk > end && depth < kMaxCodes) {
                stack_[depth++] = suffix_[walk];
                walk = prefix_[walk];
            }
            if (walk >= clear)
                walk = 0;  // a chain that runs into a control code: the data is damaged
            first = static_cast<uint8_t>(walk);
            stack_[depth++] = first;
            if (next < kMaxCodes) {
                prefix_[next] = static_cast<uint16_t>(previous);
                suffix_[next] = first;
                ++next;
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            previous = code;
            while (depth > 0)
                if (!sink(stack_[--depth]))
                    return true;
        }
        return true;
    }

    // Steps over what is left of the data, including the closing zero length byte.
    void Finish()
    {
        if (!ended_) {
            in_.Skip(blockLeft_);
            SkipSubBlocks(in_);
        }
    }

private:
    int GetByte()
    {
        if (ended_)
            return -1;
        if (blockLeft_ == 0) {
            const int length = in_.Get();
            if (length <= 0) {
                ended_ = true;
                return -1;
            }
            blockLeft_ = static_cast<uint32_t>(length);
        }
        --blockLeft_;
        const int b = in_.Get();
        if (b < 0)
            ended_ = true;
        return b;
    }

    int GetCode(int size)
    {
        while (bitCount_ < size) {
            const int b = GetByte();
            if (b < 0)
                return -1;
            bits_ |= static_cast<uint32_t>(b) << bitCount_;
            bitCount_ += 8;
        }
        const int code = static_cast<int>(bits_ & ((1u << size) - 1));
        bits_ >>= size;
        bitCount_ -= size;
        return code;
    }

    StreamByteReader& in_;
    uint32_t blockLeft_ = 0;
    bool ended_ = false;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    uint16_t prefix_[kMaxCodes] = {};
    uint8_t suffix_[kMaxCodes] = {};
    uint8_t stack_[kMaxCodes + 1] = {};
};

// Decodes one frame into `image` (created at the frame's size), rows from the top, honouring
// interlacing. Rows the data does not reach stay zero.
void DecodeFrameInto(StreamByteReader& in, CRasterImage& image, const FrameDescriptor& f)
{
    auto decoder = std::make_unique<GifLzwDecoder>(in);
    const int32_t width = f.width, height = f.height;
    std::vector<uint8_t> line(static_cast<size_t>(width));
    int32_t x = 0, row = 0, pass = 0, step = f.interlaced ? 8 : 1;
    bool done = height == 0;
    auto store = [&]() {
        uint8_t* out = image.RowAt(height - 1 - row);
        const uint32_t bpp = image.GetBpp();
        if (bpp == 8) {
            std::memcpy(out, line.data(), line.size());
        } else {
            std::memset(out, 0, image.info.rowBytes);
            for (int32_t i = 0; i < width; ++i) {
                if (bpp == 4)
                    out[i / 2] |= static_cast<uint8_t>((line[i] & 15) << ((i & 1) ? 0 : 4));
                else
                    out[i / 8] |= static_cast<uint8_t>((line[i] & 1) << (7 - i % 8));
            }
        }
        row += step;
        while (f.interlaced && row >= height && pass < 3) {
            ++pass;
            static const int starts[4] = {0, 4, 2, 1};
            static const int steps[4] = {8, 8, 4, 2};
            row = starts[pass];
            step = steps[pass];
        }
        if (row >= height)
            done = true;
    };
    decoder->Decode([&](uint8_t value) {
        if (done)
            return false;
        line[x++] = value;
        if (x == width) {
            store();
            x = 0;
        }
        return !done;
    });
    decoder->Finish();
}

uint32_t DepthForColours(uint32_t count)
{
    return count <= 2 ? 1 : count <= 16 ? 4 : 8;
}

void SetFramePalette(CRasterImage& image, const ColourTable& table, int32_t transparentIndex)
{
    if (table.count == 0)
        return;
    uint8_t rgb[768];
    std::memcpy(rgb, table.rgb, 768);
    uint32_t count = table.count;
    if (transparentIndex != -1) {
        // Entries past the table are white, as the original reader filled them. Unlike that reader
        // we never overwrite a real colour of a full table.
        for (uint32_t i = table.count; i < 256; ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = 255;
        count = 256;
    }
    image.SetPaletteFromTriples(rgb, std::min(count, image.header.biClrUsed));
}

// All 256 colours an index may name; entries past the image's palette are black, as
// GetPaletteColor answers for them. The drawing loops below address rows directly: a frame's pixels
// are visited once each, and per-pixel calls would make that the slowest part of an animation.
void FullPalette(const CRasterImage& image, RGBQUAD out[256])
{
    for (uint32_t i = 0; i < 256; ++i)
        out[i] = image.GetPaletteColor(static_cast<uint8_t>(i));
}

// Turns a paletted picture into 24 bits with an alpha plane (0 where its transparent index was).
void PromoteToColour(CRasterImage& picture, DecodeBudget& budget)
{
    budget.Charge(static_cast<int64_t>(picture.GetWidth()) * picture.GetHeight());
    CRasterImage colour(picture.info.format);
    colour.CopyInfoFrom(picture);
    CreateForDecode(colour, picture.GetWidth(), picture.GetHeight(), 24, picture.info.format, "Can't allocate memory");
    if (!colour.CreateAlpha())
        throw CodecFailure("Can't allocate memory");
    const int32_t key = picture.info.transparentIndex;
    const int32_t width = picture.GetWidth();
    const uint32_t bpp = picture.GetBpp();
    RGBQUAD colours[256];
    FullPalette(picture, colours);
    for (int32_t y = 0; y < picture.GetHeight(); ++y) {
        const uint8_t* in = picture.RowAt(y);
        uint8_t* out = colour.RowAt(y);
        const size_t rowStart = static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t index = RowPixelIndex(in, bpp, x);
            out[3 * x] = colours[index].rgbBlue;
            out[3 * x + 1] = colours[index].rgbGreen;
            out[3 * x + 2] = colours[index].rgbRed;
            const bool clear = picture.alpha ? picture.alpha[rowStart + x] == 0 : key >= 0 && index == key;
            colour.alpha[rowStart + x] = clear ? 0 : 255;
        }
    }
    colour.info.transparentIndex = -1;
    picture.TakeOver(colour);
}

// Draws `frame` over `picture` with its top-left corner at (left, top) counted from the picture's
// top-left; pixels of the frame's transparent index leave the picture as it was. Indices are copied
// only when both were decoded through the same colour table, colours otherwise.
void OverlayGifFrame(CRasterImage& picture, const CRasterImage& frame, int32_t left, int32_t top, bool sharedTable,
                     DecodeBudget& budget)
{
    const int32_t key = frame.info.transparentIndex;
    const bool byIndex = picture.GetBpp() <= 8 && sharedTable && picture.GetBpp() == frame.GetBpp();
    if (!byIndex && picture.GetBpp() <= 8)
        PromoteToColour(picture, budget);
    const int32_t ph = picture.GetHeight(), pw = picture.GetWidth();
    const uint32_t frameBpp = frame.GetBpp(), pictureBpp = picture.GetBpp();
    RGBQUAD colours[256];
    FullPalette(frame, colours);
    // Only the part of the frame that lands on the picture is visited.
    const int32_t fx0 = std::max(0, -left), fx1 = std::min(frame.GetWidth(), pw - left);
    const int32_t fy0 = std::max(0, -top), fy1 = std::min(frame.GetHeight(), ph - top);
    for (int32_t fy = fy0; fy < fy1; ++fy) {
        const int32_t y = ph - 1 - (top + fy);
        const uint8_t* in = frame.RowAt(frame.GetHeight() - 1 - fy);
        uint8_t* out = picture.RowAt(y);
        uint8_t* alphaRow = picture.alpha ? picture.alpha + static_cast<size_t>(y) * pw : nullptr;
        for (int32_t fx = fx0; fx < fx1; ++fx) {
            const int32_t x = left + fx;
            const uint8_t index = RowPixelIndex(in, frameBpp, fx);
            if (key >= 0 && index == key)
                continue;
            if (byIndex) {
                SetRowPixelIndex(out, pictureBpp, x, index);
            } else {
                out[3 * x] = colours[index].rgbBlue;
                out[3 * x + 1] = colours[index].rgbGreen;
                out[3 * x + 2] = colours[index].rgbRed;
                if (alphaRow)
                    alphaRow[x] = 255;
            }
        }
    }
}

}  // namespace

bool CRasterImageGIF::Decode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream)
            throw CodecFailure("");
        auto in = std::make_unique<StreamByteReader>(stream);
        uint8_t screen[13];
        if (!in->ReadExact(screen, 13) || std::memcmp(screen, "GIF8", 4) != 0)
            throw CodecFailure("");
        const int32_t screenWidth = LoadLE16(screen + 6);
        const int32_t screenHeight = LoadLE16(screen + 8);
        ColourTable global;
        const uint32_t screenTableCount = 2u << (screen[10] & 7);
        if (screen[10] & 0x80) {
            global.count = screenTableCount;
            if (!in->ReadExact(global.rgb, 3 * global.count))
                throw CodecFailure("");
        }

        in->Sync();
        const int32_t dataStart = stream->Tell();
        DecodeBudget budget(BytesLeftIn(stream), kGifPixelsPerByte, kGifPixelFloor, kGifTooLarge);
        info.frameCount = CountGifFrames(*in);
        in->Sync();
        if (!stream->Seek(dataStart, 0))
            throw CodecFailure("");
        in = std::make_unique<StreamByteReader>(stream);
        if (info.frame < 0 || info.frame >= info.frameCount)
            throw CodecFailure("");

        GraphicControl control;
        bool mosaic = false;
        std::unique_ptr<CRasterImage> picture;  // the picture so far (frame 0 and what was drawn over it)
        int32_t originLeft = 0, originTop = 0;
        bool pictureUsesGlobal = false;
        int32_t target = info.frame;
        for (int32_t i = 0; i <= target;) {
            const int b = in->Get();
            if (b < 0 || b == ';')
                break;
            if (b == '!') {
                if (!ReadGifExtension(*in, control, *this))
                    break;
                disposalMethod = control.disposal;
                continue;
            }
            if (b != ',')
                continue;
            uint8_t d[9];
            if (!in->ReadExact(d, 9))
                break;
            const FrameDescriptor f = ParseDescriptor(d);
            ColourTable local;
            if (f.hasLocal) {
                local.count = f.localCount;
                if (!in->ReadExact(local.rgb, 3 * local.count))
                    break;
            }
            const ColourTable& table = f.hasLocal ? local : global;
            if (i == 0 && IsTrueColourMosaic(global.count != 0, f, screenWidth, screenHeight, info.frameCount)) {
                // The program's true-colour mosaic: draw every tile.
                mosaic = true;
                target = info.frameCount - 1;
            }

            if (f.width == 0 || f.height == 0) {
                // An empty frame draws nothing; its data is stepped over.
                if (in->Get() >= 0)
                    SkipSubBlocks(*in);
                control.transparentIndex = -1;
                ++i;
                continue;
            }
            // Frame 0's picture is that frame, or the whole screen for a mosaic.
            if (info.frame == 0 &&
                StopAtStatedSize(*this, mosaic ? screenWidth : f.width, mosaic ? screenHeight : f.height))
                return true;
            budget.Charge(static_cast<int64_t>(f.width) * f.height);
            auto frameImage = std::make_unique<CRasterImage>(kRasterGif);
            CreateForDecode(*frameImage, f.width, f.height,
                            DepthForColours(f.hasLocal ? local.count : screenTableCount), kRasterGif, "");
            frameImage->info.transparentIndex = control.transparentIndex;
            frameImage->info.frameDelay = control.delay;
            SetFramePalette(*frameImage, table, control.transparentIndex);
            DecodeFrameInto(*in, *frameImage, f);

            if (mosaic) {
                if (!picture) {
                    budget.Charge(static_cast<int64_t>(screenWidth) * screenHeight);
                    picture = std::make_unique<CRasterImage>(kRasterGif);
                    CreateForDecode(*picture, screenWidth, screenHeight, 24, kRasterGif, "Can't allocate memory");
                }
                // Tiles lie inside the screen; whatever a damaged file puts outside is not visited.
                const int32_t visibleWidth = std::min(f.width, screenWidth - f.left);
                const int32_t visibleHeight = std::min(f.height, screenHeight - f.top);
                RGBQUAD colours[256];
                FullPalette(*frameImage, colours);
                const uint32_t frameBpp = frameImage->GetBpp();
                for (int32_t y = 0; visibleWidth > 0 && y < visibleHeight; ++y) {
                    const uint8_t* in = frameImage->RowAt(f.height - 1 - y);
                    uint8_t* out = picture->RowAt(screenHeight - 1 - (f.top + y)) + 3 * static_cast<size_t>(f.left);
                    for (int32_t x = 0; x < visibleWidth; ++x) {
                        const RGBQUAD c = colours[RowPixelIndex(in, frameBpp, x)];
                        out[3 * x] = c.rgbBlue;
                        out[3 * x + 1] = c.rgbGreen;
                        out[3 * x + 2] = c.rgbRed;
                    }
                }
                if (control.transparentIndex >= 0) {
                    picture->info.transparentColor = frameImage->GetPaletteColor(static_cast<uint8_t>(control.transparentIndex));
                    picture->info.transparentIndex = 0;
                }
            } else if (i == 0 || !picture || control.disposal != 1) {
                if (i == 0) {
                    originLeft = f.left;
                    originTop = f.top;
                }
                pictureUsesGlobal = !f.hasLocal;
                picture = std::move(frameImage);
            } else {
                OverlayGifFrame(*picture, *frameImage, f.left - originLeft, f.top - originTop,
                                pictureUsesGlobal && !f.hasLocal, budget);
                picture->info.frameDelay = control.delay;
            }
            // A graphic control extension applies to the one frame after it.
            control.transparentIndex = -1;
            ++i;
        }
        if (!picture || !picture->IsValid())
            throw CodecFailure("");
        const int32_t frame = info.frame, frameCount = info.frameCount;
        TakeOver(*picture);
        info.format = kRasterGif;
        info.frame = frame;
        info.frameCount = frameCount;
        in->Sync();
        return true;
    });
}

int32_t CountGifPictures(CRasterFile* stream)
{
    if (!stream)
        return 0;
    StreamByteReader in(stream);
    uint8_t screen[13];
    if (!in.ReadExact(screen, 13) || std::memcmp(screen, "GIF8", 4) != 0)
        return 0;
    const bool globalTable = (screen[10] & 0x80) != 0;
    if (globalTable && !in.Skip(3ull * (2u << (screen[10] & 7))))
        return 0;
    FrameDescriptor first{};
    const int32_t frames = CountGifFrames(in, &first);
    return IsTrueColourMosaic(globalTable, first, LoadLE16(screen + 6), LoadLE16(screen + 8), frames) ? 1 : frames;
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

// Packs codes least significant bit first into 255-byte sub-blocks.
class GifBitWriter {
public:
    GifBitWriter(std::vector<uint8_t>& out, std::vector<uint16_t>* codes) : out_(out), codes_(codes) {}
    void Write(uint32_t code, int width)
    {
        if (codes_)
            codes_->push_back(static_cast<uint16_t>(code));
        bits_ |= code << count_;
        count_ += width;
        while (count_ >= 8) {
            Byte(static_cast<uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void Flush()
    {
        if (count_ > 0)
            Byte(static_cast<uint8_t>(bits_));
        bits_ = 0;
        count_ = 0;
        if (fill_ > 0) {
            out_.push_back(static_cast<uint8_t>(fill_));
            out_.insert(out_.end(), block_, block_ + fill_);
            fill_ = 0;
        }
    }

private:
    void Byte(uint8_t b)
    {
        block_[fill_++] = b;
        if (fill_ == 255) {
            out_.push_back(255);
            out_.insert(out_.end(), block_, block_ + 255);
            fill_ = 0;
        }
    }
    std::vector<uint8_t>& out_;
    std::vector<uint16_t>* codes_;
    uint32_t bits_ = 0;
    int count_ = 0;
    uint8_t block_[255];
    int fill_ = 0;
};

// Run-length coding in LZW codes. The decoder's table grows by one entry per code after a clear;
// emitting a run's pixel and then codes for ever longer runs of it makes that table hold runs of
// length 2, 3, 4, ..., which later codes reuse.
class GifRleCompressor {
public:
    GifRleCompressor(int initialBits, GifBitWriter& out)
        : out_(out), initBits_(initialBits), clear_(1 << (initialBits - 1)), end_(clear_ + 1), base_(clear_ + 2),
          bumpInit_((1 << (initialBits - 1)) - 1), clearInit_(initialBits <= 3 ? 9 : bumpInit_ - 1),
          maxCodes_(4093 - clear_)
    {
        DidClear();
    }

    void Run(const uint8_t* pixels, size_t count)
    {
        Output(clear_);
        for (size_t i = 0; i < count; ++i) {
            const int c = pixels[i];
            if (runCount_ > 0 && c != runPixel_)
                Flush();
            if (runCount_ > 0 && c == runPixel_) {
                ++runCount_;
            } else {
                runPixel_ = c;
                runCount_ = 1;
            }
        }
        if (runCount_ > 0)
            Flush();
        Output(end_);
        out_.Flush();
    }

private:
    void Output(int code) { out_.Write(static_cast<uint32_t>(code), bits_); }

    void DidClear()
    {
        bits_ = initBits_;
        bump_ = bumpInit_;
        clearAt_ = clearInit_;
        count_ = 0;
        tableMax_ = 0;
        justCleared_ = true;
    }

    void OutputPlain(int code)
    {
        justCleared_ = false;
        Output(code);
        ++count_;
        if (count_ >= bump_) {
            ++bits_;
            bump_ += 1 << (bits_ - 1);
        }
        if (count_ >= clearAt_) {
            Output(clear_);
            DidClear();
        }
    }

    static unsigned IntegerSqrt(unsigned x)
    {
        if (x < 2)
            return x;
        unsigned v = x, r = 1;
        while (v) {
            v >>= 2;
            r <<= 1;
        }
        for (;;) {
            const unsigned next = ((x / r) + r) / 2;
            if (next == r || next == r + 1)
                return r;
            r = next;
        }
    }

    unsigned TriangleCost(unsigned count) const
    {
        unsigned cost = 0;
        const unsigned perRepeat = static_cast<unsigned>(maxCodes_) * (maxCodes_ + 1) / 2;
        cost += (count / perRepeat) * maxCodes_;
        count %= perRepeat;
        if (count > 0) {
            unsigned n = IntegerSqrt(count);
            while (n * (n + 1) >= 2 * count)
                --n;
            while (n * (n + 1) < 2 * count)
                ++n;
            cost += n;
        }
        return cost;
    }

    void MaxOutClear() { clearAt_ = maxCodes_; }
    void ResetOutClear()
    {
        clearAt_ = clearInit_;
        if (count_ >= clearAt_) {
            Output(clear_);
            DidClear();
        }
    }

    void FlushFromClear(int count)
    {
        MaxOutClear();
        tablePixel_ = runPixel_;
        int n = 1;
        while (count > 0) {
            if (n == 1) {
                tableMax_ = 1;
                OutputPlain(runPixel_);
                --count;
            } else if (count >= n) {
                tableMax_ = n;
                OutputPlain(base_ + n - 2);
                count -= n;
            } else if (count == 1) {
                ++tableMax_;
                OutputPlain(runPixel_);
                count = 0;
            } else {
                ++tableMax_;
                OutputPlain(base_ + count - 2);
                count = 0;
            }
            n = count_ == 0 ? 1 : n + 1;
        }
        ResetOutClear();
    }

    void FlushClearOrRepeat(int count)
    {
        const int withClear = 1 + static_cast<int>(TriangleCost(static_cast<unsigned>(count)));
        if (withClear < count) {
            Output(clear_);
            DidClear();
            FlushFromClear(count);
        } else {
            for (; count > 0; --count)
                OutputPlain(runPixel_);
        }
    }

    void FlushWithTable(int count)
    {
        int repeats = count / tableMax_;
        int leftover = count % tableMax_;
        int leftoverCost = leftover ? 1 : 0;
        if (count_ + repeats + leftoverCost > maxCodes_) {
            repeats = maxCodes_ - count_;
            leftover = count - repeats * tableMax_;
            leftoverCost = 1 + static_cast<int>(TriangleCost(static_cast<unsigned>(leftover)));
        }
        if (1 + static_cast<int>(TriangleCost(static_cast<unsigned>(count))) < repeats + leftoverCost) {
            Output(clear_);
            DidClear();
            FlushFromClear(count);
            return;
        }
        MaxOutClear();
        for (; repeats > 0; --repeats)
            OutputPlain(base_ + tableMax_ - 2);
        if (leftover) {
            if (justCleared_)
                FlushFromClear(leftover);
            else if (leftover == 1)
                OutputPlain(runPixel_);
            else
                OutputPlain(base_ + leftover - 2);
        }
        ResetOutClear();
    }

    void Flush()
    {
        if (runCount_ == 1)
            OutputPlain(runPixel_);
        else if (justCleared_)
            FlushFromClear(runCount_);
        else if (tableMax_ < 2 || tablePixel_ != runPixel_)
            FlushClearOrRepeat(runCount_);
        else
            FlushWithTable(runCount_);
        runCount_ = 0;
    }

    GifBitWriter& out_;
    const int initBits_, clear_, end_, base_, bumpInit_, clearInit_, maxCodes_;
    int bits_ = 0, bump_ = 0, clearAt_ = 0, count_ = 0;
    int tableMax_ = 0, tablePixel_ = -1;
    bool justCleared_ = true;
    int runPixel_ = -1;
    int runCount_ = 0;
};

void WriteControl(StreamWriter& out, int32_t transparentIndex, uint32_t delay)
{
    const uint8_t b[8] = {'!', 0xF9, 4, static_cast<uint8_t>(transparentIndex != -1 ? 1 : 0),
                          static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                          static_cast<uint8_t>(transparentIndex), 0};
    out.Write(b, 8);
}

void WriteFrame(StreamWriter& out, int32_t left, int32_t top, int32_t width, int32_t height, uint8_t flags,
                const uint8_t* localTable, int codeSize, const std::vector<uint8_t>& pixels)
{
    out.Put(',');
    out.PutLE16(static_cast<uint16_t>(left));
    out.PutLE16(static_cast<uint16_t>(top));
    out.PutLE16(static_cast<uint16_t>(width));
    out.PutLE16(static_cast<uint16_t>(height));
    out.Put(flags);
    if (localTable)
        out.Write(localTable, 768);
    out.Put(static_cast<uint8_t>(codeSize));
    std::vector<uint8_t> data;
    GifRleCompress(pixels.data(), pixels.size(), codeSize + 1, data);
    out.Write(data.data(), data.size());
    out.Put(0);
}

}  // namespace

void GifRleCompress(const uint8_t* pixels, size_t count, int initialBits, std::vector<uint8_t>& out,
                    std::vector<uint16_t>* codes)
{
    GifBitWriter writer(out, codes);
    GifRleCompressor compressor(initialBits, writer);
    compressor.Run(pixels, count);
}

bool CRasterImageGIF::Encode(CRasterFile* stream)
{
    return RunCodec(*this, [&]() -> bool {
        if (!stream) {
            SetLastError("Can't open GIF for writing");
            return false;
        }
        if (!dib)
            throw CodecFailure("");
        const int32_t width = header.biWidth, height = header.biHeight;
        StreamWriter out(stream);
        out.Write("GIF89a", 6);
        out.PutLE16(static_cast<uint16_t>(width));
        out.PutLE16(static_cast<uint16_t>(height));
        if (header.biBitCount <= 8) {
            const uint32_t bpp = header.biBitCount;
            out.Put(bpp == 8 ? 0xE7 : bpp == 4 ? 0xE3 : 0x80);
            out.Put(0);
            out.Put(0);
            std::vector<uint8_t> table(3 * header.biClrUsed);
            for (uint32_t i = 0; i < header.biClrUsed; ++i) {
                const RGBQUAD c = GetPaletteColor(static_cast<uint8_t>(i));
                table[3 * i] = c.rgbRed;
                table[3 * i + 1] = c.rgbGreen;
                table[3 * i + 2] = c.rgbBlue;
            }
            out.Write(table.data(), table.size());
            WriteControl(out, info.transparentIndex, info.frameDelay);
            std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    pixels[static_cast<size_t>(y) * width + x] = GetPixelIndex(x, height - 1 - y);
            WriteFrame(out, info.xOffset, info.yOffset, width, height, 0, nullptr, std::max<int>(bpp, 2), pixels);
        } else {
            out.Put(0x11);
            out.Put(0);
            out.Put(0);
            const bool keyed = info.transparentIndex >= 0;
            const RGBQUAD key = GetTransparentColor();
            std::vector<uint8_t> pixels;
            uint8_t table[768];
            std::unordered_map<uint32_t, uint8_t> first;
            for (int32_t top = 0; top < height; top += kGifTileHeight) {
                const int32_t th = std::min(kGifTileHeight, height - top);
                for (int32_t left = 0; left < width && out.ok(); left += kGifTileWidth) {
                    const int32_t tw = std::min(kGifTileWidth, width - left);
                    std::memset(table, 0, sizeof table);
                    first.clear();
                    if (keyed) {
                        table[0] = key.rgbRed;
                        table[1] = key.rgbGreen;
                        table[2] = key.rgbBlue;
                        first.emplace(key.rgbRed << 16 | key.rgbGreen << 8 | key.rgbBlue, 0);
                    }
                    pixels.assign(static_cast<size_t>(tw) * th, 0);
                    for (int32_t i = 0; i < th; ++i)
                        for (int32_t j = 0; j < tw; ++j) {
                            const RGBQUAD c = GetPixelColor(left + j, height - 1 - (top + i));
                            const int entry = i * kGifTileWidth + j + 1;
                            table[3 * entry] = c.rgbRed;
                            table[3 * entry + 1] = c.rgbGreen;
                            table[3 * entry + 2] = c.rgbBlue;
                            const uint32_t rgb = c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue;
                            pixels[static_cast<size_t>(i) * tw + j] = first.emplace(rgb, static_cast<uint8_t>(entry)).first->second;
                        }
                    WriteControl(out, keyed ? 0 : -1, 0);
                    WriteFrame(out, left, top, tw, th, 0x87, table, 8, pixels);
                }
            }
        }
        out.Put(';');
        if (!out.Finish())
            throw CodecFailure("Error writing GIF");
        return true;
    });
}
