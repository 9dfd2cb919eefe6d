// The sieve of phase 2, in front of the pairing where actors are far
// apart compared with the reach.
//
// A fine grid (cells just wider than the pair bound) of single
// bits. An actor may have a neighbour only if another actor shares its
// cell or sits in one of the eight around it, and it passes when the map
// says so (or a little more often, which costs only time); every
// neighbour of such an actor passes too (the relation is symmetric), so
// pairing the actors that pass alone finds every pair there is. The rest
// keep their velocities. A map of few words per actor holds a bit per
// taken cell and is turned a word at a time into the bits that see one of
// their eight; a sparser one holds, per cell, whether an actor sits within
// a column of it, which each actor reads in the rows below and above.
//
// The actors that pass are paired through their fine cells: sorted by
// cell, each one's neighbours lie in a few short runs of the sorted cells.
// (SieveGrid has the grid road pair them instead; where they are few,
// every pair of them is tested, with no sort at all.) The pair test
// is symmetric, fl(a - b) being -fl(b - a), so each pair is tested once
// and counts for both actors.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "ask_ahead.hpp"
#include "big_array.hpp"
#include "isa.hpp"
#include "simd.hpp"
#include "steer_parts.hpp"

// Eight-lane values never cross a call here (see simd.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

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

// From this many candidates on they are sorted by fine cell in bands (of
// at least 2^10 cells; band_shift, shared with the grid's fill, sizes
// them), each sorted by two counting passes: the radix sort looks each
// one's cell up by id on every pass, and past some hundred thousand actors
// those lookups miss the cache (at 10^6 actors it made the pairing slower
// than the grid road by a third; sorted by bands it is a little faster).
// At 10^5 actors the radix sort is faster.
constexpr std::size_t BANDED_MIN = std::size_t{1} << 16;
constexpr unsigned BAND_SHIFT_MIN = 10;

// Up to this many candidates are paired all with all, which needs no
// sort: the tests grow as the square of their number, the sorts only a
// little faster than it (rule 6).
constexpr std::uint32_t ALL_PAIRS_MAX = 256;

// Up to this many actors, the word-at-a-time map also marks the cells that
// see a bit to their right or in the three cells above them, where pairing
// looks: only their actors need look for pairs (rule 6; at the sparse bench
// world's density some 40% of the candidates need not). It is a second map
// the size of the first, which the largest worlds, whose bytes per actor
// count most, go without.
constexpr std::size_t AHEAD_MAX = std::size_t{1} << 17;

// Rows of a bitmap wider than this many words are read bit by bit instead
// (a row of the finest grid the planner makes holds fewer).
constexpr std::uint32_t MAX_ROW_WORDS = 264;

// Turns, in place, bit b of every row 1..rows of a bitmap (rows of
// row_words words, row 0 and row rows + 1 the empty rows below and above)
// into whether a bit is set among the nine around b, b itself left out, a
// word at a time. The rows below and above are ORed, and that
// and the own row are shifted a bit either way. No shift need carry across
// rows: the cells that are read (columns 1 to columns) have both of their
// neighbours in their own row. Where `ahead` is given, its rows 1..rows
// receive, per bit, whether a bit was set in the cell to its right or in
// the three above it.
__attribute__((always_inline)) inline void spread(std::uint64_t* bits, std::uint32_t rows,
                                                  std::uint32_t row_words, std::uint64_t* ahead) {
    // The rows as they were: the one below the row being turned, and that row.
    std::uint64_t was_below[MAX_ROW_WORDS], was_own[MAX_ROW_WORDS];
    std::memcpy(was_below, bits, row_words * sizeof *bits);
    for (std::uint32_t r = 1; r <= rows; ++r) {
        std::uint64_t* const own = bits + std::size_t{r} * row_words;
        const std::uint64_t* const above = own + row_words;
        std::memcpy(was_own, own, row_words * sizeof *bits);
        std::uint64_t v_prev = 0, h_prev = 0, a_prev = 0;
        std::uint64_t v = was_below[0] | above[0], h = was_own[0], a = above[0];
        for (std::uint32_t w = 0; w < row_words; ++w) {
            const bool last = w + 1 == row_words;
            const std::uint64_t v_next = last ? 0 : was_below[w + 1] | above[w + 1];
            const std::uint64_t h_next = last ? 0 : was_own[w + 1];
            const std::uint64_t a_next = last ? 0 : above[w + 1];
            // Bit b of `left` is bit b - 1 of the row, of `right` bit b + 1.
            const std::uint64_t left = (h << 1 | h_prev >> 63) | (v << 1 | v_prev >> 63);
            const std::uint64_t h_right = h >> 1 | h_next << 63;
            const std::uint64_t right = h_right | (v >> 1 | v_next << 63);
            if (ahead != nullptr)
                ahead[std::size_t{r} * row_words + w] =
                    h_right | a | (a << 1 | a_prev >> 63) | (a >> 1 | a_next << 63);
            own[w] = left | right | v;
            v_prev = v;
            h_prev = h;
            a_prev = a;
            v = v_next;
            h = h_next;
            a = a_next;
        }
        std::memcpy(was_below, was_own, row_words * sizeof *bits);
    }
}

using u64x4 = std::uint64_t __attribute__((vector_size(32)));

