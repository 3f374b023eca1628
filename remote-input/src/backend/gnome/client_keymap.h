// The keymap mutter gives its Wayland clients (wl_keyboard.keymap), and how to type a keysym
// with it: the key and the modifier keys its level needs. mutter types a key through the keymap
// it currently uses, so text is typed by the keys a local user would press.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct xkb_context;
struct xkb_keymap;

namespace zv::gnome {

// How one keysym is typed: the modifier keys to hold, then the key (evdev codes).
struct KeyStroke {
    std::vector<std::uint32_t> modifiers;
    std::uint32_t code = 0;
};

// The keysym -> key table of one XKB keymap (its first layout).
class StrokeTable {
public:
    // From XKB text v1; an empty table when it does not compile.
    static StrokeTable from_text(const std::string& text);
    std::optional<KeyStroke> stroke_of(std::uint32_t keysym) const;
    bool empty() const { return strokes_.empty(); }

private:
    std::unordered_map<std::uint32_t, KeyStroke> strokes_;
};

// A Wayland client of the compositor `display_name` that only listens for its keyboard's
// keymap. Every wait is bounded.
class ClientKeymap {
public:
    // Null when the compositor cannot be reached or sends no keymap in time.
    static std::unique_ptr<ClientKeymap> open(const std::string& display_name);
    ~ClientKeymap();
    ClientKeymap(const ClientKeymap&) = delete;
    ClientKeymap& operator=(const ClientKeymap&) = delete;

    // Reads a keymap the compositor sent since (without waiting). False once the connection
    // broke.
    bool refresh();
    const StrokeTable& table() const { return table_; }

    // Listener entry points.
    void on_keymap(std::uint32_t format, int fd, std::uint32_t size);
    void on_capabilities(std::uint32_t caps);
    void on_global(std::uint32_t name, const char* interface, std::uint32_t version);

private:
    ClientKeymap() = default;
    bool roundtrip();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    StrokeTable table_;
    bool have_keymap_ = false;
};

}  // namespace zv::gnome
