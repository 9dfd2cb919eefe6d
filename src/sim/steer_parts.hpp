// The roads of phase 2, steer apart, and what they share. Internal to the
// engine; steer.cpp chooses among them.
//
// Terms used throughout: the *pair bound* (bounds.hpp) is how far apart two
// actors can be on either axis and still count as neighbours; a grid's
// cells are at least that wide, so an actor's neighbours lie in the 3 x 3
// cells around its own.
#pragma once

#include <cstdint>
#include <vector>

#include "step_parts.hpp"

namespace sim::fast {

// Cell side in units of the mean spacing of the actors, when that exceeds
// the reach: each actor then scans about (2·reach/side + 1)² cells. It
// chooses cells, so it changes speed only (exactness rule 6).
inline constexpr double SPREAD = 1.0;

// What phase 2 tests and sets: a pair counts when fl(dx²) + fl(dy²) is
// below reach2 = fl(distance²); `bound` is the pair bound of reach2; a
// steered actor's velocity gets length actor_speed.
struct SteerRule {
    float reach2;
    double bound;
    float actor_speed;
};

// One actor's new velocity from the sum of its offsets: an empty entry (the
// sum is zero, either sign) keeps the velocity.
inline void steer_actor(Actor& a, float sx, float sy, float actor_speed) {
    if (sx == 0.0f && sy == 0.0f) return;
    const Vec2 u = normalize_vector(sx, sy);
    a.vx = u.x * actor_speed;
    a.vy = u.y * actor_speed;
}

// The new velocities of the actors listed in `sums` as (id, sx, sy), each
// sum non-empty (steer.cpp). Baseline code only (isa.hpp).
void steer_all(std::vector<Actor>& actors, const std::vector<Offset>& sums, float actor_speed);
// The same for the first m entries of a SumList.
void steer_all(std::vector<Actor>& actors, const SumList& sums, std::size_t m, float actor_speed);

// The grid road, on the points s.grid holds (steer_grid.cpp).
void steer_by_grid(std::vector<Actor>& actors, const SteerRule& rule, StepScratch& s);

// Every ordered pair (steer_exhaustive.cpp); `box` is the box of the finite
// positions phase 1 left.
void steer_exhaustive(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                      StepScratch& s);

// The sieve, then the pairs among the actors it passes, found by their fine
// cells, by the grid road or all with all (steer_sieve.cpp); `road` is
// Auto, Sieve, SieveGrid or SieveAll. False where it cannot serve or, unless forced, would not pay:
// the caller then takes another road.
bool steer_by_sieve(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                    SteerRoad road, StepScratch& s);

}  // namespace sim::fast
