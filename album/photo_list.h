// The thumbnail list: the album's grid of photo and folder tiles. Each item keeps its file's whole
// path, its image type and a copy of the file's metadata; the thumbnail loaders fill its picture
// while it is on screen. The list adds the type icon, the date line and the EXIF badge to the
// item drawing, sorts by name, shooting date or change time, and refills from a new listing
// keeping the items (and thumbnails) of files that are still there.
//
// Threads: items are added, stashed, sorted and deleted on the user-interface thread under the
// sprite's lock; the render thread draws under it. The loaders write pictures and metadata under
// their own locks, which the list takes (first, then second, after its own) to read or free them.
// An item's key stays registered exactly as long as the item lives, so a late loader result for a
// deleted item is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "album/shot_dates.h"
#include "core/pixel_buffer.h"
#include "formats/image_list.h"
#include "formats/image_metadata.h"
#include "ui/list_sprite.h"

// Item types: the image file types (1 JPEG ... 8 camera RAW) and this one for folders and "..".
constexpr int kPhotoItemFolder = -2;
// Sort modes.
constexpr int kSortByName = 0;
constexpr int kSortByShotDate = 1;
constexpr int kSortByModified = 2;
// The album's view modes.
constexpr int kPhotoViewRows = 2;
constexpr int kPhotoViewThumbnails = 3;
constexpr int kPhotoViewBig = 4;
constexpr int kTypeIconCellWidth = 20;
constexpr int kPhotoLabelReserve = 20;

// The placeholder pictures at the sizes the tiles draw them, made once and shared by every item
// still waiting for its thumbnail. Used on the render thread under the list's lock.
class PlaceholderScales {
public:
    ~PlaceholderScales() { Clear(); }
    // The source scaled as CListItem::GetImage scales a shared picture; null when that fails.
    const PixelBuffer* Get(const PixelBuffer* source, int size, bool square);
    void Clear();

private:
    struct Scaled {
        const PixelBuffer* source;
        int size;
        bool square;
        PixelBuffer image;
    };
    // Items keep pointers to the images: entries never move while the list lives.
    std::vector<std::unique_ptr<Scaled>> scaled_;
};

// What a refill knows of a file besides its path: a photo replaced under its name (a paste that
// replaces it, a copy that keeps its time) differs in one of them.
struct PhotoFileStamp {
    int64_t modifiedNs = 0;  // last-write time, nanoseconds since 1970
    uint64_t size = 0;
    bool operator==(const PhotoFileStamp&) const = default;
};

class CPhotoItem : public CListItem {
public:
    // Registers the item's key; the destructor releases it.
    CPhotoItem();
    ~CPhotoItem() override;

    bool IsFolder() const { return fileType == kPhotoItemFolder; }
    // Its own picture scaled and cached, or the list's shared placeholder at that size.
    const PixelBuffer* GetImage(int size, bool square) override;

    int32_t key = 0;
    std::filesystem::path path;
    // The item text's collation key (album/name_order.h): the name order compares these.
    std::wstring nameKey;
    int32_t fileType = 0;
    ImageMetadata info;
    // The file as the item was made or last taken back for it (files only).
    PhotoFileStamp stamp;
    // The shooting dates in info are the file's (or the database's), read for the sort by date.
    bool datesRead = false;
    // The item came from a search: its dates are the database's, which keeps a day without its
    // time. The sort by date reads the file's own, as it does for a folder's photos.
    bool datesFromDatabase = false;
    RECT exifBadgeRect{0, 0, 0, 0};
    // The picture the item was last drawn with (null while off screen or drawn without one).
    const PixelBuffer* shownPicture = nullptr;
    PlaceholderScales* placeholderScales = nullptr;
    // Nonzero while the item was on screen at its last drawing (the loaders skip it otherwise).
    std::atomic<int32_t> shown{0};
};

