// The fast step, phase by phase. Phases 1, 4 and 5 are linear already; the
// neighbour searches of phases 2 and 3 live in steer.cpp and infect.cpp.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine.hpp"
#include "failure.hpp"
#include "step_parts.hpp"

namespace sim::fast {
namespace {

thread_local StepScratch thread_scratch;
thread_local Roads thread_roads;

// Outside unless strictly between 0 and the map size (a NaN is outside): the
// move is undone by subtracting the velocity again, and the velocity flips.
inline void bounce(float& pos, float& vel, float map_size) {
    if (!(pos > 0.0f && pos < map_size)) {
        pos = pos - vel;
        vel = -vel;
    }
}

bool strictly_ascending_below(const std::vector<std::uint64_t>& ids, std::uint64_t limit) {
    std::uint64_t next = 0;  // the smallest value the next entry may take
    for (const std::uint64_t id : ids) {
        if (id < next || id >= limit) return false;
        next = id + 1;
    }
    return true;
}

// Phase 4: drops every entry that is among the hits, keeping the order of
// the rest; a mark per actor replaces the search through the hits.
void remove_hit(std::vector<std::uint64_t>& normal_ids, const std::vector<std::uint64_t>& hits,
                std::vector<std::uint8_t>& hit) {
    if (normal_ids.empty() || hits.empty()) return;
    for (const std::uint64_t h : hits) hit[h] = 1;
    const std::uint64_t limit = hit.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < normal_ids.size(); ++i) {
        const std::uint64_t id = normal_ids[i];
        if (id < limit && hit[id]) continue;
        normal_ids[kept++] = id;
    }
    normal_ids.resize(kept);
    for (const std::uint64_t h : hits) hit[h] = 0;
}

// Phase 5.
void mark_infected(std::vector<Actor>& actors, const std::vector<std::uint64_t>& hits) {
    for (const std::uint64_t id : hits) checked(actors, id).state = ActorState::Infected;
}

}  // namespace

StepScratch& scratch() noexcept { return thread_scratch; }
Roads& roads() noexcept { return thread_roads; }

void release_scratch() noexcept { thread_scratch = StepScratch{}; }

void resize_padded(std::vector<float>& v, std::size_t n) {
    const std::size_t padded = (n + 7) / 8 * 8 + 8;
    v.resize(padded);
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(n), v.end(), __builtin_nanf(""));
}

Census move_and_bounce(std::vector<Actor>& actors, float map_size, StepScratch& s) {
    const std::size_t n = actors.size();
    resize_padded(s.xs, n);
    resize_padded(s.ys, n);
    s.spreaders.resize(n);
    float* const xs = s.xs.data();
    float* const ys = s.ys.data();
    std::uint32_t* const spreaders = s.spreaders.data();
    std::size_t found = 0;
    bool indices = true;
    for (std::size_t i = 0; i < n; ++i) {
        Actor& a = actors[i];
        a.x = a.x + a.vx;
        a.y = a.y + a.vy;
        bounce(a.x, a.vx, map_size);
        bounce(a.y, a.vy, map_size);
        xs[i] = a.x;
        ys[i] = a.y;
        indices &= a.id == i;
        spreaders[found] = static_cast<std::uint32_t>(i);
        found += a.state == ActorState::Spreading;
    }
    s.spreaders.resize(found);
    return Census{indices && n < std::numeric_limits<std::uint32_t>::max()};
}

void tick(World& world, float map_size, float infection_radius, float p, float distance,
          float actor_speed, Rng& rng) {
    StepScratch& s = scratch();
    const std::size_t n = world.actors.size();
    s.grid_holds_all = false;
    s.hits.clear();
    if (s.hit.size() != n) s.hit.assign(n, 0);

    const Census census = move_and_bounce(world.actors, map_size, s);

    if (distance != 0.0f) {
        if (census.ids_are_indices) {
            steer_apart(world, census, distance, actor_speed, s);
        } else {
            steer_apart_by_id(world.actors, distance, actor_speed);
        }
    }

    if (census.ids_are_indices && strictly_ascending_below(world.normal_ids, n)) {
        find_infections(world, infection_radius, p, rng, s);
    } else {
        find_infections_by_id(world, infection_radius, p, rng, s);
    }

    remove_hit(world.normal_ids, s.hits, s.hit);
    mark_infected(world.actors, s.hits);
}

}  // namespace sim::fast