// The same, four words at a time (rows of at least four words): out of the
// rows as they were, OR-ed across the three rows into `seen` (the row
// below and above; with the own row too for the bits either side), each
// word of a row is its seen bits and the whole's bits either side, which
// come from the words on either side as well. Those words run a word past
// the row's ends; what that brings in lands in the empty columns at the
// row's ends, which nothing reads (and the map is cleared after the step).
// A row's last four words are taken last, even where that takes some
// words twice: each is computed from the rows as they were. `ahead` as for
// spread.
__attribute__((always_inline)) inline void spread_by_four(std::uint64_t* bits, std::uint32_t rows,
                                                          std::uint32_t row_words,
                                                          std::uint64_t* ahead) {
    // Copies of the row below the one being turned and of that row, a
    // zero word either side.
    std::uint64_t room_a[MAX_ROW_WORDS + 2], room_b[MAX_ROW_WORDS + 2];
    room_a[0] = room_b[0] = room_a[row_words + 1] = room_b[row_words + 1] = 0;
    std::uint64_t* was_below = room_a + 1;
    std::uint64_t* was_own = room_b + 1;
    std::memcpy(was_below, bits, row_words * sizeof *bits);
    const auto load = [](const std::uint64_t* p) __attribute__((always_inline)) {
        u64x4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    for (std::uint32_t r = 1; r <= rows; ++r) {
        std::uint64_t* const own = bits + std::size_t{r} * row_words;
        const std::uint64_t* const above = own + row_words;
        std::memcpy(was_own, own, row_words * sizeof *bits);
        const auto four = [&](std::uint32_t w) __attribute__((always_inline)) {
            const u64x4 seen = load(was_below + w) | load(above + w);
            const u64x4 whole = seen | load(was_own + w);
            const u64x4 before =
                load(was_below + w - 1) | load(above + w - 1) | load(was_own + w - 1);
            const u64x4 after =
                load(was_below + w + 1) | load(above + w + 1) | load(was_own + w + 1);
            const u64x4 out = seen | whole << 1 | before >> 63 | whole >> 1 | after << 63;
            if (ahead != nullptr) {
                const u64x4 a = load(above + w);
                const u64x4 to_right = load(was_own + w) >> 1 | load(was_own + w + 1) << 63;
                const u64x4 up =
                    a | a << 1 | load(above + w - 1) >> 63 | a >> 1 | load(above + w + 1) << 63;
                const u64x4 seen_ahead = to_right | up;
                std::memcpy(ahead + std::size_t{r} * row_words + w, &seen_ahead, sizeof seen_ahead);
            }
            std::memcpy(own + w, &out, sizeof out);
        };
        std::uint32_t w = 0;
        for (; w + 4 <= row_words; w += 4) four(w);
        if (w < row_words) four(row_words - 4);
        std::swap(was_below, was_own);
    }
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
        // below and above (rows 0 and rows + 1); then the row of the
        // non-finite actors' cell (column 1 of row rows + 3) between two
        // rows of its own (rows + 2 and rows + 4). Those take what the
        // non-finite actors set and read as any other actor does, which no
        // finite actor reads, and the reads that run past the top row:
        // no test in the passes over the actors needs to set them apart.
        const std::uint64_t row = (static_cast<std::uint64_t>(fine.columns) + 2 + 63) / 64 * 64;
        words_ = (static_cast<std::uint64_t>(fine.rows) + 5) * row / 64;
        // Whole-word rows of a narrow box could outgrow the cells planned.
        const double bits = static_cast<double>(words_) * 64.0;
        if (bits > 2.0 * SIEVE_CELLS_PER_POINT * static_cast<double>(actors) + 65536.0 ||
            bits > 0x1p31)
            return false;
        row_bits_ = static_cast<std::uint32_t>(row);
        spare_ = static_cast<std::uint32_t>((fine.rows + 3) * row + 1);
        return true;
    }

    // The actors that pass, in ascending id order, into s.infect.normal_id
    // (phase 3 gathers that afresh, after phase 2 is done with it); returns
    // how many. The bitmap is all zero before and after (each call clears
    // the words it set), so no step pays for clearing the whole map; a bit
    // left over could only let an actor pass that need not, never lose a
    // pair.
    template <bool WIDE>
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
        st.fine.template keys<WIDE>(s_.move.xs.data(), s_.move.ys.data(), actors, row_bits_,
                                    row_bits_, spare_, cell_of);
        std::uint32_t* const listed = ids.data();
        std::size_t repeats = 0;
        // Every actor is written, and kept only if it passes.
        std::uint32_t* const passed = ids.data();
        std::size_t count = 0;
        const std::uint32_t row_words = row_bits_ / 64;
        // The map has a word per four actors or fewer: each actor sets the
        // bit of its cell, and a cell found taken again also sets the bit
        // to its right, once all are set; then each word is turned into the
        // bits of the cells that see a bit among their eight (a test of one
        // bit per actor, where the test of the next road costs about six
        // instructions more, and turning a word some thirty), and the whole
        // map is cleared.
        if (4 * words_ <= actors && row_words <= MAX_ROW_WORDS) {
            // A map larger than the nearer caches: each actor's word is
            // asked for well ahead, in both passes over the actors.
            constexpr std::size_t AHEAD = 32;
            const bool far = words_ > (std::size_t{1} << 15);
            const auto set_bits = [&](auto request) __attribute__((always_inline)) {
#pragma GCC unroll 4
                for (std::size_t k = 0; k < actors; ++k) {
                    if constexpr (decltype(request)::value) {
                        if (k + AHEAD < actors)
                            __builtin_prefetch(bits + (cell_of[k + AHEAD] >> 6), 1);
                    }
                    const std::uint32_t c = cell_of[k];
                    std::uint64_t* const word = bits + (c >> 6);
                    const std::uint64_t was = *word;
                    *word = was | std::uint64_t{1} << (c & 63);
                    listed[repeats] = c;
                    repeats += (was >> (c & 63)) & 1;
                }
            };
            asking_ahead_if(far, set_bits);
            for (std::size_t i = 0; i < repeats; ++i) {
                const std::uint32_t right = listed[i] + 1;
                bits[right >> 6] |= std::uint64_t{1} << (right & 63);
            }
            // Its rows 1..rows are written whole at every step; the rest is
            // never read.
            ahead_ = nullptr;
            if (actors <= AHEAD_MAX) {
                reserve_big(st.ahead_bits, words_);
                st.ahead_bits.resize(words_);
                ahead_ = st.ahead_bits.data();
            }
            if (WIDE && row_words >= 4) {
                spread_by_four(bits, s_.steer.fine.rows, row_words, ahead_);
            } else {
                spread(bits, s_.steer.fine.rows, row_words, ahead_);
            }
            // The word of the non-finite actors' cell, which no turned row
            // holds, is cleared: they have no neighbour, and so pass no test.
            bits[spare_ >> 6] = 0;
            const auto test_bits = [&](auto request) __attribute__((always_inline)) {
#pragma GCC unroll 4
                for (std::size_t k = 0; k < actors; ++k) {
                    if constexpr (decltype(request)::value) {
                        if (k + AHEAD < actors)
                            __builtin_prefetch(bits + (cell_of[k + AHEAD] >> 6));
                    }
                    const std::uint32_t c = cell_of[k];
                    passed[count] = static_cast<std::uint32_t>(k);
                    count += (bits[c >> 6] >> (c & 63)) & 1;
                }
            };
            asking_ahead_if(far, test_bits);
            std::memset(bits, 0, words_ * sizeof *bits);
            return count;
        }
        // Else each actor sets the bits of its own cell and of the
        // cells either side (one 4-byte window from the byte that holds the
        // bit to the left, which splits across cache lines less often than
        // a wider one): a row's bit b then says whether an actor sits
        // within one column of b. An actor that finds its own cell's bit
        // set already has an earlier one within a column in its row: its
        // cell is listed, and once all are set, the bits of the three cells
        // around it are set in the rows below and above, where both of them
        // look. An actor passes when its cell's bit is set in the row below
        // or the row above.
        unsigned char* const bytes = reinterpret_cast<unsigned char*>(bits);
        const auto set3 = [bytes](std::uint32_t b) __attribute__((always_inline)) {
            unsigned char* const at = bytes + ((b - 1) >> 3);
            std::uint32_t was;
            std::memcpy(&was, at, sizeof was);
            const std::uint32_t now = was | std::uint32_t{7} << ((b - 1) & 7);
            std::memcpy(at, &now, sizeof now);
            return was >> (((b - 1) & 7) + 1) & 1;
        };
#pragma GCC unroll 4
        for (std::size_t k = 0; k < actors; ++k) {
            const std::uint32_t c = cell_of[k];
            listed[repeats] = c;
            repeats += set3(c);
        }
        for (std::size_t i = 0; i < repeats; ++i) {
            set3(listed[i] - row_bits_);
            set3(listed[i] + row_bits_);
        }
        // What two non-finite actors set in the rows beside theirs is
        // cleared: they have no neighbour, and so pass no test.
        bits[(spare_ - row_bits_) >> 6] = 0;
        bits[(spare_ + row_bits_) >> 6] = 0;
#pragma GCC unroll 4
        for (std::size_t k = 0; k < actors; ++k) {
            const std::uint32_t c = cell_of[k];
            passed[count] = static_cast<std::uint32_t>(k);
            const std::uint64_t* const word = bits + (c >> 6);
            count += ((word[-std::ptrdiff_t{row_words}] | word[row_words]) >> (c & 63)) & 1;
        }
        // Whole vector stores while the map has few words per actor; else
        // the words of each actor's three windows (the list of cells taken
        // twice is gone).
        if (words_ <= 2 * actors) {
            std::memset(bits, 0, words_ * sizeof *bits);
        } else {
            for (std::size_t k = 0; k < actors; ++k) {
                const std::uint32_t c = cell_of[k];
                for (const std::uint32_t b : {c - row_bits_, c, c + row_bits_}) {
                    bits[(b - 1) >> 6] = 0;
                    bits[(b + 1) >> 6] = 0;
                }
            }
        }
        return count;
    }

    // Above the cell of every finite actor; bits per bitmap row.
    std::uint32_t top() const { return spare_; }
    std::uint32_t row_bits() const { return row_bits_; }
    // The map of the cells that see a bit to their right or above, where
    // pick made one (else null).
    const std::uint64_t* ahead() const { return ahead_; }

