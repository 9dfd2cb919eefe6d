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

// Asks for huge pages over the whole pages of [p, p + bytes) not yet
// touched. Only a hint: refused or unsupported, nothing changes.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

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

// A copy of v whose storage, if big, is advised before the copy is written.
template <class T>
std::vector<T> copy_big(const std::vector<T>& v) {
    std::vector<T> copy;
    reserve_big(copy, v.size());
    copy.insert(copy.end(), v.begin(), v.end());
    return copy;
}

}  // namespace sim
