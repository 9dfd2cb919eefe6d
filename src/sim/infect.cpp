// Phase 3, find infections, for worlds whose ids are indices and whose
// normal_ids is strictly ascending with valid ids.
//
// The draws must come exactly as the literal loops make them (rule 4 of
// engine.hpp): for each spreader in id order, one per normal id within
// reach, in normal_ids order, which is ascending id order. Each road
// therefore finds, per spreader, a superset of the targets in reach
// (rule 5), applies the literal test
// vector_length(t - s) < infection_radius to each, and draws for the ones
// that pass in ascending id order. The roads: a scan (a vector prefilter on
// the squared length, then the exact test and membership in normal_ids) of
// all actors while most are listed, else of the listed ones; or a grid of
// cells, either the one phase 2 filled this step or one of the normal actors.
// Membership is a binary search of normal_ids for a few spreaders, a mark
// per actor for many.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "big_array.hpp"
#include "bounds.hpp"
#include "isa.hpp"
#include "simd.hpp"
#include "step_parts.hpp"

// Eight-lane values never cross a call here (see simd.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sim::fast {
namespace {

inline bool in_reach(float tx, float ty, float sx, float sy, float radius) {
    return vector_length(tx - sx, ty - sy) < radius;
}

// Positions (and ids) of the normal actors in normal_ids order, from the
// positions phase 1 left.
void gather_normals(const World& world, StepScratch& s) {
    const std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    const std::size_t n = normal_ids.size();
    s.infect.normal_x.resize(n);
    s.infect.normal_y.resize(n);
    reserve_big(s.infect.normal_id, n);
    s.infect.normal_id.resize(n);
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t id = normal_ids[k];
        s.infect.normal_x[k] = xs[id];
        s.infect.normal_y[k] = ys[id];
        s.infect.normal_id[k] = static_cast<std::uint32_t>(id);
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

// Normal ids are strictly ascending: membership by binary search, when
// only a few lookups are to come; otherwise by a mark per actor.
struct Membership {
    const std::vector<std::uint64_t>& normal_ids;
    const std::uint8_t* listed;  // null: search

    bool operator()(std::uint32_t id) const {
        if (listed) return listed[id] != 0;
        return std::binary_search(normal_ids.begin(), normal_ids.end(), std::uint64_t{id});
    }
};

Membership membership(const World& world, StepScratch& s, bool few) {
    if (few) return Membership{world.normal_ids, nullptr};
    reserve_big(s.infect.is_listed, world.actors.size());
    s.infect.is_listed.assign(world.actors.size(), 0);
    for (const std::uint64_t id : world.normal_ids) s.infect.is_listed[id] = 1;
    return Membership{world.normal_ids, s.infect.is_listed.data()};
}

// Up to this many spreaders share one pass over the positions (rule 6).
constexpr std::size_t CHUNK = 8;

// Every spreader against `count` points (xs, ys, padded with NaN to a
// multiple of eight; point k is actor ids[k], or actor k when ids is null),
// a vector prefilter on the squared length (never below the q of a pair in
// reach), then, in ascending id order per spreader, the exact test and, for
// the points that are listed (when `member` is given), the draw.
// One pass of the chunk's spreaders (at cx, cy) over the points, eight at
// a time: appends (spreader, point) for every pair the prefilter keeps.
__attribute__((always_inline)) inline void scan_pass(const float* xs, const float* ys,
                                                     std::size_t count, const float* cx,
                                                     const float* cy, std::size_t m, float qmax,
                                                     std::vector<std::uint32_t>& found) {
    const std::size_t padded = (count + 7) / 8 * 8;
    const f8 qm = splat8(qmax);
    for (std::size_t k0 = 0; k0 < padded; k0 += 8) {
        const f8 x = load8(xs + k0), y = load8(ys + k0);
        i8 any = {};
        for (std::size_t j = 0; j < m; ++j) {
            const f8 dx = x - cx[j], dy = y - cy[j];
            any |= dx * dx + dy * dy <= qm;
        }
        if (__builtin_expect(lane_bits8(any) == 0, 1)) continue;
        for (std::size_t j = 0; j < m; ++j) {
            const f8 dx = x - cx[j], dy = y - cy[j];
            for (unsigned b = lane_bits8(dx * dx + dy * dy <= qm); b != 0; b &= b - 1) {
                found.push_back(static_cast<std::uint32_t>(j));
                found.push_back(static_cast<std::uint32_t>(k0) +
                                static_cast<std::uint32_t>(__builtin_ctz(b)));
            }
        }
    }
}

CONTAGIX_WIDE void scan_pass_wide(const float* xs, const float* ys, std::size_t count,
                                  const float* cx, const float* cy, std::size_t m, float qmax,
                                  std::vector<std::uint32_t>& found) {
    scan_pass(xs, ys, count, cx, cy, m, qmax, found);
}

void scan_pass_base(const float* xs, const float* ys, std::size_t count, const float* cx,
                    const float* cy, std::size_t m, float qmax, std::vector<std::uint32_t>& found) {
    scan_pass(xs, ys, count, cx, cy, m, qmax, found);
}

void infect_by_scan(const World& world, const float* xs, const float* ys, const std::uint32_t* ids,
                    std::size_t count, const Membership* member, float radius, float p, Rng& rng,
                    StepScratch& s) {
    const bool wide = run_wide();
    const std::vector<Actor>& actors = world.actors;
    const float qmax = square_bound(radius);
    std::vector<std::uint32_t>& found = s.infect.targets;  // (spreader, point) pairs
    const std::vector<std::uint32_t>& spreaders = s.move.spreaders;
    for (std::size_t c0 = 0; c0 < spreaders.size();) {
        // The next chunk of spreaders at finite positions (from a non-finite
        // source every length is infinite or NaN).
        std::uint32_t chunk[CHUNK];
        float cx[CHUNK], cy[CHUNK];
        std::size_t m = 0;
        for (; c0 < spreaders.size() && m < CHUNK; ++c0) {
            const Actor& src = actors[spreaders[c0]];
            if (!(std::isfinite(src.x) && std::isfinite(src.y))) continue;
            chunk[m] = spreaders[c0];
            cx[m] = src.x;
            cy[m] = src.y;
            ++m;
        }
        if (m == 0) break;
        found.clear();
        if (wide) {
            scan_pass_wide(xs, ys, count, cx, cy, m, qmax, found);
        } else {
            scan_pass_base(xs, ys, count, cx, cy, m, qmax, found);
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint32_t sid = chunk[j];
            const float sx = actors[sid].x, sy = actors[sid].y;
            for (std::size_t e = 0; e < found.size(); e += 2) {
                if (found[e] != j) continue;
                const std::uint32_t k = found[e + 1];
                const std::uint32_t id = ids ? ids[k] : k;
                if (id == sid) continue;
                if (!in_reach(xs[k], ys[k], sx, sy, radius)) continue;
                if (member && !(*member)(id)) continue;
                if (rng.next_unit() < p) s.infect.hits.push_back(id);
            }
        }
    }
}

// Every spreader against the points of the grid within `span` cells of its
// own, eight slots at a time: a vector prefilter on the squared length
// (never below the q of a pair in reach) and, with `listed`, on membership
// (listed[slot] is -1 for a point in normal_ids, 0 for another), then the
// exact test on each point it keeps (and, with `member`, membership), then
// the draws in ascending id order.
__attribute__((always_inline)) inline void infect_by_grid_body(
    const World& world, std::uint32_t span, const std::int32_t* listed, const Membership* member,
    float radius, float p, Rng& rng, StepScratch& s) {
    const std::vector<Actor>& actors = world.actors;
    const CellGrid& g = s.grid;
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const std::uint32_t* const pid = g.pid.data();
    const std::uint32_t* const bound = g.bound.data();
    const float qmax = square_bound(radius);
    std::vector<std::uint32_t>& targets = s.infect.targets;
    using u8 = std::uint32_t __attribute__((vector_size(32)));
    const u8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const std::uint32_t sid : s.move.spreaders) {
        const float sx = actors[sid].x, sy = actors[sid].y;
        if (!(std::isfinite(sx) && std::isfinite(sy))) continue;
        const std::uint32_t c = g.column(sx), r = g.row(sy);
        const std::uint32_t c0 = c > span ? c - span : 1;
        const std::uint32_t c1 = std::min(c + span, g.columns);
        const std::uint32_t r0 = r > span ? r - span : 0;
        const std::uint32_t r1 = std::min(r + span, g.rows - 1);
        targets.clear();
        for (std::uint32_t row = r0; row <= r1; ++row) {
            const std::uint32_t lo = bound[g.key(row, c0)], hi = bound[g.key(row, c1) + 1];
            for (std::uint32_t b = lo; b < hi; b += 8) {
                const f8 dx = load8(px + b) - sx, dy = load8(py + b) - sy;
                i8 in = (dx * dx + dy * dy <= qmax) & (lane < hi - b);
                if (listed) {
                    i8 mark;
                    std::memcpy(&mark, listed + b, sizeof mark);
                    in &= mark;
                }
                for (unsigned bits = lane_bits8(in); bits != 0; bits &= bits - 1) {
                    const std::uint32_t k = b + static_cast<std::uint32_t>(__builtin_ctz(bits));
                    const std::uint32_t id = pid[k];
                    if (id == sid) continue;
                    if (!in_reach(px[k], py[k], sx, sy, radius)) continue;
                    if (member && !(*member)(id)) continue;
                    targets.push_back(id);
                }
            }
        }
        if (targets.size() > 1) sort_ids(targets);
        for (const std::uint32_t id : targets) {
            if (rng.next_unit() < p) s.infect.hits.push_back(id);
        }
    }
}

CONTAGIX_WIDE void infect_by_grid_wide(const World& world, std::uint32_t span,
                                       const std::int32_t* listed, const Membership* member,
                                       float radius, float p, Rng& rng, StepScratch& s) {
    infect_by_grid_body(world, span, listed, member, radius, p, rng, s);
}

void infect_by_grid_base(const World& world, std::uint32_t span, const std::int32_t* listed,
                         const Membership* member, float radius, float p, Rng& rng,
                         StepScratch& s) {
    infect_by_grid_body(world, span, listed, member, radius, p, rng, s);
}

void infect_by_grid(const World& world, std::uint32_t span, const Membership* member, float radius,
                    float p, Rng& rng, StepScratch& s) {
    // Membership by a mark per actor: the marks go beside the grid's points,
    // so that the vector loop tests them too and few points are left for the
    // scalar tests.
    const std::int32_t* listed = nullptr;
    if (member && member->listed) {
        const CellGrid& g = s.grid;
        const std::uint32_t points = g.points();
        std::vector<std::int32_t>& marks = s.infect.listed_slot;
        marks.resize(points + 8);
        for (std::uint32_t b = 0; b < points; ++b)
            marks[b] = -std::int32_t{member->listed[g.pid[b]]};
        std::fill(marks.begin() + points, marks.end(), 0);
        listed = marks.data();
        member = nullptr;
    }
    if (run_wide()) {
        infect_by_grid_wide(world, span, listed, member, radius, p, rng, s);
    } else {
        infect_by_grid_base(world, span, listed, member, radius, p, rng, s);
    }
}

}  // namespace

