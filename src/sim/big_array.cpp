#include "big_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sim {

void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    static const long size = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
    // Every page the array touches, those it shares at either end included
    // (a hint there costs the neighbours nothing): its last values must not
    // be left on small pages.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

namespace {

std::size_t big_length(std::size_t bytes) {
    const std::size_t whole = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    return whole - bytes <= bytes / 8 ? whole : bytes;
}

}  // namespace

void* take_big(std::size_t bytes) {
    const std::size_t length = big_length(bytes);
    void* const p = ::operator new (length, std::align_val_t{HUGE_PAGE_BYTES});
    advise_huge_pages(p, length);
    return p;
}

void give_big(void* p, std::size_t bytes) noexcept {
    ::operator delete (p, big_length(bytes), std::align_val_t{HUGE_PAGE_BYTES});
}

}  // namespace sim
