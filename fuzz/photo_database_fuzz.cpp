// PhotoScan.db from arbitrary bytes: the checked load, compaction, a search over what was kept, and
// the saved bytes, which must be the input's sound prefix and load back unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "album/photo_database.h"
#include "album/photo_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!PhotoDatabase::LoadFromBytes(data, size)) __builtin_trap();
    const std::vector<uint8_t> saved = PhotoDatabase::SavedBytes();
    // What is kept is the version byte and the records up to the first broken one, untouched.
    if (saved.size() > size || (!saved.empty() && std::memcmp(saved.data(), data, saved.size()) != 0))
        __builtin_trap();

    // A search with conditions on every kind of slot walks every record.
    CSearchNode node;
    node.hasCriteria = 1;
    node.criteria.slots[kSlotFileName].mode = kCriteriaWords;
    node.criteria.slots[kSlotFileName].text[0] = u'A';
    node.criteria.slots[kSlotLatitude].mode = kCriteriaNear;
    node.criteria.slots[kSlotLatitude].a = 1;
    node.criteria.slots[kSlotLatitude].b = 2000000000;
    node.criteria.tagWords[0] = u'a';
    int records = 0;
    SearchPhotoDatabase(&node, {{}, [&](int percent) {
                                    if (percent < 0 || percent > 100) __builtin_trap();
                                    ++records;
                                }},
                        1 << 30);
    if (static_cast<size_t>(records) != PhotoDatabase::RecordCount()) __builtin_trap();

    if (!PhotoDatabase::Compact()) __builtin_trap();
    const std::vector<uint8_t> compacted = PhotoDatabase::SavedBytes();
    if (!PhotoDatabase::LoadFromBytes(compacted.data(), compacted.size())) __builtin_trap();
    if (PhotoDatabase::SavedBytes() != compacted) __builtin_trap();
    PhotoDatabase::Clear();
    return 0;
}
