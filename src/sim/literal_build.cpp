#include "literal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "failure.hpp"

namespace sim::literal {
namespace {

struct Point {
    float x, y;
};

// How many non-negative multiples of `step` lie below `map_size`, counted
// without forming any multiple that could wrap around.
std::uint64_t coordinate_count(std::int32_t map_size, std::uint64_t step) {
    if (map_size <= 0) return 0;
    return (static_cast<std::uint64_t>(map_size) - 1) / step + 1;
}

std::vector<Point> build_grid(std::uint64_t count, std::uint64_t step) {
    // count is at most 2^31, so count² fits; its size in bytes may not.
    const std::uint64_t points = count * count;
    std::vector<Point> grid;
    if (points > grid.max_size()) throw std::bad_alloc();
    grid.reserve(points);
    for (std::uint64_t i = 0; i < count; ++i) {
        const float a = static_cast<float>(i * step);
        for (std::uint64_t j = 0; j < count; ++j) {
            grid.push_back({a, static_cast<float>(j * step)});
        }
    }
    return grid;
}

}  // namespace

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng) {
    if (initial_distance == 0) fail("assertion failed: step != 0");

    std::vector<Point> grid =
        build_grid(coordinate_count(map_size, initial_distance), initial_distance);
    const std::uint64_t g = grid.size();

    rng.ready();
    for (std::uint64_t i = g > 0 ? g - 1 : 0; i >= 1; --i) {
        const std::uint64_t j = rng.uniform_upto(i);
        std::swap(grid[i], grid[j]);
    }
    grid.resize(std::min(n_pop, g));

    if (n_pop > std::numeric_limits<std::uint64_t>::max() / ACTOR_ROOM_BYTES)
        fail("capacity overflow");

    World world;
    // More actors than points can never be built: room for the ones that fit
    // is enough to reach the bounds failure that says so.
    world.actors.reserve(std::min(n_pop, g));
    for (std::uint64_t i = 0; i < n_pop; ++i) {
        const float theta = rng.next_unit() * TWO_PI;
        const Point at = checked(grid, i);
        world.actors.push_back(Actor{
            .x = at.x,
            .y = at.y,
            .vx = std::cos(theta) * actor_speed,
            .vy = std::sin(theta) * actor_speed,
            .state = i < n_spreading ? ActorState::Spreading : ActorState::Normal,
        });
    }

    world.normal_ids.reserve(n_pop > n_spreading ? n_pop - n_spreading : 0);
    for (std::uint64_t id = 0; id < world.actors.size(); ++id) {
        if (world.actors[id].state == ActorState::Normal) world.normal_ids.push_back(id);
    }
    return world;
}

}  // namespace sim::literal
