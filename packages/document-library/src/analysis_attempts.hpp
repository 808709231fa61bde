#pragma once
// Keys and counter texts of the daily AI-analysis reservations in the
// library's metadata table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace document_library {

// "analysis-attempts-v1:" + day, for a day text of the form yyyy-MM-dd that
// names a real calendar day and reads back unchanged; otherwise throws
// DocumentLibraryStoreError::invalidAnalysisAttemptDay.
std::string analysisAttemptKey(std::string_view day);

// "analysis-request-v1:" + key for a key of 1 to 256 UTF-8 bytes; absent
// for no key; otherwise throws invalidAnalysisRequestKey.
std::optional<std::string> analysisRequestMarker(const std::optional<std::string>& requestKey);

// A stored counter: an optional sign and decimal digits, within 64 bits,
// not negative; otherwise throws invalidAnalysisAttemptCounter.
std::int64_t parseAnalysisAttemptCounter(std::string_view text);

}  // namespace document_library
