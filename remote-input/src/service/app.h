// The state server mode shares between the main thread (request handling) and the watchdog.
// Each part carries its own lock or is atomic; there is no lock over App as a whole.
//
// Lock order: backend.lock is the outermost lock. While it is held the gate's lock,
// displays_lock and fingerprint_lock may each be taken, one at a time and released before the
// next; two of those three are never held together, and nobody takes backend.lock while
// holding one of them. The gate's lock is innermost. The log's and the channel's locks are
// leaves and may be taken under backend.lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "service/backend.h"
#include "service/outbound_channel.h"
#include "service/session_gate.h"

namespace zv {

// The one backend object and the mutex every call on it is made under.
struct BackendHolder {
    std::mutex lock;
    std::unique_ptr<InputBackend> backend;
};

// Built once by the server loop and shared (std::shared_ptr<App>) with the watchdog thread;
// lives until the process ends.
struct App {
    // `initial_displays` is what the start-up list_displays returned; the gate starts empty,
    // the generation at 0 and the fingerprint empty, so the watchdog's first layout check
    // counts as a change unless a session start stores a fingerprint before it.
    App(OutboundSender sender, std::unique_ptr<InputBackend> backend_object,
        std::vector<DisplayInfo> initial_displays);

    BackendHolder backend;
    SessionGate gate;
    OutboundSender outbound;
    std::atomic<std::uint64_t> generation{0};  // advanced only by the watchdog
    std::mutex displays_lock;
    std::vector<DisplayInfo> displays;  // guarded by displays_lock
    std::mutex fingerprint_lock;
    std::string fingerprint;  // guarded by fingerprint_lock
};

std::shared_ptr<App> make_app(OutboundSender sender, std::unique_ptr<InputBackend> backend,
                              std::vector<DisplayInfo> initial_displays);

}  // namespace zv
