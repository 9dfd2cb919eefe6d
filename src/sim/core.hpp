// What the Python shell calls: build a world, and step it. The fast engine
// (engine.hpp) serves both; the literal transcription (literal.hpp) is the
// reference it is tested against.
#pragma once

#include <cstddef>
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
//
// A run steps one world, which nothing else changes between its steps. So
// the pass that checks the world's healthy ids (strictly ascending below
// the number of actors, as the indexed roads need them) is made on the
// first step alone: a step leaves such ids ascending. Another world (at
// another address, or with another number of actors) is checked afresh.
class RunScratch {
public:
    RunScratch();
    ~RunScratch();
    RunScratch(const RunScratch&) = delete;
    RunScratch& operator=(const RunScratch&) = delete;

    fast::StepScratch& get() noexcept { return *scratch_; }

private:
    friend void tick(World& world, const StepParams& params, RunScratch& scratch, Rng& rng);
    std::unique_ptr<fast::StepScratch> scratch_;
    // The world whose healthy ids were found ascending, and how many actors
    // it had then; null until one is.
    const World* ascending_ = nullptr;
    std::size_t ascending_actors_ = 0;
};

// Builds a world on a shuffled grid of start points. Internal failures: a
// zero spacing, more actors than grid points, an impossible actor array, an
// unseedable generator. Storage that cannot be had throws std::bad_alloc.
World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

// One step of a run of steps (the batch run): move and bounce, steer apart,
// infect, with the run's scratch (whose rule above the caller keeps).
void tick(World& world, const StepParams& params, RunScratch& scratch, Rng& rng);

// What the records of one line of lone steps (each the successor of one
// before it, the module's `tick`) hand on to the steps to come, and release
// with the last of them: the storage of one record of the line that went
// away, which the next successor reuses instead of fresh pages, and a
// large world's step scratch, which would otherwise be released and grown
// again at every step. A line is used by one step at a time.
class Lineage {
public:
    Lineage();
    ~Lineage();
    Lineage(const Lineage&) = delete;
    Lineage& operator=(const Lineage&) = delete;

    // Keeps the storage of a record of the line that goes away, unless
    // some is kept already.
    void retire(World&& world) noexcept;

    // Bytes of step scratch the line holds.
    std::size_t scratch_bytes() const noexcept;

private:
    friend Simulation successor(const Simulation& from, Lineage& line, Rng& rng);
    World spare_;
    std::unique_ptr<fast::StepScratch> scratch_;
    // Whether scratch_ holds a step's scratch. A flag rather than a look at
    // its footprint, which sums some twenty capacities: in a small world
    // that costs a tenth of what the step itself does.
    bool holds_scratch_ = false;
};

// One lone step (the module's `tick`): the record that follows `from`,
// which is left as it is. The step's scratch is the line's if it holds
// one; else the thread's, which the line takes over when it ends beyond a
// small cache (fast::SCRATCH_CACHE_BYTES). However the step fails, the
// scratch it used beyond that cache is released.
Simulation successor(const Simulation& from, Lineage& line, Rng& rng);

}  // namespace sim
