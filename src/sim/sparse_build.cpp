// Building a world from a sparse selection of grid points: time and storage
// grow with n_pop, not with the number of grid points G. The actors take a
// uniformly random ordered selection of n_pop distinct points (the first
// n_pop entries of a random permutation of the G point indices, as the
// literal shuffle gives), then one heading each. The failures and their
// order are the literal ones.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <unordered_map>

#include "big_array.hpp"
#include "engine.hpp"
#include "failure.hpp"

namespace sim::fast {
namespace {

// How many non-negative multiples of `step` lie below `map_size`, counted
// without forming any multiple that could wrap around.
std::uint64_t coordinate_count(std::int32_t map_size, std::uint64_t step) {
    if (map_size <= 0) return 0;
    return (static_cast<std::uint64_t>(map_size) - 1) / step + 1;
}

template <class T>
void reserve_or_throw(std::vector<T>& v, std::uint64_t n) {
    reserve_big(v, static_cast<std::size_t>(n));
}

// The one index of [i, g) that the forward Fisher–Yates step i swaps with.
std::uint64_t partner(std::uint64_t i, std::uint64_t g, Rng& rng) {
    const std::uint64_t span = g - 1 - i;
    return span == 0 ? i : i + rng.uniform_upto(span);
}

// A permutation kept whole pays when it is not much larger than the actors.
constexpr std::uint64_t DENSE_FACTOR = 4;

}  // namespace

namespace {

// The permutation in the narrowest index that holds every grid point: it
// is the largest array of a build, up to four times the actors.
template <class Index>
std::vector<std::uint64_t> select_dense_as(std::uint64_t n, std::uint64_t g, Rng& rng) {
    std::vector<Index> perm;
    reserve_or_throw(perm, g);
    perm.resize(g);
    std::iota(perm.begin(), perm.end(), Index{0});
    for (std::uint64_t i = 0; i < n; ++i) std::swap(perm[i], perm[partner(i, g, rng)]);
    std::vector<std::uint64_t> picks;
    reserve_or_throw(picks, n);
    picks.assign(perm.begin(), perm.begin() + static_cast<std::ptrdiff_t>(n));
    return picks;
}

}  // namespace

std::vector<std::uint64_t> select_dense(std::uint64_t n, std::uint64_t g, Rng& rng) {
    return g <= std::uint64_t{1} << 32 ? select_dense_as<std::uint32_t>(n, g, rng)
                                       : select_dense_as<std::uint64_t>(n, g, rng);
}

std::vector<std::uint64_t> select_hashed(std::uint64_t n, std::uint64_t g, Rng& rng) {
    std::vector<std::uint64_t> picks;
    reserve_or_throw(picks, n);
    // The virtual permutation holds k at index k unless a swap moved
    // something else there; only those entries are stored. Index i is never
    // read again after step i, so only index j is written.
    std::unordered_map<std::uint64_t, std::uint64_t> moved;
    moved.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 24)));
    auto at = [&](std::uint64_t k) {
        const auto it = moved.find(k);
        return it == moved.end() ? k : it->second;
    };
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t j = partner(i, g, rng);
        const std::uint64_t here = at(i);
        picks.push_back(at(j));
        if (j != i) moved[j] = here;
    }
    return picks;
}

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng) {
    if (initial_distance == 0) fail("assertion failed: step != 0");
    const std::uint64_t count = coordinate_count(map_size, initial_distance);
    // count is at most 2^31, so G fits.
    const std::uint64_t g = count * count;

    rng.ready();
    if (n_pop > std::numeric_limits<std::uint64_t>::max() / ACTOR_ROOM_BYTES)
        fail("capacity overflow");
    // The literal build finds this at actor G, after drawing its heading.
    if (n_pop > g) fail_index(g, g);

    const std::vector<std::uint64_t> picks =
        g / DENSE_FACTOR <= n_pop ? select_dense(n_pop, g, rng) : select_hashed(n_pop, g, rng);
    World world;
    reserve_or_throw(world.actors, n_pop);
    for (std::uint64_t i = 0; i < n_pop; ++i) {
        const float theta = rng.next_unit() * TWO_PI;
        // Point k of the grid is (C[k / |C|], C[k % |C|]).
        const std::uint64_t k = picks[i];
        world.actors.push_back(Actor{
            .x = static_cast<float>(k / count * initial_distance),
            .y = static_cast<float>(k % count * initial_distance),
            .vx = std::cos(theta) * actor_speed,
            .vy = std::sin(theta) * actor_speed,
            .state = i < n_spreading ? ActorState::Spreading : ActorState::Normal,
        });
    }

    reserve_or_throw(world.normal_ids, n_pop > n_spreading ? n_pop - n_spreading : 0);
    for (std::uint64_t id = 0; id < world.actors.size(); ++id) {
        if (world.actors[id].state == ActorState::Normal) world.normal_ids.push_back(id);
    }
    return world;
}

}  // namespace sim::fast
