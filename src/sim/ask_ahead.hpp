// Loops once over many records (actors, candidates, points of a grid).
// Their bodies are some ten instructions, a quarter of which went to the
// loop's own count and test: they are unrolled four times (#pragma GCC
// unroll 4; the sparse bench world's step is some 8% faster for it, the
// small one's 4 to 8%). Where the data outgrows the nearer caches they ask
// for the lines of the records they will touch some iterations ahead.
#pragma once

#include <type_traits>

namespace sim::fast {

// loop(std::true_type{}) where `far`, else loop(std::false_type{}): the
// loop asks ahead under `if constexpr`, so that where the data is near it
// pays no test for that per record.
template <class Loop>
__attribute__((always_inline)) inline void asking_ahead_if(bool far, Loop&& loop) {
    if (far) {
        loop(std::true_type{});
    } else {
        loop(std::false_type{});
    }
}

}  // namespace sim::fast
