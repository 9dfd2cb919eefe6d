// The fast step against the literal one: for random and adversarial worlds
// and parameters, both engines fed generators with the same seed must leave
// the same world bit for bit (NaN payloads included) and the same generator
// state (the same number of draws) after every step, on every road.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "failure_capture.hpp"
#include "sim/core.hpp"
#include "sim/engine.hpp"
#include "sim/failure.hpp"
#include "sim/literal.hpp"
#include "sim/step_parts.hpp"
#include "worlds.hpp"

namespace {

using sim::Actor;
using sim::ActorState;
using sim::Rng;
using sim::World;
using sim::fast::FillRoad;
using sim::fast::InfectRoad;
using sim::fast::SteerRoad;
using testing_worlds::same_world;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

using Params = sim::StepParams;

// The eight world parameters of a case, in the module's order.
struct WorldCase {
    std::uint64_t n_pop, n_spreading;
    float speed;
    std::int32_t map;
    float p, radius;
    std::uint64_t spacing;
    float distance;

    Params params() const {
        return {.map_size = float(map), .infection_radius = radius, .p = p, .distance = distance, .actor_speed = speed};
    }
};

std::string describe(const Params& q) {
    std::ostringstream o;
    o.precision(9);
    o << "map_size " << q.map_size << ", infection_radius " << q.infection_radius << ", p " << q.p << ", distance "
      << q.distance << ", actor_speed " << q.actor_speed;
    return o.str();
}

// Sets the roads for one scope and restores Auto.
struct RoadScope {
    RoadScope(SteerRoad s, InfectRoad i, bool wide = true, FillRoad fill = FillRoad::Auto) {
        sim::fast::roads() = {s, i, wide, fill};
    }
    ~RoadScope() { sim::fast::roads() = {}; }
};

struct Road {
    SteerRoad steer;
    InfectRoad infect;
    bool wide;  // false: the baseline code where the machine has wider instructions
    FillRoad fill = FillRoad::Auto;
};
constexpr Road ROADS[] = {
    {SteerRoad::Auto, InfectRoad::Auto, true},
    {SteerRoad::Grid, InfectRoad::Grid, true},
    {SteerRoad::Exhaustive, InfectRoad::Scan, true},
    {SteerRoad::Grid, InfectRoad::Scan, true},
    {SteerRoad::Exhaustive, InfectRoad::Grid, true},
    {SteerRoad::Exhaustive, InfectRoad::Scan, false},
    {SteerRoad::Grid, InfectRoad::Grid, false},
    {SteerRoad::Sieve, InfectRoad::Auto, true},
    {SteerRoad::Sieve, InfectRoad::Grid, false},
    {SteerRoad::Grid, InfectRoad::Groups, true},
    {SteerRoad::Exhaustive, InfectRoad::Groups, false},
    {SteerRoad::Sieve, InfectRoad::Groups, true},
    {SteerRoad::SieveGrid, InfectRoad::Auto, true},
    {SteerRoad::SieveGrid, InfectRoad::Grid, false},
    {SteerRoad::SieveAll, InfectRoad::Auto, true},
    {SteerRoad::SieveAll, InfectRoad::Scan, false},
    // Grids filled and the sieve's candidates sorted by bands of a few
    // cells.
    {SteerRoad::Grid, InfectRoad::Grid, true, FillRoad::Banded},
    {SteerRoad::SieveGrid, InfectRoad::Grid, false, FillRoad::Banded},
    {SteerRoad::Sieve, InfectRoad::Groups, true, FillRoad::Banded},
    {SteerRoad::Sieve, InfectRoad::Scan, false, FillRoad::Banded},
};

// Runs both engines for `steps` steps from `start` on every road, comparing
// after each step; a failure of the literal step must be the fast step's
// failure too, with the same world and generator left behind. The fast step
// runs three times: in place; in place as a batch run does, with a scratch
// of its own that checks the healthy ids on the first step only; and into
// another world (the module's `tick`), whose storage is the world of two
// steps before, so that every stale value it holds must be overwritten;
// that step leaves its source as it was. Where the ids held there are the
// source's still (ascending, and no step since took any), it is told so,
// as a line of ticks tells it, and leaves them unwritten.
void run_both(const World& start, const Params& q, int steps, std::uint64_t seed) {
    for (const Road road : ROADS) {
        RoadScope scope(road.steer, road.infect, road.wide, road.fill);
        World lit = start, fast = start, batch = start, from = start, into;
        Rng rl = Rng::with_seed(seed), rf = Rng::with_seed(seed), rb = Rng::with_seed(seed), ri = Rng::with_seed(seed);
        sim::RunScratch run;
        for (int step = 0; step < steps; ++step) {
            const World before = from;
            const std::string lit_fail = failure_of([&] { sim::literal::tick(lit, q, rl); }).text;
            const std::string fast_fail = failure_of([&] { sim::fast::tick(fast, q, rf); }).text;
            const std::string batch_fail = failure_of([&] { sim::tick(batch, q, run, rb); }).text;
            const bool ascending = sim::fast::normal_ids_ascending(from);
            const sim::fast::TargetIds target = ascending && into.normal_ids == from.normal_ids
                                                    ? sim::fast::TargetIds::Same
                                                    : sim::fast::TargetIds::Copied;
            sim::fast::IdsOutcome ids{};
            const std::string into_fail =
                failure_of([&] { ids = sim::fast::tick(from, into, q, ri, sim::fast::scratch(), target); }).text;
            const auto context = [&] {
                return "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", road " +
                       std::to_string(int(road.steer)) + "/" + std::to_string(int(road.infect)) + "/" +
                       std::to_string(int(road.fill)) + (road.wide ? "" : " baseline") + ", n " +
                       std::to_string(start.actors.size()) + ", " + describe(q);
            };
            ASSERT_EQ(lit_fail, fast_fail) << context();
            ASSERT_TRUE(same_world(lit, fast)) << context();
            ASSERT_TRUE(rl.engine() == rf.engine()) << "draw counts differ; " << context();
            ASSERT_EQ(lit_fail, batch_fail) << "as a batch run; " << context();
            ASSERT_TRUE(same_world(lit, batch)) << "as a batch run; " << context();
            ASSERT_TRUE(rl.engine() == rb.engine()) << "draw counts differ as a batch run; " << context();
            ASSERT_EQ(lit_fail, into_fail) << "into another world; " << context();
            ASSERT_TRUE(same_world(before, from)) << "the source changed; " << context();
            ASSERT_TRUE(rl.engine() == ri.engine()) << "draw counts differ into another world; " << context();
            if (lit_fail != "no failure") break;
            ASSERT_TRUE(same_world(lit, into)) << "into another world; " << context();
            ASSERT_EQ(ids.ascending, ascending) << context();
            ASSERT_EQ(ids.changed, into.normal_ids != from.normal_ids) << context();
            std::swap(from, into);
        }
    }
}

// ---- random worlds and parameters -------------------------------------

struct Maker {
    std::mt19937_64 gen;
    explicit Maker(std::uint64_t seed) : gen(seed) {}

    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen); }
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(gen); }
    bool chance(double p) { return unit() < p; }
    float uniform(float lo, float hi) { return static_cast<float>(lo + (hi - lo) * unit()); }

    // A parameter value: mostly ordinary, sometimes one of the edge values.
    float param(float lo, float hi, double odd) {
        static constexpr float edges[] = {0.0f,   -0.0f,  NaN,   INF,     -INF,    -1.5f,
                                          1e-30f, 1e-20f, 1e20f, FLT_MAX, 3.4e19f, 1e-45f};
        if (chance(odd)) return edges[below(std::size(edges))];
        return uniform(lo, hi);
    }

    // A coordinate: inside, just outside, far, non-finite, on a lattice of
    // the reach (pairs at the reach exactly, give or take an ulp).
    float coordinate(float map, float reach) {
        const double r = unit();
        if (r < 0.70) return uniform(0.0f, map);
        if (r < 0.78) return uniform(-2.0f, 0.0f) + (chance(0.5) ? map : 0.0f);
        if (r < 0.88) {
            float v = std::round(uniform(0.0f, map / std::max(reach, 1e-6f))) * reach;
            for (int k = static_cast<int>(below(5)) - 2; k != 0; k += k > 0 ? -1 : 1)
                v = std::nextafter(v, k > 0 ? INF : -INF);
            return v;
        }
        if (r < 0.92) return chance(0.5) ? 1e30f : -3e38f;
        if (r < 0.94) return NaN;
        if (r < 0.96) return chance(0.5) ? INF : -INF;
        if (r < 0.98) return 0.0f;
        return map;
    }

    float velocity(float speed) {
        const double r = unit();
        if (r < 0.85) return uniform(-speed, speed);
        if (r < 0.90) return 0.0f;
        if (r < 0.94) return chance(0.5) ? 1e30f : -1e30f;
        if (r < 0.97) return NaN;
        return chance(0.5) ? INF : -INF;
    }

    Params params() {
        Params q;
        q.map_size = chance(0.08) ? (chance(0.5) ? 0.0f : -10.0f) : uniform(5.0f, 200.0f);
        q.infection_radius = param(0.0f, 20.0f, 0.2);
        q.p = chance(0.1) ? param(0.0f, 1.0f, 1.0) : uniform(0.0f, 1.2f);
        q.distance = chance(0.15) ? 0.0f : param(-8.0f, 12.0f, 0.2);
        q.actor_speed = param(-3.0f, 3.0f, 0.1);
        return q;
    }

    // A world with ids = indices and normal_ids = the Normal actors, but
    // anything else goes.
    World crafted(std::size_t n, const Params& q) {
        World w;
        const float map = std::isfinite(q.map_size) && q.map_size > 0 ? q.map_size : 50.0f;
        const float reach = std::isfinite(q.distance) && q.distance != 0 ? std::fabs(q.distance) : 1.0f;
        const double spreading = unit();
        const double clustered = chance(0.2) ? 0.5 : 0.0;
        const double ring = chance(0.3) ? 0.4 : 0.0;
        const float radius = std::isfinite(q.infection_radius) && q.infection_radius > 0 ? q.infection_radius : 1.0f;
        for (std::size_t i = 0; i < n; ++i) {
            Actor a{};
            if (i > 0 && chance(ring)) {
                // At about one reach from another actor: the pair's length
                // falls within an ulp or two of the boundary, either side.
                const Actor& o = w.actors[below(i)];
                const double angle = 6.283185307179586 * unit();
                const double r = chance(0.5) ? reach : radius;
                a.x = static_cast<float>(o.x + r * std::cos(angle));
                a.y = static_cast<float>(o.y + r * std::sin(angle));
            } else if (i > 0 && chance(clustered)) {
                // Near (or on) another actor.
                const Actor& o = w.actors[below(i)];
                a.x = chance(0.3) ? o.x : o.x + uniform(-reach, reach);
                a.y = chance(0.3) ? o.y : o.y + uniform(-reach, reach);
            } else {
                a.x = coordinate(map, reach);
                a.y = coordinate(map, reach);
            }
            const float speed = std::isfinite(q.actor_speed) ? std::fabs(q.actor_speed) + 0.1f : 1.0f;
            a.vx = velocity(speed);
            a.vy = velocity(speed);
            const double s = unit();
            a.state = s < spreading * 0.5 ? ActorState::Spreading
                      : s < 0.85          ? ActorState::Normal
                                          : ActorState::Infected;
            w.actors.push_back(a);
        }
        for (std::uint64_t id = 0; id < w.actors.size(); ++id)
            if (w.actors[id].state == ActorState::Normal) w.normal_ids.push_back(id);
        return w;
    }

    World built(std::size_t n, const Params& q, std::uint64_t seed) {
        const std::int32_t map =
            std::isfinite(q.map_size) && q.map_size > 2 ? static_cast<std::int32_t>(q.map_size) : 30;
        std::uint64_t spacing = 1 + below(4);
        while (spacing > 1 && n > ((map - 1) / spacing + 1) * ((map - 1) / spacing + 1)) --spacing;
        const std::uint64_t g = ((map - 1) / spacing + 1) * ((map - 1) / spacing + 1);
        Rng r = Rng::with_seed(seed);
        const float speed = std::isfinite(q.actor_speed) ? q.actor_speed : 1.0f;
        return sim::literal::new_world(std::min<std::uint64_t>(n, g), below(n / 2 + 2), speed, map, spacing, r);
    }

    std::size_t size() {
        const double r = unit();
        if (r < 0.05) return below(3);
        if (r < 0.85) return 3 + below(45);
        return 50 + below(250);
    }
};

