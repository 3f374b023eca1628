// The state server mode shares between the main thread (request handling) and the watchdog;
// the reader thread touches the gate alone (a heartbeat as it arrives). Each part carries its
// own lock or is atomic; there is no lock over App as a whole.
//
// Lock order: the backend lock (backend.run) is the outermost lock. While it is held the gate's
// lock, displays_lock and fingerprint_lock may each be taken, one at a time and released before
// the next; two of those three are never held together, and nobody asks for the backend while
// holding one of them. The gate's lock is innermost. The log's and the channel's locks are
// leaves and may be taken under the backend lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "service/backend.h"
#include "service/backend_holder.h"
#include "service/clock.h"
#include "service/hotkey.h"
#include "service/outbound_channel.h"
#include "service/session_gate.h"

namespace zv {

// Built once by the server loop and shared (std::shared_ptr<App>) with the watchdog thread;
// lives until run_server has joined that thread and returns.
struct App {
    // `initial_displays` is what the start-up list_displays returned; the gate starts empty,
    // the generation at 0 and the fingerprint empty, so the watchdog's first layout check
    // counts as a change unless a session start stores a fingerprint before it.
    // `hotkey` is the flag the backend's input lock raises; `platform` is what hello_ok reports.
    App(OutboundSender sender, std::unique_ptr<InputBackend> backend_object,
        std::vector<DisplayInfo> initial_displays, std::shared_ptr<HotkeyFlag> hotkey,
        std::string_view platform);

    BackendHolder backend;
    SessionGate gate;
    OutboundSender outbound;
    std::atomic<std::uint64_t> generation{0};  // advanced only by the watchdog
    std::mutex displays_lock;
    std::vector<DisplayInfo> displays;  // guarded by displays_lock
    std::mutex fingerprint_lock;
    std::string fingerprint;                   // guarded by fingerprint_lock
    const std::shared_ptr<HotkeyFlag> hotkey;  // atomic inside; no lock
    const std::string_view platform;           // fixed for the life of the process
    // Records that the host's input has ended (`stop`: a stop signal ended it) at `at`. Any
    // thread; the first call counts.
    void end_input(bool stop, Instant at);
    // Whether a long request posting at `now` stops at its next slice, unanswered: at once after
    // a stop, and INPUT_END_GRACE after the end of input. A host that writes its last requests
    // and closes its input at once still gets their answers; one that leaves in the middle of
    // a long text does not have it typed on for long.
    bool input_cut(Instant now) const;

    // Stores `displays` as the current display list and its fingerprint as the stored one;
    // true when the fingerprint differs from the one stored before. The two locks are taken
    // one after the other; may be called under the backend lock.
    bool store_layout(const std::vector<DisplayInfo>& displays);

private:
    std::atomic<bool> input_stopped_{false};
    std::atomic<Instant::rep> input_end_{0};  // on the steady clock; 0 while the input runs
};

// How long requests go on being posted after the host's input ended.
inline constexpr Duration INPUT_END_GRACE = std::chrono::seconds(1);

std::shared_ptr<App> make_app(OutboundSender sender, std::unique_ptr<InputBackend> backend,
                              std::vector<DisplayInfo> initial_displays,
                              std::shared_ptr<HotkeyFlag> hotkey = std::make_shared<HotkeyFlag>(),
                              std::string_view platform = PLATFORM_NAME);

}  // namespace zv
