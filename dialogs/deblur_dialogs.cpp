#include "dialogs/deblur_dialogs.h"

#include <cmath>
#include <mutex>

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/colour.h"
#include "core/convolution.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/filter_controls.h"
#include "ui/resource_manager.h"
#include "ui/skin_drawing.h"
#include "ui/skin_image_loader.h"

namespace {

constexpr int kSizeSlider = 1060;
constexpr int kDirectionSlider = 1228;
constexpr int kSizeDivisor = 2;
constexpr double kPi = 3.14159265358979323846;

// Counts the 4 x 4 sample points of cell (i, j), centred on the kernel's middle, that inside
// accepts.
template <typename Inside>
int32_t CoveredSamples(int i, int j, Inside inside)
{
    int32_t n = 0;
    for (int k = 0; k < 4; ++k)
        for (int m = 0; m < 4; ++m) {
            const double x = j - 4 - 0.1875 + 0.125 * m;
            const double y = i - 4 - 0.1875 + 0.125 * k;
            if (inside(x, y))
                ++n;
        }
    return n;
}

}  // namespace

std::array<int32_t, kDeblurKernelCells> DeblurKernel(int type, double size, int direction)
{
    std::array<int32_t, kDeblurKernelCells> w{};
    const double theta = direction * kPi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    for (int i = 0; i < kDeblurKernelSide; ++i)
        for (int j = 0; j < kDeblurKernelSide; ++j) {
            int32_t& cell = w[static_cast<size_t>(i * kDeblurKernelSide + j)];
            if (type == kDeblurLens) {
                const double r = size / 2;
                cell = CoveredSamples(i, j, [r](double x, double y) { return std::sqrt(x * x + y * y) <= r; });
            } else if (type == kDeblurMotion) {
                const double g = size / 2;
                cell = CoveredSamples(i, j, [g, c, s](double x, double y) {
                    return std::fabs(x * c - y * s) < g && std::fabs(x * s + y * c) < 0.5;
                });
            } else {
                const double sigma = size / 6.5 + 0.5;
                const int d2 = (j - 4) * (j - 4) + (i - 4) * (i - 4);
                cell = static_cast<int32_t>(32.0 * std::exp(-d2 / (2 * sigma * sigma)));
            }
        }
    return w;
}

// ---- Camera shake -------------------------------------------------------------------------------

CAntiShakeBlurDlg::CAntiShakeBlurDlg()
{
    algorithm.settings.size = sizeof(AntiShakeSettings);
    algorithm.settings.lumaOnly = 1;
    algorithm.settings.reserved = 0;
}

bool CAntiShakeBlurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    UpdateData(true);
    Recompute();
    return true;
}

bool CAntiShakeBlurDlg::Compute()
{
    // The algorithm keeps its own settings; it takes no block.
    return StartRun(&algorithm, savedCopy, liveImage, nullptr, 0);
}

// ---- Deblur -------------------------------------------------------------------------------------

CDeblurDlg::CDeblurDlg()
{
    block.size = sizeof(DeblurParams);
    kernelSum = 1;
}

bool CDeblurDlg::OnInitDialog()
{
    if (!CFilterDialog::OnInitDialog())
        return false;
    if (!LoadSkinImage(testPicture, Resources.painter.SkinPath(u"blurtest.png")))
        return false;
    const FilterSliderSpec sliders[] = {{kSizeSlider, 4, 16, 4, kSizeDivisor, u"px"},
                                        {kDirectionSlider, -90, 90, 0, 1, nullptr}};
    if (!SetUpFilterSliders(this, sliders))
        return false;
    blurType = kDeblurGaussian;
    beforeView.LockViewZoom();
    afterView.LockViewZoom();
    ShowType();
    BuildKernel();
    return true;
}

void CDeblurDlg::ShowType()
{
    ShowChecked(this, 1225, blurType == kDeblurGaussian);
    ShowChecked(this, 1227, blurType == kDeblurLens);
    ShowChecked(this, 1226, blurType == kDeblurMotion);
    EnableControl(this, kDirectionSlider, blurType == kDeblurMotion);
}

