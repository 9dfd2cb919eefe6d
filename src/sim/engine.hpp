// The fast engine: building a world from a sparse selection of grid points,
// and a step that finds neighbours through a grid of cells. Both leave what
// the literal transcription leaves (the step bit for bit and draw for draw;
// building with the same distribution and the same failures).
//
// The rules of exactness, cited by number where each one bites:
//
//  1. Every f32 operation is the literal step's, on the same operands, in
//     the same order: sums of offsets in ascending id order, a*a + b*b as
//     two products and a sum. Nothing is contracted (-ffp-contract=off for
//     every build, never -ffast-math), nothing is widened to double.
//  2. Adding +0 changes nothing: a sum that starts at +0 can never become -0
//     (x + y is -0 only when both are -0). So a vector lane or a slot that
//     does not count may add +0 instead of being left out.
//  3. An operation on two NaNs keeps the payload of one operand, and which
//     one depends on the instruction's operand order. Code that may combine
//     two NaNs stays baseline (isa.hpp lists it), where the order is the
//     literal step's.
//  4. Draws come in the literal order: for each spreader in ascending id,
//     one per normal id in reach, in normal_ids order (ascending id). Every
//     road finds its targets first and draws for them in that order.
//  5. A road may test a superset of the pairs the literal step tests, never
//     a subset: the exact literal test decides each candidate. The bounds
//     that size cells and prefilters (bounds.hpp) carry deliberate margins.
//  6. Tuning constants (cell spreads, sieve and chunk sizes, cost models)
//     choose roads and so change speed, never results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world.hpp"

namespace sim::fast {

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng);

struct StepScratch;

// What a step in place may take for granted about its world's healthy ids.
// `Checked`: nothing, and it checks that they are strictly ascending below
// the number of actors (a pass over them), taking the roads by id where
// they are not; `Ascending`: they are, as every step leaves the ids of a
// world whose ids were ascending, and the pass is left out.
enum class NormalIds : std::uint8_t { Checked, Ascending };

// Whether the world's healthy ids are strictly ascending below its number
// of actors.
bool normal_ids_ascending(const World& world);

// One step with the given scratch, or with the calling thread's own (kept
// until release_scratch or trim_scratch).
void tick(World& world, const StepParams& params, Rng& rng, StepScratch& scratch,
          NormalIds ids = NormalIds::Checked);
void tick(World& world, const StepParams& params, Rng& rng);

// What a step into another world may take for granted about that world's
// healthy ids. `Copied`: nothing; they are overwritten with a copy of the
// source's, checked as they are copied, and so are the actors' states.
// `Same`: it is a world of the source's line of steps (the two come from
// one world by steps) with as many actors, it holds the source's ids
// already, and they were found strictly ascending below the number of
// actors; the pass over them is left out, and so are the states, since an
// actor's state changes only as its id leaves the healthy ids. (Ids only
// ever leave a line of steps, so storage that held a world's ids still
// holds them when the world goes: see IdsMark in core.hpp.)
enum class TargetIds : std::uint8_t { Copied, Same };

// What a step into another world found about the healthy ids: whether the
// source's are strictly ascending below its number of actors (known, or
// found by the copy; never said of a world whose ids pass 32 bits), and
// whether the step took any of them out.
struct IdsOutcome {
    bool ascending;
    bool changed;
};

// One step of `from` whose result goes to `to`, and `from` is left as it is:
// the same world and draws as a step in place of a copy of `from`, without
// the copy. Whatever `to` held is overwritten, its ids too unless they are
// the `Same`; its storage is reused where it is large enough.
IdsOutcome tick(const World& from, World& to, const StepParams& params, Rng& rng,
                StepScratch& scratch, TargetIds ids = TargetIds::Copied);
IdsOutcome tick(const World& from, World& to, const StepParams& params, Rng& rng);

// The healthy ids the last step with this scratch took out: ascending and
// without repeats where that step found the ids ascending.
const std::vector<std::uint64_t>& taken_out(const StepScratch& scratch);

// Brings a world of a line of steps up to a later world of the line that
// one step made from a world with the same ids, a step that took `ids` out
// (ascending, as taken_out gives them): takes them out of its healthy ids
// and marks their actors Infected, as that step did. False, with the world
// left as it was, where they are not all among its healthy ids, rising.
bool take_out(World& world, const std::vector<std::uint64_t>& ids);

// A uniformly random ordered selection of n distinct indices of [0, g), the
// first n entries of a random permutation (n <= g). The dense form keeps the
// whole permutation, the hashed form only the displaced entries; both are
// public so that tests can check each one's distribution.
std::vector<std::uint64_t> select_dense(std::uint64_t n, std::uint64_t g, Rng& rng);
std::vector<std::uint64_t> select_hashed(std::uint64_t n, std::uint64_t g, Rng& rng);

// Which road each phase takes. `Auto` weighs the expected costs; the others
// exist so that tests can drive every road on small worlds. A forced grid is
// still refused where no grid can be built (an infinite reach). `Sieve`
// first finds, on a fine grid of single bits, the actors that may have a
// neighbour at all, then pairs those alone by their fine cells;
// `SieveGrid` runs the grid road on them instead, and `SieveAll` tests
// every pair of them.
enum class SteerRoad : std::uint8_t { Auto, Grid, Exhaustive, Sieve, SieveGrid, SieveAll };
// `Grid` takes the spreaders one at a time, `Groups` eight of one row of
// cells at a time.
enum class InfectRoad : std::uint8_t { Auto, Grid, Scan, Groups };
// How a grid is filled: `Direct` sorts the points straight into their
// cells; `Banded` first into bands of cells, then each band, whose counts
// and slots stay in cache, into its cells (Auto: for large grids).
enum class FillRoad : std::uint8_t { Auto, Direct, Banded };

struct Roads {
    SteerRoad steer = SteerRoad::Auto;
    InfectRoad infect = InfectRoad::Auto;
    // False: the baseline x86-64 code even where wider instructions exist.
    bool wide = true;
    FillRoad fill = FillRoad::Auto;
};

// The calling thread's choice; Auto unless a test changes it.
Roads& roads() noexcept;

// Releases the calling thread's step scratch (kept between steps so that a
// batch run allocates only on its first steps).
void release_scratch() noexcept;

// A lone step (the module's `tick`) keeps the thread's scratch for the next
// one only while it holds at most this many bytes. The scratch takes about
// 34 bytes per actor with steering on in a sparse world, so worlds up to
// some 120,000 actors step without allocating, and a larger world's scratch
// goes back when its step ends instead of staying with the thread.
inline constexpr std::size_t SCRATCH_CACHE_BYTES = std::size_t{4} << 20;

// Bytes the calling thread's step scratch holds now.
std::size_t scratch_bytes() noexcept;

// Releases the calling thread's step scratch if it holds more than
// SCRATCH_CACHE_BYTES.
void trim_scratch() noexcept;

}  // namespace sim::fast
