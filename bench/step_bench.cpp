// Microseconds per step of the fast engine, of the literal step, of the
// benchmark's own plain transcription and of the move-and-bounce floor, on
// one world, every contender timed on the same window of steps from the
// same freshly built world. Prints one JSON object; `bench/run` drives it
// case by case and puts the figures beside the peers' (bench/*peer.py).
//
//   contagix_bench [--literal] [--straight] [--budget SECONDS] [--dump PATH]
//                  [--dump-end PATH] WINDOW n_pop n_spreading actor_speed map_size p
//                  infection_radius initial_distance distance
//
// --dump writes the fresh world for the peers to start from, --dump-end the
// world the engine leaves after the window (same seed as timed); both in
// the layout of bench/world_file.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixed_entropy.hpp"
#include "floor.hpp"
#include "sim/engine.hpp"
#include "sim/literal.hpp"
#include "sim/step_parts.hpp"
#include "straight_step.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The fewest timed runs of the engine's window (MIN_RUNS of bench/cases.py,
// which the module's tick() and the Numba peer are held to as well).
constexpr int MIN_RUNS = 5;

struct Params {
    std::uint64_t n_pop, n_spreading;
    float actor_speed;
    std::int32_t map_size;
    float p, infection_radius;
    std::uint64_t initial_distance;
    float distance;
};

struct Timing {
    double us_per_step = -1.0;  // the best run's mean
    int runs = 0;
    sim::World end;  // the world a run leaves (every run is the same run)
};

// Runs the window again and again from a copy of `start`, each time with
// the same seed, so every run does the same work; the best run is the one
// least disturbed by whatever else shares the machine. At least `min_runs`
// runs, then more while the budget lasts.
template <class Step>
Timing time_window(const sim::World& start, int window, int min_runs, double budget_s, Step step) {
    Timing t;
    double best = 1e300, spent = 0.0;
    while (t.runs < min_runs || (spent < budget_s && t.runs < 1000)) {
        sim::World w = start;
        sim::Rng rng = sim::Rng::with_seed(1);
        const auto t0 = Clock::now();
        for (int i = 0; i < window; ++i) step(w, rng);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        spent += s;
        if (t.runs++ == 0) t.end = std::move(w);
    }
    t.us_per_step = best * 1e6 / window;
    return t;
}

