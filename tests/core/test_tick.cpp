// The rules of one step, on handcrafted worlds with seeded generators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "failure_capture.hpp"
#include "sim/engine.hpp"
#include "sim/failure.hpp"
#include "sim/literal.hpp"
#include "worlds.hpp"

using namespace testing_worlds;

namespace {

// Checks the rules of a single step on tiny worlds: moving and bouncing, then steering, then
// infection and its random draws. Most tests build a world, pass it through `step` and assert on
// that world, which then holds the literal step's result; `step` itself has already compared both
// fast variants with it. A steering distance of 0 or an infection radius of 0 keeps that phase
// without effect, so most cases isolate one rule. Expected floats are often recomputed here in the
// same order of operations and compared by bits, so reordering that arithmetic can break a test.
// The invalid-id test calls the ticks directly because it expects them to fail.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Steps `w` once with the literal step, and a copy of it with the fast step
// from the same generator, in place and into a world of stale values: every
// rule below holds for all three, since all must leave the same world, bit
// for bit, after the same draws. Returns how many generator outputs the step
// took.
int step(World& w, const sim::StepParams& q, std::uint64_t seed = 1) {
    // Taken before the literal step changes `w` in place, so that all three steps start from the
    // same state.
    const World from = w;
    World fast = w;
    // The target starts with NaNs, other states and ids that fit no two-actor world, so whatever
    // the step fails to overwrite shows up in the comparison. Its two actors also match the size
    // of several worlds below, where a resize alone would hide nothing.
    World into = world_of({{NaN, -1, Inf, 2, S}, {3, NaN, 0, 0, I}});
    into.normal_ids = {7, 5, 9, 1};
    sim::Rng rng = sim::Rng::with_seed(seed), fast_rng = rng, into_rng = rng;
    const sim::Rng before = rng;
    sim::literal::tick(w, q, rng);
    sim::fast::tick(fast, q, fast_rng);
    sim::fast::tick(from, into, q, into_rng);
    EXPECT_TRUE(same_world(w, fast)) << "the fast step leaves another world";
    // Equal generator states catch a surplus or missing draw even when the resulting worlds agree.
    EXPECT_TRUE(rng.engine() == fast_rng.engine()) << "the fast step draws otherwise";
    EXPECT_TRUE(same_world(w, into)) << "the step into another world leaves another world";
    EXPECT_TRUE(rng.engine() == into_rng.engine()) << "the step into another world draws otherwise";
    // A count past the helper's limit becomes -1, which no expected number of draws can equal.
    return outputs_between(before, rng).value_or(-1);
}

}  // namespace

// Every phase is switched on here, so the zero draws come from the lack of actors alone. The step
// into another world must also shrink its two stale actors to none.
TEST(Tick, EmptyWorldChangesNothingAndDrawsNothing) {
    World w;
    EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = 5, .p = 1, .distance = 3, .actor_speed = 1}), 0);
    EXPECT_TRUE(w.actors.empty());
}

// One axis before and after a single step. Only positions strictly between 0 and the map size are
// kept: from 1 with speed -1 an actor lands on 0, goes back to 1 and leaves with speed 1. A NaN
// position fails that test too, so its velocity flips.
struct BounceCase {
    const char* what;
    float map_size, x, vx;
    float x_after, vx_after;
};

class Bounce : public ::testing::TestWithParam<BounceCase> {};

