// Phase 2, steer apart, for worlds whose ids are indices.
//
// Two roads give the literal result: a grid of cells, and an exhaustive one
// (every pair, eight actors at a time, each lane summing its own offsets in
// ascending id order). Both test a pair exactly as the literal rule does:
// dx*dx + dy*dy < distance², in f32, strict.
//
// On the grid each pair of actors in the same or adjacent cells is tested
// once, from the actor with the lower slot; both then know the other as a
// neighbour. Each actor's neighbours are put in ascending id order (by rank,
// or by a sort when there are many) before its offsets are summed.
//
// Where actors are far apart compared with the reach, a sieve of fine cells
// first picks out the few that may have a neighbour at all, and the grid
// road runs on those alone.
//
// Actors with a non-finite coordinate never take part: their offset from
// anyone, or its square, is infinite or NaN, and neither is below distance².
// So the grid leaves them out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd.hpp"
#include "step_parts.hpp"

namespace sim::fast {
namespace {

// Cell side in units of the mean spacing of the actors, when that exceeds
// the reach: each actor then scans about (2·reach/side + 1)² cells.
constexpr double SPREAD = 1.0;

// A pair that passes fl(dx²) + fl(dy²) < reach2 has |dx| and |dy| below this:
// fl(dx²) is at least dx²(1 - 2^-24) less the smallest subnormal step, which
// matters when reach2 itself is subnormal and carries few digits.
double pair_bound(float reach2) {
    return std::sqrt(static_cast<double>(reach2) * (1.0 + 0x1p-20) + 0x1p-148);
}

inline void steer(Actor& a, float sx, float sy, float actor_speed) {
    // An empty entry (the sum is zero, either sign) keeps the velocity.
    if (sx == 0.0f && sy == 0.0f) return;
    const Vec2 u = normalize_vector(sx, sy);
    a.vx = u.x * actor_speed;
    a.vy = u.y * actor_speed;
}

// Set bits of each byte value.
constexpr auto BITS = [] {
    struct Table {
        std::uint8_t v[256];
    } t{};
    for (int i = 0; i < 256; ++i) t.v[i] = static_cast<std::uint8_t>(__builtin_popcount(i));
    return t;
}();

// The offsets of up to eight neighbours (distinct ids) summed in ascending
// id order without a sort: each entry goes to the place its rank gives (how
// many ids are below its own), the places past the last hold +0, and all
// eight places are added. Adding +0 changes no sum that starts at +0 (it
// can never be -0: x + y is -0 only when both are -0).
inline void sum_by_rank(const Offset* near, std::size_t k, float& sx, float& sy) {
    // Ids biased so that the signed lane compare orders them as unsigned;
    // the spare lanes hold the largest id, below none.
    i4 lo = splat(INT32_MAX), hi = splat(INT32_MAX);
    for (std::size_t i = 0; i < k; ++i) {
        const std::int32_t v = static_cast<std::int32_t>(near[i].id ^ 0x80000000u);
        if (i < 4) lo[i] = v; else hi[i - 4] = v;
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

// The new velocities of the actors with a non-empty entry, four at a time:
// the lanes make normalize_vector's operations (squares, sum, square root,
// two divisions unless the length is 0) and the products with the speed.
//
// Never inlined into the AVX2 build of the sweep: a product of two NaNs
// (a NaN sum and a NaN speed) keeps the payload of one operand, so the new
// velocities must come from the baseline code, whose operand order is the
// literal step's. (The sweep itself makes no NaN from two NaNs: its offsets
// are finite, and a NaN sum is always the default NaN.)
__attribute__((noinline)) void steer_all(std::vector<Actor>& actors,
                                         const std::vector<Offset>& sums, float actor_speed) {
    const std::size_t m = sums.size();
    std::size_t i = 0;
#if defined(__SSE__)
    const f4 speed = splat(actor_speed), zero = splat(0.0f);
    for (; i + 4 <= m; i += 4) {
        const Offset* e = sums.data() + i;
        const f4 x = {e[0].dx, e[1].dx, e[2].dx, e[3].dx};
        const f4 y = {e[0].dy, e[1].dy, e[2].dy, e[3].dy};
        const f4 xx = x * x, yy = y * y;
        const f4 l = (f4)__builtin_ia32_sqrtps(xx + yy);
        const i4 z = l == zero;
        const f4 vx = (z ? x : x / l) * speed;
        const f4 vy = (z ? y : y / l) * speed;
        float ox[4], oy[4];
        std::memcpy(ox, &vx, sizeof ox);
        std::memcpy(oy, &vy, sizeof oy);
        for (int k = 0; k < 4; ++k) {
            Actor& a = actors[e[k].id];
            a.vx = ox[k];
            a.vy = oy[k];
        }
    }
#endif
    for (; i < m; ++i) steer(actors[sums[i].id], sums[i].dx, sums[i].dy, actor_speed);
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
        std::sort(near, near + k,
                  [](const Offset& a, const Offset& b) { return a.id < b.id; });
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

// The cells have side at least the pair bound, so an actor's neighbours lie
// in its own cell and the eight around it. Each actor looks only forward in
// slot order: the rest of its own cell and the next one of its row (one
// slot range), and the three cells above (another); the pairs behind it it
// has met already from the other side. Once its own sweep is done, an actor
// knows all its neighbours: those it found and those that found it.
__attribute__((always_inline)) inline void steer_by_grid_body(std::vector<Actor>& actors, float reach2,
                                                            float actor_speed, StepScratch& s) {
    const CellGrid& g = s.grid;
    const std::uint32_t stride = g.stride;
    const std::uint32_t points = static_cast<std::uint32_t>(g.slots.size());
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    const CellGrid::Slot* const slot = g.slots.data();
    const std::uint32_t* const bound = g.bound.data();
    // An actor has at most points - 1 neighbours.
    if (s.near.size() < points) s.near.resize(points);
    Offset* const near = s.near.data();
    std::size_t found = 0;
    std::vector<Pending>& pending = s.pending;
    pending.clear();
    s.head.assign(points + CellGrid::PAD, NONE);
    std::uint32_t* const head = s.head.data();
    const f4 r2 = splat(reach2);
    const Meet meet{near, found, pending, head, px, py, slot};
    std::vector<Offset>& sums = s.sums;
    sums.clear();
    for (std::uint32_t a = 0; a < points; ++a) {
        const float ax = px[a], ay = py[a];
        const std::uint32_t k = slot[a].key, me = slot[a].id;
        found = 0;
        sweep_both(meet, me, ax, ay, r2, a + 1, bound[k + 2], bound[k + stride - 1],
                   bound[k + stride + 2]);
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
    steer_all(actors, sums, actor_speed);
}

// The same code for the machine's wider instructions (the same IEEE
// operations, in the same order; contraction stays off for every build).
__attribute__((target("avx2"))) void steer_by_grid_wide(std::vector<Actor>& actors, float reach2,
                                                        float actor_speed, StepScratch& s) {
    steer_by_grid_body(actors, reach2, actor_speed, s);
}
void steer_by_grid_base(std::vector<Actor>& actors, float reach2, float actor_speed,
                        StepScratch& s) {
    steer_by_grid_body(actors, reach2, actor_speed, s);
}
void steer_by_grid(std::vector<Actor>& actors, float reach2, float actor_speed, StepScratch& s) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && roads().wide) {
        steer_by_grid_wide(actors, reach2, actor_speed, s);
    } else {
        steer_by_grid_base(actors, reach2, actor_speed, s);
    }
}

// Every ordered pair. Each lane adds dx where the pair counts and +0 where it
// does not; adding +0 changes no sum, since a sum that starts at +0 can
// never become -0 (x + y is -0 only when both are -0).
void steer_exhaustive(std::vector<Actor>& actors, float reach2, float actor_speed,
                      StepScratch& s) {
    const std::size_t n = actors.size();
    const std::size_t padded = (n + 7) / 8 * 8;
    // Phase 1 left the positions here, NaN past the end: a NaN lane is
    // nobody's neighbour and has none.
    const float* const xs = s.xs.data();
    const float* const ys = s.ys.data();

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

// The sieve: a fine grid (cells just wider than the pair bound) of single
// bits, one set for every cell that holds an actor. An actor may have a
// neighbour only if another actor shares its cell or sits in one of the
// eight around it. A cell found taken twice also sets the bit of the cell
// to its right, which every actor of the cell sees among its eight (and a
// few others see too, which costs only time). An actor passes when one of
// the eight bits around its own is set; every neighbour of such an actor
// passes too (the relation is symmetric), so the grid road run on the
// actors that pass alone finds every pair there is. The rest keep their
// velocities.
//
// Cells the sieve may use per actor (one bit each).
constexpr double SIEVE_CELLS_PER_POINT = 128.0;
// It pays where few actors have anyone in the nine cells around them: the
// expected number of others there stays below this.
constexpr double SIEVE_CROWD = 0.25;
// Below this many actors the grid road's fixed costs are small already.
constexpr std::size_t SIEVE_MIN = 256;

// Whether a bitmap whose rows are `row_bytes` long has a bit set among the
// nine around bit b, b itself left out: bits b - 1 to b + 1 of its own row
// and of the rows below and above, read as 8-byte windows from the byte
// that holds bit b - 1.
inline bool around(const unsigned char* bytes, std::uint32_t b, std::uint32_t row_bytes) {
    const unsigned char* const at = bytes + ((b - 1) >> 3);
    const unsigned shift = (b - 1) & 7;
    std::uint64_t below, own, above;
    std::memcpy(&below, at - row_bytes, sizeof below);
    std::memcpy(&own, at, sizeof own);
    std::memcpy(&above, at + row_bytes, sizeof above);
    own &= ~(std::uint64_t{2} << shift);
    return (((below | own | above) >> shift) & 7) != 0;
}

// False where the sieve cannot serve or (unless forced) would not pay; the
// caller then takes another road.
__attribute__((always_inline)) inline bool sieve_body(std::vector<Actor>& actors, const Box& box,
                                                      float reach2, double reach,
                                                      float actor_speed, bool forced,
                                                      StepScratch& s) {
    const std::size_t n = actors.size();
    CellGrid& f = s.fine;
    if (!f.plan(box, reach, 0.0, SIEVE_CELLS_PER_POINT)) return false;
    if (!forced) {
        const double area = (static_cast<double>(box.max_x) - box.min_x + f.side) *
                            (static_cast<double>(box.max_y) - box.min_y + f.side);
        const double crowd = 9.0 * f.side * f.side * static_cast<double>(box.finite) / area;
        if (!(crowd < SIEVE_CROWD)) return false;
    }
    // Rows of whole words with an empty column either side, an empty row
    // below and above; the words past the top row take the 8-byte reads
    // that run over it and, last, the bit of the non-finite actors, which
    // no read reaches.
    const std::uint64_t row = (static_cast<std::uint64_t>(f.nx) + 2 + 63) / 64 * 64;
    const std::uint64_t words = (static_cast<std::uint64_t>(f.ny) + 2) * row / 64 + 2;
    // Whole-word rows of a narrow box could outgrow the cells planned.
    const double bits = static_cast<double>(words) * 64.0;
    if (bits > 2.0 * SIEVE_CELLS_PER_POINT * static_cast<double>(n) + 65536.0 || bits > 0x1p31)
        return false;
    const std::uint32_t w = static_cast<std::uint32_t>(row);
    const std::uint32_t spare = static_cast<std::uint32_t>(words * 64 - 64);
    // The bitmap is all zero between steps (each step clears the words it
    // set), so no step pays for clearing the whole map. A bit left over
    // could only let an actor pass that need not, never lose a pair.
    s.occupied.resize(words);
    std::uint64_t* const occupied = s.occupied.data();
    s.fine_key.resize(n + 4);
    std::uint32_t* const key = s.fine_key.data();
    f.keys(s.xs.data(), s.ys.data(), n, w, w, spare, key);
    // The cells found taken again, as they are met.
    s.repeats.resize(n + 1);
    std::uint32_t* const repeats = s.repeats.data();
    std::size_t r = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t c = key[k];
        std::uint64_t* const word = occupied + (c >> 6);
        const std::uint64_t was = *word;
        *word = was | std::uint64_t{1} << (c & 63);
        repeats[r] = c + 1;
        r += (was >> (c & 63)) & 1;
    }
    for (std::size_t i = 0; i < r; ++i)
        occupied[repeats[i] >> 6] |= std::uint64_t{1} << (repeats[i] & 63);
    // The actors that pass, in ascending id order. (The arrays only grow:
    // their ends past the entries in use are padded anew each step.)
    const std::size_t room = (n + 7) / 8 * 8 + 8;
    if (s.cx.size() < room) {
        s.cx.resize(room);
        s.cy.resize(room);
        s.cid.resize(room);
    }
    std::uint32_t* const cid = s.cid.data();
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(occupied);
    const std::uint32_t row_bytes = w / 8;
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t c = key[k];
        if (c == spare) continue;  // a non-finite actor has no neighbour
        cid[m] = static_cast<std::uint32_t>(k);
        m += around(bytes, c, row_bytes);
    }
    // Whole vector stores while the map has few words per actor.
    if (words <= 2 * n) {
        std::memset(occupied, 0, words * sizeof *occupied);
    } else {
        for (std::size_t k = 0; k < n; ++k) occupied[key[k] >> 6] = 0;
        for (std::size_t i = 0; i < r; ++i) occupied[repeats[i] >> 6] = 0;
    }
    float* const cx = s.cx.data();
    float* const cy = s.cy.data();
    const float* const xs = s.xs.data();
    const float* const ys = s.ys.data();
    for (std::size_t i = 0; i < m; ++i) {
        cx[i] = xs[cid[i]];
        cy[i] = ys[cid[i]];
    }
    if (m < 2) return true;
    std::fill(cx + m, cx + (m + 7) / 8 * 8 + 8, __builtin_nanf(""));
    std::fill(cy + m, cy + (m + 7) / 8 * 8 + 8, __builtin_nanf(""));
    CellGrid& g = s.grid;
    if (!g.plan(finite_box(s.cx.data(), s.cy.data(), m), reach, forced ? 0.0 : SPREAD)) {
        steer_exhaustive(actors, reach2, actor_speed, s);
        return true;
    }
    g.fill(s.cx.data(), s.cy.data(), s.cid.data(), m);
    steer_by_grid(actors, reach2, actor_speed, s);
    return true;
}

// The same code for the machine's wider instructions, BMI2 among them for
// its shifts by a count in any register (both checked at run time).
__attribute__((target("avx2,bmi,bmi2"))) bool sieve_wide(std::vector<Actor>& actors, const Box& box,
                                                float reach2, double reach, float actor_speed,
                                                bool forced, StepScratch& s) {
    return sieve_body(actors, box, reach2, reach, actor_speed, forced, s);
}
bool sieve_base(std::vector<Actor>& actors, const Box& box, float reach2, double reach,
                float actor_speed, bool forced, StepScratch& s) {
    return sieve_body(actors, box, reach2, reach, actor_speed, forced, s);
}
bool steer_by_sieve(std::vector<Actor>& actors, const Box& box, float reach2, double reach,
                    float actor_speed, bool forced, StepScratch& s) {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return wide && roads().wide ? sieve_wide(actors, box, reach2, reach, actor_speed, forced, s)
                                : sieve_base(actors, box, reach2, reach, actor_speed, forced, s);
}

// Rough costs in units of one pair test of the exhaustive road: the grid
// tests about 4.5 cells' worth of candidates per actor and sorts what it
// finds.
bool grid_pays(const CellGrid& g, std::size_t n, double reach) {
    const double pts = static_cast<double>(g.box.finite);
    const double cells = static_cast<double>(g.nx) * g.ny;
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

    const SteerRoad road = roads().steer;
    // An infinite distance² counts every finite pair: no grid can narrow that.
    if (road != SteerRoad::Exhaustive && std::isfinite(reach2)) {
        const Box& box = census.box;
        if (box.finite < 2) return;  // no pair of finite actors, no neighbours
        const double reach = pair_bound(reach2);
        if ((road == SteerRoad::Sieve || (road == SteerRoad::Auto && n >= SIEVE_MIN)) &&
            steer_by_sieve(actors, box, reach2, reach, actor_speed, road == SteerRoad::Sieve, s))
            return;
        CellGrid& g = s.grid;
        if (g.plan(box, reach, road == SteerRoad::Grid ? 0.0 : SPREAD) &&
            (road == SteerRoad::Grid || grid_pays(g, n, reach))) {
            g.fill(s.xs.data(), s.ys.data(), nullptr, n);
            s.grid_holds_all = true;
            steer_by_grid(actors, reach2, actor_speed, s);
            return;
        }
    }
    steer_exhaustive(actors, reach2, actor_speed, s);
}

}  // namespace sim::fast
