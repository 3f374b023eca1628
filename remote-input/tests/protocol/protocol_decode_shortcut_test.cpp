// The shortcut for flat compact objects must decide exactly as the general parser: the same
// message, or the same fault text, for every body, whether or not the shortcut takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "protocol/request_decoder.h"

namespace zv {
namespace {

struct Member {
    std::string name;
    std::vector<std::string> values;  // the first two are valid ones
};

const std::vector<std::string> NUMBERS = {"0",
                                          "1",
                                          "7",
                                          "4294967295",
                                          "4294967296",
                                          "-1",
                                          "-0",
                                          "01",
                                          "1.5",
                                          "-0.25",
                                          "0.5",
                                          "1.0",
                                          "-0.0",
                                          "0.123456789012345",
                                          "0.1234567890123456",
                                          "1e2",
                                          "1.",
                                          ".5",
                                          "1.5E1",
                                          "2.50",
                                          "-2147483648",
                                          "2147483648",
                                          "123456789012345678",
                                          "1234567890123456789",
                                          "99999999999999999999",
                                          "-9223372036854775808",
                                          "900719925474099312"};

std::vector<std::string> with_numbers(const std::vector<std::string>& others) {
    std::vector<std::string> values = NUMBERS;
    values.insert(values.end(), others.begin(), others.end());
    return values;
}

const std::vector<Member> MEMBERS = {
    {"seq", with_numbers({R"("1")", "true", "null"})},
    {"x", with_numbers({R"("a")", "false"})},
    {"y", with_numbers({"null"})},
    {"mods", with_numbers({})},
    {"key", {R"("a")", R"("f12")", R"("shift")", R"("nope")", "3", R"({"a":null})"}},
    {"chars", {R"("hi")", R"("")", R"("a\nb")", "\"\xC3\xA9\"", "\"\x01\"", R"("\"")"}},
    {"session_id", {R"("s1")", R"("")", "1"}},
    {"token", {R"("t")", R"("a b")", "null"}},
    {"display_id", with_numbers({})},
    {"lock_input", {"true", "false", "null", "1"}},
    {"button", {R"("left")", R"("x2")", R"("up")"}},
    {"action", {R"("down")", R"("up")", R"("left")"}},
    {"direction", {R"("up")", R"("right")", "1"}},
    {"notches", with_numbers({})},
    {"pressed_keys",
     {R"(["a","b"])", "[]", R"("a")", R"(["a","a"])", R"(["f12","shift","0","caps_lock"])",
      R"(["nope"])", R"([{"a":null}])", R"(["a",])", R"([1])", R"([ "a"])", R"([[]])", R"(["A"])",
      "[", R"(["a")"}},
    {"proto", {"1", "2", "-3"}},
    {"helper_version", {R"("0.1.0")", R"("")"}},
    {"platform", {R"("macos")", R"("x")"}},
    {"type", {R"("key_down")", R"("nope")", "5", R"("mouse\u005fmove")"}},
    {"extra", {R"({"a":[1,{}]})", "[1,2]", R"("z")", "null"}},
};

const Member& member(std::string_view name) {
    for (const Member& m : MEMBERS) {
        if (m.name == name) return m;
    }
    return MEMBERS.back();
}

const std::vector<std::pair<std::string, std::vector<std::string>>> REQUESTS = {
    {R"("mouse_move")", {"seq", "x", "y", "mods"}},
    {R"("key_down")", {"seq", "key", "mods"}},
    {R"("key_up")", {"seq", "key", "mods"}},
    {R"("text")", {"seq", "chars"}},
    {R"("session_start")", {"seq", "session_id", "token", "display_id", "lock_input"}},
    {R"("session_heartbeat")", {"seq", "token"}},
    {R"("session_end")", {"seq", "token"}},
    {R"("hello")", {"seq", "proto", "helper_version", "platform"}},
    {R"("wheel")", {"seq", "direction", "notches", "x", "y", "mods"}},
    {R"("mouse_button")", {"seq", "button", "action", "x", "y", "mods"}},
    {R"("state_sync")", {"seq", "pressed_keys", "mods"}},
};

// A request in the compact shape with random blemishes: a value drawn from all the member's
// values, a member dropped, added or moved, a space or a stray byte.
std::string random_body(std::mt19937& rng) {
    const auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const auto& [type, names] = REQUESTS[pick(REQUESTS.size())];
    std::vector<std::string> members{"\"type\":" + type};
    for (const std::string& name : names) {
        if (pick(16) == 0) continue;
        const Member& m = member(name);
        const std::size_t at =
            pick(4) == 0 ? pick(m.values.size()) : pick(std::min<std::size_t>(2, m.values.size()));
        members.push_back("\"" + name + "\":" + m.values[at]);
    }
    if (pick(4) == 0) {
        const Member& m = MEMBERS[pick(MEMBERS.size())];
        members.insert(members.begin() + static_cast<long>(pick(members.size() + 1)),
                       "\"" + m.name + "\":" + m.values[pick(m.values.size())]);
    }
    if (pick(4) == 0) std::swap(members[0], members[pick(members.size())]);
    std::string body = "{";
    for (std::size_t i = 0; i < members.size(); ++i) body += (i > 0 ? "," : "") + members[i];
    body += "}";
    switch (pick(16)) {
        case 0:
            body += " ";
            break;
        case 1:
            body.insert(1, " ");
            break;
        case 2:
            body += "x";
            break;
        case 3:
            body.pop_back();
            break;
        default:
            break;
    }
    return body;
}

TEST(DecodeShortcut, AgreesWithTheGeneralParserOnRandomBodies) {
    std::mt19937 rng(20261218);
    int decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string body = random_body(rng);
        const auto fast = decode_inbound(body);
        ASSERT_EQ(fast, decode_inbound_general(body)) << body;
        decoded += std::holds_alternative<Inbound>(fast) ? 1 : 0;
    }
    EXPECT_GT(decoded, 5000) << decoded;  // the mix reaches messages, not only faults
}

TEST(DecodeShortcut, AgreesOnTheHostsRequests) {
    const char* const bodies[] = {
        R"({"type":"mouse_move","seq":1,"x":0.25,"y":0.5,"mods":0})",
        R"({"type":"mouse_move","seq":2,"x":-0.0,"y":1,"mods":15})",
        R"({"type":"mouse_move","seq":3,"x":0.999999999999999,"y":0.000001,"mods":0})",
        R"({"type":"key_down","seq":4,"key":"a","mods":2})",
        R"({"type":"key_up","seq":4294967295,"key":"meta","mods":0})",
        R"({"type":"wheel","seq":5,"direction":"down","notches":-3,"x":0.5,"y":0.5,"mods":0})",
        R"({"type":"mouse_button","seq":6,"button":"left","action":"down","x":0,"y":0,"mods":0})",
        R"({"type":"text","seq":7,"chars":"hello world"})",
        R"({"type":"session_start","seq":8,"session_id":"s","token":"t","display_id":1})",
        R"({"type":"session_heartbeat","seq":9,"token":"t"})",
        R"({"seq":10,"type":"key_down","mods":0,"key":"b"})",
        R"({"type":"key_down","seq":11,"key":"a","mods":0,"seq":12})",
        R"({"type":"key_down","type":"key_up","seq":11,"key":"a","mods":0})",
    };
    for (const char* body : bodies) {
        EXPECT_EQ(decode_inbound(body), decode_inbound_general(body)) << body;
    }
    EXPECT_EQ(decode_inbound(bodies[1]),
              (std::variant<Inbound, DecodeError>(inbound::MouseMove{2, -0.0, 1.0, 15})));
}

}  // namespace
}  // namespace zv
