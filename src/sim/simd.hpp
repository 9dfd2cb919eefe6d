// Four-lane f32 and i32 vectors (GCC vector extensions: SSE on x86-64),
// and the eight-lane ones of the roads with a wide build. Every lane
// operation is the IEEE operation the scalar code would make. The engine
// is built for x86-64: immintrin.h is what declares the AVX builtin of
// bits8 in files built for the baseline, and the sieve and the grid take
// its intrinsics too. (The fallbacks without SSE keep each lane helper's
// meaning plain as scalar code.)
#pragma once

#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace sim::fast {

using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline f4 splat(float v) { return f4{v, v, v, v}; }
inline i4 splat(std::int32_t v) { return i4{v, v, v, v}; }

// Bit k set when lane k of the mask is set.
inline unsigned lane_bits(i4 m) {
#if defined(__SSE__)
    return static_cast<unsigned>(__builtin_ia32_movmskps((f4)m));
#else
    return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
#endif
}

// a < b ? a : b and a > b ? a : b per lane (b where a is a NaN), and
// whether either lane of a and b is a NaN: one instruction each on SSE.
inline f4 lane_min(f4 a, f4 b) {
#if defined(__SSE__)
    return __builtin_ia32_minps(a, b);
#else
    return a < b ? a : b;
#endif
}
inline f4 lane_max(f4 a, f4 b) {
#if defined(__SSE__)
    return __builtin_ia32_maxps(a, b);
#else
    return a > b ? a : b;
#endif
}
inline i4 either_nan(f4 a, f4 b) {
#if defined(__SSE__)
    return (i4)__builtin_ia32_cmpunordps(a, b);
#else
    return (a != a) | (b != b);
#endif
}

// Eight lanes: two SSE registers on the baseline build, one AVX register
// in the functions built for AVX2. The helpers are always inlined, so no
// eight-lane value ever crosses a call, whose convention would differ
// between the two builds (hence GCC's -Wpsabi note, silenced here).
using f8 = float __attribute__((vector_size(32)));
using i8 = std::int32_t __attribute__((vector_size(32)));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((always_inline)) inline f8 load8(const float* p) {
    f8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline f8 splat8(float v) { return f8{v, v, v, v, v, v, v, v}; }

__attribute__((always_inline)) inline unsigned lane_bits8(const i8& m) {
    const i4 lo = __builtin_shufflevector(m, m, 0, 1, 2, 3);
    const i4 hi = __builtin_shufflevector(m, m, 4, 5, 6, 7);
    return lane_bits(lo) | lane_bits(hi) << 4;
}

// The same bits, in one instruction in the wide build (the builtin is
// expanded only inside a wide kernel, which instantiates WIDE).
template <bool WIDE>
__attribute__((always_inline)) inline unsigned bits8(const i8& m) {
    if constexpr (WIDE) {
        return static_cast<unsigned>(__builtin_ia32_movmskps256((f8)m));
    } else {
        return lane_bits8(m);
    }
}
#pragma GCC diagnostic pop

// Each of v[0..n) replaced by the sum of it, the values before it and
// `carry` (counts into where they end), four lanes at a time: one add of
// the lane before and one of the two before that make each lane's sum
// within its four, then the carry; the chain from one four to the next is
// the carry's add and a broadcast, where the plain loop waits an add per
// value. Sums wrap as unsigned sums do, so both are the same.
inline void running_sums(std::uint32_t* v, std::size_t n, std::uint32_t carry) {
    using u4 = std::uint32_t __attribute__((vector_size(16)));
    const u4 zero = {};
    u4 c = {carry, carry, carry, carry};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        u4 x;
        std::memcpy(&x, v + i, sizeof x);
        x += __builtin_shufflevector(zero, x, 0, 4, 5, 6);
        x += __builtin_shufflevector(zero, x, 0, 1, 4, 5);
        x += c;
        std::memcpy(v + i, &x, sizeof x);
        c = __builtin_shufflevector(x, x, 3, 3, 3, 3);
    }
    carry = c[0];
    for (; i < n; ++i) {
        carry += v[i];
        v[i] = carry;
    }
}

// v where the mask is set, +0 elsewhere.
inline f4 keep(f4 v, i4 m) { return (f4)((i4)v & m); }

}  // namespace sim::fast
