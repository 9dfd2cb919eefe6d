// An epidemic curve: a world stepped like a batch run, with the number of
// infected actors taken every few steps. No Python here.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core.hpp"
#include "sim/world.hpp"

namespace lab {

// How many entries a curve of `steps` steps sampled every `every` steps has:
// step 0, every multiple of `every` up to `steps`, and `steps` itself.
inline std::uint64_t curve_length(std::uint64_t steps, std::uint64_t every) {
    return steps / every + 1 + (steps % every != 0 ? 1 : 0);
}

// Steps `world` `steps` times and returns its infected count at step 0, at
// every multiple of `every` and after the last step. `poll()` runs between
// steps (signal checks); it may throw to end the run. `every` must be >= 1.
// The run owns its step scratch, released however it ends.
//
// Counting is O(1) per sample: spreaders never change state and every
// healthy actor is listed in normal_ids, so the infected are the rest.
template <class Poll>
std::vector<std::uint64_t> infected_curve(sim::World& world, const sim::StepParams& s,
                                          std::uint64_t steps, std::uint64_t every, sim::Rng& rng,
                                          Poll&& poll) {
    std::uint64_t spreading = 0;
    for (const sim::Actor& a : world.actors) {
        if (a.state == sim::ActorState::Spreading) ++spreading;
    }
    const std::uint64_t others = world.actors.size() - spreading;
    std::vector<std::uint64_t> curve;
    curve.reserve(curve_length(steps, every));
    curve.push_back(others - world.normal_ids.size());
    sim::RunScratch scratch;
    for (std::uint64_t step = 1; step <= steps; ++step) {
        poll();
        sim::tick(world, s, scratch, rng);
        if (step % every == 0 || step == steps) curve.push_back(others - world.normal_ids.size());
    }
    return curve;
}

}  // namespace lab
