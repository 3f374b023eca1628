#include "capture_text.h"

#include <zv/log_escape.h>

#include <string_view>

namespace zv {
namespace {

// A quoted item: '"' and '\\' behind a backslash, control characters as the log escapes them.
void append_quoted_item(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            append_escaped(out, std::string_view(&ch, 1));
        }
    }
    out += '"';
}

}  // namespace

std::string excluded_apps_list(const std::vector<const CaptureApplication*>& apps) {
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) out += ", ";
        append_quoted_item(out,
                           apps[i]->applicationName + ":" + std::to_string(apps[i]->processID));
    }
    out += "]";
    return out;
}

std::string stop_message(const CaptureError& error, const CaptureFields& fields) {
    std::string text = "domain=" + error.domain + " code=" + std::to_string(error.code) +
                       " desc=" + error.localizedDescription;
    if (!error.userInfo.empty()) {
        text += " userInfo={";
        bool first = true;
        for (const auto& [key, value] : error.userInfo) {
            if (!first) text += "; ";
            first = false;
            text += key + "=" + value;
        }
        text += "}";
    }
    text += " display=" + std::to_string(fields.captureDisplayID) +
            " size=" + std::to_string(fields.captureWidth) + "x" +
            std::to_string(fields.captureHeight) + " fps=" + std::to_string(fields.captureFPS) +
            " excludePid=" + std::to_string(fields.captureExcludePID);
    return text;
}

}  // namespace zv
