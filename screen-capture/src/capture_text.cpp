#include "capture_text.h"

#include <cstdio>

namespace zv {
namespace {

void append_escaped(std::string& out, const std::string& text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

std::string excluded_apps_list(const std::vector<const CaptureApplication*>& apps) {
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        append_escaped(out, apps[i]->applicationName + ":" + std::to_string(apps[i]->processID));
        out += '"';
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
