#include "album/thumbnail_loader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "album/album_messages.h"
#include "album/thumbnail_loader_locks.h"
#include "core/engine_host.h"
#include "core/folder_reads.h"
#include "core/program_folders.h"
#include "formats/image_codec.h"
#include "formats/image_metadata.h"
#include "formats/pixel_file.h"
#include "ui/blend_tables.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_registry.h"

namespace {

constexpr auto kIdlePoll = std::chrono::milliseconds(100);
constexpr int kMontageMinBackground = 198;

// With no toolkit installed (tests, command-line use) the loaders run until Stop.
bool LoaderMainWindowAlive()
{
    EngineHostCall host;
    return !host || host->IsMainWindowAlive();
}

void LowerToBelowNormalPriority()
{
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::min(nice + 1, 19));
}

// Hands a finished picture to an item (under the loader's lock). An item without a picture of
// that size takes the finished block itself, its pointer written last: the item never shows a
// block whose pixels are still being filled, whoever looks. Its old picture's pointer is cleared
// first and the old block given back only after the new one is in place, so that nobody who looks
// finds a pointer to a block already freed. One with a picture of the same size keeps its block,
// as the list's painters expect, and gets the pixels copied in.
bool StoreThumbnail(PixelBuffer* target, PixelBuffer* thumbnail)
{
    if (!thumbnail->data)
        return false;
    if (target->data && target->byteCount == thumbnail->byteCount) {
        std::memcpy(target->data, thumbnail->data, static_cast<size_t>(thumbnail->byteCount));
        target->width = thumbnail->width;
        target->height = thumbnail->height;
        target->pixelCount = thumbnail->pixelCount;
        return true;
    }
    if (!thumbnail->block) {
        // Pixels the thumbnail does not own are copied into a block of the item's own first.
        ScopedPixelBuffer owned;
        return CopyBgra8Buffer(owned, thumbnail) && StoreThumbnail(target, owned);
    }
    PixelBuffer old = *target;
    std::atomic_ref<uint8_t*>(target->data).store(nullptr, std::memory_order_release);
    target->block = thumbnail->block;
    target->width = thumbnail->width;
    target->height = thumbnail->height;
    target->byteCount = thumbnail->byteCount;
    target->pixelCount = thumbnail->pixelCount;
    std::atomic_ref<uint8_t*>(target->data).store(thumbnail->data, std::memory_order_release);
    InitPixelBuffer(thumbnail);
    FreePixelBuffer(&old);
    return true;
}

}  // namespace

CHelpLoaderThread& ThumbnailLoader(int index)
{
    static CHelpLoaderThread first(0);
    static CHelpLoaderThread second(1);
    return index == 0 ? first : second;
}

namespace {

struct ThumbnailItemKeys {
    std::mutex lock;
    std::unordered_set<int32_t> alive;
    int32_t next = -1;
};

ThumbnailItemKeys& ItemKeyTable()
{
    static ThumbnailItemKeys* table = new ThumbnailItemKeys;  // items may go during process exit
    return *table;
}

}  // namespace

int32_t RegisterThumbnailItem()
{
    ThumbnailItemKeys& t = ItemKeyTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const int32_t key = t.next;
    t.next = t.next == INT32_MIN ? -1 : t.next - 1;
    t.alive.insert(key);
    return key;
}

void UnregisterThumbnailItem(int32_t key)
{
    ThumbnailItemKeys& t = ItemKeyTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.alive.erase(key);
}

bool IsThumbnailTargetAlive(int32_t key)
{
    if (key >= 0)
        return IsSpriteKeyAlive(key);
    ThumbnailItemKeys& t = ItemKeyTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.alive.count(key) != 0;
}

CHelpLoaderThread::CHelpLoaderThread(int index) : index_(index == 0 ? 0 : 1)
{
    InitPixelBuffer(&folderBackground_);
}

CHelpLoaderThread::~CHelpLoaderThread()
{
    Stop();
    FreePixelBuffer(&folderBackground_);
}

