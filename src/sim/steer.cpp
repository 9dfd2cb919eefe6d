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

#include "bounds.hpp"
#include "steer_parts.hpp"

namespace sim::fast {
namespace {

// Below this many actors the grid road's fixed costs are small already, and
// the sieve is not tried.
constexpr std::size_t SIEVE_MIN = 256;

// Rough costs in units of one pair test of the exhaustive road: the grid
// tests about 4.5 cells' worth of candidates per actor and sorts what it
// finds.
bool grid_pays(const CellGrid& g, std::size_t n, double reach) {
    const double pts = static_cast<double>(g.box.finite);
    const double cells = static_cast<double>(g.columns) * g.rows;
    const double candidates = std::min(pts, 4.5 * pts / cells + 1.0);
    const double area = (static_cast<double>(g.box.max_x) - g.box.min_x + g.side) *
                        (static_cast<double>(g.box.max_y) - g.box.min_y + g.side);
    const double near = std::min(pts, 3.2 * reach * reach * pts / area);
    const double per_actor = 8.0 + 2.0 * candidates + 8.0 * near * (1.0 + std::log2(near + 1.0));
    return per_actor < static_cast<double>(n);
}

}  // namespace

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
        if ((road == SteerRoad::Sieve || (road == SteerRoad::Auto && n >= SIEVE_MIN)) &&
            steer_by_sieve(actors, box, rule, road == SteerRoad::Sieve, s))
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
    steer_exhaustive(actors, rule, s);
}

}  // namespace sim::fast
