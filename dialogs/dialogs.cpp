#include "dialogs/dialogs.h"

#include "app/edit_view.h"
#include "app/editor_commands.h"
#include "core/algorithm.h"
#include "dialogs/blend_dialog.h"
#include "dialogs/canvas_size_dialog.h"
#include "dialogs/click_dialogs.h"
#include "dialogs/colour_dialogs.h"
#include "dialogs/content_resize_dialog.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/enhance_dialogs.h"
#include "dialogs/image_size_dialog.h"
#include "dialogs/rotate_dialogs.h"
#include "dialogs/tone_dialogs.h"

void InstallDialogs()
{
    RegisterToneDialogs();
    RegisterClickDialogs();
    RegisterColourDialogs();
    RegisterCurvesDialog();
    RegisterEnhanceDialogs();
    RegisterRotateDialogs();
    RegisterCanvasSizeDialog();
    RegisterImageSizeDialog();
    RegisterContentResizeDialog();
    // The tools and quick commands set up the algorithm's buffers themselves.
    CSEditView::ProgressRunner() = [](CAlgorithm& algorithm, const char16_t* caption) {
        return CProgDlg::RunInto(&algorithm, algorithm.params, caption, algorithm.source, algorithm.destination);
    };
    DefaultEditorAlgorithmRunner() = [](CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result, void* params,
                                        const char16_t* label) {
        return CProgDlg::RunInto(&algorithm, params, label, source, result);
    };
}