private:
    StepScratch& s_;
    std::uint64_t words_ = 0;     // of the bitmap
    std::uint32_t row_bits_ = 0;  // bits per bitmap row, whole words
    std::uint32_t spare_ = 0;     // the bit of the non-finite actors
    std::uint64_t* ahead_ = nullptr;
};

// Turns the counts of the digits 0..mask into the slots where each digit's
// values start.
inline void counts_to_starts(std::uint32_t* count, std::uint32_t mask) {
    std::uint32_t sum = 0;
    for (std::uint32_t d = 0; d <= mask; ++d) {
        const std::uint32_t k = count[d];
        count[d] = sum;
        sum += k;
    }
}

// The radix passes of radix_sort, P of them, on digits of `digit` bits.
template <unsigned P, class T, class Key>
__attribute__((always_inline)) inline T* radix_passes(T* from, T* to, std::size_t m, unsigned digit,
                                                      Key key) {
    const std::uint32_t mask = (std::uint32_t{1} << digit) - 1;
    std::uint32_t count[P][2048];
    for (unsigned p = 0; p < P; ++p) std::fill(count[p], count[p] + mask + 1, 0u);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t k = key(from[i]);
        for (unsigned p = 0; p < P; ++p) ++count[p][(k >> (p * digit)) & mask];
    }
    for (unsigned p = 0; p < P; ++p) {
        std::uint32_t* const at = count[p];
        counts_to_starts(at, mask);
        const unsigned shift = p * digit;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < m; ++i) {
            const T v = from[i];
            to[at[(key(v) >> shift) & mask]++] = v;
        }
        std::swap(from, to);
    }
    return from;
}

