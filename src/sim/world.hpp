// The records of the simulation core: actors, a world, the five values every
// step takes, and a world together with them. What operates on them is in
// core.hpp.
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

// An actor's id is its index in `actors`, and is held nowhere else: ids
// are never added, removed or reordered, so storing them would only put
// eight more bytes in every record that each step must move through the
// caches. 17 bytes used of 20.
struct Actor {
    float x, y;    // map units
    float vx, vy;  // map units per step
    ActorState state;

    bool operator==(const Actor&) const = default;
};

// Building reckons the room for n actors at this many bytes each, as for a
// record with a 64-bit id: "capacity overflow" stays the failure of the same
// n_pop whatever the record above takes.
inline constexpr std::uint64_t ACTOR_ROOM_BYTES = 32;

// 2π rounded to single precision.
inline constexpr float TWO_PI = 6.2831855f;

struct World {
    std::vector<Actor> actors;
    // Ids of the actors still Normal, strictly ascending.
    std::vector<std::uint64_t> normal_ids;

    bool operator==(const World&) const = default;
};

// The five values a step takes, in the order the step rule lists them.
// Build one with designated initializers, so that no two can be swapped
// unnoticed: StepParams{.map_size = ..., .infection_radius = ..., ...}.
struct StepParams {
    float map_size;          // both coordinates stay strictly inside (0, map_size)
    float infection_radius;  // a pair infects only when strictly closer
    float p;                 // chance per pair in reach and step
    float distance;          // separation radius; 0 (either sign): no steering
    float actor_speed;       // length of a steered velocity

    bool operator==(const StepParams&) const = default;
};

// A world with the values every step of it takes. The map size was signed
// 32-bit when the record was made; it is held as the f32 every step uses
// (rounded to nearest once, when the record is composed).
struct Simulation {
    World world;
    StepParams params;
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
