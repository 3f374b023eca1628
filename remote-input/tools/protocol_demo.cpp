// Reads request frames from standard input the way the helper does, prints each decoded
// request, and prints the frame of a sample reply (hex header, then the JSON body). Stops at
// the end of the stream or at the first frame error, whose protocol_error reply it shows.
#include <cstdio>
#include <string>

#include "protocol/frame.h"
#include "protocol/reply_encoder.h"

namespace {

using namespace zv;

std::string keys_text(const std::vector<Key>& keys) {
    std::string out = "[";
    for (Key key : keys) out += (out.size() > 1 ? "," : "") + std::string(key_wire_name(key));
    return out + "]";
}

struct Show {
    std::string operator()(const inbound::Hello& m) const {
        return "Hello seq=" + std::to_string(m.seq) + " proto=" + std::to_string(m.proto) +
               " helper_version=" + m.helper_version + " platform=" + m.platform;
    }
    std::string operator()(const inbound::SessionStart& m) const {
        return "SessionStart seq=" + std::to_string(m.seq) + " session_id=" + m.session_id +
               " token=(" + std::to_string(m.token.size()) +
               " bytes) display_id=" + std::to_string(m.display_id) +
               " lock_input=" + (m.lock_input ? "true" : "false");
    }
    std::string operator()(const inbound::SessionHeartbeat& m) const {
        return "SessionHeartbeat seq=" + std::to_string(m.seq);
    }
    std::string operator()(const inbound::SessionEnd& m) const {
        return "SessionEnd seq=" + std::to_string(m.seq);
    }
    std::string operator()(const inbound::MouseMove& m) const {
        return "MouseMove seq=" + std::to_string(m.seq) + " x=" + std::to_string(m.x) +
               " y=" + std::to_string(m.y) + " mods=" + std::to_string(m.mods);
    }
    std::string operator()(const inbound::MouseButton& m) const {
        return "MouseButton seq=" + std::to_string(m.seq) +
               " button=" + std::string(wire_name(m.button)) +
               " action=" + std::string(wire_name(m.action)) + " x=" + std::to_string(m.x) +
               " y=" + std::to_string(m.y) + " mods=" + std::to_string(m.mods);
    }
    std::string operator()(const inbound::Wheel& m) const {
        return "Wheel seq=" + std::to_string(m.seq) +
               " direction=" + std::string(wire_name(m.direction)) +
               " notches=" + std::to_string(m.notches);
    }
    std::string operator()(const inbound::KeyDown& m) const {
        return "KeyDown seq=" + std::to_string(m.seq) +
               " key=" + std::string(key_wire_name(m.key)) + " mods=" + std::to_string(m.mods);
    }
    std::string operator()(const inbound::KeyUp& m) const {
        return "KeyUp seq=" + std::to_string(m.seq) + " key=" + std::string(key_wire_name(m.key)) +
               " mods=" + std::to_string(m.mods);
    }
    std::string operator()(const inbound::Text& m) const {
        std::string shown;
        append_json_string(shown, m.chars);
        return "Text seq=" + std::to_string(m.seq) + " chars=" + shown;
    }
    std::string operator()(const inbound::StateSync& m) const {
        return "StateSync seq=" + std::to_string(m.seq) +
               " pressed_keys=" + keys_text(m.pressed_keys) + " mods=" + std::to_string(m.mods);
    }
};

// A plausible answer on the default simulated world (one 1440 x 900 display at scale 2).
Outbound sample_reply(const Inbound& request) {
    const DisplayLayout layout{0, {DisplayInfo{1, Rect{0, 0, 1440, 900}, 2}}};
    if (std::holds_alternative<inbound::Hello>(request))
        return outbound::HelloOk{1, "0.1.0", "macos", {true}};
    if (const auto* m = std::get_if<inbound::SessionStart>(&request))
        return outbound::SessionStarted{m->seq, layout};
    if (std::holds_alternative<inbound::SessionHeartbeat>(request)) {
        return outbound::Error{"invalid_token", "heartbeat token mismatch"};
    }
    if (std::holds_alternative<inbound::SessionEnd>(request))
        return outbound::SessionRevoked{"session_end"};
    const std::uint32_t seq = std::visit([](const auto& m) { return m.seq; }, request);
    return outbound::InjectStatus{seq, InjectStatus::Ok};
}

void print_frame(const char* direction, const std::vector<std::uint8_t>& frame) {
    std::printf("%s %02x %02x %02x %02x  %.*s\n", direction, frame[0], frame[1], frame[2], frame[3],
                static_cast<int>(frame.size() - 4),
                reinterpret_cast<const char*>(frame.data() + 4));
}

}  // namespace

int main() {
    FdByteSource input(0);
    FrameReader reader(input);
    for (;;) {
        FrameResult result = reader.next();
        if (std::holds_alternative<EndOfStream>(result)) {
            std::printf("   end of stream\n");
            return 0;
        }
        if (const auto* error = std::get_if<FrameError>(&result)) {
            std::printf("   frame error: %s\n", error->text.c_str());
            print_frame("<-", encode_frame(outbound::Error{"protocol_error", error->text}));
            return 0;
        }
        const Inbound& request = std::get<Inbound>(result);
        std::printf("-> %s\n", std::visit(Show{}, request).c_str());
        print_frame("<-", encode_frame(sample_reply(request)));
    }
}