TEST(EngineStep, MatchesLiteralOnRandomAndAdversarialWorlds) {
    Maker m(20240917);
    for (std::uint64_t w = 0; w < 2500; ++w) {
        const Params q = m.params();
        const std::size_t n = m.size();
        const World start = m.chance(0.35) ? m.built(n, q, w) : m.crafted(n, q);
        run_both(start, q, 10, 1000 + w);
        if (HasFatalFailure()) return;
    }
}

// Worlds at the densities users run, on the automatic road only: the
// choices between roads are then the ones real runs make.
TEST(EngineStep, MatchesLiteralOnBuiltWorldsAtRunDensities) {
    using Case = WorldCase;
    const Case cases[] = {
        {3000, 5, 1.0f, 550, 0.1f, 5.0f, 5, 3.0f},     // sparse, steering
        {3000, 5, 0.5f, 55, 0.1f, 1.0f, 1, 1.0f},      // dense, steering
        {3000, 5, 1.0f, 550, 0.1f, 5.0f, 5, 0.0f},     // no steering
        {3000, 1500, 1.0f, 550, 0.1f, 5.0f, 5, 3.0f},  // half spreading
        {1000, 5, 1.0f, 100, 0.5f, 30.0f, 3, 150.0f},  // everyone a neighbour
        {1500, 300, 2.0f, 200, 0.3f, 2.0f, 2, 0.7f},
        {1000, 5, 1.0f, 1000, 0.1f, 5.0f, 10, 3.0f},  // small, steering (the sieve)
        {2000, 40, 1.5f, 900, 0.2f, 4.0f, 3, 4.0f},
        {3000, 5, 1.0f, 100, 0.1f, 5.0f, 1, 1000.0f},  // all neighbours
        {3000, 5, 1.0f, 92, 0.1f, 5.0f, 1, 3.0f},      // ten neighbours each
    };
    std::uint64_t seed = 77;
    for (const Case& c : cases) {
        Rng build = Rng::with_seed(seed);
        const World start = sim::literal::new_world(c.n_pop, c.n_spreading, c.speed, c.map, c.spacing, build);
        RoadScope scope(SteerRoad::Auto, InfectRoad::Auto);
        World lit = start, fast = start;
        Rng rl = Rng::with_seed(seed), rf = Rng::with_seed(seed);
        const Params q = c.params();
        for (int step = 0; step < 20; ++step) {
            sim::literal::tick(lit, q, rl);
            sim::fast::tick(fast, q, rf);
            ASSERT_TRUE(same_world(lit, fast)) << "case n_pop " << c.n_pop << ", step " << step;
            ASSERT_TRUE(rl.engine() == rf.engine());
        }
        ++seed;
    }
}

