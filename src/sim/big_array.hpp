// Large arrays on huge pages where the kernel grants them on request
// (transparent huge pages in "madvise" mode). Memory fresh from the kernel
// costs a page fault for each 4 KiB page first touched, several
// microseconds apiece on a busy machine: a lone step of a large world (the
// module's `tick`) touches tens of megabytes of fresh memory, its new world
// and the scratch it gives back when it ends, and paid more for the faults
// than for the step. On 2 MiB pages there are 512 times fewer.
#pragma once

#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

namespace sim {

// Arrays from this size on are advised; smaller ones are left to the
// allocator, which serves them from memory it already holds.
inline constexpr std::size_t BIG_ARRAY_BYTES = std::size_t{2} << 20;

// Asks for huge pages over every page that [p, p + bytes) touches. Only a
// hint: refused or unsupported, nothing changes.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// Storage of a big array that an allocator of its own serves (below): it
// starts on a huge page, and its length is rounded up to whole huge pages
// where that adds at most an eighth, so that none of it falls on small
// pages at either end, then it is advised. A plain vector's storage starts
// wherever the allocator puts it: the part before its first huge page
// boundary, up to 2 MiB of each array, stays on small pages.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;
void* take_big(std::size_t bytes);  // std::bad_alloc when it cannot be had
void give_big(void* p, std::size_t bytes) noexcept;

// An allocator for arrays that may be big: big ones as take_big gives them,
// small ones from operator new as usual.
template <class T>
struct BigAllocator {
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t));

    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < BIG_ARRAY_BYTES) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(take_big(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < BIG_ARRAY_BYTES) {
            ::operator delete(p, bytes);
        } else {
            give_big(p, bytes);
        }
    }
    template <class U>
    bool operator==(const BigAllocator<U>&) const noexcept {
        return true;
    }
};

// Room for n elements, like reserve; a big array's new storage is advised
// before anything is written to it, the elements held so far included.
// Storage that cannot be had throws std::bad_alloc.
template <class T, class A>
void reserve_big(std::vector<T, A>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    if (n > v.max_size()) throw std::bad_alloc();
    if (n * sizeof(T) < BIG_ARRAY_BYTES) {
        v.reserve(n);
        return;
    }
    std::vector<T, A> fresh(v.get_allocator());
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), fresh.capacity() * sizeof(T));
    fresh.insert(fresh.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(fresh);
}

// A vector of per-actor or per-cell values, which a large world makes big.
template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

// A copy of v whose storage, if big, is advised before the copy is written.
template <class T>
std::vector<T> copy_big(const std::vector<T>& v) {
    std::vector<T> copy;
    reserve_big(copy, v.size());
    copy.insert(copy.end(), v.begin(), v.end());
    return copy;
}

}  // namespace sim
