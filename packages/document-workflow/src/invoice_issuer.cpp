/*
 * Decides which known issuer an invoice text proves, or returns a note that says why none is
 * proven. Candidates come from a legal-entity pattern or, failing that, from the sender block. A
 * platform match overrides them, a single candidate gives key and label, and several candidates or
 * mere mentions give only a note. The compiled patterns are tied to the tables by index, so both
 * must keep the same order.
 */
#include "document_workflow/invoice_issuer.hpp"

#include <memory>
#include <vector>

#include "document_workflow/invoice_sender_block.hpp"
#include "issuer_contacts.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::InvoiceIssuer {

namespace {

// Must stand above platforms: globals of one source file are initialised in the order of their
// definition, and that table reads this string while it is built.
const std::string paddlePattern =
    std::string(R"(\b)") + std::string(issuer_contacts::kPaddleWebDomain) + R"(\b|\bpaddle\s+market\b)";

}  // namespace

// The patterns are lower case because they run on lowercased text. The keys are spliced into
// regular expressions by keyPattern, so a key with special characters would change the pattern. An
// issuer without a pattern can become a candidate only through its sender block.
const std::array<Issuer, 8> issuers = {{
    {"anthropic", "Anthropic", R"(\banthropic,?\s+pbc\b|\banthropic\s+ireland,?\s+(?:limited|ltd)\b)"},
    {"deepl", "DeepL", R"(\bdeepl\s+(?:se|gmbh)\b)"},
    {"xai", "xAI", std::nullopt},
    {"github", "GitHub", R"(\bgithub,\s*inc\b|\bgithub\s+b\.v\.)"},
    {"hetzner", "Hetzner", R"(\bhetzner\s+online\s+gmbh\b)"},
    {"audible", "Audible", R"(\baudible\s+(?:gmbh|inc\b|ltd\b|limited\b))"},
    {"lexware", "Lexware", R"(\bhaufe[-\s](?:lexware|service\s+center)\b)"},
    {"openai", "OpenAI", R"(\bopenai,?\s+(?:opco,?\s+)?l\.?l\.?c\b|\bopenai\s+ireland\b)"},
}};

// The order matters when a text names two platforms: the first matching row goes into the note.
const std::array<Platform, 4> platforms = {{
    {"Apple", R"(\bapple\s+(?:distribution\s+international|services\b|media\s+services))"},
    {"Google", R"(\bgoogle\s+(?:commerce|payment|ireland)\b)"},
    {"Amazon", R"(\bamazon\s+(?:eu|digital|media\s+eu)\b)"},
    {"Paddle", paddlePattern},
}};

namespace {

// How an issuer's name is written when the text merely names it: the
// invoicing tool is also known by its former product name.
std::string keyPattern(std::string_view key) {
    // The group keeps the alternation inside the pattern around it; without it, the words before
    // "lexware" would not apply to "lexoffice".
    if (key == "lexware") return "(?:lexware|lexoffice)";
    return std::string(key);
}

struct CompiledIssuer {
    std::unique_ptr<support::Regex> legalEntity;  // absent without a pattern
    std::unique_ptr<support::Regex> toolFooter;
    std::unique_ptr<support::Regex> mention;
};

const std::vector<CompiledIssuer>& compiledIssuers() {
    // Compiled on the first call and kept. Row i belongs to issuers[i], so no row may be skipped,
    // even one without a legal entity.
    static const std::vector<CompiledIssuer> compiled = [] {
        std::vector<CompiledIssuer> rows;
        for (const auto& issuer : issuers) {
            CompiledIssuer row;
            if (issuer.legalEntityPattern) row.legalEntity = std::make_unique<support::Regex>(*issuer.legalEntityPattern);
            // Matches "erstellt mit lexoffice" or "created with the lexware". There is no word
            // boundary at the end, so a longer word that starts with the key matches too.
            row.toolFooter = std::make_unique<support::Regex>(
                R"(\b(?:erstellt|created|generated)\s+(?:mit|with)\s+(?:der\s+|the\s+)?)" + keyPattern(issuer.key));
            row.mention = std::make_unique<support::Regex>(R"(\b)" + keyPattern(issuer.key) + R"(\b)");
            rows.push_back(std::move(row));
        }
        return rows;
    }();
    return compiled;
}

const std::vector<std::unique_ptr<support::Regex>>& compiledPlatforms() {
    static const std::vector<std::unique_ptr<support::Regex>> compiled = [] {
        std::vector<std::unique_ptr<support::Regex>> rows;
        for (const auto& platform : platforms) rows.push_back(std::make_unique<support::Regex>(platform.pattern));
        return rows;
    }();
    return compiled;
}

// Key and label stay empty, which is how suggest in the intake code knows that it must not build a
// name.
Evidence withNote(std::string note) { return Evidence{std::nullopt, std::nullopt, std::move(note)}; }

std::string joinedLabels(const std::vector<std::size_t>& indices) {
    std::string joined;
    for (const std::size_t index : indices) {
        if (!joined.empty()) joined += ", ";
        joined += issuers[index].label;
    }
    return joined;
}

}  // namespace

