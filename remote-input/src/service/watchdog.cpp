#include "service/watchdog.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/hotkey.h"
#include "service/log.h"

namespace zv {
namespace {

void revoke(App& app, std::string reason) {
    log::info("revoke session: " + reason);
    app.hotkey->clear();
    app.backend.release_everything();
    app.outbound.send(outbound::SessionRevoked{std::move(reason)});
}

}  // namespace

void check_layout(App& app) {
    std::vector<DisplayInfo> displays =
        app.backend.run([](InputBackend& b) { return b.list_displays(); });
    if (!app.store_layout(displays)) return;
    const std::uint64_t generation = app.generation.fetch_add(1) + 1;
    log::info("display layout changed: generation=" + std::to_string(generation));
    app.outbound.send(outbound::DisplayLayout{DisplayLayout{generation, std::move(displays)}});
}

void watchdog_cycle(App& app, std::uint64_t cycle, Instant now) {
    // The hotkey clears whatever session is active. A timeout is tested and cleared in one step
    // under the gate's lock, so a session started after the test is never revoked for an
    // earlier one's silence.
    if (app.hotkey->raised()) {
        app.gate.clear();
        revoke(app, "hotkey");
    } else if (app.gate.clear_if_expired(now, HEARTBEAT_TIMEOUT)) {
        revoke(app, "heartbeat_timeout");
    }

    const std::size_t released = app.backend.run([](InputBackend& b) {
        const std::size_t count = b.release_stuck_buttons(STUCK_BUTTON_AGE);
        b.watch_lock();
        return count;
    });
    if (released > 0) log::info("stuck mouse button(s) released: " + std::to_string(released));

    if (cycle % LAYOUT_CHECK_EVERY == 0) check_layout(app);
}

WatchdogThread::WatchdogThread(std::shared_ptr<App> app) : app_(std::move(app)) {
    thread_ = std::thread([this] { run(); });
}

WatchdogThread::~WatchdogThread() {
    stop();
}

void WatchdogThread::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WatchdogThread::run() {
    for (std::uint64_t cycle = 1;; ++cycle) {
        {
            std::unique_lock guard(lock_);
            if (wake_.wait_for(guard, WATCHDOG_CYCLE, [&] { return stopping_; })) return;
        }
        watchdog_cycle(*app_, cycle, SteadyClock::now());
    }
}

}  // namespace zv
