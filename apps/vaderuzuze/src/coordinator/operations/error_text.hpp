#pragma once
// The texts the coordinator shows for a failure and for a count.
#include <exception>
#include <string>

namespace vaderuzuze {

// The error's own description, as it follows a German prefix in the status
// line: the fixed text of the project's errors, what() of any other
// exception, and a fixed text for anything that is no exception at all.
std::string localizedDescription(const std::exception_ptr& error);
std::string localizedDescription(const std::exception& error);

// A count as plain decimal digits, independent of the process locale.
std::string decimalText(long long value);

}  // namespace vaderuzuze
