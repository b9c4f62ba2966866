#include "album/rename_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "album/file_operations.h"
#include "core/colour.h"
#include "core/document.h"
#include "core/pixel_buffer.h"
#include "core/safe_file.h"
#include "core/text16.h"
#include "formats/codecs/raster_image.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/open_document.h"
#include "formats/pixel_file.h"

namespace fs = std::filesystem;

namespace {

// 95 in the encoder's second set: full-resolution chroma.
constexpr int kConvertJpegQuality = 195;
constexpr int kRenameTemporaryTries = 100;

bool SameRenamedFile(const fs::path& a, const fs::path& b)
{
    struct stat sa{}, sb{};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string RenameRandomSuffix()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix.push_back(kDigits[generator() % 36]);
    return suffix;
}

// A new empty file in `folder` whose name no one else has: ".<stem>.<random><extension>". Only
// for a name the photo itself passes through: nothing may sweep it.
fs::path MakeRenameTemporary(const fs::path& folder, const std::string& stem, const std::string& extension)
{
    for (int i = 0; i < kRenameTemporaryTries; ++i) {
        fs::path candidate = folder / ("." + stem + "." + RenameRandomSuffix() + extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool SyncConvertedPath(const fs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The new file's pixels: the opened photo's current layer in 8 bits.
bool DecodeForConversion(const fs::path& source, PixelBuffer* image)
{
    COVDoc document;
    if (OpenImageFile(&document, source) == kOpenFailed)
        return false;
    const COVLayer* layer = document.GetCurrentLayer();
    if (!layer || !layer->pixels.data)
        return false;
    if (!AllocBgra8Buffer(image, layer->pixels.width, layer->pixels.height))
        return false;
    ConvertBgra16ToBgra8(&layer->pixels, image);
    return true;
}

}  // namespace

bool RenamePhotoFile(const fs::path& from, const fs::path& to)
{
    if (from == to)
        return true;
    const int error = RenameNoReplace(from, to);
    if (error == 0)
        return true;
    // A file system that ignores letter case finds the file itself under the new name.
    if (error != EEXIST || !SameRenamedFile(from, to))
        return false;
    const fs::path temporary = MakeRenameTemporary(from.parent_path(), from.filename().string(), ".renaming");
    if (temporary.empty())
        return false;
    ::unlink(temporary.c_str());
    if (RenameNoReplace(from, temporary) != 0)
        return false;
    if (RenameNoReplace(temporary, to) == 0)
        return true;
    RenameNoReplace(temporary, from);
    return false;
}

std::u16string_view TargetExtension(int targetType)
{
    switch (targetType) {
    case kImageFileJpeg: return u".jpg";
    case kImageFileBmp: return u".bmp";
    case kImageFilePng: return u".png";
    default: return u"";
    }
}

bool ConvertPhotoFile(const fs::path& source, const fs::path& target, int targetType)
{
    const std::u16string extension(TargetExtension(targetType));
    if (extension.empty() || ::access(target.c_str(), F_OK) == 0)
        return false;
    ScopedPixelBuffer image;
    if (!DecodeForConversion(source, image))
        return false;
    ImageMetadata metadata;
    const bool haveMetadata = metadata.ReadForDecodedPicture(source);

    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The temporary is named as the safe writer names its own, so whatever was left in the folder
    // by a convert that was killed goes now, and this one's goes with the next write there.
    RemoveStaleTemporaries(folder);
    const fs::path temporary = CreateNamedTemporary(target, Utf16ToUtf8(extension));
    if (temporary.empty())
        return false;
    const JpegQuantTable noTable{};
    bool written = targetType == kImageFileJpeg ? SaveBufferAsJpeg(noTable, temporary, image, kConvertJpegQuality)
                                                : SaveBgra8Image(image, temporary, false);
    if (written && haveMetadata)
        written = metadata.WriteAllToFile(temporary);
    // The new file is whole on disk before it takes its name, and has its name before the caller
    // may delete the original.
    if (!written || !SyncConvertedPath(temporary, O_RDONLY) || RenameNoReplace(temporary, target) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncConvertedPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

bool ProcessRenameEntry(const fs::path& path, const RenameConvertJob& job)
{
    const int type = GetImageFileType(path);
    const fs::path folder = path.parent_path();
    if (type == job.targetType) {
        if (job.several)
            return true;
        if (!IsSingleFileName(job.newName))
            return false;
        return RenamePhotoFile(path, folder / (PathFromUtf16(job.newName).native() + path.extension().native()));
    }
    if (!job.several && !IsSingleFileName(job.newName))
        return false;
    const fs::path name = job.several ? path.stem() : PathFromUtf16(job.newName);
    const fs::path target = folder / (name.native() + PathBytesFromUtf16(TargetExtension(job.targetType)));
    if (!ConvertPhotoFile(path, target, job.targetType))
        return false;
    if (job.removeConverted)
        return ::unlink(path.c_str()) == 0;
    return true;
}
