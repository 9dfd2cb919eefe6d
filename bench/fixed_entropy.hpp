// One fixed stream of "entropy", so that the module, which seeds its
// generator from the operating system, builds the very world the benchmark
// builds: the benchmark seeds its builder from this stream, and bench/run
// loads fixed_entropy.so (which hands the same stream to every getrandom
// call) into the interpreter that times tick(). Only the benchmarks use it.
#pragma once

#include <cstddef>

namespace bench {

// The byte at offset i of every draw: the same bytes from every call, so it
// does not matter which call of the process seeds the generator.
inline unsigned char fixed_entropy_byte(std::size_t i) noexcept {
    return static_cast<unsigned char>(0x9e + 37 * i);
}

inline int fixed_entropy(void* buffer, std::size_t size) noexcept {
    auto* at = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) at[i] = fixed_entropy_byte(i);
    return 0;
}

}  // namespace bench
