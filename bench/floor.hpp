// The floor of any step on this CPU: phase 1 alone (move, and bounce off
// the walls), the least work a step must do, as a minimal loop over the
// same actor records. Each case's distance from it says how much of the
// step is left to win.
#pragma once

#include <vector>

#include "sim/world.hpp"

namespace bench {

inline void move_and_bounce_floor(std::vector<sim::Actor>& actors, float map_size) {
    for (sim::Actor& a : actors) {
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
    }
}

}  // namespace bench
