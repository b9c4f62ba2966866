#include "masking/masking.h"

#include "app/cutout_pages.h"
#include "masking/batch_chromakey.h"
#include "masking/cutout_page.h"
#include "masking/param_pages.h"

void InstallMasking()
{
    MaskPageMakerHook() = MakeCutoutPage;
    InstallParamPages();
    BatchChromakeyHook() = [](CBlueMaskPage* page, const std::vector<uint16_t>& table) {
        RunBatchChromakey(page, table);
    };
}
