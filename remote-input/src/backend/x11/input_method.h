// The input method between the helper's key presses and the application, when a composing
// engine (Hangul, Pinyin, ...) is on in it: such an engine turns the keys of a text into
// something else, so for the length of a text it is asked to let keys through, and put back
// once it has handled the text's last press. Asked over D-Bus: fcitx5 on the session bus
// (org.fcitx.Fcitx.Controller1), IBus on its own bus (org.freedesktop.IBus), found the way its
// own clients find it. An input method that cannot be asked is left as it is.
#pragma once

#include <memory>
#include <string>

#include "service/clock.h"

struct sd_bus;

namespace zv::x11 {

// What the input methods let through, as asked before a text.
enum class PassThrough {
    Already,   // no composing engine is on (or no input method answers)
    Switched,  // a composing engine was on and now lets keys through until restore()
    Refused,   // a composing engine is on and could not be switched off (`why` says why)
};

class InputMethodSwitch {
public:
    InputMethodSwitch() = default;
    ~InputMethodSwitch();
    InputMethodSwitch(const InputMethodSwitch&) = delete;
    InputMethodSwitch& operator=(const InputMethodSwitch&) = delete;

    // Before a text typed on the X display `display` (it names IBus's bus). Waits at most a
    // second per call, a few calls per input method.
    PassThrough pass_through(const std::string& display, std::string& why);
    // Whether an input method answered the last pass_through (whatever its engine): keys then
    // reach the application through it, later than they would directly.
    bool present() const { return present_; }
    // Whether an engine waits to be put back.
    bool switched() const { return !fcitx_restore_.empty() || !ibus_restore_.empty(); }
    // Puts back what pass_through switched off. The caller waits until the input method has
    // handled every press of the text first: a press it reads later would be composed.
    void restore();

private:
    PassThrough fcitx(std::string& why);
    PassThrough ibus(const std::string& display, std::string& why);
    sd_bus* session_bus();
    sd_bus* ibus_bus(const std::string& display);

    std::string display_;  // of the last text
    bool present_ = false;
    sd_bus* session_ = nullptr;
    sd_bus* ibus_ = nullptr;
    std::string ibus_address_;   // of ibus_, so a restarted daemon is found again
    std::string fcitx_restore_;  // "activate" when fcitx5 was active with a composing engine
    std::string ibus_restore_;   // the engine to give IBus back
};

// The address in an IBus bus file ("IBUS_ADDRESS=..." line); empty when there is none.
std::string ibus_address_in(const std::string& file_text);
// Whether an engine lets keys through as the keyboard types them (fcitx5 "keyboard-us",
// IBus "xkb:us::eng"); every other engine may compose.
bool passes_keys(const std::string& engine);

}  // namespace zv::x11