// Each axis on its own: y mirrors x in every case.
TEST_P(Bounce, OneAxis) {
    const BounceCase& c = GetParam();
    World w = world_of({{c.x, c.x, c.vx, c.vx, N}});
    step(w, {.map_size = c.map_size, .infection_radius = 0, .p = 0, .distance = 0, .actor_speed = 1});
    const Actor& a = w.actors[0];
    for (float pos : {a.x, a.y}) {
        // NaN equals nothing, and its bits need not be those in the table: 5 + Inf - Inf gives a
        // newly made NaN. So only being NaN is checked.
        if (std::isnan(c.x_after)) {
            EXPECT_TRUE(std::isnan(pos)) << c.what;
        } else {
            EXPECT_EQ(bits(pos), bits(c.x_after)) << c.what;
        }
    }
    // Compared by bits because the case with zero speed expects -0.0f, which `==` would accept as
    // 0.0f.
    EXPECT_EQ(bits(a.vx), bits(c.vx_after)) << c.what;
    EXPECT_EQ(bits(a.vy), bits(c.vx_after)) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Bounce,
    ::testing::Values(
        BounceCase{"inside", 10, 5, 1, 6, 1},
        BounceCase{"lands on 0", 10, 1, -1, 1, 1},
        BounceCase{"lands on the map size", 10, 9, 1, 9, -1},
        BounceCase{"leaves past the wall", 10, 9.5f, 1, 9.5f, -1},
        // Undone by subtracting again, not restored: 0.1 + 100.3 - 100.3 is
        // not 0.1 in single precision.
        BounceCase{"undo is a subtraction", 50, 0.1f, 100.3f, (0.1f + 100.3f) - 100.3f, -100.3f},
        BounceCase{"map size 0", 0, 5, 1, 5, -1},
        BounceCase{"negative map size", -10, -5, 1, -5, -1},
        BounceCase{"far outside stays put", 10, 1000, 1, 1000, -1},
        BounceCase{"NaN stays NaN", 10, NaN, 1, NaN, -1},
        BounceCase{"zero speed outside flips the sign of zero", 10, 0, 0, 0, -0.0f},
        BounceCase{"infinite velocity", 10, 5, Inf, NaN, -Inf}));
// clang-format on

TEST(Tick, CornerBouncesOnBothAxes) {
    // The move reaches 10.5 on x and -0.5 on y, so each axis is undone and flipped for its own
    // reason. These values are exact in binary, so plain equality suffices.
    World w = world_of({{9.5f, 0.5f, 1, -1, N}});
    step(w, {.map_size = 10, .infection_radius = 0, .p = 0, .distance = 0, .actor_speed = 1});
    EXPECT_EQ(w.actors[0].x, 9.5f);
    EXPECT_EQ(w.actors[0].y, 0.5f);
    EXPECT_EQ(w.actors[0].vx, -1.0f);
    EXPECT_EQ(w.actors[0].vy, 1.0f);
}

// No position lies strictly between 0 and -1, so each step counts as outside.
TEST(Tick, NonPositiveMapSizeUndoesEveryMoveAndFlipsBothAxesEachStep) {
    World w = world_of({{3, 4, 0.5f, -0.25f, N}});
    for (int i = 1; i <= 4; ++i) {
        step(w, {.map_size = -1, .infection_radius = 0, .p = 0, .distance = 0, .actor_speed = 1});
        EXPECT_EQ(w.actors[0].x, 3.0f);
        EXPECT_EQ(w.actors[0].y, 4.0f);
        // Odd steps leave the velocity flipped, even ones restore it.
        EXPECT_EQ(w.actors[0].vx, i % 2 ? -0.5f : 0.5f);
        EXPECT_EQ(w.actors[0].vy, i % 2 ? 0.25f : -0.25f);
    }
}

// Steering sums offsets in ascending neighbour id. Here the order decides
// the last bit: -2 + 2^-24 rounds back to -2 twice, while the two small
// offsets added first would survive.
TEST(Tick, SteeringSumsInIdOrder) {
    // 1 - 2^-24 is the largest float below 1, so the offset from 1 to it is exactly 2^-24.
    const float tiny = 0x1p-24f;
    World w = world_of({
        {1.0f, 2.0f, 0, 0, N},
        {3.0f, 1.0f, 0, 0, N},
        {1.0f - tiny, 2.0f, 0, 0, N},
        {1.0f - tiny, 2.0f, 0, 0, N},
    });
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 10, .actor_speed = 3});
    float sx = 0, sy = 0;
    // Reading the positions after the step is valid because all speeds start at 0, so nobody moved
    // before steering.
    for (int b = 1; b <= 3; ++b) {
        sx = sx + (1.0f - w.actors[b].x);
        sy = sy + (2.0f - w.actors[b].y);
    }
    // Guards the setup: both tiny offsets must be lost in the rounding.
    ASSERT_EQ(sx, -2.0f);
    const float len = std::sqrt(sx * sx + sy * sy);
    EXPECT_EQ(bits(w.actors[0].vx), bits(sx / len * 3.0f));
    EXPECT_EQ(bits(w.actors[0].vy), bits(sy / len * 3.0f));
    // Added first, the tiny offsets make 2^-23, which is large enough to change -2.
    const float reversed = (tiny + tiny) + -2.0f;
    EXPECT_NE(reversed, sx) << "the case must tell the orders apart";
}

