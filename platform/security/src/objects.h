// The objects behind the model's opaque references, and the model's process-wide state.
// Internal to the platform layer.
#pragma once

#include <sec_model/security.h>

#include <atomic>
#include <string>

namespace zv::sec {

// Base of every reference-counted object; CFRelease reaches the most derived destructor.
struct Object {
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();
    std::atomic<long> references{1};
};

[[noreturn]] void fatal(const char* what);

// The error every file read of the model fails with, 0 for none.
int read_error();

}  // namespace zv::sec

struct zv::sec::CFURLObject final : zv::sec::Object {
    std::string path;
};

struct zv::sec::CFStringObject final : zv::sec::Object {
    std::string text;
};

struct zv::sec::SecStaticCodeObject final : zv::sec::Object {
    std::string path;
};

struct zv::sec::SecRequirementObject final : zv::sec::Object {
    // Designated by identifier and Team ID, or (ad hoc) pinned to one code directory hash.
    bool by_team = true;
    std::string identifier;
    std::string team;
    std::string cdhash;
};
