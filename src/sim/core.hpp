// What the Python shell calls: build a world, and step it. The fast engine
// (engine.hpp) serves both; the literal transcription (literal.hpp) is the
// reference it is tested against.
#pragma once

#include <cstdint>
#include <memory>

#include "rng.hpp"
#include "world.hpp"

namespace sim {

namespace fast {
struct StepScratch;
}

// The storage a run of steps reuses from one step to the next (grids,
// neighbour lists, padded copies of the positions). Whoever runs the steps
// owns it, and it goes with them: the batch run holds one for its whole run.
class RunScratch {
public:
    RunScratch();
    ~RunScratch();
    RunScratch(const RunScratch&) = delete;
    RunScratch& operator=(const RunScratch&) = delete;

    fast::StepScratch& get() noexcept { return *scratch_; }

private:
    std::unique_ptr<fast::StepScratch> scratch_;
};

// Builds a world on a shuffled grid of start points. Internal failures: a
// zero spacing, more actors than grid points, an impossible actor array, an
// unseedable generator. Storage that cannot be had throws std::bad_alloc.
World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

// One step of a run of steps (the batch run): move and bounce, steer apart,
// infect, with the run's scratch.
void tick(World& world, const StepParams& params, RunScratch& scratch, Rng& rng);

// A deep copy of a record, as the module's `tick` takes one to step: a
// large world's arrays go to storage advised for huge pages (big_array.hpp)
// before they are written.
Simulation copy_of(const Simulation& simulation);

// One lone step of a record (the module's `tick`). However it ends, the
// step's scratch beyond a small cache (fast::SCRATCH_CACHE_BYTES) is
// released before it returns.
void tick(Simulation& simulation, Rng& rng);

}  // namespace sim
