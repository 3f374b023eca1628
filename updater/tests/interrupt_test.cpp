// An update stopped between any two of its steps and then run again with the same command must
// never install the old bundle over the new one, nor delete the new one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include "apply.h"
#include "journal.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;

constexpr int STOPPED = 77;
constexpr int FINISHED = 78;

// Runs the update in a child that ends itself just before its `stop_at`-th rename, swap or
// pause; the child's exit code tells whether it got that far.
int run_until(const ApplyOptions& options, int exchange_refusal, int stop_at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        testing::ScriptedOps s;
        s.exchange_refusal = exchange_refusal;
        int step = 0;
        s.before_each = [&] {
            if (++step == stop_at) ::_exit(STOPPED);
        };
        (void)apply_bundle_update(options, s.ops());
        ::_exit(FINISHED);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InterruptedUpdate, RunAgainNeverDowngradesNorDeletesTheNewBundle) {
    for (const int refusal : {0, EXDEV}) {
        bool finished = false;
        for (int stop_at = 1; !finished; ++stop_at) {
            SCOPED_TRACE("exchange " + std::to_string(refusal) + ", stopped before step " +
                         std::to_string(stop_at));
            ASSERT_LT(stop_at, 20);
            testing::Scratch scratch;
            const std::string app = scratch.path("Applications/Zevora.app");
            const std::string update = scratch.path("Downloads/Zevora.app");
            const ApplyOptions options{app, update, scratch.path("logs"), false};
            make_bundle(app, "old");
            make_bundle(update, "new");
            const auto holds = [](const std::string& path) {
                return exists(path) ? bundle_version(path) : std::string("absent");
            };
            const auto new_survives = [&] {
                return holds(app) == "new" || holds(update) == "new" ||
                       holds(app + ".swap") == "new";
            };
            const auto old_survives = [&] {
                return holds(app) == "old" || holds(app + ".bak") == "old" ||
                       holds(app + ".swap") == "old";
            };

            const int code = run_until(options, refusal, stop_at);
            ASSERT_TRUE(code == STOPPED || code == FINISHED) << code;
            finished = code == FINISHED;
            const std::string stopped_with = holds(app);
            EXPECT_TRUE(new_survives());
            if (stopped_with != "new") {
                EXPECT_TRUE(old_survives());
            }
            // With the swap the installed place is never without a complete bundle.
            if (refusal == 0) {
                EXPECT_TRUE(stopped_with == "old" || stopped_with == "new");
            }

            // The same command again: it first puts a complete bundle back where a stop left
            // the installed place empty (the new one where it survived whole), then installs the
            // new bundle if it is still where it was, and otherwise says there is nothing to
            // install.
            const bool update_left = holds(update) == "new";
            testing::ScriptedOps again;
            again.exchange_refusal = refusal;
            const auto result = apply_bundle_update(options, again.ops());
            const std::string after = holds(app);
            EXPECT_TRUE(after == "old" || after == "new") << after;
            if (update_left) {
                EXPECT_FALSE(result.has_value()) << result->text();
                EXPECT_EQ(after, "new");
            } else {
                ASSERT_TRUE(result.has_value());
                EXPECT_EQ(result->text(), "update bundle not found: " + update);
                EXPECT_EQ(after, stopped_with == "absent" ? "new" : stopped_with);
            }
            if (stopped_with == "new") {
                EXPECT_EQ(after, "new");
            }
            if (after == "new") {
                EXPECT_FALSE(exists(app + ".bak"));
            }
            EXPECT_NE(holds(update), "old");
            EXPECT_TRUE(new_survives());
        }
    }
}

struct Bundles {
    testing::Scratch scratch;
    std::string app = scratch.path("Applications/Zevora.app");
    std::string update = scratch.path("Downloads/Zevora.app");
    ApplyOptions options{app, update, scratch.path("logs"), false};
    Bundles() {
        make_bundle(app, "old");
        make_bundle(update, "new");
    }
};

TEST(InterruptedUpdate, AFailedRollbackIsPutRightByTheNextRun) {
    Bundles b;
    testing::ScriptedOps s;
    const std::string swap = b.app + ".swap", backup = b.app + ".bak";
    s.fail_rename(swap, b.app, std::deque<int>(RENAME_ATTEMPTS, EIO));
    s.fail_rename(backup, b.app, std::deque<int>(RENAME_ATTEMPTS, EIO));
    const auto failed = apply_bundle_update(b.options, s.ops());
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->text().rfind("rollback failed after apply error: ", 0), 0u);
    ASSERT_FALSE(exists(b.app));
    EXPECT_EQ(bundle_version(backup), "old");
    EXPECT_EQ(bundle_version(b.update), "new");
    EXPECT_TRUE(exists(b.app + ".lock"));  // the journal stays for the next run

    // The next run brings the old bundle back first and then updates as usual.
    testing::ScriptedOps again;
    const auto result = apply_bundle_update(b.options, again.ops());
    EXPECT_FALSE(result.has_value()) << result->text();
    EXPECT_EQ(bundle_version(b.app), "new");
    EXPECT_FALSE(exists(b.update));
    EXPECT_FALSE(exists(backup));
    EXPECT_FALSE(exists(b.app + ".lock"));
    ASSERT_FALSE(again.calls.empty());
    EXPECT_EQ(again.calls.front(), "rename " + backup + " -> " + b.app);
}

// Only bundles the journal names are moved back: an empty installed place with other
// directories beside it is reported, not filled with a guess.
TEST(InterruptedUpdate, LeftoversTheJournalDoesNotNameStayWhereTheyAre) {
    struct Case {
        const char* what;
        bool journal;  // a journal of a killed run that names other directories
    };
    for (const Case c : {Case{"no journal", false}, Case{"journal of other bundles", true}}) {
        SCOPED_TRACE(c.what);
        Bundles b;
        const std::string backup = b.app + ".bak", swap = b.app + ".swap";
        ASSERT_EQ(std::rename(b.app.c_str(), backup.c_str()), 0);
        make_bundle(swap, "older");
        if (c.journal) {
            testing::write_file(b.app + ".lock", encode_journal(Journal{{1, 2}, {3, 4}}));
        }
        testing::ScriptedOps s;
        const auto result = apply_bundle_update(b.options, s.ops());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text(), "app bundle not found: " + b.app);
        EXPECT_FALSE(exists(b.app));
        EXPECT_EQ(bundle_version(backup), "old");
        EXPECT_EQ(bundle_version(swap), "older");
        EXPECT_EQ(bundle_version(b.update), "new");
    }
}

}  // namespace
}  // namespace zv::updater
