// The fast step, phase by phase. Phases 1, 4 and 5 are linear already; the
// neighbour searches of phases 2 and 3 live in steer.cpp and infect.cpp.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "big_array.hpp"
#include "engine.hpp"
#include "failure.hpp"
#include "isa.hpp"
#include "simd.hpp"
#include "step_parts.hpp"

// Four-lane values never cross a call here (see simd.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sim::fast {
namespace {

thread_local StepScratch thread_scratch;
thread_local Roads thread_roads;

// A step into another world of this many actors (10 MiB of them, and up to
// 4 MiB of healthy ids) writes both with non-temporal stores: a new world
// much larger than the caches would be evicted unread before the next
// step, and written through them it is first read, line by line.
constexpr std::size_t STREAMED_WORLD_MIN = std::size_t{1} << 19;

// Outside unless strictly between 0 and the map size (a NaN is outside): the
// move is undone by subtracting the velocity again, and the velocity flips.
inline void bounce(float& pos, float& vel, float map_size) {
    if (!(pos > 0.0f && pos < map_size)) {
        pos = pos - vel;
        vel = -vel;
    }
}

// Whether ids is strictly ascending with every id below the limit: without
// branches, so that the loop runs two lanes at a time (every id below 2^62,
// then a step ids[i] - ids[i - 1] - 1 is negative exactly when it is not a
// rise). `copy`, when given, receives the ids in the same pass (room for
// all of them).
template <bool COPY>
bool ascending_below(const std::uint64_t* v, std::size_t n, std::uint64_t limit,
                     std::uint64_t* copy) {
    if (n == 0) return true;
    std::uint64_t values = v[0], falls = 0;
    if constexpr (COPY) copy[0] = v[0];
    for (std::size_t i = 1; i < n; ++i) {
        values |= v[i];
        falls |= v[i] - v[i - 1] - 1;
        if constexpr (COPY) copy[i] = v[i];
    }
    return (values >> 62) == 0 && (falls >> 63) == 0 && v[n - 1] < limit;
}

// The same test for the wide build, the ids copied as well when COPY:
// eight at a time in two groups of four lanes, each with its own chains of
// ors. (The baseline build keeps the plain loop, which its compiler
// vectorizes two lanes at a time better than it splits these groups.)
using u64x4 = std::uint64_t __attribute__((vector_size(32)));

template <bool COPY, bool STREAM = false>
__attribute__((always_inline)) inline bool ascending_below_by_eight(const std::uint64_t* v,
                                                                    std::size_t n,
                                                                    std::uint64_t limit,
                                                                    std::uint64_t* copy) {
    if (n == 0) return true;
    if constexpr (COPY) copy[0] = v[0];
    const u64x4 one = {1, 1, 1, 1};
    u64x4 values_a = {v[0], 0, 0, 0}, values_b = {}, falls_a = {}, falls_b = {};
    std::size_t i = 1;
    if constexpr (STREAM) {
        // One id more where that puts the copy's groups on 16-byte bounds.
        if (n > 1 && reinterpret_cast<std::uintptr_t>(copy + 1) % 16 != 0) {
            values_a[1] = v[1];
            falls_a[1] = v[1] - v[0] - 1;
            copy[1] = v[1];
            i = 2;
        }
    }
    for (; i + 8 <= n; i += 8) {
        u64x4 a, before_a, b, before_b;
        std::memcpy(&a, v + i, sizeof a);
        std::memcpy(&before_a, v + i - 1, sizeof a);
        std::memcpy(&b, v + i + 4, sizeof b);
        std::memcpy(&before_b, v + i + 3, sizeof b);
        values_a |= a;
        values_b |= b;
        falls_a |= a - before_a - one;
        falls_b |= b - before_b - one;
        if constexpr (STREAM) {
            __m128i* const to = reinterpret_cast<__m128i*>(copy + i);
            _mm_stream_si128(to, (__m128i)__builtin_shufflevector(a, a, 0, 1));
            _mm_stream_si128(to + 1, (__m128i)__builtin_shufflevector(a, a, 2, 3));
            _mm_stream_si128(to + 2, (__m128i)__builtin_shufflevector(b, b, 0, 1));
            _mm_stream_si128(to + 3, (__m128i)__builtin_shufflevector(b, b, 2, 3));
        } else if constexpr (COPY) {
            std::memcpy(copy + i, &a, sizeof a);
            std::memcpy(copy + i + 4, &b, sizeof b);
        }
    }
    values_a |= values_b;
    falls_a |= falls_b;
    std::uint64_t values = values_a[0] | values_a[1] | values_a[2] | values_a[3];
    std::uint64_t falls = falls_a[0] | falls_a[1] | falls_a[2] | falls_a[3];
    for (; i < n; ++i) {
        values |= v[i];
        falls |= v[i] - v[i - 1] - 1;
        if constexpr (COPY) copy[i] = v[i];
    }
    return (values >> 62) == 0 && (falls >> 63) == 0 && v[n - 1] < limit;
}

CONTAGIX_WIDE bool ascending_below_wide(const std::uint64_t* v, std::size_t n,
                                        std::uint64_t limit) {
    return ascending_below_by_eight<false>(v, n, limit, nullptr);
}

CONTAGIX_WIDE bool copy_ascending_below_wide(const std::uint64_t* v, std::size_t n,
                                             std::uint64_t limit, std::uint64_t* copy) {
    return ascending_below_by_eight<true>(v, n, limit, copy);
}

// The same, the copy written past the caches, as a large new world's
// actors are (8-byte aligned storage).
CONTAGIX_WIDE bool stream_ascending_below_wide(const std::uint64_t* v, std::size_t n,
                                               std::uint64_t limit, std::uint64_t* copy) {
    const bool ascending = ascending_below_by_eight<true, true>(v, n, limit, copy);
    _mm_sfence();
    return ascending;
}

bool strictly_ascending_below(const std::vector<std::uint64_t>& ids, std::uint64_t limit) {
    return run_wide() ? ascending_below_wide(ids.data(), ids.size(), limit)
                      : ascending_below<false>(ids.data(), ids.size(), limit, nullptr);
}

bool copy_ascending_below_base(const std::uint64_t* v, std::size_t n, std::uint64_t limit,
                               std::uint64_t* copy) {
    return ascending_below<true>(v, n, limit, copy);
}

// The test of strictly_ascending_below while `from` is copied to `to`,
// whose storage is reused where it is large enough: the one pass over the
// ids serves both.
bool copy_strictly_ascending_below(const std::vector<std::uint64_t>& from,
                                   std::vector<std::uint64_t>& to, std::uint64_t limit) {
    const std::size_t n = from.size();
    if (to.capacity() < n) {
        to.clear();
        reserve_big(to, n);
    }
    to.resize(n);
    if (!run_wide()) return copy_ascending_below_base(from.data(), n, limit, to.data());
    // `limit` is the number of actors.
    if (limit >= STREAMED_WORLD_MIN && reinterpret_cast<std::uintptr_t>(to.data()) % 8 == 0)
        return stream_ascending_below_wide(from.data(), n, limit, to.data());
    return copy_ascending_below_wide(from.data(), n, limit, to.data());
}

// Takes `hits`, ascending and without repeats and each one of its entries,
// out of the strictly ascending normal_ids: each is found by binary search,
// and the runs between them move down in blocks.
void remove_sorted(std::vector<std::uint64_t>& normal_ids, const std::vector<std::uint64_t>& hits) {
    if (normal_ids.empty() || hits.empty()) return;
    std::uint64_t* const v = normal_ids.data();
    const std::size_t n = normal_ids.size();
    std::size_t from = 0, kept = 0;
    for (const std::uint64_t h : hits) {
        const std::size_t at =
            static_cast<std::size_t>(std::lower_bound(v + from, v + n, h) - v);  // v[at] == h
        std::memmove(v + kept, v + from, (at - from) * sizeof *v);
        kept += at - from;
        from = at + 1;
    }
    std::memmove(v + kept, v + from, (n - from) * sizeof *v);
    normal_ids.resize(kept + (n - from));
}

// Phase 4 where normal_ids is strictly ascending and every hit is one of
// its entries: the hits are sorted, without repeats, and taken out.
void remove_hit_sorted(std::vector<std::uint64_t>& normal_ids, std::vector<std::uint64_t>& hits) {
    if (normal_ids.empty() || hits.empty()) return;
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    remove_sorted(normal_ids, hits);
}

// Phase 4: drops every entry that is among the hits, keeping the order of
// the rest; a mark per actor replaces the search through the hits.
void remove_hit(std::vector<std::uint64_t>& normal_ids, const std::vector<std::uint64_t>& hits,
                BigVector<std::uint8_t>& is_hit) {
    if (normal_ids.empty() || hits.empty()) return;
    for (const std::uint64_t h : hits) is_hit[h] = 1;
    const std::uint64_t limit = is_hit.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < normal_ids.size(); ++i) {
        const std::uint64_t id = normal_ids[i];
        if (id < limit && is_hit[id]) continue;
        normal_ids[kept++] = id;
    }
    normal_ids.resize(kept);
    for (const std::uint64_t h : hits) is_hit[h] = 0;
}

