// The records of the simulation core: actors, a world, and a world together
// with the five parameters every step of it uses.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "rng.hpp"

namespace sim {

enum class ActorState : std::uint8_t {
    Normal = 0,     // never infected; the only state a step can infect
    Infected = 1,   // infected by a step; final; infects nobody
    Spreading = 2,  // an initial spreader; final; the only source
};

struct Actor {
    std::uint64_t id;  // always equal to the actor's index in `actors`
    float x, y;        // map units
    float vx, vy;      // map units per step
    ActorState state;

    bool operator==(const Actor&) const = default;
};

// 2π rounded to single precision.
inline constexpr float TWO_PI = 6.2831855f;

struct World {
    std::vector<Actor> actors;
    // Ids of the actors still Normal, strictly ascending.
    std::vector<std::uint64_t> normal_ids;

    // Builds a world on a shuffled grid of start points (`new` is reserved
    // in C++, hence the underscore). Internal failures: a zero spacing, more
    // actors than grid points, an impossible actor array, an unseedable
    // generator. Storage that cannot be had throws std::bad_alloc.
    static World new_(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                      std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

    // One step: move and bounce, steer apart, infect.
    void tick(float map_size, float infection_radius, float p, float distance,
              float actor_speed, Rng& rng);

    bool operator==(const World&) const = default;
};

struct Simulation {
    World world;
    std::int32_t map_size;
    float p;
    float infection_radius;
    float distance;
    float actor_speed;

    // One lone step, however it ends: the step's scratch beyond a small
    // cache is released before it returns.
    void tick(Rng& rng);
};

// The single-precision square root of x*x + y*y, every operation in f32.
inline float vector_length(float x, float y) {
    const float xx = x * x;
    const float yy = y * y;
    return std::sqrt(xx + yy);
}

struct Vec2 {
    float x, y;
};

// A zero length leaves the vector as it is; a NaN length counts as non-zero.
inline Vec2 normalize_vector(float x, float y) {
    const float l = vector_length(x, y);
    if (l == 0.0f) return {x, y};
    return {x / l, y / l};
}

}  // namespace sim