TEST(Tick, SteeringHeadsAwayFromNeighbours) {
    World w = world_of({{10, 10, 0.3f, 0.4f, N}, {12, 10, 0, 0, S}, {50, 50, 1, 0, I}});
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 3, .actor_speed = 2});
    // Positions after the move: 10.3,10.4 and 12,10.
    const Actor& a = w.actors[0];
    // The offset is about (-1.7, 0.4) with length 1.75, within the distance of 3. Scaled to speed
    // 2 that gives roughly (-1.95, 0.46), replacing the old velocity rather than adding to it.
    const float dx = 10.3f - 12.0f, dy = 10.4f - 10.0f;
    const float len = std::sqrt(dx * dx + dy * dy);
    EXPECT_EQ(bits(a.vx), bits(dx / len * 2.0f));
    EXPECT_EQ(bits(a.vy), bits(dy / len * 2.0f));
    // Actor 1 sees the exact negative of that offset, so the same length serves.
    EXPECT_EQ(bits(w.actors[1].vx), bits(-dx / len * 2.0f));
    EXPECT_EQ(w.actors[2].vx, 1.0f) << "no neighbours: velocity kept";
}

// A steering distance and whether it reaches a neighbour 5 away. The reach is strict, so 5 itself
// does not steer, while -6 acts as 6 and does.
struct SteerCase {
    const char* what;
    float distance;
    bool steered;
};

class SteeringRadius : public ::testing::TestWithParam<SteerCase> {};

// Two actors 3 apart (a 3-4-5 triangle gives 5 exactly at the edge).
TEST_P(SteeringRadius, Reach) {
    const SteerCase& c = GetParam();
    World w = world_of({{10, 10, 0, 0, N}, {13, 14, 0, 0, N}});
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = c.distance, .actor_speed = 1});
    // Both actors start at rest, so any nonzero component can only come from steering.
    const bool steered = w.actors[0].vx != 0.0f || w.actors[0].vy != 0.0f;
    EXPECT_EQ(steered, c.steered) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SteeringRadius,
                         ::testing::Values(SteerCase{"exactly at the radius", 5, false},
                                           SteerCase{"just inside", 5.0001f, true},
                                           SteerCase{"negative acts as magnitude", -6, true},
                                           SteerCase{"zero", 0, false},
                                           SteerCase{"negative zero", -0.0f, false},
                                           SteerCase{"NaN", NaN, false},
                                           SteerCase{"infinite", Inf, true},
                                           SteerCase{"square underflows", 1e-30f, false}));
// clang-format on

TEST(Tick, CoincidentNeighboursAddNothing) {
    // Actor 1 contributes a zero offset and actor 2 is 1 away, beyond 0.5. The sum is zero, which
    // leaves the velocity alone instead of dividing by a zero length.
    World w = world_of({{5, 5, 0, 0, N}, {5, 5, 0, 0, N}, {6, 5, 0, 0, N}});
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 0.5f, .actor_speed = 1});
    EXPECT_EQ(w.actors[0].vx, 0.0f) << "only a neighbour at its own position";
    World cancel = world_of({{5, 5, 0.25f, 0, N}, {4, 5, 0, 0, N}, {6, 5, 0, 0, N}});
    // After the move actor 0 is at 5.25: offsets 1.25 and -0.75 do not cancel.
    step(cancel, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 2, .actor_speed = 1});
    // The offsets sum to 0.5, which is normalized to 1 and multiplied by the speed of 1.
    EXPECT_EQ(cancel.actors[0].vx, 1.0f);
    // Actor 0 moves to 5.5, so its offsets are 1 and -1.
    World exact = world_of({{5, 5, 0.5f, 0, N}, {4.5f, 5, 0, 0, N}, {6.5f, 5, 0, 0, N}});
    step(exact, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 2, .actor_speed = 1});
    EXPECT_EQ(exact.actors[0].vx, 0.5f) << "offsets cancel exactly: velocity kept";
}

// A sum whose squares underflow has length 0 and is not normalized.
TEST(Tick, SteeringSumTooSmallToNormalize) {
    // The offset is about 1e-23 per axis, and its square, 1e-46, is below the smallest float.
    // Unlike an exactly zero sum, this one still replaces the velocity: the raw sum is multiplied
    // by the speed.
    World w = world_of({{3e-23f, 3e-23f, 0, 0, N}, {2e-23f, 2e-23f, 0, 0, N}});
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 1, .actor_speed = 2});
    const float d = 3e-23f - 2e-23f;
    ASSERT_EQ(d * d + d * d, 0.0f);
    EXPECT_EQ(bits(w.actors[0].vx), bits(d * 2.0f));
    EXPECT_EQ(bits(w.actors[0].vy), bits(d * 2.0f));
}

