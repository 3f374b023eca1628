// The one error value the updater's file and process work produces: either an operating-system
// error number or a text wrapping another failure ("backup rename failed: ...").
#pragma once

#include <optional>
#include <string>

namespace zv::updater {

class IoError {
public:
    // An operating-system error; `code` is an errno value.
    static IoError from_os(int code) { return IoError(code, {}); }
    // The current errno.
    static IoError last_os_error();
    // A failure that carries its own text.
    static IoError other(std::string text) { return IoError(0, std::move(text)); }
    // An operating-system error number with a text of our own that says more than the number.
    static IoError described(int code, std::string text) { return IoError(code, std::move(text)); }

    // The errno value, absent for wrapped errors.
    std::optional<int> raw_os_error() const {
        return code_ != 0 ? std::optional<int>(code_) : std::nullopt;
    }

    // "No such file or directory (os error 2)" for an OS error, the own text where there is one.
    std::string text() const;

private:
    IoError(int code, std::string text) : code_(code), text_(std::move(text)) {}

    int code_;
    std::string text_;
};

}  // namespace zv::updater
