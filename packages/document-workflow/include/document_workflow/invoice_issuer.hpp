#pragma once
// Who issued an invoice, judged from the document text alone. Only firm
// evidence names an issuer (its legal entity, or a sender block of a fixed
// shape); everything uncertain comes back as a German note for the user.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace support {
class RegexSubject;
}

namespace document_workflow::InvoiceIssuer {

struct Issuer {
    std::string_view key;    // lower case; names the issuer everywhere
    std::string_view label;  // display name
    std::optional<std::string_view> legalEntityPattern;
};

struct Platform {
    std::string_view label;
    std::string_view pattern;
};

// Table order decides the order of labels in the notes.
extern const std::array<Issuer, 8> issuers;
extern const std::array<Platform, 4> platforms;

// Either key and label are present and the note is absent, or the note
// alone is present.
struct Evidence {
    std::optional<std::string> key;
    std::optional<std::string> label;
    std::optional<std::string> note;

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

Evidence evidence(std::string_view text);
// The same on the text already lowercased (support::lowercased) and
// prepared once for several searches.
Evidence evidenceInLowercased(const support::RegexSubject& lowercasedText);

}  // namespace document_workflow::InvoiceIssuer