// Phase 5.
void mark_infected(std::vector<Actor>& actors, const std::vector<std::uint64_t>& hits) {
    for (const std::uint64_t id : hits) checked(actors, id).state = ActorState::Infected;
}

}  // namespace

StepScratch& scratch() noexcept { return thread_scratch; }
Roads& roads() noexcept { return thread_roads; }

void release_scratch() noexcept { thread_scratch = StepScratch{}; }

namespace {
template <class T, class A>
std::size_t bytes(const std::vector<T, A>& v) {
    return v.capacity() * sizeof(T);
}
}  // namespace

std::size_t StepScratch::footprint() const noexcept {
    const SteerScratch& s = steer;
    const InfectScratch& i = infect;
    return grid.footprint() + move.xs.footprint() + move.ys.footprint() + bytes(move.spreaders) +
           bytes(s.hit_slot) + bytes(s.hit_order) + bytes(s.hit_id) + bytes(s.steered) +
           bytes(s.steered_lists.id) + bytes(s.steered_lists.x) + bytes(s.steered_lists.y) +
           s.fine.footprint() + bytes(s.fine_bits) + bytes(s.band_records) + bytes(s.band_counts) +
           bytes(s.ahead_bits) + bytes(s.met) + bytes(i.hits) + bytes(i.is_listed) +
           bytes(i.is_hit) + bytes(i.targets) + bytes(i.listed_slot) + bytes(i.spreader_key) +
           bytes(i.spreader_order) + bytes(i.tally) + bytes(i.pairs) + bytes(i.pairs_by_spreader) +
           i.normal_x.footprint() + i.normal_y.footprint() + bytes(i.normal_id);
}

