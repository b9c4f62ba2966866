#include "album/photo_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/engine_host.h"
#include "core/folder_reads.h"
#include "core/sync.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"

namespace {

constexpr size_t kMaxTagUnits = kMaxIndexedPathUnits;   // with an empty path

// An exposure time in 16-bit halves: reduced by their common divisor, then halved (rounding up,
// so a short time stays above 0) until both fit.
void FitExposure(uint32_t numerator, uint32_t denominator, uint16_t* outNumerator, uint16_t* outDenominator)
{
    if (numerator != 0 && denominator != 0) {
        const uint32_t divisor = std::gcd(numerator, denominator);
        numerator /= divisor;
        denominator /= divisor;
    }
    while (numerator > 0xFFFF || denominator > 0xFFFF) {
        numerator = numerator / 2 + (numerator & 1);
        denominator = denominator / 2 + (denominator & 1);
    }
    *outNumerator = static_cast<uint16_t>(numerator);
    *outDenominator = static_cast<uint16_t>(denominator);
}

double RationalValue(const MetadataRational& value)
{
    return value.denominator == 0 ? 0.0 : static_cast<double>(value.numerator) / value.denominator;
}

double Degrees(const MetadataRational (&parts)[3])
{
    return RationalValue(parts[0]) + RationalValue(parts[1]) / 60.0 + RationalValue(parts[2]) / 3600.0;
}

void CopySevenBit(const std::optional<std::u16string>& text, char* field, size_t capacity)
{
    if (!text) return;
    const size_t count = std::min(text->size(), capacity - 1);
    for (size_t i = 0; i < count; ++i) field[i] = static_cast<char>((*text)[i] & 0x7F);
    field[count] = 0;
}

// The keyword text cut at a word boundary so that it fits beside the path.
std::u16string FitTags(const std::u16string& tags, size_t room)
{
    if (tags.size() <= room) return tags;
    size_t end = room;
    if (tags[end] != u' ') {
        const size_t blank = tags.rfind(u' ', end);
        end = blank == std::u16string::npos ? 0 : blank;
    }
    while (end > 0 && tags[end - 1] == u' ') --end;
    return tags.substr(0, end);
}

}  // namespace

CPhotoScanThread::~CPhotoScanThread()
{
    Join();
}

