#include "document_workflow/invoice_destination.hpp"

#include <charconv>
#include <map>

#include "invoice_file_names.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::InvoiceDestination {

namespace {

// At least this many different documents must show the folder.
constexpr std::size_t kMinimumDistinctInvoices = 3;

std::string resolved(const support::FileURL& url) { return support::resolvingSymlinks(url.path()); }

std::string decimal(std::size_t value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

Suggestion noDirectory(std::string reason) { return Suggestion{std::nullopt, std::move(reason), std::nullopt}; }

// An earlier invoice of the new one's issuer: the same issuer part, or one
// that continues it after a blank (an earlier "GitHub Inc" counts for a new
// "GitHub", but not the other way round).
bool sameIssuer(const std::string& earlier, const std::string& issuer) {
    return earlier == issuer || (earlier.size() > issuer.size() && earlier.compare(0, issuer.size(), issuer) == 0 &&
                                 earlier[issuer.size()] == ' ');
}

}  // namespace

Suggestion suggest(std::string_view name, std::string_view digest, const support::FileURL& source,
                   const std::vector<DocumentRecord>& references,
                   const std::optional<support::FileURL>& referenceRoot) {
    // The new document may already lie among the references, also through
    // a link; it is never its own duplicate or example.
    const std::string sourcePath = resolved(source);
    std::vector<const DocumentRecord*> candidates;
    for (const auto& reference : references) {
        if (resolved(reference.id) != sourcePath) candidates.push_back(&reference);
    }

    for (const DocumentRecord* candidate : candidates) {
        if (candidate->digest == digest)
            return Suggestion{std::nullopt, "Byte-identische Datei bereits in der Ablage: " + candidate->id.path(),
                              candidate->id};
    }

    const auto issuerPart = invoice_file_names::issuerPart(name);
    const auto datePart = invoice_file_names::datePart(name);
    if (!issuerPart || !datePart) return noDirectory("Kein eindeutiger Anbieter für einen Zielvorschlag. Ziel manuell wählen.");
    const std::string issuer = support::lowercased(*issuerPart);
    // Four characters, not bytes: the date shape admits digits of any script.
    const std::string year = support::utf8(support::codePoints(*datePart).substr(0, 4));

    // Earlier invoices of the issuer by their folder, links resolved.
    std::map<std::string, std::vector<const DocumentRecord*>> folders;
    for (const DocumentRecord* candidate : candidates) {
        const auto earlier = invoice_file_names::issuerPart(candidate->id.lastPathComponent());
        if (!earlier || !sameIssuer(support::lowercased(*earlier), issuer)) continue;
        folders[resolved(candidate->id.deletingLastPathComponent())].push_back(candidate);
    }

    if (folders.size() == 1) {
        const auto& [folderPath, invoices] = *folders.begin();
        std::set<std::string_view> digests;
        for (const DocumentRecord* invoice : invoices) digests.insert(invoice->digest);
        if (digests.size() >= kMinimumDistinctInvoices) {
            const support::FileURL directory = support::FileURL::fromPath(folderPath, true);
            const std::set<std::string> tokens = yearTokens(directory, referenceRoot);
            if (!tokens.empty() && tokens != std::set<std::string>{year}) {
                std::string joined;
                for (const auto& token : tokens) joined += (joined.empty() ? "" : ", ") + token;
                return noDirectory("Ablageordner gehört zu " + joined + ", Rechnung ist von " + year +
                                   ". Ziel manuell wählen.");
            }
            return Suggestion{directory, decimal(invoices.size()) + " Rechnungen desselben Anbieters in diesem Ordner",
                              std::nullopt};
        }
    }
    if (folders.empty()) return noDirectory("Noch keine passende Ablage gefunden. Ziel manuell wählen.");
    return noDirectory("Zu wenige Beispiele oder mehrere Ablageordner. Ziel manuell wählen.");
}

std::set<std::string> yearTokens(const support::FileURL& folder, const std::optional<support::FileURL>& root) {
    static const support::Regex yearToken(R"((?<!\d)(?:19|20)\d{2}(?!\d))");
    std::vector<std::string> components = support::pathComponents(resolved(folder));
    if (root) {
        const std::string rootPath = resolved(*root);
        if (support::hasComponentPrefix(rootPath, resolved(folder))) {
            const std::size_t rootDepth = support::pathComponents(rootPath).size();
            // The root's own name may carry the year; what lies above it does not count.
            components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(rootDepth - 1));
        }
    }
    std::set<std::string> tokens;
    for (const auto& component : components) {
        for (const auto& match : yearToken.findAll(component)) tokens.insert(match.group(0).value_or(""));
    }
    return tokens;
}

}  // namespace document_workflow::InvoiceDestination
