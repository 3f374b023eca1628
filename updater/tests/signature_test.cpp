// A signed installed application is replaced only by a bundle its signer designated for it;
// a refused bundle moves nothing. An unsigned installed bundle (a development build) is
// replaced by whatever it is given, as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <functional>

#include "apply.h"
#include "code_signature.h"
#include "scratch.h"
#include "scripted_ops.h"
#include "sec_world.h"

namespace zv::updater {
namespace {

using testing::exists;
using testing::make_bundle;
using testing::read_file;
using testing::write_file;

const std::string REFUSED =
    "new bundle's signature does not satisfy the installed application's requirement: ";

struct Bundles {
    testing::Scratch scratch;
    std::string app = scratch.path("Applications/Zevora.app");
    std::string update = scratch.path("Downloads/Zevora.app");
    Bundles() {
        make_bundle(app, "old");
        make_bundle(update, "new");
    }
    std::string version(const std::string& path) const {
        return read_file(path + "/Contents/f0").value_or("absent");
    }
};

void sign(const std::string& path, const std::string& team = "ZEVORA1234") {
    sec_world::Identity identity;
    identity.team = team;
    ASSERT_TRUE(sec_world::sign_bundle(path, identity)) << path;
}

TEST(SignatureCheck, NewBundleMustSatisfyTheInstalledBundlesDesignatedRequirement) {
    using Prepare = std::function<void(const std::string& app, const std::string& update)>;
    struct Case {
        const char* what;
        Prepare prepare;
        std::string expected;  // "" for success
    };
    const Case cases[] = {
        {"both unsigned", [](auto&, auto&) {}, ""},
        {"installed unsigned, new of another team", [](auto&, auto& u) { sign(u, "OTHER12345"); },
         ""},
        {"same team",
         [](auto& a, auto& u) {
             sign(a);
             sign(u);
         },
         ""},
        {"new unsigned", [](auto& a, auto&) { sign(a); },
         REFUSED + "code object is not signed at all (OSStatus -67062)"},
        {"new of another team",
         [](auto& a, auto& u) {
             sign(a);
             sign(u, "OTHER12345");
         },
         REFUSED + "code failed to satisfy specified code requirement(s) (OSStatus -67050)"},
        {"new changed after signing",
         [](auto& a, auto& u) {
             sign(a);
             sign(u);
             write_file(u + "/Contents/MacOS/f1", "evil");
         },
         REFUSED + "a sealed resource is missing or invalid (OSStatus -67054)"},
        {"new with one architecture broken",
         [](auto& a, auto& u) {
             sign(a);
             ASSERT_TRUE(sec_world::sign_bundle_with_broken_slice(u, {}, "arm64"));
         },
         REFUSED + "invalid signature (code or signature have been modified) (OSStatus -67061)"},
        {"new with a link out of the bundle",
         [](auto& a, auto& u) {
             sign(a);
             ASSERT_EQ(::symlink("/bin/sh", (u + "/Contents/MacOS/helper").c_str()), 0);
             sign(u);
         },
         REFUSED + "invalid destination for symbolic link in bundle (OSStatus -67003)"},
        {"installed ad hoc, new ad hoc of other code",
         [](auto& a, auto& u) {
             sign(a, "");
             sign(u, "");
         },
         REFUSED + "code failed to satisfy specified code requirement(s) (OSStatus -67050)"},
        {"installed signature unreadable",
         [](auto& a, auto& u) {
             sign(a);
             sign(u);
             write_file(a + "/Contents/_CodeSignature/ZVSignature", "garbage\n");
         },
         REFUSED +
             "cannot read the installed application's requirement: unsupported type or version "
             "of signature (OSStatus -67059)"},
    };
    for (const int refusal : {0, EXDEV}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (refusal == 0 ? ", exchange" : ", no exchange"));
            Bundles b;
            c.prepare(b.app, b.update);
            testing::ScriptedOps s;
            s.exchange_refusal = refusal;
            const auto result =
                apply_bundle_update({b.app, b.update, b.scratch.path("logs"), false}, s.ops());
            EXPECT_EQ(sec_world::live_objects(), 0) << "a code-signing object was not released";
            if (c.expected.empty()) {
                EXPECT_FALSE(result.has_value()) << result->text();
                EXPECT_EQ(b.version(b.app), "new");
                continue;
            }
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->text(), c.expected);
            // Refused before anything was touched: no move, no delete, no lock left.
            EXPECT_TRUE(s.calls.empty());
            EXPECT_THAT(s.steps, ::testing::ElementsAre("check " + b.update + " against " + b.app));
            EXPECT_EQ(b.version(b.app), "old");
            EXPECT_EQ(b.version(b.update), "new");
            EXPECT_FALSE(exists(b.app + ".lock"));
        }
    }
}

// Through a link at app_path the requirement is the bundle's the link leads to.
TEST(SignatureCheck, LinkedAppPathIsJudgedByTheBundleItLeadsTo) {
    Bundles b;
    const std::string link = b.scratch.path("Zevora.app");
    ASSERT_EQ(::symlink(b.app.c_str(), link.c_str()), 0);
    sign(b.app);
    sign(b.update, "OTHER12345");
    testing::ScriptedOps s;
    const auto refused =
        apply_bundle_update({link, b.update, b.scratch.path("logs"), false}, s.ops());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->text(),
              REFUSED + "code failed to satisfy specified code requirement(s) (OSStatus -67050)");
    sign(b.update);
    testing::ScriptedOps again;
    EXPECT_FALSE(apply_bundle_update({link, b.update, b.scratch.path("logs"), false}, again.ops()));
    EXPECT_EQ(b.version(b.app), "new");
    EXPECT_TRUE(testing::is_link(link));
}

}  // namespace
}  // namespace zv::updater
