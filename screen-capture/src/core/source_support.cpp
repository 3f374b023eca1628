// The error form every capture source reports its own errors in.
#include "source_support.h"

namespace zv {

CaptureErrorRef make_source_error(std::string domain, std::int64_t code,
                                  const std::string& message) {
    auto made = std::make_shared<CaptureError>();
    made->domain = std::move(domain);
    made->code = code;
    made->localizedDescription = message;
    made->description = "Error Domain=" + made->domain + " Code=" + std::to_string(made->code) +
                        " \"" + message + "\"";
    return made;
}

}  // namespace zv
