// The vector helpers against the scalar loops they replace.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sim/simd.hpp"

// Every length around the four-lane blocks, and carries and values whose
// sums wrap past 2^32: the same values as the one-at-a-time loop.
TEST(RunningSums, MatchTheScalarLoopOnEveryLengthAndWrap) {
    std::mt19937 gen(7);
    for (const std::uint32_t carry : {0u, 5u, 0xfffffff0u}) {
        for (std::size_t n = 0; n <= 13; ++n) {
            std::vector<std::uint32_t> v(n + 2), want;
            for (auto& x : v) x = n % 2 ? gen() : gen() % 9;
            want = v;
            std::uint32_t sum = carry;
            for (std::size_t i = 1; i <= n; ++i) want[i] = sum += want[i];
            sim::fast::running_sums(v.data() + 1, n, carry);
            EXPECT_EQ(v, want) << "n " << n << ", carry " << carry;
        }
    }
}