// The worlds the benchmark times, at a thousand actors or so and the same
// densities, on every road (forced and automatic, baseline and wide): each
// road meets the crowds it is tuned for, and the forced ones meet crowds
// they would not be chosen for (a grid whose receivers have hundreds of
// neighbours, the exhaustive road where most pairs are far apart).
TEST(EngineStep, MatchesLiteralOnBenchWorldsOnEveryRoad) {
    struct Case {
        const char* what;
        WorldCase world;
    };
    const Case cases[] = {
        {"sparse", {1000, 5, 1.0f, 316, 0.1f, 5.0f, 5, 3.0f}},
        {"dense", {1000, 5, 0.5f, 32, 0.1f, 1.0f, 1, 1.0f}},
        {"small", {1000, 5, 1.0f, 1000, 0.1f, 5.0f, 10, 3.0f}},
        {"no steering", {1000, 5, 1.0f, 316, 0.1f, 5.0f, 5, 0.0f}},
        {"half spreading", {1000, 500, 1.0f, 316, 0.1f, 5.0f, 5, 3.0f}},
        {"all neighbours", {600, 5, 1.0f, 100, 0.1f, 5.0f, 1, 1000.0f}},
        {"ten neighbours", {1000, 5, 1.0f, 53, 0.1f, 5.0f, 1, 3.0f}},
    };
    std::uint64_t seed = 500;
    for (const auto& [what, c] : cases) {
        Rng build = Rng::with_seed(seed);
        const World start = sim::literal::new_world(c.n_pop, c.n_spreading, c.speed, c.map, c.spacing, build);
        const Params q = c.params();
        SCOPED_TRACE(what);
        run_both(start, q, 6, seed++);
        if (HasFatalFailure()) return;
    }
}

