#include "failure.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

std::atomic<bool> hint_given{false};

void write_all(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(2, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool backtraces_on() noexcept {
    const char* v = std::getenv("CONTAGIX_BACKTRACE");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

void report_failure(const std::string& text, std::source_location where) noexcept {
    // The module starts no threads, so every thread it runs on is one it did
    // not name.
    try {
        std::string line = "contagix: thread '<unnamed>' failed at '";
        line += text;
        line += "', ";
        line += where.file_name();
        line += ':';
        line += std::to_string(where.line());
        line += ':';
        line += std::to_string(where.column());
        line += '\n';
        write_all(line.data(), line.size());
    } catch (...) {
        // No memory for the line: the short form still tells what happened.
        static const char fallback[] = "contagix: thread '<unnamed>' failed\n";
        write_all(fallback, sizeof fallback - 1);
    }
    // The hint belongs to the first failure of the process, whether or not
    // that one already had its back-trace.
    const bool first = !hint_given.exchange(true);
    if (backtraces_on()) {
        static const char head[] = "stack back-trace:\n";
        write_all(head, sizeof head - 1);
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, 2);
    } else if (first) {
        static const char hint[] = "note: set CONTAGIX_BACKTRACE=1 to include a stack back-trace\n";
        write_all(hint, sizeof hint - 1);
    }
}

void fail(std::string text, std::source_location where) {
    report_failure(text, where);
    throw Failure{std::move(text)};
}

void fail_index(std::uint64_t len, std::uint64_t index, std::source_location where) {
    fail("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
             std::to_string(index),
         where);
}

}  // namespace sim
