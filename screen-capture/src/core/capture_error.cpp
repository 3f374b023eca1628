// Errors made by the library itself, with the texts Foundation gives its errors.
#include "capture_source.h"

namespace zv {

CaptureErrorRef make_capture_error(std::string domain, std::int64_t code,
                                   std::vector<std::pair<std::string, std::string>> user_info) {
    auto error = std::make_shared<CaptureError>();
    error->domain = std::move(domain);
    error->code = code;
    error->userInfo = std::move(user_info);
    error->localizedDescription = "The operation couldn\u2019t be completed. (" + error->domain +
                                  " error " + std::to_string(code) + ".)";
    for (const auto& [key, value] : error->userInfo) {
        if (key == "NSLocalizedDescription") {
            error->localizedDescription = value;
            break;
        }
    }
    std::string& text = error->description;
    text = "Error Domain=" + error->domain + " Code=" + std::to_string(code) + " \"" +
           error->localizedDescription + "\"";
    if (!error->userInfo.empty()) {
        text += " UserInfo={";
        bool first = true;
        for (const auto& [key, value] : error->userInfo) {
            if (!first) text += ", ";
            first = false;
            text += key + "=" + value;
        }
        text += "}";
    }
    return error;
}

CaptureErrorRef make_capture_error(CaptureErrorCode code, const std::string& text) {
    return make_capture_error(CAPTURE_ERROR_DOMAIN, static_cast<std::int64_t>(code),
                              {{"NSLocalizedDescription", text}});
}

}  // namespace zv
