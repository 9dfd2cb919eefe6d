// Narrowing a double to single precision without undefined behaviour.
#pragma once

#include <cfloat>
#include <cmath>

namespace sim {

// Round to nearest, ties to even. A magnitude past the largest float's
// rounding threshold becomes an infinity of the same sign (in C++ a plain
// cast of such a value is undefined); a NaN stays a NaN.
inline float narrow_to_f32(double value) noexcept {
    // Halfway between FLT_MAX and 2^128: from here on the nearest float is an
    // infinity (the tie goes to the even one, which is infinity).
    constexpr double overflow_threshold = 0x1.ffffffp127;
    if (std::isnan(value)) return static_cast<float>(value);
    const double magnitude = std::fabs(value);
    if (magnitude >= overflow_threshold) return value > 0 ? HUGE_VALF : -HUGE_VALF;
    if (magnitude > static_cast<double>(FLT_MAX)) return value > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace sim
