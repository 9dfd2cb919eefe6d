// The floor of any step on this CPU: phase 1 alone (move, and bounce off
// the walls), the least work a step must do, as a minimal loop over the
// same actor records. Each case's distance from it says how much of the
// step is left to win.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/world.hpp"

namespace bench {

inline sim::Actor moved_and_bounced(sim::Actor a, float map_size) {
    a.x = a.x + a.vx;
    a.y = a.y + a.vy;
    if (!(a.x > 0.0f && a.x < map_size)) {
        a.x = a.x - a.vx;
        a.vx = -a.vx;
    }
    if (!(a.y > 0.0f && a.y < map_size)) {
        a.y = a.y - a.vy;
        a.vy = -a.vy;
    }
    return a;
}

inline void move_and_bounce_floor(std::vector<sim::Actor>& actors, float map_size) {
    for (sim::Actor& a : actors) a = moved_and_bounced(a, map_size);
}

// The floor of a step into a new world, as tick() must take it (the old
// world stays as it was): the same loop writing another world's actors
// into storage reused from step to step. Their positions and velocities
// only: a line of ticks leaves the healthy ids and the actors' states
// where they are, in the storage of the world two steps back, unless a
// step took some ids out.
inline void move_and_bounce_floor_into(const sim::World& from, sim::World& to, float map_size) {
    const std::size_t n = from.actors.size();
    to.actors.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const sim::Actor a = moved_and_bounced(from.actors[i], map_size);
        sim::Actor& b = to.actors[i];
        b.x = a.x;
        b.y = a.y;
        b.vx = a.vx;
        b.vy = a.vy;
    }
}

}  // namespace bench