// A stable sort of m values by key(value) (below `top`): a radix sort
// between the rooms `from` and `to`, in up to three passes of digits of
// at most 11 bits; returns the room that holds the result. A digit is
// kept to about log2(m) bits where passes allow, since clearing and
// summing its counts then costs no more than moving the values (a few
// hundred candidates among a hundred thousand fine cells sort in three
// passes of 64 counts rather than two of 512).
template <class T, class Key>
__attribute__((always_inline)) inline T* radix_sort(T* from, T* to, std::size_t m,
                                                    std::uint32_t top, Key key) {
    // A few values: an insertion sort costs less than the digits' counts.
    if (m <= 48) {
        for (std::size_t i = 1; i < m; ++i) {
            const T v = from[i];
            const std::uint32_t k = key(v);
            std::size_t j = i;
            for (; j > 0 && key(from[j - 1]) > k; --j) from[j] = from[j - 1];
            from[j] = v;
        }
        return from;
    }
    const unsigned bits = 32u - static_cast<unsigned>(__builtin_clz(top | 1u));
    const unsigned lg = 63u - static_cast<unsigned>(__builtin_clzll(m));
    const unsigned digit = std::min(11u, lg);
    if (bits <= digit) return radix_passes<1>(from, to, m, bits, key);
    if (bits <= 2 * digit) return radix_passes<2>(from, to, m, (bits + 1) / 2, key);
    return radix_passes<3>(from, to, m, (bits + 2) / 3, key);
}