bool CPhotoScanThread::MakeRecord(std::u16string_view path, PhotoRecordData* record)
{
    if (path.empty() || path.size() > kMaxIndexedPathUnits) return false;
    const int type = GetImageFileTypeOfText(path);
    if (type == kImageFileNone) return false;
    const std::filesystem::path file = PathFromUtf16(path);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    ImageMetadata metadata;
    if (!metadata.ReadFromFile(file) || metadata.width == 0 || metadata.height == 0) return false;

    PhotoRecord& h = record->header;
    std::memset(&h, 0, sizeof(h));
    h.marker = kPhotoRecordMarker;
    h.fileType = static_cast<uint8_t>(type);
    h.width = metadata.width;
    h.height = metadata.height;
    h.fileLength = PhotoDatabase::RecordFileLength(static_cast<uint64_t>(st.st_size));
    h.writeTime = static_cast<uint32_t>(FileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    const bool exif = (metadata.make && !metadata.make->empty()) || (metadata.model && !metadata.model->empty()) ||
                      metadata.exposureTime.denominator != 0 || metadata.fNumber.denominator != 0;
    h.dateWord = exif ? 1u : 0u;
    h.lengthWord = kPhotoRecordLiveBit;
    h.pathHash = HashPhotoPath(path);

    FitExposure(metadata.exposureTime.numerator, metadata.exposureTime.denominator, &h.exposureNumerator,
                &h.exposureDenominator);
    if (metadata.fNumber.denominator != 0)
        h.fNumberBy10 = static_cast<uint8_t>(
            std::min<uint64_t>(uint64_t{metadata.fNumber.numerator} * 10 / metadata.fNumber.denominator, 255));
    if (metadata.colorSpace != 0xFFFF) h.exifBits |= metadata.colorSpace & 3;
    const MetadataTime& date =
        metadata.dateTimeDigitized.year != 0 ? metadata.dateTimeDigitized : metadata.dateTimeOriginal;
    if (date.year != 0)
        h.dateWord |= (uint32_t{date.year} & 0x3FFF) << 10 | (uint32_t{date.day} & 0x1F) << 5 |
                      (uint32_t{date.month} & 0xF) << 1;
    if (metadata.flash != 0xFFFF) h.exifBits |= (metadata.flash & 3) << 6;
    if (metadata.isoSpeed != 0xFFFF) h.isoBy50 = static_cast<uint8_t>(std::min(metadata.isoSpeed / 50, 255));
    if (metadata.meteringMode != 0xFFFF) h.exifBits |= (metadata.meteringMode & 15) << 2;

    record->path.assign(path);
    record->tags = metadata.keywords ? FitTags(*metadata.keywords, kMaxTagUnits - path.size()) : std::u16string();
    record->UpdateLengths();

    CopySevenBit(metadata.make, h.make, sizeof(h.make));
    CopySevenBit(metadata.model, h.model, sizeof(h.model));

    if (metadata.gpsLatitudeRef != 0 && metadata.gpsLatitude[0].denominator > 0) {
        double latitude = Degrees(metadata.gpsLatitude);
        double longitude = Degrees(metadata.gpsLongitude);
        if (metadata.gpsLatitudeRef == 'S') latitude = -latitude;
        if (metadata.gpsLongitudeRef == 'E') longitude = -longitude;
        if (std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
            std::fabs(longitude) <= 180.0) {
            h.latitude = latitude;
            h.longitude = longitude;
        }
    }
    ++recordCounter;
    return true;
}

bool CPhotoScanThread::KeepRunning() const
{
    if (stopRequested_.load()) return false;
    if (keepRunning_)
        return keepRunning_();
    EngineHostCall host;
    return host && host->IsMainWindowAlive();
}

void CPhotoScanThread::ScanFile(const std::u16string& path, int directoryFd, const char* name, bool followLink)
{
    if (path.size() > kMaxIndexedPathUnits) return;
    struct stat st;
    if (::fstatat(directoryFd, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto writeTime = static_cast<uint32_t>(FileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    if (PhotoDatabase::MarkLiveIfUnchanged(path, writeTime, static_cast<uint64_t>(st.st_size))) return;
    PhotoRecordData record;
    // A photo that cannot be read is not stored; its old record stays dead and goes at compaction.
    if (MakeRecord(path, &record)) PhotoDatabase::Replace(record);
}

void CPhotoScanThread::ScanFolder(const std::u16string& folder, int depth)
{
    if (!KeepRunning() || folder.size() > kMaxIndexedPathUnits) return;
    NoteFolderRead(PathFromUtf16(folder));
    DIR* dir = ::opendir(PathFromUtf16(folder).c_str());
    if (dir == nullptr) return;
    // Subfolders are walked after the folder is closed, so a deep tree holds one descriptor.
    std::vector<std::u16string> subfolders;
    std::u16string name16;
    while (KeepRunning()) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type == DT_DIR) {
            if (name[0] != '.') subfolders.push_back(folder + PathBytesToUtf16(name) + u'/');
        } else if ((type == DT_REG || type == DT_LNK) && name[0] != '.') {
            // A link is followed only to a regular file; one to a folder is never walked. Hidden
            // files are what the album's list leaves out: sidecars ("._a.jpg") and the safe
            // writer's temporaries, which are named like photos and are none.
            name16 = PathBytesToUtf16(name);
            if (GetImageFileTypeOfText(name16) != kImageFileNone)
                ScanFile(folder + name16, ::dirfd(dir), name, type == DT_LNK);
        }
    }
    ::closedir(dir);
    for (const std::u16string& subfolder : subfolders) ScanFolder(subfolder, depth + 1);
}

bool CPhotoScanThread::ScanIndexedFolders(const std::vector<std::u16string>& folders)
{
    state = kScanning;
    if (folders.empty()) return true;
    PhotoDatabase::ClearLiveBits();
    for (std::u16string folder : folders) {
        if (folder.empty()) continue;
        if (folder.back() != u'/') folder += u'/';
        ScanFolder(folder, 0);
        if (!KeepRunning()) return false;
    }
    PhotoDatabase::Compact();
    PhotoDatabase::Save();
    return true;
}

void CPhotoScanThread::Run(std::vector<std::u16string> folders, CSprite* target)
{
    std::shared_ptr<AutoResetEvent> exitEvent;
    if (EngineHostCall host; host)
        exitEvent = host->RegisterThreadEvent();
    sched_param param{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0) schedulingPolicy = SCHED_IDLE;
    else schedulingPolicy = ::sched_getscheduler(0);

    if (PhotoDatabase::Load()) {
        state = ScanIndexedFolders(folders) ? kDone : kStopped;
        if (KeepRunning() && target != nullptr) PostEngineSpriteMessage(target, SM_SCAN_STATE, 2, 0);
    } else {
        PhotoDatabase::Clear();
        state = kFailed;
        if (target != nullptr) PostEngineSpriteMessage(target, SM_SCAN_STATE, 1, 0);
    }
    if (exitEvent) exitEvent->Set();
}

void CPhotoScanThread::Start(std::vector<std::u16string> folders, CSprite* target)
{
    Join();
    stopRequested_ = false;
    thread_ = std::thread([this, folders = std::move(folders), target]() mutable { Run(std::move(folders), target); });
}

void CPhotoScanThread::Join()
{
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    thread_.join();
}

CPhotoScanThread& PhotoScanThread()
{
    // The store is made first so that it is destroyed after this object, whose destructor joins a
    // scan that may still be using it.
    static const bool storeMade = [] {
        std::lock_guard lock(PhotoDatabaseLock);
        return PhotoDatabase::HasBlob() || true;
    }();
    (void)storeMade;
    static CPhotoScanThread thread;
    return thread;
}
