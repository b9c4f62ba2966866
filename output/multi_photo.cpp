#include "output/multi_photo.h"

#include <algorithm>
#include <utility>

#include "algorithms/filters/photo_stack.h"
#include "app/contracts/shell_face.h"
#include "core/document.h"
#include "core/name_shortening.h"
#include "core/text16.h"
#include "dialogs/algorithm_dialog.h"
#include "dialogs/blend_dialog.h"
#include "dialogs/progress_dialog.h"
#include "formats/image_codec.h"
#include "formats/open_document.h"
#include "output/hdr_dialog.h"
#include "output/hdr_stereo_busy.h"
#include "output/stereo_dialog.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/text_format.h"

namespace {

constexpr int kMultiThumbnailSide = 100;
// Stacking shows 90 % once every photo is in; the average and the new page take the rest.
constexpr int kStackProgressShare = 90;
constexpr int32_t kNoiseReductionAlignParameters[4] = {1, 2, 1, 0};
constexpr int32_t kHdrAlignParameters[4] = {1, 2, 2, 1};

std::u16string MultiText(const char16_t* key)
{
    return DialogText(key);
}

std::u16string MultiTextWithName(const char16_t* key, const std::filesystem::path& photo)
{
    return FormatText(DialogText(key), {PathToUtf16(photo.filename())});
}

// Why a photo could not be aligned with the one the others are aligned to, in the user's words.
std::u16string AlignFailureText(AlignFailure failure, const std::filesystem::path& photo)
{
    switch (failure) {
    case AlignFailure::kMissingOrSizesDiffer:
        return MultiTextWithName(u"alignSizesDiffer", photo);
    case AlignFailure::kTooSmall:
        return FormatText(DialogText(u"alignTooSmall"), {PathToUtf16(photo.filename()), kMinAlignSide});
    case AlignFailure::kTooLittleDetail:
        return MultiTextWithName(u"alignTooLittleDetail", photo);
    case AlignFailure::kNoCommonMovement:
        return MultiTextWithName(u"alignNoCommonMovement", photo);
    case AlignFailure::kNone:
        break;
    }
    return MultiText(u"unexpect");
}

// Why an exposure could not be loaded into the HDR dialog, naming the photo.
std::u16string ExposureRefusalText(const ExposureRefusal& refusal, const std::filesystem::path& photo)
{
    switch (refusal.kind) {
    case ExposureRefusal::Kind::kNoMemory:
        return MultiTextWithName(u"hdrExposureNoMemory", photo);
    case ExposureRefusal::Kind::kUnreadLayout:
        return FormatText(DialogText(u"hdrExposureLayout"),
                          {PathToUtf16(photo.filename()), Utf8ToUtf16(refusal.layout)});
    case ExposureRefusal::Kind::kUnreadable:
    case ExposureRefusal::Kind::kNone:
        break;
    }
    return MultiTextWithName(u"hdrExposureUnreadable", photo);
}

void TellError(MultiPhotoHost& host, const char16_t* key)
{
    host.Tell(MultiText(key), kMessageIconError, kMessageButtonsOk);
}

// The mean of (6 G + 3 R + B) / 10 over a Bgra8 thumbnail (integer division per pixel).
int ThumbnailBrightness(const PixelBuffer* thumb)
{
    const int64_t count = static_cast<int64_t>(thumb->width) * thumb->height;
    if (count <= 0)
        return 0;
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = thumb->data + 4 * i;
        sum += (6 * p[1] + 3 * p[2] + p[0]) / 10;
    }
    return static_cast<int>(sum / count);
}

bool LooksLikeFirstPhoto(MultiPhotoJob job, const PixelBuffer* first, const PixelBuffer* thumb)
{
    if (job == MultiPhotoJob::kHdr)
        return thumb->width == first->width && thumb->height == first->height;
    return thumb->height == first->height && IsSameScene(first, thumb, 0);
}

// The document that holds a finished merge: one layer named after the photo, under `path`.
bool MakeMergedDocument(PixelBuffer* pixels, const std::filesystem::path& photo, const std::u16string& path,
                        COVDoc* doc)
{
    const int width = pixels->width, height = pixels->height;
    // The layer's field shortens a long name visibly.
    const std::u16string name = PathToUtf16(photo.filename());
    if (path.size() >= kDocPathLength || !doc->AddLayerTaking(pixels, name.c_str(), -1))
        return false;
    std::copy(path.begin(), path.end(), doc->path);
    doc->path[path.size()] = u'\0';
    doc->width = width;
    doc->height = height;
    doc->SetCurrentLayer(0);
    return true;
}

