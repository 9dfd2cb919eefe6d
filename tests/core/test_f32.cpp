// Narrowing the doubles that arrive from Python.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "sim/f32.hpp"
#include "worlds.hpp"

using testing_worlds::bits;

TEST(Narrow, RoundsToNearestAndSaturatesToInfinity) {
    struct Case {
        double in;
        float out;
    };
    const double threshold = 0x1.ffffffp127;  // halfway from FLT_MAX to 2^128
    for (const Case& c : {
             Case{0.1, 0x1.99999ap-4f},
             Case{1.0 + 0x1p-24, 1.0f},               // tie, to even
             Case{1.0 + 0x1.8p-23, 1.0f + 0x1p-22f},  // tie, to even (up)
             Case{-0.0, -0.0f},
             Case{1e-50, 0.0f},
             Case{-1e-50, -0.0f},
             Case{0x1.8p-149, 0x1p-148f},  // subnormal tie, to even
             Case{threshold, HUGE_VALF},
             Case{std::nextafter(threshold, 0.0), FLT_MAX},
             Case{-threshold, -HUGE_VALF},
             Case{1e300, HUGE_VALF},
             Case{-1e300, -HUGE_VALF},
             Case{HUGE_VAL, HUGE_VALF},
         }) {
        EXPECT_EQ(bits(sim::narrow_to_f32(c.in)), bits(c.out)) << c.in;
    }
    EXPECT_TRUE(std::isnan(sim::narrow_to_f32(std::numeric_limits<double>::quiet_NaN())));
}