// The actors move to 11 and 12, within the distance of 2, and each turns back. Steering on the old
// positions would find no neighbour.
TEST(Tick, SteeringSeesEveryMoveBeforeAnyVelocityChanges) {
    // After the moves the two are 1 apart; before them, 3.
    World w = world_of({{10, 10, 1, 0, N}, {13, 10, -1, 0, N}});
    step(w, {.map_size = 100, .infection_radius = 0, .p = 0, .distance = 2, .actor_speed = 1});
    EXPECT_EQ(w.actors[0].vx, -1.0f);
    EXPECT_EQ(w.actors[1].vx, 1.0f);
}

// --- infection -------------------------------------------------------------

TEST(Tick, InfectionRangeIsStrictAndCountsOneDrawPerPairInRange) {
    // `draws` covers both Normal actors, while `infected` speaks only of actor 2, the one on the
    // spreader. At radius 0 even that actor is out of reach, since 0 is not below 0. The value of
    // p never changes the number of draws.
    struct Case {
        const char* what;
        float radius, p;
        int draws;
        bool infected;
    };
    // Normal actor 1 is exactly 5 from the spreader; actor 2 sits on it.
    for (const Case& c : {
             Case{"edge out, on it in", 5, 1, 1, true},
             Case{"both in", 5.0001f, 1, 2, true},
             Case{"radius 0", 0, 1, 0, false},
             Case{"negative radius", -10, 1, 0, false},
             Case{"NaN radius", NaN, 1, 0, false},
             Case{"p 0 still draws", 6, 0, 2, false},
             Case{"negative p still draws", 6, -1, 2, false},
             Case{"NaN p still draws", 6, NaN, 2, false},
         }) {
        World w = world_of({{10, 10, 0, 0, S}, {13, 14, 0, 0, N}, {10, 10, 0, 0, N}});
        EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = c.radius, .p = c.p, .distance = 0, .actor_speed = 1}),
                  c.draws)
            << c.what;
        EXPECT_EQ(w.actors[2].state, c.infected ? I : N) << c.what;
    }
}

// With p at 1 the first draw already infects actor 2, yet the second source still takes its draw.
// The id must nevertheless leave `normal_ids` just once.
TEST(Tick, ANormalActorInReachOfTwoSourcesIsDrawnForTwice) {
    World w = world_of({{10, 10, 0, 0, S}, {11, 10, 0, 0, S}, {10.5f, 10, 0, 0, N}, {90, 90, 0, 0, N}});
    EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = 2, .p = 1, .distance = 0, .actor_speed = 1}), 2);
    EXPECT_EQ(w.actors[2].state, I);
    EXPECT_EQ(w.normal_ids, (std::vector<std::uint64_t>{3}));
}

TEST(Tick, OnlySpreadersInfect) {
    // 1 is infected in this step; 2 is Infected from before: neither infects 3.
    World w =
        world_of({{10, 10, 0, 0, S}, {11, 10, 0, 0, N}, {50, 50, 0, 0, I}, {50.5f, 50, 0, 0, N}, {12, 10, 0, 0, N}});
    w.normal_ids = {1, 3, 4};
    // The only pair in range is the spreader and actor 1. Actor 4 is 1 away from actor 1, and
    // actor 3 is 0.5 away from actor 2, so either would be drawn for if Infected actors spread.
    EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = 1.5f, .p = 1, .distance = 0, .actor_speed = 1}), 1);
    EXPECT_EQ(w.actors[1].state, I);
    EXPECT_EQ(w.actors[3].state, N);
    EXPECT_EQ(w.actors[4].state, N) << "2 from the spreader";
    // Actor 1 is no longer Normal, so even the pair from the first step takes no draw now.
    EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = 1.5f, .p = 1, .distance = 0, .actor_speed = 1}), 0);
    EXPECT_EQ(w.actors[4].state, N);
}

