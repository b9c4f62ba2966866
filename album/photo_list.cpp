#include "album/photo_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <mutex>

#include "album/name_order.h"
#include "album/photo_database.h"
#include "album/thumbnail_loader.h"
#include "core/text16.h"
#include "formats/pixel_file.h"
#include "album/album_messages.h"
#include "core/program_folders.h"
#include "ui/render_window.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/sprite_message.h"
#include "album/thumbnail_loader_locks.h"

namespace {

bool PhotoListHasPixels(const PixelBuffer& b)
{
    return b.data && b.width > 0 && b.height > 0;
}

void PhotoListDot(PixelBuffer* image, int x, int y, uint8_t grey)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return;
    uint8_t* p = Bgra8PixelAddress(image, x, y);
    p[0] = p[1] = p[2] = grey;
    p[3] = 255;
}

std::string PhotoStashKey(int fileType, const std::filesystem::path& path)
{
    std::string key = std::to_string(fileType);
    key += '\n';
    key += path.native();
    return key;
}

// Folders first; then the order's own result (negative, 0, positive); then the name without regard
// to case; then the path exactly, so that a refill never swaps two items.
bool PhotoOrder(const CPhotoItem* a, const CPhotoItem* b, int ownOrder)
{
    if (a->IsFolder() != b->IsFolder())
        return a->IsFolder();
    if (!a->IsFolder() && ownOrder != 0)
        return ownOrder < 0;
    // As the desktop's locale sorts names: "Äpfel" beside "apfel", not after "Zebra".
    if (a->nameKey != b->nameKey)
        return a->nameKey < b->nameKey;
    return a->path.native() < b->path.native();
}

int CompareKeys(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

// ---- items ----

const PixelBuffer* PlaceholderScales::Get(const PixelBuffer* source, int size, bool square)
{
    for (const auto& entry : scaled_)
        if (entry->source == source && entry->size == size && entry->square == square)
            return PhotoListHasPixels(entry->image) ? &entry->image : nullptr;
    auto entry = std::make_unique<Scaled>();
    entry->source = source;
    entry->size = size;
    entry->square = square;
    InitPixelBuffer(&entry->image);
    // A bare item makes the picture exactly as a tile without a thumbnail of its own would.
    CListItem maker;
    maker.sharedImage = source;
    if (maker.GetImage(size, square))
        std::swap(entry->image, maker.scaledImage);
    scaled_.push_back(std::move(entry));
    return PhotoListHasPixels(scaled_.back()->image) ? &scaled_.back()->image : nullptr;
}

void PlaceholderScales::Clear()
{
    for (const auto& entry : scaled_)
        FreePixelBuffer(&entry->image);
    scaled_.clear();
}

const PixelBuffer* CPhotoItem::GetImage(int size, bool square)
{
    bool own;
    {
        ListPictureGuard writers(pictureWriters);
        own = PhotoListHasPixels(image);
    }
    if (own || !placeholderScales || !sharedImage || size <= 0)
        shownPicture = CListItem::GetImage(size, square);
    else
        shownPicture = placeholderScales->Get(sharedImage, size, square);
    return shownPicture;
}

CPhotoItem::CPhotoItem() : key(RegisterThumbnailItem()) {}

CPhotoItem::~CPhotoItem()
{
    UnregisterThumbnailItem(key);
    info.FreeStrings();
}

uint64_t PhotoDateKey(const MetadataTime& d)
{
    if (d.year == 0)
        return 0;
    // A month and a day each get their own place: a count of days that gave a year 365 of them and
    // a month 31 put 28 December beside 4 January of the next year, and a key in minutes left the
    // photos of one minute in name order.
    const uint64_t days = (uint64_t{d.year} * 12u + d.month) * 31u + d.day;
    return ((days * 24u + d.hour) * 60u + d.minute) * 60u + d.second;
}

bool PhotoDatesKnown(const CPhotoItem& item)
{
    return item.datesRead || !IsMetadataEmpty(item.info);
}

bool PhotoDatesToRead(const CPhotoItem& item)
{
    return !item.IsFolder() && !item.datesRead && (item.datesFromDatabase || IsMetadataEmpty(item.info));
}

uint64_t PhotoShotDateKey(const ImageMetadata& info)
{
    if (const uint64_t digitised = PhotoDateKey(info.dateTimeDigitized); digitised != 0)
        return digitised;
    if (const uint64_t shot = PhotoDateKey(info.dateTimeOriginal); shot != 0)
        return shot;
    return PhotoDateKey(info.fileTime) / 2;
}

bool ComparePhotosByName(const CPhotoItem* a, const CPhotoItem* b)
{
    return PhotoOrder(a, b, 0);
}

bool ComparePhotosByShotDate(const CPhotoItem* a, const CPhotoItem* b)
{
    // A photo whose dates are still being read is no undated photo: it waits after the others.
    const bool knownA = PhotoDatesKnown(*a), knownB = PhotoDatesKnown(*b);
    if (knownA != knownB)
        return PhotoOrder(a, b, knownA ? -1 : 1);
    if (!knownA)
        return PhotoOrder(a, b, 0);
    return PhotoOrder(a, b, CompareKeys(PhotoShotDateKey(a->info), PhotoShotDateKey(b->info)));
}

bool ComparePhotosByModified(const CPhotoItem* a, const CPhotoItem* b)
{
    // Changes of one minute stay in name order.
    return PhotoOrder(a, b, CompareKeys(PhotoDateKey(b->info.fileTime) / 60, PhotoDateKey(a->info.fileTime) / 60));
}

std::u16string PhotoItemText(const std::filesystem::path& path, int fileType)
{
    const std::filesystem::path name = path.filename();
    if (fileType == kPhotoItemFolder)
        return PathToUtf16(name);
    return PathToUtf16(name.stem());
}

MetadataTime UtcFileTime(const std::filesystem::file_time_type& time)
{
    const auto system = std::chrono::file_clock::to_sys(time);
    return UtcTimeOfSeconds(std::chrono::system_clock::to_time_t(system));
}

MetadataTime UtcTimeOfSeconds(time_t seconds)
{
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc))
        return {};
    MetadataTime out;
    out.year = static_cast<uint16_t>(utc.tm_year + 1900);
    out.month = static_cast<uint16_t>(utc.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    out.day = static_cast<uint16_t>(utc.tm_mday);
    out.hour = static_cast<uint16_t>(utc.tm_hour);
    out.minute = static_cast<uint16_t>(utc.tm_min);
    out.second = static_cast<uint16_t>(utc.tm_sec);
    return out;
}

