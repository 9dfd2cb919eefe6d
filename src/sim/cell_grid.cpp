#include "cell_grid.hpp"

#include <algorithm>
#include <cmath>

namespace sim::fast {
namespace {

// Enough cells that a sparse world finds few candidates per point, few
// enough that the histogram stays within the size of the points themselves.
constexpr double CELLS_PER_POINT = 2.0;

}  // namespace

void CellGrid::plan(double min_side, double spread) {
    const std::size_t n = size();
    x0 = box.min_x;
    y0 = box.min_y;
    const double w = static_cast<double>(box.max_x) - x0;
    const double h = static_cast<double>(box.max_y) - y0;
    const double budget = std::max(16.0, CELLS_PER_POINT * static_cast<double>(n));

    double s = min_side;
    if (spread > 0.0 && n > 0) {
        // The side at which a cell holds about spread² points on average.
        s = std::max(s, spread * std::sqrt(std::max(w, s) * std::max(h, s) / static_cast<double>(n)));
    }
    // No axis may have more cells than the budget; then grow the side until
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

void CellGrid::fill() {
    const std::size_t n = size();
    const std::size_t cells = static_cast<std::size_t>(nx) * ny;
    in_cell.resize(n);
    // bound[c + 2] counts cell c; after the prefix sum bound[c + 1] is where
    // cell c begins, and the scatter moves it to where cell c ends, which is
    // where c + 1 begins.
    bound.assign(cells + 2, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t c = row(in_y[k]) * nx + column(in_x[k]);
        in_cell[k] = c;
        ++bound[c + 2];
    }
    for (std::size_t c = 2; c < cells + 2; ++c) bound[c] += bound[c - 1];
    px.resize(n);
    py.resize(n);
    pid.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t slot = bound[in_cell[k] + 1]++;
        px[slot] = in_x[k];
        py[slot] = in_y[k];
        pid[slot] = in_id[k];
    }
    bound.pop_back();
}

}  // namespace sim::fast
