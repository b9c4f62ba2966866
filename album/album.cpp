#include "album/album.h"

#include <string>
#include <vector>

#include "album/photo_database.h"
#include "album/photo_scan.h"
#include "app/contracts/application_data.h"
#include "app/contracts/config_file.h"
#include "app/contracts/services.h"

void InstallAlbum(AppServices& services)
{
    services.photoScanStart = [](CSprite* target) {
        std::vector<std::u16string> folders;
        for (const IndexedFolderRecord& record : AppData().config.indexedFolders)
            if (std::u16string path = IndexedFolderPath(record); !path.empty())
                folders.push_back(std::move(path));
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
}
