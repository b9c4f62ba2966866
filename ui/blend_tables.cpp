#include "ui/blend_tables.h"

#include <atomic>
#include <new>

namespace {
std::atomic<BlendTables*> tables{nullptr};
}

bool BuildBlendTables()
{
    if (tables.load())
        return true;
    auto* built = new (std::nothrow) BlendTables;
    if (!built)
        return false;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            built->T[a][b] = static_cast<uint8_t>((a * b + 127) / 255);
            built->U[a][b] = static_cast<uint8_t>(((255 - a) * b + 127) / 255);
        }
    BlendTables* expected = nullptr;
    if (!tables.compare_exchange_strong(expected, built))
        delete built;
    return true;
}

void FreeBlendTables()
{
    delete tables.exchange(nullptr);
}

const BlendTables* BlendTablesIfBuilt()
{
    return tables.load();
}
