// A uniform grid of square cells over a box, filled by a counting sort: the
// points of one cell are contiguous and in ascending id order, and the cells
// of one row are contiguous too, so a run of adjacent cells of a row is one
// slot range.
//
// The grid is padded: an empty column on either side of every row and an
// empty row below and above, so that the 3 x 3 cells around any real cell
// are valid cells and no run of cells wraps into another row.
//
// Cell numbers are computed in f32, u = fl(fl(x - x0) * inv), from finite
// coordinates clamped into the box, and clamped again before any conversion
// to an integer. Rounding is monotone, so u never decreases as x grows, and
// with at most 2^14 cells per axis the error of u is below 2^-9 cells. The
// planner picks the cell side so that any two points whose offset stays
// below the caller's bound get u values less than one cell apart, hence
// land in the same or adjacent cells (the check is done on the f32 inv that
// the keys use, not on the ideal side).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include "padded.hpp"
#include "simd.hpp"

namespace sim::fast {

struct Box {
    float min_x, max_x, min_y, max_y;
    std::size_t finite;  // how many points have both coordinates finite
};

// Folds the four lanes of a box search into one box.
inline Box fold_lanes(const f4& min_x, const f4& max_x, const f4& min_y, const f4& max_y,
                      const i4& finite) {
    Box b{min_x[0], max_x[0], min_y[0], max_y[0], 0};
    for (int l = 0; l < 4; ++l) {
        b.min_x = std::min(b.min_x, min_x[l]);
        b.max_x = std::max(b.max_x, max_x[l]);
        b.min_y = std::min(b.min_y, min_y[l]);
        b.max_y = std::max(b.max_y, max_y[l]);
        b.finite += static_cast<std::size_t>(finite[l]);
    }
    return b;
}

// The box of the finite points among count (x, y) pairs; both arrays may
// be read up to the next multiple of four.
Box finite_box(const float* xs, const float* ys, std::size_t count);

// The bands of a sort by bands of cells over keys below `cells`: keys that
// share every bit from the returned shift on share a band. At least
// `min_shift`, and no more than 64 bands; under a forced banded road,
// bands of 8 cells.
unsigned band_shift(std::size_t cells, unsigned min_shift);

struct CellGrid {
    Box box{};
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box the cells cover
    float inv = 0;                         // cells per map unit
    float top_col = 0, top_row = 0;        // columns - 1 and rows - 1, as f32
    double side = 0;                       // 1 / inv
    std::uint32_t columns = 0, rows = 0;   // real cells per axis
    std::uint32_t stride = 0;              // columns + 2: the padded row length
    // Cell key (row + 1) * stride + column (real rows 0..rows-1, real
    // columns 1..columns; the rows below and above and the columns 0 and
    // columns + 1 stay empty) holds slots [bound[key], bound[key + 1]).
    BigVector<std::uint32_t> bound;
    // The points in slot order: positions and ids as padded arrays, so that
    // vector loads of a slot range may run over its end (the ids past the
    // last slot read as NO_ID).
    static constexpr std::uint32_t NO_ID = 0xffffffffu;
    PaddedFloats px, py;
    BigVector<std::uint32_t> pid;
    BigVector<std::uint32_t> key_of;  // staging, per input point
    // The banded fill's staging: one band's points, and the bands' slots.
    PaddedFloats band_x, band_y;
    BigVector<std::uint32_t> band_id, band_key, band_end;

    // The key of real cell (row, column).
    std::uint32_t key(std::uint32_t row, std::uint32_t col) const {
        return (row + 1) * stride + col;
    }
    // Points in the grid.
    std::uint32_t points() const { return static_cast<std::uint32_t>(px.size()); }

    // Bytes of storage the grid holds (capacities, not sizes).
    std::size_t footprint() const noexcept {
        return bound.capacity() * sizeof(std::uint32_t) + px.footprint() + py.footprint() +
               pid.capacity() * sizeof(std::uint32_t) + key_of.capacity() * sizeof(std::uint32_t) +
               band_x.footprint() + band_y.footprint() +
               (band_id.capacity() + band_key.capacity() + band_end.capacity()) *
                   sizeof(std::uint32_t);
    }

    // Chooses the cells for the points of `box` (at least one finite):
    // side at least `reach` times a margin, so that a pair of points with
    // |dx| and |dy| below `reach` lies in the same or adjacent cells; with
    // `spread` > 0, about one cell per spread points or fewer; never more
    // than about two cells per point. False when no f32 grid can serve (a
    // box or reach outside the range the key maths is exact enough for).
    // `cells_per_point` raises the cap on cells (a sieve of single bits can
    // afford many more cells than the counting sort).
    bool plan(const Box& box, double reach, double spread, double cells_per_point = 2.0);

