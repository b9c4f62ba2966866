// UserSearchTree.db from arbitrary bytes: whatever the reader keeps, the writer writes, and that
// reads back to the same bytes.
#include <cstdint>
#include <vector>

#include "album/catalog_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSearchNode root;
    ReadCatalogs(data, size, &root);
    const std::vector<uint8_t> written = WriteCatalogs(root);
    CSearchNode again;
    if (!ReadCatalogs(written.data(), written.size(), &again)) __builtin_trap();
    if (WriteCatalogs(again) != written) __builtin_trap();
    return 0;
}
