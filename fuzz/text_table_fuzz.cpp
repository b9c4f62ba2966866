// Text tables and translations from arbitrary bytes: parsing, lookup of every key, and every text
// used as a format through the checked formatter, as a translation's texts are.
#include <cstdint>
#include <cstddef>

#include "ui/text_format.h"
#include "ui/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TextTable table;
    table.ParseText(DecodeUtf16Le(data, size));
    table.Sort();
    size_t total = 0;
    for (size_t i = 0; i < table.Size(); ++i) {
        const TextEntry& entry = table.EntryAt(i);
        if (!table.LookUp(entry.key))
            __builtin_trap();
        total += FormatText(entry.text, {u"photo.jpg", 42, 1.5}).size();
        total += FormatText(entry.text, {-7}).size();
    }
    volatile size_t sink = total;
    (void)sink;
    return 0;
}
