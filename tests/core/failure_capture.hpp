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
            ::dup2(saved, 2);
            ::close(saved);
        }
    };
    {
        Restore restore{saved};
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