bool CHelpLoaderThread::Start()
{
    std::lock_guard<std::mutex> guard(startMutex_);
    if (running_)
        return true;
    for (std::thread& worker : threads_)
        if (worker.joinable())
            worker.join();  // ended by themselves when the main window went
    threads_.clear();
    stop_ = false;
    if (EngineHostCall host; host)
        exitEvent_ = host->RegisterThreadEvent();
    // Decoding is the work and every photo is its own: the first loader has one worker for every
    // core, so that a screenful of photos without embedded previews decodes side by side. The
    // second only sharpens thumbnails already on screen and keeps one, out of the first's way.
    const unsigned cores = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxLoaderWorkers);
    const int workers = index_ == 0 ? static_cast<int>(cores) : 1;
    running_ = true;
    activeWorkers_ = workers;
    for (int i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back(&CHelpLoaderThread::Run, this);
        } catch (...) {
            // The workers already running carry on; none at all is a failure.
            activeWorkers_ -= workers - i;
            if (i == 0) {
                running_ = false;
                return false;
            }
            break;
        }
    }
    return true;
}

void CHelpLoaderThread::Stop()
{
    std::lock_guard<std::mutex> guard(startMutex_);
    {
        std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : threads_)
        if (worker.joinable())
            worker.join();
    threads_.clear();
    std::lock_guard<std::recursive_mutex> queueGuard(ThumbnailLoaderLock(index_));
    queue_.clear();
    queued_ = 0;
}

void CHelpLoaderThread::QueueRequest(int32_t itemKey, PixelBuffer* targetImage, uint8_t kind,
                                     const std::filesystem::path& path, CSprite* list, int32_t value,
                                     ImageMetadata* metadata, const std::atomic<int32_t>* shown)
{
    {
        std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
        queue_.push_back({itemKey, kind, targetImage, list, metadata, value, path, shown});
        queued_ = queue_.size();
    }
    if (!running_)
        Start();
    {
        std::lock_guard<std::mutex> wakeGuard(wakeMutex_);
    }
    wake_.notify_one();
}

size_t CHelpLoaderThread::QueuedCount() const
{
    std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
    size_t count = queue_.size() + inFlight_.size();
    for (const InFlightItem& f : inFlight_)
        count += f.hasLater ? 1 : 0;
    return count;
}

void CHelpLoaderThread::SetFailureImage(const PixelBuffer* image)
{
    failureImage_ = image;
}

void CHelpLoaderThread::SetSkinFolder(const std::filesystem::path& folder)
{
    std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
    skinFolder_ = folder;
    FreePixelBuffer(&folderBackground_);
}

void CHelpLoaderThread::Run()
{
    LowerToBelowNormalPriority();
    while (!stop_ && LoaderMainWindowAlive()) {
        ThumbnailRequest request;
        bool have = false;
        {
            // The oldest request goes to the first free worker. An item already in a worker's
            // hands is not made twice: its later request waits beside it and goes back to the
            // front of the queue when that worker is done, for the case that the worker let its
            // request go (the item had left the screen) while this one came from a new drawing.
            std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
            while (!queue_.empty() && !have) {
                request = std::move(queue_.front());
                queue_.pop_front();
                auto busy = std::find_if(inFlight_.begin(), inFlight_.end(),
                                         [&](const InFlightItem& f) { return f.key == request.itemKey; });
                if (busy != inFlight_.end()) {
                    busy->later = std::move(request);
                    busy->hasLater = true;
                } else {
                    inFlight_.push_back({request.itemKey, {}, false});
                    have = true;
                }
            }
            queued_ = queue_.size();
        }
        if (!have) {
            std::unique_lock<std::mutex> wakeGuard(wakeMutex_);
            wake_.wait_for(wakeGuard, kIdlePoll, [this] { return stop_.load() || queued_.load() > 0; });
            continue;
        }
        // A request moved beside a busy worker leaves `have` false and never reaches this line:
        // the loop above either takes a fresh request into it or the branch above continues.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        if (ShouldHandle(request))
            ProcessRequest(request);
        bool requeued = false;
        {
            std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
            auto done = std::find_if(inFlight_.begin(), inFlight_.end(),
                                     [&](const InFlightItem& f) { return f.key == request.itemKey; });
            if (done->hasLater) {
                queue_.push_front(std::move(done->later));
                queued_ = queue_.size();
                requeued = true;
            }
            inFlight_.erase(done);
        }
        if (requeued)
            wake_.notify_one();
    }
    if (!stop_) {
        // The main window went: what is still queued is dropped.
        std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
        queue_.clear();
        queued_ = 0;
    }
    // The last worker out tells the main window.
    if (--activeWorkers_ == 0) {
        if (exitEvent_)
            exitEvent_->Set();
        running_ = false;
    }
}