std::size_t scratch_bytes() noexcept { return thread_scratch.footprint(); }

void trim_scratch() noexcept {
    if (thread_scratch.footprint() > SCRATCH_CACHE_BYTES) release_scratch();
}

// The layout the passes of phase 1 read and write a vector at a time.
static_assert(sizeof(Actor) == 20 && offsetof(Actor, x) == 0 && offsetof(Actor, y) == 4 &&
              offsetof(Actor, vx) == 8 && offsetof(Actor, vy) == 12 &&
              offsetof(Actor, state) == 16);

constexpr unsigned SPREADING_BIT = static_cast<unsigned>(ActorState::Spreading);
static_assert(((static_cast<unsigned>(ActorState::Normal) |
                static_cast<unsigned>(ActorState::Infected)) &
               SPREADING_BIT) == 0);

// Room for four more spreaders than are listed, so that a group of four
// writes every lane's id and counts only the spreaders.
inline std::uint32_t* spreader_room(std::vector<std::uint32_t>& list, std::size_t found) {
    if (list.size() < found + 4) list.resize(2 * found + 16);
    return list.data();
}

// Where phase 1 writes the moved actors: back where they are; into another
// world, state and all; into another world that holds the source's states
// already (a world of the same line with the same healthy ids: a state
// changes only as its actor leaves them), whose state bytes it leaves as
// they are; or, state and all, into another world past the caches.
enum class MoveTo : std::uint8_t { Place, Other, OtherStatesHeld, Streamed };

// What the passes of phase 1 carry from one group of actors to the next:
// where they read and write, the spreaders listed so far, and the lanes of
// the box of the positions (with whether any was a NaN: where none was and
// the box is finite, every position was, and it is the box of the finite
// ones, as finite_box finds it).
struct MoveRun {
    const unsigned char* in;
    unsigned char* out;
    float* xs;
    float* ys;
    std::vector<std::uint32_t>& spreaders;
    std::size_t found;
    float map_size;
    f4 min_x, max_x, min_y, max_y;
    i4 nan;
};

// Lists the spreaders among the four actors from i: one test per group, of
// the bit that the spreading state alone holds among the three (a byte of
// any other value that holds it is sorted out by the test per actor).
__attribute__((always_inline)) inline void list_spreaders(MoveRun& r, const unsigned char* in,
                                                          std::size_t i) {
    const unsigned char* const g = in + i * sizeof(Actor) + offsetof(Actor, state);
    constexpr std::size_t A = sizeof(Actor);
    const unsigned maybe =
        (unsigned{g[0]} | unsigned{g[A]} | unsigned{g[2 * A]} | unsigned{g[3 * A]}) & SPREADING_BIT;
    if (maybe == 0) return;
    constexpr unsigned char S = static_cast<unsigned char>(ActorState::Spreading);
    const unsigned spreading = unsigned{g[0] == S} | unsigned{g[A] == S} << 1 |
                               unsigned{g[2 * A] == S} << 2 | unsigned{g[3 * A] == S} << 3;
    std::uint32_t* const room = spreader_room(r.spreaders, r.found);
    for (std::size_t j = 0; j < 4; ++j) {
        room[r.found] = static_cast<std::uint32_t>(i + j);
        r.found += spreading >> j & 1;
    }
}