void WorkUnderBusy(MultiPhotoHost& host, const std::function<void()>& work)
{
    host.ShowBusy();
    host.Work(work);
    host.HideBusy();
}

// The merged path must fit a document's path field: it is refused before any work, never cut.
bool MergedPathFits(const std::filesystem::path& photo, MultiPhotoHost& host)
{
    if (MergedPhotoPath(photo).size() < kDocPathLength)
        return true;
    TellError(host, u"batPathTooLong");
    return false;
}

}  // namespace

// ---- The program's host ---------------------------------------------------------------------------

int ProgramMultiPhotoHost::Tell(const std::u16string& text, int icon, int buttons)
{
    return ShowMessageBox(text.c_str(), icon, buttons);
}

void ProgramMultiPhotoHost::ShowBusy()
{
    if (CRenderWindow* window = CurrentRenderWindow.created.load()) {
        RECT centred{0, 0, 0, 0};
        window->ShowBusy(&centred);
    }
}

void ProgramMultiPhotoHost::SetBusyPercent(int percent)
{
    if (CRenderWindow* window = CurrentRenderWindow.created.load())
        window->busyIndicator.SetPercent(percent);
}

void ProgramMultiPhotoHost::HideBusy()
{
    if (CRenderWindow* window = CurrentRenderWindow.created.load())
        window->HideBusy();
}

void ProgramMultiPhotoHost::Work(const std::function<void()>& work)
{
    RunWhilePresenting(CurrentRenderWindow.created.load(), work);
}

bool ProgramMultiPhotoHost::Align(CShakeMap* shake, ShakeMapParams* params, const std::u16string& progressText)
{
    // The run fills only its matrix; the destination is there because the progress dialog hands
    // one to every run.
    ScopedPixelBuffer unused;
    return CProgDlg::RunInto(shake, params, progressText.c_str(), params->reference, unused);
}

void ProgramMultiPhotoHost::OpenResult(const std::u16string& path, const COVDoc* doc,
                                       const std::filesystem::path& recordSource)
{
    if (sink_)
        sink_(path, doc, recordSource);
    else if (ShellFace* shell = MainShell())
        shell->OpenCopy(path, doc, recordSource);
    else
        Tell(MultiText(u"unexpect"), kMessageIconError, kMessageButtonsOk);
}

// ---- Collecting, aligning, stacking ---------------------------------------------------------------

bool CollectMultiPhotos(const std::vector<MultiPhotoItem>& selection, MultiPhotoJob job, MultiPhotoHost& host,
                        std::vector<CollectedPhoto>* photos)
{
    photos->clear();
    auto item = std::find_if(selection.begin(), selection.end(), [](const MultiPhotoItem& i) { return !i.folder; });
    if (item == selection.end())
        return false;
    host.ShowBusy();
    bool busy = true;
    auto end = [&](const char16_t* key) {
        if (busy)
            host.HideBusy();
        TellError(host, key);
        photos->clear();
        return false;
    };
    ScopedPixelBuffer first;
    for (bool isFirst = true; item != selection.end(); ++item) {
        if (item->folder)
            continue;
        if (GetImageFileType(item->path) == kImageFileRaw)
            return end(u"cannotmergeraw");
        ScopedPixelBuffer thumb;
        PixelBuffer* into = isFirst ? first.get() : thumb.get();
        int made = kThumbnailFailed;
        host.Work([&] { made = MakeThumbnail(item->path, kMultiThumbnailSide, into, true); });
        if (made == kThumbnailFailed || !into->data)
            return end(u"unexpect");
        if (!isFirst && !LooksLikeFirstPhoto(job, first, thumb)) {
            host.HideBusy();
            busy = false;
            const int answer = host.Tell(MultiTextWithName(u"photonotsame", item->path), kMessageIconQuestion,
                                         kMessageButtonsYesNo);
            if (answer != kMessageYesId) {
                photos->clear();
                return false;
            }
            host.ShowBusy();
            busy = true;
        }
        photos->push_back({item->path, ThumbnailBrightness(into)});
        isFirst = false;
    }
    host.HideBusy();
    return true;
}

