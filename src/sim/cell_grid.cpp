#include "cell_grid.hpp"

#include "ask_ahead.hpp"
#include "big_array.hpp"
#include "engine.hpp"
#include "simd.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace sim::fast {
namespace {

// The key maths is exact enough for this many cells per axis (see the
// header): the error of u stays below 2^14 * 2^-23 = 2^-9 cells.
constexpr double MAX_CELLS_PER_AXIS = 16384.0;
// Sides and boxes far inside the f32 range, so that inv and every u are
// normal numbers whose relative rounding is all there is.
constexpr double SMALLEST = 0x1p-100, LARGEST = 0x1p100;
// Whatever the rounding of inv and of the keys: a bound on the difference
// of the u values of two points whose offset is below `reach`.
inline double u_gap(double reach, float inv) {
    return reach * static_cast<double>(inv) * (1.0 + 0x1p-20) + 0x1p-7;
}

}  // namespace

Box finite_box(const float* xs, const float* ys, std::size_t count) {
    // Four lanes at a time (the arrays are padded with NaN to a multiple of
    // four): a non-finite point takes part as +inf in the minima and -inf in
    // the maxima, which changes nothing.
    const f4 inf = splat(__builtin_inff()), ninf = splat(-__builtin_inff());
    const f4 big = splat(FLT_MAX);
    const i4 magnitude = splat(0x7fffffff);
    f4 min_x = inf, max_x = ninf, min_y = inf, max_y = ninf;
    i4 finite = {0, 0, 0, 0};
    for (std::size_t k = 0; k < count; k += 4) {
        const f4 x = load4(xs + k), y = load4(ys + k);
        const i4 lane = {0, 1, 2, 3};
        const i4 inside = lane < splat(static_cast<std::int32_t>(count - k < 4 ? count - k : 4));
        const i4 ok = ((f4)((i4)x & magnitude) <= big) & ((f4)((i4)y & magnitude) <= big) & inside;
        finite -= ok;
        const f4 lo_x = ok ? x : inf, hi_x = ok ? x : ninf;
        const f4 lo_y = ok ? y : inf, hi_y = ok ? y : ninf;
        min_x = lo_x < min_x ? lo_x : min_x;
        max_x = hi_x > max_x ? hi_x : max_x;
        min_y = lo_y < min_y ? lo_y : min_y;
        max_y = hi_y > max_y ? hi_y : max_y;
    }
    return fold_lanes(min_x, max_x, min_y, max_y, finite);
}

bool CellGrid::plan(const Box& b, double reach, double spread, double cells_per_point) {
    box = b;
    if (b.finite == 0) return false;
    const double n = static_cast<double>(b.finite);
    const double w = static_cast<double>(b.max_x) - b.min_x;
    const double h = static_cast<double>(b.max_y) - b.min_y;
    if (!(w <= LARGEST && h <= LARGEST)) return false;
    if (!(reach >= SMALLEST && reach <= LARGEST)) return false;
    const double budget = std::max(16.0, cells_per_point * n);

    double s = reach * (1.0 + 1.0 / 32.0);
    if (spread > 0.0) s = std::max(s, std::sqrt(std::max(w, s) * std::max(h, s) * spread / n));
    s = std::max({s, w / (MAX_CELLS_PER_AXIS - 2.0), h / (MAX_CELLS_PER_AXIS - 2.0)});
    for (;;) {
        const double cx = std::floor(w / s) + 1.0;
        const double cy = std::floor(h / s) + 1.0;
        const float f = static_cast<float>(1.0 / s);  // s is within [2^-100, 2^115]
        if (cx * cy <= budget && cx < MAX_CELLS_PER_AXIS && cy < MAX_CELLS_PER_AXIS &&
            u_gap(reach, f) < 1.0) {
            columns = static_cast<std::uint32_t>(cx);
            rows = static_cast<std::uint32_t>(cy);
            inv = f;
            break;
        }
        s *= 1.25;
    }
    side = 1.0 / static_cast<double>(inv);
    x0 = b.min_x;
    y0 = b.min_y;
    x1 = b.max_x;
    y1 = b.max_y;
    top_col = static_cast<float>(columns - 1);
    top_row = static_cast<float>(rows - 1);
    stride = columns + 2;
    return true;
}

