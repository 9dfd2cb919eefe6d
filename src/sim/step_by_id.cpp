// Phases 2 and 3 in their literal form, for worlds that break what the
// indexed roads rely on: more actors than 32-bit ids can number, or a
// normal_ids that is not strictly ascending or holds an id that is not an
// index. Built worlds never list ids badly; these loops keep the step's
// result defined for any world, the internal failure on a bad id included.
#include "failure.hpp"
#include "literal.hpp"
#include "step_parts.hpp"

namespace sim::fast {

void steer_apart_by_id(std::vector<Actor>& actors, float distance, float actor_speed) {
    literal::steer_apart(actors, distance, actor_speed);
}

void find_infections_by_id(World& world, float infection_radius, float p, Rng& rng,
                           StepScratch& s) {
    std::vector<Actor>& actors = world.actors;
    for (std::uint64_t id = 0; id < actors.size(); ++id) {
        const Actor& src = actors[id];
        if (src.state != ActorState::Spreading) continue;
        for (const std::uint64_t n : world.normal_ids) {
            if (n == id) continue;
            const Actor& t = checked(actors, n);
            const float d = vector_length(t.x - src.x, t.y - src.y);
            if (d < infection_radius) {
                if (rng.next_unit() < p) s.infect.hits.push_back(n);
            }
        }
    }
}

}  // namespace sim::fast
