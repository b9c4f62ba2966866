// Dialog template resources from arbitrary bytes: whatever the reader accepts must write back to
// the same bytes, read again to the same set, and lay out without overflow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DialogTemplateSet set;
    std::string error;
    if (!ParseDialogTemplates(text, &set, &error))
        return 0;
    const std::string written = WriteDialogTemplates(set);
    if (written != text)
        __builtin_trap();
    DialogTemplateSet again;
    if (!ParseDialogTemplates(written, &again, &error) || again.dialogs.size() != set.dialogs.size())
        __builtin_trap();
    int64_t total = 0;
    for (const DialogTemplate& dialog : set.dialogs) {
        if (set.Find(dialog.id) != &dialog)
            __builtin_trap();
        const DialogLayout layout = DialogTemplateLayout(dialog);
        if (layout.items.size() != dialog.items.size() || layout.clientWidth < 0 || layout.clientHeight < 0)
            __builtin_trap();
        for (const RECT& r : layout.items)
            total += static_cast<int64_t>(r.right) - r.left + r.bottom - r.top;
    }
    volatile int64_t sink = total;
    (void)sink;
    return 0;
}