// The actors from `first` on, four at a time and then one by one: each
// Actor holds x, y, vx, vy as its first 16 bytes, two actors' positions
// make one vector and their velocities another (x and y take the same
// rule), and the positions then split into one vector per axis for the
// box and the position arrays; the lane operations are the scalar rule's,
// in its order (the move, then the bounce test on the moved value, then
// the subtraction and the sign flip). Baseline code only (rule 3).
template <bool WITH_BOX, MoveTo TO>
__attribute__((always_inline)) inline void move_by_four(MoveRun& r, std::size_t first,
                                                        std::size_t n) {
    const unsigned char* const in = r.in;
    unsigned char* const out = r.out;
    float* const xs = r.xs;
    float* const ys = r.ys;
    const f4 zero = splat(0.0f), map = splat(r.map_size);
    f4 min_x = r.min_x, max_x = r.max_x, min_y = r.min_y, max_y = r.max_y;
    i4 nan = r.nan;
    constexpr std::size_t A = sizeof(Actor);
    std::size_t i = first;
    for (; i + 4 <= n; i += 4) {
        const unsigned char* const a = in + i * A;
        unsigned char* const b = out + i * A;
        f4 p0, p1, p2, p3;
        std::memcpy(&p0, a, 16);
        std::memcpy(&p1, a + A, 16);
        std::memcpy(&p2, a + 2 * A, 16);
        std::memcpy(&p3, a + 3 * A, 16);
        // Two actors' positions, and their velocities, per vector: both axes
        // bounce off the same walls, so every lane takes the same rule.
        f4 pa = __builtin_shufflevector(p0, p1, 0, 1, 4, 5);
        f4 va = __builtin_shufflevector(p0, p1, 2, 3, 6, 7);
        f4 pb = __builtin_shufflevector(p2, p3, 0, 1, 4, 5);
        f4 vb = __builtin_shufflevector(p2, p3, 2, 3, 6, 7);
        pa = pa + va;
        pb = pb + vb;
        const i4 in_a = (pa > zero) & (pa < map);
        const i4 in_b = (pb > zero) & (pb < map);
        // Inside lanes subtract +0, which leaves every value as it is (-0
        // included; such a lane's position is never a NaN), and flip no
        // sign; the others subtract the velocity and flip its sign bit
        // (rule 2).
        const i4 sign = splat(static_cast<std::int32_t>(0x80000000u));
        pa = pa - (f4)((i4)va & ~in_a);
        va = (f4)((i4)va ^ (sign & ~in_a));
        pb = pb - (f4)((i4)vb & ~in_b);
        vb = (f4)((i4)vb ^ (sign & ~in_b));
        const f4 x = __builtin_shufflevector(pa, pb, 0, 2, 4, 6);
        const f4 y = __builtin_shufflevector(pa, pb, 1, 3, 5, 7);
        std::memcpy(xs + i, &x, 16);
        std::memcpy(ys + i, &y, 16);
        if constexpr (WITH_BOX) {
            // A NaN never enters the box (lane_min and lane_max keep their
            // second operand then); it is noted instead.
            nan |= either_nan(x, y);
            min_x = lane_min(x, min_x);
            max_x = lane_max(x, max_x);
            min_y = lane_min(y, min_y);
            max_y = lane_max(y, max_y);
        }
        const f4 q0 = __builtin_shufflevector(pa, va, 0, 1, 4, 5);
        const f4 q1 = __builtin_shufflevector(pa, va, 2, 3, 6, 7);
        const f4 q2 = __builtin_shufflevector(pb, vb, 0, 1, 4, 5);
        const f4 q3 = __builtin_shufflevector(pb, vb, 2, 3, 6, 7);
        std::memcpy(b, &q0, 16);
        std::memcpy(b + A, &q1, 16);
        std::memcpy(b + 2 * A, &q2, 16);
        std::memcpy(b + 3 * A, &q3, 16);
        if constexpr (TO == MoveTo::Other || TO == MoveTo::Streamed) {
            // The four bytes after each actor's velocity, its state among
            // them, go over unchanged.
            for (std::size_t j = 0; j < 4; ++j) std::memcpy(b + j * A + 16, a + j * A + 16, 4);
        }
        list_spreaders(r, in, i);
    }
    r.min_x = min_x;
    r.max_x = max_x;
    r.min_y = min_y;
    r.max_y = max_y;
    r.nan = nan;
    const Actor* const from = reinterpret_cast<const Actor*>(in);
    Actor* const to = reinterpret_cast<Actor*>(out);
    for (; i < n; ++i) {
        Actor a = from[i];
        a.x = a.x + a.vx;
        a.y = a.y + a.vy;
        bounce(a.x, a.vx, r.map_size);
        bounce(a.y, a.vy, r.map_size);
        xs[i] = a.x;
        ys[i] = a.y;
        to[i] = a;
        if (a.state == ActorState::Spreading) {
            std::uint32_t* const room = spreader_room(r.spreaders, r.found);
            room[r.found++] = static_cast<std::uint32_t>(i);
        }
    }
}

