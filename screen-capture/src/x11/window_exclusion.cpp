#include "window_exclusion.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

namespace zv::x11 {
namespace {

std::string host_name() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.nodename) : std::string();
}

}  // namespace

WindowExclusion::WindowExclusion(const XcbConnection& connection, std::int32_t pid)
    : pid_(pid), serverPids_{pid}, hostName_(host_name()) {
    if (pid != 0 && pid == static_cast<std::int32_t>(::getpid())) {
        const std::int32_t seen = connection.own_pid_as_seen_by_server();
        if (seen != 0 && seen != pid) serverPids_.push_back(seen);
    }
}

bool WindowExclusion::excludes(const TopLevelWindow& window) const {
    for (std::int32_t pid : window.pids) {
        if (std::find(serverPids_.begin(), serverPids_.end(), pid) != serverPids_.end()) {
            return true;
        }
    }
    if (pid_ == 0) return false;
    for (const ClientWindow& client : window.clients) {
        if (client.net_wm_pid == pid_ && client.machine == hostName_) return true;
    }
    return false;
}

bool WindowExclusion::can_match(const XcbConnection& connection) const {
    if (pid_ == 0) return true;  // windows whose client reports no process
    for (const auto& [client, pid] : connection.client_pids()) {
        if (std::find(serverPids_.begin(), serverPids_.end(), pid) != serverPids_.end()) {
            return true;
        }
    }
    auto windows = top_level_windows(connection);
    if (!windows) return false;
    for (const auto& window : *windows) {
        for (const auto& client : window.clients) {
            if (client.net_wm_pid == pid_ && client.machine == hostName_) return true;
        }
    }
    return false;
}

}  // namespace zv::x11
