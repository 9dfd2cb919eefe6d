// Building a world: the grid, the selection of start points, headings,
// states, and the failures with their precedence.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "failure_capture.hpp"
#include "sim/core.hpp"
#include "sim/failure.hpp"
#include "sim/literal.hpp"
#include "worlds.hpp"

using namespace testing_worlds;

namespace {

// Builds one world from a fixed seed, drops it, and gives the text of the failure, or "no failure"
// when the build succeeds. failure_of also checks the report on fd 2, so each use tests that as
// well.
std::string failure_text(std::uint64_t n_pop, std::uint64_t n_spreading, std::int32_t map_size, std::uint64_t step) {
    sim::Rng rng = sim::Rng::with_seed(1);
    return failure_of([&] { sim::new_world(n_pop, n_spreading, 1.0f, map_size, step, rng); }).text;
}

// A set merges actors that share a point, so its size equals the number of actors only when all
// points are distinct.
std::set<std::pair<float, float>> points_of(const World& w) {
    std::set<std::pair<float, float>> points;
    for (const Actor& a : w.actors) points.insert({a.x, a.y});
    return points;
}

}  // namespace

struct GridCase {
    std::int32_t map_size;
    std::uint64_t step;
    // The multiples of step from 0 that lie below map_size: 0, 4, 8 for a map of 10 and step 4,
    // but only 0, 4 for a map of 8, since the edge itself is left out. Empty when map_size is zero
    // or negative.
    std::vector<float> coordinates;  // the grid's coordinates on either axis
};

class Grid : public ::testing::TestWithParam<GridCase> {};

// Filling every point shows the grid exactly; one actor more fails at the
// bounds check with the grid's size.
TEST_P(Grid, EveryPointOnceThenTheBoundsFailure) {
    const GridCase& c = GetParam();
    // Three coordinates make 9 points. An empty list makes 0, so the first build asks for no
    // actors and succeeds, and the one below asks for a single actor and fails at index 0.
    const std::uint64_t g = c.coordinates.size() * c.coordinates.size();
    sim::Rng rng = sim::Rng::with_seed(7);
    const World w = sim::new_world(g, 0, 1.0f, c.map_size, c.step, rng);
    std::set<std::pair<float, float>> expected;
    for (float x : c.coordinates)
        for (float y : c.coordinates) expected.insert({x, y});
    // Together with the actor count below, this shows that each point is taken exactly once: g
    // actors cover g different points.
    EXPECT_EQ(points_of(w), expected);
    EXPECT_EQ(w.actors.size(), g);
    EXPECT_EQ(failure_text(g + 1, 0, c.map_size, c.step),
              "index out of bounds: the len is " + std::to_string(g) + " but the index is " + std::to_string(g));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Grid,
    ::testing::Values(GridCase{10, 4, {0, 4, 8}}, GridCase{8, 4, {0, 4}},
                      GridCase{5, 5, {0}}, GridCase{5, 1ull << 32, {0}},
                      GridCase{5, std::numeric_limits<std::uint64_t>::max(), {0}},
                      // Stepping stops cleanly past the signed 32-bit range;
                      // 2147483646 is held as the float 2147483648.
                      GridCase{2147483647, 2147483646, {0.0f, 2147483648.0f}},
                      GridCase{0, 3, {}}, GridCase{-5, 3, {}}));
// clang-format on

TEST(Build, EmptyWorlds) {
    sim::Rng rng = sim::Rng::with_seed(3);
    // With no actors to place, a map without any grid point is not a failure.
    for (std::int32_t map_size : {0, -1, std::numeric_limits<std::int32_t>::min(), 10}) {
        const World w = sim::new_world(0, 0, 1.0f, map_size, 4, rng);
        EXPECT_TRUE(w.actors.empty());
        EXPECT_TRUE(w.normal_ids.empty());
    }
}

