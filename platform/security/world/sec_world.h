// Control side of the code-signing model, for tests and demos only; production code never
// includes it. Thread-safe.
#pragma once

#include <sec_model/security.h>

#include <string>
#include <vector>

namespace zv::sec_world {

struct Identity {
    std::string identifier = "com.zevora.Zevora";
    std::string team = "ZEVORA1234";  // empty: ad-hoc signed, without a Team ID
    std::vector<std::string> architectures = {"x86_64", "arm64"};
};

// Signs the bundle at `path` as the model's signer does: seals every file and link in it and
// writes Contents/_CodeSignature/ZVSignature. False when the bundle cannot be read or written.
bool sign_bundle(const std::string& path, const Identity& identity);

// Signs as sign_bundle does, but leaves the code directory hash of one architecture wrong, as a
// universal binary with one slice modified after signing has.
bool sign_bundle_with_broken_slice(const std::string& path, const Identity& identity,
                                   const std::string& broken_architecture);

// Makes every later file read of the model fail with `error` (0: reads work again), as a file
// system that fails under it would.
void set_read_error(int error);

// Objects handed out and not yet released, to check that callers give up what they own.
long live_objects();

}  // namespace zv::sec_world
