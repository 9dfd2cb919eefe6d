// How far apart, at most, two points can be for the pair to pass the
// literal test of each phase: the grids and prefilters look that far and no
// less (exactness rule 5 of engine.hpp). Each bound carries a small margin
// on purpose; a wider bound costs only time.
#pragma once

#include <cfloat>
#include <cmath>

namespace sim::fast {

// Steering: a pair counts when q = fl(fl(dx²) + fl(dy²)) < reach2, with
// reach2 = fl(distance²). fl(dx²) is at least dx²(1 - 2^-24) less the
// smallest subnormal step 2^-149, which matters when reach2 is itself
// subnormal and carries few digits; so dx² < reach2(1 + 2^-23) + 2^-149,
// and the bound below (with margins 2^-20 and 2^-148) holds for |dx| and
// |dy| alike.
inline double pair_bound(float reach2) {
    return std::sqrt(static_cast<double>(reach2) * (1.0 + 0x1p-20) + 0x1p-148);
}

// Infection: a pair is in reach when fl(sqrt(q)) < radius, so
// q < radius²(1 + 2^-22) (the root is correctly rounded); as above,
// |dx| and |dy| are then below sqrt(q (1 + 2^-23) + 2^-149).
inline double offset_bound(float radius) {
    const double r = radius;
    return std::sqrt(r * r * (1.0 + 0x1p-20) + 0x1p-148);
}

// The largest q of a pair in reach, as an f32, so that the vector prefilter
// compares f32 with f32.
inline float square_bound(float radius) {
    const double r = radius;
    const double q = r * r * (1.0 + 0x1p-20);
    return q > FLT_MAX ? __builtin_inff() : static_cast<float>(q);
}

}  // namespace sim::fast
