#include "app/plugin_exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>

#include "core/byte_io.h"
#include "core/safe_file.h"

namespace {

constexpr double kSampleMax = 65535.0;
constexpr int kBytesPerSample = 2;
constexpr int kWrittenChannels = 4;
constexpr size_t kWritePixelsPerChunk = kExchangeRowBufferBytes / (kWrittenChannels * kBytesPerSample);

// Every conversion step ends the same way: clamped to the sample range, then rounded to the
// nearest level. Truncating instead took half a level off every step on average, so a picture the
// user did not edit came back darker, and white as 0xFFFE.
uint16_t ClampRound(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= kSampleMax)
        return 0xFFFF;
    return static_cast<uint16_t>(value + 0.5);
}

uint16_t DecodeSample(uint16_t sample)
{
    const double x = sample / kSampleMax;
    const double linear = x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return ClampRound(linear * kSampleMax);
}

uint16_t EncodeSample(uint16_t sample)
{
    const double x = sample / kSampleMax;
    const double encoded = x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
    return ClampRound(encoded * kSampleMax);
}

const std::array<uint16_t, 65536>& EncodeTable()
{
    static const std::array<uint16_t, 65536> table = [] {
        std::array<uint16_t, 65536> built{};
        for (size_t i = 0; i < built.size(); ++i)
            built[i] = EncodeSample(static_cast<uint16_t>(i));
        return built;
    }();
    return table;
}

bool Refuse(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return false;
}

std::string SizeText(int64_t width, int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

uint16_t SrgbToLinear16(uint16_t sample)
{
    return DecodeSample(sample);
}

uint16_t LinearToSrgb16(uint16_t sample)
{
    return EncodeSample(sample);
}

const std::array<uint16_t, 65536>& HostSampleDecodeTable()
{
    static const std::array<uint16_t, 65536> table = [] {
        std::array<uint16_t, 65536> built{};
        for (size_t i = 0; i < built.size(); ++i)
            built[i] = DecodeSample(static_cast<uint16_t>(i));
        return built;
    }();
    return table;
}

Bgra16Pixel HostToWorkingPixel(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    const std::array<uint16_t, 65536>& decode = HostSampleDecodeTable();
    const double lr = decode[r];
    const double lg = decode[g];
    const double lb = decode[b];
    Bgra16Pixel out;
    out.r = ClampRound(0.715146 * lr + 0.284856 * lg);
    out.g = decode[g];
    out.b = ClampRound(0.958839 * lb + 0.041166 * lg);
    out.a = a;
    return out;
}

Bgra16Pixel WorkingToHostPixel(Bgra16Pixel pixel)
{
    const std::array<uint16_t, 65536>& encode = EncodeTable();
    const double r = pixel.r;
    const double g = pixel.g;
    const double b = pixel.b;
    Bgra16Pixel out;
    out.r = encode[ClampRound(r + (r - g) * 0.39832)];
    out.g = encode[pixel.g];
    out.b = encode[ClampRound(b + (b - g) * 0.0429289)];
    out.a = pixel.a;
    return out;
}

bool ReadExchangeStream(std::FILE* file, uint64_t fileSize, ExchangeImage* image, std::string* error,
                        ExchangeReadFailure* failure)
{
    using Kind = ExchangeReadFailure::Kind;
    FreePixelBuffer(image->pixels);
    image->channels = 0;
    ExchangeReadFailure ignored;
    ExchangeReadFailure& why = failure ? *failure : ignored;
    why = ExchangeReadFailure{};
    const auto refuse = [&](Kind kind, std::string text) {
        why.kind = kind;
        return Refuse(error, std::move(text));
    };
    uint8_t header[kExchangeHeaderBytes];
    if (!file || std::fread(header, 1, sizeof header, file) != sizeof header)
        return refuse(Kind::kNotAPicture, "the exchange file is shorter than its header");
    const int32_t width = LoadLE32s(header);
    const int32_t height = LoadLE32s(header + 4);
    const int channels = header[8];
    if (width < 1 || height < 1)
        return refuse(Kind::kNotAPicture,
                      "the exchange file gives no picture size (" + SizeText(width, height) + ")");
    if (channels != 3 && channels != 4)
        return refuse(Kind::kNotAPicture,
                      "the exchange file has " + std::to_string(channels) + " channels (3 or 4 expected)");
    why.width = width;
    why.height = height;
    // Bounded by the buffer limit first, so that the byte count below cannot overflow.
    if (PixelBufferBytes(width, height, static_cast<int>(sizeof(Bgra16Pixel))) < 0)
        return refuse(Kind::kTooLarge, "the exchange file's picture is too large (" + SizeText(width, height) + ")");
    const uint64_t rowBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels) * kBytesPerSample;
    const uint64_t needed = kExchangeHeaderBytes + rowBytes * static_cast<uint64_t>(height);
    if (fileSize < needed)
        return refuse(Kind::kCutShort, "the exchange file is too short for its " + SizeText(width, height) +
                                           " picture (" + std::to_string(fileSize) + " of " +
                                           std::to_string(needed) + " bytes)");
    if (!AllocBgra16Buffer(image->pixels, width, height))
        return refuse(Kind::kNoMemory,
                      "no memory for the " + SizeText(width, height) + " picture of the exchange file");

    const size_t pixelBytes = static_cast<size_t>(channels) * kBytesPerSample;
    const size_t chunkPixels = kExchangeRowBufferBytes / pixelBytes;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kExchangeRowBufferBytes]);
    if (!buffer) {
        FreePixelBuffer(image->pixels);
        return refuse(Kind::kNoMemory, "no memory for the exchange file's row buffer");
    }
    for (int y = 0; y < height; ++y) {
        Bgra16Pixel* row = Bgra16Row(image->pixels, y);
        for (size_t x = 0; x < static_cast<size_t>(width);) {
            const size_t count = std::min(chunkPixels, static_cast<size_t>(width) - x);
            errno = 0;
            if (std::fread(buffer.get(), pixelBytes, count, file) != count) {
                FreePixelBuffer(image->pixels);
                // The size was checked: a read that stops early met a failing disk, or a file that
                // shrank while it was read.
                const bool failed = std::ferror(file) != 0;
                why.systemError = failed ? (errno != 0 ? errno : EIO) : 0;
                std::string text = "the exchange file could not be read to its end (row " + std::to_string(y) + ")";
                if (failed)
                    text += ": " + std::system_category().message(why.systemError);
                return refuse(failed ? Kind::kCannotRead : Kind::kCutShort, std::move(text));
            }
            const uint8_t* p = buffer.get();
            for (size_t i = 0; i < count; ++i, p += pixelBytes) {
                const uint16_t a = channels == 4 ? LoadLE16(p + 6) : 0xFFFF;
                row[x + i] = HostToWorkingPixel(LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4), a);
            }
            x += count;
        }
    }
    image->channels = channels;
    return true;
}