bool CHelpLoaderThread::ShouldHandle(const ThumbnailRequest& request)
{
    if (!request.targetImage || !IsThumbnailTargetAlive(request.itemKey))
        return false;
    if (request.kind != kThumbnailRequestQuick)
        return true;
    // An item drawn several times is queued several times; only the first request does the work.
    // One that scrolled away before its turn waits for its next drawing, so a fast scroll never
    // makes the visible items wait behind photos that went past.
    std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
    return IsThumbnailTargetAlive(request.itemKey) && request.targetImage->data == nullptr &&
           (!request.shown || request.shown->load() != 0);
}

void CHelpLoaderThread::ProcessRequest(const ThumbnailRequest& request)
{
    bool stored = false;
    if (request.kind == kThumbnailRequestQuick)
        stored = LoadItem(request, false);
    else if (request.kind == kThumbnailRequestFull)
        stored = LoadItem(request, true);
    if (stored && request.list && IsThumbnailTargetAlive(request.itemKey))
        PostEngineSpriteMessage(request.list, SM_THUMBNAIL_READY, request.value,
                                static_cast<int64_t>(reinterpret_cast<intptr_t>(this)), request.list);
}

bool CHelpLoaderThread::LoadItem(const ThumbnailRequest& request, bool full)
{
    if (!request.targetImage)
        return false;
    const int type = GetImageFileType(request.path);
    ScopedPixelBuffer thumbnail;
    int made = kThumbnailFailed;
    if (type == kImageFileNone)
        made = MakeFolderThumbnail(request.path, thumbnail) ? kThumbnailMade : kThumbnailFailed;
    else
        made = MakeThumbnail(request.path, kThumbnailSize, thumbnail, full);

    // The file's metadata is read outside the lock too; the record is filled under it only while
    // the item lives and the record is still empty. A photo without a picture to show (a RAW file
    // without its preview) has its metadata all the same: its dates, its size, its camera.
    std::unique_ptr<ImageMetadata> read;
    if (request.metadata && type != kImageFileNone) {
        bool wanted;
        {
            std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
            wanted = IsThumbnailTargetAlive(request.itemKey) && IsMetadataEmpty(*request.metadata);
        }
        if (wanted) {
            read = std::make_unique<ImageMetadata>();
            if (!read->ReadFromFile(request.path))
                read.reset();
        }
    }

    if (made == kThumbnailFailed || !thumbnail->data) {
        // The stand-in is made whole before the item gets it, as a thumbnail is.
        ScopedPixelBuffer standIn;
        std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
        if (IsThumbnailTargetAlive(request.itemKey)) {
            const PixelBuffer* failure = failureImage_.load();
            if (failure && failure->data) {
                if (CopyBgra8Buffer(standIn, failure))
                    StoreThumbnail(request.targetImage, standIn);
            } else if (AllocBgra8Buffer(standIn, kThumbnailSize, kThumbnailSize)) {
                std::memset(standIn->data, 0, static_cast<size_t>(standIn->byteCount));
                StoreThumbnail(request.targetImage, standIn);
            }
            if (read && IsMetadataEmpty(*request.metadata))
                CopyMetadataFields(request.metadata, *read);
        }
        return false;
    }

    bool stored = false;
    {
        std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
        if (IsThumbnailTargetAlive(request.itemKey)) {
            stored = StoreThumbnail(request.targetImage, thumbnail);
            if (read && IsMetadataEmpty(*request.metadata))
                CopyMetadataFields(request.metadata, *read);
        }
    }
    // Only a quick pass hands on: a full request that again got a rough picture must not requeue.
    if (stored && made == kThumbnailFromPreview && !full && type != kImageFileRaw)
        ThumbnailLoader(1).QueueRequest(request.itemKey, request.targetImage, kThumbnailRequestFull, request.path,
                                        request.list, request.itemKey, nullptr);
    return stored;
}

