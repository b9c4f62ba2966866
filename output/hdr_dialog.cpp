#include "output/hdr_dialog.h"

#include <algorithm>
#include <string>

#include "core/colour.h"
#include "core/pixel_buffer.h"
#include "core/text16.h"
#include "dialogs/filter_controls.h"
#include "formats/image_codec.h"
#include "formats/open_document.h"
#include "output/multi_photo.h"
#include "ui/sprite_message.h"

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
                             const AlignmentMatrix& alignment, ExposureRefusal* refusal)
{
    auto exposure = std::make_unique<HdrExposure>();
    ScopedPixelBuffer decoded;
    // Blocks refused from here on mean the photos did not fit in memory, not that one is damaged.
    const uint64_t refusedBefore = PixelBlocksRefused();
    std::string why;
    // Read in the colours the photo shows in the editor: its profile or EXIF colour space applied.
    const bool read = DecodeImageFileSrgb(path, decoded, nullptr, &why);
    if (!read || !ConvertToBgra16(exposure->image, decoded, kColourSpaceSrgb)) {
        if (refusal) {
            // The codecs say "No space" when their own buffers could not be had.
            refusal->layout.clear();
            if (PixelBlocksRefused() != refusedBefore || why.find("No space") != std::string::npos) {
                refusal->kind = ExposureRefusal::Kind::kNoMemory;
            } else {
                refusal->layout = read ? std::string() : UnreadPictureLayout(path, why);
                refusal->kind = refusal->layout.empty() ? ExposureRefusal::Kind::kUnreadable
                                                        : ExposureRefusal::Kind::kUnreadLayout;
            }
        }
        return false;
    }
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

bool RunHdrMerge(const std::vector<std::filesystem::path>& photos, const HdrResultSink& sink)
{
    std::vector<MultiPhotoItem> selection;
    for (const std::filesystem::path& photo : photos)
        selection.push_back({photo, false});
    ProgramMultiPhotoHost host(sink);
    return MergeHdr(selection, host);
}