std::uint32_t CellGrid::span(double reach) const {
    const double k = std::floor(u_gap(reach, inv)) + 1.0;
    return k < static_cast<double>(stride) ? static_cast<std::uint32_t>(k) : stride;
}

namespace {

// Each point's cell key into g.key_of (room for count + 4), `cells` for a
// point with a non-finite coordinate; returns the keys.
template <bool GATHER>
std::uint32_t* stage_keys(CellGrid& g, const float* xs, const float* ys, const std::uint32_t* ids,
                          std::size_t count, std::size_t cells) {
    reserve_big(g.key_of, count + 4);
    g.key_of.resize(count + 4);
    std::uint32_t* const key = g.key_of.data();
    const std::uint32_t spare = static_cast<std::uint32_t>(cells);
    if constexpr (GATHER) {
        // The positions a block at a time, NaN past the last of the block.
        constexpr std::size_t BLOCK = 1024;
        float bx[BLOCK + 4], by[BLOCK + 4];
        for (std::size_t k = 0; k < count; k += BLOCK) {
            const std::size_t n = count - k < BLOCK ? count - k : BLOCK;
            for (std::size_t i = 0; i < n; ++i) {
                bx[i] = xs[ids[k + i]];
                by[i] = ys[ids[k + i]];
            }
            for (std::size_t i = n; i < n + 4; ++i) bx[i] = by[i] = __builtin_nanf("");
            g.keys(bx, by, n, g.stride, g.stride, spare, key + k);
        }
    } else {
        g.keys(xs, ys, count, g.stride, g.stride, spare, key);
    }
    return key;
}

// From this many points on a fill goes by bands (unless forced): the
// counters and slots of a direct fill then spread over more than the
// caches hold. Bands of at least 2^12 cells. Both choose speed only
// (exactness rule 6).
constexpr std::size_t BANDED_MIN = std::size_t{1} << 17;
constexpr unsigned BAND_SHIFT_MIN = 12;
// At most 64 bands; a forced banded road takes bands of 8 cells, so that
// many meet on a small grid.
constexpr std::size_t MAX_BANDS = 64;
constexpr unsigned FORCED_BAND_SHIFT = 3;

}  // namespace

