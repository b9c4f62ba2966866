#include "output/hdr_dialog.h"

#include <algorithm>

#include "app/contracts/shell_face.h"
#include "core/colour.h"
#include "core/text16.h"
#include "dialogs/filter_controls.h"
#include "dialogs/progress_dialog.h"
#include "formats/image_codec.h"
#include "formats/pixel_file.h"
#include "output/hdr_stereo_busy.h"
#include "ui/message_box.h"
#include "ui/render_window.h"
#include "ui/sprite_message.h"
#include "ui/text_format.h"

namespace {

constexpr size_t kDisplayNameCapacity = 256;
constexpr size_t kLayerNameCapacity = 31;
constexpr int kWeightMaximum = 100;

int ClampWeight(int value)
{
    return std::clamp(value, 0, kWeightMaximum);
}

}  // namespace

bool HdrWeightsIn256ths(const HdrSliderWeights& s, bool three, HdrSliderWeights* out)
{
    const int middle = three ? s.middle : 0;
    const int sum = s.highlight + middle + s.shadow;
    if (sum == 0 || !out)
        return false;
    out->highlight = s.highlight * 256 / sum;
    out->middle = middle * 256 / sum;
    out->shadow = s.shadow * 256 / sum;
    return true;
}

HdrSliderWeights MoveHdrWeightSlider(int sliderId, int value, const HdrSliderWeights& before, bool three)
{
    HdrSliderWeights w = before;
    const int rest = kWeightMaximum - value;
    switch (sliderId) {
    case kHdrShadowSlider:
        w.shadow = value;
        if (!three) {
            w.highlight = ClampWeight(rest);
        } else if (const int m = before.middle + before.highlight; m != 0) {
            w.middle = ClampWeight(rest * before.middle / m);
            w.highlight = ClampWeight(rest * before.highlight / m);
        }
        break;
    case kHdrHighlightSlider:
        w.highlight = value;
        if (!three) {
            w.shadow = ClampWeight(rest);
        } else if (const int m = before.shadow + before.middle; m != 0) {
            w.middle = ClampWeight(rest * before.middle / m);
            w.shadow = ClampWeight(rest * before.shadow / m);
        }
        break;
    case kHdrMiddleSlider:
        w.middle = value;
        if (const int m = before.highlight + before.shadow; m != 0) {
            w.highlight = ClampWeight(rest * before.highlight / m);
            w.shadow = ClampWeight(rest * before.shadow / m);
        }
        break;
    default:
        break;
    }
    return w;
}

void SortExposuresByBrightness(std::vector<std::unique_ptr<HdrExposure>>* exposures)
{
    std::stable_sort(exposures->begin(), exposures->end(), [](const auto& a, const auto& b) {
        return static_cast<uint8_t>(a->brightness) < static_cast<uint8_t>(b->brightness);
    });
}

// ---- CHDRDialog ----------------------------------------------------------------------------------

CHDRDialog::CHDRDialog()
{
    // The merge is a new document: nothing goes into the editor's history.
    recordHistory = 0;
}

CHDRDialog::~CHDRDialog() = default;

bool CHDRDialog::AddExposure(const std::filesystem::path& path, const std::u16string& displayName, int brightness,
                             const AlignmentMatrix& alignment)
{
    auto exposure = std::make_unique<HdrExposure>();
    ScopedPixelBuffer decoded;
    if (!LoadBgra8Image(decoded, path) || !ConvertToBgra16(exposure->image, decoded, kColourSpaceSrgb))
        return false;
    exposure->path = path;
    exposure->displayName = displayName.substr(0, kDisplayNameCapacity - 1);
    exposure->brightness = std::clamp(brightness, 0, 255);
    exposure->alignment = alignment;
    exposures.push_back(std::move(exposure));
    return true;
}

bool CHDRDialog::SetBaseLayer(HdrExposure* base)
{
    document_.Clear();
    const std::u16string name = base->displayName.substr(0, kLayerNameCapacity);
    if (!document_.AddLayer(base->image, name.c_str(), -1))
        return false;
    document_.SetCurrentLayer(0);
    const std::u16string path = PathToUtf16(base->path);
    const size_t n = std::min(path.size(), static_cast<size_t>(kDocPathLength - 1));
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), document_.path);
    document_.path[n] = u'\0';
    document_.width = base->image->width;
    document_.height = base->image->height;
    return true;
}

