/*
 * Advances a world by one step: actors move, steer away from close neighbours, then spreading
 * actors may infect normal ones. The phases share the actor array and the list of normal ids, and
 * each sees what the one before it left, so infection is judged on positions after the move.
 * Random numbers are drawn only in the infection phase, so its loop order fixes which draw goes to
 * which pair.
 */
#include <optional>
#include <vector>

#include "failure.hpp"
#include "literal.hpp"

namespace sim::literal {
namespace {

// Outside unless strictly between 0 and the map size (a NaN is outside): the
// move is undone by subtracting the velocity again, and the velocity flips.
inline void bounce(float& pos, float& vel, float map_size) {
    if (!(pos > 0.0f && pos < map_size)) {
        // With a map size of 10, position 9 and velocity 2 give 11, which goes back to 9 with
        // velocity -2. Rounding can keep the subtraction from restoring the old position exactly,
        // so it must stay an arithmetic undo, not a saved copy.
        pos = pos - vel;
        vel = -vel;
    }
}

void move_and_bounce(std::vector<Actor>& actors, float map_size) {
    for (Actor& a : actors) {
        a.x = a.x + a.vx;
        a.y = a.y + a.vy;
        bounce(a.x, a.vx, map_size);
        bounce(a.y, a.vy, map_size);
    }
}

std::vector<std::uint64_t> find_infections(std::vector<Actor>& actors,
                                           const std::vector<std::uint64_t>& normal_ids,
                                           float infection_radius, float p, Rng& rng) {
    // Ids may repeat: a normal actor in reach of two spreading ones gets a draw for each and can
    // be hit twice. Both uses of the list tolerate that.
    std::vector<std::uint64_t> hits;
    for (std::uint64_t id = 0; id < actors.size(); ++id) {
        const Actor& s = actors[id];
        if (s.state != ActorState::Spreading) continue;
        for (const std::uint64_t n : normal_ids) {
            if (n == id) continue;
            const Actor& t = checked(actors, n);
            const float d = vector_length(t.x - s.x, t.y - s.y);
            if (d < infection_radius) {
                // The draw happens only for a pair in reach; drawing earlier would shift every
                // later result.
                if (rng.next_unit() < p) hits.push_back(n);
            }
        }
    }
    return hits;
}

// A stable compaction: survivors keep their order.
void remove_hit(std::vector<std::uint64_t>& normal_ids, const std::vector<std::uint64_t>& hits) {
    if (normal_ids.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < normal_ids.size(); ++i) {
        bool hit = false;
        for (const std::uint64_t h : hits) {
            if (h == normal_ids[i]) {
                hit = true;
                break;
            }
        }
        // Writing in place is safe because kept never passes i.
        if (!hit) normal_ids[kept++] = normal_ids[i];
    }
    normal_ids.resize(kept);
}

void mark_infected(std::vector<Actor>& actors, const std::vector<std::uint64_t>& hits) {
    for (const std::uint64_t id : hits) checked(actors, id).state = ActorState::Infected;
}

}  // namespace

void steer_apart(std::vector<Actor>& actors, float distance, float actor_speed) {
    const float reach2 = distance * distance;
    std::vector<std::optional<Vec2>> steering;
    steering.reserve(actors.size());
    for (std::size_t i = 0; i < actors.size(); ++i) {
        const Actor& a = actors[i];
        float sx = 0.0f, sy = 0.0f;
        for (std::size_t j = 0; j < actors.size(); ++j) {
            if (j == i) continue;
            const Actor& b = actors[j];
            const float dx = a.x - b.x;
            const float dy = a.y - b.y;
            const float dx2 = dx * dx;
            const float dy2 = dy * dy;
            if (dx2 + dy2 < reach2) {
                sx = sx + dx;
                sy = sy + dy;
            }
        }
        // Offsets can cancel, as with neighbours at equal distances on opposite sides; the actor
        // then keeps its velocity. A NaN sum compares unequal to zero and is still steered.
        if (sx == 0.0f && sy == 0.0f) {
            steering.emplace_back();
        } else {
            steering.emplace_back(Vec2{sx, sy});
        }
    }
    for (std::size_t i = 0; i < actors.size(); ++i) {
        if (!steering[i]) continue;
        const Vec2 u = normalize_vector(steering[i]->x, steering[i]->y);
        actors[i].vx = u.x * actor_speed;
        actors[i].vy = u.y * actor_speed;
    }
}

void tick(World& world, const StepParams& params, Rng& rng) {
    std::vector<Actor>& actors = world.actors;
    std::vector<std::uint64_t>& normal_ids = world.normal_ids;
    move_and_bounce(actors, params.map_size);
    if (params.distance != 0.0f) steer_apart(actors, params.distance, params.actor_speed);
    const std::vector<std::uint64_t> hits =
        find_infections(actors, normal_ids, params.infection_radius, params.p, rng);
    remove_hit(normal_ids, hits);
    // The hits hold actor ids, not positions in normal_ids, so they remain valid after the
    // compaction.
    mark_infected(actors, hits);
}

}  // namespace sim::literal