void find_infections(World& world, float infection_radius, float p, Rng& rng, StepScratch& s) {
    const std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    if (normal_ids.empty() || s.move.spreaders.empty()) return;
    // NaN, zero or negative: a length is never below it.
    if (!(infection_radius > 0.0f)) return;

    const InfectRoad road = roads().infect;
    const double bound = offset_bound(infection_radius);
    const std::size_t spreaders = s.move.spreaders.size();
    const std::size_t normals = normal_ids.size();
    const std::size_t n = world.actors.size();
    // A few spreaders look up few candidates.
    const bool few = spreaders <= 16;

    // The scan: over all actors while most are listed, else over the
    // listed ones gathered.
    auto scan = [&] {
        if (normals * 4 >= n) {
            const Membership member = membership(world, s, few);
            infect_by_scan(world, s.move.xs.data(), s.move.ys.data(), nullptr, n, &member,
                           infection_radius, p, rng, s);
        } else {
            gather_normals(world, s);
            infect_by_scan(world, s.infect.normal_x.data(), s.infect.normal_y.data(),
                           s.infect.normal_id.data(), normals, nullptr, infection_radius, p, rng,
                           s);
        }
    };
    // An infinite radius takes in every finite pair: no grid narrows that.
    if (road == InfectRoad::Scan || !std::isfinite(bound)) {
        scan();
        return;
    }
    // The grid of phase 2 serves while the reach spans at most about two of
    // its cells each way.
    if (s.grid_holds_all) {
        const std::uint32_t span = s.grid.span(bound);
        if (road == InfectRoad::Grid || span <= 2) {
            const Membership member = membership(world, s, few);
            infect_by_grid(world, span, &member, infection_radius, p, rng, s);
            return;
        }
    }
    // Few pairs: scanning them all costs less than filling a grid.
    if (road == InfectRoad::Auto && few) {
        scan();
        return;
    }

    CellGrid& g = s.grid;
    s.grid_holds_all = false;
    gather_normals(world, s);
    const Box box = finite_box(s.infect.normal_x.data(), s.infect.normal_y.data(), normals);
    if (box.finite == 0) return;  // no finite target: nothing in reach
    if (!g.plan(box, bound, road == InfectRoad::Grid ? 0.0 : 1.0) ||
        (road == InfectRoad::Auto && static_cast<double>(g.columns) * g.rows <= 18.0)) {
        // A reach comparable to the box leaves the grid nothing to narrow.
        infect_by_scan(world, s.infect.normal_x.data(), s.infect.normal_y.data(),
                       s.infect.normal_id.data(), normals, nullptr, infection_radius, p, rng, s);
        return;
    }
    g.fill(s.infect.normal_x.data(), s.infect.normal_y.data(), s.infect.normal_id.data(), normals);
    infect_by_grid(world, g.span(bound), nullptr, infection_radius, p, rng, s);
}

}  // namespace sim::fast
