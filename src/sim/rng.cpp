#include "rng.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <exception>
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
    return epoch.load(std::memory_order_relaxed);
}

std::string& Rng::entropy_token() {
    static std::string token = "default";
    return token;
}

Rng Rng::with_seed(std::uint64_t seed) {
    Rng r;
    r.engine_.seed(seed);
    r.fixed_ = true;
    return r;
}

void Rng::reseed() {
    std::array<std::uint32_t, 8> words;  // 256 bits
    try {
        std::random_device source(entropy_token());
        for (auto& w : words) w = source();
    } catch (const std::exception& e) {
        fail(std::string("the thread's random generator cannot be initialised: ") + e.what());
    }
    std::seed_seq seq(words.begin(), words.end());
    engine_.seed(seq);
    epoch_ = fork_epoch();
}

Rng& thread_rng() noexcept {
    thread_local Rng rng;
    return rng;
}

}  // namespace sim
