// What the Python shell calls: build a world, and step it. The fast engine
// (engine.hpp) serves both; the literal transcription (literal.hpp) is the
// reference it is tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// Names the healthy ids of a record of a line of lone steps, so that a
// step into storage that holds them still need not write them, nor the
// actors' states, again. Ids only ever leave a line: a step either takes
// some out or leaves them as they were. So a step that takes none hands its
// source's mark on, one that takes some gives its record a new mark, and
// storage retired with a mark holds exactly the ids and the states of every
// record that carries it (an actor's state changes only as its id leaves
// the healthy ids). Marks are unique in the process; 0 names nothing (ids
// not yet found strictly ascending below the number of actors, or not so).
// Only a record that nothing changes after the step that made it (the
// module's) may carry a mark.
using IdsMark = std::uint64_t;

struct Successor;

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

    // Keeps the storage of a record of the line that goes away, and the
    // mark of its ids, unless some is kept already.
    void retire(World&& world, IdsMark ids = 0) noexcept;

    // Bytes of step scratch the line holds.
    std::size_t scratch_bytes() const noexcept;

private:
    friend Successor successor(const Simulation& from, IdsMark from_ids, Lineage& line, Rng& rng);
    World spare_;
    IdsMark spare_ids_ = 0;
    // The last step of the line that took ids out: records marked
    // taken_to_ hold the ids of those marked taken_from_ less taken_
    // (ascending), and their states with those actors Infected. (Marks
    // never name other ids, so this stays true.) A line of ticks reuses
    // the storage of the world two ticks back: after such a step it holds
    // the source's ids but for these.
    IdsMark taken_from_ = 0, taken_to_ = 0;
    std::vector<std::uint64_t> taken_;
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
//
// `from_ids` is the mark of `from`'s ids. The result carries the mark of
// the record's ids, and the mark `from` is known by now: the one given, or
// a new one where the step found them ascending.
struct Successor {
    Simulation record;
    IdsMark ids;
    IdsMark from_ids;
};
Successor successor(const Simulation& from, IdsMark from_ids, Lineage& line, Rng& rng);

// The same for a record without a mark.
inline Simulation successor(const Simulation& from, Lineage& line, Rng& rng) {
    return successor(from, 0, line, rng).record;
}

}  // namespace sim