// The sum of a position and a velocity, for eight lanes, with the position
// as the first operand: of two NaNs the sum keeps the first one's payload,
// as the scalar rule's sum does, and the compiler, which may swap the
// operands of a vector sum, is not given the choice (rule 3).
__attribute__((always_inline, target("avx2"))) inline f8 moved(f8 position, f8 velocity) {
    f8 sum;
    asm("vaddps %2, %1, %0" : "=x"(sum) : "x"(position), "x"(velocity));
    return sum;
}

// Groups of eight actors, for the wide build: the move_by_four rule with
// four actors' positions, and their velocities, per vector. Lane half h of
// the vectors holds actors h*4 + 0..3 in the order 0, 1, 2, 3 of both axes
// (x0 y0 x1 y1 | x4 y4 x5 y5, then actors 2, 3, 6 and 7), so that one
// shuffle per axis puts the eight positions in order. The subtraction and
// the sign flip are the four-lane ones; the only two-operand operation the
// compiler could reorder is the sum, which `moved` fixes. Returns where
// the groups end.
template <bool WITH_BOX, MoveTo TO>
CONTAGIX_WIDE __attribute__((noinline)) std::size_t move_by_eight_wide(MoveRun& r, std::size_t n) {
    const unsigned char* const in = r.in;
    unsigned char* const out = r.out;
    float* const xs = r.xs;
    float* const ys = r.ys;
    const f8 zero = splat8(0.0f), map = splat8(r.map_size);
    const f8 inf = splat8(__builtin_inff()), ninf = splat8(-__builtin_inff());
    f8 min_x = inf, max_x = ninf, min_y = inf, max_y = ninf;
    i8 nan = {};
    const i8 sign = i8{} + static_cast<std::int32_t>(0x80000000u);
    constexpr std::size_t A = sizeof(Actor);
    const auto two =
        [](const unsigned char* low, const unsigned char* high) __attribute__((always_inline)) {
        f4 l, h;
        std::memcpy(&l, low, 16);
        std::memcpy(&h, high, 16);
        return (f8)__builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const unsigned char* const a = in + i * A;
        unsigned char* const b = out + i * A;
        // Actors k and k + 4 in the two halves of each.
        const f8 r0 = two(a, a + 4 * A), r1 = two(a + A, a + 5 * A);
        const f8 r2 = two(a + 2 * A, a + 6 * A), r3 = two(a + 3 * A, a + 7 * A);
        f8 pa = __builtin_shufflevector(r0, r1, 0, 1, 8, 9, 4, 5, 12, 13);
        f8 va = __builtin_shufflevector(r0, r1, 2, 3, 10, 11, 6, 7, 14, 15);
        f8 pb = __builtin_shufflevector(r2, r3, 0, 1, 8, 9, 4, 5, 12, 13);
        f8 vb = __builtin_shufflevector(r2, r3, 2, 3, 10, 11, 6, 7, 14, 15);
        pa = moved(pa, va);
        pb = moved(pb, vb);
        const i8 in_a = (pa > zero) & (pa < map);
        const i8 in_b = (pb > zero) & (pb < map);
        pa = pa - (f8)((i8)va & ~in_a);
        va = (f8)((i8)va ^ (sign & ~in_a));
        pb = pb - (f8)((i8)vb & ~in_b);
        vb = (f8)((i8)vb ^ (sign & ~in_b));
        const f8 x = __builtin_shufflevector(pa, pb, 0, 2, 8, 10, 4, 6, 12, 14);
        const f8 y = __builtin_shufflevector(pa, pb, 1, 3, 9, 11, 5, 7, 13, 15);
        std::memcpy(xs + i, &x, 32);
        std::memcpy(ys + i, &y, 32);
        if constexpr (WITH_BOX) {
            nan |= (i8)__builtin_ia32_cmpps256(x, y, _CMP_UNORD_Q);
            min_x = __builtin_ia32_minps256(x, min_x);
            max_x = __builtin_ia32_maxps256(x, max_x);
            min_y = __builtin_ia32_minps256(y, min_y);
            max_y = __builtin_ia32_maxps256(y, max_y);
        }
        // Each actor's position and velocity back together: actors 0 and 4,
        // 1 and 5 from pa and va, actors 2 and 6, 3 and 7 from pb and vb.
        const f8 q0 = __builtin_shufflevector(pa, va, 0, 1, 8, 9, 4, 5, 12, 13);
        const f8 q1 = __builtin_shufflevector(pa, va, 2, 3, 10, 11, 6, 7, 14, 15);
        const f8 q2 = __builtin_shufflevector(pb, vb, 0, 1, 8, 9, 4, 5, 12, 13);
        const f8 q3 = __builtin_shufflevector(pb, vb, 2, 3, 10, 11, 6, 7, 14, 15);
        const f8 q[4] = {q0, q1, q2, q3};
        if constexpr (TO == MoveTo::Streamed) {
            // Four actors are five 16-byte pieces of the new world, each
            // actor's position and velocity run on by the next one's, and
            // the four bytes after them (the state) come from the same
            // pieces of the old world.
            for (int h = 0; h < 2; ++h) {
                const unsigned char* const was = a + h * 4 * A;
                unsigned char* const now = b + h * 4 * A;
                f4 c1, c2, c3, c4;
                std::memcpy(&c1, was + 16, 16);
                std::memcpy(&c2, was + 32, 16);
                std::memcpy(&c3, was + 48, 16);
                std::memcpy(&c4, was + 64, 16);
                const auto half = [h](f8 v) __attribute__((always_inline)) {
                    return h == 0 ? (f4)__builtin_shufflevector(v, v, 0, 1, 2, 3)
                                  : (f4)__builtin_shufflevector(v, v, 4, 5, 6, 7);
                };
                const f4 e0 = half(q0), e1 = half(q1), e2 = half(q2), e3 = half(q3);
                const f4 d1 = __builtin_shufflevector(c1, e1, 0, 4, 5, 6);
                const f4 d2 = __builtin_shufflevector(__builtin_shufflevector(e1, c2, 3, 5, 3, 5),
                                                      e2, 0, 1, 4, 5);
                const f4 d3 = __builtin_shufflevector(__builtin_shufflevector(e2, c3, 2, 3, 6, 6),
                                                      e3, 0, 1, 2, 4);
                const f4 d4 = __builtin_shufflevector(e3, c4, 1, 2, 3, 7);
                float* const to = reinterpret_cast<float*>(now);
                _mm_stream_ps(to, e0);
                _mm_stream_ps(to + 4, d1);
                _mm_stream_ps(to + 8, d2);
                _mm_stream_ps(to + 12, d3);
                _mm_stream_ps(to + 16, d4);
            }
        } else {
            for (std::size_t k = 0; k < 4; ++k) {
                const f4 low = __builtin_shufflevector(q[k], q[k], 0, 1, 2, 3);
                const f4 high = __builtin_shufflevector(q[k], q[k], 4, 5, 6, 7);
                std::memcpy(b + k * A, &low, 16);
                std::memcpy(b + (k + 4) * A, &high, 16);
            }
            if constexpr (TO == MoveTo::Other) {
                for (std::size_t j = 0; j < 8; ++j) std::memcpy(b + j * A + 16, a + j * A + 16, 4);
            }
        }
        list_spreaders(r, in, i);
        list_spreaders(r, in, i + 4);
    }
    // The halves of the lanes, into the four-lane box. (Inlined, as every
    // helper of eight-lane values must be: a lambda is built for the
    // baseline, which passes such values otherwise than this function.)
    const auto lo = [](f8 v) __attribute__((always_inline)) {
        return (f4)__builtin_shufflevector(v, v, 0, 1, 2, 3);
    };
    const auto hi = [](f8 v) __attribute__((always_inline)) {
        return (f4)__builtin_shufflevector(v, v, 4, 5, 6, 7);
    };
    r.min_x = lane_min(lane_min(lo(min_x), hi(min_x)), r.min_x);
    r.max_x = lane_max(lane_max(lo(max_x), hi(max_x)), r.max_x);
    r.min_y = lane_min(lane_min(lo(min_y), hi(min_y)), r.min_y);
    r.max_y = lane_max(lane_max(lo(max_y), hi(max_y)), r.max_y);
    r.nan |= (i4)__builtin_shufflevector(nan, nan, 0, 1, 2, 3) |
             (i4)__builtin_shufflevector(nan, nan, 4, 5, 6, 7);
    return i;
}

