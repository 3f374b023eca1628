// UpdateOps for tests: real renames, swaps, deletes and signature checks, except that chosen
// attempts fail with chosen errors; every attempt is recorded and pauses are counted instead of
// slept. A fault can also be put at one step of the run, counting every operation: the process
// ends just before or just after it, or it fails with an error from then on.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apply.h"
#include "code_signature.h"
#include "fs.h"
#include "sec_world.h"
#include "update_lock.h"

namespace zv::updater::testing {

// The exit code of a process a fault ended.
inline constexpr int KILLED = 77;

enum class Fault { None, KillBefore, KillAfter, Fail };

struct ScriptedOps {
    // Errors for the first attempts of a rename from -> to, one per attempt.
    std::map<std::pair<std::string, std::string>, std::deque<int>> rename_failures;
    // Results for the first swaps, 0 letting one through; once used up every swap gets
    // exchange_refusal, by default refused as across volumes so the step-by-step path runs.
    std::deque<int> exchange_failures;
    int exchange_refusal = EXDEV;

    // The fault at step `fault_step` (1 for the first operation). With Fault::fail that
    // operation, and every later one on the same paths, fails with `fault_error`; a signature
    // check fails as the model does when its file reads fail so.
    Fault fault = Fault::None;
    int fault_step = 0;
    int fault_error = 0;

    int pauses = 0;
    std::function<void()> before_each;  // runs before every rename, swap and pause
    std::vector<std::string> calls;     // "rename A -> B" / "exchange A <-> B", in order
    std::vector<std::string> steps;     // every operation: also checks, deletes, the journal

    void fail_rename(const std::string& from, const std::string& to, std::deque<int> errors) {
        rename_failures[{from, to}] = std::move(errors);
    }

    UpdateOps ops() {
        UpdateOps o;
        o.rename = [this](const std::string& from, const std::string& to) {
            if (before_each) before_each();
            const std::string step = "rename " + from + " -> " + to;
            calls.push_back(step);
            if (const int err = enter(step); err != 0) return err;
            auto it = rename_failures.find({from, to});
            if (it != rename_failures.end() && !it->second.empty()) {
                const int err = it->second.front();
                it->second.pop_front();
                return err;
            }
            const int result = std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
            leave();
            return result;
        };
        o.exchange = [this](const std::string& a, const std::string& b) {
            if (before_each) before_each();
            const std::string step = "exchange " + a + " <-> " + b;
            calls.push_back(step);
            if (const int err = enter(step); err != 0) return err;
            int err = exchange_refusal;
            if (!exchange_failures.empty()) {
                err = exchange_failures.front();
                exchange_failures.pop_front();
            }
            if (err == 0) {
                err = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
                          ? 0
                          : errno;
            }
            leave();
            return err;
        };
        o.pause = [this](std::chrono::milliseconds d) {
            if (before_each) before_each();
            EXPECT_EQ(d, RENAME_PAUSE);
            ++pauses;
        };
        o.record = [this](UpdateLock& lock, const std::string& journal) -> std::optional<IoError> {
            if (const int err = enter("record " + lock.path()); err != 0) {
                return IoError::from_os(err);
            }
            auto result = lock.record(journal);
            leave();
            return result;
        };
        o.remove = [this](const std::string& path) -> std::optional<IoError> {
            if (const int err = enter("remove " + path); err != 0) return IoError::from_os(err);
            auto result = remove_leftover(path);
            leave();
            return result;
        };
        o.check_signature = [this](const std::string& installed, const std::string& update) {
            const int err = enter("check " + update + " against " + installed);
            sec_world::set_read_error(err);
            auto result = signature_refusal(installed, update);
            sec_world::set_read_error(0);
            leave();
            return result;
        };
        return o;
    }

private:
    // Counts the step and carries out a fault before it; the error it is to fail with, or 0.
    int enter(const std::string& step) {
        steps.push_back(step);
        const bool here = int(steps.size()) == fault_step;
        if (here && fault == Fault::KillBefore) ::_exit(KILLED);
        if (here && fault == Fault::Fail) failing_ = step;
        kill_after_ = here && fault == Fault::KillAfter;
        return !failing_.empty() && step == failing_ ? fault_error : 0;
    }
    void leave() {
        if (kill_after_) ::_exit(KILLED);
    }

    std::string failing_;
    bool kill_after_ = false;
};

}  // namespace zv::updater::testing
