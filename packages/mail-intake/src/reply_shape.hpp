#pragma once
// A look at a reply's JSON before it is built into a value.
#include <cstddef>
#include <string_view>

namespace mail_intake {

// The most members one JSON object of a reply may have. Google's objects
// have a dozen at most; the JSON library finds a key in an object by a
// linear search, so building an object of n members costs n squared, and
// a 16 MiB reply of one object with a million distinct keys would keep the
// intake busy for an hour.
inline constexpr std::size_t kMaximumObjectMembers = 1024;

// Well-formed JSON whose objects stay within the member limit. Depth is not
// limited here: the reply models are built and walked without recursion.
bool hasDecodableShape(std::string_view text);

}  // namespace mail_intake
