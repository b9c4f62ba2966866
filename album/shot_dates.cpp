#include "album/shot_dates.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <string>

#include "album/photo_database.h"
#include "core/text16.h"
#include "formats/image_codec.h"
#include "formats/metadata_container.h"
#include "ui/sprite_message.h"

namespace {

constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagDateTimeDigitized = 36868;

// The dates of a tag tree as the metadata record decodes them: the directories in the record's
// order, a later entry of a tag replacing an earlier one.
void DatesOfTree(const TagTree& tree, ShotDates* dates)
{
    for (const TagDirectory* directory : {&tree.main, &tree.exif})
        for (const TagEntry& entry : directory->entries) {
            if (entry.tag != kTagDateTimeOriginal && entry.tag != kTagDateTimeDigitized)
                continue;
            const std::string text(entry.value.begin(), entry.value.end());
            (entry.tag == kTagDateTimeOriginal ? dates->original : dates->digitised) = ParseExifDate(text.c_str());
        }
}

// Whether the database holds the photo as it is on disk and knows it to have neither date.
bool DatabaseKnowsNoDates(const std::filesystem::path& path, const struct stat& st)
{
    PhotoRecordData record;
    if (!PhotoDatabase::ReadRecord(PathToUtf16(path), &record))
        return false;
    const auto writeTime = static_cast<uint32_t>(FileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    return record.header.writeTime == writeTime &&
           record.header.fileLength == PhotoDatabase::RecordFileLength(static_cast<uint64_t>(st.st_size)) &&
           record.header.Year() == 0;
}

// As the thumbnail loaders: the photos on screen come first.
void LowerToBelowNormalPriority()
{
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(nice + 1, 19));
}

}  // namespace

bool ReadShotDates(const std::filesystem::path& path, ShotDates* dates)
{
    *dates = {};
    struct stat st;
    // A pipe or a device named like a photo would block the read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int type = GetImageFileType(path);
    // Kinds the metadata record finds no EXIF data in.
    if (type == kImageFileBmp || type == kImageFileGif || type == kImageFileTga || type == kImageFilePcx)
        return true;
    if (DatabaseKnowsNoDates(path, st))
        return true;
    if (type == kImageFileJpeg) {
        std::vector<uint8_t> head;
        if (!ReadJpegHead(path, &head))
            return false;
        const ContainerInfo info = InspectContainer(head.data(), head.size());
        if (info.hasTree)
            DatesOfTree(info.tree, dates);
        return true;
    }
    ImageMetadata metadata;
    if (!metadata.ReadFromFile(path))
        return false;
    dates->digitised = metadata.dateTimeDigitized;
    dates->original = metadata.dateTimeOriginal;
    return true;
}

ShotDateReader::~ShotDateReader()
{
    Stop();
}

bool ShotDateReader::Start(std::vector<Job> jobs, CSprite* target, int32_t message, int64_t* serial)
{
    Stop();
    int64_t mine;
    {
        std::lock_guard<std::mutex> guard(resultsLock_);
        results_.clear();
        finished_ = false;
        mine = ++serial_;
    }
    *serial = mine;
    stop_ = false;
    try {
        worker_ = std::thread([this, jobs = std::move(jobs), target, message, mine] {
            LowerToBelowNormalPriority();
            for (const Job& job : jobs) {
                if (stop_.load())
                    return;
                Result result;
                result.key = job.key;
                result.read = ReadShotDates(job.path, &result.dates);
                std::lock_guard<std::mutex> guard(resultsLock_);
                results_.push_back(result);
            }
            {
                std::lock_guard<std::mutex> guard(resultsLock_);
                finished_ = true;
            }
            PostSpriteMessage(target, message, mine, 0);
        });
    } catch (...) {
        return false;
    }
    return true;
}

std::vector<ShotDateReader::Result> ShotDateReader::Stop()
{
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
    std::lock_guard<std::mutex> guard(resultsLock_);
    finished_ = false;
    std::vector<Result> read;
    read.swap(results_);
    return read;
}

std::vector<ShotDateReader::Result> ShotDateReader::TakeResults(int64_t serial)
{
    {
        std::lock_guard<std::mutex> guard(resultsLock_);
        if (!finished_ || serial != serial_)
            return {};
    }
    // The worker posted its notice as its last act.
    if (worker_.joinable())
        worker_.join();
    std::lock_guard<std::mutex> guard(resultsLock_);
    finished_ = false;
    std::vector<Result> read;
    read.swap(results_);
    return read;
}
