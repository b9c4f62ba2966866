// Radix-2 fast Fourier transform, the orthonormal 1-D cosine transforms built on it, and a square
// transform plane with 2-D cosine and Fourier transforms (descreening, camera-shake deblurring).
// Pure functions: each keeps its work buffers on the calling thread.
#pragma once

#include <complex>
#include <cstdint>

using FftComplex = std::complex<double>;

// Lines longer than 2^kMaxFftLog2 points are refused.
constexpr int kMaxFftLog2 = 16;

// Square plane of n x n doubles (n = 2^log2n), row by row; owns its values.
struct FftPlane {
    FftPlane() = default;
    ~FftPlane();
    FftPlane(const FftPlane&) = delete;
    FftPlane& operator=(const FftPlane&) = delete;

    double* values = nullptr;
    int32_t n = 0;
    int32_t log2n = 0;
};

// Frees the previous values and allocates n x n (contents undefined). False (values null) when
// log2n is outside 0..kMaxFftLog2 - 1 or the allocation fails.
bool AllocFftPlane(FftPlane* plane, int log2n);

// Unnormalised forward DFT of 2^log2n points (out may be in); false for a length out of range.
bool FftForward1D(const FftComplex* in, FftComplex* out, int log2n);
// Inverse DFT, divided by the length.
bool FftInverse1D(const FftComplex* in, FftComplex* out, int log2n);
// Orthonormal DCT-II and DCT-III (its inverse) of 2^log2n values, through a 2N-point FFT.
bool DctForward1D(const double* in, double* out, int log2n);
bool DctInverse1D(const double* in, double* out, int log2n);

// 2-D cosine transform in place (rows then columns forward, columns then rows inverse). An inverse
// with keptRows >= 0 finishes only the first keptRows rows (the rest hold column results only), for
// callers that read no more of a padded plane.
bool TransformFftPlane(FftPlane* plane, bool forward, int keptRows = -1);
// Unnormalised 2-D DFT of the real plane into out (n x n, row v column u).
bool ForwardFftComplex(const FftPlane* plane, FftComplex* out);
// Inverse 2-D DFT of in; the real parts go into the plane.
bool InverseFftComplex(FftPlane* plane, const FftComplex* in);
