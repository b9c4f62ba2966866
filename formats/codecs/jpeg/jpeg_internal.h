// libjpeg's headers with its private one (the DCT and entropy method tables), once per unity
// batch: jpegint.h has no include guard.
#pragma once

#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
// clang-format on