// ---- the list ----

CSPhotoList::CSPhotoList()
{
    InitPixelBuffer(&folderPlaceholder);
    InitPixelBuffer(&filePlaceholder);
    InitPixelBuffer(&exifBadge);
    labelInset = kPhotoLabelReserve;
    ThumbnailLoader(0).SetFailureImage(&filePlaceholder);
}

CSPhotoList::~CSPhotoList()
{
    // The loaders must not copy a failure image that is about to go.
    {
        ThumbnailLoaderLocks loaders;
        ThumbnailLoader(0).SetFailureImage(nullptr);
    }
    dateReader_.Stop();
    DeleteStashedItems();
    DeleteItems();
    FreePixelBuffer(&folderPlaceholder);
    FreePixelBuffer(&filePlaceholder);
    FreePixelBuffer(&exifBadge);
}

std::filesystem::path CSPhotoList::SkinFile(const char* name) const
{
    if (skinFolder.empty())
        return Resources.painter.SkinPath(Utf8ToUtf16(name));
    return skinFolder / name;
}

bool CSPhotoList::OnCreate()
{
    if (!CListSprite::OnCreate())
        return false;
    // The first loader's workers are made now rather than by the first drawing that asks for a
    // thumbnail: making a thread for every core inside a frame costs that frame milliseconds.
    ThumbnailLoader(0).Start();
    ThumbnailLoaderLocks loaders;  // the first loader may be copying the failure image
    ClearImageList(&typeIcons);
    placeholderScales_.Clear();
    return LoadBgra8Image(&folderPlaceholder, SkinFile("folderthumb.png")) &&
           LoadBgra8Image(&filePlaceholder, SkinFile("unknownthumb.png")) &&
           LoadImageStrip(&typeIcons, SkinFile("imgtype.png"), kTypeIconCellWidth) &&
           LoadBgra8Image(&exifBadge, SkinFile("exif.png"));
}