template <bool GATHER>
void CellGrid::fill_from(const float* xs, const float* ys, const std::uint32_t* ids,
                         std::size_t count) {
    const std::size_t cells = static_cast<std::size_t>(stride) * (rows + 2);
    std::uint32_t* const key = stage_keys<GATHER>(*this, xs, ys, ids, count, cells);
    // b[c + 2] counts cell c; after the prefix sum b[c + 1] is where cell c
    // begins, and the scatter moves it to where cell c ends, which is where
    // c + 1 begins.
    reserve_big(bound, cells + 3);
    bound.assign(cells + 3, 0);
    std::uint32_t* const b = bound.data();
    // Large worlds: the counters, like the records below, are fetched early.
    constexpr std::size_t AHEAD = 16;
    const bool far = count > 32768;
    asking_ahead_if(
        far, [&](auto ask) __attribute__((always_inline)) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < count; ++k) {
                if constexpr (decltype(ask)::value) {
                    if (k + AHEAD < count) __builtin_prefetch(b + key[k + AHEAD] + 2, 1);
                }
                ++b[key[k] + 2];
            }
        });
    running_sums(b + 2, cells, b[1]);
    const std::size_t n = b[cells + 1];  // the finite points
    px.resize(n);
    py.resize(n);
    reserve_big(pid, n + 16);
    pid.resize(n + 16);
    float* const ox = px.data();
    float* const oy = py.data();
    std::uint32_t* const oid = pid.data();
    const std::uint32_t spare_key = static_cast<std::uint32_t>(cells);
    // The scatter writes each point's input index, four bytes, to its slot
    // (the line it lands on is asked for ahead of time: the slot may move on
    // before then, it is only a hint); then one pass in slot order fetches
    // the positions and ids. Points gathered through ids take their ids
    // at once, which are where their positions are. A staged record per point, positions and id
    // together, takes 16 bytes more per point and is no faster.
    asking_ahead_if(
        far, [&](auto ask) __attribute__((always_inline)) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < count; ++k) {
                if constexpr (decltype(ask)::value) {
                    if (k + AHEAD < count) __builtin_prefetch(oid + b[key[k + AHEAD] + 1], 1);
                }
                const std::uint32_t c = key[k];
                if (c == spare_key) continue;
                oid[b[c + 1]++] = GATHER ? ids[k] : static_cast<std::uint32_t>(k);
            }
        });
    // Without ids, a point's input index is its id already.
    const std::uint32_t* const rename = GATHER ? nullptr : ids;
    const auto take = [&](auto renamed) __attribute__((always_inline)) {
        asking_ahead_if(
            far, [&](auto ask) __attribute__((always_inline)) {
#pragma GCC unroll 4
                for (std::size_t i = 0; i < n; ++i) {
                    if constexpr (decltype(ask)::value) {
                        if (i + AHEAD < n) {
                            __builtin_prefetch(xs + oid[i + AHEAD]);
                            __builtin_prefetch(ys + oid[i + AHEAD]);
                        }
                    }
                    const std::uint32_t k = oid[i];
                    ox[i] = xs[k];
                    oy[i] = ys[k];
                    if constexpr (decltype(renamed)::value) oid[i] = rename[k];
                }
            });
    };
    if (rename != nullptr) {
        take(std::true_type{});
    } else {
        take(std::false_type{});
    }
    std::fill(oid + n, oid + n + 16, NO_ID);
    bound.resize(cells + 1);
}