void CDeblurDlg::BuildKernel()
{
    const double size = static_cast<double>(FilterSliderField(this, kSizeSlider, 1)) / kSizeDivisor;
    kernel = DeblurKernel(blurType, size, FilterSliderField(this, kDirectionSlider));
    int32_t sum = 0;
    for (int32_t w : kernel)
        sum += w;
    kernelSum = sum;
    const ConvKernel k{kernel.data(), kernelSum, kDeblurKernelSide, kDeblurKernelSide, 4, 4};
    ScopedPixelBuffer picture16, blurred;
    if (!ConvertToBgra16(picture16, testPicture, kColourSpaceSrgb) ||
        !AllocBgra16Buffer(blurred, picture16->width, picture16->height) ||
        !ConvolveBgra16(&k, picture16, blurred))
        return;
    ScopedPixelBuffer rendered;
    if (!AllocBgra8Buffer(rendered, blurred->width, blurred->height))
        return;
    ConvertBgra16ToBgra8(blurred, rendered);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview);
        *preview.get() = *rendered.get();
        InitPixelBuffer(rendered);
        FreePixelBuffer(preview16);
        *preview16.get() = *blurred.get();
        InitPixelBuffer(blurred);
    }
    dirty = 1;
    Recompute();
}

bool CDeblurDlg::Compute()
{
    if (kernelSum == 0)
        return false;
    runKernel = kernel;
    block.size = sizeof(DeblurParams);
    block.weights = runKernel.data();
    block.kernelWidth = kDeblurKernelSide;
    block.kernelHeight = kDeblurKernelSide;
    block.originX = 4;
    block.originY = 4;
    block.divisor = kernelSum;
    block.iterations = kDeblurIterations;
    block.tiled = 1;
    block.limitMode = 2;
    // The part of the picture on screen; the after view when the before view is hidden, since a
    // hidden view does not follow the other's scrolling.
    CSPicView& shown = static_cast<CSprite&>(beforeView).visible ? beforeView : afterView;
    const PicSourceRect r = shown.SourceRect();
    runArea = {r.x0, r.y0, r.x1, r.y1};
    algorithm.area = runArea;
    return StartRun(&algorithm, savedCopy, liveImage, &block, 0);
}

int64_t CDeblurDlg::OnSpriteMessage(SpriteMessage* message)
{
    const int64_t w = message->wparam;
    switch (message->message) {
    case SM_SLIDER_CHANGED:
        BuildKernel();
        return 0;
    case SM_PICVIEW_NOTIFY:
        if (w == kPicViewDragEnded) {
            CFilterDialog::OnSpriteMessage(message);
            Recompute();
            return 0;
        }
        break;
    case SM_CHECK_CHANGED:
        if (w == 1225 || w == 1227 || w == 1226) {
            blurType = w == 1225 ? kDeblurGaussian : w == 1227 ? kDeblurLens : kDeblurMotion;
            ShowType();
            BuildKernel();
            return 0;
        }
        break;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

void CDeblurDlg::OnComputeDone(int job, int64_t result)
{
    // Showing the new result fits the after view again, which at real size scrolls it back to the
    // corner: it keeps the part of the picture that was deblurred on screen instead.
    const PicSourceRect shown = afterView.SourceRect();
    CFilterDialog::OnComputeDone(job, result);
    afterView.ScrollTo(shown.x0, shown.y0);
}

bool CDeblurDlg::Draw(DWORD now)
{
    // Whenever the frame was painted anew the preview goes on it again: the fade-in repaints the
    // frame without anything having marked the dialog changed.
    const bool painted = CFilterDialog::Draw(now);
    if (!painted || !backBuffer.data)
        return painted;
    std::lock_guard<std::recursive_mutex> guard(lock);
    CSprite* place = GetControl(1215);
    if (place && preview->data) {
        const RECT r = place->rect.Load();
        RECT clip{0, 0, 0, 0};
        BlendImage(&backBuffer, preview, r.left, r.top, true, &clip, 256);
    }
    return painted;
}

void CDeblurDlg::ReleaseBuffers(bool release)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        FreePixelBuffer(preview);
        FreePixelBuffer(preview16);
    }
    CFilterDialog::ReleaseBuffers(release);
}

void RegisterDeblurDialogs(AppServices& services)
{
    services.RegisterEditorDialog(cmd::kAntiShake, [](EditorCommandContext&) {
        RunModalDialog<CAntiShakeBlurDlg>(kAntiShakeTemplateId);
    });
    services.RegisterEditorDialog(cmd::kDeblur, [](EditorCommandContext&) {
        RunModalDialog<CDeblurDlg>(kDeblurTemplateId);
    });
}
