// Phase 2, steer apart, for worlds whose ids are indices: which road to take.
//
// Three roads give the literal result: the grid (steer_grid.cpp), the sieve
// in front of the grid (steer_sieve.cpp) and the exhaustive one
// (steer_exhaustive.cpp). Each tests a pair exactly as the literal rule
// does: dx*dx + dy*dy < distance², in f32, strict. The choice among them
// weighs rough costs; it changes speed only (exactness rule 6).
//
// Actors with a non-finite coordinate never take part: their offset from
// anyone, or its square, is infinite or NaN, and neither is below distance².
// So the grids leave them out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bounds.hpp"
#include "simd.hpp"
#include "steer_parts.hpp"

namespace sim::fast {
namespace {

// Below this many actors the grid road's fixed costs are small already, and
// the sieve is not tried.
constexpr std::size_t SIEVE_MIN = 256;

// Rough costs of the grid road per actor, in units of one pair test of the
// exhaustive road (which makes n of them per actor), fitted to timings of
// the group road and of the exhaustive one on the bench's worlds and on
// small crowded ones: about 50 for the fill and each group's fixed work;
// one per point a group of eight receivers tests (one vector test serves
// all eight); about 20 per neighbour, found, ranked and summed.
bool grid_pays(const CellGrid& g, std::size_t n, double reach) {
    const double pts = static_cast<double>(g.box.finite);
    const double cells = static_cast<double>(g.columns) * g.rows;
    const double rho = pts / cells;  // points per cell
    const double area = (static_cast<double>(g.box.max_x) - g.box.min_x + g.side) *
                        (static_cast<double>(g.box.max_y) - g.box.min_y + g.side);
    const double near = std::min(pts, 3.2 * reach * reach * pts / area);
    // Eight receivers of a row span about 8 / rho of its cells (one at
    // least); a group tests those columns and one more either side, in
    // three rows.
    const double tested = std::min(pts, 3.0 * rho * (std::max(1.0, 8.0 / rho) + 2.0));
    const double per_actor = 50.0 + tested + 20.0 * near;
    return per_actor < static_cast<double>(n);
}

#if defined(__SSE__)
// Four actors' new velocities from their sums (x, y).
inline void steer_four(std::vector<Actor>& actors, const std::uint32_t* id, f4 x, f4 y,
                       float actor_speed) {
    const f4 speed = splat(actor_speed), zero = splat(0.0f);
    const f4 xx = x * x, yy = y * y;
    const f4 l = (f4)__builtin_ia32_sqrtps(xx + yy);
    const i4 z = l == zero;
    const f4 vx = (z ? x : x / l) * speed;
    const f4 vy = (z ? y : y / l) * speed;
    float ox[4], oy[4];
    std::memcpy(ox, &vx, sizeof ox);
    std::memcpy(oy, &vy, sizeof oy);
    for (int k = 0; k < 4; ++k) {
        Actor& a = actors[id[k]];
        a.vx = ox[k];
        a.vy = oy[k];
    }
}
#endif

}  // namespace

// The new velocities of the actors with a non-empty entry, four at a time:
// the lanes make normalize_vector's operations (squares, sum, square root,
// two divisions unless the length is 0) and the products with the speed.
//
// Never inlined into the wide build of a road (rule 3): a product of two
// NaNs (a NaN sum and a NaN speed) keeps the payload of one operand, so the
// new velocities must come from the baseline code, whose operand order is
// the literal step's. (The roads' sums make no NaN from two NaNs: the
// offsets they add are finite, and a NaN sum is always the default NaN.)
__attribute__((noinline)) void steer_all(std::vector<Actor>& actors,
                                         const std::vector<Offset>& sums, float actor_speed) {
    const std::size_t m = sums.size();
    std::size_t i = 0;
#if defined(__SSE__)
    for (; i + 4 <= m; i += 4) {
        const Offset* e = sums.data() + i;
        const std::uint32_t id[4] = {e[0].id, e[1].id, e[2].id, e[3].id};
        steer_four(actors, id, f4{e[0].dx, e[1].dx, e[2].dx, e[3].dx},
                   f4{e[0].dy, e[1].dy, e[2].dy, e[3].dy}, actor_speed);
    }
#endif
    for (; i < m; ++i) steer_actor(actors[sums[i].id], sums[i].dx, sums[i].dy, actor_speed);
}

__attribute__((noinline)) void steer_all(std::vector<Actor>& actors, const SumList& sums,
                                         std::size_t m, float actor_speed) {
    const std::uint32_t* const id = sums.id.data();
    const float* const sx = sums.x.data();
    const float* const sy = sums.y.data();
    std::size_t i = 0;
#if defined(__SSE__)
    for (; i + 4 <= m; i += 4)
        steer_four(actors, id + i, load4(sx + i), load4(sy + i), actor_speed);
#endif
    for (; i < m; ++i) steer_actor(actors[id[i]], sx[i], sy[i], actor_speed);
}

void steer_apart(World& world, const Census& census, float distance, float actor_speed,
                 StepScratch& s) {
    std::vector<Actor>& actors = world.actors;
    const std::size_t n = actors.size();
    const float reach2 = distance * distance;
    // NaN, or a square that underflows to zero: no pair is ever below it.
    if (!(reach2 > 0.0f)) return;

    const SteerRule rule{reach2, pair_bound(reach2), actor_speed};
    const SteerRoad road = roads().steer;
    // An infinite distance² counts every finite pair: no grid can narrow that.
    if (road != SteerRoad::Exhaustive && std::isfinite(reach2)) {
        const Box& box = census.box;
        if (box.finite < 2) return;  // no pair of finite actors, no neighbours
        const bool sieve =
            road == SteerRoad::Sieve || road == SteerRoad::SieveGrid || road == SteerRoad::SieveAll;
        if ((sieve || (road == SteerRoad::Auto && n >= SIEVE_MIN)) &&
            steer_by_sieve(actors, box, rule, road, s))
            return;
        CellGrid& g = s.grid;
        if (g.plan(box, rule.bound, road == SteerRoad::Grid ? 0.0 : SPREAD) &&
            (road == SteerRoad::Grid || grid_pays(g, n, rule.bound))) {
            g.fill(s.move.xs.data(), s.move.ys.data(), nullptr, n);
            s.grid_holds_all = true;
            steer_by_grid(actors, rule, s);
            return;
        }
    }
    steer_exhaustive(actors, census.box, rule, s);
}

}  // namespace sim::fast
