#pragma once
// The library store's own failures; database and decoding errors reach the
// caller as they are.
#include <string>

#include "support/error.hpp"
#include "support/file_url.hpp"

namespace document_library {

inline constexpr std::string_view kDocumentLibraryStoreErrorDomain =
    "DocumentLibrary.DocumentLibraryStoreError";

class DocumentLibraryStoreError : public support::Error {
public:
    enum class Case {
        sourceURLAlreadyExists = 0,
        invalidAnalysisAttemptDay = 1,
        invalidAnalysisAttemptCounter = 2,
        invalidAnalysisRequestKey = 3,
    };

    static DocumentLibraryStoreError sourceURLAlreadyExists(const support::FileURL& url);
    static DocumentLibraryStoreError invalidAnalysisAttemptDay(std::string day);
    static DocumentLibraryStoreError invalidAnalysisAttemptCounter(std::string storedValue);
    static DocumentLibraryStoreError invalidAnalysisRequestKey();

    Case errorCase() const noexcept { return case_; }
    // The URL's text for sourceURLAlreadyExists, the text passed or stored
    // for the two analysis cases, empty otherwise.
    const std::string& carriedValue() const noexcept { return carried_; }

    friend bool operator==(const DocumentLibraryStoreError& a, const DocumentLibraryStoreError& b) {
        return a.case_ == b.case_ && a.carried_ == b.carried_;
    }

private:
    DocumentLibraryStoreError(Case errorCase, std::string carried, std::string message);

    Case case_;
    std::string carried_;
};

}  // namespace document_library
