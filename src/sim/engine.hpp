// The fast engine: building a world from a sparse selection of grid points,
// and a step that finds neighbours through a grid of cells. Both leave what
// the literal transcription leaves (the step bit for bit and draw for draw;
// building with the same distribution and the same failures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world.hpp"

namespace sim::fast {

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

void tick(World& world, float map_size, float infection_radius, float p, float distance,
          float actor_speed, Rng& rng);

// A uniformly random ordered selection of n distinct indices of [0, g), the
// first n entries of a random permutation (n <= g). The dense form keeps the
// whole permutation, the hashed form only the displaced entries; both are
// public so that tests can check each one's distribution.
std::vector<std::uint64_t> select_dense(std::uint64_t n, std::uint64_t g, Rng& rng);
std::vector<std::uint64_t> select_hashed(std::uint64_t n, std::uint64_t g, Rng& rng);

// Which road each phase takes. `Auto` weighs the expected costs; the others
// exist so that tests can drive every road on small worlds. A forced grid is
// still refused where no grid can be built (an infinite reach). `Sieve`
// first finds, on a fine grid of single bits, the actors that may have a
// neighbour at all, then runs the grid road on those alone.
enum class SteerRoad : std::uint8_t { Auto, Grid, Exhaustive, Sieve };
enum class InfectRoad : std::uint8_t { Auto, Grid, Scan };

struct Roads {
    SteerRoad steer = SteerRoad::Auto;
    InfectRoad infect = InfectRoad::Auto;
    // False: the baseline x86-64 code even where wider instructions exist.
    bool wide = true;
};

// The calling thread's choice; Auto unless a test changes it.
Roads& roads() noexcept;

// Releases the calling thread's step scratch (kept between steps so that a
// batch run allocates only on its first steps).
void release_scratch() noexcept;

// A lone step (the module's `tick`) keeps the thread's scratch for the next
// one only while it holds at most this many bytes. The scratch takes about
// 64 bytes per actor with steering on, so worlds up to some 60,000 actors
// step without allocating, and a larger world's scratch goes back when its
// step ends instead of staying with the thread.
inline constexpr std::size_t SCRATCH_CACHE_BYTES = std::size_t{4} << 20;

// Bytes the calling thread's step scratch holds now.
std::size_t scratch_bytes() noexcept;

// Releases the calling thread's step scratch if it holds more than
// SCRATCH_CACHE_BYTES.
void trim_scratch() noexcept;

}  // namespace sim::fast
