#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>

#include "protocol/request_decoder.h"

namespace zv {
namespace {

using namespace std::string_literals;

std::string decode_error(std::string_view json) {
    auto result = decode_inbound(json);
    if (auto* error = std::get_if<DecodeError>(&result)) return error->text;
    return "(decoded)";
}

Inbound decoded(std::string_view json) {
    auto result = decode_inbound(json);
    if (auto* error = std::get_if<DecodeError>(&result)) {
        ADD_FAILURE() << json << " -> " << error->text;
        return {};
    }
    return std::get<Inbound>(result);
}

const std::string MOVE_TAIL = R"(,"x":0.5,"y":0.5,"mods":0})";

TEST(DecodeInbound, EveryRequestInObjectAndArrayForm) {
    const struct {
        std::string_view object;
        std::string_view array;
        Inbound expected;
    } cases[] = {
        {R"({"type":"hello","seq":1,"proto":1,"helper_version":"9","platform":"x"})",
         R"(["hello",1,1,"9","x"])", inbound::Hello{1, 1, "9", "x"}},
        {R"({"type":"session_start","seq":2,"session_id":"s","token":"t","display_id":18446744073709551615,"lock_input":false})",
         R"(["session_start",2,"s","t",18446744073709551615,false])",
         inbound::SessionStart{2, "s", "t", 18446744073709551615u, false}},
        {R"({"type":"session_heartbeat","seq":3,"token":"t"})", R"(["session_heartbeat",3,"t"])",
         inbound::SessionHeartbeat{3, "t"}},
        {R"({"type":"session_end","seq":4294967295,"token":""})",
         R"(["session_end",4294967295,""])", inbound::SessionEnd{4294967295u, ""}},
        {R"({"type":"mouse_move","seq":5,"x":1,"y":0.25,"mods":15})",
         R"(["mouse_move",5,1,0.25,15])", inbound::MouseMove{5, 1.0, 0.25, 15}},
        {R"({"type":"mouse_button","seq":6,"button":"x1","action":"up","x":-0.5,"y":2e-1,"mods":1})",
         R"(["mouse_button",6,{"x1":null},{"up":null},-0.5,2e-1,1])",
         inbound::MouseButton{6, MouseButton::X1, ButtonAction::Up, -0.5, 0.2, 1}},
        {R"({"type":"wheel","seq":7,"direction":"right","notches":-2147483648,"x":0,"y":1,"mods":0})",
         R"(["wheel",7,"right",-2147483648,0,1,0])",
         inbound::Wheel{7, WheelDirection::Right, -2147483647 - 1, 0.0, 1.0, 0}},
        {R"({"type":"key_down","seq":8,"key":"caps_lock","mods":4294967295})",
         R"(["key_down",8,"caps_lock",4294967295])",
         inbound::KeyDown{8, Key::CapsLock, 4294967295u}},
        {R"({"type":"key_up","seq":9,"key":{"0":null},"mods":2})", R"(["key_up",9,"0",2])",
         inbound::KeyUp{9, Key::Digit0, 2}},
        {R"({"type":"text","seq":10,"chars":"h\u00e9\n\"\ud83d\ude00"})",
         R"(["text",10,"h\u00e9\n\"\ud83d\ude00"])",
         inbound::Text{10, "h\xc3\xa9\n\"\xf0\x9f\x98\x80"}},
        {R"({"type":"state_sync","seq":11,"pressed_keys":["a",{"f12":null},"a","arrow_up"],"mods":8})",
         R"(["state_sync",11,["a",{"f12":null},"a","arrow_up"],8])",
         inbound::StateSync{11, {Key::A, Key::F12, Key::A, Key::ArrowUp}, 8}},
        {R"({"type":"state_sync","seq":12,"pressed_keys":[],"mods":0})",
         R"(["state_sync",12,[],0])", inbound::StateSync{12, {}, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.object), c.expected) << c.object;
        EXPECT_EQ(decoded(c.array), c.expected) << c.array;
    }
}

