// Plays the machine's local user in tests: input from the physical slave devices ("Xvfb
// keyboard", "Xvfb mouse"), made with XTest device events, so applications and grabs see it
// exactly as they see the hardware, unlike the helper's input from the XTEST slaves.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::x11test {

// Makes Xlib's I/O errors on `display` return instead of ending the test process (tests kill
// their server on purpose). Also installs process-wide handlers that return.
void survive_server_loss(Display* display);

class LocalUser {
public:
    static std::unique_ptr<LocalUser> open(const std::string& display,
                                           std::string* error = nullptr);
    ~LocalUser();
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    void key(KeySym sym, bool down);
    // The key with this keycode, whatever the layout types there.
    void key_code(KeyCode code, bool down);
    // Presses every key of `chord` in order, then releases them in reverse order.
    void chord(const std::vector<KeySym>& keys);
    void button(unsigned number, bool down);
    void move_by(int dx, int dy);
    // Waits until the server has processed everything sent so far.
    void sync();

    int keyboard_id() const { return keyboard_id_; }
    int pointer_id() const { return pointer_id_; }
    Display* display() const { return display_; }

private:
    LocalUser() = default;

    Display* display_ = nullptr;
    XDevice* keyboard_ = nullptr;
    XDevice* pointer_ = nullptr;
    int keyboard_id_ = -1;
    int pointer_id_ = -1;
};

}  // namespace zv::x11test
