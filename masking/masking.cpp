#include "masking/masking.h"

#include "app/cutout_pages.h"
#include "masking/cutout_page.h"
#include "masking/mask_brushes.h"
#include "masking/param_pages.h"

void InstallMasking()
{
    MaskPageMakerHook() = MakeCutoutPage;
    InstallPlainParamPages();
    InstallMaskRefiningTools();
}
