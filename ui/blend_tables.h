// The toolkit's two alpha-blend tables: T[a][b] = (a * b + 127) / 255 and
// U[a][b] = ((255 - a) * b + 127) / 255. Blending s over d with weight a is T[a][s] + U[a][d].
//
// Threads: built and freed on the user-interface thread (the render window does both, freeing only
// while it holds its frame lock); read by the render thread through BlendTablesIfBuilt.
#pragma once

#include <cstdint>

struct BlendTables {
    uint8_t T[256][256];
    uint8_t U[256][256];
};

// True when the tables exist afterwards (building twice keeps the first set).
bool BuildBlendTables();
void FreeBlendTables();
// The tables, or null while they are not built.
const BlendTables* BlendTablesIfBuilt();

inline uint8_t BlendChannel(const BlendTables& tables, int weight, int source, int target)
{
    return static_cast<uint8_t>(tables.T[weight][source] + tables.U[weight][target]);
}