TEST(Build, StatesAndNormalIds) {
    struct Case {
        std::uint64_t n_pop, n_spreading;
        std::vector<std::uint64_t> normal_ids;
    };
    // Ids below n_spreading spread and the rest are listed in ascending order. The last case asks
    // for 99 spreaders among 3 actors: all three spread and nothing is listed.
    for (const Case& c : {Case{3, 1, {1, 2}}, Case{3, 0, {0, 1, 2}}, Case{3, 3, {}}, Case{3, 99, {}}}) {
        sim::Rng rng = sim::Rng::with_seed(5);
        const World w = sim::new_world(c.n_pop, c.n_spreading, 1.0f, 100, 10, rng);
        EXPECT_EQ(w.normal_ids, c.normal_ids);
        for (std::uint64_t id = 0; id < w.actors.size(); ++id) {
            EXPECT_EQ(w.actors[id].state, id < c.n_spreading ? S : N) << id;
        }
    }
}

TEST(Build, PositionsAreDistinctGridPointsAndHeadingsHaveTheSpeed) {
    for (float speed : {1.0f, 0.5f, -3.0f, 0.0f, 1e30f}) {
        sim::Rng rng = sim::Rng::with_seed(11);
        // The multiples of 37 below 1000 run from 0 to 999, 28 on each axis, so 400 actors take
        // about half of the 784 points.
        const World w = sim::new_world(400, 7, speed, 1000, 37, rng);
        ASSERT_EQ(w.actors.size(), 400u);
        EXPECT_EQ(points_of(w).size(), 400u);
        for (const Actor& a : w.actors) {
            EXPECT_EQ(std::fmod(a.x, 37.0f), 0.0f);
            EXPECT_EQ(std::fmod(a.y, 37.0f), 0.0f);
            EXPECT_LT(a.x, 1000.0f);
            EXPECT_LT(a.y, 1000.0f);
            // A zero speed is checked apart because the ratio below would divide by it. The
            // comparison with 0 also accepts -0, which a negative cosine or sine times zero gives.
            if (speed == 0.0f) {
                EXPECT_EQ(a.vx, 0.0f);
                EXPECT_EQ(a.vy, 0.0f);
            } else {
                const double len = std::hypot(double(a.vx), double(a.vy));
                // The ratio makes the tolerance relative, so one bound serves both 0.5 and 1e30.
                EXPECT_NEAR(len / std::fabs(speed), 1.0, 1e-6);
            }
        }
    }
}

// A negative speed gives velocities opposite to the drawn headings.
TEST(Build, NegativeSpeedReversesTheHeading) {
    // Equal seeds give both builds the same points and headings, so the sign of the speed is the
    // only difference between them.
    sim::Rng a = sim::Rng::with_seed(21), b = sim::Rng::with_seed(21);
    const World forward = sim::new_world(50, 0, 2.0f, 100, 5, a);
    const World backward = sim::new_world(50, 0, -2.0f, 100, 5, b);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(bits(backward.actors[i].vx), bits(-forward.actors[i].vx));
        EXPECT_EQ(bits(backward.actors[i].vy), bits(-forward.actors[i].vy));
    }
}

TEST(Build, FailuresAndTheirPrecedence) {
    // The smallest count whose room in bytes no longer fits 64 bits. With 32 bytes per actor it
    // would be 2^59, as 2^59 * 32 = 2^64.
    const std::uint64_t too_many = std::numeric_limits<std::uint64_t>::max() / sim::ACTOR_ROOM_BYTES + 1;
    EXPECT_EQ(failure_text(0, 0, 10, 0), "assertion failed: step != 0");
    // This call breaks three rules at once: a zero step, too much room and a map without points.
    // The step is reported first; the next two calls show capacity coming before bounds.
    EXPECT_EQ(failure_text(too_many, 0, -1, 0), "assertion failed: step != 0");
    EXPECT_EQ(failure_text(too_many, 0, 10, 4), "capacity overflow");
    EXPECT_EQ(failure_text(too_many, 0, 0, 4), "capacity overflow");
    EXPECT_EQ(failure_text(1, 0, 0, 4), "index out of bounds: the len is 0 but the index is 0");
    // One more than the grid, however large the excess: the bounds failure,
    // not an attempt to make room for all of them.
    EXPECT_EQ(failure_text(too_many - 1, 0, 10, 4), "index out of bounds: the len is 9 but the index is 9");
}

