// Peak memory of a batch run: builds a world and steps it as the module's
// `simulation` does, and prints the peak of the bytes held on the heap
// (every operator new of the process is counted here), overall, while
// building and while stepping, and the growth of the resident set over the
// run, as JSON.
//
//   contagix_memprobe STEPS n_pop n_spreading actor_speed map_size p
//                     infection_radius initial_distance distance
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sim/core.hpp"

namespace {

std::size_t live = 0, peak = 0;

void* take(std::size_t n, std::size_t align) {
    void* p =
        align <= alignof(std::max_align_t)
            ? std::malloc(n ? n : 1)
            : std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align);
    if (!p) return nullptr;
    live += malloc_usable_size(p);
    peak = std::max(peak, live);
    return p;
}

void give(void* p) noexcept {
    if (!p) return;
    live -= malloc_usable_size(p);
    std::free(p);
}

// Kilobytes of one "Vm..." line of /proc/self/status.
long status_kb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t k = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, k) == 0) kb = std::atol(line + k + 1);
    std::fclose(f);
    return kb;
}

// Resets the resident high-water mark, so that it measures this run alone.
bool reset_peak_rss() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = take(n, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = take(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }

int main(int argc, char** argv) {
    if (argc != 10) {
        std::fprintf(stderr,
                     "usage: contagix_memprobe STEPS n_pop n_spreading actor_speed "
                     "map_size p infection_radius initial_distance distance\n");
        return 2;
    }
    const int steps = std::atoi(argv[1]);
    const std::uint64_t n_pop = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t n_spreading = std::strtoull(argv[3], nullptr, 10);
    const float actor_speed = std::strtof(argv[4], nullptr);
    const std::int32_t map_size = static_cast<std::int32_t>(std::atol(argv[5]));
    const float p = std::strtof(argv[6], nullptr);
    const float infection_radius = std::strtof(argv[7], nullptr);
    const std::uint64_t initial_distance = std::strtoull(argv[8], nullptr, 10);
    const float distance = std::strtof(argv[9], nullptr);

    const bool rss_ok = reset_peak_rss();
    const long rss0 = status_kb("VmRSS:");
    const std::size_t live0 = live;
    peak = live;
    std::uint64_t infected = 0;
    std::size_t build_peak = 0, step_peak = 0;
    {
        sim::Rng rng = sim::Rng::with_seed(7);
        sim::World world =
            sim::new_world(n_pop, n_spreading, actor_speed, map_size, initial_distance, rng);
        // Building and stepping peak apart: each has its own figure.
        build_peak = peak - live0;
        peak = live;
        const sim::StepParams params{.map_size = static_cast<float>(map_size),
                                     .infection_radius = infection_radius,
                                     .p = p,
                                     .distance = distance,
                                     .actor_speed = actor_speed};
        sim::RunScratch scratch;  // as the batch run holds it
        for (int i = 0; i < steps; ++i) sim::tick(world, params, scratch, rng);
        step_peak = peak - live0;
        for (const sim::Actor& a : world.actors) infected += a.state == sim::ActorState::Infected;
    }
    const long hwm = status_kb("VmHWM:");
    std::printf(
        "{\"steps\": %d, \"peak_heap_bytes\": %zu, \"build_peak_heap_bytes\": %zu, "
        "\"step_peak_heap_bytes\": %zu, \"peak_rss_growth_bytes\": %ld, "
        "\"infected\": %llu}\n",
        steps, std::max(build_peak, step_peak), build_peak, step_peak,
        rss_ok && rss0 >= 0 && hwm >= 0 ? (hwm - rss0) * 1024 : -1L,
        static_cast<unsigned long long>(infected));
    return 0;
}
