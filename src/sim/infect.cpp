// Phase 3, find infections, for worlds whose ids are indices and whose
// normal_ids is strictly ascending with valid ids.
//
// The draws must come exactly as the literal loops make them: for each
// spreader in id order, one per normal id within reach, in normal_ids order,
// which is ascending id order. Each road therefore finds, per spreader, a
// superset of the targets in reach, applies the literal test
// vector_length(t - s) < infection_radius to each, and draws for the ones
// that pass in ascending id order. The roads: a scan of all normal ids (a
// vector prefilter on the squared length, then the exact test), or a grid of
// cells, either the one phase 2 filled this step or one of the normal actors.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "simd.hpp"
#include "step_parts.hpp"

namespace sim::fast {
namespace {

constexpr double SIDE_MARGIN = 1.0 + 1.0 / 256.0;

// A pair within reach has q = fl(dx²) + fl(dy²) with fl(sqrt(q)) < radius,
// so q < radius²(1 + 2^-22); and |dx|, |dy| are below
// sqrt(q (1 + 2^-23) + 2^-149) (the subnormal step of fl(dx²)).
double offset_bound(float radius) {
    const double r = radius;
    return std::sqrt(r * r * (1.0 + 0x1p-20) + 0x1p-148);
}

// Every q of a pair within reach is at most this (an f32 value, so the
// prefilter compares f32 with f32).
float square_bound(float radius) {
    const double r = radius;
    const double q = r * r * (1.0 + 0x1p-20);
    return q > FLT_MAX ? __builtin_inff() : static_cast<float>(q);
}

inline bool in_reach(float tx, float ty, float sx, float sy, float radius) {
    return vector_length(tx - sx, ty - sy) < radius;
}

// Positions (and ids) of the normal actors in normal_ids order, from the
// positions phase 1 left.
void gather_normals(const World& world, StepScratch& s) {
    const std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    const std::size_t n = normal_ids.size();
    resize_padded(s.nx, n);
    resize_padded(s.ny, n);
    s.nid.resize(n);
    const float* const xs = s.xs.data();
    const float* const ys = s.ys.data();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t id = normal_ids[k];
        s.nx[k] = xs[id];
        s.ny[k] = ys[id];
        s.nid[k] = static_cast<std::uint32_t>(id);
    }
}

void sort_ids(std::vector<std::uint32_t>& ids) {
    if (ids.size() <= 24) {
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const std::uint32_t e = ids[i];
            std::size_t j = i;
            while (j > 0 && ids[j - 1] > e) {
                ids[j] = ids[j - 1];
                --j;
            }
            ids[j] = e;
        }
    } else {
        std::sort(ids.begin(), ids.end());
    }
}

void infect_by_scan(const World& world, float radius, float p, Rng& rng, StepScratch& s) {
    const std::vector<Actor>& actors = world.actors;
    const std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    const std::size_t n = normal_ids.size();
    const std::size_t padded = (n + 3) / 4 * 4;
    gather_normals(world, s);
    const float* const xs = s.nx.data();
    const float* const ys = s.ny.data();

    const float qmax = square_bound(radius);
    const f4 qm = splat(qmax);
    for (const std::uint32_t sid : s.spreaders) {
        const float sx = actors[sid].x, sy = actors[sid].y;
        // From a non-finite source every length is infinite or NaN.
        if (!(std::isfinite(sx) && std::isfinite(sy))) continue;
        for (std::size_t k0 = 0; k0 < padded; k0 += 4) {
            const f4 dx = load4(xs + k0) - sx;
            const f4 dy = load4(ys + k0) - sy;
            unsigned bits = lane_bits(dx * dx + dy * dy <= qm);
            while (bits != 0) {
                const std::size_t k = k0 + static_cast<unsigned>(__builtin_ctz(bits));
                bits &= bits - 1;
                const std::uint64_t id = normal_ids[k];
                if (id == sid) continue;
                if (in_reach(xs[k], ys[k], sx, sy, radius) && rng.next_unit() < p) {
                    s.hits.push_back(id);
                }
            }
        }
    }
}

