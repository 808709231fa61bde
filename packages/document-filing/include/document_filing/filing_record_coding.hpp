#pragma once
// The coded (JSON) form of the journal records: keys are the field names,
// states and kinds their raw texts, optional fields written only when
// present. Decoding requires every other key and fails with a DecodingError.
#include "document_filing/filing_records.hpp"
#include "support/json.hpp"

namespace document_filing {

support::Json encodeFilingOperation(const FilingOperation& operation);
support::Json encodeFilingStep(const FilingStep& step);

// Decoders keep stored URLs as they are.
FilingOperation decodeFilingOperation(const support::Json& object);
FilingStep decodeFilingStep(const support::Json& object);

}  // namespace document_filing