__attribute__((always_inline)) inline i8 load8i(const std::uint32_t* p) {
    i8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The pairs among the candidates sorted by fine cell (cells in `key`,
// positions in px and py; key padded with sixteen INT32_MAX and the
// positions with NaN), each pair once. They are met by the `count`
// candidates whose slots `slot` lists in ascending order (every candidate
// where it is null; the others have no partner to their right or above),
// each in the slots after its own whose cells reach one past its own (its
// own cell and the one to its right), and in the run of the sorted keys
// that holds the three cells above it, which a cursor walks to (a run's
// start never falls as the candidate's key grows). Four slots from each run's start are tested at
// once, which hold the whole run but where actors crowd. Appends
// (slot, partner) and (partner, slot) for each pair that counts. The two
// halves of the candidates go side by side, so that the walks of their
// two cursors overlap.
//
// The test makes no branch on its outcome: each candidate whose lanes met
// a partner, or a run that fills its lanes, is noted in `met` (three words:
// its slot, the cursor, the lanes; room for `chunk` candidates and one
// more) through a cursor, and its pairs are appended once `chunk`
// candidates are tested.
// (Whether a candidate meets anyone is a coin toss in a sparse world: as a
// branch it was mispredicted about every other time, and the pairing took
// some 5% more of the sparse bench world's step.)
template <bool WIDE>
__attribute__((always_inline)) inline void pair_candidates(
    const std::uint32_t* key, const float* px, const float* py, const std::uint32_t* slot,
    std::uint32_t count, std::uint32_t row_bits, float reach2, std::uint32_t* met,
    std::uint32_t chunk, std::vector<std::uint64_t>& pairs) {
    const std::int32_t rows = static_cast<std::int32_t>(row_bits);
    // The last key each half of the eight lanes may hold, over the
    // candidate's own: one past it in its own row, one past the cell above.
    const i8 past8 = {1, 1, 1, 1, rows + 1, rows + 1, rows + 1, rows + 1};
    const auto load4i = [](const std::uint32_t* p) __attribute__((always_inline)) {
        i4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto join = [&](std::uint32_t i, std::uint32_t j) __attribute__((always_inline)) {
        pairs.push_back(std::uint64_t{i} << 32 | j);
        pairs.push_back(std::uint64_t{j} << 32 | i);
    };
    std::size_t noted = 0;
    const auto one = [&](std::uint32_t i, std::uint32_t & up) __attribute__((always_inline)) {
        const float ax = px[i], ay = py[i];
        // The candidate's key in every lane (a broadcast, then an add for
        // each bound). Keys are at least one row above zero, so the run's
        // bounds are too.
        const i8 c8 = i8{} + static_cast<std::int32_t>(key[i]);
        const i8 lo8 = c8 + (rows - 1);
        unsigned below;
        while ((below = bits8<WIDE>(load8i(key + up) < lo8)) == 0xffu) up += 8;
        up += static_cast<unsigned>(__builtin_ctz(~below));
        // One test of eight lanes: the four slots after the candidate's own
        // and the four from the start of the run above.
        const i8 hi8 = c8 + past8;
        const i8 k8 =
            __builtin_shufflevector(load4i(key + i + 1), load4i(key + up), 0, 1, 2, 3, 4, 5, 6, 7);
        const unsigned in = bits8<WIDE>(k8 <= hi8);
        const f8 x8 =
            __builtin_shufflevector(load4(px + i + 1), load4(px + up), 0, 1, 2, 3, 4, 5, 6, 7);
        const f8 y8 =
            __builtin_shufflevector(load4(py + i + 1), load4(py + up), 0, 1, 2, 3, 4, 5, 6, 7);
        const f8 dx = splat8(ax) - x8, dy = splat8(ay) - y8;
        const unsigned hit = bits8<WIDE>(dx * dx + dy * dy < reach2) & in;
        // A run that fills its four lanes may go on past them.
        const unsigned full = in & 0x88u;
        std::uint32_t* const note = met + std::size_t{3} * noted;
        note[0] = i;
        note[1] = up;
        note[2] = hit | full << 8;
        noted += (hit | full) != 0;
    };
    // The pairs of the candidates noted so far.
    const auto append_noted = [&]() __attribute__((always_inline)) {
        for (std::size_t t = 0; t < noted; ++t) {
            const std::uint32_t* const note = met + 3 * t;
            const std::uint32_t i = note[0], up = note[1];
            const unsigned hit = note[2] & 0xffu, full = note[2] >> 8;
            for (unsigned b = hit & 0xfu; b != 0; b &= b - 1)
                join(i, i + 1 + static_cast<std::uint32_t>(__builtin_ctz(b)));
            for (unsigned b = hit >> 4; b != 0; b &= b - 1)
                join(i, up + static_cast<std::uint32_t>(__builtin_ctz(b)));
            if (full == 0) continue;
            const float ax = px[i], ay = py[i];
            const auto rest = [&](std::uint32_t j, std::int32_t hi) __attribute__((always_inline)) {
                for (; static_cast<std::int32_t>(key[j]) <= hi; ++j) {
                    const float dx = ax - px[j], dy = ay - py[j];
                    if (dx * dx + dy * dy < reach2) join(i, j);
                }
            };
            // The bounds of the runs, as the lanes took them.
            const std::int32_t c = static_cast<std::int32_t>(key[i]);
            if (full & 0x8u) rest(i + 5, c + 1);
            if (full & 0x80u) rest(up + 4, c + rows + 1);
        }
        noted = 0;
    };
    // As many candidates at a time as `met` has notes for. A cursor never
    // passes the start of a later candidate's run, so the next ones start
    // where the last one stopped.
    const auto all = [&](auto at) __attribute__((always_inline)) {
        std::uint32_t up = 0;
        for (std::uint32_t first = 0; first < count; first += chunk) {
            const std::uint32_t n = std::min(chunk, count - first);
            const std::uint32_t half = n / 2;
            std::uint32_t up0 = up, up1 = up;
            for (std::uint32_t t = first; t < first + half; ++t) {
                one(at(t), up0);
                one(at(half + t), up1);
            }
            if (n % 2 != 0) one(at(first + n - 1), up1);
            up = up1;
            append_noted();
        }
    };
    if (slot != nullptr) {
        all([slot](std::uint32_t t) { return slot[t]; });
    } else {
        all([](std::uint32_t t) { return t; });
    }
}

// Each receiver's sum of its partners' offsets, in partner id order (rule
// 1), from the k entries (receiver slot, partner slot) sorted by receiver
// (ids in `id`, positions in px and py). The sums not zero make `sums`,
// which is written through a cursor (push_back is a call per sum here) and
// cut to what was written.
__attribute__((always_inline)) inline void sum_pairs(std::uint64_t* e, std::size_t k,
                                                     const std::uint32_t* id, const float* px,
                                                     const float* py, std::vector<Offset>& sums) {
    const auto receiver = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
    sums.resize(k);  // a sum per receiver, and each has an entry or more
    Offset* const out = sums.data();
    std::size_t written = 0;
    for (std::size_t a = 0; a < k;) {
        const std::uint32_t r = receiver(e[a]);
        std::size_t end = a + 1;
        while (end < k && receiver(e[end]) == r) ++end;
        // The partners in id order: an insertion sort (a receiver has few).
        for (std::size_t i = a + 1; i < end; ++i) {
            const std::uint64_t v = e[i];
            const std::uint32_t vid = id[static_cast<std::uint32_t>(v)];
            std::size_t j = i;
            for (; j > a && id[static_cast<std::uint32_t>(e[j - 1])] > vid; --j) e[j] = e[j - 1];
            e[j] = v;
        }
        const float ax = px[r], ay = py[r];
        float sx = 0.0f, sy = 0.0f;
        for (std::size_t i = a; i < end; ++i) {
            const std::uint32_t j = static_cast<std::uint32_t>(e[i]);
            sx = sx + (ax - px[j]);
            sy = sy + (ay - py[j]);
        }
        // An empty entry (the sum is zero, either sign) keeps the velocity.
        out[written] = Offset{id[r], sx, sy};
        written += sx != 0.0f || sy != 0.0f;
        a = end;
    }
    sums.resize(written);
}

// The candidates (ids ascending in s.infect.normal_id) sorted by fine cell
// in bands of cells: first by band, each band's in id order, straight into
// the grid's rooms (cells in bound, positions in px and py, ids in pid),
// then each band by its cells' low bits, put aside as whole records, and
// by their high bits, put back field by field. Every sort is stable, so
// each cell's candidates stay in id order, as radix_sort leaves them; and
// every pass reads and writes a few streams or the cache-sized band alone,
// where radix_sort looks each candidate's cell up by id on every pass. (A
// record per candidate makes the first pass of a band write one stream per
// digit, not four: at 10^6 actors 30% fewer writes miss the first-level
// cache, and the sort takes 6% fewer instructions.)
inline void sort_by_bands(StepScratch& s, std::uint32_t m, std::uint32_t top, unsigned shift) {
    CellGrid& g = s.grid;
    const std::uint32_t* const ids = s.infect.normal_id.data();
    const std::uint32_t* const cell_of = g.key_of.data();
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();
    const std::size_t bands = (top >> shift) + 1;
    reserve_big(g.band_end, bands + 1);
    g.band_end.assign(bands + 1, 0);
    std::uint32_t* const end = g.band_end.data();
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < m; ++i) ++end[(cell_of[ids[i]] >> shift) + 1];
    std::uint32_t widest = 0;
    for (std::size_t j = 1; j <= bands; ++j) {
        widest = std::max(widest, end[j]);
        end[j] += end[j - 1];
    }
    std::uint32_t* const key = g.bound.data();
    float* const px = g.px.data();
    float* const py = g.py.data();
    std::uint32_t* const pid = g.pid.data();
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint32_t id = ids[i], c = cell_of[id];
        const std::uint32_t at = end[c >> shift]++;
        key[at] = c;
        px[at] = xs[id];
        py[at] = ys[id];
        pid[at] = id;
    }
    std::vector<BandRecord>& aside = s.steer.band_records;
    if (aside.size() < widest) aside.resize(widest);
    BandRecord* const rec = aside.data();
    const unsigned low = shift / 2, high = shift - low;
    const std::uint32_t low_mask = (std::uint32_t{1} << low) - 1;
    const std::uint32_t high_mask = (std::uint32_t{1} << high) - 1;
    std::vector<std::uint32_t>& counts = s.steer.band_counts;
    counts.resize((std::size_t{1} << low) + (std::size_t{1} << high));
    std::uint32_t* const by_low = counts.data();
    std::uint32_t* const by_high = by_low + (std::size_t{1} << low);
    std::uint32_t first = 0;
    for (std::size_t j = 0; j < bands; ++j) {
        const std::uint32_t n = end[j] - first;
        std::uint32_t* const bk = key + first;
        float* const bx = px + first;
        float* const by = py + first;
        std::uint32_t* const bi = pid + first;
        first = end[j];
        if (n < 2) continue;
        // Both digits counted in one pass.
        std::fill(counts.begin(), counts.end(), 0u);
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < n; ++i) {
            ++by_low[bk[i] & low_mask];
            ++by_high[(bk[i] >> low) & high_mask];
        }
        counts_to_starts(by_low, low_mask);
        counts_to_starts(by_high, high_mask);
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < n; ++i)
            rec[by_low[bk[i] & low_mask]++] = {bk[i], bx[i], by[i], bi[i]};
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < n; ++i) {
            const BandRecord r = rec[i];
            const std::uint32_t to = by_high[(r.cell >> low) & high_mask]++;
            bk[to] = r.cell;
            bx[to] = r.x;
            by[to] = r.y;
            bi[to] = r.id;
        }
    }
}

