#include "album/photo_list_jobs.h"

#include <memory>

#include "app/contracts/services.h"
#include "core/text16.h"
#include "output/batch_dialog.h"
#include "output/hdr_dialog.h"
#include "output/print_batch_dialog.h"
#include "output/stereo_dialog.h"

void OpenPhotoInEditor(const std::filesystem::path& photo, int cutoutKind)
{
    if (Services().openPhoto)
        Services().openPhoto(PathToUtf16(photo), cutoutKind);
}

int RunBatchForPhotos(const std::vector<std::filesystem::path>& photos, const std::vector<std::u16string>& names,
                      const std::filesystem::path& outputFolder)
{
    CBatchDlg dialog;
    dialog.outputFolder = PathToUtf16(outputFolder);
    for (size_t i = 0; i < photos.size(); ++i) {
        BatchEntry entry;
        entry.name = CutBatchText(i < names.size() ? names[i] : BatchDisplayName(photos[i]), kBatchEntryNameUnits);
        entry.path = photos[i];
        dialog.AddEntry(std::move(entry));
    }
    RECT placement{0, 0, 0, 0};
    if (!dialog.Create(kBatchTemplateId, &placement))
        return 0;
    return dialog.DoModal();
}

bool RunPrintForPhotos(const std::vector<std::filesystem::path>& photos)
{
    return RunBatchPrintDialog(photos);
}

bool RunHdrForPhotos(const std::vector<std::filesystem::path>& photos)
{
    return RunHdrMerge(photos);
}

bool RunStereoForPhotos(const std::filesystem::path& left, const std::filesystem::path& right)
{
    return RunStereoPhoto(left, right);
}
