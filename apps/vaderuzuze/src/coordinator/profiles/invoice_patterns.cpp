#include "coordinator/profiles/invoice_patterns.hpp"

namespace vaderuzuze::InvoicePatterns {

// (?>[^\S\n\x0B\f\r\x{85}\x{2028}\x{2029}]*) is the blanks of one line and
// (?>[\s]*) any white space, each taken whole. Over a bracketed set the
// engine keeps one backtracking entry for the whole loop, where over \s* it
// keeps one per character.

const support::Regex& heading() {
    static const support::Regex pattern(
        R"((?im)^(?>[^\S\n\x0B\f\r\x{85}\x{2028}\x{2029}]*)(invoice|rechnung))"
        R"((?:(?>[\s]*)(?:number|no\.?|nr\.?|#|:|\d)|(?>[^\S\n\x0B\f\r\x{85}\x{2028}\x{2029}]*)$))");
    return pattern;
}

const support::Regex& recipientLabel() {
    static const support::Regex pattern(
        R"((?im)^(?>[^\S\n\x0B\f\r\x{85}\x{2028}\x{2029}]*)(?:bill(?:ed)? to|rechnungsempfänger|rechnung an))"
        R"((?>[\s]*):?)");
    return pattern;
}

const support::Regex& invoiceNumber() {
    static const support::Regex pattern(
        R"((?im)\b(?:invoice(?>[\s]*)(?:number|no\.?|#)|rechnungsnummer|rechnung(?>[\s]*)nr\.?))"
        R"((?>[\s]*):?(?>[\s]*)[A-Z0-9][A-Z0-9/-]{2,})");
    return pattern;
}

const support::Regex& total() {
    static const support::Regex pattern(
        R"((?im)\b(?:total|gesamtbetrag|rechnungsbetrag)\b[^\n]{0,40}(?<!\d)(?>[\d]+)[.,]\d{2})");
    return pattern;
}

}  // namespace vaderuzuze::InvoicePatterns
