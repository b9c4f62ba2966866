#include "album/album.h"

#include <string>
#include <vector>

#include "album/album_page_view.h"
#include "album/exif_dialog.h"
#include "album/folder_pane.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/thumbnail_loader_locks.h"
#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/services.h"
#include "core/document.h"
#include "core/text16.h"
#include "platform/volumes.h"

void InstallAlbum(AppServices& services)
{
    // The loaders write into list items until the very end: the teardown waits for them.
    if (services.addWorkerLock) {
        services.addWorkerLock(&ThumbnailLoaderLock(0));
        services.addWorkerLock(&ThumbnailLoaderLock(1));
    }
    // The editor's "Photo properties" and its (i) button: the photo's file, read afresh, or the
    // record of a page that no file holds yet, which is all that is edited then.
    services.exifDialog = [](EditViewFace& view, ImageMetadata& record) {
        if (!view.document)
            return 0;
        return RunExifDialog(PathFromUtf16(view.document->path), &record, view.document->pathIsProposal != 0);
    };
    services.photoScanStart = [](CSprite* target) {
        std::vector<std::u16string> folders;
        for (const IndexedFolderRecord& record : AppData().config.indexedFolders)
            if (std::u16string path = IndexedFolderPath(record); !path.empty())
                folders.push_back(std::move(path));
        // The scan reports to the album page, whose content hands the report to its search page.
        PhotoScanThread().Start(std::move(folders), target);
    };
    services.photoScanStop = [] {
        CPhotoScanThread& scan = PhotoScanThread();
        // A scan cut short neither compacts nor saves; after a whole one the session's use counts
        // are kept too.
        scan.Join();
        if (scan.state.load() == CPhotoScanThread::kDone)
            PhotoDatabase::Save();
    };
    services.albumContent = [] {
        SystemVolumes();  // the first list of volumes is made while the window starts
        return std::make_unique<AlbumPageView>();
    };
}
