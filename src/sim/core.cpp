/*
 * Hands the shell's calls to the fast engine and works out which id checks and copies a step can
 * skip. A run of steps goes through tick, whose RunScratch remembers the world last found
 * ascending. A lone step goes through successor, which writes into storage that retire gave the
 * Lineage and compares marks to learn whether that storage already holds the source's ids.
 */
#include "core.hpp"

#include <atomic>
#include <new>

#include "big_array.hpp"
#include "engine.hpp"
#include "step_parts.hpp"

namespace sim {

RunScratch::RunScratch() : scratch_(std::make_unique<fast::StepScratch>()) {}
RunScratch::~RunScratch() = default;

World new_world(std::uint64_t n_pop, std::uint64_t n_spreading, float actor_speed,
                std::int32_t map_size, std::uint64_t initial_distance, Rng& rng) {
    return fast::new_world(n_pop, n_spreading, actor_speed, map_size, initial_distance, rng);
}

void tick(World& world, const StepParams& params, RunScratch& scratch, Rng& rng) {
    const std::size_t n = world.actors.size();
    // Where the ids are not ascending, ascending_ becomes null, so this holds again and the pass
    // is repeated at the next step.
    if (scratch.ascending_ != &world || scratch.ascending_actors_ != n) {
        const bool ascending = fast::normal_ids_ascending(world);
        scratch.ascending_ = ascending ? &world : nullptr;
        scratch.ascending_actors_ = n;
    }
    // Ids found otherwise are checked by every step, which then takes the
    // roads by id.
    fast::tick(world, params, rng, scratch.get(),
               scratch.ascending_ ? fast::NormalIds::Ascending : fast::NormalIds::Checked);
}

Lineage::Lineage() : scratch_(std::make_unique<fast::StepScratch>()) {}
Lineage::~Lineage() = default;

void Lineage::retire(World&& world, IdsMark ids) noexcept {
    if (spare_.actors.capacity() == 0) {
        spare_ = std::move(world);
        spare_ids_ = ids;
    }
}

std::size_t Lineage::scratch_bytes() const noexcept { return scratch_->footprint(); }

namespace {

IdsMark new_mark() noexcept {
    static std::atomic<IdsMark> last{0};
    // The first mark is 1, which keeps 0 free; uniqueness needs only atomicity, so relaxed order
    // is enough.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Successor successor(const Simulation& from, IdsMark from_ids, Lineage& line, Rng& rng) {
    Simulation next{std::move(line.spare_), from.params};
    fast::TargetIds target = fast::TargetIds::Copied;
    // Say A (mark 1) stepped to B (mark 2) by taking out id 4. Stepping B into A's storage finds 2
    // == taken_to_ and 1 == taken_from_, so take_out removes 4 and the ids match.
    if (from_ids != 0 && from_ids == line.spare_ids_) {
        target = fast::TargetIds::Same;
    } else if (from_ids != 0 && from_ids == line.taken_to_ && line.spare_ids_ != 0 &&
               line.spare_ids_ == line.taken_from_ &&
               next.world.actors.size() == from.world.actors.size() &&
               fast::take_out(next.world, line.taken_)) {
        // The spare missed the step that made `from`: it has caught up.
        target = fast::TargetIds::Same;
    }
    // Emptied before the step can throw: retire tests the capacity, which a moved-from World need
    // not have at zero.
    line.spare_ = World{};
    line.spare_ids_ = 0;
    fast::StepScratch& own = *line.scratch_;
    const bool line_holds_scratch = line.holds_scratch_;
    fast::IdsOutcome ids;
    try {
        ids = fast::tick(from.world, next.world, from.params, rng,
                         line_holds_scratch ? own : fast::scratch(), target);
    } catch (...) {
        if (line_holds_scratch) {
            own = fast::StepScratch{};
            line.holds_scratch_ = false;
        }
        fast::trim_scratch();
        throw;
    }
    if (!line_holds_scratch && fast::scratch_bytes() > fast::SCRATCH_CACHE_BYTES) {
        own = std::move(fast::scratch());
        fast::release_scratch();
        line.holds_scratch_ = true;
    }
    if (!ids.ascending) return {std::move(next), 0, 0};
    const IdsMark known = from_ids != 0 ? from_ids : new_mark();
    if (!ids.changed) return {std::move(next), known, known};
    const IdsMark mark = new_mark();
    // Kept for the tick after, which may reuse the storage of `from`. Only
    // that tick's speed depends on it: without the room, it is forgotten.
    line.taken_from_ = line.taken_to_ = 0;
    // The marks are set only after the copy, so one that throws cannot leave them naming a partial
    // list.
    try {
        // Reads the flag afresh: a scratch just taken over carried the taken ids with it.
        line.taken_ = fast::taken_out(line.holds_scratch_ ? own : fast::scratch());
        line.taken_from_ = known;
        line.taken_to_ = mark;
    } catch (const std::bad_alloc&) {}
    return {std::move(next), mark, known};
}

}  // namespace sim