size_t ChooseHdrReference(const std::vector<int>& b)
{
    if (b.size() == 2)
        return b[0] < b[1] ? 0 : 1;
    if (b.size() != 3)
        return 0;
    if (b[1] < b[0])
        return b[2] < b[1] ? 1 : (b[2] < b[0] ? 2 : 0);
    return b[2] > b[1] ? 1 : (b[0] < b[2] ? 2 : 0);
}

bool AlignMultiPhotos(const std::vector<CollectedPhoto>& photos, size_t reference, const int32_t parameters[4],
                      MultiPhotoHost& host, std::vector<AlignmentMatrix>* matrices)
{
    matrices->assign(photos.size(), AlignmentMatrix{});
    if (reference >= photos.size())
        return false;
    auto decode = [&](const std::filesystem::path& path, PixelBuffer* into) {
        bool decoded = false;
        host.Work([&] { decoded = DecodeImageFileSrgb(path, into); });
        if (!decoded)
            host.Tell(MultiTextWithName(u"ErrOpeninbat", path), kMessageIconInfo, kMessageButtonsOk);
        return decoded;
    };
    // The run writes edge strengths into the photos' alpha, which it makes from their colours
    // alone: the reference serves every run as it is.
    ScopedPixelBuffer referenceImage;
    if (!decode(photos[reference].path, referenceImage))
        return false;
    for (size_t i = 0; i < photos.size(); ++i) {
        if (i == reference)
            continue;
        ScopedPixelBuffer moving;
        if (!decode(photos[i].path, moving))
            return false;
        CShakeMap shake;
        ShakeMapParams block{{parameters[0], parameters[1], parameters[2], parameters[3]}, referenceImage, moving};
        if (!host.Align(&shake, &block, MultiTextWithName(u"BuildMap", photos[i].path)) || shake.matrix.valid != 1) {
            host.Tell(AlignFailureText(shake.failure, photos[i].path), kMessageIconError, kMessageButtonsOk);
            return false;
        }
        (*matrices)[i] = shake.matrix;
    }
    return true;
}

bool StackAlignedPhotos(const std::vector<CollectedPhoto>& photos, const std::vector<AlignmentMatrix>& matrices,
                        MultiPhotoHost& host)
{
    if (photos.empty() || matrices.size() != photos.size())
        return false;
    host.ShowBusy();
    PhotoStack stack;
    bool started = false;
    const int count = static_cast<int>(photos.size());
    for (int i = 0; i < count; ++i) {
        bool decoded = false, memory = true;
        host.Work([&] {
            ScopedPixelBuffer photo;
            // In the colours the photos show in the editor, as the result opens there.
            decoded = DecodeImageFileSrgb(photos[i].path, photo);
            if (!decoded)
                return;
            if (!started) {
                memory = started = stack.Start(photo->width, photo->height);
                if (!started)
                    return;
            }
            // A photo of another size is left out, and so is one whose alignment failed.
            stack.Add(photo, matrices[i]);
        });
        if (!decoded || !memory) {
            host.HideBusy();
            TellError(host, u"unexpect");
            return false;
        }
        host.SetBusyPercent(kStackProgressShare * (i + 1) / count);
    }
    if (stack.Added() < 2) {
        host.HideBusy();
        TellError(host, u"Cannotalign");
        return false;
    }
    ScopedPixelBuffer average;
    COVDoc doc;
    bool made = false;
    host.Work([&] {
        made = stack.TakeAverage(average) && MakeMergedDocument(average, photos[0].path,
                                                                 MergedPhotoPath(photos[0].path), &doc);
    });
    host.HideBusy();
    if (!made) {
        TellError(host, u"unexpect");
        return false;
    }
    host.Tell(MultiText(u"Sharpensuggest"), kMessageIconInfo, kMessageButtonsOk);
    // The photo the others were aligned to, as MultiShotNoiseReduction chose it.
    host.OpenResult(PathToUtf16(PathFromUtf16(doc.path)), &doc, photos[photos.size() / 2].path);
    return true;
}

// ---- The commands -------------------------------------------------------------------------------

