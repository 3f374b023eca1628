// The representative requests of the protocol benchmarks, and the JSON reader's bare validation
// of a body (its push parser with a handler that does nothing, same options as the decoder).
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <limits>
#include <string>

#include "protocol/request_decoder.h"

namespace zv::bench {

struct NullHandler {
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    using ErrorCode = boost::json::error_code;
    using StringView = boost::json::string_view;
    bool on_document_begin(ErrorCode&) { return true; }
    bool on_document_end(ErrorCode&) { return true; }
    bool on_array_begin(ErrorCode&) { return true; }
    bool on_array_end(std::size_t, ErrorCode&) { return true; }
    bool on_object_begin(ErrorCode&) { return true; }
    bool on_object_end(std::size_t, ErrorCode&) { return true; }
    bool on_string_part(StringView, std::size_t, ErrorCode&) { return true; }
    bool on_string(StringView, std::size_t, ErrorCode&) { return true; }
    bool on_key_part(StringView, std::size_t, ErrorCode&) { return true; }
    bool on_key(StringView, std::size_t, ErrorCode&) { return true; }
    bool on_number_part(StringView, ErrorCode&) { return true; }
    bool on_int64(std::int64_t, StringView, ErrorCode&) { return true; }
    bool on_uint64(std::uint64_t, StringView, ErrorCode&) { return true; }
    bool on_double(double, StringView, ErrorCode&) { return true; }
    bool on_bool(bool, ErrorCode&) { return true; }
    bool on_null(ErrorCode&) { return true; }
    bool on_comment_part(StringView, ErrorCode&) { return true; }
    bool on_comment(StringView, ErrorCode&) { return true; }
};

// Whether `body` is one valid JSON value with only whitespace around it.
inline bool validate(const std::string& body) {
    boost::json::parse_options options;
    options.max_depth = MAX_JSON_DEPTH;
    boost::json::basic_parser<NullHandler> parser(options);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    return !ec && used == body.size();
}

inline const std::string MOUSE_MOVE =
    R"({"type":"mouse_move","seq":1042,"x":0.4817,"y":0.73125,"mods":0})";
inline const std::string MOUSE_BUTTON =
    R"({"type":"mouse_button","seq":1043,"button":"left","action":"down","x":0.4817,"y":0.73125,"mods":0})";
inline const std::string KEY_DOWN = R"({"type":"key_down","seq":1044,"key":"a","mods":4})";
inline const std::string STATE_SYNC =
    R"({"type":"state_sync","seq":1045,"pressed_keys":["ctrl","shift","a","s","d","f","arrow_up","f5","space","7"],"mods":5})";
inline const std::string TEXT_64K = [] {
    std::string chars;
    while (chars.size() < 65536) chars += "The quick brown fox jumps over the lazy dog. ";
    chars.resize(65536);
    return R"({"type":"text","seq":1046,"chars":")" + chars + R"("})";
}();

struct Sample {
    const char* name;
    const std::string* body;
};
inline const Sample SAMPLES[] = {
    {"mouse_move", &MOUSE_MOVE},         {"mouse_button", &MOUSE_BUTTON}, {"key_down", &KEY_DOWN},
    {"state_sync_10_keys", &STATE_SYNC}, {"text_64k", &TEXT_64K},
};

}  // namespace zv::bench
