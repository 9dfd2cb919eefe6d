// The grid road of phase 2. The points of s.grid are tested pair by pair
// from one side only, through each point's forward half stencil; the other
// actor of a pair learns of it through its half list, its pending entries.
// Each actor's neighbours are put in ascending id order (by rank, or by a
// sort when there are many) before its offsets are summed (exactness
// rule 1 of engine.hpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "big_array.hpp"
#include "isa.hpp"
#include "simd.hpp"
#include "steer_parts.hpp"

namespace sim::fast {
namespace {

// Set bits of each byte value.
constexpr auto BITS = [] {
    struct Table {
        std::uint8_t v[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.v[i] = static_cast<std::uint8_t>(__builtin_popcount(i));
    return t;
}();

// The offsets of up to eight neighbours (distinct ids) summed in ascending
// id order without a sort (rule 1): each entry goes to the place its rank
// gives (how many ids are below its own), the places past the last hold +0,
// and all eight places are added (rule 2).
inline void sum_by_rank(const Offset* near, std::size_t k, float& sx, float& sy) {
    // Ids biased so that the signed lane compare orders them as unsigned;
    // the spare lanes hold the largest id, below none.
    i4 lo = splat(INT32_MAX), hi = splat(INT32_MAX);
    for (std::size_t i = 0; i < k; ++i) {
        const std::int32_t v = static_cast<std::int32_t>(near[i].id ^ 0x80000000u);
        if (i < 4) lo[i] = v;
        else hi[i - 4] = v;
    }
    float ox[8] = {}, oy[8] = {};
    for (std::size_t i = 0; i < k; ++i) {
        const i4 v = splat(static_cast<std::int32_t>(near[i].id ^ 0x80000000u));
        const unsigned below = lane_bits(lo < v) | lane_bits(hi < v) << 4;
        const unsigned r = BITS.v[below];
        ox[r] = near[i].dx;
        oy[r] = near[i].dy;
    }
    float x = 0.0f, y = 0.0f;
    for (int r = 0; r < 8; ++r) {
        x = x + ox[r];
        y = y + oy[r];
    }
    sx = x;
    sy = y;
}

// Ascending id; short lists are the rule, so insertion sort first.
void sort_by_id(Offset* near, std::size_t k) {
    if (k <= 24) {
        for (std::size_t i = 1; i < k; ++i) {
            const Offset e = near[i];
            std::size_t j = i;
            while (j > 0 && near[j - 1].id > e.id) {
                near[j] = near[j - 1];
                --j;
            }
            near[j] = e;
        }
    } else {
        std::sort(near, near + k, [](const Offset& a, const Offset& b) { return a.id < b.id; });
    }
}

constexpr std::uint32_t NONE = 0xffffffffu;

// The pair of actor slot a (id `me`) and slot j > a counts: a gets its
// offset now, and j its own (j - a, computed as such) on j's list, for when
// its turn comes.
struct Meet {
    Offset* near;        // room for every other actor
    std::size_t& found;  // entries of near in use
    std::vector<Pending>& pending;
    std::uint32_t* head;
    const float* px;
    const float* py;
    const CellGrid::Slot* slot;

    void operator()(std::uint32_t me, float ax, float ay, std::uint32_t j) const {
        near[found++] = Offset{slot[j].id, ax - px[j], ay - py[j]};
        pending.push_back(Pending{head[j], me, px[j] - ax, py[j] - ay});
        head[j] = static_cast<std::uint32_t>(pending.size() - 1);
    }
};

// Slots [b, end) against actor slot a, eight at a time (at least once; the
// lanes past the end count for nothing).
inline void sweep(const Meet& meet, std::uint32_t me, float ax, float ay, f4 r2, std::uint32_t b,
                  std::uint32_t end) {
    const i4 lane_lo = {0, 1, 2, 3}, lane_hi = {4, 5, 6, 7};
    const f4 ax4 = splat(ax), ay4 = splat(ay);
    for (;;) {
        const f4 dx0 = ax4 - load4(meet.px + b), dx1 = ax4 - load4(meet.px + b + 4);
        const f4 dy0 = ay4 - load4(meet.py + b), dy1 = ay4 - load4(meet.py + b + 4);
        const i4 len = splat(static_cast<std::int32_t>(end - b));
        const i4 m0 = (dx0 * dx0 + dy0 * dy0 < r2) & (lane_lo < len);
        const i4 m1 = (dx1 * dx1 + dy1 * dy1 < r2) & (lane_hi < len);
        unsigned bits = lane_bits(m0) | lane_bits(m1) << 4;
        while (__builtin_expect(bits != 0, 0)) {
            meet(me, ax, ay, b + static_cast<std::uint32_t>(__builtin_ctz(bits)));
            bits &= bits - 1;
        }
        b += 8;
        if (static_cast<std::int32_t>(end - b) <= 0) break;
    }
}

// Both ranges of an actor at once, four slots of the first and eight of
// the second in one go, the rest (rare) by `sweep`.
inline void sweep_both(const Meet& meet, std::uint32_t me, float ax, float ay, f4 r2,
                       std::uint32_t b0, std::uint32_t e0, std::uint32_t b1, std::uint32_t e1) {
    const i4 lane = {0, 1, 2, 3}, lane_hi = {4, 5, 6, 7};
    const f4 ax4 = splat(ax), ay4 = splat(ay);
    const f4 dx0 = ax4 - load4(meet.px + b0), dx1 = ax4 - load4(meet.px + b1);
    const f4 dy0 = ay4 - load4(meet.py + b0), dy1 = ay4 - load4(meet.py + b1);
    const f4 dx2 = ax4 - load4(meet.px + b1 + 4), dy2 = ay4 - load4(meet.py + b1 + 4);
    const std::int32_t n0 = static_cast<std::int32_t>(e0 - b0);
    const std::int32_t n1 = static_cast<std::int32_t>(e1 - b1);
    const i4 len1 = splat(n1);
    const i4 m0 = (dx0 * dx0 + dy0 * dy0 < r2) & (lane < splat(n0));
    const i4 m1 = (dx1 * dx1 + dy1 * dy1 < r2) & (lane < len1);
    const i4 m2 = (dx2 * dx2 + dy2 * dy2 < r2) & (lane_hi < len1);
    unsigned bits = lane_bits(m0) | lane_bits(m1) << 4 | lane_bits(m2) << 8;
    while (bits != 0) {
        const unsigned l = static_cast<unsigned>(__builtin_ctz(bits));
        bits &= bits - 1;
        meet(me, ax, ay, l < 4 ? b0 + l : b1 + (l - 4));
    }
    if (__builtin_expect(n0 > 4, 0)) sweep(meet, me, ax, ay, r2, b0 + 4, e0);
    if (__builtin_expect(n1 > 8, 0)) sweep(meet, me, ax, ay, r2, b1 + 8, e1);
}

// The forward half stencil of a point: of the 3 x 3 cells around its own,
// the half that lies ahead of it in slot order. That is the rest of its own
// cell and the next cell of its row (one slot range, since the cells of a
// row are contiguous), and the three cells of the row above (another). The
// pairs behind a point it has met already from the other side.
struct ForwardStencil {
    std::uint32_t row_begin, row_end;      // its own cell after it, and the next one
    std::uint32_t above_begin, above_end;  // the three cells above
};

inline ForwardStencil forward_stencil(const CellGrid& g, std::uint32_t slot) {
    const std::uint32_t key = g.slots[slot].key;
    const std::uint32_t* const bound = g.bound.data();
    return {slot + 1, bound[key + 2], bound[key + g.stride - 1], bound[key + g.stride + 2]};
}

// Each point sweeps its forward half stencil; once its own sweep is done, it
// knows all its neighbours: those it found and those on its half list, which
// found it.
__attribute__((always_inline)) inline void steer_by_grid_body(std::vector<Actor>& actors,
                                                              const SteerRule& rule,
                                                              StepScratch& s) {
    const CellGrid& g = s.grid;
    const std::uint32_t points = static_cast<std::uint32_t>(g.slots.size());
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const CellGrid::Slot* const slot = g.slots.data();
    // An actor has at most points - 1 neighbours.
    if (s.steer.neighbours.size() < points) {
        reserve_big(s.steer.neighbours, points);
        s.steer.neighbours.resize(points);
    }
    Offset* const near = s.steer.neighbours.data();
    std::size_t found = 0;
    std::vector<Pending>& pending = s.steer.pending;
    pending.clear();
    reserve_big(s.steer.pending_head, points);
    s.steer.pending_head.assign(points, NONE);
    std::uint32_t* const head = s.steer.pending_head.data();
    const f4 r2 = splat(rule.reach2);
    const Meet meet{near, found, pending, head, px, py, slot};
    std::vector<Offset>& sums = s.steer.steered;
    sums.clear();
    for (std::uint32_t a = 0; a < points; ++a) {
        const float ax = px[a], ay = py[a];
        const std::uint32_t me = slot[a].id;
        const ForwardStencil ahead = forward_stencil(g, a);
        found = 0;
        sweep_both(meet, me, ax, ay, r2, ahead.row_begin, ahead.row_end, ahead.above_begin,
                   ahead.above_end);
        const std::uint32_t first = head[a];
        if (found == 0 && first == NONE) continue;
        for (std::uint32_t e = first; e != NONE; e = pending[e].next)
            near[found++] = Offset{pending[e].id, pending[e].dx, pending[e].dy};
        float sx = 0.0f, sy = 0.0f;
        if (found <= 8) {
            sum_by_rank(near, found, sx, sy);
        } else {
            sort_by_id(near, found);
            for (std::size_t e = 0; e < found; ++e) {
                sx = sx + near[e].dx;
                sy = sy + near[e].dy;
            }
        }
        // An empty entry (the sum is zero, either sign) keeps the velocity.
        if (sx != 0.0f || sy != 0.0f) sums.push_back(Offset{me, sx, sy});
    }
    steer_all(actors, sums, rule.actor_speed);
}

CONTAGIX_WIDE void steer_by_grid_wide(std::vector<Actor>& actors, const SteerRule& rule,
                                      StepScratch& s) {
    steer_by_grid_body(actors, rule, s);
}

void steer_by_grid_base(std::vector<Actor>& actors, const SteerRule& rule, StepScratch& s) {
    steer_by_grid_body(actors, rule, s);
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
