#include "protocol/message_fields.h"

#include <cmath>
#include <limits>

#include "protocol/decode_faults.h"
#include "protocol/number_text.h"

namespace zv {
namespace {

namespace faults = decode_faults;
using request_schema::bit;

// The correctly rounded value of a JSON number's text; false when it is out of range.
// `approx` is the reader's own conversion, which tells overflow from underflow.
bool to_double(std::string_view text, double approx, double& out) {
    const NumberParse parsed = parse_number(text, out);
    if (parsed == NumberParse::OutOfRange) {
        if (std::isinf(approx) || std::fabs(approx) > 1.0) return false;
        out = text.front() == '-' ? -0.0 : 0.0;  // underflow reads as zero
        return true;
    }
    return parsed == NumberParse::Ok && std::isfinite(out);
}

}  // namespace

MessageFields::Member MessageFields::member(std::string_view name) {
    const auto found = request_schema::field_by_name(name);
    if (!found || (known() && !(info().mask & bit(*found)))) return Member::Skip;
    target_ = static_cast<std::uint8_t>(*found);
    if (seen_ & bit(*found)) {
        if (known()) return Member::Duplicate;
        deferred_ |= bit(*found);
        return Member::Deferred;
    }
    seen_ |= bit(*found);
    return Member::Take;
}

MessageFields::Member MessageFields::type_member() {
    if (type_seen_) return Member::Duplicate;
    target_ = TYPE_TARGET;
    return Member::Take;
}

MessageFields::Type MessageFields::take_type(std::string_view name, bool array_form) {
    const auto found = request_schema::message_by_type(name);
    if (!found) return Type::Unknown;
    type_seen_ = true;
    message_ = *found;
    if (deferred_ & info().mask) return Type::Retry;
    if (array_form) {
        element_ = 1;
        next_element_target();
    }
    return Type::Taken;
}

bool MessageFields::next_element() {
    if (!known()) return true;
    ++element_;
    return next_element_target();
}

bool MessageFields::next_element_target() {
    const std::size_t position = element_ - 1;
    if (position >= info().count) return false;
    target_ = static_cast<std::uint8_t>(info().fields[position]);
    seen_ |= bit(field());
    return true;
}

MessageFields::Fault MessageFields::put_unsigned(std::uint64_t value, std::string_view text) {
    if (kind() == Kind::U32 && value > std::numeric_limits<std::uint32_t>::max()) {
        return faults::out_of_range(field(), text);
    }
    integer_[slot()] = value;
    return std::nullopt;
}

MessageFields::Fault MessageFields::put_int64(std::int64_t value, std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    switch (kind()) {
        case Kind::U32:
        case Kind::U64:
            if (negative) return faults::negative(field(), text);
            return put_unsigned(static_cast<std::uint64_t>(value), text);
        case Kind::I32:
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                return faults::out_of_range(field(), text);
            }
            integer_[slot()] = static_cast<std::uint64_t>(value);
            return std::nullopt;
        default:  // F64
            real_[slot()] = value == 0 && negative ? -0.0 : static_cast<double>(value);
            return std::nullopt;
    }
}

MessageFields::Fault MessageFields::put_uint64(std::uint64_t value, std::string_view text) {
    switch (kind()) {
        case Kind::U32:
        case Kind::U64:
            return put_unsigned(value, text);
        case Kind::I32:
            return faults::out_of_range(field(), text);
        default:  // F64
            real_[slot()] = static_cast<double>(value);
            return std::nullopt;
    }
}

MessageFields::Fault MessageFields::put_double(double approx, std::string_view text) {
    if (kind() != Kind::F64) {
        // Integers too large for 64 bits arrive here as well.
        if (text.find_first_of(".eE") == std::string_view::npos) {
            return faults::out_of_range(field(), text);
        }
        return faults::not_an_integer(field(), text);
    }
    // The reader's own conversion can be off by an ulp or two.
    double exact = 0.0;
    if (!to_double(text, approx, exact)) return faults::out_of_range(field(), text);
    real_[slot()] = exact;
    return std::nullopt;
}

MessageFields::Fault MessageFields::finish_object(Inbound& out) {
    if (!type_seen_) return faults::missing_type();
    if ((seen_ & info().required_mask) != info().required_mask) {
        for (std::size_t i = 0; i < info().required; ++i) {
            if (!(seen_ & bit(info().fields[i])))
                return faults::missing_field(info().fields[i], info());
        }
    }
    if (!(seen_ & bit(Field::LockInput))) integer_[slot(Field::LockInput)] = 1;
    build(out);
    return std::nullopt;
}

MessageFields::Fault MessageFields::finish_array(Inbound& out, bool too_many) {
    if (!type_seen_) return faults::array_without_type();
    const std::size_t values = element_ - 1;
    if (too_many || values < info().required) return faults::array_length(info(), values, too_many);
    if (values < info().count) integer_[slot(Field::LockInput)] = 1;
    build(out);
    return std::nullopt;
}

void MessageFields::build(Inbound& out) {
    const std::uint32_t seq = u32(Field::Seq);
    const double x = real_[slot(Field::X)];
    const double y = real_[slot(Field::Y)];
    const ModMask mods = u32(Field::Mods);
    const auto take = [&](Field field) { return std::move(text_[slot(field)]); };
    switch (message_) {
        case 0:
            out.emplace<inbound::Hello>(inbound::Hello{
                seq, u32(Field::Proto), take(Field::HelperVersion), take(Field::Platform)});
            break;
        case 1:
            out.emplace<inbound::SessionStart>(inbound::SessionStart{
                seq, take(Field::SessionId), take(Field::Token), integer_[slot(Field::DisplayId)],
                integer_[slot(Field::LockInput)] != 0});
            break;
        case 2:
            out.emplace<inbound::SessionHeartbeat>(
                inbound::SessionHeartbeat{seq, take(Field::Token)});
            break;
        case 3:
            out.emplace<inbound::SessionEnd>(inbound::SessionEnd{seq, take(Field::Token)});
            break;
        case 4:
            out.emplace<inbound::MouseMove>(inbound::MouseMove{seq, x, y, mods});
            break;
        case 5:
            out.emplace<inbound::MouseButton>(
                inbound::MouseButton{seq, static_cast<zv::MouseButton>(u32(Field::Button)),
                                     static_cast<ButtonAction>(u32(Field::Action)), x, y, mods});
            break;
        case 6:
            out.emplace<inbound::Wheel>(
                inbound::Wheel{seq, static_cast<WheelDirection>(u32(Field::Direction)),
                               static_cast<std::int32_t>(u32(Field::Notches)), x, y, mods});
            break;
        case 7:
            out.emplace<inbound::KeyDown>(
                inbound::KeyDown{seq, static_cast<Key>(u32(Field::Key)), mods});
            break;
        case 8:
            out.emplace<inbound::KeyUp>(
                inbound::KeyUp{seq, static_cast<Key>(u32(Field::Key)), mods});
            break;
        case 9:
            out.emplace<inbound::Text>(inbound::Text{seq, take(Field::Chars)});
            break;
        default:
            out.emplace<inbound::StateSync>(inbound::StateSync{seq, std::move(keys_), mods});
            break;
    }
}

}  // namespace zv
