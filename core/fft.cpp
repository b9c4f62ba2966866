#include "core/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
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

// What every transform of one length shares, computed once with the very expressions each call
// used to evaluate for itself (so the values, and the results, are the same to the bit): the FFT's
// twiddle factors and output order, and the cosine transforms' rotation cos t, sin t (t = k pi / 2n).
struct LengthTables {
    std::vector<FftComplex> twiddle;  // n / 2
    std::vector<uint32_t> reversed;   // n: bit-reversed index
    std::vector<double> cosine, sine; // n, for the cosine transforms of n values
};

const LengthTables& TablesFor(int log2n)
{
    static std::once_flag made[kMaxFftLog2 + 1];
    static LengthTables tables[kMaxFftLog2 + 1];
    std::call_once(made[log2n], [log2n] {
        LengthTables& t = tables[log2n];
        const size_t n = size_t{1} << log2n;
        t.twiddle.resize(n / 2 + 1);
        for (size_t k = 0; k < n / 2; ++k) {
            const double a = static_cast<double>(k) * (-kTwoPi) / static_cast<double>(n);
            t.twiddle[k] = FftComplex(std::cos(a), std::sin(a));
        }
        t.reversed.resize(n);
        for (size_t i = 0; i < n; ++i) {
            size_t r = 0;
            for (int bit = 0; bit < log2n; ++bit)
                r |= ((i >> bit) & 1) << (log2n - 1 - bit);
            t.reversed[i] = static_cast<uint32_t>(r);
        }
        t.cosine.resize(n);
        t.sine.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const double a = static_cast<double>(k) * kPi / static_cast<double>(2 * n);
            t.cosine[k] = std::cos(a);
            t.sine[k] = std::sin(a);
        }
    });
    return tables[log2n];
}

// Work lines of the calling thread, one per nesting level (a cosine transform runs an FFT, an
// inverse FFT a forward one); kept between calls up to 4096 points, so that the 2-D transforms do
// not allocate once per line.
enum ScratchSlot { kScratchA, kScratchB, kScratchInverse, kScratchPadded, kScratchSlots };
constexpr size_t kKeptScratchPoints = 4096;

class Scratch {
public:
    Scratch(ScratchSlot slot, size_t n) : line_(n <= kKeptScratchPoints ? Kept(slot) : own_) { line_.resize(n); }
    FftComplex* data() { return line_.data(); }
    FftComplex& operator[](size_t i) { return line_[i]; }

private:
    static std::vector<FftComplex>& Kept(ScratchSlot slot)
    {
        thread_local std::vector<FftComplex> lines[kScratchSlots];
        return lines[slot];
    }
    std::vector<FftComplex> own_;
    std::vector<FftComplex>& line_;
};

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
    const LengthTables& tables = TablesFor(log2n);
    const FftComplex* twiddle = tables.twiddle.data();
    Scratch a(kScratchA, n), b(kScratchB, n);
    std::copy(in, in + n, a.data());
    // Decimation in frequency: stage s has 2^s groups of size g = n / 2^s.
    FftComplex* x = a.data();
    FftComplex* y = b.data();
    for (int s = 0; s < log2n; ++s) {
        const size_t g = n >> s;
        const size_t half = g / 2;
        for (size_t j = 0; j < (size_t{1} << s); ++j)
            for (size_t k = 0; k < half; ++k) {
                const FftComplex p = x[j * g + k];
                const FftComplex q = x[j * g + k + half];
                y[j * g + k] = p + q;
                y[j * g + k + half] = Multiply(p - q, twiddle[k << s]);
            }
        std::swap(x, y);
    }
    const uint32_t* reversed = tables.reversed.data();
    for (size_t i = 0; i < n; ++i)
        out[i] = x[reversed[i]];
    return true;
}

bool FftInverse1D(const FftComplex* in, FftComplex* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n))
        return false;
    const size_t n = size_t{1} << log2n;
    Scratch work(kScratchInverse, n);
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
    const LengthTables& tables = TablesFor(log2n);
    Scratch padded(kScratchPadded, 2 * n);
    for (size_t i = 0; i < n; ++i)
        padded[i] = FftComplex(in[i], 0.0);
    std::fill(padded.data() + n, padded.data() + 2 * n, FftComplex());
    FftForward1D(padded.data(), padded.data(), log2n + 1);
    const double rootN = std::sqrt(static_cast<double>(n));
    out[0] = padded[0].real() / rootN;
    for (size_t k = 1; k < n; ++k)
        out[k] = (tables.cosine[k] * padded[k].real() + tables.sine[k] * padded[k].imag()) * std::sqrt(2.0) / rootN;
    return true;
}

bool DctInverse1D(const double* in, double* out, int log2n)
{
    if (!in || !out || !LengthUsable(log2n + 1))
        return false;
    const size_t n = size_t{1} << log2n;
    const LengthTables& tables = TablesFor(log2n);
    Scratch padded(kScratchPadded, 2 * n);
    for (size_t k = 0; k < n; ++k)
        padded[k] = FftComplex(in[k] * tables.cosine[k], in[k] * tables.sine[k]);
    std::fill(padded.data() + n, padded.data() + 2 * n, FftComplex());
    const double x0 = in[0];
    FftInverse1D(padded.data(), padded.data(), log2n + 1);
    const double dn = static_cast<double>(n);
    const double rootTwoOverN = std::sqrt(2 / dn), rootOneOverN = std::sqrt(1 / dn);
    for (size_t j = 0; j < n; ++j)
        out[j] = 2 * dn * padded[j].real() * rootTwoOverN + x0 * (rootOneOverN - rootTwoOverN);
    return true;
}

bool TransformFftPlane(FftPlane* plane, bool forward, int keptRows)
{
    if (!plane || !plane->values || !LengthUsable(plane->log2n + 1))
        return false;
    const size_t n = static_cast<size_t>(plane->n);
    std::vector<double> line(n), result(n);
    // Rows padded by repeating one (a strip lower than the plane) transform to the same values:
    // such a row takes its predecessor's result.
    auto rows = [&](bool fwd, size_t end) {
        for (size_t r = 0; r < end; ++r) {
            double* row = plane->values + r * n;
            if (fwd && r > 0 && std::memcmp(row, line.data(), n * sizeof(double)) == 0) {
                std::copy(result.begin(), result.end(), row);  // `line` holds the last row's values
                continue;
            }
            if (fwd)
                std::copy(row, row + n, line.begin());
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
        rows(true, n);
        columns(true);
    } else {
        columns(false);
        rows(false, keptRows < 0 ? n : std::min(n, static_cast<size_t>(keptRows)));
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
