#include "failure.hpp"

#include <execinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

std::atomic<bool> hint_given{false};

bool backtraces_on() noexcept {
    const char* v = std::getenv("CONTAGIX_BACKTRACE");
    if (v == nullptr) return false;
    for (const char* off : {"", "0", "false", "no", "off"}) {
        if (::strcasecmp(v, off) == 0) return false;
    }
    return true;
}

// Collects the report in a fixed buffer, written out whenever it fills: the
// report needs no storage, so a failure that comes from exhausted memory
// still carries its whole text.
class ReportLine {
public:
    void put(const char* data, std::size_t size) noexcept {
        while (size > 0) {
            if (used_ == sizeof buffer_) flush();
            const std::size_t n = std::min(size, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, data, n);
            used_ += n;
            data += n;
            size -= n;
        }
    }
    void put(const char* text) noexcept { put(text, std::strlen(text)); }
    void put(std::uint_least32_t number) noexcept {
        char digits[10];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (n > 0) put(&digits[--n], 1);
    }
    void flush() noexcept {
        write_stderr(buffer_, used_);
        used_ = 0;
    }

private:
    char buffer_[512];
    std::size_t used_ = 0;
};

}  // namespace

void write_stderr(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(2, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void report_failure(const std::string& text, std::source_location where) noexcept {
    // The module starts no threads, so every thread it runs on is one it did
    // not name.
    ReportLine line;
    line.put("contagix: thread '<unnamed>' failed at '");
    line.put(text.data(), text.size());
    line.put("', ");
    line.put(where.file_name());
    line.put(":");
    line.put(where.line());
    line.put(":");
    line.put(where.column());
    line.put("\n");
    line.flush();
    // The hint belongs to the first failure of the process, whether or not
    // that one already had its back-trace.
    const bool first = !hint_given.exchange(true);
    if (backtraces_on()) {
        static const char head[] = "stack back-trace:\n";
        write_stderr(head, sizeof head - 1);
        void* frames[64];
        int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, 2);
    } else if (first) {
        static const char hint[] = "note: set CONTAGIX_BACKTRACE=1 to include a stack back-trace\n";
        write_stderr(hint, sizeof hint - 1);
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
