#include "coordinator/operations/error_text.hpp"

#include <charconv>
#include <system_error>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "support/error.hpp"

namespace vaderuzuze {

std::string localizedDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return localizedDescription(thrown);
    } catch (...) {
        return std::string(support::unknownFailureDescription());
    }
}

// The project's errors carry a fixed German description. The texts of
// other exceptions (the standard library's, a third-party library's) are
// English and never reach the user: a system error is described by its
// errno value, anything else by the fixed text for an unknown failure.
// The database layer's errors keep SQLite's English message for the
// journals that store it; the user reads the library's sentence instead
// (the coordinator's one database is the library).
std::string localizedDescription(const std::exception& error) {
    if (std::optional<std::string> database = databaseFailureSentence(error)) return *database;
    if (const auto* own = dynamic_cast<const support::Error*>(&error)) return own->description();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_code& code = system->code();
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            return support::errnoDescription(code.value());
    }
    return std::string(support::unknownFailureDescription());
}

std::string decimalText(long long value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

}  // namespace vaderuzuze
