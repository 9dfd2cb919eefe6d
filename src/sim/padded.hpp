// f32 arrays that the vector loops read in whole groups.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "big_array.hpp"

namespace sim::fast {

// An allocator whose new elements are left as they are (default-initialised)
// where a plain vector would zero them: every value a PaddedFloats hands
// out is written by its user or set to NaN first, and a large array fresh
// from the kernel is then written once, not twice.
template <class T>
struct UninitialisedAllocator : BigAllocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Room for size() values, then NaN up to the next multiple of eight and
// eight more: a group of eight loaded at any index below size(), or at
// size() rounded up to eight, stays inside the array, and its lanes past
// the end hold NaN, which is nobody's neighbour and never in reach.
class PaddedFloats {
public:
    static constexpr std::size_t padded(std::size_t n) { return (n + 7) / 8 * 8 + 8; }

    // Keeps the first min(n, size()) values; NaN from n on.
    void resize(std::size_t n) {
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
    std::vector<float, UninitialisedAllocator<float>> values_;
    std::size_t size_ = 0;
};

}  // namespace sim::fast
