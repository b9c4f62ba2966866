// The two thumbnail loaders; the first has a worker for every core, the second one worker. Workers
// take the oldest request first (an item in one worker's hands is not made again by another). The
// first takes the thumbnail list's quick requests and makes 200-pixel thumbnails, from a photo's
// embedded preview where it has one; when that preview was small it passes a full request for the
// same item to the second loader, which decodes the photo itself. Folders get a montage of up to
// four 64-pixel thumbnails on the folder picture. Results are written straight into the list
// item's picture and metadata record, and the list is told by SM_THUMBNAIL_READY.
//
// Threads: QueueRequest from the user-interface thread (and the first loader). Each loader's lock
// (ThumbnailLoaderLock) guards its queue and every write into an item's picture or metadata; the
// list takes both, the first before the second, before it reads or frees item pictures. Photos are
// decoded outside the lock, and a loader queues into the other only after releasing its own. An
// item gets a picture whole: its pixel pointer is set only once every pixel is in place. A request
// counts only while its item key is registered: it is checked before the work, under the lock
// before the write and before the message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/sync.h"

class CSprite;
class ImageMetadata;

constexpr uint8_t kThumbnailRequestQuick = 1;
constexpr uint8_t kThumbnailRequestFull = 2;
constexpr int kThumbnailSize = 200;
constexpr int kMontageThumbnailSize = 64;
constexpr int kMontageThumbnails = 4;
constexpr unsigned kMaxLoaderWorkers = 16;

struct ThumbnailRequest {
    int32_t itemKey = 0;         // the list item's registry key
    uint8_t kind = 0;            // kThumbnailRequestQuick or kThumbnailRequestFull
    PixelBuffer* targetImage = nullptr;
    CSprite* list = nullptr;     // receives SM_THUMBNAIL_READY; null sends nothing
    ImageMetadata* metadata = nullptr;  // filled when still empty; may be null
    int32_t value = 0;           // posted back as wParam
    std::filesystem::path path;  // the photo or folder
    // Nonzero while the item is on screen; a quick request whose item has left the screen is
    // skipped (the list asks again when it draws the item). Null: always wanted. Read only while
    // the item key is alive, under the loader's lock.
    const std::atomic<int32_t>* shown = nullptr;
};

class CHelpLoaderThread {
public:
    // index 0 is the first loader, 1 the second; it names the loader's lock.
    explicit CHelpLoaderThread(int index);
    // Stops and joins the thread.
    ~CHelpLoaderThread();
    CHelpLoaderThread(const CHelpLoaderThread&) = delete;
    CHelpLoaderThread& operator=(const CHelpLoaderThread&) = delete;

    // Starts the workers (below normal priority) and registers its exit event with the main window.
    // Also done by the first QueueRequest. False when the thread cannot be made.
    bool Start();
    // Ends the workers and joins them; queued requests are dropped.
    void Stop();
    // Appends a request; starts the thread when it is not running.
    void QueueRequest(int32_t itemKey, PixelBuffer* targetImage, uint8_t kind, const std::filesystem::path& path,
                      CSprite* list, int32_t value, ImageMetadata* metadata,
                      const std::atomic<int32_t>* shown = nullptr);
    // Requests waiting or in a worker's hands.
    size_t QueuedCount() const;

    // The picture stored into an item whose thumbnail cannot be made (null: a blank 200 x 200).
    // The loader keeps the pointer; the caller keeps the picture alive while the loader runs.
    void SetFailureImage(const PixelBuffer* image);
    // Where "folderthumb.png" is read from; the program's skin folder by default.
    void SetSkinFolder(const std::filesystem::path& folder);

    // One request, as the thread handles it: kind 1 quick, 2 full, others nothing. Posts
    // SM_THUMBNAIL_READY when a thumbnail was stored.
    void ProcessRequest(const ThumbnailRequest& request);
    // Makes and stores the thumbnail; true when one was stored. A quick thumbnail made from a small
    // embedded preview queues a full request on the second loader.
    bool LoadItem(const ThumbnailRequest& request, bool full);
    // The folder picture with up to four of the folder's photos on it. False when the folder
    // picture cannot be loaded.
    bool MakeFolderThumbnail(const std::filesystem::path& folder, PixelBuffer* out);

private:
    void Run();
    bool ShouldHandle(const ThumbnailRequest& request);

    const int index_;
    std::deque<ThumbnailRequest> queue_;
    // The wake-up mutex is never held with the loader lock: the list may queue while it holds both
    // loader locks, so the idle wait reads the queue's length from an atomic.
    std::atomic<size_t> queued_{0};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::vector<std::thread> threads_;
    std::atomic<int> activeWorkers_{0};
    // The items the workers are making now, each with the latest request for it that came
    // meanwhile (under the loader's lock).
    struct InFlightItem {
        int32_t key = 0;
        ThumbnailRequest later;
        bool hasLater = false;
    };
    std::vector<InFlightItem> inFlight_;
    std::mutex startMutex_;
    std::shared_ptr<AutoResetEvent> exitEvent_;
    PixelBuffer folderBackground_{};
    std::atomic<const PixelBuffer*> failureImage_{nullptr};
    std::filesystem::path skinFolder_;
};

// The two loaders (0 and 1), made on first use.
CHelpLoaderThread& ThumbnailLoader(int index);

// Keys of list items that the loaders write into. A folder of many thousand photos would swell the
// sprite registry (searched by every message delivery), so items take negative serial keys from a
// table of their own that never meets a sprite key. Any thread; the table's lock is a leaf.
int32_t RegisterThumbnailItem();
void UnregisterThumbnailItem(int32_t key);
// A live item key, or the key of a live sprite.
bool IsThumbnailTargetAlive(int32_t key);

// Places the index-th (0..3) montage thumbnail on a folder picture: cell (130 - 24 i, 57 + 16 i),
// 64 x 64, the thumbnail centred in it and blended with its alpha. Returns whether it counts as
// placed: a picture missing or at most 197 pixels on a side takes nothing yet counts; a thumbnail
// over 64 on a side or more elongated than 3 to 1 is refused.
bool PlaceMontageThumb(int index, const PixelBuffer* thumbnail, PixelBuffer* background);

// Whether a list item's record is still as made, before any loader filled it from its file.
bool IsMetadataEmpty(const ImageMetadata& metadata);
// Copies the typed fields and strings of a metadata record, not its raw items.
void CopyMetadataFields(ImageMetadata* to, const ImageMetadata& from);
