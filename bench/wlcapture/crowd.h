// The window-count scenes of the wlroots capture benchmark: N floating windows of this process
// on a headless sway, one of them moved about by sway's IPC every 5 ms (or left still).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zv::bench {

// N xdg toplevels on one connection of their own, each showing a small solid picture, kept
// served (pings, configures) by a thread until destroyed. The first is app_id
// "zv-crowd-moving" (unless `firstMoves` is false), the others "zv-crowd"; sway is told to
// float them before they map.
class Crowd {
public:
    static std::unique_ptr<Crowd> start(const std::string& display, const std::string& sway_socket,
                                        int windows, std::string* error, bool first_moves = true);
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    struct State;

private:
    Crowd() = default;
    std::unique_ptr<State> state_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Moves the window "zv-crowd-moving" every 5 ms through sway's IPC while it lives.
class CrowdMover {
public:
    explicit CrowdMover(const std::string& sway_socket);
    ~CrowdMover();
    CrowdMover(const CrowdMover&) = delete;
    CrowdMover& operator=(const CrowdMover&) = delete;

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One sway IPC RUN_COMMAND on an open socket; false when it failed.
bool sway_command(int fd, const std::string& command);
int sway_connect(const std::string& path);

}  // namespace zv::bench
