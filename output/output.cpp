#include "output/output.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "app/contracts/command_ids.h"
#include "app/contracts/edit_view_face.h"
#include "app/contracts/services.h"
#include "core/document.h"
#include "dialogs/algorithm_dialog.h"
#include "formats/image_codec.h"
#include "output/batch_dialog.h"
#include "output/gallery_dialog.h"
#include "output/hdr_dialog.h"
#include "output/multi_photo.h"
#include "output/print_single_dialog.h"
#include "output/save_dialog.h"
#include "output/scheme_maker.h"
#include "output/stereo_dialog.h"
#include "platform/file_dialog.h"
#include "ui/message_box.h"

namespace {

// Until the album's photo list hands over its selection, the photos are chosen together in the
// file dialog, in the order it gives them.
void RunMultiPhotoCommandOnChosenFiles(int command, const char16_t* filterKey)
{
    const std::u16string filter = BuildOpenFileFilter(DialogText(filterKey), SupportedImageExtensions());
    std::vector<std::filesystem::path> chosen;
    const OpenFileAnswer answer = AskOpenFileNames(filter, &chosen);
    if (answer == OpenFileAnswer::kUnavailable)
        ShowMessageBox(DialogText(u"dlg3DNoFileDialog"), kMessageIconError, kMessageButtonsOk);
    if (answer != OpenFileAnswer::kChosen || chosen.empty())
        return;
    std::vector<MultiPhotoItem> selection;
    for (std::filesystem::path& path : chosen)
        selection.push_back({std::move(path), false});
    RunMultiPhotoCommand(command, selection);
}

}  // namespace

void InstallOutput(AppServices& services)
{
    InstallSaveDialog(services);
    InstallSchemeMaker(services);
    InstallGalleryDialog(services);
    InstallBatchDialog(services);
    services.saveCutout = [](const std::u16string& name, const PixelBuffer* cutout) {
        CSaveDlg exporter;
        exporter.nameSource = name;
        return exporter.ExportLayer(cutout);
    };
    // The view hands over the dithered picture; the 16-bit composite it came from is what the
    // print resamples, so it is made again here from the same document.
    services.printDialog = [](EditViewFace& view, const PixelBuffer& picture) {
        ScopedPixelBuffer composite;
        bool haveComposite = false;
        if (view.document) {
            std::lock_guard<std::recursive_mutex> guard(view.document->lock);
            haveComposite = view.document->Composite(composite, 0xFFFF000000000000ull);
        }
        RunSinglePrintDialog(picture, haveComposite ? composite.get() : nullptr);
    };
    services.multiPhotoCommand = [](int command, const std::vector<MultiPhotoItem>& selection) {
        return RunMultiPhotoCommand(command, selection);
    };
    services.RegisterEditorDialog(cmd::kMultiNoiseReduction, [](EditorCommandContext&) {
        RunMultiPhotoCommandOnChosenFiles(cmd::kMultiNoiseReduction, u"multiPickPhotos");
    });
    services.RegisterEditorDialog(cmd::kMultiHdr, [](EditorCommandContext&) {
        RunMultiPhotoCommandOnChosenFiles(cmd::kMultiHdr, u"hdrPickExposure");
    });
    services.RegisterEditorDialog(cmd::kMulti3D, [](EditorCommandContext&) {
        RunMultiPhotoCommandOnChosenFiles(cmd::kMulti3D, u"dlg3DPickView");
    });
}
