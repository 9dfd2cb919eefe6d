// The sieve of phase 2, in front of the grid road where actors are far
// apart compared with the reach.
//
// A fine grid (cells just wider than the pair bound) of single
// bits, one set for every cell that holds an actor. An actor may have a
// neighbour only if another actor shares its cell or sits in one of the
// eight around it. A cell found taken twice also sets the bit of the cell
// to its right, which every actor of the cell sees among its eight (and a
// few others see too, which costs only time). An actor passes when one of
// the eight bits around its own is set; every neighbour of such an actor
// passes too (the relation is symmetric), so the grid road run on the
// actors that pass alone finds every pair there is. The rest keep their
// velocities.
#include <cstring>

#include "big_array.hpp"
#include "isa.hpp"
#include "steer_parts.hpp"

namespace sim::fast {
namespace {

// Cells the sieve may use per actor (one bit each). This and the crowd
// limit choose roads only (exactness rule 6).
constexpr double SIEVE_CELLS_PER_POINT = 128.0;
// It pays where few actors have anyone in the nine cells around them: the
// expected number of others there stays below this. (At the sparse bench
// world's density, 0.8, a third of the actors are left out and the step
// is about an eighth faster; past 1.2 the sieve costs more than it saves.)
constexpr double SIEVE_CROWD = 1.0;

// Whether a bitmap whose rows are `row_bytes` long has a bit set among the
// nine around bit b, b itself left out: bits b - 1 to b + 1 of its own row
// and of the rows below and above, read as 8-byte windows from the byte
// that holds bit b - 1.
inline bool around(const unsigned char* bytes, std::uint32_t b, std::uint32_t row_bytes) {
    const unsigned char* const at = bytes + ((b - 1) >> 3);
    const unsigned shift = (b - 1) & 7;
    std::uint64_t below, own, above;
    std::memcpy(&below, at - row_bytes, sizeof below);
    std::memcpy(&own, at, sizeof own);
    std::memcpy(&above, at + row_bytes, sizeof above);
    own &= ~(std::uint64_t{2} << shift);
    return (((below | own | above) >> shift) & 7) != 0;
}

class Sieve {
public:
    explicit Sieve(StepScratch& s) : s_(s) {}

    // Chooses the fine cells for the finite actors of `box`. False where no
    // fine grid can serve, or (unless forced) where the sieve would not pay.
    bool plan(const Box& box, double bound, bool forced, std::size_t actors) {
        CellGrid& fine = s_.steer.fine;
        if (!fine.plan(box, bound, 0.0, SIEVE_CELLS_PER_POINT)) return false;
        if (!forced) {
            const double area = (static_cast<double>(box.max_x) - box.min_x + fine.side) *
                                (static_cast<double>(box.max_y) - box.min_y + fine.side);
            const double crowd =
                9.0 * fine.side * fine.side * static_cast<double>(box.finite) / area;
            if (!(crowd < SIEVE_CROWD)) return false;
        }
        // Rows of whole words with an empty column either side, an empty row
        // below and above; the words past the top row take the 8-byte reads
        // that run over it and, last, the bit of the non-finite actors, which
        // no read reaches.
        const std::uint64_t row = (static_cast<std::uint64_t>(fine.columns) + 2 + 63) / 64 * 64;
        words_ = (static_cast<std::uint64_t>(fine.rows) + 2) * row / 64 + 2;
        // Whole-word rows of a narrow box could outgrow the cells planned.
        const double bits = static_cast<double>(words_) * 64.0;
        if (bits > 2.0 * SIEVE_CELLS_PER_POINT * static_cast<double>(actors) + 65536.0 ||
            bits > 0x1p31)
            return false;
        row_bits_ = static_cast<std::uint32_t>(row);
        spare_ = static_cast<std::uint32_t>(words_ * 64 - 64);
        return true;
    }

