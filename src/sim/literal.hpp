// The literal transcription of building a world and of one step: every pair
// tested, every search linear. It is the reference the engine must match bit
// for bit, draw for draw.
#pragma once

#include "world.hpp"

namespace sim::literal {

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

// Phase 2 alone: every ordered pair tested, sums in ascending id.
void steer_apart(std::vector<Actor>& actors, float distance, float actor_speed);

void tick(World& world, const StepParams& params, Rng& rng);

}  // namespace sim::literal
