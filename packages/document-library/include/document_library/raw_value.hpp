#pragma once
// The library's enumerations are coded by their raw text, which equals the
// case name. Each enumeration declares its `rawValue` overload and its
// specialization of `fromRawValue` beside its type; any other text, in any
// other letter case, has no value.
#include <optional>
#include <string_view>

namespace document_library {

template <typename Enum>
std::optional<Enum> fromRawValue(std::string_view raw);

}  // namespace document_library