// Every pair of the m candidates (ids ascending in `id`), each pair once,
// and each candidate's sum of its partners' offsets. The pairs are met row
// by row, candidate i against every later one, so that each sum takes its
// terms in ascending partner id order (rule 1): first from the rows of the
// partners before it, then in its own row. The sums not zero join `sums`.
// Rooms: the candidates' positions in px and py (NaN from m on, which is
// nobody's neighbour), their sums in sx and sy.
template <bool WIDE>
__attribute__((always_inline)) inline void sum_all_pairs(
    const std::uint32_t* id, std::uint32_t m, const float* xs, const float* ys, float reach2,
    PaddedFloats& px_room, PaddedFloats& py_room, PaddedFloats& sx_room, PaddedFloats& sy_room,
    std::vector<Offset>& sums) {
    px_room.resize(m);
    py_room.resize(m);
    sx_room.resize(m);
    sy_room.resize(m);
    float* const px = px_room.data();
    float* const py = py_room.data();
    float* const sx = sx_room.data();
    float* const sy = sy_room.data();
    for (std::uint32_t i = 0; i < m; ++i) {
        px[i] = xs[id[i]];
        py[i] = ys[id[i]];
        sx[i] = 0.0f;
        sy[i] = 0.0f;
    }
    const f8 r8 = splat8(reach2);
    for (std::uint32_t i = 0; i + 1 < m; ++i) {
        const float ax = px[i], ay = py[i];
        const f8 ax8 = splat8(ax), ay8 = splat8(ay);
        for (std::uint32_t j0 = i + 1; j0 < m; j0 += 8) {
            const f8 dx = ax8 - load8(px + j0), dy = ay8 - load8(py + j0);
            for (unsigned b = bits8<WIDE>(dx * dx + dy * dy < r8); b != 0; b &= b - 1) {
                const std::uint32_t j = j0 + static_cast<std::uint32_t>(__builtin_ctz(b));
                sx[i] = sx[i] + (ax - px[j]);
                sy[i] = sy[i] + (ay - py[j]);
                sx[j] = sx[j] + (px[j] - ax);
                sy[j] = sy[j] + (py[j] - ay);
            }
        }
    }
    for (std::uint32_t i = 0; i < m; ++i) {
        // An empty entry (the sum is zero, either sign) keeps the velocity.
        if (sx[i] != 0.0f || sy[i] != 0.0f) sums.push_back(Offset{id[i], sx[i], sy[i]});
    }
}