    // The actors that pass, in ascending id order, into s.infect.normal_id
    // (phase 3 gathers that afresh, after phase 2 is done with it); returns
    // how many. The bitmap is all zero before and after (each call clears
    // the words it set), so no step pays for clearing the whole map; a bit
    // left over could only let an actor pass that need not, never lose a
    // pair.
    __attribute__((always_inline)) std::size_t pick(std::size_t actors) {
        SteerScratch& st = s_.steer;
        reserve_big(st.fine_bits, words_);
        st.fine_bits.resize(words_);
        std::uint64_t* const bits = st.fine_bits.data();
        // Each actor's fine cell, in the grid's staging room, which nothing
        // needs until the grid is filled; the cells found taken twice, then
        // the ids of the actors that pass, in phase 3's room for ids, which
        // phase 3 fills afresh after phase 2 is done with it.
        BigVector<std::uint32_t>& cells = s_.grid.key_of;
        reserve_big(cells, actors + 4);
        cells.resize(actors + 4);
        std::uint32_t* const cell_of = cells.data();
        BigVector<std::uint32_t>& ids = s_.infect.normal_id;
        reserve_big(ids, actors + 1);
        ids.resize(actors + 1);
        st.fine.keys(s_.move.xs.data(), s_.move.ys.data(), actors, row_bits_, row_bits_, spare_,
                     cell_of);
        // Set each actor's bit; a cell found taken again also sets the bit to
        // its right, once all are set.
        std::uint32_t* const repeated = ids.data();
        std::size_t repeats = 0;
        for (std::size_t k = 0; k < actors; ++k) {
            const std::uint32_t c = cell_of[k];
            std::uint64_t* const word = bits + (c >> 6);
            const std::uint64_t was = *word;
            *word = was | std::uint64_t{1} << (c & 63);
            repeated[repeats] = c + 1;
            repeats += (was >> (c & 63)) & 1;
        }
        for (std::size_t i = 0; i < repeats; ++i)
            bits[repeated[i] >> 6] |= std::uint64_t{1} << (repeated[i] & 63);
        // Every actor is written, and kept only if it passes.
        std::uint32_t* const passed = ids.data();
        const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(bits);
        const std::uint32_t row_bytes = row_bits_ / 8;
        std::size_t count = 0;
        for (std::size_t k = 0; k < actors; ++k) {
            const std::uint32_t c = cell_of[k];
            if (c == spare_) continue;  // a non-finite actor has no neighbour
            passed[count] = static_cast<std::uint32_t>(k);
            count += around(bytes, c, row_bytes);
        }
        // Whole vector stores while the map has few words per actor; else
        // the word of each actor's cell and of the cell to its right (the
        // list of cells taken twice is gone).
        if (words_ <= 2 * actors) {
            std::memset(bits, 0, words_ * sizeof *bits);
        } else {
            for (std::size_t k = 0; k < actors; ++k) {
                bits[cell_of[k] >> 6] = 0;
                bits[(cell_of[k] + 1) >> 6] = 0;
            }
        }
        return count;
    }

private:
    StepScratch& s_;
    std::uint64_t words_ = 0;     // of the bitmap
    std::uint32_t row_bits_ = 0;  // bits per bitmap row, whole words
    std::uint32_t spare_ = 0;     // the bit of the non-finite actors
};

__attribute__((always_inline)) inline bool sieve_body(std::vector<Actor>& actors, const Box& box,
                                                      const SteerRule& rule, bool forced,
                                                      StepScratch& s) {
    const std::size_t n = actors.size();
    Sieve sieve(s);
    if (!sieve.plan(box, rule.bound, forced, n)) return false;
    const std::size_t m = sieve.pick(n);
    if (m < 2) return true;  // no pair among the candidates
    const std::uint32_t* const cid = s.infect.normal_id.data();
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();
    // The candidates' grid spans the box of all the actors, which holds
    // theirs: any box that holds the points serves the grid road.
    Box around_all = box;
    around_all.finite = m;
    CellGrid& g = s.grid;
    if (!g.plan(around_all, rule.bound, forced ? 0.0 : SPREAD)) {
        steer_exhaustive(actors, box, rule, s);
        return true;
    }
    g.fill_gathered(xs, ys, cid, m);
    steer_by_grid(actors, rule, s);
    return true;
}

CONTAGIX_WIDE bool sieve_wide(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                              bool forced, StepScratch& s) {
    return sieve_body(actors, box, rule, forced, s);
}

bool sieve_base(std::vector<Actor>& actors, const Box& box, const SteerRule& rule, bool forced,
                StepScratch& s) {
    return sieve_body(actors, box, rule, forced, s);
}

}  // namespace

bool steer_by_sieve(std::vector<Actor>& actors, const Box& box, const SteerRule& rule, bool forced,
                    StepScratch& s) {
    return run_wide() ? sieve_wide(actors, box, rule, forced, s)
                      : sieve_base(actors, box, rule, forced, s);
}

}  // namespace sim::fast
