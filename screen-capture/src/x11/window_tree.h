// The root's children in stacking order, kept up to date from the structure events on the
// root (create, destroy, map, unmap, configure, reparent, circulate, gravity): a window that
// moves, restacks or changes size costs no request. Only what events cannot tell is asked:
// who owns a window that was mapped, given a client, or whose client changed what it says of
// its process (property events on the window and its clients), looked at in one batch.
//
// Threads: the capture thread only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "pixels.h"
#include "window_stack.h"

namespace zv::x11 {

class WindowTree {
public:
    struct Entry {
        std::uint32_t id = 0;
        PixelRect rect;  // root coordinates, border included
        bool viewable = false;
        bool override_redirect = false;
        bool drawn = true;
        bool excluded = false;
        bool unlooked = true;                // its owners are not known (yet, or any more)
        bool waiting = false;                // a managed frame whose client is not marked yet
        std::vector<std::uint32_t> clients;  // as the last look found them
    };

    // The properties whose change makes a window's owners be asked again (those that say a
    // client's process); other property events are ignored.
    void set_owner_properties(const std::vector<xcb_atom_t>& atoms) { owner_properties_ = atoms; }

    // The whole tree from one walk, bottom first.
    void reset(const std::vector<TopLevelWindow>& windows);
    // Takes one event (any: others are ignored). True when the picture of windows may differ.
    bool apply(const xcb_generic_event_t& event, xcb_window_t root);

    // The windows whose owners are to be asked (mapped since, or given a client).
    void unlooked(std::vector<std::uint32_t>& ids) const;
    // What a look found; `excluded` says whether the window's process is the excluded one.
    void looked(const TopLevelWindow& window, bool excluded);
    // A window asked about that was gone by then.
    void forget_unlooked();
    // Marks the frames still without a client to be looked at again.
    bool recheck_waiting();

    // Viewable, drawn windows, bottom first.
    void stack(std::vector<StackedWindow>& out) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    Entry* find(std::uint32_t id);
    std::size_t index_of(std::uint32_t id) const;  // size() when absent
    void restack(std::size_t from, std::size_t to);

    std::vector<Entry> entries_;  // bottom first
    std::vector<xcb_atom_t> owner_properties_;
};

}  // namespace zv::x11
