// Text and held-state reconciliation, the two requests that may post many events, in slices.
// Running every slice posts exactly what one call of inject_text or sync_state posts.
#include <bitset>

#include "backend/mac/cf_owner.h"
#include "backend/mac/mac_backend.h"
#include "backend/mac/mac_events.h"
#include "backend/mac/mac_grants.h"
#include "backend/mac/mac_post.h"

namespace zv {

// Key-down/key-up pairs, MAX_SLICE_EVENTS / 2 pairs per slice, with no modifier flags: each
// pair either a UTF-16 piece on a key that types nothing of its own, or the Return or Tab key
// for the line breaks and tabs of the text. Text does not touch the input state, so stopping
// between pairs leaves nothing held.
class MacBackend::TextSlices final : public Injection {
public:
    explicit TextSlices(const std::string& text)
        : trusted_(mac::post_event_access()),
          units_(trusted_ ? mac::to_utf16(text) : std::vector<UniChar>()),
          strokes_(trusted_ ? mac::text_strokes(units_) : std::vector<mac::TextStroke>()) {}

    bool post_slice() override {
        for (std::size_t events = 0; next_ < strokes_.size() && events < MAX_SLICE_EVENTS;
             events += 2) {
            const mac::TextStroke& stroke = strokes_[next_++];
            for (const bool down : {true, false}) {
                mac::CFOwner<CGEventRef> event(CGEventCreateKeyboardEvent(
                    nullptr, stroke.key.value_or(mac::TEXT_KEYCODE), down));
                if (!event) continue;
                // A key stroke types what its key types; a piece carries its string.
                if (!stroke.key) {
                    CGEventKeyboardSetUnicodeString(event.get(), stroke.length,
                                                    units_.data() + stroke.start);
                }
                // A new keyboard event carries the modifiers the system holds (a Shift of the
                // host's, Caps Lock); text must not arrive shifted or as a shortcut.
                mac::post_event(std::move(event), CGEventFlags{0});
            }
        }
        return next_ < strokes_.size();
    }

    InjectStatus status() const override {
        return trusted_ ? InjectStatus::Ok : InjectStatus::NoPermission;
    }

private:
    const bool trusted_;
    const std::vector<UniChar> units_;
    const std::vector<mac::TextStroke> strokes_;
    std::size_t next_ = 0;  // the next stroke
};

// The first slice syncs the modifiers and releases the held keys the list does not name; the
// following ones press the listed keys that were not held, in list order (a key listed twice
// is pressed twice). Whether a key was held is judged by the keys held when the request began.
class MacBackend::SyncSlices final : public Injection {
public:
    SyncSlices(MacBackend& backend, const std::vector<Key>& pressed, ModMask mods)
        : backend_(backend), pressed_(pressed), mods_(mods), trusted_(mac::post_event_access()) {
        for (const Key key : pressed_) listed_.set(key_position(key));
    }

    bool post_slice() override {
        if (!trusted_) return false;
        const CGEventFlags flags = mac::flags_of(mods_);
        if (!released_) {
            release_unlisted(flags);
            return true;
        }
        for (std::size_t events = 0; next_ < pressed_.size() && events < MAX_SLICE_EVENTS;) {
            const Key key = pressed_[next_++];
            if (held_.test(key_position(key))) continue;
            if (const auto code = mac::keycode_of(key)) {
                backend_.post_key_of(key, *code, true, flags);
                ++events;
            }
            backend_.state_.note_pressed(key, true);
        }
        if (next_ < pressed_.size()) return true;
        backend_.state_.set_pressed(pressed_);
        return false;
    }

    InjectStatus status() const override {
        return trusted_ ? InjectStatus::Ok : InjectStatus::NoPermission;
    }

private:
    void release_unlisted(CGEventFlags flags) {
        backend_.sync_modifiers_to(mods_);
        for (const Key key : backend_.state_.pressed_keys()) {
            held_.set(key_position(key));
            if (listed_.test(key_position(key))) continue;
            if (const auto code = mac::keycode_of(key)) {
                backend_.post_key_of(key, *code, false, flags);
            }
            backend_.state_.note_pressed(key, false);
        }
        released_ = true;
    }

    MacBackend& backend_;
    const std::vector<Key>& pressed_;
    const ModMask mods_;
    const bool trusted_;
    std::bitset<KEY_COUNT> listed_;  // keys the request names
    std::bitset<KEY_COUNT> held_;    // keys held when the request began
    bool released_ = false;
    std::size_t next_ = 0;  // the next listed key to press
};

std::unique_ptr<Injection> MacBackend::start_text(const std::string& text) {
    return std::make_unique<TextSlices>(text);
}

std::unique_ptr<Injection> MacBackend::start_sync_state(const std::vector<Key>& pressed,
                                                        ModMask mods) {
    return std::make_unique<SyncSlices>(*this, pressed, mods);
}

}  // namespace zv
