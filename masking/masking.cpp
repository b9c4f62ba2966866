#include "masking/masking.h"

#include "app/contracts/services.h"
#include "masking/batch_chromakey.h"
#include "masking/cutout_page.h"
#include "masking/inout_param_page.h"
#include "masking/mask_brushes.h"
#include "masking/mask_select_tools.h"
#include "masking/param_pages.h"

void InstallMasking(AppServices& services)
{
    services.maskPageMaker = MakeCutoutPage;
    InstallParamPages(services);
    services.batchChromakey = [](CBlueMaskPage* page, const std::vector<uint16_t>& table) {
        RunBatchChromakey(page, table);
    };
    InstallMaskRefiningTools(services);
    services.inOutPolygonToolMaker = [](int planeIndex, CInOutParamPageBase* params) -> std::unique_ptr<CMaskTool> {
        auto tool = std::make_unique<CMaskInOutPolygon>();
        tool->SetPlane(planeIndex, params);
        return tool;
    };
}
