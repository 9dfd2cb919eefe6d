#include "core.hpp"

#include "big_array.hpp"
#include "engine.hpp"
#include "step_parts.hpp"

namespace sim {

RunScratch::RunScratch() : scratch_(std::make_unique<fast::StepScratch>()) {}
RunScratch::~RunScratch() = default;

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng) {
    return fast::new_world(n_pop, n_spreading, actor_speed, map_size, initial_distance, rng);
}

void tick(World& world, const StepParams& params, RunScratch& scratch, Rng& rng) {
    fast::tick(world, params, rng, scratch.get());
}

Simulation copy_of(const Simulation& simulation) {
    const World& w = simulation.world;
    return Simulation{World{copy_big(w.actors), copy_big(w.normal_ids)}, simulation.params};
}

void tick(Simulation& simulation, Rng& rng) {
    struct Trim {
        ~Trim() { fast::trim_scratch(); }
    } trim;
    fast::tick(simulation.world, simulation.params, rng);
}

}  // namespace sim
