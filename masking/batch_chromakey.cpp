#include "masking/batch_chromakey.h"

#include <algorithm>
#include <string>
#include <utility>

#include "algorithms/filters/restore_steps.h"
#include "core/text16.h"
#include "masking/cutout_page.h"
#include "platform/ui_application.h"

namespace {

constexpr size_t kBatchChromakeyNameUnits = 256;
constexpr int kPageRunWaitMs = 60000;

}  // namespace

std::unique_ptr<SchemeData> BuildBatchChromakeyScheme(const ChromaKeyParams& block,
                                                      const std::vector<uint16_t>& levelTable)
{
    ChromaKeyParams copy = block;
    copy.size = static_cast<uint16_t>(kChromaKeyBlockSize);
    copy.keyCount = static_cast<uint8_t>(std::min<int>(copy.keyCount, kChromaKeyMaxKeys));
    copy.batchMode = 1;
    const bool full = levelTable.size() == 65536;
    for (int j = 0; j < 256; ++j)
        copy.levelCurve[j] = static_cast<uint8_t>(full ? levelTable[static_cast<size_t>(257 * j)] >> 8 : j);
    const StepBytes bytes = kChromaKeyStep.Write(copy);
    auto scheme = std::make_unique<SchemeData>();
    scheme->name = CutBatchText(DialogText(u"batchChromakey"), kBatchChromakeyNameUnits);
    if (!scheme->AppendStep(kChromaKeyStep.id, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return nullptr;
    return scheme;
}

bool CBatchChromakeyDlg::OnInitDialog()
{
    outputFormat = kBatchPng;
    if (!CBatchDlg::OnInitDialog())
        return false;
    addition = u"_mat";
    saveOverSource = 0;
    UpdateControls();
    return UpdateData(false);
}

void CBatchChromakeyDlg::UpdateControls()
{
    CBatchDlg::UpdateControls();
    for (int id : {kBatchSaveOverBox, kBatchFormatButton, kBatchSchemeButton, kBatchSaveOnlyButton})
        SetUsable(id, false);
}

int RunBatchChromakey(CBlueMaskPage* page, const std::vector<uint16_t>& levelTable)
{
    if (!page)
        return 0;
    // A key run still on its way would change the working image under the batch.
    if (page->RunActive() || page->RestartPending())
        RunNestedLoop([page] { return !page->RunActive() && !page->RestartPending(); }, kPageRunWaitMs);
    std::unique_ptr<SchemeData> scheme = BuildBatchChromakeyScheme(page->KeyParams(), levelTable);
    if (!scheme)
        return 0;
    CBatchChromakeyDlg dialog;
    RECT placement{0, 0, 0, 0};
    if (!dialog.Create(kBatchTemplateId, &placement))
        return 0;
    dialog.scheme = std::move(scheme);
    BatchEntry entry;
    entry.name = DialogText(u"CurrentPhoto");
    // The whole path: one too long for an entry is refused when its turn comes, never cut into the
    // name of another file.
    const char16_t* path = page->sourcePath;
    entry.path = PathFromUtf16(std::u16string_view(path, std::find(path, path + kMaskSourcePathLength, u'\0') - path));
    entry.pathIsProposal = page->sourcePathIsProposal;
    entry.image = page->WorkingImage();
    entry.skipScheme = 1;
    dialog.AddEntry(std::move(entry));
    return dialog.DoModal();
}