bool CHDRDialog::OnInitDialog()
{
    if (exposures.size() < 2 || exposures.size() > 3)
        return false;
    // The merge reads every exposure over the base layer's pixels: all must be that size.
    for (const auto& e : exposures)
        if (e->image->width != exposures[0]->image->width || e->image->height != exposures[0]->image->height)
            return false;
    SortExposuresByBrightness(&exposures);
    const bool three = ThreeExposures();
    darkest = exposures.front().get();
    brightest = exposures.back().get();
    middle = three ? exposures[1].get() : nullptr;
    if (!SetBaseLayer(three ? middle : darkest))
        return false;
    if (!CFilterDialog::OnInitDialog())
        return false;
    // The live preview would show the editor's page, not this merge.
    viewPanel.ShowItem(kViewPreviewItem, false);

    shown_ = three ? HdrSliderWeights{50, 30, 20} : HdrSliderWeights{70, 0, 30};
    if (!SetFilterSlider(this, kHdrHighlightSlider, 0, kWeightMaximum, shown_.highlight) ||
        !SetFilterSlider(this, kHdrMiddleSlider, 0, kWeightMaximum, shown_.middle) ||
        !SetFilterSlider(this, kHdrShadowSlider, 0, kWeightMaximum, shown_.shadow) ||
        !SetFilterSlider(this, kHdrEnhanceSlider, 0, 100, 25) || !SetFilterSlider(this, kHdrRadiusSlider, 0, 128, 10))
        return false;
    EnableControl(this, kHdrMiddleSlider, three);
    Recompute();
    return true;
}

HdrSliderWeights CHDRDialog::SliderWeights()
{
    return {FilterSliderField(this, kHdrHighlightSlider), FilterSliderField(this, kHdrMiddleSlider),
            FilterSliderField(this, kHdrShadowSlider)};
}

void CHDRDialog::SetWeightSliders(const HdrSliderWeights& weights)
{
    const struct {
        int id, value;
    } sliders[] = {{kHdrHighlightSlider, weights.highlight},
                   {kHdrMiddleSlider, weights.middle},
                   {kHdrShadowSlider, weights.shadow}};
    for (const auto& s : sliders)
        if (CSliderSprite* slider = DialogSlider(this, s.id); slider && slider->Value() != s.value) {
            slider->SetValue(s.value, false);
            slider->UpdateValueText();
            slider->dirty = 1;
        }
    shown_ = weights;
}

bool CHDRDialog::Compute()
{
    if (!darkest || !brightest || !UpdateData(true))
        return false;
    const bool three = ThreeExposures();
    HdrSliderWeights weights;
    if (!HdrWeightsIn256ths(SliderWeights(), three, &weights)) {
        ++zeroWeightSkips;
        return false;
    }
    block.exposureCount = three ? 3 : 2;
    block.exposure1 = darkest->image;
    block.exposure2 = three ? middle->image.get() : nullptr;
    block.exposure3 = brightest->image;
    block.reference = exposures[1]->image;
    block.slope = FilterSliderField(this, kHdrEnhanceSlider);
    block.weight1 = weights.highlight;
    block.weight2 = weights.middle;
    block.weight3 = weights.shadow;
    block.alignment1 = darkest->alignment;
    block.alignment2 = three ? middle->alignment : AlignmentMatrix{};
    block.alignment3 = brightest->alignment;
    block.blur = FilterSliderField(this, kHdrRadiusSlider);
    return StartRun(&merge, savedCopy, liveImage, &block, 0);
}