TEST(Tick, HitIdsLeaveNormalIdsInOrder) {
    // clang-format off
    World w = world_of({{20, 20, 0, 0, N}, {50, 50, 0, 0, S}, {80, 80, 0, 0, I}, {50, 51, 0, 0, N},
                        {80, 81, 0, 0, I}, {90, 90, 0, 0, N}, {81, 80, 0, 0, I}, {81, 81, 0, 0, I},
                        {51, 50, 0, 0, N}});
    // clang-format on
    ASSERT_EQ(w.normal_ids, (std::vector<std::uint64_t>{0, 3, 5, 8}));
    // Actors 3 and 8 are each 1 from the spreader. Their ids sit in the middle and at the end of
    // the list, and the ids left must keep their ascending order.
    EXPECT_EQ(step(w, {.map_size = 100, .infection_radius = 2, .p = 1, .distance = 0, .actor_speed = 1}), 2);
    EXPECT_EQ(w.normal_ids, (std::vector<std::uint64_t>{0, 5}));
    EXPECT_EQ(w.actors[3].state, I);
    EXPECT_EQ(w.actors[8].state, I);
}

TEST(Tick, DrawsDecideWithStrictComparison) {
    // Over many seeds the share infected tracks p.
    int hits = 0;
    // Each run takes one draw, so the share has a standard deviation of about 0.003 and the
    // tolerance of 0.015 is nearly five of them. The seeds are fixed, so the outcome repeats from
    // run to run.
    const int runs = 20000;
    for (int seed = 0; seed < runs; ++seed) {
        World w = world_of({{10, 10, 0, 0, S}, {10.5f, 10, 0, 0, N}});
        step(w, {.map_size = 100, .infection_radius = 1, .p = 0.25f, .distance = 0, .actor_speed = 1},
             static_cast<std::uint64_t>(seed));
        hits += w.actors[1].state == I;
    }
    EXPECT_NEAR(hits / double(runs), 0.25, 0.015);
    World certain = world_of({{10, 10, 0, 0, S}, {10.5f, 10, 0, 0, N}});
    step(certain, {.map_size = 100, .infection_radius = 1, .p = 1, .distance = 0, .actor_speed = 1});
    EXPECT_EQ(certain.actors[1].state, I) << "every draw is below 1";
}

TEST(Tick, AnInvalidNormalIdIsAnInternalFailure) {
    World w = world_of({{10, 10, 0, 0, S}, {10, 11, 0, 0, N}});
    w.normal_ids = {1, 7};
    const sim::StepParams q{.map_size = 100, .infection_radius = 5, .p = 1, .distance = 0, .actor_speed = 1};
    // Copied before the literal step works on `w` in place, so the fast step meets the same bad
    // list.
    World fast = w;
    sim::Rng rng = sim::Rng::with_seed(1), fast_rng = rng;
    EXPECT_EQ(failure_of([&] { sim::literal::tick(w, q, rng); }).text,
              "index out of bounds: the len is 2 but the index is 7");
    EXPECT_EQ(failure_of([&] { sim::fast::tick(fast, q, fast_rng); }).text,
              "index out of bounds: the len is 2 but the index is 7");
    // The source is const to this overload's callers in `step`, but here too the bad id must be
    // reported with the same text, even with an empty target.
    World source = world_of({{10, 10, 0, 0, S}, {10, 11, 0, 0, N}}), into;
    source.normal_ids = {1, 7};
    sim::Rng into_rng = sim::Rng::with_seed(1);
    EXPECT_EQ(failure_of([&] { sim::fast::tick(source, into, q, into_rng); }).text,
              "index out of bounds: the len is 2 but the index is 7");
}

// The build keeps a*a + b*b as two roundings: fused into one, the length
// below would come out one ulp larger and miss the strict reach test.
TEST(Tick, NoFusedMultiplyAdd) {
    const float x = 0x1.e0cdf2p+0f, y = 0x1.aba7bap+0f;
    EXPECT_EQ(sim::vector_length(x, y), 0x1.41bcfap+1f);
    // The spreader at 0 counts as outside the map, but undoing a zero move leaves it at 0, so the
    // distance is still that of (x, y).
    World w = world_of({{0, 0, 0, 0, S}, {x, y, 0, 0, N}});
    // The radius is the next float above the length. A length one ulp larger would equal it and be
    // out of reach; with p at 1, infection shows exactly whether the pair was in range.
    step(w, {.map_size = 100, .infection_radius = 0x1.41bcfcp+1f, .p = 1, .distance = 0, .actor_speed = 1});
    EXPECT_EQ(w.actors[1].state, I);
}
