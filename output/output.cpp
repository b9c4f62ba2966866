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
#include "output/print_single_dialog.h"
#include "output/save_dialog.h"
#include "output/scheme_maker.h"
#include "output/stereo_dialog.h"
#include "platform/file_dialog.h"
#include "ui/message_box.h"

namespace {

// Until the album hands over its selection, the photos are asked for one by one; a cancel ends
// the list.
std::vector<std::filesystem::path> AskForPhotos(const char16_t* filterKey, size_t most)
{
    std::vector<std::filesystem::path> photos;
    const std::u16string filter = BuildOpenFileFilter(DialogText(filterKey), SupportedImageExtensions());
    while (photos.size() < most) {
        std::filesystem::path chosen;
        const OpenFileAnswer answer = AskOpenFileName(filter, &chosen);
        if (answer == OpenFileAnswer::kUnavailable)
            ShowMessageBox(DialogText(u"dlg3DNoFileDialog"), kMessageIconError, kMessageButtonsOk);
        if (answer != OpenFileAnswer::kChosen || chosen.empty())
            break;
        photos.push_back(chosen);
    }
    return photos;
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
    services.RegisterEditorDialog(cmd::kMultiHdr, [](EditorCommandContext&) {
        const auto photos = AskForPhotos(u"hdrPickExposure", 3);
        if (!photos.empty())
            RunHdrMerge(photos);
    });
    services.RegisterEditorDialog(cmd::kMulti3D, [](EditorCommandContext&) {
        const auto photos = AskForPhotos(u"dlg3DPickView", 2);
        if (photos.size() == 2)
            RunStereoPhoto(photos[0], photos[1]);
        else if (!photos.empty())
            ShowMessageBox(DialogText(u"leftright"), kMessageIconError, kMessageButtonsOk);
    });
}
