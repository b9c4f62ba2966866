// Project files from arbitrary bytes: the shared reader takes the document block and the metadata
// items; whatever it accepts is written again, and the written project must read back with the
// same layers, masks and items.
#include <cstdint>
#include <cstdlib>

#include "core/block_stream.h"
#include "core/document.h"
#include "formats/image_metadata.h"
#include "formats/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryBlockStream in(data, size);
    COVDoc doc;
    ProjectReader reader;
    if (!reader.Read(&in, &doc))
        return 0;
    ImageMetadata record;
    reader.ReadMetadata(&record);
    MemoryBlockStream out;
    if (!WriteProjectStream(&out, &doc, &record))
        return 0;  // a document the block cannot hold (the selection's size, say) is refused whole
    const std::vector<uint8_t>& written = out.Written();
    MemoryBlockStream again(written.data(), written.size());
    COVDoc back;
    ProjectReader second;
    if (!second.Read(&again, &back))
        std::abort();
    ImageMetadata backRecord;
    second.ReadMetadata(&backRecord);
    if (back.LayerCount() != doc.LayerCount() || back.masks.size() != doc.masks.size() ||
        backRecord.items.size() != record.items.size() || second.HasMetadata() != !record.items.empty())
        std::abort();
    return 0;
}