// The step keeps scratch storage between calls on one thread (the sieve's
// bitmap among it, all zero between steps): worlds of different sizes and
// maps stepped in turn, one step each, with the scratch released now and
// then, must each match their own literal run.
TEST(EngineStep, MatchesLiteralWhenWorldsTakeTurns) {
    using Case = WorldCase;
    const Case cases[] = {
        {1000, 5, 1.0f, 1000, 0.1f, 5.0f, 10, 3.0f},
        {400, 20, 2.0f, 200, 0.5f, 4.0f, 2, 5.0f},
        {1200, 3, 1.0f, 600, 0.3f, 6.0f, 5, 2.0f},
        {300, 5, 1.0f, 1000, 0.1f, 5.0f, 10, 3.0f},  // a sieve map of many words per actor
    };
    struct Run {
        World lit, fast;
        Rng rl, rf;
        const Case* c;
    };
    const Road roads[] = {{SteerRoad::Auto, InfectRoad::Auto, true},
                          {SteerRoad::Sieve, InfectRoad::Auto, true},
                          {SteerRoad::Sieve, InfectRoad::Scan, false},
                          {SteerRoad::SieveGrid, InfectRoad::Auto, true},
                          {SteerRoad::Sieve, InfectRoad::Grid, true, FillRoad::Banded},
                          {SteerRoad::SieveAll, InfectRoad::Auto, true},
                          {SteerRoad::SieveAll, InfectRoad::Scan, false}};
    for (const Road road : roads) {
        RoadScope scope(road.steer, road.infect, road.wide, road.fill);
        std::vector<Run> runs;
        std::uint64_t seed = 300;
        for (const Case& c : cases) {
            Rng build = Rng::with_seed(seed);
            const World w = sim::literal::new_world(c.n_pop, c.n_spreading, c.speed, c.map, c.spacing, build);
            runs.push_back(Run{w, w, Rng::with_seed(seed), Rng::with_seed(seed), &c});
            ++seed;
        }
        for (int step = 0; step < 40; ++step) {
            if (step % 13 == 12) sim::fast::release_scratch();
            for (std::size_t k = 0; k < runs.size(); ++k) {
                Run& r = runs[k];
                const Case& c = *r.c;
                sim::literal::tick(r.lit, c.params(), r.rl);
                sim::fast::tick(r.fast, c.params(), r.rf);
                ASSERT_TRUE(same_world(r.lit, r.fast)) << "world " << k << ", step " << step << ", road "
                                                       << int(road.steer) << (road.wide ? "" : " baseline");
                ASSERT_TRUE(r.rl.engine() == r.rf.engine());
            }
        }
    }
}