bool MultiShotNoiseReduction(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host)
{
    std::vector<CollectedPhoto> photos;
    if (!CollectMultiPhotos(selection, MultiPhotoJob::kNoiseReduction, host, &photos))
        return false;
    if (photos.size() < 2) {
        TellError(host, u"2photoatleast");
        return false;
    }
    // Beyond this the 16-bit sums of the stack would wrap.
    if (photos.size() > static_cast<size_t>(kMaxStackedPhotos)) {
        TellError(host, u"stackTooMany");
        return false;
    }
    if (!MergedPathFits(photos[0].path, host))
        return false;
    std::vector<AlignmentMatrix> matrices;
    if (!AlignMultiPhotos(photos, photos.size() / 2, kNoiseReductionAlignParameters, host, &matrices))
        return false;
    return StackAlignedPhotos(photos, matrices, host);
}

bool MergeHdr(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host)
{
    std::vector<CollectedPhoto> photos;
    if (!CollectMultiPhotos(selection, MultiPhotoJob::kHdr, host, &photos))
        return false;
    if (photos.size() < 2 || photos.size() > 3) {
        TellError(host, u"2or3photo");
        return false;
    }
    std::vector<int> brightness;
    for (const CollectedPhoto& photo : photos)
        brightness.push_back(photo.brightness);
    const size_t reference = ChooseHdrReference(brightness);
    if (!MergedPathFits(photos[reference].path, host))
        return false;
    std::vector<AlignmentMatrix> matrices;
    if (!AlignMultiPhotos(photos, reference, kHdrAlignParameters, host, &matrices))
        return false;

    CHDRDialog dialog;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kHdrTemplateId, &place)) {
        TellError(host, u"unexpect");
        return false;
    }
    // An exposure can have been removed, replaced or damaged since it was checked, or memory can
    // run out for the full pictures: the user is told which photo, and why.
    bool added = true;
    size_t failed = 0;
    ExposureRefusal refusal;
    WorkUnderBusy(host, [&] {
        for (size_t i = 0; i < photos.size() && added; ++i) {
            failed = i;
            added = dialog.AddExposure(photos[i].path, PathToUtf16(photos[i].path.filename()), photos[i].brightness,
                                       matrices[i], &refusal);
        }
    });
    if (!added) {
        host.Tell(ExposureRefusalText(refusal, photos[failed].path), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (dialog.DoModal() != 1)
        return false;
    // The dialog's document was made on the exposure it starts from and carries that photo's path:
    // the merge must never be saved over an exposure.
    COVDoc* merged = dialog.GetDocument();
    const std::u16string path = MergedPhotoPath(photos[reference].path);
    CopyTextTruncated(merged->path, kDocPathLength, path.c_str());
    host.OpenResult(path, merged, photos[reference].path);
    return true;
}

bool Make3DPhoto(const std::vector<MultiPhotoItem>& selection, MultiPhotoHost& host)
{
    std::vector<CollectedPhoto> photos;
    if (!CollectMultiPhotos(selection, MultiPhotoJob::kStereo, host, &photos))
        return false;
    if (photos.size() != 2) {
        TellError(host, u"leftright");
        return false;
    }
    C3DMergeDlg dialog;
    RECT place{0, 0, 0, 0};
    if (!dialog.Create(kStereoTemplateId, &place)) {
        TellError(host, u"unexpect");
        return false;
    }
    bool loaded = false;
    WorkUnderBusy(host, [&] { loaded = dialog.LoadViews(photos[0].path, photos[1].path); });
    if (!loaded) {
        TellError(host, u"unexpect");
        return false;
    }
    dialog.DoModal();
    return true;
}

bool RunMultiPhotoCommand(int command, const std::vector<MultiPhotoItem>& selection)
{
    ProgramMultiPhotoHost host;
    switch (command) {
    case kMultiNoiseReductionCommand:
        return MultiShotNoiseReduction(selection, host);
    case kMultiHdrCommand:
        return MergeHdr(selection, host);
    case kMulti3DCommand:
        return Make3DPhoto(selection, host);
    default:
        return false;
    }
}

std::u16string MergedPhotoPath(const std::filesystem::path& photo)
{
    const std::filesystem::path stem = photo.parent_path() / photo.stem();
    return PathToUtf16(stem) + u"(" + MultiText(u"merge") + u")" + PathToUtf16(photo.extension());
}
