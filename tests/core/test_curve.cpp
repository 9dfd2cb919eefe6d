// The counting path of epidemic curves: the same world and the same draws as
// stepping and counting states by hand, sampled where it says.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "lab/curve.hpp"
#include "sim/engine.hpp"
#include "sim/rng.hpp"
#include "sim/world.hpp"

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();

// One run's settings: build takes those that shape the start, step_params those that each step
// needs, and speed and map_size go to both.
struct Case {
    std::uint64_t n_pop, n_spreading;
    float speed;
    std::int32_t map_size;
    float p, radius;
    std::uint64_t spacing;
    float distance;
};

std::uint64_t count_infected(const sim::World& w) {
    std::uint64_t n = 0;
    // Counts only actors that caught the infection. The initial spreaders have a state of their
    // own and are left out, so a newly built world counts 0.
    for (const sim::Actor& a : w.actors) n += a.state == sim::ActorState::Infected;
    return n;
}

sim::StepParams step_params(const Case& c) {
    return {.map_size = static_cast<float>(c.map_size),
            .infection_radius = c.radius,
            .p = c.p,
            .distance = c.distance,
            .actor_speed = c.speed};
}

sim::World build(const Case& c, sim::Rng& rng) {
    return sim::new_world(c.n_pop, c.n_spreading, c.speed, c.map_size, c.spacing, rng);
}

void no_poll() {}

}  // namespace

// The length is 1 for step zero, plus steps / every, plus 1 more when the division leaves a
// remainder. For 10 and 3 that is 1 + 3 + 1 = 5; for 10 and 5 it is 1 + 2 = 3.
TEST(Curve, LengthCountsStepZeroEveryMultipleAndTheLastStep) {
    EXPECT_EQ(lab::curve_length(0, 1), 1u);
    EXPECT_EQ(lab::curve_length(10, 1), 11u);
    EXPECT_EQ(lab::curve_length(10, 5), 3u);
    EXPECT_EQ(lab::curve_length(10, 3), 5u);  // 0 3 6 9 10
    EXPECT_EQ(lab::curve_length(3, 10), 2u);  // 0 3
}

// Stepping the same world with the same seed and counting states after every
// step must give the curve's samples, and leave the same world and generator.
TEST(Curve, MatchesCountingStatesAfterEveryStep) {
    // clang-format off
    const Case cases[] = {
        {100, 5, 0.5f, 100, 0.02f, 1.0f, 5, 0.0f},
        {60, 3, 1.0f, 40, 0.3f, 3.0f, 2, 1.5f},    // steering on
        {50, 50, 1.0f, 40, 1.0f, 5.0f, 2, 0.0f},   // spreaders only
        {30, 0, 1.0f, 40, 1.0f, 5.0f, 2, 0.0f},    // no spreader
        {1, 1, 1.0f, 10, 1.0f, 5.0f, 2, 0.0f},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Over 300 steps these give 301, 44 and 2 samples. With 7 the last multiple is 294, so
        // step 300 is added; 500 is never reached, which leaves the start and the end.
        for (std::uint64_t every : {1u, 7u, 500u}) {
            const std::uint64_t steps = 300;
            sim::Rng ra = sim::Rng::with_seed(11), rb = sim::Rng::with_seed(11);
            // Building draws from the generator too, so each world needs its own, and that same
            // generator must go on to drive its steps.
            sim::World a = build(c, ra), b = build(c, rb);
            const std::vector<std::uint64_t> curve = lab::infected_curve(a, step_params(c), steps, every, ra, no_poll);
            std::vector<std::uint64_t> expect{count_infected(b)};
            for (std::uint64_t step = 1; step <= steps; ++step) {
                sim::fast::tick(b, step_params(c), rb);
                // One condition for both reasons, so a last step that is also a multiple is
                // sampled once.
                if (step % every == 0 || step == steps) expect.push_back(count_infected(b));
            }
            EXPECT_EQ(curve, expect) << "n_pop " << c.n_pop << " every " << every;
            EXPECT_EQ(curve.size(), lab::curve_length(steps, every));
            EXPECT_TRUE(a == b);
            // Equal counts could hide a draw too many or too few; comparing the generators shows
            // it.
            EXPECT_TRUE(ra.engine() == rb.engine());
        }
    }
}

TEST(Curve, ZeroStepsGivesTheBuiltWorldsCountOnly) {
    sim::Rng rng = sim::Rng::with_seed(3);
    Case c{20, 2, 1.0f, 40, 1.0f, 5.0f, 2, 0.0f};
    sim::World w = build(c, rng);
    // The expected curve is one sample of value 0, not an empty curve.
    EXPECT_EQ(lab::infected_curve(w, step_params(c), 0, 4, rng, no_poll), std::vector<std::uint64_t>{0});
}

TEST(Curve, CertainInfectionWithUnlimitedReachTakesEveryoneAtTheFirstStep) {
    sim::Rng rng = sim::Rng::with_seed(5);
    Case c{80, 4, 1.0f, 100, 1.0f, Inf, 5, 0.0f};
    sim::World w = build(c, rng);
    const auto curve = lab::infected_curve(w, step_params(c), 20, 1, rng, no_poll);
    EXPECT_EQ(curve[0], 0u);
    // All 80 - 4 = 76 others are infected at step 1, and the count stays flat because nobody is
    // left to infect.
    for (std::size_t i = 1; i < curve.size(); ++i) EXPECT_EQ(curve[i], 76u) << i;
}

TEST(Curve, PollRunsBeforeEveryStepAndItsThrowEndsTheRun) {
    sim::Rng rng = sim::Rng::with_seed(5);
    Case c{20, 2, 1.0f, 40, 0.5f, 3.0f, 2, 0.0f};
    sim::World w = build(c, rng);
    int polls = 0;
    EXPECT_THROW(lab::infected_curve(w, step_params(c), 100, 1, rng,
                                     [&] {
                                         // The tenth poll throws before the tenth step. The error
                                         // must reach the caller, and the count of 10 below shows
                                         // that no further poll followed, though 100 steps were
                                         // asked for.
                                         if (++polls == 10) throw std::runtime_error("stop");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(polls, 10);
}
