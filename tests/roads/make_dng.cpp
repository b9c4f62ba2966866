// Writes the tests' small CFA DNG (a 64 x 48 RGGB mosaic with a 32 x 24 preview) to the path given,
// for the roads' photo folders.
#include <cstdio>

#include "dng_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.dng\n", argv[0]);
        return 2;
    }
    if (!open_test::WriteDngFixture(argv[1], {})) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