// For callers that hold the raw text. A caller that already has the lowercased subject can use
// evidenceInLowercased directly and save the second conversion.
Evidence evidence(std::string_view text) {
    const std::string lower = support::lowercased(text);
    return evidenceInLowercased(support::RegexSubject(lower));
}

Evidence evidenceInLowercased(const support::RegexSubject& lowercasedText) {
    const support::RegexSubject& lower = lowercasedText;
    const auto& compiled = compiledIssuers();

    // A text that names the tool it was made with says nothing about who
    // issued it; the tool's maker only counts when nothing else does.
    std::vector<std::size_t> candidates;
    for (std::size_t index = 0; index < issuers.size(); ++index) {
        const CompiledIssuer& issuer = compiled[index];
        // This comes before both proofs: "created with lexoffice" rules lexware out as a candidate
        // even if the legal entity is printed as well. It can still be listed as mentioned further
        // down.
        if (issuer.toolFooter->contains(lower)) continue;
        // The two proofs are alternatives, so an issuer enters the list at most once and the size
        // of the list counts distinct issuers.
        if (issuer.legalEntity && issuer.legalEntity->contains(lower)) {
            candidates.push_back(index);
        } else if (InvoiceSenderBlock::matches(issuers[index].key, lower.text())) {
            candidates.push_back(index);
        }
    }

    // A platform sells in its own name, so its invoice never proves the
    // maker of the product as issuer.
    const auto& platformPatterns = compiledPlatforms();
    // Checked before the candidates are used: "google payment" next to "deepl se" gives the
    // platform note, not DeepL.
    for (std::size_t index = 0; index < platforms.size(); ++index) {
        if (platformPatterns[index]->contains(lower))
            return withNote("Rechnung über " + std::string(platforms[index].label) +
                            " als Plattform: Aussteller bitte prüfen.");
    }

    if (candidates.size() == 1) {
        const Issuer& issuer = issuers[candidates.front()];
        return Evidence{std::string(issuer.key), std::string(issuer.label), std::nullopt};
    }
    if (candidates.size() > 1) return withNote("Mehrere mögliche Aussteller (" + joinedLabels(candidates) + "): bitte prüfen.");

    // Reached only without a candidate. The bare name as a whole word is enough here, but it only
    // shapes the note.
    std::vector<std::size_t> mentioned;
    for (std::size_t index = 0; index < issuers.size(); ++index) {
        if (compiled[index].mention->contains(lower)) mentioned.push_back(index);
    }
    if (mentioned.empty()) return withNote("Aussteller nicht erkannt.");
    return withNote(joinedLabels(mentioned) + " nur erwähnt, nicht als Aussteller belegt: bitte prüfen.");
}

}  // namespace document_workflow::InvoiceIssuer
