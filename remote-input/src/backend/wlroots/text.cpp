// Text: every character typed exactly through a second virtual keyboard whose keymap is made
// for the characters of each slice, one single-level key per character. At most one slice is
// in flight: the next is sent once the compositor has handled the last. The keyboard of the
// vocabulary keeps its US keymap and its modifiers; the text keyboard has none held, so a text
// types what it says whatever the helper holds.
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "keymaps.h"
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
// The least time from one slice to the next: at most 32 characters per 10 ms.
constexpr std::chrono::milliseconds SLICE_INTERVAL{10};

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
        } else {
            // One slice at a time: the next goes only once the compositor has answered a sync
            // sent behind the last, and no sooner than SLICE_INTERVAL after it. The compositor
            // forwards at once what we send, and drops a client whose connection fills up: the
            // interval keeps a long text within what the applications measured here read.
            if (!backend_.connection_->roundtrip()) {
                backend_.drop_connection();
                return stop(InjectStatus::NoPermission);
            }
            std::this_thread::sleep_until(last_slice_ + SLICE_INTERVAL);
        }
        last_slice_ = SteadyClock::now();
        std::size_t end = std::min(keysyms_.size(), next_ + SLICE_CHARACTERS);
        if (next_ < end) {
            zwp_virtual_keyboard_v1* keyboard = backend_.text_keyboard();
            std::vector<std::uint32_t>& keymap = backend_.text_keysyms_;
            const auto known = [&](std::uint32_t sym) {
                return std::find(keymap.begin(), keymap.end(), sym) != keymap.end();
            };
            if (!std::all_of(keysyms_.begin() + next_, keysyms_.begin() + end, known)) {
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
        return end_slice(next_ < keysyms_.size());
    }

private:
    WlrootsBackend& backend_;
    std::vector<std::uint32_t> keysyms_;
    std::size_t next_ = 0;
    Instant last_slice_{};
    bool started_ = false;
    std::uint64_t generation_ = 0;
};

std::unique_ptr<Injection> WlrootsBackend::start_text(const std::string& text) {
    return std::make_unique<TextSlices>(*this, text);
}

}  // namespace zv::wlroots
