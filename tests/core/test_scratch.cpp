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

// A line of lone steps from `start` beside the same steps in place, each
// with its own copy of one generator: every record of the line must be the
// world in place.
struct LineBesideSteps {
    const sim::Simulation& start;
    sim::World in_place;
    sim::Rng rng, lone_rng;
    sim::Lineage line;
    sim::Successor cur;

    LineBesideSteps(const sim::Simulation& s, std::uint64_t seed)
        : start(s),
          in_place(s.world),
          rng(sim::Rng::with_seed(seed)),
          lone_rng(rng),
          cur(sim::successor(s, 0, line, lone_rng)) {
        sim::fast::tick(in_place, s.params, rng);
    }

    // The successor of the current record, with a step in place beside it.
    sim::Successor next() {
        sim::Successor n = sim::successor(cur.record, cur.ids, line, lone_rng);
        sim::fast::tick(in_place, start.params, rng);
        return n;
    }

    // The current record goes away as `s = tick(s)` retires it.
    void move_on(sim::Successor&& n) {
        line.retire(std::move(cur.record.world), cur.ids);
        cur = std::move(n);
    }
};

// A line of lone steps, each record's storage retired with the mark of its
// ids as the next is made (so that steps which infect nobody leave the ids
// there unwritten), and two successors of one record: each is the record
// stepped in place with the same draws, and the records they come from stay
// as they were.
TEST(Scratch, LoneStepsReuseRetiredStorageAndLeaveTheirSourceAsItWas) {
    for (const std::uint64_t n : {1000u, 200000u}) {
        const sim::Simulation start = built(n, n == 1000 ? 1000 : 4472);
        LineBesideSteps l(start, 3);
        int kept = 0;
        for (int step = 0; step < 12; ++step) {
            const sim::World before = l.cur.record.world;
            sim::Rng again = l.lone_rng;
            sim::Successor next = l.next();
            const sim::Simulation twin = sim::successor(l.cur.record, l.cur.ids, l.line, again).record;
            EXPECT_TRUE(next.record.world == l.in_place) << n << " actors, step " << step;
            EXPECT_TRUE(twin.world == l.in_place) << n << " actors, step " << step;
            EXPECT_TRUE(l.cur.record.world == before) << n << " actors, step " << step;
            EXPECT_NE(twin.world.actors.data(), next.record.world.actors.data());
            EXPECT_EQ(next.ids == l.cur.ids, l.in_place.normal_ids == before.normal_ids);
            kept += next.ids == l.cur.ids;
            l.move_on(std::move(next));
        }
        EXPECT_GT(kept, 1) << n << " actors: no step left the ids there unwritten";
    }
}

// A line of ticks, each record retired once the next is made (as
// `s = tick(s)` does), in a world where most steps infect someone: the
// storage each tick reuses, that of the world two ticks back, lacks the
// last step's infections, and must catch up with them exactly.
TEST(Scratch, StorageThatMissedAStepCatchesUpWithIt) {
    sim::Rng build = sim::Rng::with_seed(11);
    const sim::Simulation start{
        sim::new_world(2000, 40, 1.0f, 150, 2, build),
        {.map_size = 150, .infection_radius = 4.0f, .p = 0.3f, .distance = 0.0f, .actor_speed = 1.0f}};
    LineBesideSteps l(start, 4);
    int infecting = 0;
    for (int step = 0; step < 40; ++step) {
        const std::size_t healthy = l.cur.record.world.normal_ids.size();
        sim::Successor next = l.next();
        ASSERT_TRUE(next.record.world == l.in_place) << "step " << step;
        infecting += next.record.world.normal_ids.size() < healthy;
        l.move_on(std::move(next));
    }
    EXPECT_GT(infecting, 30) << "too few steps infected anyone to show the catching up";
}

