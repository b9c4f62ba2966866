// The fuzz targets linked into the replay program of the ordinary build; the table is generated
// by fuzz/CMakeLists.txt and ends with an entry without a name.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzReplayTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

extern const FuzzReplayTarget kFuzzReplayTargets[];