    // How many cells either way a query must look so that every point with
    // |dx| and |dy| below `reach` from the query point is covered.
    std::uint32_t span(double reach) const;

    // Counting sort of the finite points among the inputs (ascending ids:
    // ids[k], or k itself when ids is null) into the planned cells.
    void fill(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count);
    // The same for the points (xs[ids[k]], ys[ids[k]]), ids[k] ascending:
    // no copy of their positions is made.
    void fill_gathered(const float* xs, const float* ys, const std::uint32_t* ids,
                       std::size_t count);

    // The key first + row * row_stride + column (column 1..columns) of each of
    // count points (xs, ys readable up to the next multiple of four; keys
    // written up to there too), `spare` for a point with a non-finite
    // coordinate.
    // (Always inlined, so that it takes the instructions of its caller;
    // WIDE where that is a wide kernel, which takes eight lanes at a time.)
    template <bool WIDE = false>
    __attribute__((always_inline)) void keys(const float* xs, const float* ys, std::size_t count,
                                             std::uint32_t row_stride, std::uint32_t first,
                                             std::uint32_t spare, std::uint32_t* out) const;

    // The real column (1..columns) and row (0..rows-1) of a finite point, clamped
    // into the box first: the same maths as the keys of `fill`.
    std::uint32_t column(float x) const { return cell(x, x0, x1, top_col) + 1; }
    std::uint32_t row(float y) const { return cell(y, y0, y1, top_row); }

private:
    template <bool GATHER>
    void fill_from(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count);
    template <bool GATHER>
    void fill_banded(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count,
                     unsigned shift);
    std::uint32_t cell(float v, float lo, float hi, float top) const {
        v = v > lo ? v : lo;
        v = v < hi ? v : hi;
        float u = (v - lo) * inv;
        u = u < top ? u : top;
        return static_cast<std::uint32_t>(u);
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <bool WIDE>
inline void CellGrid::keys(const float* xs, const float* ys, std::size_t count,
                           std::uint32_t row_stride, std::uint32_t first, std::uint32_t spare_key,
                           std::uint32_t* key) const {
    // Eight at a time in a wide kernel (one AVX register; elsewhere the
    // baseline build splits eight lanes worse than it does four), then
    // four (the inputs are padded to a multiple of four); a non-finite
    // point's coordinates are replaced before any arithmetic.

    // The lanes of a run from k on, `step` at a time, up to `end`.
    const auto run = [&]<class F, class I>(std::size_t k, std::size_t step, std::size_t end)
        __attribute__((always_inline)) {
        constexpr int L = sizeof(F) / sizeof(float);
        F lo_x, lo_y, inv_l, big, top_c, top_r;
        I magnitude, base, stride, spare;
        for (int j = 0; j < L; ++j) {
            lo_x[j] = x0;
            lo_y[j] = y0;
            inv_l[j] = inv;
            big[j] = FLT_MAX;
            top_c[j] = top_col;
            top_r[j] = top_row;
            magnitude[j] = 0x7fffffff;
            base[j] = static_cast<std::int32_t>(first + 1);
            stride[j] = static_cast<std::int32_t>(row_stride);
            spare[j] = static_cast<std::int32_t>(spare_key);
        }
        for (; k + step <= end; k += L) {
            F x, y;
            std::memcpy(&x, xs + k, sizeof x);
            std::memcpy(&y, ys + k, sizeof y);
            const I ok = ((F)((I)x & magnitude) <= big) & ((F)((I)y & magnitude) <= big);
            const F u0 = ((ok ? x : lo_x) - lo_x) * inv_l;
            const F v0 = ((ok ? y : lo_y) - lo_y) * inv_l;
            const F u = u0 < top_c ? u0 : top_c;
            const F v = v0 < top_r ? v0 : top_r;
            const I c = __builtin_convertvector(u, I) + base;
            const I r = __builtin_convertvector(v, I);
            const I kk = ok ? r * stride + c : spare;
            std::memcpy(key + k, &kk, sizeof kk);
        }
        return k;
    };
    const std::size_t k = WIDE ? run.template operator()<f8, i8>(0, 8, count) : 0;
    run.template operator()<f4, i4>(k, 1, count);
}
#pragma GCC diagnostic pop

}  // namespace sim::fast
