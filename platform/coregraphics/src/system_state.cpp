// What the system knows beyond events and displays: Secure Event Input, the modifier state,
// and the user's preferences of the global domain.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "objects.h"

using zv::cg::world;
using zv::cg::WorldState;

namespace {

// A constant: leaked, and never released however often it is.
ZvCFString& any_application() {
    static ZvCFString* const S = [] {
        auto* s = new ZvCFString;
        s->text = "kCFPreferencesAnyApplication";
        s->references = std::numeric_limits<long>::max() / 2;
        return s;
    }();
    return *S;
}

// Type ids of the objects a preference may be.
constexpr CFTypeID STRING_TYPE = 7;
constexpr CFTypeID NUMBER_TYPE = 22;
constexpr CFTypeID OTHER_TYPE = 1;

}  // namespace

extern "C" {

const CFStringRef kCFPreferencesAnyApplication = &any_application();

Boolean IsSecureEventInputEnabled(void) {
    return world().secure_input.load() ? 1 : 0;
}

CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    return zv::cg::system_flags(w);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    if (cf == nullptr) zv::cg::fatal("CFGetTypeID(NULL)");
    const auto* object = static_cast<const zv::cg::Object*>(cf);
    if (dynamic_cast<const ZvCFNumber*>(object) != nullptr) return NUMBER_TYPE;
    if (dynamic_cast<const ZvCFString*>(object) != nullptr) return STRING_TYPE;
    return OTHER_TYPE;
}

CFTypeID CFNumberGetTypeID(void) {
    return NUMBER_TYPE;
}

CFTypeID CFStringGetTypeID(void) {
    return STRING_TYPE;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    if (number == nullptr || valuePtr == nullptr) zv::cg::fatal("CFNumberGetValue(NULL)");
    const double v = number->value;
    if (theType == kCFNumberDoubleType) {
        *static_cast<double*>(valuePtr) = v;
        return 1;
    }
    if (theType == kCFNumberSInt64Type) {
        const double t = std::trunc(v);
        const bool fits = t >= -9.2e18 && t <= 9.2e18;
        *static_cast<std::int64_t*>(valuePtr) = fits ? static_cast<std::int64_t>(t) : 0;
        return fits && t == v ? 1 : 0;
    }
    return 0;
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    if (key == nullptr || applicationID == nullptr) return nullptr;
    // Only the global domain holds anything in this world.
    if (applicationID->text != any_application().text) return nullptr;
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    const auto found = std::find_if(w.preferences.begin(), w.preferences.end(),
                                    [&](const auto& p) { return p.first == key->text; });
    if (found == w.preferences.end()) return nullptr;
    if (const auto* text = std::get_if<std::string>(&found->second)) {
        auto* string = new ZvCFString;
        string->text = *text;
        return string;
    }
    auto* number = new ZvCFNumber;
    number->value = std::get<double>(found->second);
    return number;
}

double CFStringGetDoubleValue(CFStringRef str) {
    if (str == nullptr) zv::cg::fatal("CFStringGetDoubleValue(NULL)");
    // The process keeps the C locale (it never calls setlocale), so strtod reads a decimal
    // point, as CoreFoundation does whatever the user's locale.
    const char* begin = str->text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    return end == begin ? 0.0 : value;
}

}  // extern "C"

namespace zv::cgworld {

void set_secure_input(bool on) {
    world().secure_input.store(on);
}

bool caps_lock() {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    return w.caps_lock;
}

void set_preference(const std::string& key, std::optional<double> value) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    std::erase_if(w.preferences, [&](const auto& p) { return p.first == key; });
    if (value) w.preferences.emplace_back(key, *value);
}

void set_preference_text(const std::string& key, const std::string& text) {
    WorldState& w = world();
    std::lock_guard guard(w.lock);
    std::erase_if(w.preferences, [&](const auto& p) { return p.first == key; });
    w.preferences.emplace_back(key, text);
}

void set_app_reads_key_codes(bool on) {
    WorldState& w = world();
    std::unique_lock guard(w.lock);
    cg::settle(w, guard);
    w.app.reads_key_codes = on;
}

}  // namespace zv::cgworld
