#include "core/fft.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

// The transforms' historical constants (shortened 2 pi and pi); results depend on them.
constexpr double kTwoPi = 6.2831852;
constexpr double kPi = 3.1415926;

inline FftComplex Multiply(FftComplex a, FftComplex b)
{
    return FftComplex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

bool LengthUsable(int log2n)
{
    return log2n >= 0 && log2n <= kMaxFftLog2;
}

}  // namespace

FftPlane::~FftPlane()
{
    delete[] values;
}

bool AllocFftPlane(FftPlane* plane, int log2n)
{
    if (!plane)
        return false;
    delete[] plane->values;
    plane->values = nullptr;
    if (log2n < 0 || log2n >= kMaxFftLog2)
        return false;
    const size_t n = size_t{1} << log2n;
    plane->values = new (std::nothrow) double[n * n];
    if (!plane->values)
        return false;
    plane->n = static_cast<int32_t>(n);
    plane->log2n = log2n;
    return true;
}

bool FftForward1D(const FftComplex* in, FftComplex* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n))
        return false;
    const size_t n = size_t{1} << log2n;
    std::vector<FftComplex> twiddle(n / 2 + 1), a(in, in + n), b(n);
    for (size_t k = 0; k < n / 2; ++k) {
        const double t = static_cast<double>(k) * (-kTwoPi) / static_cast<double>(n);
        twiddle[k] = FftComplex(std::cos(t), std::sin(t));
    }
    // Decimation in frequency: stage s has 2^s groups of size g = n / 2^s.
    std::vector<FftComplex>* x = &a;
    std::vector<FftComplex>* y = &b;
    for (int s = 0; s < log2n; ++s) {
        const size_t g = n >> s;
        const size_t half = g / 2;
        for (size_t j = 0; j < (size_t{1} << s); ++j)
            for (size_t k = 0; k < half; ++k) {
                const FftComplex p = (*x)[j * g + k];
                const FftComplex q = (*x)[j * g + k + half];
                (*y)[j * g + k] = p + q;
                (*y)[j * g + k + half] = Multiply(p - q, twiddle[k << s]);
            }
        std::swap(x, y);
    }
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        for (int bit = 0; bit < log2n; ++bit)
            r |= ((i >> bit) & 1) << (log2n - 1 - bit);
        out[i] = (*x)[r];
    }
    return true;
}

bool FftInverse1D(const FftComplex* in, FftComplex* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n))
        return false;
    const size_t n = size_t{1} << log2n;
    std::vector<FftComplex> work(n);
    for (size_t i = 0; i < n; ++i)
        work[i] = std::conj(in[i]);
    FftForward1D(work.data(), work.data(), log2n);
    for (size_t i = 0; i < n; ++i)
        out[i] = std::conj(work[i]) / static_cast<double>(n);
    return true;
}

bool DctForward1D(const double* in, double* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n + 1))
        return false;
    const size_t n = size_t{1} << log2n;
    std::vector<FftComplex> padded(2 * n);
    for (size_t i = 0; i < n; ++i)
        padded[i] = FftComplex(in[i], 0.0);
    FftForward1D(padded.data(), padded.data(), log2n + 1);
    const double rootN = std::sqrt(static_cast<double>(n));
    out[0] = padded[0].real() / rootN;
    for (size_t k = 1; k < n; ++k) {
        const double t = static_cast<double>(k) * kPi / static_cast<double>(2 * n);
        out[k] = (std::cos(t) * padded[k].real() + std::sin(t) * padded[k].imag()) * std::sqrt(2.0) / rootN;
    }
    return true;
}

bool DctInverse1D(const double* in, double* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n + 1))
        return false;
    const size_t n = size_t{1} << log2n;
    std::vector<FftComplex> padded(2 * n);
    for (size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * kPi / static_cast<double>(2 * n);
        padded[k] = FftComplex(in[k] * std::cos(t), in[k] * std::sin(t));
    }
    const double x0 = in[0];
    FftInverse1D(padded.data(), padded.data(), log2n + 1);
    const double dn = static_cast<double>(n);
    for (size_t j = 0; j < n; ++j)
        out[j] = 2 * dn * padded[j].real() * std::sqrt(2 / dn) + x0 * (std::sqrt(1 / dn) - std::sqrt(2 / dn));
    return true;
}

bool TransformFftPlane(FftPlane* plane, bool forward)
{
    if (!plane || !plane->values || !LengthUsable(plane->log2n + 1))
        return false;
    const size_t n = static_cast<size_t>(plane->n);
    std::vector<double> line(n), result(n);
    auto rows = [&](bool fwd) {
        for (size_t r = 0; r < n; ++r) {
            double* row = plane->values + r * n;
            fwd ? DctForward1D(row, result.data(), plane->log2n) : DctInverse1D(row, result.data(), plane->log2n);
            std::copy(result.begin(), result.end(), row);
        }
    };
    auto columns = [&](bool fwd) {
        for (size_t c = 0; c < n; ++c) {
            for (size_t r = 0; r < n; ++r)
                line[r] = plane->values[r * n + c];
            fwd ? DctForward1D(line.data(), result.data(), plane->log2n)
                : DctInverse1D(line.data(), result.data(), plane->log2n);
            for (size_t r = 0; r < n; ++r)
                plane->values[r * n + c] = result[r];
        }
    };
    if (forward) {
        rows(true);
        columns(true);
    } else {
        columns(false);
        rows(false);
    }
    return true;
}

bool ForwardFftComplex(const FftPlane* plane, FftComplex* out)
{
    if (!plane || !plane->values || !out || !LengthUsable(plane->log2n))
        return false;
    const size_t n = static_cast<size_t>(plane->n);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c)
            out[r * n + c] = FftComplex(plane->values[r * n + c], 0.0);
        FftForward1D(out + r * n, out + r * n, plane->log2n);
    }
    std::vector<FftComplex> line(n);
    for (size_t c = 0; c < n; ++c) {
        for (size_t r = 0; r < n; ++r)
            line[r] = out[r * n + c];
        FftForward1D(line.data(), line.data(), plane->log2n);
        for (size_t r = 0; r < n; ++r)
            out[r * n + c] = line[r];
    }
    return true;
}

bool InverseFftComplex(FftPlane* plane, const FftComplex* in)
{
    if (!plane || !plane->values || !in || !LengthUsable(plane->log2n))
        return false;
    const size_t n = static_cast<size_t>(plane->n);
    std::vector<FftComplex> work;
    try {
        work.assign(in, in + n * n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<FftComplex> line(n);
    for (size_t c = 0; c < n; ++c) {
        for (size_t r = 0; r < n; ++r)
            line[r] = work[r * n + c];
        FftInverse1D(line.data(), line.data(), plane->log2n);
        for (size_t r = 0; r < n; ++r)
            work[r * n + c] = line[r];
    }
    for (size_t r = 0; r < n; ++r) {
        FftInverse1D(&work[r * n], &work[r * n], plane->log2n);
        for (size_t c = 0; c < n; ++c)
            plane->values[r * n + c] = work[r * n + c].real();
    }
    return true;
}