// Marks name ids, not sizes: two successors of one world that each infect
// a different actor have as many healthy ids, and the storage of one is no
// copy of the other's.
TEST(Scratch, MarksNameTheSameIdsAndNothingElse) {
    // A spreader with two healthy actors in reach, and one far away.
    sim::World w;
    w.actors = {{50, 50, 0, 0, sim::ActorState::Spreading},
                {51, 50, 0, 0, sim::ActorState::Normal},
                {50, 51, 0, 0, sim::ActorState::Normal},
                {90, 90, 0, 0, sim::ActorState::Normal}};
    w.normal_ids = {1, 2, 3};
    const sim::Simulation s{w, {.map_size = 100, .infection_radius = 5, .p = 0.5f, .distance = 0, .actor_speed = 1}};
    // Seeds whose one step infects exactly {1}, exactly {2}, and nobody.
    const auto seed_leaving = [&](std::vector<std::uint64_t> ids) {
        for (std::uint64_t seed = 1; seed < 1000; ++seed) {
            sim::World t = s.world;
            sim::Rng rng = sim::Rng::with_seed(seed);
            sim::fast::tick(t, s.params, rng);
            if (t.normal_ids == ids) return seed;
        }
        ADD_FAILURE() << "no seed leaves those ids";
        return std::uint64_t{0};
    };
    sim::Lineage line;
    sim::Rng a = sim::Rng::with_seed(seed_leaving({2, 3})), b = sim::Rng::with_seed(seed_leaving({1, 3}));
    sim::Rng none = sim::Rng::with_seed(seed_leaving({1, 2, 3}));

    const sim::Successor quiet = sim::successor(s, 0, line, none);
    ASSERT_NE(quiet.from_ids, 0u) << "the ids were found ascending";
    EXPECT_EQ(quiet.ids, quiet.from_ids) << "nobody was infected: the same ids";
    sim::Successor x = sim::successor(s, quiet.from_ids, line, a);
    const sim::Successor f = sim::successor(s, quiet.from_ids, line, b);
    EXPECT_EQ(x.from_ids, quiet.from_ids);
    ASSERT_EQ(x.record.world.normal_ids.size(), f.record.world.normal_ids.size());
    EXPECT_NE(x.ids, f.ids);
    EXPECT_NE(x.ids, quiet.ids);

    // f steps into x's storage: its ids must be written.
    line.retire(std::move(x.record.world), x.ids);
    sim::World in_place = f.record.world;
    sim::Rng r1 = sim::Rng::with_seed(5), r2 = r1;
    const sim::Successor g = sim::successor(f.record, f.ids, line, r1);
    sim::fast::tick(in_place, s.params, r2);
    EXPECT_TRUE(g.record.world == in_place);

    // Ids out of order are never marked.
    sim::Simulation unordered = s;
    unordered.world.normal_ids = {3, 1, 2};
    sim::Rng r3 = sim::Rng::with_seed(1);
    const sim::Successor u = sim::successor(unordered, 0, line, r3);
    EXPECT_EQ(u.ids, 0u);
    EXPECT_EQ(u.from_ids, 0u);
}

// A target told it holds the source's ids, and so its states, but with
// another number of actors is no world of the source's line: it is
// written in full all the same.
TEST(Scratch, ATargetOfAnotherSizeIsWrittenWhateverItIsTold) {
    sim::World from;
    from.actors = {{50, 50, 1, 0, sim::ActorState::Spreading},
                   {51, 50, 0, 1, sim::ActorState::Infected},
                   {50, 51, 0, 0, sim::ActorState::Normal},
                   {90, 90, 0, 0, sim::ActorState::Normal},
                   {10, 10, 0, 0, sim::ActorState::Infected}};
    from.normal_ids = {2, 3};
    sim::World to;
    to.actors = {{1, 1, 0, 0, sim::ActorState::Normal}, {2, 2, 0, 0, sim::ActorState::Normal}};
    to.normal_ids = {0, 1};
    const sim::StepParams q{.map_size = 100, .infection_radius = 5, .p = 0.5f, .distance = 0, .actor_speed = 1};
    sim::World in_place = from;
    sim::Rng r1 = sim::Rng::with_seed(9), r2 = r1;
    sim::fast::tick(from, to, q, r1, sim::fast::scratch(), sim::fast::TargetIds::Same);
    sim::fast::tick(in_place, q, r2);
    EXPECT_TRUE(to == in_place);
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
