// Texts of the status lines and of the stop message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_source.h"

namespace zv {

// What a session captured, for the stop message.
struct CaptureFields {
    std::uint32_t captureDisplayID = 0;
    std::int64_t captureWidth = 0;
    std::int64_t captureHeight = 0;
    std::int32_t captureFPS = 0;
    std::int32_t captureExcludePID = 0;
};

// ["Name:pid", ...] with '"' and '\' escaped by a backslash and control characters as \n, \r,
// \t or \u00XX.
std::string excluded_apps_list(const std::vector<const CaptureApplication*>& apps);

// domain=.. code=.. desc=..[ userInfo={k=v; ...}] display=.. size=WxH fps=.. excludePid=..
std::string stop_message(const CaptureError& error, const CaptureFields& fields);

}  // namespace zv
