// What a thread keeps of the step's scratch once a lone step (the module's
// `tick`) has returned: a small cache, never a large world's storage.
#include <gtest/gtest.h>

#include "failure_capture.hpp"
#include "sim/core.hpp"
#include "sim/engine.hpp"
#include "sim/step_parts.hpp"

namespace {

using sim::fast::scratch_bytes;
using sim::fast::SCRATCH_CACHE_BYTES;

// Steering on, so that every phase's scratch is in use.
sim::Simulation built(std::uint64_t n_pop, std::int32_t map_size) {
    sim::Rng rng = sim::Rng::with_seed(7);
    return {sim::new_world(n_pop, 5, 1.0f, map_size, 5, rng),
            {.map_size = float(map_size), .infection_radius = 5.0f, .p = 0.5f, .distance = 3.0f, .actor_speed = 1.0f}};
}

// A million actors: their scratch is far beyond the cache.
const sim::Simulation& large() {
    static const sim::Simulation s = built(1000000, 10000);
    return s;
}

TEST(Scratch, LargeWorldNeedsMoreThanTheCache) {
    // Guards the next tests: without it they could pass on a world whose
    // scratch fits the cache anyway.
    sim::fast::release_scratch();
    sim::Simulation s = large();
    sim::Rng rng = sim::Rng::with_seed(1);
    sim::fast::tick(s.world, s.params, rng);
    EXPECT_GT(scratch_bytes(), 4 * SCRATCH_CACHE_BYTES);
    sim::fast::release_scratch();
}

TEST(Scratch, LoneStepOfALargeWorldGivesItBack) {
    sim::Simulation s = large();
    sim::Rng rng = sim::Rng::with_seed(1);
    sim::tick(s, rng);
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
}

TEST(Scratch, LoneStepOfASmallWorldKeepsItsCache) {
    sim::fast::release_scratch();
    sim::Simulation s = built(1000, 1000);
    sim::Rng rng = sim::Rng::with_seed(1);
    sim::tick(s, rng);
    EXPECT_GT(scratch_bytes(), 0u) << "the next step would allocate everything anew";
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
}

TEST(Scratch, LoneStepThatFailsGivesItBackToo) {
    sim::Simulation s = large();
    s.world.normal_ids.push_back(s.world.actors.size());  // no such actor
    sim::Rng rng = sim::Rng::with_seed(1);
    const CaughtFailure caught = failure_of([&] { sim::tick(s, rng); });
    EXPECT_EQ(caught.text, "index out of bounds: the len is 1000000 but the index is 1000000");
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
}

TEST(Scratch, ARunOfStepsKeepsItsScratchToItself) {
    sim::fast::release_scratch();
    sim::Simulation s = large();
    sim::Rng rng = sim::Rng::with_seed(1);
    {
        sim::RunScratch run;
        sim::tick(s.world, s.params, run, rng);
        EXPECT_GT(run.get().footprint(), SCRATCH_CACHE_BYTES);
    }
    EXPECT_EQ(scratch_bytes(), 0u) << "the run used the thread's scratch";
}

}  // namespace
