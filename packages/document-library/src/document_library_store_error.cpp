/*
 * Builds the errors that the library store reports, one factory per case. Each factory supplies a
 * readable message and, where there is one, the offending value kept separate from it. All of them
 * go through the one constructor, which passes domain, numeric code and message to support::Error.
 */
#include "document_library/document_library_store_error.hpp"

namespace document_library {

DocumentLibraryStoreError::DocumentLibraryStoreError(Case errorCase, std::string carried,
                                                     std::string message)
    : support::Error(std::string(kDocumentLibraryStoreErrorDomain), static_cast<int>(errorCase),
                     std::move(message)),
      case_(errorCase),
      carried_(std::move(carried)) {}

DocumentLibraryStoreError DocumentLibraryStoreError::sourceURLAlreadyExists(const support::FileURL& url) {
    return {Case::sourceURLAlreadyExists, url.absoluteString(),
            "A library item already uses " + url.path()};
}

DocumentLibraryStoreError DocumentLibraryStoreError::invalidAnalysisAttemptDay(std::string day) {
    // Copies day into the message before day is moved. The braced return evaluates left to right,
    // so text built inside it after the move could read an emptied string.
    std::string message = "Analysis attempt day is invalid: " + day;
    return {Case::invalidAnalysisAttemptDay, std::move(day), std::move(message)};
}

DocumentLibraryStoreError DocumentLibraryStoreError::invalidAnalysisAttemptCounter(std::string storedValue) {
    std::string message = "Analysis attempt counter is invalid: " + storedValue;
    return {Case::invalidAnalysisAttemptCounter, std::move(storedValue), std::move(message)};
}

DocumentLibraryStoreError DocumentLibraryStoreError::invalidAnalysisRequestKey() {
    return {Case::invalidAnalysisRequestKey, {}, "Analysis request key is invalid"};
}

}  // namespace document_library