TEST(DecodeInbound, MembersInAnyOrderUnknownOnesSkipped) {
    EXPECT_EQ(
        decoded(
            R"({"seq":1,"type":"hello","proto":1,"helper_version":"9","platform":"x","extra":[1,{"a":[true,null]}]})"),
        Inbound(inbound::Hello{1, 1, "9", "x"}));
    // Members of other requests are not this request's fields, whatever their values.
    EXPECT_EQ(
        decoded(
            R"({"token":5,"button":"nope","type":"mouse_move","seq":1,"x":0.5,"y":0.5,"mods":0,"key":null})"),
        Inbound(inbound::MouseMove{1, 0.5, 0.5, 0}));
    EXPECT_EQ(
        decoded(
            R"({"token":"a","token":"b","type":"mouse_move","seq":1,"x":0.5,"y":0.5,"mods":0})"),
        Inbound(inbound::MouseMove{1, 0.5, 0.5, 0}));
}

TEST(DecodeInbound, LockInputDefaultsToTrue) {
    EXPECT_EQ(
        decoded(R"({"type":"session_start","seq":1,"session_id":"s","token":"t","display_id":2})"),
        Inbound(inbound::SessionStart{1, "s", "t", 2, true}));
    EXPECT_EQ(decoded(R"(["session_start",1,"s","t",2])"),
              Inbound(inbound::SessionStart{1, "s", "t", 2, true}));
    EXPECT_EQ(
        decoded(
            R"({"lock_input":false,"type":"session_start","seq":1,"session_id":"s","token":"t","display_id":2})"),
        Inbound(inbound::SessionStart{1, "s", "t", 2, false}));
}

TEST(DecodeInbound, WhitespaceAroundAndBetweenTokens) {
    EXPECT_EQ(
        decoded(" \t\r\n{ \"type\" :\n\"session_end\" , \"seq\" : 3 , \"token\" : \"t\" }\n "),
        Inbound(inbound::SessionEnd{3, "t"}));
}

TEST(DecodeInbound, NumbersForFloatFields) {
    const struct {
        std::string_view text;
        double value;
    } cases[] = {
        {"1", 1.0},
        {"0.25", 0.25},
        {"-0", -0.0},
        {"-0.0", -0.0},
        {"1E2", 100.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"18446744073709551615", 18446744073709551615.0},
        {"18446744073709551616", 18446744073709551616.0},
        {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& c : cases) {
        const std::string json =
            R"({"type":"mouse_move","seq":1,"x":)"s + std::string(c.text) + R"(,"y":0,"mods":0})";
        const auto move = std::get<inbound::MouseMove>(decoded(json));
        EXPECT_EQ(move.x, c.value) << c.text;
        EXPECT_EQ(std::signbit(move.x), std::signbit(c.value)) << c.text;
    }
}

// Every double is the correctly rounded value of its text, also where a fast parser slips.
TEST(DecodeInbound, DoublesAreCorrectlyRounded) {
    const char* texts[] = {
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "9007199254740993",
        "1.00000000000000011102230246251565404236316680908203125",
        "0.1000000000000000055511151231257827",
        "7.038531e-26",
        "4.35679828e-303",
        "1.7976931348623158e308",
        "123456789012345678901234567890e-10",
        "0.000000000000000000000000000000000000000000001e-279",
        "8.988465674311579e307",
        "2.4703282292062328e-324",
        "1448997445238699.0",
        "9.109e-31",
        "5e-324",
    };
    for (const char* text : texts) {
        const double expected = std::strtod(text, nullptr);
        const std::string json = R"(["mouse_move",1,)"s + text + ",0,0]";
        EXPECT_EQ(std::get<inbound::MouseMove>(decoded(json)).x, expected) << text;
    }
}

// Short numbers take the parser's own conversion where it is exact; around the edges of that
// range (many digits, large or small exponents, both signs) every value must still be the
// correctly rounded one, bit for bit.
TEST(DecodeInbound, ShortDoublesAreCorrectlyRounded) {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % bound;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string digits;
        const std::uint64_t count = 1 + next(17);
        for (std::uint64_t d = 0; d < count; ++d) digits += static_cast<char>('0' + next(10));
        std::string text = next(2) ? "-" : "";
        const std::uint64_t point = next(count);  // digits before the point
        if (point > 1 && digits[0] == '0') digits[0] = static_cast<char>('1' + next(9));
        text += point == 0 ? "0" : digits.substr(0, point);
        text += "." + digits.substr(point);
        if (next(3) == 0) text += "e" + std::to_string(static_cast<int>(next(61)) - 30);
        const double expected = std::strtod(text.c_str(), nullptr);
        // The array form takes the general parser, the compact object the flat shortcut.
        for (const std::string& json :
             {R"(["mouse_move",1,)" + text + ",0,0]",
              R"({"type":"mouse_move","seq":1,"x":)" + text + R"(,"y":0,"mods":0})"}) {
            const double x = std::get<inbound::MouseMove>(decoded(json)).x;
            EXPECT_EQ(std::memcmp(&x, &expected, sizeof x), 0) << json;
        }
    }
}

