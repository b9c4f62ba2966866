#include "core/dct8x8.h"

#include <algorithm>

const uint8_t kZigzagOfNatural[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

namespace {

// 13-bit fixed-point constants.
constexpr int64_t kFix0_298631336 = 2446;
constexpr int64_t kFix0_390180644 = 3196;
constexpr int64_t kFix0_541196100 = 4433;
constexpr int64_t kFix0_765366865 = 6270;
constexpr int64_t kFix0_899976223 = 7373;
constexpr int64_t kFix1_175875602 = 9633;
constexpr int64_t kFix1_501321110 = 12299;
constexpr int64_t kFix1_847759065 = 15137;
constexpr int64_t kFix1_961570560 = 16069;
constexpr int64_t kFix2_053119869 = 16819;
constexpr int64_t kFix2_562915447 = 20995;
constexpr int64_t kFix3_072711026 = 25172;

// Rounding right shift (arithmetic, 64-bit so no input can overflow).
constexpr int64_t Descale(int64_t v, int shift)
{
    return (v + (int64_t{1} << (shift - 1))) >> shift;
}

// One forward 1-D pass over 8 values spaced step apart. evenShift 0 keeps outputs 0 and 4 as plain
// sums; otherwise they are descaled by evenShift. The others are descaled by oddShift.
void ForwardPass(int64_t* d, int step, int evenShift, int oddShift)
{
    const int64_t tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
    const int64_t tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
    const int64_t tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
    const int64_t tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];

    const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = evenShift ? Descale(tmp10 + tmp11, evenShift) : tmp10 + tmp11;
    d[4 * step] = evenShift ? Descale(tmp10 - tmp11, evenShift) : tmp10 - tmp11;
    const int64_t z1 = (tmp12 + tmp13) * kFix0_541196100;
    d[2 * step] = Descale(z1 + tmp13 * kFix0_765366865, oddShift);
    d[6 * step] = Descale(z1 - tmp12 * kFix1_847759065, oddShift);

    int64_t a4 = tmp4, a5 = tmp5, a6 = tmp6, a7 = tmp7;
    int64_t zz1 = a4 + a7, zz2 = a5 + a6, zz3 = a4 + a6, zz4 = a5 + a7;
    const int64_t z5 = (zz3 + zz4) * kFix1_175875602;
    a4 *= kFix0_298631336;
    a5 *= kFix2_053119869;
    a6 *= kFix3_072711026;
    a7 *= kFix1_501321110;
    zz1 *= -kFix0_899976223;
    zz2 *= -kFix2_562915447;
    zz3 *= -kFix1_961570560;
    zz4 *= -kFix0_390180644;
    zz3 += z5;
    zz4 += z5;
    d[7 * step] = Descale(a4 + zz1 + zz3, oddShift);
    d[5 * step] = Descale(a5 + zz2 + zz4, oddShift);
    d[3 * step] = Descale(a6 + zz2 + zz3, oddShift);
    d[step] = Descale(a7 + zz1 + zz4, oddShift);
}

// One inverse 1-D pass, every output descaled by shift.
void InversePass(int64_t* d, int step, int shift)
{
    int64_t z2 = d[2 * step], z3 = d[6 * step];
    int64_t z1 = (z2 + z3) * kFix0_541196100;
    const int64_t tmp2 = z1 - z3 * kFix1_847759065;
    const int64_t tmp3 = z1 + z2 * kFix0_765366865;
    z2 = d[0];
    z3 = d[4 * step];
    const int64_t tmp0 = (z2 + z3) * 8192;
    const int64_t tmp1 = (z2 - z3) * 8192;
    const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    int64_t o0 = d[7 * step], o1 = d[5 * step], o2 = d[3 * step], o3 = d[step];
    z1 = o0 + o3;
    z2 = o1 + o2;
    z3 = o0 + o2;
    int64_t z4 = o1 + o3;
    const int64_t z5 = (z3 + z4) * kFix1_175875602;
    o0 *= kFix0_298631336;
    o1 *= kFix2_053119869;
    o2 *= kFix3_072711026;
    o3 *= kFix1_501321110;
    z1 *= -kFix0_899976223;
    z2 *= -kFix2_562915447;
    z3 *= -kFix1_961570560;
    z4 *= -kFix0_390180644;
    z3 += z5;
    z4 += z5;
    o0 += z1 + z3;
    o1 += z2 + z4;
    o2 += z2 + z3;
    o3 += z1 + z4;
    d[0] = Descale(tmp10 + o3, shift);
    d[7 * step] = Descale(tmp10 - o3, shift);
    d[step] = Descale(tmp11 + o2, shift);
    d[6 * step] = Descale(tmp11 - o2, shift);
    d[2 * step] = Descale(tmp12 + o1, shift);
    d[5 * step] = Descale(tmp12 - o1, shift);
    d[3 * step] = Descale(tmp13 + o0, shift);
    d[4 * step] = Descale(tmp13 - o0, shift);
}

}  // namespace

void ForwardDct8x8(const int32_t samples[64], int16_t coefficients[64])
{
    int64_t block[64];
    std::copy(samples, samples + 64, block);
    // Rows: outputs 0 and 4 unscaled, the others back to the input scale; columns: everything
    // divided by 8 with rounding.
    for (int row = 0; row < 8; ++row)
        ForwardPass(block + row * 8, 1, 0, 13);
    for (int col = 0; col < 8; ++col)
        ForwardPass(block + col, 8, 3, 16);
    for (int k = 0; k < 64; ++k)
        coefficients[kZigzagOfNatural[k]] = static_cast<int16_t>(std::clamp<int64_t>(block[k], INT16_MIN, INT16_MAX));
}

void InverseDct8x8(const int16_t coefficients[64], int32_t samples[64])
{
    int64_t block[64];
    for (int k = 0; k < 64; ++k)
        block[k] = coefficients[kZigzagOfNatural[k]];
    for (int col = 0; col < 8; ++col)
        InversePass(block + col, 8, 13);
    for (int row = 0; row < 8; ++row)
        InversePass(block + row * 8, 1, 16);
    for (int k = 0; k < 64; ++k)
        samples[k] = static_cast<int32_t>(std::clamp<int64_t>(block[k], INT32_MIN, INT32_MAX));
}