// The literal step costs up to a quarter of a second a step, too much for
// long windows: past the budget it is timed on five evenly spaced slices
// of the window, and the engine, which leaves exactly the world the
// literal step leaves (draw for draw, with the same generator), carries
// the world between them. The slices are thus the very steps the literal
// step would take on that window. `steps_timed` says how many it took.
template <class Step, class Carry>
Timing time_literal(const sim::World& start, int window, double budget_s, Step step, Carry carry,
                    int& steps_timed) {
    double first;
    {
        sim::World w = start;
        sim::Rng rng = sim::Rng::with_seed(1);
        const auto t0 = Clock::now();
        step(w, rng);
        first = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    if (first * window <= budget_s) {
        steps_timed = window;
        return time_window(start, window, 1, std::min(budget_s, 1.0), step);
    }
    const int slices = std::min(5, window);
    const int per_slice =
        std::clamp(static_cast<int>(budget_s / (slices * first)), 1, window / slices);
    Timing t;
    sim::World w = start;
    sim::Rng rng = sim::Rng::with_seed(1);
    double spent = 0.0;
    int at = 0;
    for (int k = 0; k < slices; ++k) {
        const int from = slices == 1 ? 0 : k * (window - per_slice) / (slices - 1);
        for (; at < from; ++at) carry(w, rng);
        const auto t0 = Clock::now();
        for (int i = 0; i < per_slice; ++i, ++at) step(w, rng);
        spent += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    for (; at < window; ++at) carry(w, rng);
    steps_timed = slices * per_slice;
    t.us_per_step = spent * 1e6 / steps_timed;
    t.runs = 1;
    t.end = std::move(w);
    return t;
}

void dump(const sim::World& w, const char* path) {
    // n, then x, y, vx, vy as float32 arrays and state as bytes.
    const std::uint64_t n = w.actors.size();
    std::vector<float> f(4 * n);
    std::vector<std::uint8_t> st(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const sim::Actor& a = w.actors[i];
        f[i] = a.x;
        f[n + i] = a.y;
        f[2 * n + i] = a.vx;
        f[3 * n + i] = a.vy;
        st[i] = static_cast<std::uint8_t>(a.state);
    }
    std::FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(&n, sizeof n, 1, out) != 1 ||
        std::fwrite(f.data(), sizeof(float), f.size(), out) != f.size() ||
        std::fwrite(st.data(), 1, n, out) != n || std::fclose(out) != 0) {
        std::fprintf(stderr, "contagix_bench: cannot write %s\n", path);
        std::exit(1);
    }
}

std::string number(double us) {
    if (us < 0) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", us);
    return buf;
}

std::string agreement(const std::optional<bool>& same) {
    return !same ? "null" : *same ? "true" : "false";
}

int usage() {
    std::fprintf(stderr,
                 "usage: contagix_bench [--literal] [--straight] [--budget SECONDS] [--dump PATH]\n"
                 "       [--dump-end PATH]\n"
                 "       WINDOW n_pop n_spreading actor_speed map_size p infection_radius\n"
                 "       initial_distance distance\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool literal = false, straight = false;
    const char* dump_start = nullptr;
    const char* dump_end = nullptr;
    double budget = 3.0;  // seconds for each of the literal steps
    std::vector<const char*> pos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--literal") == 0) {
            literal = true;
        } else if (std::strcmp(argv[i], "--straight") == 0) {
            straight = true;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump_start = argv[++i];
        } else if (std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
            budget = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--dump-end") == 0 && i + 1 < argc) {
            dump_end = argv[++i];
        } else {
            pos.push_back(argv[i]);
        }
    }
    if (pos.size() != 9) return usage();
    const int window = std::atoi(pos[0]);
    // clang-format off
    const Params c{std::strtoull(pos[1], nullptr, 10), std::strtoull(pos[2], nullptr, 10),
                   std::strtof(pos[3], nullptr), static_cast<std::int32_t>(std::atol(pos[4])),
                   std::strtof(pos[5], nullptr), std::strtof(pos[6], nullptr),
                   std::strtoull(pos[7], nullptr, 10), std::strtof(pos[8], nullptr)};
    // clang-format on
    if (window <= 0) return usage();

    // Seeded as the module seeds its own generator, from the fixed stream
    // that bench/run also gives the interpreter timing tick(): the same world.
    sim::Rng::entropy_source() = bench::fixed_entropy;
    sim::Rng build;
    const sim::World start = sim::fast::new_world(c.n_pop, c.n_spreading, c.actor_speed, c.map_size,
                                                  c.initial_distance, build);
    if (dump_start) dump(start, dump_start);
    const float map = static_cast<float>(c.map_size);
    const sim::StepParams q{.map_size = map,
                            .infection_radius = c.infection_radius,
                            .p = c.p,
                            .distance = c.distance,
                            .actor_speed = c.actor_speed};

    // The floor first: it never changes the scratch the engine keeps.
    const Timing floor = time_window(start, window, 3, 0.3, [&](sim::World& w, sim::Rng&) {
        bench::move_and_bounce_floor(w.actors, map);
    });
    // The floor of tick(): every step into the other of two worlds, as a line
    // of ticks alternates between the world it holds and the spare it reuses.
    sim::World other = start;
    const Timing floor_into = time_window(start, window, 3, 0.3, [&](sim::World& w, sim::Rng&) {
        bench::move_and_bounce_floor_into(w, other, map);
        std::swap(w, other);
    });
    // One untimed window first: the engine keeps its scratch between steps,
    // as a batch run does after its first steps. A batch run also checks
    // the world's healthy ids once, on its first step (every step leaves
    // them ascending), and then takes the roads that need them so.
    const sim::fast::NormalIds ids = sim::fast::normal_ids_ascending(start)
                                         ? sim::fast::NormalIds::Ascending
                                         : sim::fast::NormalIds::Checked;
    const auto fast_step = [&](sim::World& w, sim::Rng& rng) {
        sim::fast::tick(w, q, rng, sim::fast::scratch(), ids);
    };
    time_window(start, window, 1, 0.0, fast_step);
    const Timing fast = time_window(start, window, MIN_RUNS, 1.0, fast_step);
    if (dump_end) dump(fast.end, dump_end);

    Timing lit, str;
    int lit_steps = 0, str_steps = 0;
    if (literal) {
        lit = time_literal(
            start, window, budget,
            [&](sim::World& w, sim::Rng& rng) { sim::literal::tick(w, q, rng); }, fast_step,
            lit_steps);
    }
    if (straight) {
        str = time_literal(
            start, window, budget,
            [&](sim::World& w, sim::Rng& rng) { bench::straight_tick(w, q, rng); }, fast_step,
            str_steps);
    }
    // The end worlds must all be the same: the engine must match the literal
    // step bit for bit, and so must the plain transcription, or its time
    // says nothing about the literal step's.
    std::optional<bool> fast_same, straight_same;
    if (literal) fast_same = fast.end == lit.end;
    if (straight) straight_same = str.end == (literal ? lit.end : fast.end);

    std::printf(
        "{\"window\": %d, \"fast_us\": %s, \"fast_runs\": %d, \"literal_us\": %s, "
        "\"literal_runs\": %d, \"literal_steps_timed\": %d, \"straight_us\": %s, "
        "\"straight_runs\": %d, \"straight_steps_timed\": %d, \"floor_us\": %s, "
        "\"floor_into_us\": %s, "
        "\"fast_matches_literal\": %s, \"straight_matches_literal\": %s}\n",
        window, number(fast.us_per_step).c_str(), fast.runs, number(lit.us_per_step).c_str(),
        lit.runs, lit_steps, number(str.us_per_step).c_str(), str.runs, str_steps,
        number(floor.us_per_step).c_str(), number(floor_into.us_per_step).c_str(),
        agreement(fast_same).c_str(), agreement(straight_same).c_str());
    return 0;
}
