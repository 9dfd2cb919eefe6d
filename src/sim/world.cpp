/*
 * Building and stepping a world are handed straight to the fast engine; a simulation's step also
 * trims the engine's scratch afterwards.
 */
#include "world.hpp"

#include "engine.hpp"

namespace sim {

World World::new_(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                  std::int32_t map_size, std::uint64_t initial_distance, Rng& rng) {
    return fast::new_world(n_pop, n_spreading, actor_speed, map_size, initial_distance, rng);
}

void World::tick(float map_size, float infection_radius, float p, float distance,
                 float actor_speed, Rng& rng) {
    fast::tick(*this, map_size, infection_radius, p, distance, actor_speed, rng);
}

void Simulation::tick(Rng& rng) {
    // Trimming from a destructor makes it run after the step, even when an exception from the step
    // unwinds through here.
    struct Trim {
        ~Trim() { fast::trim_scratch(); }
    } trim;
    world.tick(static_cast<float>(map_size), infection_radius, p, distance, actor_speed, rng);
}

}  // namespace sim
