#pragma once
// Query strings and form bodies. Everything outside the unreserved set
// (letters, digits, "-", ".", "_", "~") is percent-encoded, so a blank is
// "%20" and a "+" is "%2B": servers read a bare "+" as a blank.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_intake {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

std::string percentEncoded(std::string_view text);

// "name=value" pairs joined by "&", in the given order.
std::string queryString(const QueryItems& items);

}  // namespace mail_intake