// Into another world (TO is Other or OtherStatesHeld), the groups of eight
// are streamed where the world is large; those write every byte, states
// included, and the states they copy are the ones the target holds anyway.
template <bool WITH_BOX, MoveTo TO>
Census move_and_bounce_impl(const Actor* from, Actor* __restrict__ to, std::size_t n,
                            float map_size, StepScratch& s) {
    static_assert(TO != MoveTo::Streamed);
    if constexpr (TO == MoveTo::Place) from = to;
    s.move.xs.resize(n);
    s.move.ys.resize(n);
    const f4 inf = splat(__builtin_inff()), ninf = splat(-__builtin_inff());
    MoveRun r{reinterpret_cast<const unsigned char*>(from),
              reinterpret_cast<unsigned char*>(to),
              s.move.xs.data(),
              s.move.ys.data(),
              s.move.spreaders,
              0,
              map_size,
              inf,
              ninf,
              inf,
              ninf,
              i4{0, 0, 0, 0}};
    std::size_t first = 0;
    if (run_wide()) {
        // A new world much larger than the caches is written past them
        // (16-byte aligned storage, as the allocator's is; a group of eight
        // actors is 160 bytes).
        const bool stream = TO != MoveTo::Place && n >= STREAMED_WORLD_MIN &&
                            reinterpret_cast<std::uintptr_t>(to) % 16 == 0;
        if constexpr (TO != MoveTo::Place) {
            first = stream ? move_by_eight_wide<WITH_BOX, MoveTo::Streamed>(r, n)
                           : move_by_eight_wide<WITH_BOX, TO>(r, n);
            if (stream) _mm_sfence();
        } else {
            first = move_by_eight_wide<WITH_BOX, MoveTo::Place>(r, n);
        }
    }
    move_by_four<WITH_BOX, TO>(r, first, n);
    r.spreaders.resize(r.found);
    Census census{n < std::numeric_limits<std::uint32_t>::max(), {}};
    if constexpr (WITH_BOX) {
        // The actors past the last group of four.
        const float* const xs = r.xs;
        const float* const ys = r.ys;
        const std::size_t done = n / 4 * 4;
        Box b = fold_lanes(r.min_x, r.max_x, r.min_y, r.max_y, i4{0, 0, 0, 0});
        const bool all_finite = lane_bits(r.nan) == 0 && b.min_x > -__builtin_inff() &&
                                b.max_x < __builtin_inff() && b.min_y > -__builtin_inff() &&
                                b.max_y < __builtin_inff();
        b.finite = all_finite ? done : 0;
        const Box tail = finite_box(xs + done, ys + done, n - done);
        b.min_x = std::min(b.min_x, tail.min_x);
        b.max_x = std::max(b.max_x, tail.max_x);
        b.min_y = std::min(b.min_y, tail.min_y);
        b.max_y = std::max(b.max_y, tail.max_y);
        b.finite += tail.finite;
        // Some position was infinite or NaN: the box of the finite ones.
        census.box = b.finite == n ? b : finite_box(xs, ys, n);
    }
    return census;
}

