// UpdateOps for tests: real renames and swaps, except that chosen attempts fail with chosen
// errors; every attempt is recorded and pauses are counted instead of slept.
#pragma once

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apply.h"

namespace zv::updater::testing {

struct ScriptedOps {
    // Errors for the first attempts of a rename from -> to, one per attempt.
    std::map<std::pair<std::string, std::string>, std::deque<int>> rename_failures;
    // Results for the first swaps, 0 letting one through; once used up every swap gets
    // exchange_refusal, by default refused as across volumes so the step-by-step path runs.
    std::deque<int> exchange_failures;
    int exchange_refusal = EXDEV;

    int pauses = 0;
    std::function<void()> before_each;  // runs before every rename, swap and pause
    std::vector<std::string> calls;     // "rename A -> B" / "exchange A <-> B", in order

    void fail_rename(const std::string& from, const std::string& to, std::deque<int> errors) {
        rename_failures[{from, to}] = std::move(errors);
    }

    UpdateOps ops() {
        UpdateOps o;
        o.rename = [this](const std::string& from, const std::string& to) {
            if (before_each) before_each();
            calls.push_back("rename " + from + " -> " + to);
            auto it = rename_failures.find({from, to});
            if (it != rename_failures.end() && !it->second.empty()) {
                const int err = it->second.front();
                it->second.pop_front();
                return err;
            }
            return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
        o.exchange = [this](const std::string& a, const std::string& b) {
            if (before_each) before_each();
            calls.push_back("exchange " + a + " <-> " + b);
            int err = exchange_refusal;
            if (!exchange_failures.empty()) {
                err = exchange_failures.front();
                exchange_failures.pop_front();
            }
            if (err != 0) return err;
            return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
                       ? 0
                       : errno;
        };
        o.pause = [this](std::chrono::milliseconds d) {
            if (before_each) before_each();
            EXPECT_EQ(d, RENAME_PAUSE);
            ++pauses;
        };
        return o;
    }
};

}  // namespace zv::updater::testing