// Keys and strings may reach the handler in several parts: escapes, long texts.
TEST(DecodeInbound, SplitKeysAndStrings) {
    std::string long_token(20000, 'k');
    std::string json = R"({"\u0074ype":"\u0073ession_end","se\u0071":3,"token":")";
    for (int i = 0; i < 5000; ++i) json += "ab\\n";
    json += long_token + R"("})";
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "ab\n";
    expected += long_token;
    EXPECT_EQ(decoded(json), Inbound(inbound::SessionEnd{3, expected}));
    EXPECT_EQ(decoded(R"({"type":"key_down","seq":1,"key":"\u0063aps_lock","mods":0})"),
              Inbound(inbound::KeyDown{1, Key::CapsLock, 0}));
    EXPECT_EQ(decoded(R"({"type":"key_down","seq":1,"key":{"\u0063aps_lock":null},"mods":0})"),
              Inbound(inbound::KeyDown{1, Key::CapsLock, 0}));

    const std::string text(65536, 'x');
    EXPECT_EQ(decoded(R"({"type":"text","seq":1,"chars":")" + text + R"("})"),
              Inbound(inbound::Text{1, text}));
}

TEST(DecodeInbound, RefusedWithReasonAndPosition) {
    const struct {
        std::string_view json;
        std::string_view error;
    } cases[] = {
        // The message itself.
        {"", "expected a JSON object or array, found end of input at line 1 column 1"},
        {"  \n ", "expected a JSON object or array, found end of input at line 2 column 2"},
        {"5", "expected a JSON object or array, found the number 5 at line 1 column 2"},
        {R"("hello")", "expected a JSON object or array, found a string at line 1 column 7"},
        {"null", "expected a JSON object or array, found null"},
        {"[]",
         "expected the message type as the first element, found an empty array at line 1 column 2"},
        {"[5]",
         "the first element must be the message type, found the number 5 at line 1 column 3"},
        {"{}", "missing field \"type\" at line 1 column 2"},
        {R"({"type":"Hello"})",
         "unknown message type \"Hello\", expected one of \"hello\", \"session_start\", "
         "\"session_heartbeat\", "
         "\"session_end\", \"mouse_move\", \"mouse_button\", \"wheel\", \"key_down\", \"key_up\", "
         "\"text\", "
         "\"state_sync\" at line 1 column 15"},
        {R"({"type":5})", "\"type\" must be a string, found the number 5 at line 1 column 10"},
        {R"({"type":null})", "\"type\" must be a string, found null"},
        {R"({"type":"session_end","type":"session_end","seq":3,"token":"t"})",
         "duplicate field \"type\" at line 1 column 28"},
        {R"({"type":"session_end","seq":3,"token":"t"} x)",
         "trailing characters after the message at line 1 column 44"},
        {R"({"type":"session_end","seq":3,"token":"t"}{})",
         "trailing characters after the message at line 1 column 43"},
        // Fields.
        {R"({"type":"session_end","seq":3})",
         "missing field \"token\" in session_end at line 1 column 30"},
        {R"({"type":"session_end","seq":3,"token":"t","token":"u"})",
         "duplicate field \"token\" at line 1 column 49"},
        {R"({"token":"t","token":"u","type":"session_end","seq":3})",
         "duplicate field \"token\" at line 1 column 20"},
        {R"({"type":"session_start","seq":1,"session_id":"s","token":"t","display_id":2,"lock_input":null})",
         "\"lock_input\" must be a boolean, found null at line 1 column 90"},
        {R"({"type":"session_end","seq":null,"token":"t"})",
         "\"seq\" must be an unsigned 32-bit integer, found null"},
        {R"({"type":"session_end","seq":"3","token":"t"})",
         "\"seq\" must be an unsigned 32-bit integer, found a string"},
        {R"({"type":"session_end","seq":3,"token":7})",
         "\"token\" must be a string, found the number 7"},
        {R"({"type":"session_end","seq":3,"token":["t"]})",
         "\"token\" must be a string, found an array"},
        {R"({"type":"session_end","seq":3,"token":{}})",
         "\"token\" must be a string, found an object"},
        // Integer widths.
        {R"(["session_end",-1,"t"])",
         "\"seq\" must be an unsigned 32-bit integer, found the negative number -1"},
        {R"(["session_end",-0,"t"])",
         "\"seq\" must be an unsigned 32-bit integer, found the negative number -0"},
        {R"(["session_end",4294967296,"t"])",
         "\"seq\" is out of range for an unsigned 32-bit integer: 4294967296"},
        {R"(["session_end",1.0,"t"])",
         "\"seq\" must be an unsigned 32-bit integer, found 1.0 (integers take no fraction or "
         "exponent)"},
        {R"(["session_end",1e2,"t"])", "found 1e2 (integers take no fraction or exponent)"},
        {R"(["session_start",1,"s","t",18446744073709551616])",
         "\"display_id\" is out of range for an unsigned 64-bit integer: 18446744073709551616"},
        {R"(["session_start",1,"s","t",-5])",
         "\"display_id\" must be an unsigned 64-bit integer, found the negative number -5"},
        {R"(["wheel",1,"up",2147483648,0,0,0])",
         "\"notches\" is out of range for a signed 32-bit integer: 2147483648"},
        {R"(["wheel",1,"up",-2147483649,0,0,0])",
         "\"notches\" is out of range for a signed 32-bit integer: -2147483649"},
        {R"(["wheel",1,"up",1.5,0,0,0])", "\"notches\" must be a signed 32-bit integer, found 1.5"},
        {R"(["mouse_move",1,1e400,0,0])",
         "\"x\" is out of range for a 64-bit float: 1e400 at line 1 column 22"},
        {R"(["mouse_move",1,0,-1e400,0])", "\"y\" is out of range for a 64-bit float: -1e400"},
        {R"(["mouse_move",1,true,0,0])", "\"x\" must be a number, found a boolean"},
        {R"(["mouse_move",1,0,0,"0"])",
         "\"mods\" must be an unsigned 32-bit integer, found a string"},
        // Enumerations.
        {R"(["mouse_button",1,"X1","down",0,0,0])",
         "\"button\" has unknown value \"X1\", expected one of \"left\", \"right\", \"middle\", "
         "\"x1\", \"x2\" at line 1 column 22"},
        {R"(["mouse_button",1,3,"down",0,0,0])",
         "\"button\" must be a mouse button name, found the number 3"},
        {R"(["mouse_button",1,"left","press",0,0,0])",
         "\"action\" has unknown value \"press\", expected one of \"down\", \"up\""},
        {R"(["mouse_button",1,{"x1":1},"down",0,0,0])",
         "\"button\": the member of {\"<name>\": null} must be null, found the number 1"},
        {R"(["mouse_button",1,{"x1":null,"x2":null},"down",0,0,0])",
         "\"button\" must be a mouse button name, found an object with more than one member"},
        {R"(["mouse_button",1,{},"down",0,0,0])",
         "\"button\" must be a mouse button name, found an empty object"},
        {R"(["mouse_button",1,{"X1":null},"down",0,0,0])", "\"button\" has unknown value \"X1\""},
        {R"(["wheel",1,"Up",1,0,0,0])",
         "\"direction\" has unknown value \"Up\", expected one of \"up\", \"down\", \"left\", "
         "\"right\""},
        {R"(["key_down",1,"A",0])",
         "\"key\" has unknown value \"A\", expected one of \"a\", \"b\""},
        {R"(["key_down",1,"Digit0",0])", "\"key\" has unknown value \"Digit0\""},
        {R"(["key_down",1,"f13",0])", "\"key\" has unknown value \"f13\""},
        {R"(["key_down",1,"ArrowUp",0])", "\"key\" has unknown value \"ArrowUp\""},
        {R"(["key_down",1,3,0])", "\"key\" must be a key name, found the number 3"},
        {R"(["state_sync",1,"a",0])",
         "\"pressed_keys\" must be an array of key names, found a string"},
        {R"(["state_sync",1,["a",3],0])",
         "elements of \"pressed_keys\" must be key names, found the number 3"},
        {R"(["state_sync",1,["a",["b"]],0])",
         "elements of \"pressed_keys\" must be key names, found an array"},
        {R"(["state_sync",1,["a",null],0])",
         "elements of \"pressed_keys\" must be key names, found null"},
        {R"(["state_sync",1,[{"b":null,"c":null}],0])",
         "elements of \"pressed_keys\" must be key names, found an object with more than one "
         "member"},
        {R"(["state_sync",1,["Shift"],0])", "\"pressed_keys\" has unknown value \"Shift\""},
        // Array form.
        {R"(["session_end",3])",
         "session_end in array form takes 2 values after the type, found 1 at line 1 column 17"},
        {R"(["session_end",3,"t","u"])",
         "session_end in array form takes 2 values after the type, found more"},
        {R"(["session_start",1,"s","t"])",
         "session_start in array form takes 4 or 5 values after the type, found 3"},
        {R"(["session_start",1,"s","t",2,true,[]])",
         "session_start in array form takes 4 or 5 values after the type, found more"},
        {R"(["session_start",1,"s","t",2,null])", "\"lock_input\" must be a boolean, found null"},
        // Syntax, also inside members that are otherwise skipped.
        {R"({"type":"session_end","seq":3,"token":"t",})",
         "expected a member name, found '}' at line 1 column 43"},
        {R"({"type":"session_end" "seq":3})",
         "expected ',' or '}', found '\"' at line 1 column 23"},
        {R"({"type" "session_end"})", "expected ':', found '\"'"},
        {R"(["session_end",3,"t",])", "expected a value, found ']'"},
        {R"(["session_end" 3])", "expected ',' or ']', found '3'"},
        {R"({"type":"session_end","seq":3,"token":"t","x":[1,2})",
         "expected ',' or ']', found '}'"},
        {R"({"type":"session_end","seq":3,"token":"t","x":tru})", "invalid literal"},
        {R"({"type":"session_end","seq":3,"token":"t","x":01})", "invalid number"},
        {R"({"type":"session_end","seq":3,"token":"t","x":-})", "invalid number"},
        {R"({"type":"session_end","seq":3,"token":"t","x":1.})", "invalid number"},
        {R"({"type":"session_end","seq":3,"token":"t","x":NaN})", "expected a value, found 'N'"},
        {R"({"type":"session_end","seq":3,"token":"t","x":"\q"})",
         "invalid escape sequence in string"},
        {R"({"type":"session_end","seq":3,"token":"t","x":"\u12G4"})",
         "expected a hexadecimal digit in \\u escape"},
        {R"(["text",1,"\ud800"])",
         "expected the \\u escape of a low surrogate at line 1 column 18"},
        {R"(["text",1,"\ud800\u0041"])", "invalid UTF-16 surrogate in \\u escape"},
        {R"(["text",1,"\udc00"])", "invalid UTF-16 surrogate in \\u escape"},
        {"{\"type\":\"session_end\",\n\"seq\":3,\n  \"token\":\"t\x01\"}",
         "control character in string (it must be escaped) at line 3 column 13"},
        {"{\"type\":\"session_end\",\"seq\":3,\"token\":\"t\xff\"}",
         "invalid UTF-8 in string at line 1 column 41"},
        {"{\"type\":\"session_end\",\"seq\":3,\"token\":\"t\",\"x\":\"\xc3\x28\"}",
         "invalid UTF-8 in string"},
        {"{\"type\":\"session_end\",\"seq\":3,\"token\":\"t\",\"\xed\xa0\x80\":1}",
         "invalid UTF-8 in string"},
        {R"({"type":"session_end","seq":3,"token":"t","x":[1,2,)", "unexpected end of input"},
        {R"({"type":"session_end","seq":3,"token":"t)", "unexpected end of input"},
        {R"({"type":"session_end","seq":3,"token":"t",/*c*/"x":1})",
         "expected a member name, found '/'"},
    };
    for (const auto& c : cases) {
        const std::string error = decode_error(c.json);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << "\n  got: " << error;
    }
}