// A date and time as a count that follows the calendar to the second: ((((year x 12 + month) x 31 +
// day) x 24 + hour) x 60 + minute) x 60 + second; 0 for a date without a year. Divided by 60 it
// counts minutes.
uint64_t PhotoDateKey(const MetadataTime& date);
// The shooting-date sort key: the digitised date, else the shot date, else half the last-write
// time, else 0.
uint64_t PhotoShotDateKey(const ImageMetadata& info);
// Whether an item's shooting dates are known: its metadata was read (by a loader, from the
// database) or its dates were. Read under the loaders' locks.
bool PhotoDatesKnown(const CPhotoItem& item);
// Whether the sort by date must still read the item's dates from its file: they are not known, or
// known only to the day (a search result's, from the database). Read under the loaders' locks.
bool PhotoDatesToRead(const CPhotoItem& item);
// The orders; folders come first in each, and equal keys fall back to the name, then the path.
bool ComparePhotosByName(const CPhotoItem* a, const CPhotoItem* b);
bool ComparePhotosByShotDate(const CPhotoItem* a, const CPhotoItem* b);
bool ComparePhotosByModified(const CPhotoItem* a, const CPhotoItem* b);
// The item text for a path: the name without its extension, or the whole name of a folder.
std::u16string PhotoItemText(const std::filesystem::path& path, int fileType);
// UTC calendar fields of a file time, or of seconds since 1970.
MetadataTime UtcFileTime(const std::filesystem::file_time_type& time);
MetadataTime UtcTimeOfSeconds(time_t seconds);

class CSPhotoList : public CListSprite {
public:
    CSPhotoList();
    ~CSPhotoList() override;

    // The list, then the skin images; false when one cannot be loaded.
    bool OnCreate() override;
    // Deletes every item (keys released), then the base release.
    void ReleaseBuffers(bool release) override;
    bool OnSetCursor(POINT point) override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void SortItems() override;
    bool DrawItem(CListItem* item) override;
    CListItem* CreateItem() override;
    void DrawItemLabel(CListItem* item, const RECT& tile) override;

    // Appends an item; null when it cannot be made.
    CPhotoItem* AddPhotoItem(int fileType, const std::filesystem::path& path);
    // A search result: the item, with the database's facts about the photo and the file's time.
    // The dates a stashed item of the same photo read from its unchanged file are kept.
    CPhotoItem* AddPhotoFromDatabase(int fileType, const std::filesystem::path& path);

    // Refill: StashItems, AddOrReuseItem for every entry, DeleteStashedItems, SortItems. An item of
    // the same type and path (exactly) is taken back with its thumbnail and metadata; a photo's
    // only while its file's stamp is unchanged. A photo replaced under its name gets a new item,
    // selected as the old one was, whose thumbnail and metadata are made afresh.
    void StashItems();
    bool AddOrReuseItem(int fileType, const std::filesystem::path& path, const MetadataTime& lastWriteTime,
                        const PhotoFileStamp& stamp = {});
    void DeleteStashedItems();

    // The live item with this key; null when none (use on the UI thread).
    CPhotoItem* FindItemByKey(int32_t key);
    CPhotoItem* PhotoItem(int index) { return static_cast<CPhotoItem*>(Item(index)); }

    // Whether the sort by shooting date waits for dates still being read: the photos without them
    // stand after the others, by name, until they come and the list sorts again.
    bool ShotDatesPending() const { return datesSerial_ != 0; }

    // Skin folder of the list's images; the skin folder of the program's resources when empty.
    std::filesystem::path skinFolder;

    PixelBuffer folderPlaceholder;
    PixelBuffer filePlaceholder;
    ImageList typeIcons;
    PixelBuffer exifBadge;
    std::atomic<int32_t> sortMode{kSortByName};

protected:
    std::filesystem::path SkinFile(const char* name) const;
    // Deletes an item that is no longer in the item vector: key released, pictures freed.
    void DestroyItem(CPhotoItem* item);
    void IndexItem(CPhotoItem* item);
    // For the sort by shooting date: starts reading the dates the items lack (on this thread when
    // the list has no window to be told in); true while they are being read.
    bool ReadMissingShotDates();
    // The file items whose shooting dates are not known, and their keys in order.
    std::vector<ShotDateReader::Job> PhotosWithoutDates(std::vector<int32_t>* keys);
    void ApplyShotDates(const std::vector<ShotDateReader::Result>& results);
    void TakeShotDates(int64_t serial);

    PlaceholderScales placeholderScales_;
    // Stashed items by (type, path).
    std::unordered_map<std::string, CPhotoItem*> stash_;
    // Live items by key, for the loaders' notices.
    std::unordered_map<int32_t, CPhotoItem*> byKey_;
    ShotDateReader dateReader_;
    // The reading under way (0: none) and the items it reads.
    int64_t datesSerial_ = 0;
    std::vector<int32_t> datesReading_;
};