void CSPhotoList::ReleaseBuffers(bool release)
{
    dateReader_.Stop();
    datesSerial_ = 0;
    datesReading_.clear();
    DeleteStashedItems();
    DeleteItems();
    byKey_.clear();
    CListSprite::ReleaseBuffers(release);
}

CListItem* CSPhotoList::CreateItem()
{
    return new (std::nothrow) CPhotoItem;
}

void CSPhotoList::IndexItem(CPhotoItem* item)
{
    byKey_[item->key] = item;
}

CPhotoItem* CSPhotoList::FindItemByKey(int32_t key)
{
    auto it = byKey_.find(key);
    if (it == byKey_.end())
        return nullptr;
    // Items deleted by the base list (DeleteAllItems) released their keys on the way.
    if (!IsThumbnailTargetAlive(key)) {
        byKey_.erase(it);
        return nullptr;
    }
    return it->second;
}

CPhotoItem* CSPhotoList::AddPhotoItem(int fileType, const std::filesystem::path& path)
{
    const std::u16string text = PhotoItemText(path, fileType);
    const int index = AddItem(text.c_str(), nullptr, 0);
    if (index < 0)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto* item = static_cast<CPhotoItem*>(items[static_cast<size_t>(index)]);
    item->sharedImage = fileType == kPhotoItemFolder ? &folderPlaceholder : &filePlaceholder;
    item->placeholderScales = &placeholderScales_;
    item->fileType = fileType;
    item->path = path;
    item->nameKey = DesktopNameCollation()->Key(std::u16string_view(text));
    item->info.isoSpeed = 0xFFFF;
    IndexItem(item);
    return item;
}

CPhotoItem* CSPhotoList::AddPhotoFromDatabase(int fileType, const std::filesystem::path& path)
{
    CPhotoItem* item = AddPhotoItem(fileType, path);
    if (!item || fileType <= 0)
        return item;
    PhotoRecordData record;
    if (PhotoDatabase::ReadRecord(PathToUtf16(path), &record)) {
        const PhotoRecord& r = record.header;
        ThumbnailLoaderLocks loaders;
        ImageMetadata& info = item->info;
        info.isoSpeed = 0xFFFF;
        info.width = r.width;
        info.height = r.height;
        if (r.HasExif()) {
            info.colorSpace = r.exifBits & 3;
            info.flash = static_cast<uint16_t>(r.exifBits >> 6);
            if (r.exposureDenominator != 0)
                info.exposureTime = {r.exposureNumerator, r.exposureDenominator};
            if (r.isoBy50 != 0)
                info.isoSpeed = static_cast<uint16_t>(r.isoBy50 * 50);
            if (r.fNumberBy10 != 0)
                info.fNumber = {r.fNumberBy10, 10};
            info.fileSize = r.fileLength;
        }
        // A scan or an export has a shooting date without any camera field: it is still its date.
        if (r.Year() != 0) {
            MetadataTime day;
            day.year = static_cast<uint16_t>(r.Year());
            day.month = static_cast<uint16_t>(r.Month());
            day.day = static_cast<uint16_t>(r.Day());
            info.dateTimeOriginal = info.dateTimeDigitized = day;
        }
    }
    struct stat st{};
    const bool stated = ::stat(path.c_str(), &st) == 0;
    const PhotoFileStamp stamp{stated ? int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec : 0,
                               stated ? static_cast<uint64_t>(st.st_size) : 0};
    // A search run again keeps what the sort read of a photo that did not change meanwhile.
    const auto before = stash_.find(PhotoStashKey(fileType, path));
    const CPhotoItem* earlier = stated && before != stash_.end() ? before->second : nullptr;
    {
        ThumbnailLoaderLocks loaders;
        if (stated)
            item->info.fileTime = UtcTimeOfSeconds(st.st_mtim.tv_sec);
        item->stamp = stamp;
        item->datesFromDatabase = true;
        if (earlier && earlier->datesRead && earlier->stamp == stamp) {
            item->datesRead = true;
            item->info.dateTimeDigitized = earlier->info.dateTimeDigitized;
            item->info.dateTimeOriginal = earlier->info.dateTimeOriginal;
        }
    }
    return item;
}

