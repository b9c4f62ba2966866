// The two deconvolution dialogs. Camera shake removal estimates the shake itself and has no
// settings. Deblur takes a 9 x 9 kernel the user describes (soft, out-of-focus or motion blur with
// a size and, for motion, a direction), shows what that kernel does to a test picture, locks both
// views at real size and deblurs only the part of the picture they show. Neither records an undo
// step: OK keeps the layer as shown.
//
// Threads: UI thread. A run reads its own copy of the kernel, taken when it starts; the render
// thread draws the kernel preview under the dialog's lock.
#pragma once

#include <array>
#include <cstdint>

#include "algorithms/filters/iter_anti_blur.h"
#include "algorithms/filters/shake_deblur.h"
#include "core/pixel_buffer.h"
#include "dialogs/algorithm_dialog.h"

struct AppServices;

constexpr int kAntiShakeTemplateId = 189;
constexpr int kDeblurTemplateId = 211;
constexpr int kDeblurKernelSide = 9;
constexpr int kDeblurKernelCells = kDeblurKernelSide * kDeblurKernelSide;
constexpr int kDeblurIterations = 30;

constexpr int kDeblurGaussian = 0;
constexpr int kDeblurLens = 1;
constexpr int kDeblurMotion = 2;

// The 81 weights (row by row) of a blur of the given type, size in pixels and direction in degrees.
std::array<int32_t, kDeblurKernelCells> DeblurKernel(int type, double size, int direction);

class CAntiShakeBlurDlg : public CFilterDialog {
public:
    CAntiShakeBlurDlg();
    bool OnInitDialog() override;
    bool Compute() override;

private:
    CAntiShakeBlur algorithm;
};

class CDeblurDlg : public CFilterDialog {
public:
    CDeblurDlg();
    bool OnInitDialog() override;
    bool Compute() override;
    int64_t OnSpriteMessage(SpriteMessage* message) override;
    void OnComputeDone(int job, int64_t result) override;
    bool Draw(DWORD now) override;
    void ReleaseBuffers(bool release) override;

    void ShowType();
    // Rebuilds the kernel from the controls, renders the test picture through it and recomputes.
    void BuildKernel();

    const DeblurParams& Params() const { return block; }
    int32_t BlurType() const { return blurType; }
    // The kernel built from the controls, and the one of the run in flight (or the last run).
    const std::array<int32_t, kDeblurKernelCells>& Kernel() const { return kernel; }
    const std::array<int32_t, kDeblurKernelCells>& RunKernel() const { return runKernel; }
    // The part of the picture the run in flight (or the last run) sharpens.
    CDeblurForDlg::Rect RunArea() const { return runArea; }
    // The test picture through the kernel, and its 8-bit rendering (read under the dialog's lock).
    const PixelBuffer* KernelPreview16() const { return preview16.get(); }
    const PixelBuffer* KernelPreview() const { return preview.get(); }

private:
    CDeblurForDlg algorithm;
    DeblurParams block{};
    int32_t blurType = kDeblurGaussian;
    std::array<int32_t, kDeblurKernelCells> kernel{};
    int32_t kernelSum = 1;
    // The kernel of the run in flight (or last run).
    std::array<int32_t, kDeblurKernelCells> runKernel{};
    ScopedPixelBuffer testPicture;   // 8-bit
    ScopedPixelBuffer preview16;     // the test picture through the kernel
    ScopedPixelBuffer preview;       // its 8-bit rendering, drawn under the dialog's lock
    CDeblurForDlg::Rect runArea{0, 0, 0, 0};
};

void RegisterDeblurDialogs(AppServices& services);
