// What a thread keeps of the step's scratch once a lone step (the module's
// `tick`) has returned: a small cache, never a large world's storage, which
// goes with the line of records the step belongs to.
#include <gtest/gtest.h>

#include <string>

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

TEST(Scratch, LoneStepOfALargeWorldLeavesItsScratchToItsLine) {
    sim::Lineage line;
    sim::Rng rng = sim::Rng::with_seed(1);
    const sim::Simulation next = sim::successor(large(), line, rng);
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
    EXPECT_GT(line.scratch_bytes(), SCRATCH_CACHE_BYTES) << "the next step would grow it anew";
    sim::successor(next, line, rng);
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES) << "the step used the thread's scratch";
}

TEST(Scratch, LoneStepOfASmallWorldKeepsItsCache) {
    sim::fast::release_scratch();
    sim::Lineage line;
    sim::Rng rng = sim::Rng::with_seed(1);
    sim::successor(built(1000, 1000), line, rng);
    EXPECT_GT(scratch_bytes(), 0u) << "the next step would allocate everything anew";
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
    EXPECT_EQ(line.scratch_bytes(), 0u);
}

TEST(Scratch, LoneStepThatFailsGivesItBackToo) {
    sim::Simulation s = large();
    s.world.normal_ids.push_back(s.world.actors.size());  // no such actor
    const std::string text = "index out of bounds: the len is 1000000 but the index is 1000000";
    sim::Rng rng = sim::Rng::with_seed(1);
    sim::Lineage fresh;
    EXPECT_EQ(failure_of([&] { sim::successor(s, fresh, rng); }).text, text);
    EXPECT_LE(scratch_bytes(), SCRATCH_CACHE_BYTES);
    EXPECT_EQ(fresh.scratch_bytes(), 0u);
    // A line that holds a scratch already.
    sim::Lineage line;
    sim::successor(large(), line, rng);
    ASSERT_GT(line.scratch_bytes(), SCRATCH_CACHE_BYTES);
    EXPECT_EQ(failure_of([&] { sim::successor(s, line, rng); }).text, text);
    EXPECT_EQ(line.scratch_bytes(), 0u);
}

// A line of lone steps, each record's storage retired as the next is made,
// and two successors of one record: each is the record stepped in place
// with the same draws, and the records they come from stay as they were.
TEST(Scratch, LoneStepsReuseRetiredStorageAndLeaveTheirSourceAsItWas) {
    for (const std::uint64_t n : {1000u, 200000u}) {
        const sim::Simulation start = built(n, n == 1000 ? 1000 : 4472);
        sim::World in_place = start.world;
        sim::Rng rng = sim::Rng::with_seed(3), lone_rng = rng;
        sim::Lineage line;
        sim::Simulation cur = sim::successor(start, line, lone_rng);
        sim::fast::tick(in_place, start.params, rng);
        for (int step = 0; step < 6; ++step) {
            const sim::World before = cur.world;
            sim::Rng again = lone_rng;
            sim::Simulation next = sim::successor(cur, line, lone_rng);
            const sim::Simulation twin = sim::successor(cur, line, again);
            sim::fast::tick(in_place, start.params, rng);
            EXPECT_TRUE(next.world == in_place) << n << " actors, step " << step;
            EXPECT_TRUE(twin.world == in_place) << n << " actors, step " << step;
            EXPECT_TRUE(cur.world == before) << n << " actors, step " << step;
            EXPECT_NE(twin.world.actors.data(), next.world.actors.data());
            line.retire(std::move(cur.world));
            cur = std::move(next);
        }
    }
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
