// Batch chroma keying: the chroma-key page's key, with its settings and mask-level curve, applied
// to many photos at once through the batch dialog in a form fixed for it (PNG so that the mask
// survives as alpha, "_mat" added to the names, the current photo first, and no way to change the
// output type, the scheme or to save over the sources).
//
// Threads: UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/filters/chroma_key.h"
#include "output/batch_dialog.h"

class CBlueMaskPage;

// The one-step scheme: the page's 360-byte block with at most ten keys, batch mode 1 at offset 100
// and at offset 104 the level curve, entry j being the high byte of levelTable[257 j] (the identity
// when the table does not have 65536 entries). Null when memory runs out.
std::unique_ptr<SchemeData> BuildBatchChromakeyScheme(const ChromaKeyParams& block,
                                                      const std::vector<uint16_t>& levelTable);

class CBatchChromakeyDlg : public CBatchDlg {
public:
    // PNG before the base opens, "_mat" as the addition after it.
    bool OnInitDialog() override;
    // The base's state, then the type, the scheme, dropping the scheme and saving over the sources
    // greyed.
    void UpdateControls() override;
};

// What the parameter page's batch button runs: the dialog on the page's current photo (its working
// image, with every refinement made on the page, saved as it stands). The working image stays the
// page's. Returns the dialog's end code (0 when it did not open).
int RunBatchChromakey(CBlueMaskPage* page, const std::vector<uint16_t>& levelTable);
