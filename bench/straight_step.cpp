/*
 * Moves the actors, steers them, then spreads infection, changing the world in place. An actor's
 * index is its id, and the healthy ids index the same vector. Steering writes velocities only, so
 * it shows in positions at the next step. Infection gathers its hits before writing them, so all
 * tests of a step see the same healthy list.
 */
#include "straight_step.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {
namespace {

using sim::Actor;
using sim::ActorState;

// With size 10, position 9 and velocity 2 reach 11, so the actor returns to 9 with velocity -2.
// Landing exactly on 0 or on the size counts as outside.
void move_axis(float& pos, float& vel, float map_size) {
    pos = pos + vel;
    if (!(pos > 0.0f && pos < map_size)) {
        pos = pos - vel;
        vel = -vel;
    }
}

// Phase 2: `has[a]` says whether actor a's steering entry is set.
void steer(std::vector<Actor>& actors, float distance, float actor_speed) {
    const std::size_t n = actors.size();
    const float reach2 = distance * distance;
    std::vector<float> sx(n), sy(n);
    std::vector<unsigned char> has(n);
    for (std::size_t a = 0; a < n; ++a) {
        const float ax = actors[a].x, ay = actors[a].y;
        float x = 0.0f, y = 0.0f;
        for (std::size_t b = 0; b < n; ++b) {
            if (b == a) continue;  // an actor's id is its index
            const float dx = ax - actors[b].x;
            const float dy = ay - actors[b].y;
            if (dx * dx + dy * dy < reach2) {
                x = x + dx;
                y = y + dy;
            }
        }
        sx[a] = x;
        sy[a] = y;
        // Neighbours whose offsets cancel to zero leave the entry unset, and the actor keeps its
        // velocity.
        has[a] = !(x == 0.0f && y == 0.0f);
    }
    for (std::size_t a = 0; a < n; ++a) {
        if (!has[a]) continue;
        const sim::Vec2 u = sim::normalize_vector(sx[a], sy[a]);
        actors[a].vx = u.x * actor_speed;
        actors[a].vy = u.y * actor_speed;
    }
}

}  // namespace

void straight_tick(sim::World& world, const sim::StepParams& params, sim::Rng& rng) {
    const float map_size = params.map_size, infection_radius = params.infection_radius;
    const float p = params.p, distance = params.distance, actor_speed = params.actor_speed;
    std::vector<Actor>& actors = world.actors;
    for (Actor& a : actors) {
        move_axis(a.x, a.vx, map_size);
        move_axis(a.y, a.vy, map_size);
    }
    if (distance != 0.0f) steer(actors, distance, actor_speed);

    std::vector<std::uint64_t> hits;
    for (std::uint64_t id = 0; id < actors.size(); ++id) {
        const Actor& s = actors[id];
        if (s.state != ActorState::Spreading) continue;
        for (const std::uint64_t n : world.normal_ids) {
            if (n == id) continue;
            const Actor& t = actors.at(n);
            // The distance test must come first: a draw for a pair out of range would shift every
            // later draw. Two spreaders can push the same id twice, which the steps below
            // tolerate.
            if (sim::vector_length(t.x - s.x, t.y - s.y) < infection_radius && rng.next_unit() < p)
                hits.push_back(n);
        }
    }
    std::vector<std::uint64_t>& ids = world.normal_ids;
    // Compacts in place, keeping order: ids 2, 5, 7 with 5 hit become 2, 7.
    std::size_t kept = 0;
    for (const std::uint64_t id : ids) {
        bool hit = false;
        for (const std::uint64_t h : hits) {
            if (h == id) {
                hit = true;
                break;
            }
        }
        if (!hit) ids[kept++] = id;
    }
    ids.resize(kept);
    for (const std::uint64_t h : hits) actors.at(h).state = ActorState::Infected;
}

}  // namespace bench