void CSPhotoList::StashItems()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (CListItem* base : items) {
        auto* item = static_cast<CPhotoItem*>(base);
        auto [it, added] = stash_.emplace(PhotoStashKey(item->fileType, item->path), item);
        if (!added)
            DestroyItem(item);  // two items of one path cannot come from a listing; keep the first
    }
    items.clear();
    hotItem = -1;
    ItemsReordered();
}

bool CSPhotoList::AddOrReuseItem(int fileType, const std::filesystem::path& path, const MetadataTime& lastWriteTime,
                                 const PhotoFileStamp& stamp)
{
    CPhotoItem* replaced = nullptr;
    auto it = stash_.find(PhotoStashKey(fileType, path));
    if (it != stash_.end()) {
        CPhotoItem* item = it->second;
        stash_.erase(it);
        // A folder's item stays whatever its time says (its montage is a folder picture).
        if (item->IsFolder() || item->stamp == stamp) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            {
                ThumbnailLoaderLocks loaders;
                item->info.fileTime = lastWriteTime;
                FreePixelBuffer(&item->scaledImage);
            }
            items.push_back(item);
            return true;
        }
        // Another photo under the same name: its picture, metadata and dates are made afresh by a
        // new item, and a loader still working for the old one finds its key gone.
        replaced = item;
    }
    CPhotoItem* item = AddPhotoItem(fileType, path);
    if (item) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ThumbnailLoaderLocks loaders;
        item->info.fileTime = lastWriteTime;
        item->stamp = stamp;
        if (replaced) {
            item->selected = replaced->selected;
            item->targetX = replaced->targetX;
            item->targetY = replaced->targetY;
            item->currentX = replaced->currentX;
            item->currentY = replaced->currentY;
        }
    }
    if (replaced) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        DestroyItem(replaced);
    }
    return item != nullptr;
}

void CSPhotoList::DestroyItem(CPhotoItem* item)
{
    byKey_.erase(item->key);
    ThumbnailLoaderLocks loaders;
    item->FreeScaledImages();
    delete item;  // releases the key: a late loader result finds it dead
}

void CSPhotoList::DeleteStashedItems()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (auto& [key, item] : stash_)
        DestroyItem(item);
    stash_.clear();
}

std::vector<ShotDateReader::Job> CSPhotoList::PhotosWithoutDates(std::vector<int32_t>* keys)
{
    std::vector<ShotDateReader::Job> jobs;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ThumbnailLoaderLocks loaders;
        for (CListItem* base : items) {
            auto* item = static_cast<CPhotoItem*>(base);
            if (PhotoDatesToRead(*item))
                jobs.push_back({item->key, item->path});
        }
    }
    keys->clear();
    keys->reserve(jobs.size());
    for (const ShotDateReader::Job& job : jobs)
        keys->push_back(job.key);
    std::sort(keys->begin(), keys->end());
    return jobs;
}

bool CSPhotoList::ReadMissingShotDates()
{
    std::vector<int32_t> keys;
    std::vector<ShotDateReader::Job> jobs = PhotosWithoutDates(&keys);
    if (jobs.empty())
        return false;
    if (datesSerial_ != 0) {
        // The reading under way takes them all: its notice sorts the list.
        if (std::includes(datesReading_.begin(), datesReading_.end(), keys.begin(), keys.end()))
            return true;
        // New photos came (a camera's import, relisted at every file): what was read so far
        // stays read, and one reading goes on with the rest.
        ApplyShotDates(dateReader_.Stop());
        datesSerial_ = 0;
        datesReading_.clear();
        jobs = PhotosWithoutDates(&keys);
        if (jobs.empty())
            return false;
    }
    int64_t serial = 0;
    if (window && dateReader_.Start(jobs, this, SM_SHOT_DATES_READY, &serial)) {
        datesSerial_ = serial;
        datesReading_ = std::move(keys);
        return true;
    }
    // No window to be told in (or no thread): read them here.
    std::vector<ShotDateReader::Result> results(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        results[i].key = jobs[i].key;
        results[i].read = ReadShotDates(jobs[i].path, &results[i].dates);
    }
    ApplyShotDates(results);
    return false;
}

void CSPhotoList::ApplyShotDates(const std::vector<ShotDateReader::Result>& results)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    ThumbnailLoaderLocks loaders;
    for (const ShotDateReader::Result& result : results) {
        CPhotoItem* item = FindItemByKey(result.key);
        if (!item)
            continue;
        item->datesRead = true;
        if (result.read) {
            item->info.dateTimeDigitized = result.dates.digitised;
            item->info.dateTimeOriginal = result.dates.original;
        }
    }
}

