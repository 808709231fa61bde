/*
 * Works out which name to propose for a PDF, with the reasons, whether to preselect it and whether
 * a person must check it. inspect reads the file and passes its content to evaluate, which stops
 * early at a credit note. Otherwise the candidate comes from the product rule, the source
 * suggestion or the old name, in that order, and the date rule may then replace its date. Findings
 * collect along the way and form the reason; needsReview is only ever raised, and it blocks the
 * preselection.
 */
#include "document_workflow/naming_review.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/source_naming.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::size_t kDateCharacters = 10;  // yyyy-MM-dd
constexpr std::size_t kMaximumEvidence = 4;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The first user-perceived characters, and the rest after them.
std::string leadingCharacters(std::string_view text, std::size_t count) {
    // Counting clusters instead of bytes keeps an umlaut or a combined character whole. A shorter
    // text is returned complete.
    const auto clusters = support::graphemeClusters(text);
    std::string prefix;
    for (std::size_t i = 0; i < std::min(count, clusters.size()); ++i) prefix += clusters[i];
    return prefix;
}

std::string droppingLeadingCharacters(std::string_view text, std::size_t count) {
    // The prefix consists of the text's own clusters, so its length in bytes is the place to cut.
    return std::string(text.substr(leadingCharacters(text, count).size()));
}

bool startsWithDate(std::string_view name) {
    // The separator is part of the test, so dropping ten characters from such a name leaves a rest
    // that begins with " - ".
    static const support::Regex datedName(R"(^\d{4}-\d{2}-\d{2} - )");
    return datedName.contains(name);
}

// Known product labels as the text writes them: distinct, in code point
// order, at most four.
std::vector<std::string> productEvidence(const support::RegexSubject& text) {
    // The bracket holds a hyphen-minus, an en dash and an em dash.
    static const support::Regex labels(
        "(?i)\\b(?:GitHub Developer Plan|GitHub Copilot|ChatGPT (?:Plus|Pro)|Cursor Pro|DeepL Pro Starter|"
        "Lexware Office [A-Z]+|lexoffice [A-Z]|Audible-Abo|SuperGrok Plus|PlayStation Plus Extra|"
        "Max plan\\s*[-\u2013\u2014]\\s*\\d+\\s*x)\\b");
    // std::set orders UTF-8 texts bytewise, which is code point order.
    std::set<std::string> distinct;
    // The search ignores case but the set does not: "GitHub Copilot" and "github copilot" take two
    // places.
    for (const auto& match : labels.findAll(text)) distinct.insert(match.group(0).value_or(""));
    std::vector<std::string> evidence(distinct.begin(), distinct.end());
    // Cut after sorting, so the order of the labels decides which four remain, not their place in
    // the PDF.
    if (evidence.size() > kMaximumEvidence) evidence.resize(kMaximumEvidence);
    return evidence;
}

}  // namespace

