// The random generator of one thread, and the two kinds of draw the core makes.
//
// A generator seeds itself from the operating system at its first use, and
// again in a child process after fork(): a child must not replay its parent's
// stream. Tests make fixed-seed generators, which never reseed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace sim {

class Rng {
public:
    // Seeded from the operating system at the first draw (or `ready()`).
    Rng() = default;
    // A fixed stream, for tests.
    static Rng with_seed(std::uint64_t seed);

    // Makes sure the generator is seeded for this process; an internal
    // failure when the operating system cannot seed it.
    void ready() {
        if (!fixed_ && epoch_ != fork_epoch()) reseed();
    }

    // One 64-bit output, the top 32 bits of which form the 32-bit word.
    std::uint32_t next_word() {
        ready();
        return static_cast<std::uint32_t>(engine_() >> 32);
    }

    // u = (w >> 9) * 2^-23: one of 2^23 equally likely values in [0, 1).
    float next_unit() { return static_cast<float>(next_word() >> 9) * 0x1p-23f; }

    // Unbiased on [0, i].
    std::uint64_t uniform_upto(std::uint64_t i) {
        ready();
        return std::uniform_int_distribution<std::uint64_t>(0, i)(engine_);
    }

    // Counts outputs taken, so tests can compare draw sequences.
    std::mt19937_64& engine() { return engine_; }

    // Bumped in every child process made by fork().
    static std::uint64_t fork_epoch() noexcept;

    // Fills the buffer from the operating system's entropy source; returns 0,
    // or the errno value of the refusal. The kernel's getrandom(2) unless a
    // test puts a refusing source in its place.
    using EntropySource = int (*)(void* buffer, std::size_t size) noexcept;
    static EntropySource& entropy_source();

private:
    void reseed();

    std::mt19937_64 engine_{};
    // 0 = never seeded; epochs start at 1.
    std::uint64_t epoch_ = 0;
    bool fixed_ = false;
};

// The calling thread's generator, made at its first use.
Rng& thread_rng() noexcept;

}  // namespace sim
