#include "capture_text.h"

#include <zv/log_escape.h>

#include <string_view>

namespace zv {
namespace {

// A quoted item: '"' and '\\' behind a backslash, the rest as the log escapes it. The escaping
// sees whole runs, so characters of several bytes (U+2028, U+0085) are escaped too; '"' and
// '\\' are ASCII and never inside such a character.
void append_quoted_item(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\') continue;
        append_escaped(out, text.substr(start, i - start));
        out += '\\';
        out += text[i];
        start = i + 1;
    }
    append_escaped(out, text.substr(start));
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