// `listed_only`: the grid may hold actors that are not in normal_ids.
void infect_by_grid(const World& world, float radius, float p, Rng& rng, StepScratch& s,
                    bool listed_only) {
    const std::vector<Actor>& actors = world.actors;
    const CellGrid& g = s.grid;
    const double reach = offset_bound(radius) * SIDE_MARGIN;
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const std::uint32_t* const pid = g.pid.data();
    const std::uint8_t* const listed = s.listed.data();
    std::vector<std::uint32_t>& targets = s.targets;
    for (const std::uint32_t sid : s.spreaders) {
        const float sx = actors[sid].x, sy = actors[sid].y;
        if (!(std::isfinite(sx) && std::isfinite(sy))) continue;
        const std::uint32_t c0 = g.column(sx - reach), c1 = g.column(sx + reach);
        const std::uint32_t r0 = g.row(sy - reach), r1 = g.row(sy + reach);
        targets.clear();
        for (std::uint32_t r = r0; r <= r1; ++r) {
            const std::uint32_t lo = g.begin_of(r, c0), hi = g.end_of(r, c1);
            for (std::uint32_t b = lo; b < hi; ++b) {
                const std::uint32_t id = pid[b];
                if (id == sid || (listed_only && !listed[id])) continue;
                if (in_reach(px[b], py[b], sx, sy, radius)) targets.push_back(id);
            }
        }
        if (targets.size() > 1) sort_ids(targets);
        for (const std::uint32_t id : targets) {
            if (rng.next_unit() < p) s.hits.push_back(id);
        }
    }
}

}  // namespace

void find_infections(World& world, float infection_radius, float p, Rng& rng, StepScratch& s) {
    const std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    if (normal_ids.empty() || s.spreaders.empty()) return;
    // NaN, zero or negative: a length is never below it.
    if (!(infection_radius > 0.0f)) return;

    const InfectRoad road = roads().infect;
    const double bound = offset_bound(infection_radius);
    const double spreaders = static_cast<double>(s.spreaders.size());
    const double normals = static_cast<double>(normal_ids.size());
    const double actors = static_cast<double>(world.actors.size());
    // An infinite radius takes in every finite pair: no grid narrows that.
    if (road == InfectRoad::Scan || !std::isfinite(bound)) {
        infect_by_scan(world, infection_radius, p, rng, s);
        return;
    }
    // The grid of phase 2 serves while the reach spans at most about two of
    // its cells each way.
    if (s.grid_holds_all && bound * SIDE_MARGIN <= 2.0 * s.grid.side) {
        s.listed.assign(world.actors.size(), 0);
        for (const std::uint64_t id : normal_ids) s.listed[id] = 1;
        infect_by_grid(world, infection_radius, p, rng, s, true);
        return;
    }
    // Few pairs: scanning them all costs less than filling a grid.
    if (road == InfectRoad::Auto && spreaders * normals <= 16.0 * actors) {
        infect_by_scan(world, infection_radius, p, rng, s);
        return;
    }

    CellGrid& g = s.grid;
    s.grid_holds_all = false;
    gather_normals(world, s);
    const Box box = finite_box(s.nx.data(), s.ny.data(), normal_ids.size());
    if (box.finite == 0) return;  // no finite target: nothing in reach
    g.plan(box, bound * SIDE_MARGIN * SIDE_MARGIN, road == InfectRoad::Grid ? 0.0 : 1.0);
    // A reach comparable to the box leaves the grid nothing to narrow.
    if (road == InfectRoad::Auto && static_cast<double>(g.nx) * g.ny <= 18.0) {
        infect_by_scan(world, infection_radius, p, rng, s);
        return;
    }
    g.fill(s.nx.data(), s.ny.data(), s.nid.data(), normal_ids.size());
    infect_by_grid(world, infection_radius, p, rng, s, false);
}

}  // namespace sim::fast
