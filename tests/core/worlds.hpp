// Handcrafted worlds and exact comparisons for the core tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "sim/rng.hpp"
#include "sim/world.hpp"

namespace testing_worlds {

using sim::Actor;
using sim::ActorState;
using sim::World;

inline constexpr ActorState N = ActorState::Normal;
inline constexpr ActorState I = ActorState::Infected;
inline constexpr ActorState S = ActorState::Spreading;

struct Placed {
    float x, y, vx, vy;
    ActorState state;
};

// Ids follow the order given; normal_ids lists the Normal ones.
inline World world_of(std::initializer_list<Placed> placed) {
    World w;
    std::uint64_t id = 0;
    for (const Placed& s : placed) {
        w.actors.push_back(Actor{s.x, s.y, s.vx, s.vy, s.state});
        if (s.state == N) w.normal_ids.push_back(id);
        ++id;
    }
    return w;
}

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Bit for bit, NaN payloads included; the message names the first actor
// that differs.
inline ::testing::AssertionResult same_world(const World& want, const World& got) {
    if (want.actors.size() != got.actors.size()) return ::testing::AssertionFailure() << "actor count";
    for (std::size_t i = 0; i < want.actors.size(); ++i) {
        const Actor& a = want.actors[i];
        const Actor& b = got.actors[i];
        if (bits(a.x) != bits(b.x) || bits(a.y) != bits(b.y) || bits(a.vx) != bits(b.vx) || bits(a.vy) != bits(b.vy) ||
            a.state != b.state) {
            return ::testing::AssertionFailure() << "actor " << i << ": literal (" << a.x << ", " << a.y << ", " << a.vx
                                                 << ", " << a.vy << ", " << int(a.state) << ") fast (" << b.x << ", "
                                                 << b.y << ", " << b.vx << ", " << b.vy << ", " << int(b.state) << ")";
        }
    }
    if (want.normal_ids != got.normal_ids) return ::testing::AssertionFailure() << "normal_ids differ";
    return ::testing::AssertionSuccess();
}

// How many 64-bit outputs lie between `before` and `after` (nullopt past
// `limit`): the unit draws of a step take one each.
inline std::optional<int> outputs_between(sim::Rng before, sim::Rng after, int limit = 10000) {
    for (int k = 0; k <= limit; ++k) {
        if (before.engine() == after.engine()) return k;
        before.engine()();
    }
    return std::nullopt;
}

}  // namespace testing_worlds
