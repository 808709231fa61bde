#pragma once
// The text a failure leaves in the journal and in results: the error's own
// description.
#include <exception>
#include <string>

#include "document_filing/filing_result.hpp"
#include "support/error.hpp"

namespace document_filing {

inline std::string failureText(const std::exception& error) {
    if (const auto* known = dynamic_cast<const support::Error*>(&error)) return known->description();
    return error.what();
}

inline std::string failureText(const std::exception_ptr& cause) {
    if (!cause) return "Unknown error";
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& error) {
        return failureText(error);
    } catch (...) {
        return "Unknown error";
    }
}

inline std::string currentFailureText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return failureText(error);
    } catch (...) {
        return "Unknown error";
    }
}

// What an entry point answers when its body threw: failed, with the error.
inline FilingResult currentFailureResult(const support::UUID& operationID) {
    FilingResult result{operationID, FilingOperationState::failed, currentFailureText()};
    result.cause = std::current_exception();
    return result;
}

}  // namespace document_filing