bool ReadExchangeFile(const std::filesystem::path& path, ExchangeImage* image, std::string* error,
                      ExchangeReadFailure* failure)
{
    using Kind = ExchangeReadFailure::Kind;
    FreePixelBuffer(image->pixels);
    image->channels = 0;
    if (failure)
        *failure = ExchangeReadFailure{};
    const auto refuse = [&](Kind kind, int systemError, const std::string& what) {
        if (failure) {
            failure->kind = kind;
            failure->systemError = systemError;
        }
        std::string text = "the exchange file " + path.string() + " " + what;
        if (systemError != 0)
            text += ": " + std::system_category().message(systemError);
        return Refuse(error, std::move(text));
    };
    // Not blocking on a pipe or a device that someone put in the file's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return refuse(Kind::kMissing, code, "cannot be opened");
        return refuse(code == EACCES || code == EPERM ? Kind::kNoAccess : Kind::kCannotRead, code,
                      "cannot be opened");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return refuse(Kind::kCannotRead, code, "cannot be examined");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(Kind::kNotAFile, 0, "is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        return refuse(code == ENOMEM ? Kind::kNoMemory : Kind::kCannotRead, code, "cannot be opened");
    }
    const bool read = ReadExchangeStream(file, static_cast<uint64_t>(info.st_size), image, error, failure);
    std::fclose(file);
    return read;
}

bool WriteExchangeFile(const std::filesystem::path& path, const PixelBuffer* image, std::string* error,
                       bool* folderNotWritable, WrittenFileIdentity* written)
{
    if (folderNotWritable)
        *folderNotWritable = false;
    if (!image || !image->data || image->width < 1 || image->height < 1)
        return Refuse(error, "there is no picture to write back");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kExchangeRowBufferBytes]);
    if (!buffer)
        return Refuse(error, "no memory for the row buffer");
    // The program deleted the host's file after reading it: whatever is at the name now was made
    // since, and in a shared folder such as /tmp perhaps by another user. A link there is replaced,
    // never written through, so that no file it names can receive the exchange data.
    SafeFileWriter writer;
    if (!writer.Open(path, SafeFileWriter::LinkAtName::kReplace)) {
        if (folderNotWritable)
            *folderNotWritable = writer.FolderNotWritable();
        return Refuse(error, "the exchange file cannot be created: " + writer.Error());
    }
    uint8_t header[kExchangeHeaderBytes];
    StoreLE32(header, static_cast<uint32_t>(image->width));
    StoreLE32(header + 4, static_cast<uint32_t>(image->height));
    header[8] = kWrittenChannels;
    if (!writer.Write(header, sizeof header))
        return Refuse(error, "the exchange file cannot be written: " + writer.Error());
    for (int y = 0; y < image->height; ++y) {
        const Bgra16Pixel* row = Bgra16Row(image, y);
        for (size_t x = 0; x < static_cast<size_t>(image->width);) {
            const size_t count = std::min(kWritePixelsPerChunk, static_cast<size_t>(image->width) - x);
            uint8_t* p = buffer.get();
            for (size_t i = 0; i < count; ++i, p += kWrittenChannels * kBytesPerSample) {
                const Bgra16Pixel host = WorkingToHostPixel(row[x + i]);
                StoreLE16(p, host.r);
                StoreLE16(p + 2, host.g);
                StoreLE16(p + 4, host.b);
                StoreLE16(p + 6, host.a);
            }
            if (!writer.Write(buffer.get(), count * kWrittenChannels * kBytesPerSample))
                return Refuse(error, "the exchange file cannot be written: " + writer.Error());
            x += count;
        }
    }
    if (!writer.Commit()) {
        if (folderNotWritable)
            *folderNotWritable = writer.FolderNotWritable();
        return Refuse(error, "the exchange file cannot be written: " + writer.Error());
    }
    if (written)
        *written = {writer.WrittenDevice(), writer.WrittenInode()};
    return true;
}
