// The model's static code checks, as the Security framework answers them.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "sec_world.h"

namespace zv::sec {
namespace {

void remove_all(const std::string& path) {
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
            (void)::remove(p);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A small bundle in a fresh directory, removed at the end.
class StaticCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zv-sec.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        installed = dir + "/Zevora.app";
        update = dir + "/New.app";
        make_bundle(installed);
        make_bundle(update);
        ASSERT_TRUE(sec_world::sign_bundle(installed, {}));
    }
    void TearDown() override {
        sec_world::set_read_error(0);
        EXPECT_EQ(sec_world::live_objects(), 0) << "an object was not released";
        remove_all(dir);
    }

    static void make_bundle(const std::string& at) {
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((at + "/Contents").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((at + "/Contents/MacOS").c_str(), 0755), 0);
        write(at + "/Contents/Info.plist", "CFBundleIdentifier=com.zevora.Zevora\n");
        write(at + "/Contents/MacOS/Zevora",
              "\x7f"
              "ELF program");
    }

    SecStaticCodeRef code(const std::string& path) {
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()),
            true);
        SecStaticCodeRef out = nullptr;
        EXPECT_EQ(SecStaticCodeCreateWithPath(url, kSecCSDefaultFlags, &out), errSecSuccess);
        CFRelease(url);
        return out;
    }

    // SecStaticCodeCheckValidity of `update` against the installed bundle's designated
    // requirement.
    OSStatus check(SecCSFlags flags = kSecCSCheckAllArchitectures | kSecCSStrictValidate) {
        SecStaticCodeRef installed_code = code(installed);
        SecRequirementRef requirement = nullptr;
        EXPECT_EQ(
            SecCodeCopyDesignatedRequirement(installed_code, kSecCSDefaultFlags, &requirement),
            errSecSuccess);
        SecStaticCodeRef update_code = code(update);
        const OSStatus status = SecStaticCodeCheckValidity(update_code, flags, requirement);
        CFRelease(update_code);
        CFRelease(requirement);
        CFRelease(installed_code);
        return status;
    }

    std::string dir, installed, update;
};

TEST_F(StaticCodeTest, NewBundleIsJudgedByTheInstalledBundlesDesignatedRequirement) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        OSStatus expected;
    };
    const sec_world::Identity same;
    const Case cases[] = {
        {"same identifier and team", [&](auto& b) { sec_world::sign_bundle(b, same); },
         errSecSuccess},
        {"unsigned", [](auto&) {}, errSecCSUnsigned},
        {"other team",
         [](auto& b) {
             sec_world::sign_bundle(b, {"com.zevora.Zevora", "OTHER12345", {"x86_64"}});
         },
         errSecCSReqFailed},
        {"other identifier",
         [](auto& b) {
             sec_world::sign_bundle(b, {"com.example.App", "ZEVORA1234", {"x86_64"}});
         },
         errSecCSReqFailed},
        {"ad hoc",
         [](auto& b) {
             sec_world::sign_bundle(b, {"com.zevora.Zevora", "", {"x86_64"}});
         },
         errSecCSReqFailed},
        {"file changed after signing",
         [&](auto& b) {
             sec_world::sign_bundle(b, same);
             write(b + "/Contents/MacOS/Zevora", "patched");
         },
         errSecCSBadResource},
        {"file added after signing",
         [&](auto& b) {
             sec_world::sign_bundle(b, same);
             write(b + "/Contents/MacOS/extra", "x");
         },
         errSecCSBadResource},
        {"team edited in the signature",
         [&](auto& b) {
             sec_world::sign_bundle(b, {"com.zevora.Zevora", "OTHER12345", {"x86_64"}});
             const std::string sig = b + "/Contents/_CodeSignature/ZVSignature";
             std::ifstream in(sig);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             text.replace(text.find("OTHER12345"), 10, "ZEVORA1234");
             write(sig, text);
         },
         errSecCSSignatureFailed},
        {"second architecture broken",
         [&](auto& b) { sec_world::sign_bundle_with_broken_slice(b, same, "arm64"); },
         errSecCSSignatureFailed},
        {"link out of the bundle",
         [&](auto& b) {
             ASSERT_EQ(::symlink("../../../Zevora.app", (b + "/Contents/MacOS/lib").c_str()), 0);
             sec_world::sign_bundle(b, same);
         },
         errSecCSInvalidSymlink},
        {"link inside the bundle",
         [&](auto& b) {
             ASSERT_EQ(::symlink("../Info.plist", (b + "/Contents/MacOS/info").c_str()), 0);
             sec_world::sign_bundle(b, same);
         },
         errSecSuccess},
        {"other format",
         [&](auto& b) {
             ASSERT_EQ(::mkdir((b + "/Contents/_CodeSignature").c_str(), 0755), 0);
             write(b + "/Contents/_CodeSignature/ZVSignature", "zv-signature 2\n");
         },
         errSecCSSignatureUnsupported},
        {"cut short",
         [&](auto& b) {
             sec_world::sign_bundle(b, same);
             const std::string sig = b + "/Contents/_CodeSignature/ZVSignature";
             ASSERT_EQ(::truncate(sig.c_str(), 40), 0);
         },
         errSecCSSignatureFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_all(update);
        make_bundle(update);
        c.prepare(update);
        EXPECT_EQ(check(), c.expected);
    }
}