NamingReview NamingReview::evaluate(std::string_view name, const PDFTextContent& content,
                                    const NamingPolicy& policy) {
    const std::string& text = content.text;
    // The credit, date and product rules search the same text: it is
    // prepared for the matcher once, not once per rule.
    const support::RegexSubject subject(text);
    // Comes first so that no rule below can propose a new name for a credit note.
    if (const auto word = InvoiceDocumentKind::creditIndicator(subject)) {
        return {std::string(name),
                "Gutschrift, Erstattung oder Storno erkannt (\u201E" + *word +
                    "\u201C): keine automatische Umbenennung",
                false, true};
    }

    const std::vector<std::string> dates = InvoiceDateEvidence::dates(subject);
    const bool datedName = startsWithDate(name);
    const std::optional<SourceNamingSuggestion> suggestion = SourceNaming::suggestion(name, text);
    const std::vector<std::string> evidence = productEvidence(subject);

    std::vector<std::string> findings;
    if (content.usedOCR) findings.emplace_back("Lokal per OCR gelesen \u2013 bitte prüfen");
    if (!content.complete) findings.emplace_back("Texterkennung unvollständig oder unsicher");
    // Text read by OCR asks for a check even when it is complete, so such a file is never
    // preselected.
    bool needsReview = content.usedOCR || !content.complete;

    const std::optional<std::string> productName = policy.productName(name, text);
    std::string candidate;
    bool ruleMade = false;
    if (productName) {
        candidate = *productName;
        ruleMade = true;
        findings.emplace_back("Produktbezeichnung laut gewählter Ordnerregel aus dem PDF übernommen");
    } else {
        // The candidate may equal the old name here; the comparison at the end then prevents a
        // preselection.
        candidate = suggestion ? suggestion->proposedName : std::string(name);
    }

    // With several dates none is chosen and the date rule is not consulted. Without any date, or
    // with a name that has none, this whole step adds nothing.
    if (dates.size() >= 2) {
        findings.push_back("Mehrere Rechnungsdaten: " + joined(dates, ", "));
        needsReview = true;
    } else if (dates.size() == 1 && datedName) {
        const std::string& pdfDate = dates.front();
        const std::string nameDate = leadingCharacters(name, kDateCharacters);
        if (nameDate != pdfDate) {
            switch (policy.dateRule) {
            case NamingPolicy::DateRule::invoiceDate:
                // Cuts from the candidate, not from the old name, to keep a new product part:
                // "2024-05-01 - github developer plan.pdf" with PDF date 2024-05-03 becomes
                // "2024-05-03 - github developer plan.pdf". The candidate must therefore begin
                // with a ten-character date.
                candidate = pdfDate + droppingLeadingCharacters(candidate, kDateCharacters);
                findings.push_back("Ordnerregel Rechnungsdatum: " + nameDate + " \u2192 " + pdfDate);
                ruleMade = true;
                break;
            case NamingPolicy::DateRule::keepFilename:
                findings.push_back("Dateidatum laut Ordnerregel beibehalten; PDF nennt " + pdfDate);
                // Leaves ruleMade alone, since keeping the date changes nothing in the name.
                break;
            case NamingPolicy::DateRule::review:
                findings.push_back("Rechnungsdatum im PDF: " + pdfDate + "; Dateiname: " + nameDate +
                                   ". Datumsregel prüfen");
                needsReview = true;
                // Offered for the user to take, never taken on its own.
                if (!suggestion && !productName)
                    candidate = pdfDate + droppingLeadingCharacters(name, kDateCharacters);
                break;
            }
        }
    }

    // The suggestion's reason is added even if the product rule supplied the candidate. The labels
    // found are listed only when there is no suggestion.
    if (suggestion) {
        findings.push_back(suggestion->reason);
    } else if (!evidence.empty()) {
        findings.push_back("PDF nennt: " + joined(evidence, kSeparator));
    }
    if (findings.empty()) findings.emplace_back("Keine passende Namensregel \u2013 nicht als korrekt bestätigt");

    // Needs a source for the name, a real change and no open question. It is computed before the
    // return moves candidate away.
    const bool automaticallySelected = (suggestion || ruleMade) && candidate != name && !needsReview;
    return {std::move(candidate), joined(findings, kSeparator), automaticallySelected, needsReview};
}

NamingReview NamingReview::inspect(const support::FileURL& url, const NamingPolicy& policy,
                                   const PDFTextReader::Options& options) {
    const std::string name = url.lastPathComponent();
    PDFTextContent content;
    try {
        content = PDFTextReader::read(url, kMaximumOCRPages, options);
    } catch (...) {
        // Any failure to read becomes a result with the old name, marked for review. evaluate runs
        // outside the try block, so its exceptions still reach the caller.
        return {name, "Text konnte nicht gelesen werden", false, true};
    }
    return evaluate(name, content, policy);
}

}  // namespace document_workflow
