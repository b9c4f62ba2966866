#include "core/random15.h"

namespace {
thread_local Random15Generator threadGenerator(1);
}

void SeedRandom15(uint32_t seed)
{
    threadGenerator.Seed(seed);
}

int Random15()
{
    return threadGenerator.Next();
}

uint32_t Random15State()
{
    return threadGenerator.State();
}