// Long rows of actors one reach apart (give or take an ulp or two), far
// from the origin: thousands of cells along one axis, where the rounding of
// the f32 cell numbers is largest, and pairs right at the reach.
TEST(EngineStep, MatchesLiteralOnLongLattices) {
    struct Case {
        std::size_t n;
        float origin, reach;
        bool along_x;
    };
    const Case cases[] = {
        {8500, 1.0e5f, 1.0f, true},
        {8500, 3.0e4f, 0.37f, false},
        {2000, 7.0e6f, 2.5f, true},
    };
    Maker m(4242);
    for (const Case& c : cases) {
        World w;
        for (std::size_t i = 0; i < c.n; ++i) {
            float along = c.origin + static_cast<float>(i) * c.reach;
            for (int k = static_cast<int>(m.below(5)) - 2; k != 0; k += k > 0 ? -1 : 1)
                along = std::nextafter(along, k > 0 ? INF : -INF);
            const float across = c.origin + (m.chance(0.2) ? c.reach * 0.5f : 0.0f);
            const ActorState state = i % 97 == 0 ? ActorState::Spreading : ActorState::Normal;
            w.actors.push_back(Actor{c.along_x ? along : across, c.along_x ? across : along, 0.0f, 0.0f, state});
            if (state == ActorState::Normal) w.normal_ids.push_back(i);
        }
        const Params q{2.0f * c.origin, c.reach, 0.5f, c.reach, 1.0f};
        SCOPED_TRACE(c.n);
        run_both(w, q, 1, 17);
        if (HasFatalFailure()) return;
    }
}

