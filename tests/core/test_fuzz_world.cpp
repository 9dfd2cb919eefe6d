// Fuzz-style checks: building and stepping worlds with arbitrary f32 bit
// patterns (NaNs of every payload, infinities, subnormals, signed zeros,
// the extremes) for every float input. Any value is accepted, so nothing may
// fail, and the world's invariants must hold after every step. Run under
// UBSan (tools/check), this is where an unchecked float-to-integer
// conversion or an overflowing index computation would show.
//
// CONTAGIX_FUZZ_ITERATIONS raises the number of rounds (tools/check does).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "failure_capture.hpp"
#include "sim/core.hpp"
#include "sim/engine.hpp"
#include "sim/failure.hpp"
#include "sim/literal.hpp"
#include "sim/world.hpp"
#include "worlds.hpp"

namespace {

using sim::ActorState;
using sim::World;
using testing_worlds::same_world;

int iterations(int normal) {
    const char* v = std::getenv("CONTAGIX_FUZZ_ITERATIONS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : normal;
}

// Special bit patterns first: the values where float code goes wrong.
constexpr std::uint32_t SPECIAL[] = {
    0x00000000, 0x80000000,              // ±0
    0x7f800000, 0xff800000,              // ±inf
    0x7fc00000, 0xffc00000, 0x7f800001,  // quiet NaNs, a signalling NaN
    0x7fbfffff, 0xffffffff,              // NaNs with full payloads
    0x00000001, 0x807fffff, 0x00800000,  // subnormals, the smallest normal
    0x7f7fffff, 0xff7fffff,              // ±FLT_MAX
    0x3f800000, 0xbf800000,              // ±1
    0x4f000000, 0xcf000000,              // ±2^31
    0x5f000000, 0x5f800000,              // 2^63, 2^64
    0x3f000000, 0x40400000, 0x41200000,  // 0.5, 3, 10
};

class Source {
public:
    explicit Source(std::uint64_t seed) : engine_(seed) {}

    // Half special patterns, a quarter any 32 bits, a quarter ordinary sizes.
    float any_float() {
        switch (engine_() % 4) {
            case 0:
            case 1: return std::bit_cast<float>(SPECIAL[engine_() % std::size(SPECIAL)]);
            case 2: return std::bit_cast<float>(static_cast<std::uint32_t>(engine_()));
            default: return static_cast<float>(static_cast<int>(engine_() % 41) - 10) / 2.0f;
        }
    }

    std::uint64_t below(std::uint64_t n) { return engine_() % n; }
    std::uint64_t bits64() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

void expect_invariants(const World& w, std::uint64_t spreading, std::uint64_t& infected, const std::string& where) {
    std::uint64_t s = 0, i = 0, normal = 0;
    for (std::uint64_t k = 0; k < w.actors.size(); ++k) {
        switch (w.actors[k].state) {
            case ActorState::Spreading: ++s; break;
            case ActorState::Infected: ++i; break;
            case ActorState::Normal: ++normal; break;
            default: FAIL() << where << ": state code " << int(w.actors[k].state);
        }
    }
    ASSERT_EQ(s, spreading) << where;
    ASSERT_GE(i, infected) << where << ": the infected count fell";
    infected = i;
    ASSERT_EQ(w.normal_ids.size(), normal) << where;
    for (std::size_t k = 0; k < w.normal_ids.size(); ++k) {
        ASSERT_LT(w.normal_ids[k], w.actors.size()) << where;
        ASSERT_EQ(w.actors[w.normal_ids[k]].state, ActorState::Normal) << where;
        if (k > 0) {
            ASSERT_LT(w.normal_ids[k - 1], w.normal_ids[k]) << where;
        }
    }
}

// Worlds as building makes them, from arbitrary speeds and sizes, stepped
// with arbitrary step values; the engine and the literal step must agree
// to the bit on them as well.
TEST(Fuzz, BuiltWorldsTakeAnyFloatValues) {
    Source src(20240611);
    const int rounds = iterations(400);
    for (int r = 0; r < rounds; ++r) {
        const float speed = src.any_float();
        const std::int32_t map_size = static_cast<std::int32_t>(src.below(60)) - 5;
        const std::uint64_t spacing = 1 + src.below(6);
        const std::uint64_t n_pop = src.below(40);
        const std::uint64_t n_spreading = src.below(6);
        const std::uint64_t seed = src.bits64();
        sim::Rng rng = sim::Rng::with_seed(seed);
        World w;
        const CaughtFailure caught =
            failure_of([&] { w = sim::new_world(n_pop, n_spreading, speed, map_size, spacing, rng); });
        if (caught.text != "no failure") {
            // Only too many actors for the grid may stop a build here.
            ASSERT_EQ(caught.text.rfind("index out of bounds", 0), 0u) << caught.text;
            continue;
        }
        World reference = w;
        sim::Rng reference_rng = rng;
        std::uint64_t infected = 0;
        const std::uint64_t spreading = std::min(n_spreading, n_pop);
        const float step_map = src.below(3) == 0 ? src.any_float() : static_cast<float>(map_size);
        const float radius = src.any_float(), p = src.any_float(), distance = src.any_float();
        const float step_speed = src.below(3) == 0 ? src.any_float() : speed;
        for (int t = 0; t < 12; ++t) {
            const std::string where = "round " + std::to_string(r) + " step " + std::to_string(t);
            const sim::StepParams q{.map_size = step_map,
                                    .infection_radius = radius,
                                    .p = p,
                                    .distance = distance,
                                    .actor_speed = step_speed};
            sim::fast::tick(w, q, rng);
            sim::literal::tick(reference, q, reference_rng);
            expect_invariants(w, spreading, infected, where);
            ASSERT_TRUE(same_world(reference, w)) << where << ": the step and the literal step differ";
        }
    }
}

// Worlds with arbitrary positions and velocities (no building could make
// most of them), so that every float input of the step is hostile at once.
TEST(Fuzz, ArbitraryWorldsTakeAnyFloatValues) {
    Source src(7);
    const int rounds = iterations(400);
    for (int r = 0; r < rounds; ++r) {
        World w;
        const std::uint64_t n = src.below(24);
        std::uint64_t spreading = 0;
        for (std::uint64_t k = 0; k < n; ++k) {
            const ActorState state = src.below(3) == 0 ? ActorState::Spreading : ActorState::Normal;
            spreading += state == ActorState::Spreading;
            w.actors.push_back(sim::Actor{src.any_float(), src.any_float(), src.any_float(), src.any_float(), state});
            if (state == ActorState::Normal) w.normal_ids.push_back(k);
        }
        World reference = w;
        sim::Rng rng = sim::Rng::with_seed(src.bits64());
        sim::Rng reference_rng = rng;
        std::uint64_t infected = 0;
        for (int t = 0; t < 8; ++t) {
            const float m = src.any_float(), radius = src.any_float(), p = src.any_float();
            const float distance = src.any_float(), speed = src.any_float();
            const std::string where = "round " + std::to_string(r) + " step " + std::to_string(t);
            const sim::StepParams q{
                .map_size = m, .infection_radius = radius, .p = p, .distance = distance, .actor_speed = speed};
            sim::fast::tick(w, q, rng);
            sim::literal::tick(reference, q, reference_rng);
            expect_invariants(w, spreading, infected, where);
            ASSERT_TRUE(same_world(reference, w)) << where << ": the step and the literal step differ";
        }
    }
}

// Building with arbitrary sizes and spacings, as the module passes them on:
// any signed 32-bit map size and any unsigned 64-bit spacing and count. Only
// the documented failures may happen, and only small grids are built.
TEST(Fuzz, BuildingTakesAnySizes) {
    Source src(99);
    const int rounds = iterations(2000);
    for (int r = 0; r < rounds; ++r) {
        const std::int32_t map_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(src.bits64()));
        std::uint64_t spacing = src.bits64() >> src.below(64);
        // Keep the grid small: at most 64 coordinates per axis.
        if (map_size > 0 && spacing != 0 && (static_cast<std::uint64_t>(map_size) - 1) / spacing >= 64) {
            spacing = static_cast<std::uint64_t>(map_size) / 32 + 1;
        }
        const std::uint64_t n_pop = src.below(2) ? src.below(80) : src.bits64() >> src.below(64);
        const std::uint64_t n_spreading = src.bits64() >> src.below(64);
        sim::Rng rng = sim::Rng::with_seed(src.bits64());
        World w;
        const float speed = src.any_float();
        const std::string t =
            failure_of([&] { w = sim::new_world(n_pop, n_spreading, speed, map_size, spacing, rng); }).text;
        if (t == "no failure") {
            std::uint64_t infected = 0;
            expect_invariants(w, std::min(n_spreading, n_pop), infected, "build " + std::to_string(r));
            ASSERT_EQ(w.actors.size(), n_pop);
        } else {
            ASSERT_TRUE(t == "assertion failed: step != 0" || t == "capacity overflow" ||
                        t.rfind("index out of bounds: the len is ", 0) == 0)
                << t;
            if (spacing == 0) {
                ASSERT_EQ(t, "assertion failed: step != 0");
            }
        }
    }
}

}  // namespace