bool CHelpLoaderThread::MakeFolderThumbnail(const std::filesystem::path& folder, PixelBuffer* out)
{
    if (!BuildBlendTables())
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(ThumbnailLoaderLock(index_));
        if (!folderBackground_.data) {
            const std::filesystem::path skin =
                skinFolder_.empty() ? ExecutableFolder() / "skin" : skinFolder_;
            if (!LoadBgra8Image(&folderBackground_, skin / "folderthumb.png"))
                return false;
        }
        if (!CopyBgra8Buffer(out, &folderBackground_))
            return false;
    }
    // Photos in name order, so that a folder's montage is the same every time.
    std::vector<std::filesystem::path> photos;
    std::error_code error;
    NoteFolderRead(folder);
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statError;
        // Hidden files are none of the folder's photos, as the list shows them.
        if (it->path().filename().native().starts_with('.') || !it->is_regular_file(statError))
            continue;
        const int type = GetImageFileType(it->path());
        if (type == kImageFileNone || type == kImageFileRaw)
            continue;
        photos.push_back(it->path());
    }
    std::sort(photos.begin(), photos.end());
    int placed = 0;
    for (const std::filesystem::path& photo : photos) {
        if (placed >= kMontageThumbnails)
            break;
        ScopedPixelBuffer small;
        if (MakeThumbnail(photo, kMontageThumbnailSize, small, false) == kThumbnailFailed || !small->data)
            continue;
        if (PlaceMontageThumb(placed, small, out))
            ++placed;
    }
    return true;
}

bool PlaceMontageThumb(int index, const PixelBuffer* thumbnail, PixelBuffer* background)
{
    if (!background || !background->data || background->width < kMontageMinBackground ||
        background->height < kMontageMinBackground)
        return true;
    if (!thumbnail || !thumbnail->data)
        return false;
    const int w = thumbnail->width, h = thumbnail->height;
    if (w > kMontageThumbnailSize || h > kMontageThumbnailSize || 3 * h < w || 3 * w < h)
        return false;
    const int cellX = 130 - 24 * index;
    const int cellY = 57 + 16 * index;
    BlendImage(background, thumbnail, cellX + (kMontageThumbnailSize - w) / 2, cellY + (kMontageThumbnailSize - h) / 2,
               true, nullptr, 256);
    return true;
}

bool IsMetadataEmpty(const ImageMetadata& metadata)
{
    return metadata.height == 0 && metadata.fNumber.denominator == 0 && metadata.exposureTime.denominator == 0;
}

void CopyMetadataFields(ImageMetadata* to, const ImageMetadata& from)
{
    to->width = from.width;
    to->height = from.height;
    to->fileSize = from.fileSize;
    to->fileTime = from.fileTime;
    std::memcpy(to->fileName, from.fileName, sizeof to->fileName);
    to->dateTime = from.dateTime;
    to->description = from.description;
    to->make = from.make;
    to->model = from.model;
    to->software = from.software;
    to->artist = from.artist;
    to->rightsNotice = from.rightsNotice;
    to->keywords = from.keywords;
    to->colorSpace = from.colorSpace;
    to->userComment = -1;  // an index into the items, which are not copied
    to->dateTimeOriginal = from.dateTimeOriginal;
    to->dateTimeDigitized = from.dateTimeDigitized;
    to->fNumber = from.fNumber;
    to->exposureTime = from.exposureTime;
    to->exposureProgram = from.exposureProgram;
    to->isoSpeed = from.isoSpeed;
    to->exposureBias = from.exposureBias;
    to->subjectDistance = from.subjectDistance;
    to->meteringMode = from.meteringMode;
    to->illuminant = from.illuminant;
    to->flash = from.flash;
    to->focalLength = from.focalLength;
    to->flashEnergy = from.flashEnergy;
    to->gpsLatitudeRef = from.gpsLatitudeRef;
    to->gpsLongitudeRef = from.gpsLongitudeRef;
    to->gpsAltitudeRef = from.gpsAltitudeRef;
    for (int i = 0; i < 3; ++i) {
        to->gpsLatitude[i] = from.gpsLatitude[i];
        to->gpsLongitude[i] = from.gpsLongitude[i];
    }
    to->gpsAltitude = from.gpsAltitude;
    to->orientation = from.orientation;
}
