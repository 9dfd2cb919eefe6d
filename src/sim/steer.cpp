// Phase 2, steer apart, for worlds whose ids are indices.
//
// Two roads give the literal result: a grid of cells (each actor gathers its
// neighbours from the 3x3 cells around its own, sorts them by id, and sums
// the offsets in that order), and an exhaustive one (every pair, eight actors
// at a time, each lane summing its own offsets in ascending id order). Both
// test a pair exactly as the literal rule does: dx*dx + dy*dy < distance²,
// in f32, strict.
//
// Actors with a non-finite coordinate never take part: their offset from
// anyone, or its square, is infinite or NaN, and neither is below distance².
// So the grid leaves them out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "step_parts.hpp"

namespace sim::fast {
namespace {

using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

constexpr double SIDE_MARGIN = 1.0 + 1.0 / 256.0;

// A pair that passes fl(dx²) + fl(dy²) < reach2 has |dx| and |dy| below this:
// fl(dx²) is at least dx²(1 - 2^-24) less the smallest subnormal step, which
// matters when reach2 itself is subnormal and carries few digits.
double pair_bound(float reach2) {
    return std::sqrt(static_cast<double>(reach2) * (1.0 + 0x1p-20) + 0x1p-148);
}

inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void steer(Actor& a, float sx, float sy, float actor_speed) {
    // An empty entry (the sum is zero, either sign) keeps the velocity.
    if (sx == 0.0f && sy == 0.0f) return;
    const Vec2 u = normalize_vector(sx, sy);
    a.vx = u.x * actor_speed;
    a.vy = u.y * actor_speed;
}

// Ascending id; short lists are the rule, so insertion sort first.
void sort_by_id(std::vector<Offset>& near) {
    if (near.size() <= 24) {
        for (std::size_t i = 1; i < near.size(); ++i) {
            const Offset e = near[i];
            std::size_t j = i;
            while (j > 0 && near[j - 1].id > e.id) {
                near[j] = near[j - 1];
                --j;
            }
            near[j] = e;
        }
    } else {
        std::sort(near.begin(), near.end(),
                  [](const Offset& a, const Offset& b) { return a.id < b.id; });
    }
}

void steer_by_grid(std::vector<Actor>& actors, float reach2, float actor_speed, StepScratch& s) {
    const CellGrid& g = s.grid;
    const std::uint32_t nx = g.nx, ny = g.ny;
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const std::uint32_t* const pid = g.pid.data();
    std::vector<Offset>& near = s.near;
    for (std::uint32_t r = 0; r < ny; ++r) {
        const std::uint32_t r0 = r > 0 ? r - 1 : 0;
        const std::uint32_t r1 = r + 1 < ny ? r + 1 : r;
        for (std::uint32_t c = 0; c < nx; ++c) {
            const std::uint32_t first = g.begin_of(r, c), last = g.end_of(r, c);
            if (first == last) continue;
            const std::uint32_t c0 = c > 0 ? c - 1 : 0;
            const std::uint32_t c1 = c + 1 < nx ? c + 1 : c;
            for (std::uint32_t a = first; a < last; ++a) {
                const float ax = px[a], ay = py[a];
                near.clear();
                for (std::uint32_t rr = r0; rr <= r1; ++rr) {
                    const std::uint32_t lo = g.begin_of(rr, c0), hi = g.end_of(rr, c1);
                    for (std::uint32_t b = lo; b < hi; ++b) {
                        const float dx = ax - px[b];
                        const float dy = ay - py[b];
                        const float dx2 = dx * dx;
                        const float dy2 = dy * dy;
                        if (dx2 + dy2 < reach2 && b != a) near.push_back(Offset{pid[b], dx, dy});
                    }
                }
                if (near.empty()) continue;
                if (near.size() > 1) sort_by_id(near);
                float sx = 0.0f, sy = 0.0f;
                for (const Offset& e : near) {
                    sx = sx + e.dx;
                    sy = sy + e.dy;
                }
                steer(actors[pid[a]], sx, sy, actor_speed);
            }
        }
    }
}

// Every ordered pair. Each lane adds dx where the pair counts and +0 where it
// does not; adding +0 changes no sum, since a sum that starts at +0 can
// never become -0 (x + y is -0 only when both are -0).
void steer_exhaustive(std::vector<Actor>& actors, float reach2, float actor_speed,
                      StepScratch& s) {
    const std::size_t n = actors.size();
    const std::size_t padded = (n + 7) / 8 * 8;
    s.sx.resize(padded);
    s.sy.resize(padded);
    float* const xs = s.sx.data();
    float* const ys = s.sy.data();
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = actors[i].x;
        ys[i] = actors[i].y;
    }
    // A NaN lane is nobody's neighbour and has none.
    for (std::size_t i = n; i < padded; ++i) xs[i] = ys[i] = __builtin_nanf("");

