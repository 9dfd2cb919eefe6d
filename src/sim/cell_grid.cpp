#include "cell_grid.hpp"

#include "simd.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sim::fast {
namespace {

// Enough cells that a sparse world finds few candidates per point, few
// enough that the histogram stays within the size of the points themselves.
constexpr double CELLS_PER_POINT = 2.0;

inline bool finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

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

void CellGrid::plan(const Box& b, double min_side, double spread) {
    box = b;
    const double n = static_cast<double>(b.finite);
    x0 = b.min_x;
    y0 = b.min_y;
    const double w = static_cast<double>(b.max_x) - x0;
    const double h = static_cast<double>(b.max_y) - y0;
    const double budget = std::max(16.0, CELLS_PER_POINT * n);

    double s = min_side;
    if (spread > 0.0 && n > 0) s = std::max(s, spread * std::sqrt(std::max(w, s) * std::max(h, s) / n));
    // No axis may have more cells than the budget; then the side grows until
    // the product fits as well (a few rounds at most).
    s = std::max({s, w / budget, h / budget});
    for (;;) {
        const double cx = std::floor(w / s) + 1.0;
        const double cy = std::floor(h / s) + 1.0;
        if (cx * cy <= budget) {
            nx = static_cast<std::uint32_t>(cx);
            ny = static_cast<std::uint32_t>(cy);
            break;
        }
        s *= 1.25;
    }
    side = s;
    inv_side = 1.0 / s;
}

void CellGrid::fill(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count) {
    const std::size_t cells = static_cast<std::size_t>(nx) * ny;
    const std::uint32_t columns = nx;
    cell_of.resize(count);
    std::uint32_t* const cell = cell_of.data();
    // b[c + 2] counts cell c; after the prefix sum b[c + 1] is where cell c
    // begins, and the scatter moves it to where cell c ends, which is where
    // c + 1 begins.
    bound.assign(cells + 3, 0);
    std::uint32_t* const b = bound.data();
    // Cell numbers first, without branches (a non-finite point is given the
    // spare cell `cells`, which is never read), then the histogram.
    const double left = x0, bottom = y0, inv = inv_side;
    const double right_col = static_cast<double>(nx - 1), top_row = static_cast<double>(ny - 1);
    const std::uint32_t spare = static_cast<std::uint32_t>(cells);
    for (std::size_t k = 0; k < count; ++k) {
        const float x = xs[k], y = ys[k];
        const bool ok = finite_point(x, y);
        // A non-finite coordinate is replaced before any arithmetic.
        double u = ((ok ? x : 0.0f) - left) * inv;
        double v = ((ok ? y : 0.0f) - bottom) * inv;
        u = u > 0.0 ? u : 0.0;
        u = u < right_col ? u : right_col;
        v = v > 0.0 ? v : 0.0;
        v = v < top_row ? v : top_row;
        const std::uint32_t c = static_cast<std::uint32_t>(v) * columns + static_cast<std::uint32_t>(u);
        cell[k] = ok ? c : spare;
    }
    for (std::size_t k = 0; k < count; ++k) ++b[cell[k] + 2];
    for (std::size_t c = 2; c < cells + 2; ++c) b[c] += b[c - 1];
    const std::size_t n = b[cells + 1];  // the finite points
    px.resize(n + PAD);
    py.resize(n + PAD);
    pid.resize(n);
    float* const ox = px.data();
    float* const oy = py.data();
    std::uint32_t* const oid = pid.data();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t c = cell[k];
        if (c == spare) continue;
        const std::uint32_t slot = b[c + 1]++;
        ox[slot] = xs[k];
        oy[slot] = ys[k];
        oid[slot] = ids ? ids[k] : static_cast<std::uint32_t>(k);
    }
    std::fill(px.begin() + static_cast<std::ptrdiff_t>(n), px.end(), __builtin_nanf(""));
    std::fill(py.begin() + static_cast<std::ptrdiff_t>(n), py.end(), __builtin_nanf(""));
    bound.resize(cells + 1);
}

}  // namespace sim::fast
