// An update stopped between any two of its steps and then run again with the same command must
// never install the old bundle over the new one, nor delete the new one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "apply.h"
#include "journal.h"
#include "sec_world.h"
#include "scratch.h"
#include "scripted_ops.h"

namespace zv::updater {
namespace {

using testing::bundle_version;
using testing::exists;
using testing::make_bundle;

// One update: the installed bundle (at app_path, or where a link there leads), the new one, and
// the code signatures they carry.
struct UpdateCase {
    bool linked = false;  // app_path is a link to the bundle elsewhere
    enum class Signing { None, SameTeam, OtherTeam } signing = Signing::None;
    int exchange_refusal = 0;  // 0: the file system swaps atomically
};

std::string describe(const UpdateCase& s) {
    static const char* const SIGNING[] = {"unsigned", "signed", "signed by another team"};
    return std::string(s.linked ? "linked app path" : "app path") + ", " + SIGNING[int(s.signing)] +
           ", " + (s.exchange_refusal == 0 ? "exchange" : "no exchange");
}

struct Fixture {
    explicit Fixture(const UpdateCase& setup)
        : app_path(setup.linked ? scratch.path("Applications/Zevora.app") : bundle) {
        make_bundle(bundle, "old");
        make_bundle(update, "new");
        if (setup.linked) {
            EXPECT_EQ(::mkdir(scratch.path("Applications").c_str(), 0755), 0);
            EXPECT_EQ(::symlink("../Volumes/Apps/Zevora.app", app_path.c_str()), 0);
        }
        if (setup.signing != UpdateCase::Signing::None) {
            EXPECT_TRUE(sec_world::sign_bundle(bundle, {}));
            sec_world::Identity identity;
            if (setup.signing == UpdateCase::Signing::OtherTeam) identity.team = "OTHER12345";
            EXPECT_TRUE(sec_world::sign_bundle(update, identity));
        }
    }

    // What a place holds: a bundle's version, "absent", or "" for an incomplete bundle (the
    // three files make_bundle wrote, whatever else the signature added).
    std::string holds(const std::string& path) const {
        if (!exists(path)) return "absent";
        const auto v = testing::read_file(path + "/Contents/f0");
        if (!v || testing::read_file(path + "/Contents/MacOS/f1") != v ||
            testing::read_file(path + "/Contents/Resources/f2") != v) {
            return "";
        }
        return *v;
    }
    bool new_survives() const {
        return holds(bundle) == "new" || holds(update) == "new" || holds(bundle + ".swap") == "new";
    }
    bool old_survives() const {
        return holds(bundle) == "old" || holds(bundle + ".bak") == "old" ||
               holds(bundle + ".swap") == "old";
    }

    testing::Scratch scratch;
    std::string bundle = scratch.path("Volumes/Apps/Zevora.app");  // where the bundle is
    std::string app_path;
    std::string update = scratch.path("Downloads/Zevora.app");
    ApplyOptions options() const {
        return ApplyOptions{app_path, update, scratch.path("logs"), false};
    }
};

// Runs the update in a child with `fault` at step `step`; KILLED, or 0 / 1 for the result.
int run_faulted(const ApplyOptions& options, const UpdateCase& setup, testing::Fault fault,
                int step, int error) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        testing::ScriptedOps s;
        s.exchange_refusal = setup.exchange_refusal;
        s.fault = fault;
        s.fault_step = step;
        s.fault_error = error;
        ::_exit(apply_bundle_update(options, s.ops()) ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every step of the update (renames, swaps, deletes and the signature check), each with a kill
// just before it, a kill just after it, and a failure with ENOSPC or with EIO from then on; then
// the same command again. A kill or failure never loses a bundle nor leaves app_path without one
// where the file system swaps; the run after it never brings the old bundle back, and finishes
// the update: it succeeds with the new bundle in place and nothing left beside it, unless the
// faulted run had already succeeded (then there is nothing to install) or the signature is
// refused (then nothing moves, ever).
TEST(InterruptedUpdate, EveryStepKilledOrFailingThenRunAgainEndsWithTheNewBundle) {
    using testing::Fault;
    struct Mode {
        Fault fault;
        int error;
        const char* name;
    };
    const Mode modes[] = {{Fault::KillBefore, 0, "kill before"},
                          {Fault::KillAfter, 0, "kill after"},
                          {Fault::Fail, ENOSPC, "ENOSPC"},
                          {Fault::Fail, EIO, "EIO"}};
    int cases = 0;
    for (const bool linked : {false, true}) {
        for (const auto signing : {UpdateCase::Signing::None, UpdateCase::Signing::SameTeam,
                                   UpdateCase::Signing::OtherTeam}) {
            for (const int refusal : {0, EXDEV}) {
                const UpdateCase setup{linked, signing, refusal};
                const bool refused = signing == UpdateCase::Signing::OtherTeam;
                // The steps of an undisturbed run.
                int steps = 0;
                {
                    auto f = std::make_unique<Fixture>(setup);
                    testing::ScriptedOps s;
                    s.exchange_refusal = refusal;
                    const auto result = apply_bundle_update(f->options(), s.ops());
                    ASSERT_EQ(result.has_value(), refused) << describe(setup);
                    steps = int(s.steps.size());
                }
                for (int step = 1; step <= steps; ++step) {
                    for (const Mode& mode : modes) {
                        SCOPED_TRACE(describe(setup) + ": " + mode.name + " step " +
                                     std::to_string(step) + " of " + std::to_string(steps));
                        ++cases;
                        auto f = std::make_unique<Fixture>(setup);
                        const int first =
                            run_faulted(f->options(), setup, mode.fault, step, mode.error);
                        ASSERT_TRUE(first == testing::KILLED || first == 0 || first == 1) << first;
                        const std::string stopped_with = f->holds(f->bundle);
                        EXPECT_TRUE(f->new_survives());
                        if (stopped_with != "new") {
                            EXPECT_TRUE(f->old_survives());
                        }
                        if (refusal == 0) {
                            EXPECT_TRUE(stopped_with == "old" || stopped_with == "new")
                                << stopped_with;
                        }

                        testing::ScriptedOps again;
                        again.exchange_refusal = refusal;
                        const auto result = apply_bundle_update(f->options(), again.ops());
                        if (linked) {
                            EXPECT_TRUE(testing::is_link(f->app_path));
                        }
                        if (refused) {
                            ASSERT_TRUE(result.has_value());
                            EXPECT_EQ(result->text().rfind("new bundle's signature does not "
                                                           "satisfy the installed application's "
                                                           "requirement: ",
                                                           0),
                                      0u)
                                << result->text();
                            EXPECT_EQ(f->holds(f->bundle), "old");
                            EXPECT_EQ(f->holds(f->update), "new");
                        } else if (first == 0) {
                            ASSERT_TRUE(result.has_value());
                            EXPECT_EQ(result->text(), "update bundle not found: " + f->update);
                            EXPECT_EQ(f->holds(f->bundle), "new");
                        } else {
                            EXPECT_FALSE(result.has_value()) << result->text();
                            EXPECT_EQ(f->holds(f->bundle), "new");
                            EXPECT_EQ(f->holds(f->update), "absent");
                        }
                        if (!result || refused) {
                            for (const char* suffix : {".bak", ".swap", ".lock"}) {
                                EXPECT_FALSE(exists(f->bundle + suffix)) << suffix;
                            }
                        }
                        EXPECT_NE(f->holds(f->update), "old");
                    }
                }
            }
        }
    }
    std::printf("%d faulted updates, each run again\n", cases);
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
