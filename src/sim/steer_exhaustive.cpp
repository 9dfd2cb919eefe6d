// The exhaustive road of phase 2: every ordered pair, sixteen receiving
// actors at a time, each lane summing its own offsets in ascending id order
// of the other actor (rule 1 of engine.hpp). It serves where no grid narrows
// anything (an infinite distance², everyone near everyone).
//
// The pair of an actor with itself needs no exclusion: a finite actor's
// offset from itself is +0, which changes no sum that starts at +0 (rule 2),
// and a non-finite actor counts nobody, itself included.
#include <algorithm>
#include <cfloat>

#include "isa.hpp"
#include "simd.hpp"
#include "steer_parts.hpp"

// Eight-lane values never cross a call here (see simd.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sim::fast {
namespace {

// Whether every pair of actors counts for certain: all positions finite, and
// the box so small that no q of two points in it can reach reach2. With w
// and h the box's sides, |dx| <= w(1 + 2^-24) and fl(dx²) <= dx²(1 + 2^-24)
// + 2^-149 (the sum likewise), so q stays below (w² + h²)(1 + 2^-21) + 2^-147;
// the test below keeps a wider margin (rule 5 in reverse: a pair is left
// untested only where its test cannot fail). The bound is also far below
// FLT_MAX, so no square or sum overflows.
bool every_pair_counts(const Box& box, std::size_t n, float reach2) {
    if (box.finite != n) return false;
    const double w = static_cast<double>(box.max_x) - box.min_x;
    const double h = static_cast<double>(box.max_y) - box.min_y;
    const double q = (w * w + h * h) * (1.0 + 0x1p-20) + 0x1p-146;
    return q < static_cast<double>(reach2) && q < static_cast<double>(FLT_MAX) * 0.5;
}

// Sixteen receivers (a0 .. a0 + 15) against every actor b in ascending id.
// With EVERY the pair test is known to pass for all (every_pair_counts), so
// each lane adds its offset as it is; otherwise it adds the offset where
// fl(dx²) + fl(dy²) < reach2 and +0 where not (rule 2). Lanes past n read
// the NaN padding and their sums are never used.
template <bool EVERY>
__attribute__((always_inline)) inline void sum_sixteen(const float* xs, const float* ys,
                                                       std::size_t n, std::size_t a0, float reach2,
                                                       float* out_x, float* out_y) {
    const f8 ax0 = load8(xs + a0), ax1 = load8(xs + a0 + 8);
    const f8 ay0 = load8(ys + a0), ay1 = load8(ys + a0 + 8);
    f8 sx0 = {}, sx1 = {}, sy0 = {}, sy1 = {};
    if constexpr (EVERY) {
        for (std::size_t b = 0; b < n; ++b) {
            const float bx = xs[b], by = ys[b];
            sx0 = sx0 + (ax0 - bx);
            sx1 = sx1 + (ax1 - bx);
            sy0 = sy0 + (ay0 - by);
            sy1 = sy1 + (ay1 - by);
        }
    } else {
        const f8 r2 = splat8(reach2);
        for (std::size_t b = 0; b < n; ++b) {
            const float bx = xs[b], by = ys[b];
            const f8 dx0 = ax0 - bx, dx1 = ax1 - bx;
            const f8 dy0 = ay0 - by, dy1 = ay1 - by;
            const i8 m0 = dx0 * dx0 + dy0 * dy0 < r2;
            const i8 m1 = dx1 * dx1 + dy1 * dy1 < r2;
            sx0 = sx0 + (f8)((i8)dx0 & m0);
            sy0 = sy0 + (f8)((i8)dy0 & m0);
            sx1 = sx1 + (f8)((i8)dx1 & m1);
            sy1 = sy1 + (f8)((i8)dy1 & m1);
        }
    }
    std::memcpy(out_x, &sx0, sizeof sx0);
    std::memcpy(out_x + 8, &sx1, sizeof sx1);
    std::memcpy(out_y, &sy0, sizeof sy0);
    std::memcpy(out_y + 8, &sy1, sizeof sy1);
}

// The non-empty sums, as (id, sx, sy), into `sums`.
__attribute__((always_inline)) inline void exhaustive_body(const float* xs, const float* ys,
                                                           std::size_t n, float reach2, bool every,
                                                           std::vector<Offset>& sums) {
    sums.clear();
    for (std::size_t a0 = 0; a0 < n; a0 += 16) {
        float sx[16], sy[16];
        if (every) {
            sum_sixteen<true>(xs, ys, n, a0, reach2, sx, sy);
        } else {
            sum_sixteen<false>(xs, ys, n, a0, reach2, sx, sy);
        }
        const std::size_t lanes = std::min<std::size_t>(16, n - a0);
        for (std::size_t l = 0; l < lanes; ++l) {
            // An empty entry (the sum is zero, either sign) keeps the velocity.
            if (sx[l] != 0.0f || sy[l] != 0.0f)
                sums.push_back(Offset{static_cast<std::uint32_t>(a0 + l), sx[l], sy[l]});
        }
    }
}

CONTAGIX_WIDE void exhaustive_wide(const float* xs, const float* ys, std::size_t n, float reach2,
                                   bool every, std::vector<Offset>& sums) {
    exhaustive_body(xs, ys, n, reach2, every, sums);
}

void exhaustive_base(const float* xs, const float* ys, std::size_t n, float reach2, bool every,
                     std::vector<Offset>& sums) {
    exhaustive_body(xs, ys, n, reach2, every, sums);
}

}  // namespace

void steer_exhaustive(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                      StepScratch& s) {
    const std::size_t n = actors.size();
    // Phase 1 left the positions here, NaN past the end (read up to the next
    // multiple of sixteen, which the padding covers).
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();
    const bool every = every_pair_counts(box, n, rule.reach2);
    std::vector<Offset>& sums = s.steer.steered;
    if (run_wide()) {
        exhaustive_wide(xs, ys, n, rule.reach2, every, sums);
    } else {
        exhaustive_base(xs, ys, n, rule.reach2, every, sums);
    }
    steer_all(actors, sums, rule.actor_speed);
}

}  // namespace sim::fast