// Apart from the kernels of the sieve, so that the rest of them keeps its
// code as it was (at 10^4 actors the sieve is some 6% slower with the
// pairing inlined beside it).
CONTAGIX_WIDE __attribute__((noinline)) void sum_all_pairs_wide(const std::uint32_t* id,
                                                                std::uint32_t m, const float* xs,
                                                                const float* ys, float reach2,
                                                                StepScratch& s) {
    sum_all_pairs<true>(id, m, xs, ys, reach2, s.grid.px, s.grid.py, s.infect.normal_x,
                        s.infect.normal_y, s.steer.steered);
}

__attribute__((noinline)) void sum_all_pairs_base(const std::uint32_t* id, std::uint32_t m,
                                                  const float* xs, const float* ys, float reach2,
                                                  StepScratch& s) {
    sum_all_pairs<false>(id, m, xs, ys, reach2, s.grid.px, s.grid.py, s.infect.normal_x,
                         s.infect.normal_y, s.steer.steered);
}

// The grid road on the m candidates (ids in s.infect.normal_id).
__attribute__((always_inline)) inline void grid_candidates(std::vector<Actor>& actors,
                                                           const Box& box, const SteerRule& rule,
                                                           bool forced, std::size_t m,
                                                           StepScratch& s) {
    // The candidates' grid spans the box of all the actors, which holds
    // theirs: any box that holds the points serves the grid road.
    Box around_all = box;
    around_all.finite = m;
    CellGrid& g = s.grid;
    if (!g.plan(around_all, rule.bound, forced ? 0.0 : SPREAD)) {
        steer_exhaustive(actors, box, rule, s);
        return;
    }
    g.fill_gathered(s.move.xs.data(), s.move.ys.data(), s.infect.normal_id.data(), m);
    steer_by_grid(actors, rule, s);
}

// The pairs among the m candidates sorted by fine cell (cells in the
// grid's bound, positions in px and py, ids in `id`; the sieve's map of
// the cells that see a bit ahead, if it made one), and the new velocities
// of the actors they steer.
template <bool WIDE>
__attribute__((always_inline)) inline void pair_sorted(std::vector<Actor>& actors,
                                                       const SteerRule& rule, std::uint32_t m,
                                                       std::uint32_t row_bits,
                                                       const std::uint32_t* id,
                                                       const std::uint64_t* ahead, StepScratch& s) {
    CellGrid& g = s.grid;
    std::uint32_t* const key = g.bound.data();
    const float* const px = g.px.data();
    const float* const py = g.py.data();
    std::fill(key + m, key + m + 16, static_cast<std::uint32_t>(INT32_MAX));
    // The candidates that may have a partner to their right or above, where
    // the sieve's map tells.
    const std::uint32_t* slot = nullptr;
    std::uint32_t count = m;
    if (ahead != nullptr) {
        // Listed in the room of the actors' fine cells, which the
        // candidates' keys have replaced (it holds a cell per actor).
        std::uint32_t* const at = g.key_of.data();
        count = 0;
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < m; ++i) {
            const std::uint32_t c = key[i];
            at[count] = i;
            count += static_cast<std::uint32_t>(ahead[c >> 6] >> (c & 63)) & 1;
        }
        slot = at;
    }
    // The notes of the candidates that met someone, in the room of the
    // actors' fine cells past the list of slots (at 10^6 actors a third of
    // the candidates at a time), or, where that holds too few, in a room
    // of their own.
    constexpr std::size_t CHUNK_MIN = 256;
    const std::size_t listed = slot != nullptr ? count : 0;
    std::size_t chunk = (g.key_of.size() - listed) / 3;
    std::uint32_t* met = g.key_of.data() + listed;
    if (chunk < CHUNK_MIN + 1) {
        s.steer.met.resize(3 * (CHUNK_MIN + 1));
        met = s.steer.met.data();
        chunk = CHUNK_MIN + 1;
    }
    // Phase 3's room for its pairs, which it fills afresh.
    std::vector<std::uint64_t>& pairs = s.infect.pairs;
    pairs.clear();
    pair_candidates<WIDE>(key, px, py, slot, count, row_bits, rule.reach2, met,
                          static_cast<std::uint32_t>(std::min<std::size_t>(chunk - 1, count)),
                          pairs);
    const std::size_t k = pairs.size();
    if (k == 0) return;
    // By receiver. The sort's other copy goes to the room of the actors'
    // fine cells, which the candidates' keys have replaced, where it fits;
    // else to a second half of the pairs' room.
    std::uint64_t* other;
    BigVector<std::uint32_t>& spent = g.key_of;
    if (2 * k <= spent.size()) {
        // The room is read as 64-bit values alone from here on, and no
        // access to it as cells may move past this point.
        asm volatile("" ::: "memory");
        other = reinterpret_cast<std::uint64_t*>(spent.data());
    } else {
        pairs.resize(2 * k);
        other = pairs.data() + k;
    }
    std::uint64_t* const by = radix_sort(pairs.data(), other, k, m, [](std::uint64_t v) {
        return static_cast<std::uint32_t>(v >> 32);
    });
    std::vector<Offset>& sums = s.steer.steered;
    sum_pairs(by, k, id, px, py, sums);
    steer_all(actors, sums, rule.actor_speed);
}

