// Owner of one xcb reply (or event, or error): xcb hands out blocks the caller must free(), and
// a scoped owner means no early return can miss one. Header only, and needs no xcb header, so
// any X11 part (capture, input, their tests) uses the same one.
#pragma once

#include <cstdlib>
#include <memory>

namespace zv {

struct XcbFree {
    void operator()(void* block) const { std::free(block); }
};

template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// Takes `reply` (may be null) into an owner: XcbReply r = own_reply(xcb_..._reply(c, cookie, 0));
template <typename T>
XcbReply<T> own_reply(T* reply) {
    return XcbReply<T>(reply);
}

}  // namespace zv
