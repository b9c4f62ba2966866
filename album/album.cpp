#include "album/album.h"

#include <string>
#include <vector>

#include "album/folder_pane.h"
#include "album/exif_dialog.h"
#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "album/thumbnail_loader_locks.h"
#include "app/application.h"
#include "app/application_data.h"
#include "app/config_file.h"
#include "app/edit_view.h"
#include "core/document.h"
#include "app/main_window.h"
#include "platform/volumes.h"

void InstallAlbum()
{
    // The loaders write into list items until the very end: the teardown waits for them.
    if (ProcessObjects* objects = CurrentProcessObjects()) {
        objects->AddWorkerLock(&ThumbnailLoaderLock(0));
        objects->AddWorkerLock(&ThumbnailLoaderLock(1));
    }
    // The editor's "Photo properties" and its (i) button: the photo's file, read afresh.
    CSEditView::ExifDialog() = [](CSEditView& view, ImageMetadata& record) {
        if (!view.document)
            return 0;
        return RunExifDialog(std::filesystem::path(std::u16string(view.document->path)), &record);
    };
    COrvelleDlg::PhotoScanStartHook() = [](CSprite* target) {
        std::vector<std::u16string> folders;
        for (const IndexedFolderRecord& record : AppData().config.indexedFolders)
            if (std::u16string path = IndexedFolderPath(record); !path.empty())
                folders.push_back(std::move(path));
        PhotoScanThread().Start(std::move(folders), target);
    };
    COrvelleDlg::PhotoScanStopHook() = [] {
        CPhotoScanThread& scan = PhotoScanThread();
        // A scan cut short neither compacts nor saves; after a whole one the session's use counts
        // are kept too.
        scan.Join();
        if (scan.state.load() == CPhotoScanThread::kDone)
            PhotoDatabase::Save();
    };
    CSAlbumPage::ContentFactory() = [] {
        SystemVolumes();  // the first list of volumes is made while the window starts
        return std::make_unique<AlbumFolderPane>();
    };
}
