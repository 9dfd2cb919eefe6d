/*
 * Seeds random generators, one per thread, from kernel entropy or from a fixed seed. A
 * process-wide epoch, advanced in the child after a fork, lets a generator tell that its state was
 * copied from the parent.
 */
#include "rng.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "failure.hpp"

namespace sim {
namespace {

std::atomic<std::uint64_t> epoch{1};

void after_fork_in_child() noexcept { epoch.fetch_add(1, std::memory_order_relaxed); }

const bool fork_hook_installed = [] {
    ::pthread_atfork(nullptr, nullptr, after_fork_in_child);
    return true;
}();

}  // namespace

std::uint64_t Rng::fork_epoch() noexcept {
    (void)fork_hook_installed;
    // Relaxed order is enough, since no other data is published through the counter.
    return epoch.load(std::memory_order_relaxed);
}

namespace {

// The kernel's entropy pool. std::random_device("default") would take the
// CPU's RDSEED/RDRAND instead on this libstdc++.
int kernel_entropy(void* buffer, std::size_t size) noexcept {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        at += n;
        // getrandom may deliver fewer bytes than asked, so the loop continues with the rest.
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// Returned by reference, so a caller can replace the source for the whole process.
Rng::EntropySource& Rng::entropy_source() {
    static EntropySource source = kernel_entropy;
    return source;
}

Rng Rng::with_seed(std::uint64_t seed) {
    Rng r;
    r.engine_.seed(seed);
    r.fixed_ = true;
    return r;
}

void Rng::reseed() {
    std::array<std::uint32_t, 8> words;  // 256 bits
    if (const int error = entropy_source()(words.data(), sizeof words); error != 0) {
        fail(std::string("the thread's random generator cannot be initialised: ") +
             std::strerror(error));
    }
    std::seed_seq seq(words.begin(), words.end());
    engine_.seed(seq);
    // Records the epoch this seeding belongs to; a later fork makes the two differ in the child.
    epoch_ = fork_epoch();
}

Rng& thread_rng() noexcept {
    thread_local Rng rng;
    return rng;
}

}  // namespace sim
