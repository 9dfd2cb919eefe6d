// A second transcription of one step, written in the benchmark from the
// rules alone and as plainly as they read: every ordered pair tested,
// every search linear, sums in ascending id. It must leave the same world
// as sim::literal::tick (step_bench checks that on every case it times);
// it exists to tell whether the literal figure is the cost of the rules or
// of how they are written.
#pragma once

#include "sim/world.hpp"

namespace bench {

void straight_tick(sim::World& world, const sim::StepParams& params, sim::Rng& rng);

}  // namespace bench