    const f4 r2 = {reach2, reach2, reach2, reach2};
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
            if (lane < 4) k0[lane] = 0; else k1[lane - 4] = 0;
            visit(b, k0, k1);
        }
        for (std::size_t b = own_end; b < n; ++b) visit(b, all, all);

        for (std::size_t lane = 0; lane < 8 && a0 + lane < n; ++lane) {
            const float sx = lane < 4 ? sx0[lane] : sx1[lane - 4];
            const float sy = lane < 4 ? sy0[lane] : sy1[lane - 4];
            steer(actors[a0 + lane], sx, sy, actor_speed);
        }
    }
}

// Rough costs in units of one pair test of the exhaustive road.
bool grid_pays(const CellGrid& g, std::size_t n, double reach) {
    const double pts = static_cast<double>(g.size());
    const double cells = static_cast<double>(g.nx) * g.ny;
    const double stencil = std::min(3.0, static_cast<double>(g.nx)) *
                           std::min(3.0, static_cast<double>(g.ny));
    const double candidates = stencil * pts / cells;
    const double area = (static_cast<double>(g.box.max_x) - g.box.min_x + g.side) *
                        (static_cast<double>(g.box.max_y) - g.box.min_y + g.side);
    const double near = std::min(candidates, 3.2 * reach * reach * pts / area);
    const double per_actor = 8.0 + 3.0 * candidates + 4.0 * near * (1.0 + std::log2(near + 1.0));
    return per_actor < static_cast<double>(n);
}

}  // namespace

void steer_apart(World& world, const Census& census, float distance, float actor_speed,
                 StepScratch& s) {
    std::vector<Actor>& actors = world.actors;
    const float reach2 = distance * distance;
    // NaN, or a square that underflows to zero: no pair is ever below it.
    if (!(reach2 > 0.0f)) return;
    if (census.finite < 2) return;

    const SteerRoad road = roads().steer;
    // An infinite distance² counts every finite pair: no grid can narrow that.
    bool use_grid = road != SteerRoad::Exhaustive && std::isfinite(reach2);
    if (use_grid) {
        const double reach = pair_bound(reach2);
        CellGrid& g = s.grid;
        g.clear_input();
        for (std::size_t i = 0; i < actors.size(); ++i) {
            const Actor& a = actors[i];
            if (std::isfinite(a.x) && std::isfinite(a.y)) g.add(static_cast<std::uint32_t>(i), a.x, a.y);
        }
        g.plan(reach * SIDE_MARGIN, road == SteerRoad::Grid ? 0.0 : 1.0);
        if (road == SteerRoad::Auto) use_grid = grid_pays(g, actors.size(), reach);
        if (use_grid) {
            g.fill();
            s.grid_holds_all = true;
            steer_by_grid(actors, reach2, actor_speed, s);
            return;
        }
    }
    steer_exhaustive(actors, reach2, actor_speed, s);
}

}  // namespace sim::fast