// The banded fill: the points are sorted by band (a band being the cells
// whose keys share all bits from `shift` on), each band's in input order,
// straight into the slots; then each band, copied aside, is sorted into its
// cells. Both sorts are stable, so every cell's points come in input order,
// as the direct fill leaves them. Each band's keys are found again from the
// positions it holds: the same maths on the same values, the same keys.
template <bool GATHER>
void CellGrid::fill_banded(const float* xs, const float* ys, const std::uint32_t* ids,
                           std::size_t count, unsigned shift) {
    const std::size_t cells = static_cast<std::size_t>(stride) * (rows + 2);
    const std::uint32_t spare_key = static_cast<std::uint32_t>(cells);
    const std::uint32_t* const key = stage_keys<GATHER>(*this, xs, ys, ids, count, cells);
    const std::size_t bands = ((cells - 1) >> shift) + 1;
    // end[j + 1] counts band j, the non-finite points go to end[bands + 1];
    // after the prefix sum end[j] is where band j begins, and the scatter
    // moves it to where band j ends.
    reserve_big(band_end, bands + 2);
    band_end.assign(bands + 2, 0);
    std::uint32_t* const end = band_end.data();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = key[k];
        ++end[c == spare_key ? bands + 1 : (c >> shift) + 1];
    }
    std::uint32_t widest = 0;
    for (std::size_t j = 1; j <= bands; ++j) {
        widest = std::max(widest, end[j]);
        end[j] += end[j - 1];
    }
    const std::size_t n = end[bands];  // the finite points
    px.resize(n);
    py.resize(n);
    reserve_big(pid, n + 16);
    pid.resize(n + 16);
    float* const ox = px.data();
    float* const oy = py.data();
    std::uint32_t* const oid = pid.data();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = key[k];
        if (c == spare_key) continue;
        const std::uint32_t at = end[c >> shift]++;
        const std::uint32_t from = GATHER ? ids[k] : static_cast<std::uint32_t>(k);
        ox[at] = xs[from];
        oy[at] = ys[from];
        oid[at] = GATHER || !ids ? from : ids[k];
    }
    std::fill(oid + n, oid + n + 16, NO_ID);

    // Then band by band, b[c + 1] becoming where cell c ends.
    reserve_big(bound, cells + 3);
    bound.resize(cells + 3);
    std::uint32_t* const b = bound.data();
    band_x.resize(widest);
    band_y.resize(widest);
    reserve_big(band_id, widest);
    band_id.resize(widest);
    reserve_big(band_key, std::size_t{widest} + 4);
    band_key.resize(std::size_t{widest} + 4);
    float* const tx = band_x.data();
    float* const ty = band_y.data();
    std::uint32_t* const tid = band_id.data();
    std::uint32_t* const tkey = band_key.data();
    b[0] = 0;
    std::uint32_t first = 0;  // where the band begins
    for (std::size_t j = 0; j < bands; ++j) {
        const std::uint32_t last = end[j];
        const std::uint32_t m = last - first;
        const std::size_t lo = j << shift;
        const std::size_t hi = std::min(cells, lo + (std::size_t{1} << shift));
        std::memcpy(tx, ox + first, std::size_t{m} * sizeof *tx);
        std::memcpy(ty, oy + first, std::size_t{m} * sizeof *ty);
        std::memcpy(tid, oid + first, std::size_t{m} * sizeof *tid);
        for (std::uint32_t i = m; i < m + 4; ++i) tx[i] = ty[i] = __builtin_nanf("");
        keys(tx, ty, m, stride, stride, spare_key, tkey);
        // As in the direct fill, over the band's cells alone: b[c + 2]
        // counts cell c, the prefix sum from b[lo + 1] = first makes b[c + 1]
        // where c begins, and the scatter moves it to where c ends. (What
        // the band before left in b[lo + 1] was a count it is done with.)
        std::fill(b + lo + 2, b + hi + 2, 0u);
        for (std::uint32_t i = 0; i < m; ++i) ++b[tkey[i] + 2];
        b[lo + 1] = first;
        if (hi >= lo + 2) running_sums(b + lo + 2, hi - lo - 1, b[lo + 1]);
        for (std::uint32_t i = 0; i < m; ++i) {
            const std::uint32_t at = b[tkey[i] + 1]++;
            ox[at] = tx[i];
            oy[at] = ty[i];
            oid[at] = tid[i];
        }
        first = last;
    }
    bound.resize(cells + 1);
}

namespace {
bool banded(std::size_t count) {
    const FillRoad road = roads().fill;
    return road == FillRoad::Banded || (road == FillRoad::Auto && count >= BANDED_MIN);
}
}  // namespace

unsigned band_shift(std::size_t cells, unsigned min_shift) {
    if (roads().fill == FillRoad::Banded) return FORCED_BAND_SHIFT;
    unsigned shift = min_shift;
    while (((cells - 1) >> shift) + 1 > MAX_BANDS) ++shift;
    return shift;
}

void CellGrid::fill(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count) {
    if (banded(count)) {
        fill_banded<false>(
            xs, ys, ids, count,
            band_shift(static_cast<std::size_t>(stride) * (rows + 2), BAND_SHIFT_MIN));
    } else {
        fill_from<false>(xs, ys, ids, count);
    }
}

void CellGrid::fill_gathered(const float* xs, const float* ys, const std::uint32_t* ids,
                             std::size_t count) {
    if (banded(count)) {
        fill_banded<true>(
            xs, ys, ids, count,
            band_shift(static_cast<std::size_t>(stride) * (rows + 2), BAND_SHIFT_MIN));
    } else {
        fill_from<true>(xs, ys, ids, count);
    }
}

}  // namespace sim::fast
