// f32 arrays that the vector loops read in whole groups.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "big_array.hpp"

namespace sim::fast {

// Room for size() values, then NaN up to the next multiple of eight and
// eight more: a group of eight loaded at any index below size(), or at
// size() rounded up to eight, stays inside the array, and its lanes past
// the end hold NaN, which is nobody's neighbour and never in reach.
class PaddedFloats {
public:
    static constexpr std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8 + 8; }

    // Keeps the first min(n, size()) values; NaN from n on.
    void resize(std::size_t n) {
        reserve_big(values_, padded(n));
        values_.resize(padded(n));
        std::fill(values_.begin() + static_cast<std::ptrdiff_t>(n), values_.end(),
                  __builtin_nanf(""));
        size_ = n;
    }

    std::size_t size() const { return size_; }
    float* data() { return values_.data(); }
    const float* data() const { return values_.data(); }
    float& operator[](std::size_t i) { return values_[i]; }
    float operator[](std::size_t i) const { return values_[i]; }

    // Bytes of storage held.
    std::size_t footprint() const { return values_.capacity() * sizeof(float); }

private:
    std::vector<float> values_;
    std::size_t size_ = 0;
};

}  // namespace sim::fast
