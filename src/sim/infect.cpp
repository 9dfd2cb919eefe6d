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
// cells, either the one phase 2 filled this step or one of the normal actors,
// walked one spreader at a time or, with many spreaders, eight neighbouring
// ones at a time in cell order (their pairs then put back in id order).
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
// M > 0: the chunk holds exactly M spreaders, whose positions stay in
// registers across the pass; M = 0: any number up to CHUNK.
template <std::size_t M>
__attribute__((always_inline)) inline void scan_pass_of(const float* xs, const float* ys,
                                                        std::size_t count, const float* cx,
                                                        const float* cy, std::size_t m, float qmax,
                                                        std::vector<std::uint32_t>& found) {
    const std::size_t padded = (count + 7) / 8 * 8;
    const f8 qm = splat8(qmax);
    f8 cx8[M > 0 ? M : 1], cy8[M > 0 ? M : 1];
    if constexpr (M > 0) {
        for (std::size_t j = 0; j < M; ++j) {
            cx8[j] = splat8(cx[j]);
            cy8[j] = splat8(cy[j]);
        }
    }
    for (std::size_t k0 = 0; k0 < padded; k0 += 8) {
        const f8 x = load8(xs + k0), y = load8(ys + k0);
        i8 any = {};
        if constexpr (M > 0) {
            for (std::size_t j = 0; j < M; ++j) {
                const f8 dx = x - cx8[j], dy = y - cy8[j];
                any |= dx * dx + dy * dy <= qm;
            }
        } else {
            for (std::size_t j = 0; j < m; ++j) {
                const f8 dx = x - cx[j], dy = y - cy[j];
                any |= dx * dx + dy * dy <= qm;
            }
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

// Up to six spreaders, their twelve splats and the loop's four vectors
// fit the sixteen registers of the wide build.
__attribute__((always_inline)) inline void scan_pass(const float* xs, const float* ys,
                                                     std::size_t count, const float* cx,
                                                     const float* cy, std::size_t m, float qmax,
                                                     std::vector<std::uint32_t>& found) {
    switch (m) {
        case 1: return scan_pass_of<1>(xs, ys, count, cx, cy, m, qmax, found);
        case 2: return scan_pass_of<2>(xs, ys, count, cx, cy, m, qmax, found);
        case 3: return scan_pass_of<3>(xs, ys, count, cx, cy, m, qmax, found);
        case 4: return scan_pass_of<4>(xs, ys, count, cx, cy, m, qmax, found);
        case 5: return scan_pass_of<5>(xs, ys, count, cx, cy, m, qmax, found);
        case 6: return scan_pass_of<6>(xs, ys, count, cx, cy, m, qmax, found);
        default: return scan_pass_of<0>(xs, ys, count, cx, cy, m, qmax, found);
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

// The grid key of each spreader (at its position after phase 1), eight at a
// time: CellGrid::row and column's f32 maths lane by lane, and `spare` for
// a non-finite one.
__attribute__((always_inline)) inline void spreader_keys(const CellGrid& g, const float* xs,
                                                         const float* ys,
                                                         const std::uint32_t* spreaders,
                                                         std::uint32_t count, std::uint32_t spare,
                                                         std::uint32_t* key) {
    const f8 lo_x = splat8(g.x0), hi_x = splat8(g.x1), lo_y = splat8(g.y0), hi_y = splat8(g.y1);
    const f8 inv = splat8(g.inv), top_c = splat8(g.top_col), top_r = splat8(g.top_row);
    const f8 big = splat8(FLT_MAX);
    const i8 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                          0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    const std::int32_t stride = static_cast<std::int32_t>(g.stride);
    const std::int32_t sp = static_cast<std::int32_t>(spare);
    std::uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const std::uint32_t* id = spreaders + j;
        const f8 x = {xs[id[0]], xs[id[1]], xs[id[2]], xs[id[3]],
                      xs[id[4]], xs[id[5]], xs[id[6]], xs[id[7]]};
        const f8 y = {ys[id[0]], ys[id[1]], ys[id[2]], ys[id[3]],
                      ys[id[4]], ys[id[5]], ys[id[6]], ys[id[7]]};
        const i8 ok = ((f8)((i8)x & magnitude) <= big) & ((f8)((i8)y & magnitude) <= big);
        f8 vx = x > lo_x ? x : lo_x, vy = y > lo_y ? y : lo_y;
        vx = vx < hi_x ? vx : hi_x;
        vy = vy < hi_y ? vy : hi_y;
        f8 u = (vx - lo_x) * inv, v = (vy - lo_y) * inv;
        u = u < top_c ? u : top_c;
        v = v < top_r ? v : top_r;
        // Both are in [0, 2^14]: the signed conversion is the unsigned one.
        const i8 c = __builtin_convertvector(u, i8), r = __builtin_convertvector(v, i8);
        const i8 k = ok ? (r + 1) * stride + (c + 1) : i8{sp, sp, sp, sp, sp, sp, sp, sp};
        std::memcpy(key + j, &k, sizeof k);
    }
    for (; j < count; ++j) {
        const float x = xs[spreaders[j]], y = ys[spreaders[j]];
        const bool finite = std::isfinite(x) && std::isfinite(y);
        key[j] = finite ? g.key(g.row(y), g.column(x)) : spare;
    }
}

// The spreaders eight at a time: eight of one row of cells, consecutive in
// cell order, share the slot ranges that span their columns (and `span`
// more either side) in the rows within `span` of theirs, and each point of
// those is tested against all eight at once (the same prefilter and, with
// `listed`, the same marks as above; then the exact test and membership
// per pair the prefilter keeps). The pairs found are then put in spreader
// order (ascending id) and, per spreader, in ascending target id, and the
// draws follow in that order (rule 4).
__attribute__((always_inline)) inline void infect_by_groups_body(
    const World& world, std::uint32_t span, const std::int32_t* listed, const Membership* member,
    float radius, float p, Rng& rng, StepScratch& s) {
    const std::vector<Actor>& actors = world.actors;
    const std::vector<std::uint32_t>& spreaders = s.move.spreaders;
    const std::uint32_t count = static_cast<std::uint32_t>(spreaders.size());
    const CellGrid& g = s.grid;
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const std::uint32_t* const pid = g.pid.data();
    const std::uint32_t* const bound = g.bound.data();
    InfectScratch& in = s.infect;
    // Each finite spreader's cell, then a counting sort by cell (stable, so
    // ties stay in id order); a non-finite one goes to a last bucket that
    // is never read.
    const std::uint32_t cells = g.stride * (g.rows + 2);
    reserve_big(in.spreader_key, count);
    in.spreader_key.resize(count);
    reserve_big(in.tally, std::max<std::size_t>(cells, count) + 2);
    in.tally.assign(std::size_t{cells} + 2, 0);
    std::uint32_t* const key = in.spreader_key.data();
    std::uint32_t* const tally = in.tally.data();
    spreader_keys(g, s.move.xs.data(), s.move.ys.data(), spreaders.data(), count, cells, key);
    for (std::uint32_t j = 0; j < count; ++j) ++tally[key[j] + 1];
    const std::uint32_t placed = count - tally[cells + 1];
    for (std::uint32_t c = 1; c <= cells; ++c) tally[c] += tally[c - 1];
    reserve_big(in.spreader_order, count);
    in.spreader_order.resize(count);
    std::uint32_t* const order = in.spreader_order.data();
    for (std::uint32_t j = 0; j < count; ++j) {
        if (key[j] != cells) order[tally[key[j]]++] = j;
    }
    std::vector<std::uint64_t>& pairs = in.pairs;  // (spreader index, target id)
    pairs.clear();
    const f8 qm = splat8(square_bound(radius));
    const float q = __builtin_nanf("");
    for (std::uint32_t i = 0; i < placed;) {
        const std::uint32_t k0 = key[order[i]];
        const std::uint32_t row = k0 / g.stride - 1;
        const std::uint32_t row_end = (row + 2) * g.stride;
        std::uint32_t m = 1;
        while (m < 8 && i + m < placed && key[order[i + m]] < row_end) ++m;
        // Lanes past m hold NaN, which passes no test.
        float gx[8] = {q, q, q, q, q, q, q, q}, gy[8] = {q, q, q, q, q, q, q, q};
        std::uint32_t gsid[8];
        for (std::uint32_t l = 0; l < m; ++l) {
            gsid[l] = spreaders[order[i + l]];
            gx[l] = actors[gsid[l]].x;
            gy[l] = actors[gsid[l]].y;
        }
        const f8 sx = load8(gx), sy = load8(gy);
        const std::uint32_t c0 = k0 - (row + 1) * g.stride;
        const std::uint32_t c1 = key[order[i + m - 1]] - (row + 1) * g.stride;
        const std::uint32_t lo_c = c0 > span ? c0 - span : 1;
        const std::uint32_t hi_c = std::min(c1 + span, g.columns);
        const std::uint32_t r0 = row > span ? row - span : 0;
        const std::uint32_t r1 = std::min(row + span, g.rows - 1);
        for (std::uint32_t rr = r0; rr <= r1; ++rr) {
            const std::uint32_t lo = bound[g.key(rr, lo_c)], hi = bound[g.key(rr, hi_c) + 1];
            for (std::uint32_t k = lo; k < hi; ++k) {
                const f8 dx = px[k] - sx, dy = py[k] - sy;
                i8 near = dx * dx + dy * dy <= qm;
                if (listed) near &= listed[k];
                unsigned bits = lane_bits8(near);
                if (__builtin_expect(bits == 0, 1)) continue;
                const std::uint32_t id = pid[k];
                for (; bits != 0; bits &= bits - 1) {
                    const unsigned l = static_cast<unsigned>(__builtin_ctz(bits));
                    if (id == gsid[l]) continue;
                    if (!in_reach(px[k], py[k], gx[l], gy[l], radius)) continue;
                    if (member && !(*member)(id)) continue;
                    pairs.push_back(std::uint64_t{order[i + l]} << 32 | id);
                }
            }
        }
        i += m;
    }
    if (pairs.empty()) return;
    // By spreader (a counting sort over the spreaders' indices), then each
    // spreader's few targets by id.
    const std::size_t found = pairs.size();
    in.tally.assign(std::size_t{count} + 1, 0);
    for (const std::uint64_t e : pairs) ++tally[(e >> 32) + 1];
    for (std::uint32_t j = 1; j <= count; ++j) tally[j] += tally[j - 1];
    reserve_big(in.pairs_by_spreader, found);
    in.pairs_by_spreader.resize(found);
    std::uint64_t* const by = in.pairs_by_spreader.data();
    for (const std::uint64_t e : pairs) by[tally[e >> 32]++] = e;
    // tally[j] is now where spreader j's pairs end.
    for (std::size_t b = 0; b < found;) {
        const std::size_t e = tally[by[b] >> 32];
        for (std::size_t i = b + 1; i < e; ++i) {
            const std::uint64_t v = by[i];
            std::size_t j = i;
            while (j > b && by[j - 1] > v) {
                by[j] = by[j - 1];
                --j;
            }
            by[j] = v;
        }
        for (std::size_t i = b; i < e; ++i) {
            if (rng.next_unit() < p) s.infect.hits.push_back(static_cast<std::uint32_t>(by[i]));
        }
        b = e;
    }
}

CONTAGIX_WIDE void infect_by_groups_wide(const World& world, std::uint32_t span,
                                         const std::int32_t* listed, const Membership* member,
                                         float radius, float p, Rng& rng, StepScratch& s) {
    infect_by_groups_body(world, span, listed, member, radius, p, rng, s);
}

void infect_by_groups_base(const World& world, std::uint32_t span, const std::int32_t* listed,
                           const Membership* member, float radius, float p, Rng& rng,
                           StepScratch& s) {
    infect_by_groups_body(world, span, listed, member, radius, p, rng, s);
}

// From this many spreaders on, the groups pay for their two counting sorts
// (rule 6).
constexpr std::size_t GROUPS_MIN = 64;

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
    const InfectRoad road = roads().infect;
    const bool groups = road == InfectRoad::Groups ||
                        (road == InfectRoad::Auto && s.move.spreaders.size() >= GROUPS_MIN);
    const bool wide = run_wide();
    if (groups) {
        if (wide) {
            infect_by_groups_wide(world, span, listed, member, radius, p, rng, s);
        } else {
            infect_by_groups_base(world, span, listed, member, radius, p, rng, s);
        }
    } else if (wide) {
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
        if (road == InfectRoad::Grid || road == InfectRoad::Groups || span <= 2) {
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
    if (!g.plan(box, bound, road == InfectRoad::Auto ? 1.0 : 0.0) ||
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
