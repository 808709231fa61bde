#include "document_workflow/invoice_intake.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "document_workflow/document_scan.hpp"
#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "invoice_file_names.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::InvoiceIntake {

namespace {

struct Product {
    std::string_view issuerKey;
    std::string_view pattern;  // searched in the lowercased text
    std::string_view label;    // goes into the name as written
};

// The bracket holds a hyphen-minus, an en dash and an em dash.
constexpr std::array<Product, 7> kProducts = {{
    {"anthropic", "\\bmax\\s+plan\\s*[-\u2013\u2014]\\s*5\\s*x\\b", "claude max 5x"},
    {"anthropic", "\\bmax\\s+plan\\s*[-\u2013\u2014]\\s*20\\s*x\\b", "claude max 20x"},
    {"anthropic", "\\bclaude pro\\b", "claude pro"},
    {"github", "\\bgithub developer plan\\b", "Developer Plan"},
    {"github", "\\bgithub copilot\\b", "Copilot"},
    {"openai", "\\bchatgpt plus\\b", "ChatGPT Plus"},
    {"openai", "\\bchatgpt pro\\b", "ChatGPT Pro"},
}};

const support::Regex& productPattern(std::size_t index) {
    static const std::array<std::unique_ptr<support::Regex>, kProducts.size()> compiled = [] {
        std::array<std::unique_ptr<support::Regex>, kProducts.size()> rows;
        for (std::size_t i = 0; i < kProducts.size(); ++i) rows[i] = std::make_unique<support::Regex>(kProducts[i].pattern);
        return rows;
    }();
    return *compiled[index];
}

// A receipt whose five column headings stand on lines of their own,
// followed by the five values in the same order.
const support::Regex& githubReceiptLayout() {
    static const support::Regex pattern(
        R"((?m)^Invoice #\s*\nInvoice Date\s*\nTerms\s*\nDue Date\s*\nCurrency\s*\nINV\d+\s*\n)"
        R"(([A-Za-z]+ \d{1,2}, \d{4})\s*\nDue Upon Receipt\s*\n[A-Za-z]+ \d{1,2}, \d{4}\s*\n[A-Z]{3}\b)");
    return pattern;
}

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::string_view kDateMissing = "Rechnungsdatum fehlt oder ist mehrdeutig.";

std::vector<std::string> invoiceDates(const support::RegexSubject& text, const std::optional<std::string>& issuerKey) {
    std::vector<std::string> dates = InvoiceDateEvidence::dates(text);
    const std::vector<std::string> layout = InvoiceLayoutDates::dates(text, issuerKey);
    dates.insert(dates.end(), layout.begin(), layout.end());
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

    // The receipt layout is only a fallback: a labelled date wins.
    if (issuerKey == "github" && dates.empty()) {
        if (const auto receipt = githubReceiptLayout().find(text))
            dates = InvoiceDateEvidence::dates("Invoice Date: " + receipt->group(1).value_or(""));
    }
    return dates;
}

// The user's own spelling of the issuer wins over the label once at least
// three earlier invoices agree on it and none spells it otherwise.
std::string issuerName(const std::string& key, const std::string& label, const std::vector<std::string>& references) {
    std::map<std::string, int> forms;
    for (const auto& reference : references) {
        const auto issuerPart = invoice_file_names::issuerPart(reference);
        if (issuerPart && support::lowercased(*issuerPart) == key) ++forms[*issuerPart];
    }
    if (forms.size() == 1 && forms.begin()->second >= 3) return forms.begin()->first;
    return label;
}

struct ProductMatch {
    std::string part;  // " - " and the label, or empty
    bool several = false;
};

ProductMatch product(const std::string& key, const support::RegexSubject& lowercasedText) {
    std::optional<std::size_t> found;
    int count = 0;
    for (std::size_t index = 0; index < kProducts.size(); ++index) {
        if (kProducts[index].issuerKey != key || !productPattern(index).contains(lowercasedText)) continue;
        found = index;
        ++count;
    }
    if (count == 1) return {" - " + std::string(kProducts[*found].label), false};
    return {"", count > 1};
}

}  // namespace

Suggestion suggest(std::string_view name, std::string_view text, const std::vector<std::string>& references) {
    // Every rule searches the same text, most of them its lowercased form:
    // both are prepared for the matcher once, not once per pattern.
    const support::RegexSubject subject(text);
    if (const auto indicator = InvoiceDocumentKind::creditIndicator(subject)) {
        return {std::string(name),
                "Gutschrift, Erstattung oder Storno erkannt (\u201E" + *indicator +
                    "\u201C): kein automatischer Namens- oder Ablagevorschlag. Bitte manuell prüfen.",
                true, false};
    }

    const std::string lowercased = support::lowercased(text);
    const support::RegexSubject lowercasedSubject(lowercased);
    const InvoiceIssuer::Evidence issuer = InvoiceIssuer::evidenceInLowercased(lowercasedSubject);
    const std::vector<std::string> dates = invoiceDates(subject, issuer.key);

    if (issuer.key && issuer.label && dates.size() == 1) {
        const std::string& date = dates.front();
        const std::string spelling = issuerName(*issuer.key, *issuer.label, references);
        const ProductMatch found = product(*issuer.key, lowercasedSubject);

        std::string reason = "Rechnungsdatum: " + date + std::string(kSeparator) + "Aussteller: " + *issuer.label;
        if (found.several) reason += std::string(kSeparator) + "Mehrere Produkte: bitte prüfen";
        if (spelling != *issuer.label) reason += std::string(kSeparator) + "Schreibweise aus deiner Ablage";
        reason += std::string(kSeparator) + "Vor Übernahme prüfen";
        return {DocumentScan::filename(date + " - " + spelling + found.part), reason, found.several, true};
    }

    std::string reason = "Bitte ergänzen: ";
    if (issuer.note) reason += *issuer.note;
    if (dates.size() != 1) {
        if (issuer.note) reason += ' ';
        reason += kDateMissing;
    }
    return {std::string(name), reason, true, true};
}

}  // namespace document_workflow::InvoiceIntake