void CSPhotoList::TakeShotDates(int64_t serial)
{
    if (serial == 0 || serial != datesSerial_)
        return;
    const std::vector<ShotDateReader::Result> results = dateReader_.TakeResults(serial);
    datesSerial_ = 0;
    datesReading_.clear();
    ApplyShotDates(results);
    if (sortMode.load() == kSortByShotDate)
        SortItems();
}

void CSPhotoList::SortItems()
{
    if (sortMode.load() == kSortByShotDate)
        ReadMissingShotDates();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (items.size() >= 2) {
            // The loaders write metadata under their locks; the keys are read under them too.
            ThumbnailLoaderLocks loaders;
            bool (*order)(const CPhotoItem*, const CPhotoItem*) = nullptr;
            switch (sortMode.load()) {
            case kSortByName: order = ComparePhotosByName; break;
            case kSortByShotDate: order = ComparePhotosByShotDate; break;
            case kSortByModified: order = ComparePhotosByModified; break;
            default: break;
            }
            if (order)
                std::sort(items.begin(), items.end(), [order](const CListItem* a, const CListItem* b) {
                    return order(static_cast<const CPhotoItem*>(a), static_cast<const CPhotoItem*>(b));
                });
        }
    }
    Layout(true);
    dirty = 1;
}

bool CSPhotoList::DrawItem(CListItem* base)
{
    auto* item = static_cast<CPhotoItem*>(base);
    item->shownPicture = nullptr;
    // A tile is drawn over the list's background, never over its own last drawing, which only
    // the tile's darkening would cover: a wide photo's thumbnail, lower than the placeholder it
    // replaces, left the placeholder showing above it until the tile was drawn again and again.
    const RECT tile = TileRect(item);
    const RECT inView{std::max<int32_t>(tile.left, 0), std::max<int32_t>(tile.top, 0),
                      std::min<int32_t>(tile.right, backBuffer.width), std::min<int32_t>(tile.bottom, backBuffer.height)};
    if (inView.right > inView.left && inView.bottom > inView.top)
        ClearBackground(inView);
    const bool drawn = CListSprite::DrawItem(item);
    item->shown = item->onScreen;
    if (!drawn)
        return false;
    bool wanted;
    {
        ThumbnailLoaderLocks loaders;
        wanted = !PhotoListHasPixels(item->image) && item->text[0] != u'.' && item->shownPicture &&
                 item->shownPicture->data;
    }
    if (wanted)
        ThumbnailLoader(0).QueueRequest(item->key, &item->image, kThumbnailRequestQuick, item->path, this, item->key,
                                        &item->info, &item->shown);
    return true;
}

