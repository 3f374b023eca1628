// Texts of the status lines and of the stop message.
#pragma once

#include <Foundation/Foundation.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
std::string excluded_apps_list(const std::vector<std::shared_ptr<SCRunningApplication>>& apps);

// domain=.. code=.. desc=..[ userInfo={k=v; ...}] display=.. size=WxH fps=.. excludePid=..
std::string stop_message(const NSError& error, const CaptureFields& fields);

}  // namespace zv
