// Place-name files ("gpsname.set") from arbitrary bytes: whatever loads is written back in the
// program's own layout and reads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "album/gps_places.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GpsPlaceStore store;
    if (!store.ParseBytes(data, size))
        return 0;
    for (const GpsPlaceRecord& record : store.records)
        if (record.Name().size() >= kPlaceNameUnits)
            __builtin_trap();
    const std::string written = store.ToBytes();
    GpsPlaceStore again;
    if (!again.ParseBytes(reinterpret_cast<const uint8_t*>(written.data()), written.size()) ||
        again.records.size() != store.records.size() || again.ToBytes() != written)
        __builtin_trap();
    return 0;
}