// Actors strewn over boxes some hundreds of sieve cells wide, one actor to
// about ten cells: the sieve's map has a word per four actors or fewer and
// rows of four, five and eight words, so that a row is turned a few words
// at a time (the last few taken twice where the row is not a multiple of
// them), and many actors' only neighbour sits in one of the eight cells
// around.
TEST(EngineStep, MatchesLiteralOnWideStrips) {
    struct Case {
        float width, height;
    };
    const Case cases[] = {{600.0f, 240.0f}, {768.0f, 240.0f}, {1400.0f, 150.0f}};
    Maker m(9090);
    for (const Case& c : cases) {
        World w;
        for (std::size_t i = 0; i < 2000; ++i) {
            const ActorState state = i % 50 == 0 ? ActorState::Spreading : ActorState::Normal;
            const float angle = m.uniform(0.0f, 6.2831853f);
            w.actors.push_back(
                Actor{m.uniform(1.0f, c.width), m.uniform(1.0f, c.height), std::cos(angle), std::sin(angle), state});
            if (state == ActorState::Normal) w.normal_ids.push_back(i);
        }
        const Params q{1500.0f, 5.0f, 0.1f, 3.0f, 1.0f};
        SCOPED_TRACE(c.width);
        run_both(w, q, 3, 23);
        if (HasFatalFailure()) return;
    }
}

