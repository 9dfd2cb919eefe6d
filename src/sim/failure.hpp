// Internal failures: a broken contract inside the core or the module.
//
// `fail` writes the one-line report to file descriptor 2 at the point of
// failure and then throws `Failure`, which unwinds (releasing whatever the
// frames it passes own) to the barrier of the Python entry point. The core
// never catches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>

namespace sim {

struct Failure {
    std::string text;
};

// Writes all of it to file descriptor 2 (not through any stream), retrying
// short writes; gives up silently when the descriptor refuses.
void write_stderr(const char* data, std::size_t size) noexcept;

// Writes the report (and, for the first failure of the process, the hint
// about back-traces) without throwing and without allocating.
void report_failure(const std::string& text,
                    std::source_location where = std::source_location::current()) noexcept;

[[noreturn]] void fail(std::string text,
                       std::source_location where = std::source_location::current());

// "index out of bounds: the len is {len} but the index is {index}"
[[noreturn]] void fail_index(std::uint64_t len, std::uint64_t index,
                             std::source_location where = std::source_location::current());

// Bounds-checked access; the report names the caller's line.
template <class Vec>
inline auto& checked(Vec& v, std::uint64_t index,
                     std::source_location where = std::source_location::current()) {
    if (index >= v.size()) fail_index(v.size(), index, where);
    return v[index];
}

}  // namespace sim
