// The progress dialog: runs one algorithm on one image showing only a title and a bar, and closes
// itself when the run ends. Tools and dialogs that need a result without a preview run it.
//
// Threads: UI thread.
#pragma once

#include "core/pixel_buffer.h"
#include "dialogs/algorithm_dialog.h"

constexpr int kProgressTemplateId = 160;

class CProgDlg : public CAlgorithmDialog {
public:
    CProgDlg(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* image);

    bool OnInitDialog() override;
    bool Compute() override;
    void OnComputeDone(int job, int64_t result) override;
    void OnCancel() override;

    // Runs the algorithm modally over image (null: the current layer of the current editor page).
    // True only when the run succeeded and its result was kept; the image is unchanged otherwise.
    static bool Run(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* image);
    // Runs the algorithm modally from source into a separate destination (which it fills); true
    // only when the run succeeded. Nothing of the document is touched.
    static bool RunInto(CAlgorithm* algorithm, void* params, const char16_t* title, PixelBuffer* source,
                        PixelBuffer* destination);

private:
    void RestoreTarget();

    CAlgorithm* algorithm = nullptr;
    void* params = nullptr;
    const char16_t* titleText = nullptr;
    PixelBuffer* givenImage = nullptr;
    ScopedPixelBuffer savedCopy;
    PixelBuffer* target = nullptr;
    PixelBuffer* intoSource = nullptr;
    PixelBuffer* intoDestination = nullptr;
};
