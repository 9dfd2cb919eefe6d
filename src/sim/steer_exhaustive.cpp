// The exhaustive road of phase 2: every ordered pair, eight actors at a
// time, each lane summing its own offsets. It serves where no grid narrows
// anything (an infinite distance², everyone near everyone).
#include <algorithm>

#include "simd.hpp"
#include "steer_parts.hpp"

namespace sim::fast {

// Every ordered pair. Each lane adds dx where the pair counts and +0 where it
// does not (rule 2), in ascending id order of the other actor (rule 1).
void steer_exhaustive(std::vector<Actor>& actors, const SteerRule& rule, StepScratch& s) {
    const std::size_t n = actors.size();
    const std::size_t padded = (n + 7) / 8 * 8;
    // Phase 1 left the positions here, NaN past the end: a NaN lane is
    // nobody's neighbour and has none.
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();

    const f4 r2 = splat(rule.reach2);
    for (std::size_t a0 = 0; a0 < padded; a0 += 8) {
        const f4 ax0 = load4(xs + a0), ax1 = load4(xs + a0 + 4);
        const f4 ay0 = load4(ys + a0), ay1 = load4(ys + a0 + 4);
        f4 sx0 = {}, sx1 = {}, sy0 = {}, sy1 = {};
        auto visit = [&](std::size_t b, i4 keep0, i4 keep1) {
            const f4 dx0 = ax0 - xs[b], dx1 = ax1 - xs[b];
            const f4 dy0 = ay0 - ys[b], dy1 = ay1 - ys[b];
            const f4 q0 = dx0 * dx0 + dy0 * dy0;
            const f4 q1 = dx1 * dx1 + dy1 * dy1;
            const i4 m0 = (q0 < r2) & keep0;
            const i4 m1 = (q1 < r2) & keep1;
            sx0 += (f4)((i4)dx0 & m0);
            sy0 += (f4)((i4)dy0 & m0);
            sx1 += (f4)((i4)dx1 & m1);
            sy1 += (f4)((i4)dy1 & m1);
        };
        const i4 all = {-1, -1, -1, -1};
        const std::size_t own_end = std::min(a0 + 8, n);
        for (std::size_t b = 0; b < std::min(a0, n); ++b) visit(b, all, all);
        for (std::size_t b = a0; b < own_end; ++b) {
            // Leave out the lane of b itself.
            i4 k0 = all, k1 = all;
            const std::size_t lane = b - a0;
            if (lane < 4) k0[lane] = 0;
            else k1[lane - 4] = 0;
            visit(b, k0, k1);
        }
        for (std::size_t b = own_end; b < n; ++b) visit(b, all, all);

        for (std::size_t lane = 0; lane < 8 && a0 + lane < n; ++lane) {
            const float sx = lane < 4 ? sx0[lane] : sx1[lane - 4];
            const float sy = lane < 4 ? sy0[lane] : sy1[lane - 4];
            steer_actor(actors[a0 + lane], sx, sy, rule.actor_speed);
        }
    }
}

}  // namespace sim::fast
