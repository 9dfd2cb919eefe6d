// The grid road of phase 2, eight receiving actors at a time, one per vector
// lane. The receivers are eight consecutive points of one row of cells; the
// points that can be their neighbours lie in the three slot ranges (rows
// below, own and above) that span their columns and one more either side.
// A first pass tests each such point against all eight receivers and keeps
// those that count for any of them (the hits). The hits are then put in
// ascending id order, once for the eight, and a second pass adds each hit's
// offset to the lanes it counts for and +0 to the others (rules 1 and 2 of
// engine.hpp): every lane sums its own neighbours in ascending id order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "big_array.hpp"
#include "isa.hpp"
#include "simd.hpp"
#include "steer_parts.hpp"

// Eight-lane values never cross a call here (see simd.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sim::fast {
namespace {

// Ids are compared as signed lanes: biased, they order as unsigned ids do.
// The largest biased value is the id CellGrid::NO_ID, which no actor has.
constexpr std::uint32_t BIAS = 0x80000000u;
constexpr std::int32_t LAST = INT32_MAX;

// Up to this many hits are put in order by rank, more by a sort (ranks
// cost k * k / 8 lane compares, and still beat the sort at 256: a crowded
// world of 2,000 actors, 50 neighbours each, steps 40% faster than at 64).
constexpr std::uint32_t RANKED = 256;

using u8 = std::uint32_t __attribute__((vector_size(32)));

__attribute__((always_inline)) inline i8 load8i(const std::int32_t* p) {
    i8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The hits of one group of receivers: slot and biased id of each, and their
// ascending id order, in room that grows to the most any group needs.
struct Hits {
    explicit Hits(SteerScratch& st) : st_(st) { room(64); }

    // Room for n hits and eight more places (the ranking reads past the last).
    void room(std::size_t n) {
        if (slot && st_.hit_slot.size() >= n + 8) return;
        if (st_.hit_slot.size() < n + 8) {
            reserve_big(st_.hit_slot, n + 8);
            reserve_big(st_.hit_id, n + 8);
            reserve_big(st_.hit_order, n + 8);
            st_.hit_slot.resize(n + 8);
            st_.hit_id.resize(n + 8);
            st_.hit_order.resize(n + 8);
        }
        slot = st_.hit_slot.data();
        id = st_.hit_id.data();
        order = st_.hit_order.data();
    }

    std::uint32_t* slot = nullptr;
    std::int32_t* id = nullptr;
    std::uint32_t* order = nullptr;
    std::uint32_t count = 0;

private:
    SteerScratch& st_;
};

// Whether any lane of the mask is set: one vector test in the wide build
// (the builtin is expanded only inside the wide kernel).
template <bool WIDE>
__attribute__((always_inline)) inline bool any8(const i8& m) {
    if constexpr (WIDE) {
        using q4 = long long __attribute__((vector_size(32)));
        return !__builtin_ia32_ptestz256((q4)m, (q4)m);
    } else {
        const i4 lo = __builtin_shufflevector(m, m, 0, 1, 2, 3);
        const i4 hi = __builtin_shufflevector(m, m, 4, 5, 6, 7);
        return lane_bits(lo | hi) != 0;
    }
}

// Whether any lane of `m` is set where `but` is not: in the wide build one
// test, whose carry flag says whether m & ~but is empty.
template <bool WIDE>
__attribute__((always_inline)) inline bool any_but8(const i8& m, const i8& but) {
    if constexpr (WIDE) {
        using q4 = long long __attribute__((vector_size(32)));
        return !__builtin_ia32_ptestc256((q4)but, (q4)m);
    } else {
        return any8<false>(m & ~but);
    }
}

// Slots [lo, hi) against the receivers at (ax, ay): a point joins the hits
// (without a branch) when it counts for some lane. With SELF, the range
// holds the receivers themselves, and each lane's own slot (in `self`) is
// left out.
template <bool SELF, bool WIDE>
__attribute__((always_inline)) inline void test_range(const float* px, const float* py,
                                                      const f8& ax, const f8& ay, const u8& self,
                                                      float reach2, std::uint32_t lo,
                                                      std::uint32_t hi, Hits& hits) {
    std::uint32_t h = hits.count;
    // The slot as a vector too, counted up beside j rather than broadcast
    // from it at every candidate.
    u8 jv = u8{} + lo;
    for (std::uint32_t j = lo; j < hi; ++j) {
        const f8 dx = ax - px[j], dy = ay - py[j];
        const i8 in = dx * dx + dy * dy < reach2;
        hits.slot[h] = j;
        if constexpr (SELF) {
            h += any_but8<WIDE>(in, (i8)(self == jv));
            jv += 1;
        } else {
            h += any8<WIDE>(in);
        }
    }
    hits.count = h;
}

// The ranks of B blocks of eight hits from block c on: each lane counts
// the ids below its own (a true compare is -1), one broadcast id serving
// the B blocks; then hits.order at each rank is the hit of that rank.
template <std::uint32_t B>
__attribute__((always_inline)) inline void rank_blocks(std::uint32_t c, std::uint32_t k,
                                                       Hits& hits) {
    i8 v[B], rank[B];
    for (std::uint32_t b = 0; b < B; ++b) {
        v[b] = load8i(hits.id + 8 * (c + b));
        rank[b] = i8{};
    }
    for (std::uint32_t j = 0; j < k; ++j) {
        const std::int32_t w = hits.id[j];
        for (std::uint32_t b = 0; b < B; ++b) rank[b] -= v[b] > w;
    }
    for (std::uint32_t b = 0; b < B; ++b) {
        std::int32_t r[8];
        std::memcpy(r, &rank[b], sizeof r);
        const std::uint32_t first = 8 * (c + b);
        const std::uint32_t lanes = std::min<std::uint32_t>(8, k - first);
        for (std::uint32_t l = 0; l < lanes; ++l)
            hits.order[static_cast<std::uint32_t>(r[l])] = first + l;
    }
}

// hits.order: the hits in ascending id order. Up to RANKED by rank (how many
// ids are below each one's own), more by a sort.
__attribute__((always_inline)) inline void put_in_order(const std::uint32_t* pid, Hits& hits) {
    const std::uint32_t k = hits.count;
    for (std::uint32_t i = 0; i < k; ++i)
        hits.id[i] = static_cast<std::int32_t>(pid[hits.slot[i]] ^ BIAS);
    if (k <= RANKED) {
        // The places past the last id hold the largest value, below none.
        const i8 last = {LAST, LAST, LAST, LAST, LAST, LAST, LAST, LAST};
        std::memcpy(hits.id + k, &last, sizeof last);
        const std::uint32_t groups = (k + 7) / 8;
        std::uint32_t c = 0;
        for (; c + 4 <= groups; c += 4) rank_blocks<4>(c, k, hits);
        switch (groups - c) {
            case 3: rank_blocks<3>(c, k, hits); break;
            case 2: rank_blocks<2>(c, k, hits); break;
            case 1: rank_blocks<1>(c, k, hits); break;
            default: break;
        }
        return;
    }
    for (std::uint32_t i = 0; i < k; ++i) hits.order[i] = i;
    const std::int32_t* const id = hits.id;
    std::sort(hits.order, hits.order + k,
              [id](std::uint32_t a, std::uint32_t b) { return id[a] < id[b]; });
}

// For each set of kept lanes (bit k for lane k), those lanes in order, three
// bits each from bit 0: where a vector's kept lanes move to the front.
constexpr std::array<std::uint32_t, 256> KEPT_FIRST = [] {
    std::array<std::uint32_t, 256> order{};
    for (std::uint32_t kept = 0; kept < 256; ++kept) {
        std::uint32_t at = 0;
        for (std::uint32_t lane = 0; lane < 8; ++lane)
            if (kept >> lane & 1) order[kept] |= lane << (3 * at++);
    }
    return order;
}();

// Where the grid road writes its sums: the lists, and how many are written.
struct SumsOut {
    std::uint32_t* id;
    float* x;
    float* y;
    std::uint32_t count;
};

// Receivers [a, a + m) of one row (m <= 8), whose columns run from c0 to
// c1: their sums, where not zero, join `out` (which has room for eight
// entries past its last).
template <bool WIDE>
__attribute__((always_inline)) inline void steer_group(const CellGrid& g, std::uint32_t row,
                                                       std::uint32_t a, std::uint32_t m,
                                                       float reach2, Hits& hits, SumsOut& out) {
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const std::uint32_t* const pid = g.pid.data();
    const std::uint32_t* const bound = g.bound.data();
    const u8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const i8 used = (i8)(lane < m);
    // Lanes past m hold NaN, which counts for nobody.
    const float q = __builtin_nanf("");
    const f8 nan = {q, q, q, q, q, q, q, q};
    const f8 ax = used ? load8(px + a) : nan, ay = used ? load8(py + a) : nan;
    const u8 self = lane + a;
    const std::uint32_t c0 = g.column(px[a]), c1 = g.column(px[a + m - 1]);
    hits.count = 0;
    const std::uint32_t own = g.key(row, 0);
    const auto range = [&](std::uint32_t base) {
        return std::pair{bound[base + c0 - 1], bound[base + c1 + 2]};
    };
    const auto [lo0, hi0] = range(own - g.stride);
    const auto [lo1, hi1] = range(own);
    const auto [lo2, hi2] = range(own + g.stride);
    hits.room(std::size_t{hi0 - lo0} + (hi1 - lo1) + (hi2 - lo2));
    test_range<false, WIDE>(px, py, ax, ay, self, reach2, lo0, hi0, hits);
    test_range<true, WIDE>(px, py, ax, ay, self, reach2, lo1, hi1, hits);
    test_range<false, WIDE>(px, py, ax, ay, self, reach2, lo2, hi2, hits);
    const std::uint32_t k = hits.count;
    if (k == 0) return;
    put_in_order(pid, hits);
    // The pair tests again, in id order; a lane's own slot counts now, and
    // adds +0 (rule 2).
    f8 sx = {}, sy = {};
    for (std::uint32_t r = 0; r < k; ++r) {
        const std::uint32_t j = hits.slot[hits.order[r]];
        const f8 dx = ax - px[j], dy = ay - py[j];
        const i8 in = dx * dx + dy * dy < reach2;
        sx = sx + (f8)((i8)dx & in);
        sy = sy + (f8)((i8)dy & in);
    }
    // A lane's sum is kept unless it is empty (zero, either sign: the
    // velocity stays).
    const f8 zero = {};
    const unsigned kept = bits8<WIDE>((sx != zero) | (sy != zero)) & ((1u << m) - 1);
    if constexpr (WIDE) {
        // The kept lanes moved to the front, all eight lanes stored.
        const i8 shifts = {0, 3, 6, 9, 12, 15, 18, 21};
        const i8 order = (i8{} + static_cast<std::int32_t>(KEPT_FIRST[kept])) >> shifts & 7;
        const i8 ids = load8i(reinterpret_cast<const std::int32_t*>(pid + a));
        const i8 id_out = __builtin_shuffle(ids, order);
        const f8 x_out = __builtin_shuffle(sx, order), y_out = __builtin_shuffle(sy, order);
        std::memcpy(out.id + out.count, &id_out, sizeof id_out);
        std::memcpy(out.x + out.count, &x_out, sizeof x_out);
        std::memcpy(out.y + out.count, &y_out, sizeof y_out);
        out.count += static_cast<std::uint32_t>(__builtin_popcount(kept));
    } else {
        // Stored as whole vectors: a copy that took the sums' address would
        // keep them in memory through the loop above, each add waiting on a
        // store.
        using f8_out = float __attribute__((vector_size(32), aligned(4), may_alias));
        float ox[8], oy[8];
        *reinterpret_cast<f8_out*>(ox) = sx;
        *reinterpret_cast<f8_out*>(oy) = sy;
        for (std::uint32_t l = 0; l < m; ++l) {
            out.id[out.count] = pid[a + l];
            out.x[out.count] = ox[l];
            out.y[out.count] = oy[l];
            out.count += kept >> l & 1;
        }
    }
}

template <bool WIDE>
__attribute__((always_inline)) inline void steer_by_grid_body(std::vector<Actor>& actors,
                                                              const SteerRule& rule,
                                                              StepScratch& s) {
    const CellGrid& g = s.grid;
    const std::uint32_t* const bound = g.bound.data();
    Hits hits{s.steer};
    // An entry at most for every point of the grid, each receiving once,
    // and eight places more. The lists keep their size from step to step
    // (a vector zeroes what it grows by), and the entries written are
    // counted apart.
    SumList& sums = s.steer.steered_lists;
    const std::size_t room =
        std::size_t{bound[g.key(g.rows - 1, g.columns) + 1] - bound[g.key(0, 1)]} + 8;
    if (sums.id.size() < room) {
        for (auto* list : {&sums.x, &sums.y}) {
            reserve_big(*list, room);
            list->resize(room);
        }
        reserve_big(sums.id, room);
        sums.id.resize(room);
    }
    SumsOut out{sums.id.data(), sums.x.data(), sums.y.data(), 0};
    for (std::uint32_t row = 0; row < g.rows; ++row) {
        const std::uint32_t end = bound[g.key(row, g.columns) + 1];
        for (std::uint32_t a = bound[g.key(row, 1)]; a < end; a += 8)
            steer_group<WIDE>(g, row, a, std::min<std::uint32_t>(8, end - a), rule.reach2, hits,
                              out);
    }
    steer_all(actors, sums, out.count, rule.actor_speed);
}

CONTAGIX_WIDE void steer_by_grid_wide(std::vector<Actor>& actors, const SteerRule& rule,
                                      StepScratch& s) {
    steer_by_grid_body<true>(actors, rule, s);
}

void steer_by_grid_base(std::vector<Actor>& actors, const SteerRule& rule, StepScratch& s) {
    steer_by_grid_body<false>(actors, rule, s);
}

}  // namespace

void steer_by_grid(std::vector<Actor>& actors, const SteerRule& rule, StepScratch& s) {
    if (run_wide()) {
        steer_by_grid_wide(actors, rule, s);
    } else {
        steer_by_grid_base(actors, rule, s);
    }
}

}  // namespace sim::fast
