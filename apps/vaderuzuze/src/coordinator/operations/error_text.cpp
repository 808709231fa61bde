#include "coordinator/operations/error_text.hpp"

#include <charconv>

#include "support/error.hpp"

namespace vaderuzuze {

std::string localizedDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const support::Error& own) {
        return own.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return std::string(support::unknownFailureDescription());
    }
}

// The project's errors answer what() with their fixed description.
std::string localizedDescription(const std::exception& error) { return error.what(); }

std::string decimalText(long long value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

}  // namespace vaderuzuze