template <bool WIDE>
__attribute__((always_inline)) inline bool sieve_body(std::vector<Actor>& actors, const Box& box,
                                                      const SteerRule& rule, SteerRoad road,
                                                      StepScratch& s) {
    const std::size_t n = actors.size();
    const bool forced = road != SteerRoad::Auto;
    Sieve sieve(s);
    if (!sieve.plan(box, rule.bound, forced, n)) return false;
    const std::uint32_t m = static_cast<std::uint32_t>(sieve.template pick<WIDE>(n));
    if (m < 2) return true;  // no pair among the candidates
    if (road == SteerRoad::SieveGrid) {
        grid_candidates(actors, box, rule, forced, m, s);
        return true;
    }
    if (road == SteerRoad::SieveAll || (road == SteerRoad::Auto && m <= ALL_PAIRS_MAX)) {
        std::vector<Offset>& sums = s.steer.steered;
        sums.clear();
        const std::uint32_t* const id = s.infect.normal_id.data();
        if constexpr (WIDE) {
            sum_all_pairs_wide(id, m, s.move.xs.data(), s.move.ys.data(), rule.reach2, s);
        } else {
            sum_all_pairs_base(id, m, s.move.xs.data(), s.move.ys.data(), rule.reach2, s);
        }
        steer_all(actors, sums, rule.actor_speed);
        return true;
    }
    // The candidates by fine cell, in the rooms of the grid, which this
    // road leaves unused (phase 3 fills it afresh if it needs it).
    CellGrid& g = s.grid;
    reserve_big(g.pid, std::size_t{m} + 16);
    g.pid.resize(std::size_t{m} + 16);
    const FillRoad fill = roads().fill;
    if (fill == FillRoad::Banded || (fill == FillRoad::Auto && m > BANDED_MIN)) {
        reserve_big(g.bound, std::size_t{m} + 16);
        g.bound.resize(std::size_t{m} + 16);
        g.px.resize(m);
        g.py.resize(m);
        sort_by_bands(s, m, sieve.top(), band_shift(std::size_t{sieve.top()} + 1, BAND_SHIFT_MIN));
        pair_sorted<WIDE>(actors, rule, m, sieve.row_bits(), g.pid.data(), sieve.ahead(), s);
        return true;
    }
    const std::uint32_t* const cell_of = g.key_of.data();
    const std::uint32_t* const id =
        radix_sort(s.infect.normal_id.data(), g.pid.data(), m, sieve.top(),
                   [cell_of](std::uint32_t k) { return cell_of[k]; });
    reserve_big(g.bound, std::size_t{m} + 16);
    g.bound.resize(std::size_t{m} + 16);
    g.px.resize(m);
    g.py.resize(m);
    std::uint32_t* const key = g.bound.data();
    float* const px = g.px.data();
    float* const py = g.py.data();
    const float* const xs = s.move.xs.data();
    const float* const ys = s.move.ys.data();
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint32_t k = id[i];
        key[i] = cell_of[k];
        px[i] = xs[k];
        py[i] = ys[k];
    }
    pair_sorted<WIDE>(actors, rule, m, sieve.row_bits(), id, sieve.ahead(), s);
    return true;
}

CONTAGIX_WIDE bool sieve_wide(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                              SteerRoad road, StepScratch& s) {
    return sieve_body<true>(actors, box, rule, road, s);
}

bool sieve_base(std::vector<Actor>& actors, const Box& box, const SteerRule& rule, SteerRoad road,
                StepScratch& s) {
    return sieve_body<false>(actors, box, rule, road, s);
}

}  // namespace

bool steer_by_sieve(std::vector<Actor>& actors, const Box& box, const SteerRule& rule,
                    SteerRoad road, StepScratch& s) {
    return run_wide() ? sieve_wide(actors, box, rule, road, s)
                      : sieve_base(actors, box, rule, road, s);
}

}  // namespace sim::fast