TEST(Build, AGeneratorThatCannotBeSeededFailsAfterTheStepCheck) {
    // The entropy source is shared by all generators, so the old one is kept and put back at the
    // end. Otherwise later tests with self-seeding generators would fail too. Keep checks that
    // return early out of the lines between.
    const sim::Rng::EntropySource saved = sim::Rng::entropy_source();
    sim::Rng::entropy_source() = [](void*, std::size_t) noexcept { return ENOSYS; };
    auto text = [](std::uint64_t n_pop, std::uint64_t step) -> std::string {
        sim::Rng fresh;  // seeds itself at its first use
        return failure_of([&] { sim::new_world(n_pop, 0, 1.0f, 10, step, fresh); }).text;
    };
    const std::uint64_t too_many = std::numeric_limits<std::uint64_t>::max() / sim::ACTOR_ROOM_BYTES + 1;
    EXPECT_EQ(text(0, 0), "assertion failed: step != 0");
    // This count would also overflow the capacity, so the seeding failure must come before that
    // check.
    const std::string seeding = text(too_many, 4);
    EXPECT_EQ(seeding, "the thread's random generator cannot be initialised: Function not implemented");
    // A step of 100 on a map of 10 leaves one grid point, and there are no actors, so neither the
    // shuffle nor a heading needs a draw.
    EXPECT_EQ(text(0, 100), seeding) << "fetched even when the shuffle draws nothing";
    sim::Rng::entropy_source() = saved;
}

// The literal build draws exactly: G - 1 shuffle draws for i descending,
// then one 32-bit word per actor for its heading.
TEST(Build, LiteralDrawOrder) {
    sim::Rng rng = sim::Rng::with_seed(99), replay = sim::Rng::with_seed(99);
    const World w = sim::literal::new_world(5, 2, 1.5f, 10, 4, rng);

    std::vector<std::pair<float, float>> grid;
    // The order of the points before the shuffle matters: x outside, y inside. Another order would
    // give other start points from the same draws.
    for (float x : {0.0f, 4.0f, 8.0f})
        for (float y : {0.0f, 4.0f, 8.0f}) grid.push_back({x, y});
    // All 9 points are shuffled with 8 draws, though only 5 are used, and the headings are drawn
    // after that. Ending at 1 also keeps the unsigned i from wrapping.
    for (std::uint64_t i = grid.size() - 1; i >= 1; --i) std::swap(grid[i], grid[replay.uniform_upto(i)]);
    for (std::size_t i = 0; i < 5; ++i) {
        const float theta = replay.next_unit() * 6.2831855f;
        const Actor& a = w.actors[i];
        EXPECT_EQ(std::make_pair(a.x, a.y), grid[i]);
        EXPECT_EQ(bits(a.vx), bits(std::cos(theta) * 1.5f));
        EXPECT_EQ(bits(a.vy), bits(std::sin(theta) * 1.5f));
    }
    // Both generators must stand at the same place, so the build drew nothing beyond what was
    // replayed.
    EXPECT_EQ(outputs_between(replay, rng), 0);
}

// Every ordered selection of start points is equally likely: with 3 actors
// on 4 points each of the 24 arrangements turns up about equally often.
TEST(Build, ArrangementsAreUniform) {
    // One generator runs through all the builds, so each gets fresh draws, while the fixed seed
    // keeps the result repeatable.
    sim::Rng rng = sim::Rng::with_seed(2024);
    std::map<std::vector<std::pair<float, float>>, int> seen;
    const int runs = 24000;
    for (int r = 0; r < runs; ++r) {
        const World w = sim::new_world(3, 0, 1.0f, 8, 4, rng);
        std::vector<std::pair<float, float>> key;
        for (const Actor& a : w.actors) key.push_back({a.x, a.y});
        ++seen[key];
    }
    // The sum below covers only arrangements that turned up, so a missing one must fail here. Each
    // is expected 24000 / 24 = 1000 times; a count of 1050 would add 2.5.
    ASSERT_EQ(seen.size(), 24u);
    double chi2 = 0;
    for (const auto& [key, count] : seen) chi2 += (count - 1000.0) * (count - 1000.0) / 1000.0;
    EXPECT_LT(chi2, 49.7) << "23 degrees of freedom, p = 0.001";
}