// Baseline code, but for the groups of eight of the wide build (rule 3: an
// operation on two NaNs keeps the payload of one operand, and the wider
// build orders the operands of some instructions otherwise than the
// literal step does, unless it is told the order, as `moved` tells it).
Census move_and_bounce(std::vector<Actor>& actors, float map_size, bool with_box, StepScratch& s) {
    Actor* const a = actors.data();
    return with_box
               ? move_and_bounce_impl<true, MoveTo::Place>(nullptr, a, actors.size(), map_size, s)
               : move_and_bounce_impl<false, MoveTo::Place>(nullptr, a, actors.size(), map_size, s);
}

Census move_and_bounce(const std::vector<Actor>& from, std::vector<Actor>& to, float map_size,
                       bool with_box, bool states_held, StepScratch& s) {
    const Actor* const f = from.data();
    Actor* const t = to.data();
    const std::size_t n = from.size();
    if (states_held) {
        return with_box
                   ? move_and_bounce_impl<true, MoveTo::OtherStatesHeld>(f, t, n, map_size, s)
                   : move_and_bounce_impl<false, MoveTo::OtherStatesHeld>(f, t, n, map_size, s);
    }
    return with_box ? move_and_bounce_impl<true, MoveTo::Other>(f, t, n, map_size, s)
                    : move_and_bounce_impl<false, MoveTo::Other>(f, t, n, map_size, s);
}

