// A second updater started while the first one is between any two of its steps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include "apply.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;

// The first updater runs in a child that stops just before its `hold_at`-th rename, swap or
// pause and reports it, then goes on once told to.
class HeldUpdater {
public:
    HeldUpdater(const ApplyOptions& options, int hold_at) {
        if (::pipe(to_parent_) != 0 || ::pipe(to_child_) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            testing::ScriptedOps s;
            s.exchange_refusal = 0;
            int step = 0;
            s.before_each = [&] {
                if (++step != hold_at) return;
                char c = 'h';
                (void)!::write(to_parent_[1], &c, 1);
                (void)!::read(to_child_[0], &c, 1);
            };
            const auto result = apply_bundle_update(options, s.ops());
            ::_exit(result ? 1 : 0);
        }
        ::close(to_parent_[1]);
        ::close(to_child_[0]);
    }

    // True when the child stopped at its step, false when it finished before getting there.
    bool wait_until_held() {
        char c;
        ssize_t n;
        while ((n = ::read(to_parent_[0], &c, 1)) < 0 && errno == EINTR) {
        }
        held_ = n == 1;
        return held_;
    }

    int finish() {
        // A child that never stopped has closed its end: writing there would raise SIGPIPE.
        if (held_) {
            char c = 'g';
            (void)!::write(to_child_[1], &c, 1);
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(to_parent_[0]);
        ::close(to_child_[1]);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
    int to_parent_[2] = {-1, -1};
    int to_child_[2] = {-1, -1};
};

TEST(ConcurrentUpdaters, SecondOneFailsAtOnceWhereverTheFirstOneIs) {
    for (int hold_at = 1;; ++hold_at) {
        SCOPED_TRACE("first updater held before its step " + std::to_string(hold_at));
        ASSERT_LT(hold_at, 20);
        testing::Scratch scratch;
        const std::string work = scratch.path("work");
        make_bundle(work + "/A.app", "old");
        make_bundle(work + "/dl/A.app", "new");
        const ApplyOptions options{work + "/A.app", work + "/dl/A.app", work + "/logs", false};

        HeldUpdater first(options, hold_at);
        if (!first.wait_until_held()) {
            EXPECT_EQ(first.finish(), 0);
            break;
        }
        const auto second = testing::run_updater({"A.app", "dl/A.app", "logs"}, work);
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.err, "another update of A.app is in progress\n");
        EXPECT_EQ(first.finish(), 0);
        EXPECT_EQ(bundle_version(work + "/A.app"), "new");
        EXPECT_FALSE(exists(work + "/dl/A.app"));
        EXPECT_FALSE(exists(work + "/A.app.swap"));
        EXPECT_FALSE(exists(work + "/A.app.bak"));
        EXPECT_FALSE(exists(work + "/A.app.lock"));
    }
}

}  // namespace
}  // namespace zv::updater
