#include "output/output.h"

#include <mutex>

#include "app/edit_view.h"
#include "core/document.h"
#include "output/print_single_dialog.h"

void InstallOutput()
{
    // The view hands over the dithered picture; the 16-bit composite it came from is what the
    // print resamples, so it is made again here from the same document.
    CSEditView::PrintDialog() = [](CSEditView& view, const PixelBuffer& picture) {
        ScopedPixelBuffer composite;
        bool haveComposite = false;
        if (view.document) {
            std::lock_guard<std::recursive_mutex> guard(view.document->lock);
            haveComposite = view.document->Composite(composite, 0xFFFF000000000000ull);
        }
        RunSinglePrintDialog(picture, haveComposite ? composite.get() : nullptr);
    };
}
