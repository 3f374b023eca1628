#include "service/handler.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "service/hotkey.h"
#include "service/log.h"
#include "zv/log_escape.h"

namespace zv {
namespace {

void reply(App& app, Outbound message) {
    // A gone writer is not our concern: the reply is dropped and handling goes on.
    (void)app.outbound.send(std::move(message));
}

void session_error(App& app, std::uint32_t seq, std::string code, std::string message) {
    reply(app, outbound::SessionError{seq, std::move(code), std::move(message)});
}

void inject_status(App& app, std::uint32_t seq, InjectStatus status) {
    reply(app, outbound::InjectStatus{seq, status});
}

// The session's display as found in App's list now, not anything the message says.
std::optional<DisplayInfo> session_display(App& app, std::uint64_t display_id) {
    std::lock_guard guard(app.displays_lock);
    for (const DisplayInfo& d : app.displays) {
        if (d.id == display_id) return d;
    }
    return std::nullopt;
}

void on_hello(App& app) {
    outbound::HelloOk ok;
    ok.platform = std::string(app.platform);
    ok.permission.accessibility =
        app.backend.run([](InputBackend& b) { return b.permission_ok(); });
    reply(app, std::move(ok));
}

// Under the backend lock throughout: the displays checked are those the session starts on.
void start_session(App& app, InputBackend& backend, inbound::SessionStart& m, Instant now) {
    if (!backend.permission_ok()) {
        session_error(app, m.seq, "no_permission", "input permission not granted");
        return;
    }
    std::vector<DisplayInfo> fresh = backend.list_displays();
    bool found = false;
    for (const DisplayInfo& d : fresh) {
        if (d.id == m.display_id) {
            found = true;
            break;
        }
    }
    if (!found) {
        session_error(app, m.seq, "unsupported_display",
                      "display " + std::to_string(m.display_id) + " not found");
        return;
    }
    if (!app.gate.start(std::move(m.session_id), std::move(m.token), m.display_id, now)) {
        session_error(app, m.seq, "already_active", "race: session became active");
        return;
    }
    // A release-hotkey press from before this session must not end it.
    app.hotkey->clear();
    backend.set_lock(m.lock_input);

    const std::optional<ActiveSessionInfo> active = app.gate.active();
    // The id is the host's text: control characters must not break the log into lines.
    log::info(
        "session_start session_id=" + escape_control(active ? active->session_id : std::string()) +
        " display_id=" + std::to_string(m.display_id) +
        " lock_input=" + (m.lock_input ? "true" : "false"));

    // The watchdog's layout check starts from the layout the host is given now.
    app.store_layout(fresh);
    outbound::SessionStarted started;
    started.seq = m.seq;
    started.layout.generation = app.generation.load();
    started.layout.displays = std::move(fresh);
    reply(app, std::move(started));
}

void on_session_start(App& app, inbound::SessionStart& m, Instant now) {
    if (app.gate.active()) {
        session_error(app, m.seq, "already_active", "a control session is already active");
        return;
    }
    app.backend.run([&](InputBackend& backend) { start_session(app, backend, m, now); });
}

void on_heartbeat(App& app, const inbound::SessionHeartbeat& m, Instant now) {
    if (app.gate.heartbeat(m.token, now)) return;
    reply(app, outbound::Error{"invalid_token", "heartbeat token mismatch"});
}

void on_session_end(App& app, const inbound::SessionEnd& m) {
    if (!app.gate.end(m.token)) {
        reply(app, outbound::Error{"invalid_token", "session end token mismatch"});
        return;
    }
    // Also with no session active: whatever the helper still holds is let go.
    app.backend.release_everything();
    reply(app, outbound::SessionRevoked{"session_end"});
}

// Input messages: an active session is all that is checked; they carry no token.
template <typename Message, typename Call>
void on_input(App& app, const Message& m, Call&& call) {
    if (!app.gate.active_display()) {
        inject_status(app, m.seq, InjectStatus::InvalidSession);
        return;
    }
    inject_status(app, m.seq, app.backend.run(call));
}

// Requests that may post many events go slice by slice, letting go of the backend between
// slices: the watchdog can then revoke the session (hotkey, heartbeat time-out) within its
// cycle, which stops the rest of the request. The time spent posting is not the host's silence.
template <typename Message, typename Start>
void on_sliced_input(App& app, const Message& m, Start&& start) {
    if (!app.gate.active_display()) {
        inject_status(app, m.seq, InjectStatus::InvalidSession);
        return;
    }
    // A stop, or the host's input ended more than INPUT_END_GRACE ago, ends this request
    // before its next slice, unanswered; what it holds is let go when the service ends.
    if (app.input_cut(SteadyClock::now())) return;
    std::unique_ptr<Injection> injection;
    bool more = app.backend.run([&](InputBackend& b) {
        injection = start(b);
        return injection->post_slice();
    });
    while (more) {
        if (app.input_cut(SteadyClock::now())) return;
        if (!app.gate.active_display()) {
            inject_status(app, m.seq, InjectStatus::InvalidSession);
            return;
        }
        more = app.backend.run([&](InputBackend& b) {
            b.note_activity();
            return injection->post_slice();
        });
    }
    inject_status(app, m.seq, injection->status());
}

template <typename Message, typename Call>
void on_pointer_input(App& app, const Message& m, Call&& call) {
    const std::optional<std::uint64_t> display_id = app.gate.active_display();
    if (!display_id) {
        inject_status(app, m.seq, InjectStatus::InvalidSession);
        return;
    }
    // Taken and released before the backend lock; the two are never held together here.
    const std::optional<DisplayInfo> display = session_display(app, *display_id);
    if (!display) {
        inject_status(app, m.seq, InjectStatus::InvalidCoordinates);
        return;
    }
    inject_status(app, m.seq, app.backend.run([&](InputBackend& b) { return call(b, *display); }));
}

}  // namespace

void handle(Inbound message, App& app, Instant now, Instant arrived) {
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, inbound::Hello>) {
                on_hello(app);
            } else if constexpr (std::is_same_v<T, inbound::SessionStart>) {
                on_session_start(app, m, now);
            } else if constexpr (std::is_same_v<T, inbound::SessionHeartbeat>) {
                on_heartbeat(app, m, arrived);
            } else if constexpr (std::is_same_v<T, inbound::SessionEnd>) {
                on_session_end(app, m);
            } else if constexpr (std::is_same_v<T, inbound::MouseMove>) {
                on_pointer_input(app, m, [&](InputBackend& b, const DisplayInfo& d) {
                    return b.inject_mouse_move(d, m.x, m.y, m.mods);
                });
            } else if constexpr (std::is_same_v<T, inbound::MouseButton>) {
                on_pointer_input(app, m, [&](InputBackend& b, const DisplayInfo& d) {
                    return b.inject_mouse_button(d, m.button, m.action == ButtonAction::Down, m.x,
                                                 m.y, m.mods);
                });
            } else if constexpr (std::is_same_v<T, inbound::Wheel>) {
                on_pointer_input(app, m, [&](InputBackend& b, const DisplayInfo& d) {
                    return b.inject_wheel(d, m.direction, m.notches, m.x, m.y, m.mods);
                });
            } else if constexpr (std::is_same_v<T, inbound::KeyDown>) {
                on_input(app, m,
                         [&](InputBackend& b) { return b.inject_key(m.key, true, m.mods); });
            } else if constexpr (std::is_same_v<T, inbound::KeyUp>) {
                on_input(app, m,
                         [&](InputBackend& b) { return b.inject_key(m.key, false, m.mods); });
            } else if constexpr (std::is_same_v<T, inbound::Text>) {
                on_sliced_input(app, m, [&](InputBackend& b) { return b.start_text(m.chars); });
            } else if constexpr (std::is_same_v<T, inbound::StateSync>) {
                on_sliced_input(app, m, [&](InputBackend& b) {
                    return b.start_sync_state(m.pressed_keys, m.mods);
                });
            } else {
                static_assert(sizeof(T) == 0, "every request needs an answer");
            }
        },
        message);
}

}  // namespace zv
