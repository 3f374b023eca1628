// Pieces the backends' sliced injections share: how one ends, and the key walk of a
// state_sync request.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

#include "protocol/keys.h"
#include "service/backend.h"
#include "service/input_state.h"

namespace zv {

// An injection that ends once, with a status that is final from then on.
class SlicedInjection : public Injection {
public:
    InjectStatus status() const override { return status_; }

protected:
    // Ends the injection with `status`; false, for post_slice to return.
    bool stop(InjectStatus status) {
        status_ = status;
        done_ = true;
        return false;
    }
    // What a slice that went through returns: `more`, the injection ended when it is false.
    bool end_slice(bool more) {
        if (!more) done_ = true;
        return more;
    }

    bool done_ = false;
    InjectStatus status_ = InjectStatus::Ok;
};

// The keys of a state_sync request, walked slice by slice: the held keys the list does not name
// are released, then the listed keys that were not held are pressed, in list order (a key
// listed twice is pressed twice). Whether a key was held is judged by the keys held when the
// walk began. The tracker follows every key; the backend posts them.
class KeySyncWalk {
public:
    explicit KeySyncWalk(const std::vector<Key>& pressed) : pressed_(pressed) {
        for (const Key key : pressed_) listed_.set(key_position(key));
    }

    // One slice, after the caller has synced the modifiers on the first one (which then holds
    // MODIFIER_COUNT events less): `press(key, down)` posts a key. True while keys are left;
    // when none is, the tracker holds exactly the listed keys.
    template <class Press>
    bool slice(InputState& state, Press press) {
        std::size_t events = 0;
        if (!begun_) {
            begun_ = true;
            tracked_ = state.pressed_keys();
            for (const Key key : tracked_) held_.set(key_position(key));
            events = MODIFIER_COUNT;
        }
        for (; next_release_ < tracked_.size() && events < MAX_SLICE_EVENTS; ++next_release_) {
            const Key key = tracked_[next_release_];
            if (listed_.test(key_position(key))) continue;
            press(key, false);
            state.note_pressed(key, false);
            ++events;
        }
        for (; next_release_ == tracked_.size() && next_press_ < pressed_.size() &&
               events < MAX_SLICE_EVENTS;
             ++next_press_) {
            const Key key = pressed_[next_press_];
            if (held_.test(key_position(key))) continue;
            press(key, true);
            state.note_pressed(key, true);
            ++events;
        }
        const bool more = next_release_ < tracked_.size() || next_press_ < pressed_.size();
        if (!more) state.set_pressed(pressed_);
        return more;
    }

private:
    const std::vector<Key>& pressed_;
    std::bitset<KEY_COUNT> listed_;  // keys the request names
    std::bitset<KEY_COUNT> held_;    // keys held when the walk began
    std::vector<Key> tracked_;       // the same, in the tracker's order
    bool begun_ = false;
    std::size_t next_release_ = 0;
    std::size_t next_press_ = 0;
};

}  // namespace zv
