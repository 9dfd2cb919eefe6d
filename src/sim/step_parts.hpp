// The phases of the fast step and the scratch storage they share. Internal
// to the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "cell_grid.hpp"
#include "engine.hpp"
#include "padded.hpp"
#include "world.hpp"

namespace sim::fast {

// What phase 1 learns while it moves the actors.
struct Census {
    // Every id (an actor's index) fits in 32 bits, as the indexed roads
    // hold them.
    bool ids_fit_32_bits = true;
    // The box of the finite positions, when asked for.
    Box box{};
};

// An actor's id with an offset or a sum of offsets.
struct Offset {
    std::uint32_t id;
    float dx, dy;
};

// Offsets as three lists, where a road writes them a vector at a time.
struct SumList {
    std::vector<std::uint32_t> id;
    std::vector<float> x, y;
};

// What phase 1 leaves for the phases after it.
struct MoveScratch {
    // Positions after phase 1, in actors order.
    PaddedFloats xs, ys;
    std::vector<std::uint32_t> spreaders;  // ids of the Spreading actors, ascending
};

// A sieve candidate as the sort by bands moves it within a band: one
// 16-byte record, so that a pass writes one stream per digit, not four.
struct BandRecord {
    std::uint32_t cell;
    float x, y;
    std::uint32_t id;
};

// Phase 2.
struct SteerScratch {
    // The hits of one group of receivers: slot, id, and their order.
    std::vector<std::uint32_t> hit_slot, hit_order;
    std::vector<std::int32_t> hit_id;
    std::vector<Offset> steered;  // (id, sx, sy) of every actor to steer
    SumList steered_lists;        // the same, where the grid road writes them
    // The sieve: its fine cells, one bit each (all zero between steps). Its
    // per-actor arrays live in rooms whose owners fill them afresh later:
    // each actor's fine cell in grid.key_of, the cells found taken twice and
    // then the candidates' ids in infect.normal_id; the candidates sorted by
    // cell in the grid's pid, bound, px and py, and their pairs in
    // infect.pairs (or, paired all with all, their positions in the grid's
    // px and py and their sums in infect.normal_x and normal_y).
    CellGrid fine;
    BigVector<std::uint64_t> fine_bits;
    // The sort by bands: one band's candidates between its two passes, and
    // the counts of the two digits.
    std::vector<BandRecord> band_records;
    std::vector<std::uint32_t> band_counts;
    // Per fine cell, whether a bit of the map lies to its right or in the
    // three cells above (the slots of the sorted candidates whose cell does
    // are listed in grid.key_of).
    BigVector<std::uint64_t> ahead_bits;
    // The pairing's notes of the candidates that met someone, where the
    // room of the fine cells left by the list of slots is too small.
    std::vector<std::uint32_t> met;
};

// Phases 3 and 4.
struct InfectScratch {
    std::vector<std::uint64_t> hits;        // newly infected, in the order found
    BigVector<std::uint8_t> is_listed;      // is_listed[id]: id is in normal_ids
    BigVector<std::uint8_t> is_hit;         // is_hit[id]: id is among the hits (zero between steps)
    std::vector<std::uint32_t> targets;     // one spreader's targets, as they are gathered
    std::vector<std::int32_t> listed_slot;  // per grid slot: -1 if in normal_ids, else 0
    PaddedFloats normal_x, normal_y;        // positions in normal_ids order
    BigVector<std::uint32_t> normal_id;     // ids in normal_ids order (and the sieve's)
    // Spreaders in groups: each one's cell, their order by cell, counts per
    // cell (then per spreader), and the (spreader, target) pairs as found
    // and then by spreader.
    std::vector<std::uint32_t> spreader_key, spreader_order, tally;
    std::vector<std::uint64_t> pairs, pairs_by_spreader;
};

// The scratch of a step, grouped by the phase that fills it; kept between
// the steps of a run, sized by the world it last served.
struct StepScratch {
    // Filled by phase 2 with every finite actor (then phase 3 may search it
    // too: grid_holds_all), or with the sieve's candidates, or by phase 3
    // with the normal actors.
    CellGrid grid;
    bool grid_holds_all = false;
    MoveScratch move;
    SteerScratch steer;
    InfectScratch infect;

    // Bytes of storage held (capacities, not sizes).
    std::size_t footprint() const noexcept;
};

StepScratch& scratch() noexcept;

// Phase 1: move and bounce, exactly as the literal rule; keeps the new
// positions in s.move.xs and s.move.ys (and, with `with_box`, their box), collects
// the spreaders and checks that ids fit in 32 bits.
Census move_and_bounce(std::vector<Actor>& actors, float map_size, bool with_box, StepScratch& s);

// Phase 1 of a step into another world: reads `from`, writes the moved
// actors into `to` (already of the same size), as the phase in place would;
// with `states_held`, `to` holds `from`'s states already and they may be
// left as they are.
Census move_and_bounce(const std::vector<Actor>& from, std::vector<Actor>& to, float map_size,
                       bool with_box, bool states_held, StepScratch& s);

// Phase 2 (only when distance != 0), for worlds whose ids fit in 32 bits.
void steer_apart(World& world, const Census& census, float distance, float actor_speed,
                 StepScratch& s);

// Phase 3 for worlds whose ids fit in 32 bits and whose normal_ids is strictly
// ascending with valid ids; appends to s.infect.hits.
void find_infections(World& world, float infection_radius, float p, Rng& rng, StepScratch& s);

// The literal forms of phases 2 and 3, for worlds that break the invariants
// the indexed roads rely on (built worlds never do).
void steer_apart_by_id(std::vector<Actor>& actors, float distance, float actor_speed);
void find_infections_by_id(World& world, float infection_radius, float p, Rng& rng, StepScratch& s);

}  // namespace sim::fast
