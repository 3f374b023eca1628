// A scoped owner of one CoreFoundation object: whatever path leaves the scope, the object is
// released exactly once (or handed on with release()).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace zv::mac {

template <typename Ref>
class CFOwner {
public:
    CFOwner() = default;
    // Takes over `ref` (from a Create or Copy function); null is allowed and owns nothing.
    explicit CFOwner(Ref ref) : ref_(ref) {}
    ~CFOwner() {
        if (ref_ != nullptr) CFRelease(ref_);
    }
    CFOwner(CFOwner&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFOwner& operator=(CFOwner&& other) noexcept {
        if (this != &other) {
            CFOwner old(std::move(*this));
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    CFOwner(const CFOwner&) = delete;
    CFOwner& operator=(const CFOwner&) = delete;

    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the object on; the owner is empty afterwards.
    Ref release() { return std::exchange(ref_, nullptr); }

private:
    Ref ref_ = nullptr;
};

}  // namespace zv::mac
