// Any bytes into the JSON reader. What it accepts must write back to a text
// that reads as an equal value, and copies must compare equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codex_inference/json_value.hpp"
#include "support/error.hpp"

using codex_inference::JSONValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JSONValue value;
    try {
        value = codex_inference::decodeJSON(text);
    } catch (const support::DecodingError&) {
        return 0;
    }
    const std::string written = codex_inference::encodeJSON(value);
    const JSONValue readBack = codex_inference::decodeJSON(written);
    if (!(readBack == value)) std::abort();
    if (codex_inference::encodeJSON(readBack) != written) std::abort();
    const JSONValue copy = value;
    if (!(copy == value)) std::abort();
    return 0;
}
