// Says that a real server a test started failed on its own: it did not start, or it ended while
// the test ran. The line goes to standard error, where the test runner reads it: the only
// reason it runs a failed real-server test again.
#pragma once

#include <cstdio>
#include <string>

namespace zv::test {

inline constexpr const char* SERVER_FAILED = "[zv-test] server failed: ";

inline void report_server_failure(const std::string& what) {
    std::fprintf(stderr, "%s%s\n", SERVER_FAILED, what.c_str());
    std::fflush(stderr);
}

}  // namespace zv::test