// Hand-made edge cases, each a small world with the parameters that reach it.
TEST(EngineStep, MatchesLiteralOnEdgeCases) {
    // Ids follow the order of the list.
    auto actor = [](float x, float y, float vx, float vy, ActorState s) { return Actor{x, y, vx, vy, s}; };
    const auto N = ActorState::Normal;
    const auto S = ActorState::Spreading;
    struct Case {
        const char* what;
        std::vector<Actor> actors;
        Params q;
    };
    const std::vector<Case> cases = {
        {"no actors", {}, {10, 1, 1, 1, 1}},
        {"coincident pair and a third",
         {actor(5, 5, 0, 0, S), actor(5, 5, 0, 0, N), actor(5.5f, 5, 0, 0, N)},
         {10, 1, 1, 1, 1}},
        {"offsets cancel", {actor(5, 5, 0, 0, N), actor(4, 5, 0, 0, N), actor(6, 5, 0, 0, N)}, {10, 1, 1, 1.5f, 1}},
        {"exactly at the reach", {actor(2, 2, 0, 0, S), actor(5, 2, 0, 0, N), actor(2, 5, 0, 0, N)}, {10, 3, 1, 3, 1}},
        {"tiny sum", {actor(1, 1, 0, 0, N), actor(1, std::nextafter(1.0f, 2.0f), 0, 0, N)}, {10, 1, 1, 1e-3f, 2}},
        {"subnormal reach",
         {actor(1e-30f, 1e-30f, 0, 0, S), actor(1.2e-30f, 1e-30f, 0, 0, N)},
         {10, 1e-22f, 1, 1e-22f, 1}},
        {"huge distance, offsets overflow",
         {actor(3e38f, 1, 0, 0, S), actor(-3e38f, 1, 0, 0, N), actor(1, 1, 0, 0, N)},
         {10, INF, 1, 3e19f, 1}},
        {"NaN and infinite actors",
         {actor(NaN, 1, 1, 1, S), actor(INF, 1, 0, 0, N), actor(1, 1, NaN, 0, N), actor(1.5f, 1, 0, 0, S)},
         {10, 5, 1, 5, 1}},
        {"map size zero", {actor(1, 1, 1, 1, S), actor(1.5f, 1, 0, 0, N)}, {0, 5, 1, 5, 1}},
        {"negative map size", {actor(1, 1, 1, 1, S), actor(1.5f, 1, 0, 0, N)}, {-3, 5, 0.5f, -2, 1}},
        {"NaN distance and radius", {actor(1, 1, 1, 1, S), actor(1.5f, 1, 0, 0, N)}, {10, NaN, 1, NaN, 1}},
        {"-0 distance, p NaN", {actor(1, 1, 1, 1, S), actor(1.5f, 1, 0, 0, N)}, {10, 2, NaN, -0.0f, 1}},
        {"all spreading", {actor(1, 1, 1, 1, S), actor(1.5f, 1, 0, 0, S)}, {10, 2, 1, 2, 1}},
        {"two sources, one target",
         {actor(1, 1, 0, 0, S), actor(2, 1, 0, 0, S), actor(1.5f, 1, 0, 0, N)},
         {10, 2, 1, 0.1f, 1}},
    };
    for (const Case& c : cases) {
        World w;
        w.actors = c.actors;
        for (std::uint64_t id = 0; id < w.actors.size(); ++id)
            if (w.actors[id].state == N) w.normal_ids.push_back(id);
        SCOPED_TRACE(c.what);
        run_both(w, c.q, 4, 5);
    }
}

// Worlds that break the invariants of built worlds: the fast step must still
// do what the literal one does, down to the internal failure and what is
// left behind when it happens.
TEST(EngineStep, MatchesLiteralOnMalformedWorlds) {
    Maker m(99);
    enum Break { Unsorted, Duplicate, ListsSpreader, InvalidId, ListsInfected };
    for (std::uint64_t w = 0; w < 300; ++w) {
        Params q = m.params();
        q.infection_radius = 30.0f;
        q.p = 0.5f;
        World start = m.crafted(5 + m.below(30), q);
        start.actors[0].state = ActorState::Spreading;
        std::vector<std::uint64_t>& ids = start.normal_ids;
        switch (static_cast<Break>(w % 5)) {
            case Unsorted:
                if (ids.size() >= 2) std::swap(ids.front(), ids.back());
                break;
            case Duplicate:
                if (!ids.empty()) ids.insert(ids.begin() + m.below(ids.size()), ids[m.below(ids.size())]);
                break;
            case ListsSpreader: ids.insert(ids.begin(), 0); break;
            case InvalidId: ids.insert(ids.begin() + m.below(ids.size() + 1), start.actors.size() + m.below(3)); break;
            case ListsInfected:
                start.actors.back().state = ActorState::Infected;
                if (ids.empty() || ids.back() != start.actors.size() - 1) ids.push_back(start.actors.size() - 1);
                break;
        }
        run_both(start, q, 5, w);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