// Without the flags the updater passes, a broken second architecture and a link out of the
// bundle go unnoticed: the flags are what catches them.
TEST_F(StaticCodeTest, AllArchitecturesAndStrictValidationAreWhatTheFlagsAskFor) {
    sec_world::sign_bundle_with_broken_slice(update, {}, "arm64");
    EXPECT_EQ(check(kSecCSDefaultFlags), errSecSuccess);
    EXPECT_EQ(check(kSecCSCheckAllArchitectures), errSecCSSignatureFailed);

    ASSERT_EQ(::symlink("/etc/passwd", (update + "/Contents/MacOS/lib").c_str()), 0);
    sec_world::sign_bundle(update, {});
    EXPECT_EQ(check(kSecCSCheckAllArchitectures), errSecSuccess);
    EXPECT_EQ(check(kSecCSCheckAllArchitectures | kSecCSStrictValidate), errSecCSInvalidSymlink);
}

TEST_F(StaticCodeTest, DesignatedRequirementNamesTheTeamOrPinsAdHocCode) {
    const auto requirement_text = [&](const std::string& path) {
        SecStaticCodeRef c = code(path);
        SecRequirementRef r = nullptr;
        const OSStatus status = SecCodeCopyDesignatedRequirement(c, kSecCSDefaultFlags, &r);
        std::string text = "status " + std::to_string(status);
        if (status == errSecSuccess) {
            CFStringRef s = nullptr;
            EXPECT_EQ(SecRequirementCopyString(r, kSecCSDefaultFlags, &s), errSecSuccess);
            char buffer[256];
            EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
            text = buffer;
            CFRelease(s);
            CFRelease(r);
        }
        CFRelease(c);
        return text;
    };
    EXPECT_EQ(requirement_text(installed),
              "identifier \"com.zevora.Zevora\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"ZEVORA1234\"");
    EXPECT_EQ(requirement_text(update), "status " + std::to_string(errSecCSUnsigned));
    sec_world::sign_bundle(installed, {"com.zevora.Zevora", "", {"x86_64"}});
    EXPECT_EQ(requirement_text(installed).rfind("cdhash H\"", 0), 0u);
    // An ad-hoc signed bundle is satisfied by itself only.
    sec_world::sign_bundle(update, {"com.zevora.Zevora", "", {"x86_64"}});
    EXPECT_EQ(check(), errSecSuccess);
    write(update + "/Contents/Info.plist", "changed");
    sec_world::sign_bundle(update, {"com.zevora.Zevora", "", {"x86_64"}});
    EXPECT_EQ(check(), errSecCSReqFailed);
}

TEST_F(StaticCodeTest, MissingCodeBadFlagsAndUnreadableSignaturesAreErrors) {
    SecStaticCodeRef out = nullptr;
    const std::string gone = dir + "/Gone.app";
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(gone.data()), CFIndex(gone.size()), true);
    EXPECT_EQ(SecStaticCodeCreateWithPath(url, kSecCSDefaultFlags, &out),
              errSecCSStaticCodeNotFound);
    EXPECT_EQ(SecStaticCodeCreateWithPath(url, kSecCSStrictValidate, &out), errSecCSInvalidFlags);
    EXPECT_EQ(SecStaticCodeCreateWithPath(nullptr, kSecCSDefaultFlags, &out), errSecParam);
    EXPECT_EQ(out, nullptr);
    CFRelease(url);

    SecStaticCodeRef c = code(installed);
    EXPECT_EQ(SecStaticCodeCheckValidity(c, 1u << 20, nullptr), errSecCSInvalidFlags);
    EXPECT_EQ(SecStaticCodeCheckValidity(c, kSecCSStrictValidate, nullptr), errSecSuccess);
    sec_world::set_read_error(EIO);
    SecRequirementRef r = nullptr;
    EXPECT_EQ(SecCodeCopyDesignatedRequirement(c, kSecCSDefaultFlags, &r),
              errSecCSSignatureNotVerifiable);
    EXPECT_EQ(r, nullptr);
    sec_world::set_read_error(0);
    CFRelease(c);

    CFStringRef m = SecCopyErrorMessageString(errSecCSReqFailed, nullptr);
    char buffer[128];
    ASSERT_TRUE(CFStringGetCString(m, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "code failed to satisfy specified code requirement(s)");
    EXPECT_FALSE(CFStringGetCString(m, buffer, 10, kCFStringEncodingUTF8));
    CFRelease(m);
    m = SecCopyErrorMessageString(-1234, nullptr);
    ASSERT_TRUE(CFStringGetCString(m, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "OSStatus -1234");
    CFRelease(m);
}

}  // namespace
}  // namespace zv::sec
