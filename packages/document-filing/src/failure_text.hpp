#pragma once
// The text a failure leaves in the journal and in results: the error's own
// description.
#include <exception>
#include <string>

#include "support/error.hpp"

namespace document_filing {

inline std::string failureText(const std::exception& error) {
    if (const auto* known = dynamic_cast<const support::Error*>(&error)) return known->description();
    return error.what();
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

}  // namespace document_filing
