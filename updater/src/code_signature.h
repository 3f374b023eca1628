// The new bundle's code signature against the installed application's designated requirement:
// a downloaded bundle is code about to run, so only one its signer designated for this
// application replaces it.
#pragma once

#include <optional>
#include <string>

namespace zv::updater {

// Empty when the bundle at `update` may replace the one at `installed`: the installed bundle
// carries no signature at all (a development build; nothing is checked), or the new bundle's
// signature is valid for every architecture under strict validation and satisfies the installed
// bundle's designated requirement. Otherwise the reason, as the system words it, with its
// result code: "code failed to satisfy specified code requirement(s) (OSStatus -67050)".
std::optional<std::string> signature_refusal(const std::string& installed,
                                             const std::string& update);

}  // namespace zv::updater
