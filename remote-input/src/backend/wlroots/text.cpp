// Text: every character typed exactly through a second virtual keyboard whose keymap is made
// for the characters of each slice, one single-level key per character. At most one slice is
// in flight: the next is sent once the compositor has handled the last and its clients have read
// what it passed them (TextPacer). The keyboard of the
// vocabulary keeps its US keymap and its modifiers; the text keyboard has none held, so a text
// types what it says whatever the helper holds.
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "client_backlog.h"
#include "keymaps.h"
#include "service/log.h"
#include "service/sliced_injection.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlroots_backend.h"
#include "zv/utf8.h"

namespace zv::wlroots {
namespace {

// What a text types, in order: CR LF counts once.
std::vector<std::uint32_t> keysyms_of(std::string_view text) {
    std::vector<std::uint32_t> out;
    std::size_t pos = 0;
    bool after_cr = false;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_decode(text, pos, c);
        if (length == 0) {
            ++pos;  // the decoder let it through: nothing sensible to type
            continue;
        }
        pos += length;
        const bool lf_after_cr = after_cr && c == U'\n';
        after_cr = c == U'\r';
        if (lf_after_cr) continue;
        if (const auto sym = keysym_of_char(c)) out.push_back(*sym);
    }
    return out;
}

// Keys per slice: a press and a release each.
constexpr std::size_t SLICE_CHARACTERS = MAX_SLICE_EVENTS / 2;
// How long one call waits for the clients before it hands the loop back (a stop is seen then).
constexpr std::chrono::milliseconds PACE_POLL{2};

}  // namespace

zwp_virtual_keyboard_v1* WlrootsBackend::text_keyboard() {
    if (!text_keyboard_) {
        text_keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            connection_->keyboards(), connection_->seat());
        text_keysyms_.clear();
    }
    return text_keyboard_;
}

class WlrootsBackend::TextSlices final : public SlicedInjection {
public:
    TextSlices(WlrootsBackend& backend, const std::string& text)
        : backend_(backend), keysyms_(keysyms_of(text)) {}

    bool post_slice() override {
        if (done_) return false;
        if (backend_.ready() == nullptr || (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
        } else if (unsynced_) {
            // One slice at a time: the next goes only once the compositor has answered a sync
            // sent behind the last, so what it passes on of the slice is in its clients' sockets.
            if (!synced()) return stop(InjectStatus::NoPermission);
        }
        // The compositor forwards at once what we send, and ends a client whose socket fills
        // up: the next slice waits until every client has read most of what it holds.
        const int fd = wl_display_get_fd(backend_.connection_->display());
        switch (pacer_.next(SteadyClock::now(), backlog_.queues(fd))) {
            case TextPacer::Step::Send:
                break;
            case TextPacer::Step::Wait:
                std::this_thread::sleep_for(PACE_POLL);
                return end_slice(true);
            case TextPacer::Step::GiveUp:
                log::error("an application has read none of its input for " +
                           std::to_string(TextPacer::STALL_LIMIT.count()) +
                           " s: the text stops before the compositor ends it");
                return stop(InjectStatus::NoPermission);
            case TextPacer::Step::Lost:
                log::error(
                    "an application the text was typing into went away with its input "
                    "unread");
                return stop(InjectStatus::NoPermission);
        }
        std::size_t end = std::min(keysyms_.size(), next_ + SLICE_CHARACTERS);
        if (next_ < end) {
            zwp_virtual_keyboard_v1* keyboard = backend_.text_keyboard();
            std::vector<std::uint32_t>& keymap = backend_.text_keysyms_;
            const auto known = [&](std::uint32_t sym) {
                return std::find(keymap.begin(), keymap.end(), sym) != keymap.end();
            };
            if (!std::all_of(keysyms_.begin() + next_, keysyms_.begin() + end, known)) {
                // The keys typed with the keymap this one replaces (in this text or the last)
                // are read first.
                if (!keymap.empty() && x_server(fd) &&
                    !pacer_.settled(SteadyClock::now(), clients_quiet(fd))) {
                    std::this_thread::sleep_for(PACE_POLL);
                    return end_slice(true);
                }
                // A keymap change hands every client a file of its own: one per round of up to
                // MAX_TEXT_KEYS characters, not one per slice, or a client that reads slowly
                // has more files queued than its connection holds and the compositor drops it.
                std::vector<std::uint32_t> wanted;
                for (std::size_t i = next_; i < keysyms_.size(); ++i) {
                    if (std::find(wanted.begin(), wanted.end(), keysyms_[i]) != wanted.end()) {
                        continue;
                    }
                    if (wanted.size() == MAX_TEXT_KEYS) break;
                    wanted.push_back(keysyms_[i]);
                }
                if (!upload_keymap(keyboard, text_keymap(wanted))) {
                    return stop(InjectStatus::NoPermission);
                }
                keymap = std::move(wanted);
            }
            // The slice ends at the first character the keymap lacks.
            for (std::size_t i = next_; i < end; ++i) {
                if (!known(keysyms_[i])) {
                    end = i;
                    break;
                }
            }
            const std::uint32_t time = event_time();
            for (std::size_t i = next_; i < end; ++i) {
                const auto at = std::find(keymap.begin(), keymap.end(), keysyms_[i]);
                const auto code = static_cast<std::uint32_t>(at - keymap.begin()) + 1;
                zwp_virtual_keyboard_v1_key(keyboard, time, code, WL_KEYBOARD_KEY_STATE_PRESSED);
                zwp_virtual_keyboard_v1_key(keyboard, time, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            }
            next_ = end;
        }
        if (!backend_.flushed()) return stop(InjectStatus::NoPermission);
        unsynced_ = true;
        if (next_ < keysyms_.size()) return end_slice(true);
        // Answered once the compositor has handled all of it: one that ends our connection
        // meanwhile (for a protocol error, or going away) has not typed it.
        if (!synced()) return stop(InjectStatus::NoPermission);
        return end_slice(false);
    }

private:
    // Whether the compositor runs an X server, looked at once per text: the settle before a
    // keymap change is for its clients.
    bool x_server(int fd) {
        if (!x_server_) x_server_ = backlog_.serves_x_server(fd);
        return *x_server_;
    }

    // Every client has read all it was sent, X clients too; as far as the kernel tells.
    bool clients_quiet(int fd) {
        const auto queues = backlog_.queues(fd);
        const bool read =
            !queues || std::all_of(queues->begin(), queues->end(),
                                   [](const ClientQueue& q) { return q.unread == 0 || q.ended; });
        return read && backlog_.x_clients_read().value_or(true);
    }

    // The compositor has handled everything sent; false (the connection dropped) when it went
    // away or ended the connection.
    bool synced() {
        unsynced_ = false;
        if (backend_.connection_->roundtrip()) return true;
        backend_.drop_connection();
        return false;
    }

    WlrootsBackend& backend_;
    std::vector<std::uint32_t> keysyms_;
    std::size_t next_ = 0;
    TextPacer pacer_;
    ClientBacklog backlog_;
    bool unsynced_ = false;  // a slice went out and no sync behind it has been answered
    std::optional<bool> x_server_;
    bool started_ = false;
    std::uint64_t generation_ = 0;
};

std::unique_ptr<Injection> WlrootsBackend::start_text(const std::string& text) {
    return std::make_unique<TextSlices>(*this, text);
}

}  // namespace zv::wlroots
