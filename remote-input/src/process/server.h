// Server mode: frames in on one descriptor (read ahead by a thread of their own while a long
// request is handled, so that a heartbeat counts when it arrives), requests handled strictly in
// arrival order on the calling thread, replies and notices written by one writer thread, and a
// watchdog thread. run_server ends and joins every thread it starts.
#pragma once

#include <functional>
#include <memory>

#include <unistd.h>

#include "protocol/messages.h"
#include "service/backend.h"
#include "service/clock.h"
#include "service/hotkey.h"

namespace zv {

struct App;

struct ServerOptions {
    int input_fd = STDIN_FILENO;
    int output_fd = STDOUT_FILENO;
    // Readable when the helper is asked to stop (see install_stop_signals); -1 for none.
    int stop_fd = -1;
    // The helper always runs the watchdog; tests that drive its cycle themselves leave it off.
    bool start_watchdog = true;
    // What hello_ok reports as the platform.
    std::string_view platform = PLATFORM_NAME;
    // The monotonic clock requests are stamped and handled by; tests pass their own.
    std::function<Instant()> clock = [] { return SteadyClock::now(); };
    // Called on the serving thread with the shared state once it is built; tests that drive the
    // watchdog's cycle themselves keep it.
    std::function<void(const std::shared_ptr<App>&)> on_started;
};

// Makes the server's backend, whose input lock raises the flag it is given.
using BackendFactory =
    std::function<std::unique_ptr<InputBackend>(std::shared_ptr<HotkeyFlag> hotkey)>;

// Runs until the input ends, a frame cannot be read, or a stop is requested; then releases the
// input lock and everything the helper holds down (under the backend mutex, once), lets the
// writer drain what is queued, stops the watchdog, and returns the exit status 0. The backend
// is created after the "server started" line and destroyed on return, unless on_started kept a
// share of the shared state. A thread that cannot be created ends the process ("failed to spawn
// thread").
// Ignores SIGPIPE, so a host that closed its end shows as a failed write.
int run_server(const BackendFactory& make_backend, const ServerOptions& options = {});

}  // namespace zv
