// Internal failures write their report to file descriptor 2 before they
// throw. The tests that provoke one on purpose capture that descriptor and
// check the report against the failure, so a passing run prints nothing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "sim/failure.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Where a capture keeps fd 2 while it runs: a sanitizer that stops the
// process meanwhile (the checking builds recover from nothing) would leave
// its report in the capture, unread, so its death callback writes what was
// captured to the real fd 2 first.
namespace capture {
inline int saved_fd2 = -1;
inline int sink_fd = -1;

inline void give_back() noexcept {
    if (saved_fd2 < 0 || sink_fd < 0) return;
    char buffer[4096];
    off_t at = 0;
    // pread: fd 2 shares the capture's offset, which stays where it is.
    for (ssize_t got; (got = ::pread(sink_fd, buffer, sizeof buffer, at)) > 0; at += got) {
        for (ssize_t put = 0; put < got;) {
            const ssize_t w = ::write(saved_fd2, buffer + put, static_cast<std::size_t>(got - put));
            if (w <= 0) return;
            put += w;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
inline bool set_death_callbacks() {
    __sanitizer_set_death_callback(give_back);
    // g++ links UBSan's runtime apart from ASan's, with its own callback.
    if (void* ubsan = ::dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        using Set = void (*)(void (*)());
        if (void* set = ::dlsym(ubsan, "__sanitizer_set_death_callback")) reinterpret_cast<Set>(set)(give_back);
        ::dlclose(ubsan);
    }
    return true;
}
inline const bool death_callbacks_set = set_death_callbacks();
#endif
}  // namespace capture

struct CaughtFailure {
    std::string text = "no failure";  // the Failure's text, if one was thrown
    std::string report;               // what was written to fd 2 meanwhile
};

// Runs `call` with fd 2 sent to a temporary file, then puts fd 2 back.
template <class Call>
std::string fd2_of(Call&& call) {
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    const int saved = ::dup(2);
    if (sink == nullptr || saved < 0 || ::dup2(::fileno(sink), 2) < 0) {
        ADD_FAILURE() << "fd 2 cannot be captured";
        if (sink != nullptr) std::fclose(sink);
        if (saved >= 0) ::close(saved);
        std::forward<Call>(call)();
        return {};
    }
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stderr);
            capture::saved_fd2 = capture::sink_fd = -1;
            ::dup2(saved, 2);
            ::close(saved);
        }
    };
    {
        Restore restore{saved};
        capture::saved_fd2 = saved;
        capture::sink_fd = ::fileno(sink);
        std::forward<Call>(call)();
    }
    std::string text;
    std::rewind(sink);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) text.append(buffer, got);
    std::fclose(sink);
    return text;
}

// Runs `call`, catching an internal failure; the report on fd 2 must be the
// failure's own line (plus the back-trace hint or a back-trace), and a call
// that does not fail must write nothing.
template <class Call>
CaughtFailure failure_of(Call&& call) {
    CaughtFailure caught;
    caught.report = fd2_of([&] {
        try {
            std::forward<Call>(call)();
        } catch (const sim::Failure& f) {
            caught.text = f.text;
        }
    });
    if (caught.text == "no failure") {
        EXPECT_EQ(caught.report, "") << "a report without a failure";
    } else {
        const std::string line = "contagix: thread '<unnamed>' failed at '" + caught.text + "', ";
        EXPECT_EQ(caught.report.rfind(line, 0), 0u) << "report: " << caught.report;
        EXPECT_EQ(caught.report.find(line, 1), std::string::npos) << "two reports: " << caught.report;
    }
    return caught;
}
