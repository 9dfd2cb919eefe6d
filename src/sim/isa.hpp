// The one place that chooses the instruction set of the vector kernels.
//
// A kernel is written once, as an always-inline body, and compiled twice:
// for the x86-64 baseline (SSE2, what every build targets) and, marked
// CONTAGIX_WIDE, for the wider set named here (AVX2 with BMI1 and BMI2).
// `run_wide()` tells the caller which of the two to call: whether this
// machine has the whole wider set (asked once per process) and whether the
// calling thread allows it (`roads().wide`, which tests turn off to drive
// the baseline code on any machine). Both builds make the same IEEE
// operations in the same order (exactness rule 1 of engine.hpp), so either
// gives the same world.
//
// To add a kernel: write its body `always_inline`, define `name_wide`
// (CONTAGIX_WIDE) and `name_base` calling it, and call
// `run_wide() ? name_wide(...) : name_base(...)`.
//
// Functions that must stay baseline only, never built for the wider set:
//   move_and_bounce (step.cpp) and steer_all (steer.cpp): each may combine
//   two NaNs in one operation (a NaN position and a NaN velocity; a NaN sum
//   and a NaN speed), whose result keeps the payload of one operand, and
//   the wider build orders the operands of some instructions otherwise than
//   the literal step does (exactness rule 3). steer_all is kept out of the
//   wide kernels by `noinline`. The one exception is move_and_bounce's
//   groups of eight actors (move_by_eight_wide), whose only such operation,
//   the sum of position and velocity, is written in assembly with its
//   operands in the scalar rule's order.
#pragma once

#include "engine.hpp"

namespace sim::fast {

#if defined(__x86_64__)
#define CONTAGIX_WIDE __attribute__((target("avx2,bmi,bmi2")))

inline bool machine_is_wide() noexcept {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2");
    return wide;
}
#else
// Elsewhere the baseline build is the only one; CONTAGIX_WIDE compiles the
// same code twice.
#define CONTAGIX_WIDE

inline bool machine_is_wide() noexcept { return false; }
#endif

inline bool run_wide() noexcept { return machine_is_wide() && roads().wide; }

}  // namespace sim::fast
