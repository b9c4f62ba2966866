#include "dialogs/dialogs.h"

#include "app/contracts/command_ids.h"
#include "app/contracts/services.h"
#include "core/algorithm.h"
#include "dialogs/blur_dialogs.h"
#include "dialogs/canvas_size_dialog.h"
#include "dialogs/click_dialogs.h"
#include "dialogs/colour_dialogs.h"
#include "dialogs/content_resize_dialog.h"
#include "dialogs/curves_dialog.h"
#include "dialogs/deblur_dialogs.h"
#include "dialogs/enhance_dialogs.h"
#include "dialogs/gradient_dialog.h"
#include "dialogs/hsb_curves_dialog.h"
#include "dialogs/image_size_dialog.h"
#include "dialogs/light_dialogs.h"
#include "dialogs/progress_dialog.h"
#include "dialogs/restore_dialogs.h"
#include "dialogs/rotate_dialogs.h"
#include "dialogs/sharpen_dialog.h"
#include "dialogs/tone_dialogs.h"
#include "dialogs/variations_dialog.h"

void InstallDialogs(AppServices& services)
{
    RegisterToneDialogs(services);
    RegisterClickDialogs(services);
    RegisterColourDialogs(services);
    RegisterCurvesDialog(services);
    RegisterEnhanceDialogs(services);
    RegisterBlurDialogs(services);
    RegisterGradientDialog(services);
    RegisterLightDialogs(services);
    RegisterVariationsDialog(services);
    RegisterHsbCurvesDialog(services);
    RegisterRestoreDialogs(services);
    RegisterSharpenDialog(services);
    RegisterDeblurDialogs(services);
    RegisterRotateDialogs(services);
    RegisterCanvasSizeDialog(services);
    RegisterImageSizeDialog(services);
    RegisterContentResizeDialog(services);
    // The tools and quick commands set up the algorithm's buffers themselves.
    services.progressRunner = [](CAlgorithm& algorithm, const char16_t* caption) {
        return CProgDlg::RunInto(&algorithm, algorithm.params, caption, algorithm.source, algorithm.destination);
    };
    services.algorithmRunner = [](CAlgorithm& algorithm, PixelBuffer* source, PixelBuffer* result, void* params,
                                  const char16_t* label) {
        return CProgDlg::RunInto(&algorithm, params, label, source, result);
    };
}
