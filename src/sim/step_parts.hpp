// The phases of the fast step and the scratch storage they share. Internal
// to the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "cell_grid.hpp"
#include "engine.hpp"
#include "world.hpp"

namespace sim::fast {

// What phase 1 learns while it moves the actors.
struct Census {
    // Every actors[i].id equals i and every id fits in 32 bits: the indexed
    // roads may then use the index for the id.
    bool ids_are_indices = true;
    // The box of the finite positions, when asked for.
    Box box{};
};

// A neighbour found while gathering, before the sort that puts the sum in
// ascending id order.
struct Offset {
    std::uint32_t id;
    float dx, dy;
};

// A neighbour found from the other actor of the pair, waiting for this
// actor's turn: the list of one actor, newest first.
struct Pending {
    std::uint32_t next;  // the next entry of the same list, or none
    std::uint32_t id;
    float dx, dy;
};

// Kept between steps; sized by the world it last served.
struct StepScratch {
    CellGrid grid;
    bool grid_holds_all = false;  // the grid holds this step's finite actors
    std::vector<std::uint32_t> spreaders;  // ids of the Spreading actors, ascending
    std::vector<std::uint32_t> spreader_room;  // where phase 1 lists them first
    std::vector<std::uint64_t> hits;       // newly infected, in the order found
    std::vector<std::uint8_t> listed;      // listed[id]: id is in normal_ids
    std::vector<std::uint8_t> hit;         // hit[id]: id is in hits (zero between steps)
    std::vector<Offset> near;              // gathering buffer
    std::vector<Offset> sums;              // (id, sx, sy) of the actors to steer
    std::vector<Pending> pending;          // neighbours found from the other side
    std::vector<std::uint32_t> head;       // head[slot]: its first pending entry
    std::vector<std::uint32_t> targets;    // gathering buffer of phase 3
    // Positions after phase 1 in actors order, then NaN up to a multiple of
    // 8 and PAD more: the vector loops may read whole groups.
    std::vector<float> xs, ys;
    // Positions (and ids) in normal_ids order, padded the same way.
    std::vector<float> nx, ny;
    std::vector<std::uint32_t> nid;
    // The sieve of phase 2: its fine cells, one bit per cell (all zero
    // between steps), each point's cell, the cells to the right of those
    // found taken again, and the points that may have a neighbour
    // (positions padded like xs, ys).
    CellGrid fine;
    std::vector<std::uint64_t> occupied;
    std::vector<std::uint32_t> fine_key, repeats;
    std::vector<float> cx, cy;
    std::vector<std::uint32_t> cid;

    // Bytes of storage held (capacities, not sizes).
    std::size_t footprint() const noexcept;
};

// Room for n values, NaN from n on up to a multiple of 8 plus 8 more.
void resize_padded(std::vector<float>& v, std::size_t n);

StepScratch& scratch() noexcept;

// Phase 1: move and bounce, exactly as the literal rule; keeps the new
// positions in s.xs and s.ys (and, with `with_box`, their box), collects
// the spreaders and checks that ids are indices.
Census move_and_bounce(std::vector<Actor>& actors, float map_size, bool with_box, StepScratch& s);

// Phase 2 (only when distance != 0), for worlds whose ids are indices.
void steer_apart(World& world, const Census& census, float distance, float actor_speed,
                 StepScratch& s);

// Phase 3 for worlds whose ids are indices and whose normal_ids is strictly
// ascending with valid ids; appends to s.hits.
void find_infections(World& world, float infection_radius, float p, Rng& rng, StepScratch& s);

// The literal forms of phases 2 and 3, for worlds that break the invariants
// the indexed roads rely on (built worlds never do).
void steer_apart_by_id(std::vector<Actor>& actors, float distance, float actor_speed);
void find_infections_by_id(World& world, float infection_radius, float p, Rng& rng,
                           StepScratch& s);

}  // namespace sim::fast
