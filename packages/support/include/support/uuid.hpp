#pragma once
// Identifiers of operations, steps and records. The text form is always the
// upper-case 8-4-4-4-12 form: sibling file names and key columns use it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class UUID {
public:
    UUID() = default;  // all zero
    static UUID random();  // version 4 from the system's secure random source
    // Accepts either case, only the hyphenated 36-character form.
    static std::optional<UUID> parse(std::string_view text);
    std::string text() const;

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace support
