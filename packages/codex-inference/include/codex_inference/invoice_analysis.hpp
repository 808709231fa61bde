#pragma once
// The contract between the inbox's analysis workflow and any analysis back
// end: the request that goes in, the five invoice facts that come out, and
// the check that accepts a result only when every fact is quoted verbatim
// from the document text and has the form the contract prescribes. All
// sizes are UTF-8 bytes of the text exactly as given.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codex_inference {

struct InvoiceAnalysisRequest {
    // The document text the back end may read and quote.
    std::string text;
    // The only identifiers a result may name as its target.
    std::vector<std::string> allowedTargetIDs;

    // Throws InferenceError(invalidRequest) when the text is blank or longer
    // than 16,384 bytes, or the identifiers are more than 32, repeated, or
    // outside 1 to 128 bytes each. Texts that are not UTF-8 fail as well.
    void validate() const;
};

struct InvoiceFact {
    // The fact in the contract's form; empty when the document lacks it.
    std::string value;
    // A quote from the request text backing the value; empty exactly when
    // the value is.
    std::string evidence;

    // Texts compare as Unicode text (canonically equivalent forms are equal).
    friend bool operator==(const InvoiceFact& a, const InvoiceFact& b);
};

struct InvoiceAnalysis {
    enum class DocumentType { invoice, creditNote, unknown };

    DocumentType documentType = DocumentType::unknown;
    InvoiceFact issuer;
    InvoiceFact invoiceDate;    // value "yyyy-MM-dd"
    InvoiceFact invoiceNumber;
    InvoiceFact currency;       // one of eight codes, such as "EUR"
    InvoiceFact grossAmount;    // "-1234.50": up to 12 digits, a point, 2 digits
    std::optional<std::string> targetID;
    double confidence = 0;      // 0 to 1
    bool requiresReview = false;

    // The analysis itself, unchanged, when it answers the request; nothing
    // is trimmed, normalised or repaired. Throws InferenceError: the
    // request's invalidRequest, or invalidOutput for any broken rule.
    InvoiceAnalysis validated(const InvoiceAnalysisRequest& request) const;

    friend bool operator==(const InvoiceAnalysis& a, const InvoiceAnalysis& b);
};

std::string_view rawValue(InvoiceAnalysis::DocumentType type) noexcept;
std::optional<InvoiceAnalysis::DocumentType> documentTypeFromRawValue(std::string_view raw) noexcept;

}  // namespace codex_inference
