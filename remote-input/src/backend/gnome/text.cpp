// Text: each character through the key and modifier keys that type it in the keymap mutter
// uses now, with the modifiers the helper holds let go meanwhile. A character that keymap lacks
// is skipped.
#include <linux/input-event-codes.h>

#include <algorithm>

#include "backend/wlroots/keymaps.h"
#include "gnome_backend.h"
#include "service/sliced_injection.h"
#include "zv/utf8.h"

namespace zv::gnome {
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
            ++pos;
            continue;
        }
        pos += length;
        const bool lf_after_cr = after_cr && c == U'\n';
        after_cr = c == U'\r';
        if (lf_after_cr) continue;
        if (const auto sym = wlroots::keysym_of_char(c)) out.push_back(*sym);
    }
    return out;
}

}  // namespace

class GnomeBackend::TextSlices final : public SlicedInjection {
public:
    TextSlices(GnomeBackend& backend, const std::string& text)
        : backend_(backend), keysyms_(keysyms_of(text)) {}

    bool post_slice() override {
        if (done_) return false;
        if (backend_.ready() == nullptr || (started_ && generation_ != backend_.generation_)) {
            return stop(InjectStatus::NoPermission);
        }
        if (!started_) {
            started_ = true;
            generation_ = backend_.generation_;
            // mutter has one keyboard for keys and text: what the helper holds is let go for
            // the text and held again after it, so a text types what it says.
            for (const std::uint32_t code : MODIFIER_KEYS) {
                if (code < backend_.keys_down_.size() && backend_.keys_down_.test(code)) {
                    held_.push_back(code);
                    (void)backend_.session_->keyboard_keycode(code, false);
                }
            }
        }
        ClientKeymap* keymap = backend_.keymap();
        if (keymap == nullptr) return finish(InjectStatus::NoPermission);
        std::size_t events = 0;
        for (; next_ < keysyms_.size() && events < MAX_SLICE_EVENTS; ++next_) {
            const std::optional<KeyStroke> stroke = keymap->table().stroke_of(keysyms_[next_]);
            if (!stroke) {
                missing_ = true;
                continue;
            }
            for (const std::uint32_t code : stroke->modifiers)
                (void)backend_.session_->keyboard_keycode(code, true);
            (void)backend_.session_->keyboard_keycode(stroke->code, true);
            (void)backend_.session_->keyboard_keycode(stroke->code, false);
            for (auto code = stroke->modifiers.rbegin(); code != stroke->modifiers.rend(); ++code)
                (void)backend_.session_->keyboard_keycode(*code, false);
            events += 2 + 2 * stroke->modifiers.size();
        }
        if (!backend_.healthy()) return stop(InjectStatus::NoPermission);
        if (next_ < keysyms_.size()) return end_slice(true);
        return finish(missing_ ? InjectStatus::InvalidCoordinates : InjectStatus::Ok);
    }

    // Ends the text if it has not ended, holding again what was held.
    ~TextSlices() override {
        if (!done_) (void)finish(InjectStatus::NoPermission);
    }

private:
    static constexpr std::uint32_t MODIFIER_KEYS[] = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT,
                                                      KEY_LEFTMETA};

    bool finish(InjectStatus status) {
        if (backend_.session_ && generation_ == backend_.generation_) {
            for (const std::uint32_t code : held_)
                (void)backend_.session_->keyboard_keycode(code, true);
            (void)backend_.healthy();
        }
        held_.clear();
        return stop(status);
    }

    GnomeBackend& backend_;
    std::vector<std::uint32_t> keysyms_;
    std::size_t next_ = 0;
    bool started_ = false;
    bool missing_ = false;
    std::vector<std::uint32_t> held_;  // modifier keys let go for the text
    std::uint64_t generation_ = 0;
};

std::unique_ptr<Injection> GnomeBackend::start_text(const std::string& text) {
    return std::make_unique<TextSlices>(*this, text);
}

}  // namespace zv::gnome
