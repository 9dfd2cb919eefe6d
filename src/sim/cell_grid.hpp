// A uniform grid of square cells over a box, filled by a counting sort: the
// points of one cell are contiguous and in ascending id order, and the cells
// of one row are contiguous too, so a run of adjacent cells of a row is one
// slot range.
//
// Cell coordinates are computed in double precision from finite f32 values
// inside the box, and clamped before any conversion to an integer. Callers
// choose the cell side from a bound on the offsets of the pairs they look
// for, times a margin far above the double rounding of the cell maths, so a
// pair they look for always lies in the same or adjacent cells.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::fast {

struct Box {
    float min_x, max_x, min_y, max_y;
    std::size_t finite;  // how many points have both coordinates finite
};

// The box of the finite points among count (x, y) pairs; both arrays may
// be read up to the next multiple of four.
Box finite_box(const float* xs, const float* ys, std::size_t count);

struct CellGrid {
    Box box{};
    double x0 = 0.0, y0 = 0.0;
    double side = 0.0, inv_side = 0.0;
    std::uint32_t nx = 0, ny = 0;
    // Cell c = row * nx + column holds slots [bound[c], bound[c + 1]).
    std::vector<std::uint32_t> bound;
    // The points in slot order; px and py carry PAD NaN entries past the
    // end, so that vector loads of a slot range may run over it.
    std::vector<float> px, py;
    std::vector<std::uint32_t> pid;
    std::vector<std::uint32_t> cell_of;  // staging, per input point

    static constexpr std::size_t PAD = 8;

    // Chooses the cell side for the points of `box`: at least `min_side`
    // (finite, positive); with `spread` > 0, at least the side at which a
    // cell holds about spread² points; and large enough that there are at
    // most about two cells per point.
    void plan(const Box& box, double min_side, double spread);

    // Counting sort of the finite points among the inputs (ascending ids:
    // ids[k], or k itself when ids is null) into the planned cells.
    void fill(const float* xs, const float* ys, const std::uint32_t* ids, std::size_t count);

    std::uint32_t column(double x) const { return clamp_cell((x - x0) * inv_side, nx); }
    std::uint32_t row(double y) const { return clamp_cell((y - y0) * inv_side, ny); }

    std::uint32_t begin_of(std::uint32_t r, std::uint32_t c) const { return bound[r * nx + c]; }
    std::uint32_t end_of(std::uint32_t r, std::uint32_t c) const { return bound[r * nx + c + 1]; }

private:
    // u is never NaN here; an infinite u clamps like any other.
    static std::uint32_t clamp_cell(double u, std::uint32_t n) {
        const double top = static_cast<double>(n - 1);
        u = u > 0.0 ? u : 0.0;
        u = u < top ? u : top;
        return static_cast<std::uint32_t>(u);
    }
};

}  // namespace sim::fast
