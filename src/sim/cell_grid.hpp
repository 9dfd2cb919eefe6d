// A uniform grid of square cells over a box, filled by a counting sort: the
// points of one cell are contiguous and in ascending id order, and the cells
// of one row are contiguous too, so a 3-cell run of a row is one slot range.
//
// Cell coordinates are computed in double precision from finite f32 values
// that lie inside the box, and clamped before any conversion to an integer.
// The cell side is the reach times (1 + 1/256): a pair that passes an f32
// distance test against the reach is closer than (1 + 2^-22) times the reach,
// far below one cell side even after the double rounding of the cell maths,
// so such a pair always lies in the same or adjacent cells.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::fast {

struct Box {
    float min_x, max_x, min_y, max_y;
};

struct CellGrid {
    double x0 = 0.0, y0 = 0.0;
    double side = 0.0, inv_side = 0.0;
    std::uint32_t nx = 0, ny = 0;
    // Cell c = row * nx + column holds slots [bound[c], bound[c + 1]).
    std::vector<std::uint32_t> bound;
    // The points in slot order.
    std::vector<float> px, py;
    std::vector<std::uint32_t> pid;

    // Staging: the points to insert, in ascending id order.
    std::vector<float> in_x, in_y;
    std::vector<std::uint32_t> in_id, in_cell;
    Box box{};

    void clear_input() {
        in_x.clear();
        in_y.clear();
        in_id.clear();
        box = Box{__builtin_inff(), -__builtin_inff(), __builtin_inff(), -__builtin_inff()};
    }
    // Only finite points may be added.
    void add(std::uint32_t id, float x, float y) {
        in_x.push_back(x);
        in_y.push_back(y);
        in_id.push_back(id);
        box.min_x = x < box.min_x ? x : box.min_x;
        box.max_x = x > box.max_x ? x : box.max_x;
        box.min_y = y < box.min_y ? y : box.min_y;
        box.max_y = y > box.max_y ? y : box.max_y;
    }
    std::size_t size() const { return in_id.size(); }

    // Chooses the cell side: at least `min_side` (finite, positive), larger
    // when the points are sparse (`spread` cells per point side) or the box
    // would need more cells than `cells_per_point` per point.
    void plan(double min_side, double spread);
    // Counting sort of the staged points into the cells.
    void fill();

    // Cell column/row of a coordinate, clamped to the grid; `v` may be any
    // double, infinite included (never NaN).
    std::uint32_t column(double x) const { return clamp_cell((x - x0) * inv_side, nx); }
    std::uint32_t row(double y) const { return clamp_cell((y - y0) * inv_side, ny); }

    std::uint32_t begin_of(std::uint32_t r, std::uint32_t c) const { return bound[r * nx + c]; }
    std::uint32_t end_of(std::uint32_t r, std::uint32_t c) const { return bound[r * nx + c + 1]; }

private:
    static std::uint32_t clamp_cell(double u, std::uint32_t n) {
        if (!(u >= 1.0)) return 0;  // also -inf
        const double top = static_cast<double>(n - 1);
        if (u >= top) return n - 1;
        return static_cast<std::uint32_t>(u);
    }
};

}  // namespace sim::fast
