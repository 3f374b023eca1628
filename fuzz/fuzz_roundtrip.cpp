// Arbitrary bytes as one request body. Whatever decodes must get its reply encoded into a
// frame whose header equals the body length, must decode the same when written in another
// shape, and a refusal must say where it happened.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "protocol/request_decoder.h"
#include "request_writer.h"

namespace {

// The reply the helper would send to each request, filled with the request's own values so
// that any text the host chose goes through the encoder.
zv::Outbound reply_to(const zv::Inbound& request) {
    using namespace zv;
    struct Reply {
        Outbound operator()(const inbound::Hello& m) const {
            return outbound::HelloOk{m.proto, m.helper_version, m.platform,
                                     PermissionStatus{m.seq % 2 == 0}};
        }
        Outbound operator()(const inbound::SessionStart& m) const {
            const double v = static_cast<double>(m.display_id);
            return outbound::SessionStarted{
                m.seq, zv::DisplayLayout{
                           m.display_id,
                           {DisplayInfo{m.display_id, Rect{v, -v, v / 3, 1 / v}, v * 1e300}}}};
        }
        Outbound operator()(const inbound::SessionHeartbeat& m) const {
            return outbound::Error{"invalid_token", m.token};
        }
        Outbound operator()(const inbound::SessionEnd& m) const {
            return outbound::SessionRevoked{m.token};
        }
        Outbound operator()(const inbound::MouseMove& m) const {
            return outbound::DisplayLayout{zv::DisplayLayout{
                m.mods, {DisplayInfo{m.seq, Rect{m.x, m.y, m.x * m.y, m.x / m.y}, m.y}}}};
        }
        Outbound operator()(const inbound::MouseButton& m) const {
            return outbound::InjectStatus{
                m.seq, static_cast<zv::InjectStatus>(static_cast<int>(m.button))};
        }
        Outbound operator()(const inbound::Wheel& m) const {
            return outbound::InjectStatus{
                m.seq, static_cast<zv::InjectStatus>(static_cast<int>(m.direction))};
        }
        Outbound operator()(const inbound::KeyDown& m) const {
            return outbound::InjectStatus{m.seq, zv::InjectStatus::Ok};
        }
        Outbound operator()(const inbound::KeyUp& m) const {
            return outbound::InjectStatus{m.seq, zv::InjectStatus::InvalidSession};
        }
        Outbound operator()(const inbound::Text& m) const {
            return outbound::SessionError{m.seq, "no_permission", m.chars};
        }
        Outbound operator()(const inbound::StateSync& m) const {
            return outbound::SessionError{m.seq, std::to_string(m.pressed_keys.size()),
                                          std::to_string(m.mods)};
        }
    };
    return std::visit(Reply{}, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = zv::decode_inbound(body);
    if (const auto* error = std::get_if<zv::DecodeError>(&decoded)) {
        if (error->text.find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    const auto frame = zv::encode_frame(reply_to(std::get<zv::Inbound>(decoded)));
    if (frame.size() < 4) std::abort();
    const std::size_t n = (std::size_t{frame[0]} << 24) | (std::size_t{frame[1]} << 16) |
                          (std::size_t{frame[2]} << 8) | frame[3];
    if (n != frame.size() - 4) std::abort();

    const zv::Inbound& request = std::get<zv::Inbound>(decoded);
    for (bool array_form : {false, true}) {
        for (bool enum_objects : {false, true}) {
            const std::string again =
                zv::fuzzing::RequestWriter(array_form, enum_objects).write(request);
            const auto redecoded = zv::decode_inbound(again);
            if (!std::holds_alternative<zv::Inbound>(redecoded) ||
                std::get<zv::Inbound>(redecoded) != request) {
                std::abort();
            }
        }
    }
    return 0;
}
