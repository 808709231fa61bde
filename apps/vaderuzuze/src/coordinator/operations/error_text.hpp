#pragma once
// The texts the coordinator shows for a failure and for a count.
#include <exception>
#include <string>

namespace vaderuzuze {

// The error's own description, as it follows a German prefix in the status
// line: the fixed text of the project's errors, the library's sentence for
// a failure of its database (database_failure_sentence.hpp), the errno
// text of a system error, and a fixed text for anything else (English
// what() texts of other exceptions stay out of the user's sight).
std::string localizedDescription(const std::exception_ptr& error);
std::string localizedDescription(const std::exception& error);

// A count as plain decimal digits, independent of the process locale.
std::string decimalText(long long value);

}  // namespace vaderuzuze