namespace {

// The step from `from` into `to`, which is `from` itself for a step in
// place. Another world's storage is reused as it is: every value it held is
// overwritten, its ids when they are checked before phase 1 and its actors
// by phase 1 (unless its ids, and so its states, are the `Same` already),
// and then the phases go on in `to`.
IdsOutcome step(const World& from, World& to, const StepParams& params, Rng& rng, StepScratch& s,
                NormalIds ids = NormalIds::Checked, TargetIds target = TargetIds::Copied) {
    const std::size_t n = from.actors.size();
    const float distance = params.distance;
    s.grid_holds_all = false;
    s.infect.hits.clear();

    const bool with_box = distance != 0.0f;
    bool ids_ascending;
    Census census;
    if (&from == &to) {
        census = move_and_bounce(to.actors, params.map_size, with_box, s);
        ids_ascending = census.ids_fit_32_bits &&
                        (ids == NormalIds::Ascending || strictly_ascending_below(to.normal_ids, n));
    } else {
        // The same counts are all that is left to check of ids that are
        // the same: a cheap guard against a caller's slip.
        const bool same = target == TargetIds::Same && to.actors.size() == n &&
                          to.normal_ids.size() == from.normal_ids.size();
        ids_ascending = same || copy_strictly_ascending_below(from.normal_ids, to.normal_ids, n);
        if (to.actors.capacity() < n) {
            to.actors.clear();
            reserve_big(to.actors, n);
        }
        to.actors.resize(n);
        census = move_and_bounce(from.actors, to.actors, params.map_size, with_box, same, s);
        ids_ascending = census.ids_fit_32_bits && ids_ascending;
    }
    World& world = to;

    if (distance != 0.0f) {
        if (census.ids_fit_32_bits) {
            steer_apart(world, census, distance, params.actor_speed, s);
        } else {
            steer_apart_by_id(world.actors, distance, params.actor_speed);
        }
    }

    const float infection_radius = params.infection_radius, p = params.p;
    if (ids_ascending) {
        find_infections(world, infection_radius, p, rng, s);
        // Every hit was taken from normal_ids, which is sorted: the hits may
        // be sorted too, since phase 5 marks them all alike.
        remove_hit_sorted(world.normal_ids, s.infect.hits);
    } else {
        find_infections_by_id(world, infection_radius, p, rng, s);
        if (s.infect.is_hit.size() != n) {
            reserve_big(s.infect.is_hit, n);
            s.infect.is_hit.assign(n, 0);
        }
        remove_hit(world.normal_ids, s.infect.hits, s.infect.is_hit);
    }
    mark_infected(world.actors, s.infect.hits);
    // Every hit was a healthy id, and phase 4 took it out.
    return {ids_ascending, !s.infect.hits.empty()};
}

}  // namespace

void tick(World& world, const StepParams& params, Rng& rng) { tick(world, params, rng, scratch()); }

void tick(World& world, const StepParams& params, Rng& rng, StepScratch& s, NormalIds ids) {
    step(world, world, params, rng, s, ids);
}

bool normal_ids_ascending(const World& world) {
    return strictly_ascending_below(world.normal_ids, world.actors.size());
}

IdsOutcome tick(const World& from, World& to, const StepParams& params, Rng& rng, StepScratch& s,
                TargetIds ids) {
    return step(from, to, params, rng, s, NormalIds::Checked, ids);
}

IdsOutcome tick(const World& from, World& to, const StepParams& params, Rng& rng) {
    return step(from, to, params, rng, scratch());
}

const std::vector<std::uint64_t>& taken_out(const StepScratch& s) { return s.infect.hits; }

bool take_out(World& world, const std::vector<std::uint64_t>& ids) {
    const std::vector<std::uint64_t>& v = world.normal_ids;
    const std::size_t n = world.actors.size();
    // All of them or none: each must be a healthy id of the world, and
    // they must rise, as a step that found its ids ascending leaves them.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] >= n || (k > 0 && ids[k] <= ids[k - 1]) ||
            !std::binary_search(v.begin(), v.end(), ids[k]))
            return false;
    }
    remove_sorted(world.normal_ids, ids);
    mark_infected(world.actors, ids);
    return true;
}

}  // namespace sim::fast