void CSPhotoList::DrawItemLabel(CListItem* base, const RECT& tile)
{
    auto* item = static_cast<CPhotoItem*>(base);
    const int mode = viewMode.load();
    const PixelBuffer& label = item->labelImage;
    const uint8_t grey = item->selected ? 234 : 183;
    const PixelBuffer* icon = item->fileType > 0 && item->fileType <= static_cast<int>(typeIcons.images.size())
                                  ? typeIcons.images[static_cast<size_t>(item->fileType - 1)]
                                  : nullptr;
    const int iconOpacity = item->selected ? 255 : 200;
    RECT clip{0, 0, 0, 0};
    if (PhotoListHasPixels(label)) {
        const int lw = label.width, lh = label.height;
        int x, y;
        int right = tile.right - 8;
        if (mode == kPhotoViewRows) {
            x = tile.left + 58;
            y = tile.top + 2;
            right = tile.right - 8;
            if (icon)
                BlendImage(&backBuffer, icon, x, y + lh, true, &clip, iconOpacity);
        } else {
            x = tile.left + 8;
            y = tile.bottom - lh - 4;
            const int room = right - x;
            const int group = lw + (icon ? 22 : 0);
            if (group < room)
                x += (room - group) / 2;
            if (icon) {
                BlendImage(&backBuffer, icon, x, y, true, &clip, iconOpacity);
                x += 22;
            }
        }
        const int rows = std::min(lh, 16);
        if (lw < right - x) {
            const RECT band{0, y, backBuffer.width, y + rows};
            BlendColorByMask(&backBuffer, &label, x, y, &band, grey, grey, grey);
        } else {
            const int end = std::min<int>(right - 8, backBuffer.width);
            for (int j = 0; j < rows; ++j) {
                const int ty = y + j;
                if (ty < 0 || ty >= backBuffer.height)
                    continue;
                for (int tx = std::max(x, 0); tx < end && tx - x < lw; ++tx) {
                    const int coverage = Bgra8PixelAddress(&label, tx - x, j)[2];
                    uint8_t* p = Bgra8PixelAddress(&backBuffer, tx, ty);
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(p[c] + (grey - p[c]) * coverage / 256);
                    p[3] = 255;
                }
            }
            PhotoListDot(&backBuffer, right - 6, y + lh - 1, grey);
            PhotoListDot(&backBuffer, right - 2, y + lh - 1, grey);
        }
        if (mode == kPhotoViewRows && !item->IsFolder()) {
            MetadataTime date;
            {
                ThumbnailLoaderLocks loaders;
                date = item->info.dateTimeOriginal.year ? item->info.dateTimeOriginal
                       : item->info.dateTimeDigitized.year ? item->info.dateTimeDigitized
                                                           : item->info.fileTime;
            }
            char text[64];
            std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d", date.year, date.month, date.day, date.hour,
                          date.minute);
            ScopedPixelBuffer line;
            if (Resources.painter.RenderText(Utf8ToUtf16(text), line)) {
                const RECT whole{0, 0, backBuffer.width, backBuffer.height};
                BlendColorByMask(&backBuffer, line, x, y + lh + 16, &whole, grey, grey, grey);
            }
        }
    }
    bool badge = false;
    if (mode == kPhotoViewThumbnails || mode == kPhotoViewBig) {
        ThumbnailLoaderLocks loaders;
        badge = item->info.fNumber.denominator != 0 || item->info.exposureTime.denominator != 0;
    }
    if (badge && PhotoListHasPixels(exifBadge) && item->shownPicture && item->shownPicture->data) {
        // The picture sits centred above the label band, as the base drawing places it.
        const int pw = item->shownPicture->width, ph = item->shownPicture->height;
        const int px = tile.left + (item->width - pw) / 2;
        const int py = tile.bottom - 20 - ph;
        item->exifBadgeRect = {px - tile.left, py - tile.top, px - tile.left + exifBadge.width,
                               py - tile.top + exifBadge.height};
        BlendImage(&backBuffer, &exifBadge, px, py, true, &clip, 100);
    } else {
        item->exifBadgeRect = {0, 0, 0, 0};
    }
}

bool CSPhotoList::OnSetCursor(POINT point)
{
    if (ChildFromPoint(point))
        return CListSprite::OnSetCursor(point);
    int cursor = IDC_ARROW;
    const int index = ItemFromPoint(point);
    if (index >= 0) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const auto* item = static_cast<const CPhotoItem*>(items[static_cast<size_t>(index)]);
        const RECT tile = TileRect(item);
        const RECT& b = item->exifBadgeRect;
        if (b.right > b.left && point.x >= tile.left + b.left && point.x < tile.left + b.right &&
            point.y >= tile.top + b.top && point.y < tile.top + b.bottom)
            cursor = IDC_HAND;
    }
    if (window)
        window->SetCursorId(cursor);
    return true;
}

int64_t CSPhotoList::OnSpriteMessage(SpriteMessage* message)
{
    if (message && message->message == SM_SHOT_DATES_READY) {
        TakeShotDates(message->wparam);
        return 1;
    }
    if (message && message->message == SM_THUMBNAIL_READY) {
        if (CPhotoItem* item = FindItemByKey(static_cast<int32_t>(message->wparam))) {
            // The old picture goes before the item is marked, both under the lock the drawing
            // takes: a drawing between a mark and the free would clear the mark with the old
            // picture on screen, and the new thumbnail would never be drawn.
            std::lock_guard<std::recursive_mutex> guard(lock);
            ThumbnailLoaderLocks loaders;
            FreePixelBuffer(&item->scaledImage);
            item->dirty = 1;
        }
    }
    return CListSprite::OnSpriteMessage(message);
}
