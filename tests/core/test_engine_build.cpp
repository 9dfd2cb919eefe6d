// The sparse build against the literal one: the same failures in the same
// order, the same kind of world, and a uniformly random ordered selection of
// grid points (checked by chi-square statistics with fixed seeds: the
// outcome is fixed, not a matter of luck on each run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "failure_capture.hpp"
#include "sim/engine.hpp"
#include "sim/failure.hpp"
#include "sim/literal.hpp"

namespace {

using sim::Rng;
using sim::World;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

struct Args {
    std::uint64_t n_pop, n_spreading;
    float speed;
    std::int32_t map;
    std::uint64_t spacing;
};

template <class Build>
std::string outcome(Build build, const Args& a) {
    Rng rng = Rng::with_seed(3);
    std::string built;
    const CaughtFailure caught = failure_of([&] {
        const World w = build(a.n_pop, a.n_spreading, a.speed, a.map, a.spacing, rng);
        built = "built " + std::to_string(w.actors.size());
    });
    return caught.text == "no failure" ? built : caught.text;
}

TEST(EngineBuild, FailsLikeTheLiteralBuildInTheSameOrder) {
    const Args cases[] = {
        {5, 1, 1.0f, 10, 0},        // zero spacing, before anything else
        {0, 0, 1.0f, -5, 0},        // ... even with nothing to build
        {U64_MAX, 0, 1.0f, 10, 0},  // ... and before capacity
        {U64_MAX, 0, 1.0f, 10, 4},  // capacity before bounds
        {U64_MAX / 32 + 1, 0, 1.0f, 10, 4},
        {10, 0, 1.0f, 10, 4},       // G = 9
        {1, 0, 1.0f, 0, 1},         // G = 0
        {2, 0, 1.0f, 5, 1u << 31},  // G = 1
        {9, 3, -2.0f, 10, 4},       // every point used
        {0, 0, 1.0f, 0, 1},         // empty world
        {4, 9, 0.0f, 2147483647, 2147483646},
    };
    for (const Args& a : cases) {
        SCOPED_TRACE("n_pop " + std::to_string(a.n_pop) + ", map " + std::to_string(a.map) + ", spacing " +
                     std::to_string(a.spacing));
        const std::string want = outcome(sim::literal::new_world, a);
        const std::string got = outcome(sim::fast::new_world, a);
        EXPECT_EQ(want, got);
    }
}

TEST(EngineBuild, BuildsLikeTheLiteralBuildWhereNoShuffleIsDrawn) {
    // One grid point: neither build draws for the selection, so both worlds
    // are the same, headings included.
    Rng a = Rng::with_seed(8), b = Rng::with_seed(8);
    const World want = sim::literal::new_world(1, 0, 1.5f, 7, 100, a);
    const World got = sim::fast::new_world(1, 0, 1.5f, 7, 100, b);
    EXPECT_EQ(want, got);
    EXPECT_TRUE(a.engine() == b.engine());
}

TEST(EngineBuild, MakesDistinctGridPointsWithTheRightStatesAndSpeeds) {
    struct Case {
        std::uint64_t n_pop, n_spreading;
        float speed;
        std::int32_t map;
        std::uint64_t spacing;
    };
    const Case cases[] = {
        {9, 2, 1.0f, 10, 4},          // the whole grid (dense selection)
        {300, 5, 2.5f, 1000, 3},      // sparse selection
        {1000, 5, 1.0f, 1000000, 1},  // 10^12 points: only the sparse form can do it
        {50, 60, -0.5f, 100, 7},      // every actor spreading
    };
    for (const Case& c : cases) {
        Rng rng = Rng::with_seed(c.n_pop);
        const World w = sim::fast::new_world(c.n_pop, c.n_spreading, c.speed, c.map, c.spacing, rng);
        ASSERT_EQ(w.actors.size(), c.n_pop);
        std::set<std::pair<float, float>> seen;
        std::vector<std::uint64_t> normals;
        for (std::uint64_t i = 0; i < c.n_pop; ++i) {
            const sim::Actor& a = w.actors[i];
            EXPECT_TRUE(seen.insert({a.x, a.y}).second) << "shared point";
            for (const float v : {a.x, a.y}) {
                const double d = v;
                EXPECT_LT(d, c.map);
                EXPECT_EQ(std::fmod(d, double(c.spacing)), 0.0);
            }
            EXPECT_NEAR(std::hypot(a.vx, a.vy), std::fabs(c.speed), 1e-5 * std::fabs(c.speed));
            EXPECT_EQ(a.state, i < c.n_spreading ? sim::ActorState::Spreading : sim::ActorState::Normal);
            if (i >= c.n_spreading) normals.push_back(i);
        }
        EXPECT_EQ(w.normal_ids, normals);
    }
}

// Chi-square of observed counts against equal expectations.
double chi_square(const std::map<std::uint64_t, std::uint64_t>& counts, std::uint64_t cells, std::uint64_t total) {
    const double expected = double(total) / double(cells);
    double chi = 0.0;
    std::uint64_t seen = 0;
    for (const auto& [key, n] : counts) {
        chi += (double(n) - expected) * (double(n) - expected) / expected;
        ++seen;
    }
    chi += double(cells - seen) * expected;  // cells never hit
    return chi;
}

// Each selection form must give every ordered selection the same chance: all
// 9·8·7 = 504 ordered choices of 3 of 9 points, 100 800 draws. The bound is
// the 0.1% point of chi-square with 503 degrees of freedom (~607).
TEST(EngineBuild, SelectsEveryOrderedSelectionEquallyOften) {
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "dense");
        Rng rng = Rng::with_seed(hashed ? 11 : 12);
        std::map<std::uint64_t, std::uint64_t> counts;
        const std::uint64_t draws = 504 * 200;
        for (std::uint64_t k = 0; k < draws; ++k) {
            const auto pick = hashed ? sim::fast::select_hashed(3, 9, rng) : sim::fast::select_dense(3, 9, rng);
            ASSERT_EQ(pick.size(), 3u);
            ASSERT_TRUE(pick[0] != pick[1] && pick[1] != pick[2] && pick[0] != pick[2]);
            ++counts[pick[0] * 81 + pick[1] * 9 + pick[2]];
        }
        EXPECT_EQ(counts.size(), 504u);
        EXPECT_LT(chi_square(counts, 504, draws), 607.0);
    }
}

// On a large grid (the build takes the hashed form there), the actors'
// points fall evenly into 100 blocks of the map, for the first actor and the
// last one alike. Bound: 0.1% point of chi-square with 99 degrees of freedom.
TEST(EngineBuild, SpreadsActorsEvenlyOverALargeGrid) {
    Rng rng = Rng::with_seed(21);
    std::map<std::uint64_t, std::uint64_t> first, last;
    const std::uint64_t worlds = 20000;
    for (std::uint64_t k = 0; k < worlds; ++k) {
        const World w = sim::fast::new_world(4, 1, 1.0f, 1000, 1, rng);
        auto block = [](const sim::Actor& a) {
            return static_cast<std::uint64_t>(a.x / 100.0f) * 10 + static_cast<std::uint64_t>(a.y / 100.0f);
        };
        ++first[block(w.actors.front())];
        ++last[block(w.actors.back())];
    }
    EXPECT_LT(chi_square(first, 100, worlds), 148.2);
    EXPECT_LT(chi_square(last, 100, worlds), 148.2);
}

}  // namespace
