// The document block reader (project files, undo steps, swap files) from arbitrary bytes: read with
// and without extras, and write back whatever was read.
#include <cstdint>
#include <cstring>

#include "core/block_stream.h"
#include "core/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool withExtras : {true, false}) {
        COVDoc doc;
        MemoryBlockStream in(data, size);
        if (!doc.Serialize(&in, true, withExtras))
            continue;
        volatile uint32_t sum = 0;
        for (const auto& layer : doc.layers)
            for (int32_t i = 0; i < layer->pixels.byteCount; i += 61)
                sum = sum + layer->pixels.data[i];
        if (doc.selection.data)
            sum = sum + doc.selection.data[doc.selection.width * doc.selection.height - 1];
        MemoryBlockStream out;
        if (doc.Serialize(&out, false, withExtras)) {
            COVDoc again;
            MemoryBlockStream back(out.Written().data(), out.Written().size());
            if (!again.Serialize(&back, true, withExtras))
                __builtin_trap();  // what we wrote must read back
        }
    }
    return 0;
}
