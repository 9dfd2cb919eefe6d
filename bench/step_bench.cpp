// Microseconds per step of the fast engine and of the literal one, on the
// worlds of the benchmark table. One JSON object per line on stdout; the
// `bench/run` script puts them beside the NumPy+SciPy peer's numbers.
//
//   contagix_bench [--fast-only] [case ...]   (no case: all of them;
//                                             a case is a name prefix)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/engine.hpp"
#include "sim/literal.hpp"

namespace {

struct Case {
    std::string name;
    std::uint64_t n_pop, n_spreading;
    float actor_speed;
    std::int32_t map_size;
    float p, infection_radius;
    std::uint64_t initial_distance;
    float distance;
    // Steps timed for the literal engine (it costs up to ~0.1 s a step).
    int literal_steps;
};

using Clock = std::chrono::steady_clock;

// The machine may be shared: the best mean over several blocks of steps
// is the figure least disturbed by other work.
template <class Step>
double time_steps(sim::World& w, int warmup, int blocks, int steps_per_block, Step step) {
    for (int i = 0; i < warmup; ++i) step(w);
    double best = 1e300;
    for (int b = 0; b < blocks; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < steps_per_block; ++i) step(w);
        const double us = std::chrono::duration<double>(Clock::now() - t0).count() * 1e6;
        best = std::min(best, us / steps_per_block);
    }
    return best;
}

void run(const Case& c, bool with_literal) {
    sim::Rng build = sim::Rng::with_seed(12345);
    const sim::World start = sim::fast::new_world(c.n_pop, c.n_spreading, c.actor_speed, c.map_size,
                                                  c.initial_distance, build);
    const float map = static_cast<float>(c.map_size);
    sim::Rng rf = sim::Rng::with_seed(1);
    sim::World wf = start;
    // About 20 ms per block.
    const int per_block = std::max(1, static_cast<int>(2000000 / std::max<std::uint64_t>(c.n_pop, 1)));
    const double fast = time_steps(wf, 20, 15, per_block, [&](sim::World& w) {
        sim::fast::tick(w, map, c.infection_radius, c.p, c.distance, c.actor_speed, rf);
    });
    double literal = -1.0;
    if (with_literal) {
        sim::Rng rl = sim::Rng::with_seed(1);
        sim::World wl = start;
        literal = time_steps(wl, 1, c.literal_steps, 1, [&](sim::World& w) {
            sim::literal::tick(w, map, c.infection_radius, c.p, c.distance, c.actor_speed, rl);
        });
    }
    std::printf(
        "{\"case\": \"%s\", \"n_pop\": %llu, \"n_spreading\": %llu, \"actor_speed\": %g, "
        "\"map_size\": %d, \"p\": %g, \"infection_radius\": %g, \"initial_distance\": %llu, "
        "\"distance\": %g, \"fast_us\": %.3f, \"literal_us\": %.3f, \"literal_steps\": %d}\n",
        c.name.c_str(), static_cast<unsigned long long>(c.n_pop),
        static_cast<unsigned long long>(c.n_spreading), c.actor_speed, c.map_size, c.p,
        c.infection_radius, static_cast<unsigned long long>(c.initial_distance), c.distance, fast,
        literal, with_literal ? c.literal_steps : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted;
    bool literal = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fast-only") == 0) {
            literal = false;
        } else {
            wanted.emplace_back(argv[i]);
        }
    }
    auto want = [&](const std::string& name) {
        if (wanted.empty()) return true;
        for (const std::string& w : wanted)
            if (name.rfind(w, 0) == 0) return true;
        return false;
    };
    const std::vector<Case> table = {
        {"sparse, steering", 10000, 5, 1.0f, 1000, 0.1f, 5.0f, 5, 3.0f, 3},
        {"dense, steering", 10000, 5, 0.5f, 100, 0.1f, 1.0f, 1, 1.0f, 3},
        {"small, steering", 1000, 5, 1.0f, 1000, 0.1f, 5.0f, 10, 3.0f, 30},
        {"no steering", 10000, 5, 1.0f, 1000, 0.1f, 5.0f, 5, 0.0f, 300},
        {"half spreading", 10000, 5000, 1.0f, 1000, 0.1f, 5.0f, 5, 3.0f, 3},
        // Everyone is everyone's neighbour: the separation radius exceeds the map.
        {"all neighbours", 3000, 5, 1.0f, 100, 0.1f, 5.0f, 1, 1000.0f, 5},
    };
    for (const Case& c : table)
        if (want(c.name)) run(c, literal);
    // Fixed density (that of the sparse case: 0.01 actors per unit²), the
    // map side growing with the square root of n_pop.
    for (const std::uint64_t n : {1000, 3000, 10000, 30000, 100000}) {
        const std::int32_t map = static_cast<std::int32_t>(std::lround(10.0 * std::sqrt(double(n))));
        const Case c{"scaling " + std::to_string(n), n, 5, 1.0f, map, 0.1f, 5.0f, 5, 3.0f, 0};
        if (want(c.name)) run(c, false);
    }
    return 0;
}
