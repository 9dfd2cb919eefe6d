// Big arrays are advised for huge pages before they are first written, and
// keep what they held when they grow.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "sim/big_array.hpp"

namespace {

// The flags of the mapping that holds address p ("hg": advised for huge
// pages), from /proc/self/smaps; empty when none holds it.
std::string mapping_flags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

bool kernel_has_huge_pages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

TEST(BigArray, GrowingKeepsTheElementsAndAdvisesBigStorage) {
    struct Case {
        std::size_t held, wanted;
        bool advised;
    };
    const std::size_t big = sim::BIG_ARRAY_BYTES / sizeof(std::uint32_t);
    const Case cases[] = {
        {0, 1000, false},          // small: the allocator's own storage
        {1000, 4 * big, true},     // grows past the limit
        {0, 4 * big, true},        // big from the start
        {4 * big, 8 * big, true},  // big, and bigger
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> v(c.held);
        std::iota(v.begin(), v.end(), 7u);
        sim::reserve_big(v, c.wanted);
        ASSERT_GE(v.capacity(), c.wanted);
        ASSERT_EQ(v.size(), c.held);
        for (std::size_t i = 0; i < c.held; ++i) ASSERT_EQ(v[i], 7u + i) << i;
        if (c.advised && kernel_has_huge_pages()) {
            // The middle of the storage: its first and last pages may be
            // shared with other allocations and are not advised.
            EXPECT_NE(mapping_flags(v.data() + c.wanted / 2).find(" hg "), std::string::npos)
                << c.held << " -> " << c.wanted;
        }
    }
}

TEST(BigArray, CopyIsEqualAndAdvisedWhenBig) {
    const std::size_t big = 3 * sim::BIG_ARRAY_BYTES / sizeof(std::uint64_t);
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, big}) {
        std::vector<std::uint64_t> v(n);
        std::iota(v.begin(), v.end(), 1u);
        const std::vector<std::uint64_t> copy = sim::copy_big(v);
        EXPECT_EQ(copy, v);
        if (n == big && kernel_has_huge_pages()) {
            EXPECT_NE(mapping_flags(copy.data() + n / 2).find(" hg "), std::string::npos);
        }
    }
}

// A big array of its own allocator starts on a huge page and is advised
// whole, its first and last pages included; a small one is left alone.
TEST(BigArray, OwnAllocatorAlignsBigStorageToHugePages) {
    const std::size_t big = sim::BIG_ARRAY_BYTES / sizeof(float);
    for (const std::size_t n : {std::size_t{100}, big, 5 * big + 3}) {
        std::vector<float, sim::BigAllocator<float>> v(n, 1.0f);
        const auto at = reinterpret_cast<std::uintptr_t>(v.data());
        if (n < big) continue;
        EXPECT_EQ(at % sim::HUGE_PAGE_BYTES, 0u) << n;
        if (kernel_has_huge_pages()) {
            EXPECT_NE(mapping_flags(v.data()).find(" hg "), std::string::npos) << n;
            EXPECT_NE(mapping_flags(v.data() + n - 1).find(" hg "), std::string::npos) << n;
        }
    }
}

TEST(BigArray, ImpossibleSizeIsAnAllocationFailure) {
    std::vector<std::uint64_t> v;
    EXPECT_THROW(sim::reserve_big(v, v.max_size() + 1), std::bad_alloc);
    sim::BigAllocator<std::uint64_t> own;
    EXPECT_THROW(static_cast<void>(own.allocate(std::size_t{1} << 62)), std::bad_alloc);
}

}  // namespace
