// Exact lookup of short names (member names, type names, enumeration values): open addressing
// on a hash of length, first and last byte, then a compare by a few word loads. Built once, then
// read-only and safe to share between threads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zv::json_names {

template <std::size_t BUCKETS>
class NameIndex {
    static_assert((BUCKETS & (BUCKETS - 1)) == 0, "a power of two");

public:
    static constexpr std::size_t MAX_NAME = 24;

    // `name` must outlive the index (the tables use literals); keep the number of names well
    // below BUCKETS, each at most MAX_NAME bytes.
    constexpr void add(std::string_view name, std::uint8_t value) {
        std::size_t i = hash(name);
        while (entries_[i].length != 0) i = (i + 1) & (BUCKETS - 1);
        entries_[i] = Entry{name.data(), static_cast<std::uint8_t>(name.size()), value};
    }

    // Picks a hash multiplier under which the names land in distinct buckets where one is
    // found quickly, then adds them, value i for names[i]. Lookups stay exact either way.
    template <class Names>
    constexpr void add_all(const Names& names) {
        for (std::uint64_t attempt = 0; attempt < 512; ++attempt) {
            multiplier_ = 0x9E3779B97F4A7C15ull + attempt * 0x2545F4914F6CDD1Eull;
            bool used[BUCKETS] = {};
            bool distinct = true;
            for (std::string_view name : names) {
                const std::size_t i = hash(name);
                distinct = distinct && !used[i];
                used[i] = true;
            }
            if (distinct) break;
        }
        std::uint8_t value = 0;
        for (std::string_view name : names) add(name, value++);
    }

    // The value added under `name`, or -1.
    [[gnu::always_inline]] int find(std::string_view name) const {
        if (name.empty() || name.size() > MAX_NAME) return -1;
        for (std::size_t i = hash(name);; i = (i + 1) & (BUCKETS - 1)) {
            const Entry& entry = entries_[i];
            if (entry.length == 0) return -1;
            if (entry.length == name.size() && same_bytes(entry.name, name.data(), name.size())) {
                return entry.value;
            }
        }
    }

private:
    struct Entry {
        const char* name = nullptr;
        std::uint8_t length = 0;  // 0: free
        std::uint8_t value = 0;
    };

    static constexpr unsigned BITS = std::countr_zero(BUCKETS);

    constexpr std::size_t hash(std::string_view name) const {
        const auto at = [&](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(name[i])};
        };
        const std::size_t n = name.size();
        const std::uint64_t key = n | at(0) << 8 | at(n - 1) << 16;
        return static_cast<std::size_t>((key * multiplier_) >> (64 - BITS));
    }

    template <class T>
    static T load(const char* p) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }

    // Equal bytes of two texts of length n (1..24), by a few overlapping word loads.
    static bool same_bytes(const char* a, const char* b, std::size_t n) {
        if (n >= 8) {
            if (load<std::uint64_t>(a) != load<std::uint64_t>(b)) return false;
            if (n > 16 && load<std::uint64_t>(a + 8) != load<std::uint64_t>(b + 8)) return false;
            return load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
        }
        if (n >= 4) {
            return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                   load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
        }
        return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
    }

    std::uint64_t multiplier_ = 0x9E3779B97F4A7C15ull;
    Entry entries_[BUCKETS] = {};
};

template <std::size_t BUCKETS, std::size_t N>
constexpr NameIndex<BUCKETS> index_of(const std::string_view (&names)[N]) {
    NameIndex<BUCKETS> index;
    index.add_all(names);
    return index;
}

}  // namespace zv::json_names