// A fault in a member that comes before "type" counts once the type shows it is a field.
TEST(DecodeInbound, FaultsBeforeTheTypeAreReportedWhereTheyAre) {
    EXPECT_EQ(decode_error(R"({"seq":-1,"type":"session_end","token":"t"})"),
              "\"seq\" must be an unsigned 32-bit integer, found the negative number -1 at line 1 "
              "column 10");
    EXPECT_EQ(
        decode_error(R"({"pressed_keys":["a",{"b":2}],"seq":"x","type":"state_sync","mods":0})"),
        "\"pressed_keys\": the member of {\"<name>\": null} must be null, found the number 2 at "
        "line 1 column 28");
    // The same members are skipped when the request does not take them.
    EXPECT_EQ(decoded(R"({"pressed_keys":["a",{"b":2}],"type":"session_end","seq":3,"token":"t"})"),
              Inbound(inbound::SessionEnd{3, "t"}));
}

// Values quoted in a fault are cut short, between characters, so the text stays valid UTF-8.
TEST(DecodeInbound, LongValuesAreCutInFaults) {
    std::string name = "a";
    for (int i = 0; i < 30; ++i) name += "\xc3\xa9";  // byte 40 is inside a character
    std::string cut = "a";
    for (int i = 0; i < 19; ++i) cut += "\xc3\xa9";
    EXPECT_NE(
        decode_error(R"({"type":")" + name + R"("})").find("type \"" + cut + "...\", expected"),
        std::string::npos);
}

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A hostile frame of nested arrays must be refused, not recursed into until the stack ends.
TEST(DecodeInbound, NestingIsLimited) {
    const std::string head = R"({"type":"session_end","seq":3,"token":"t","skipped":)";
    // The message object is the first level.
    EXPECT_EQ(decoded(head + nested(MAX_JSON_DEPTH - 1) + "}"),
              Inbound(inbound::SessionEnd{3, "t"}));
    EXPECT_EQ(decode_error(head + nested(MAX_JSON_DEPTH) + "}"),
              "nesting deeper than 128 levels at line 1 column " +
                  std::to_string(head.size() + MAX_JSON_DEPTH));
    const std::string hostile = head + std::string(1048576 - head.size(), '[');
    EXPECT_NE(decode_error(hostile).find("nesting deeper than 128 levels"), std::string::npos);
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += R"({"a":)";
        return text;
    }();
    EXPECT_NE(decode_error(R"(["session_end",3,"t",)" + objects).find("nesting deeper"),
              std::string::npos);
}

}  // namespace
}  // namespace zv
