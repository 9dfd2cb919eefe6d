// getrandom(2) for the interpreter that times tick() (LD_PRELOAD): every
// call gets the benchmark's fixed stream (fixed_entropy.hpp), so the module
// seeds its generator as the benchmark seeds its builder.
#include <sys/types.h>

#include "fixed_entropy.hpp"

extern "C" __attribute__((visibility("default"))) ssize_t getrandom(void* buffer, size_t size,
                                                                    unsigned int) {
    bench::fixed_entropy(buffer, size);
    return static_cast<ssize_t>(size);
}