int64_t CHDRDialog::OnSpriteMessage(SpriteMessage* message)
{
    if (message->message == SM_SLIDER_CHANGED && message->sender) {
        const int id = message->sender->id;
        if (id == kHdrHighlightSlider || id == kHdrMiddleSlider || id == kHdrShadowSlider) {
            const int value = FilterSliderField(this, id);
            SetWeightSliders(MoveHdrWeightSlider(id, value, shown_, ThreeExposures()));
        }
        Recompute();
        return 0;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

// ---- The command ----------------------------------------------------------------------------------

namespace {

const char16_t* Text(const char16_t* key)
{
    return DialogText(key);
}

// The mean over the 100-pixel thumbnail of (6 G + 3 R + B) / 10; -1 when no thumbnail is made.
int MeanBrightness(const std::filesystem::path& path, int* thumbWidth, int* thumbHeight)
{
    ScopedPixelBuffer thumb;
    if (MakeThumbnail(path, 100, thumb, true) == 0 || !thumb->data)
        return -1;
    const int64_t count = static_cast<int64_t>(thumb->width) * thumb->height;
    int64_t sum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = thumb->data + 4 * i;
        sum += (6 * p[1] + 3 * p[2] + p[0]) / 10;
    }
    *thumbWidth = thumb->width;
    *thumbHeight = thumb->height;
    return static_cast<int>(sum / count);
}

// The reference: the darker of two (the second when equal), the middle of three by brightness.
size_t ChooseReference(const std::vector<int>& b)
{
    if (b.size() == 2)
        return b[0] < b[1] ? 0 : 1;
    if (b[1] < b[0])
        return b[2] < b[1] ? 1 : (b[2] < b[0] ? 2 : 0);
    return b[2] > b[1] ? 1 : (b[0] < b[2] ? 2 : 0);
}

std::u16string MergedPath(const std::filesystem::path& reference)
{
    std::filesystem::path p = reference.parent_path() / reference.stem();
    return PathToUtf16(p) + u"(" + Text(u"merge") + u")" + PathToUtf16(reference.extension());
}

}  // namespace

bool RunHdrMerge(const std::vector<std::filesystem::path>& photos, const HdrResultSink& sink)
{
    CRenderWindow* window = CurrentRenderWindow.created.load();
    if (photos.size() < 2 || photos.size() > 3) {
        ShowMessageBox(Text(u"2or3photo"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    std::vector<int> brightness;
    int firstW = 0, firstH = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
        int w = 0, h = 0;
        const int mean = MeanBrightness(photos[i], &w, &h);
        if (mean < 0) {
            ShowMessageBox(Text(u"unexpect"), kMessageIconError, kMessageButtonsOk);
            return false;
        }
        if (i == 0) {
            firstW = w;
            firstH = h;
        } else if (w != firstW || h != firstH) {
            const std::u16string question =
                FormatText(Text(u"photonotsame"), {PathToUtf16(photos[i].filename()).c_str()});
            if (ShowMessageBox(question.c_str(), kMessageIconQuestion, kMessageButtonsYesNo) != kMessageYesId)
                return false;
        }
        brightness.push_back(mean);
    }
    const size_t reference = ChooseReference(brightness);

    ScopedPixelBuffer referenceImage;
    if (!DecodeImageFile(photos[reference], referenceImage)) {
        const std::u16string text = FormatText(Text(u"ErrOpeninbat"), {PathToUtf16(photos[reference].filename()).c_str()});
        ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
        return false;
    }
    std::vector<AlignmentMatrix> matrices(photos.size());
    for (size_t i = 0; i < photos.size(); ++i) {
        if (i == reference)
            continue;
        ScopedPixelBuffer moving, referenceCopy;
        if (!DecodeImageFile(photos[i], moving)) {
            const std::u16string text = FormatText(Text(u"ErrOpeninbat"), {PathToUtf16(photos[i].filename()).c_str()});
            ShowMessageBox(text.c_str(), kMessageIconInfo, kMessageButtonsOk);
            return false;
        }
        // The run writes edge strengths into both photos' alpha: the reference is aligned as a copy.
        if (!CopyBgra8Buffer(referenceCopy, referenceImage)) {
            ShowMessageBox(Text(u"unexpect"), kMessageIconError, kMessageButtonsOk);
            return false;
        }
        CShakeMap shake;
        ShakeMapParams params{{1, 2, 2, 1}, referenceCopy, moving};
        // The run fills only its matrix; the destination is there because the progress dialog
        // hands one to every run.
        ScopedPixelBuffer unused;
        const std::u16string title = FormatText(Text(u"BuildMap"), {PathToUtf16(photos[i].filename()).c_str()});
        if (!CProgDlg::RunInto(&shake, &params, title.c_str(), referenceCopy, unused)) {
            ShowMessageBox(Text(u"unexpect"), kMessageIconError, kMessageButtonsOk);
            return false;
        }
        matrices[i] = shake.matrix;
    }

    CHDRDialog dialog;
    RECT r{0, 0, 0, 0};
    if (!dialog.Create(kHdrTemplateId, &r))
        return false;
    bool added = true;
    RunWhileBusy(window, [&] {
        for (size_t i = 0; i < photos.size() && added; ++i)
            added = dialog.AddExposure(photos[i], PathToUtf16(photos[i].filename()), brightness[i], matrices[i]);
    });
    if (!added) {
        ShowMessageBox(Text(u"unexpect"), kMessageIconError, kMessageButtonsOk);
        return false;
    }
    if (dialog.DoModal() != 1)
        return false;
    if (sink)
        sink(MergedPath(photos[reference]), dialog.GetDocument());
    else if (ShellFace* shell = MainShell())
        shell->OpenCopy(MergedPath(photos[reference]), dialog.GetDocument());
    return true;
}
