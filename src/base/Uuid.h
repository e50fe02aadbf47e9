#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace clatterly {

// A 128-bit identifier. Parsed from the 8-4-4-4-12 hexadecimal form in either letter case;
// always printed in canonical upper case, the form stored and shown everywhere.
struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);
    static Uuid random();  // version 4

    std::string toString() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace clatterly

template <>
struct std::hash<clatterly::Uuid> {
    size_t operator()(const clatterly::Uuid& uuid) const noexcept {
        uint64_t hi = 0;
        uint64_t lo = 0;
        for (int i = 0; i < 8; ++i) {
            hi = (hi << 8) | uuid.bytes[i];
            lo = (lo << 8) | uuid.bytes[8 + i];
        }
        return std::hash<uint64_t>{}(hi ^ (lo * 0x9e3779b97f4a7c15ULL));
    }
};
