/*
 * Attaches the proposal of a single matching filing profile to an item. attach() narrows the
 * profiles by the item's root, then by provider, then by recipient, and demands invoice evidence
 * before it proposes anything. An early exit returns the item either as it came or set to review
 * with a suffix on its reason; the proposed name, the proposal and the destination are filled in
 * only at the end. The recognised issuer and the recipient block are found at most once per call
 * and shared by the profiles under test.
 */
#include "coordinator/profiles/profile_matching.hpp"

#include <algorithm>
#include <cstddef>

#include "coordinator/profiles/invoice_patterns.hpp"
#include "document_workflow/document_scan.hpp"
#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {

using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingRecipientAnchorMode;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;

namespace {

// Counted in grapheme clusters, not bytes, so an umlaut counts once however it is encoded.
constexpr std::size_t kRecipientBlockCharacters = 400;

constexpr const char* kRecipientMismatchSuffix = " \u00B7 Rechnungsempf\u00E4nger passt nicht eindeutig zum Profil";
constexpr const char* kSeveralProfilesSuffix = " \u00B7 Mehrere passende Profile: Kontext ausw\u00E4hlen";
constexpr const char* kIncompleteInvoiceSuffix = " \u00B7 Rechnung unvollst\u00E4ndig oder nicht eindeutig";
constexpr const char* kInvoiceDateSuffix = " \u00B7 Rechnungsdatum fehlt oder ist mehrdeutig";
constexpr const char* kNamingRuleSuffix = " \u00B7 Namensregel erfordert Pr\u00FCfung";
constexpr const char* kProfileSuffix = " \u00B7 Profil: ";

// Equal after full case folding, canonically equivalent forms equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Decomposing before folding gives a composed "Ü" and a "U" with a combining mark the same
    // folded form.
    return support::canonicallyEqual(support::caseFolded(support::nfd(a)), support::caseFolded(support::nfd(b)));
}

// An absent optional text counts as empty.
std::string trimmed(const std::optional<std::string>& text) {
    return text ? support::trimWhiteSpace(*text) : std::string();
}

// The recipient block, searched at most once per document however many
// profiles ask for it.
class RecipientBlock {
public:
    explicit RecipientBlock(std::string_view text) : text_(text) {}
    std::string_view get() {
        if (!block_) block_ = ProfileMatching::recipientBlock(text_);
        return *block_;
    }

private:
    // A view only: the text must outlive this object and whatever get() returned.
    std::string_view text_;
    // Engaged with an empty view when the text has no recipient label, so a failed search is not
    // repeated either.
    std::optional<std::string_view> block_;
};

// A profile without recipient text matches every document here; attach() makes up for that before
// it sets ready. In the block mode a text without a label yields an empty block, which cannot
// contain the non-empty recipient.
bool matchesRecipientIn(const FilingProfile& profile, std::string_view text, RecipientBlock& block) {
    const std::string recipient = trimmed(profile.recipientMatch);
    if (recipient.empty()) return true;
    if (profile.recipientAnchorMode == FilingRecipientAnchorMode::documentText)
        return support::canonicallyContains(text, recipient);
    return support::canonicallyContains(block.get(), recipient);
}

// Appends to the reason, so what the reading wrote there stays in front.
void review(LibraryItem& item, const char* suffix) {
    item.state = LibraryItemState::review;
    item.reason += suffix;
}

}  // namespace

// A provider phrase, when the profile has one, decides alone and suppliedLabel is ignored. Without
// a phrase the profile's label must equal the supplied label or, if none was supplied, the
// recognised issuer; with neither there is no match.
bool ProfileMatching::matchesProvider(const FilingProfile& profile, const std::optional<std::string>& issuer,
                                      const std::optional<std::string>& suppliedLabel, std::string_view text) {
    const std::string phrase = trimmed(profile.providerMatch);
    if (!phrase.empty()) {
        if (!support::canonicallyContains(text, phrase)) return false;
        // With no issuer recognised nothing contradicts the phrase, so finding it in the text is
        // enough.
        if (!issuer) return true;
        if (equalIgnoringCase(*issuer, profile.providerLabel)) return true;
        // A phrase that names another known issuer than the document's
        // belongs to another provider's documents.
        const auto phraseIssuer = document_workflow::InvoiceIssuer::evidence(phrase).label;
        // A phrase that yields no known issuer becomes "" here and so does not match a document
        // whose issuer is a different, non-empty name.
        return equalIgnoringCase(phraseIssuer.value_or(""), *issuer);
    }
    const std::optional<std::string>& label = suppliedLabel ? suppliedLabel : issuer;
    return label && equalIgnoringCase(profile.providerLabel, *label);
}

// The result points into text and starts right after the label and its optional colon: "Bill to:
// Anna" gives " Anna". Only the first label in the text counts.
std::string_view ProfileMatching::recipientBlock(std::string_view text) {
    const auto label = InvoicePatterns::recipientLabel().find(text);
    if (!label) return {};
    const std::size_t end = label->range(0)->end;
    return support::graphemePrefix(text.substr(end), kRecipientBlockCharacters);
}

bool ProfileMatching::matchesRecipient(const FilingProfile& profile, std::string_view text) {
    RecipientBlock block(text);
    return matchesRecipientIn(profile, text, block);
}

LibraryItem ProfileMatching::attach(LibraryItem item, std::string_view text, bool complete,
                                    const std::vector<FilingProfile>& profiles,
                                    const std::optional<std::string>& providerLabel) {
    // Only the profiles of the item's folder apply; without one, the text
    // need not even be looked at.
    std::vector<const FilingProfile*> scoped;
    for (const auto& profile : profiles) {
        const auto& roots = profile.contextRootIDs;
        if (item.rootID && std::find(roots.begin(), roots.end(), *item.rootID) != roots.end())
            scoped.push_back(&profile);
    }
    if (scoped.empty()) return item;
    // A credit note, refund or cancellation is never filed by a profile.
    if (document_workflow::InvoiceDocumentKind::creditIndicator(text)) return item;

    const auto issuer = document_workflow::InvoiceIssuer::evidence(text).label;
    RecipientBlock block(text);
    bool anyProviderCandidate = false;
    std::vector<const FilingProfile*> matches;
    for (const FilingProfile* profile : scoped) {
        if (!matchesProvider(*profile, issuer, providerLabel, text)) continue;
        // Set before the recipient test, so that a wrong recipient leads to review while a
        // document of an unrelated provider stays untouched.
        anyProviderCandidate = true;
        if (matchesRecipientIn(*profile, text, block)) matches.push_back(profile);
    }
    if (!anyProviderCandidate) return item;
    if (matches.empty()) {
        review(item, kRecipientMismatchSuffix);
        return item;
    }
    // No profile is preferred by its order; two matches leave the choice to the user.
    if (matches.size() > 1) {
        review(item, kSeveralProfilesSuffix);
        return item;
    }
    const FilingProfile& profile = *matches.front();
    // Also guarantees the non-empty destination list that front() relies on below.
    if (support::trimWhiteSpace(profile.contextLabel).empty() || profile.approvedDestinations.empty()) return item;

    // All three must occur somewhere in the text, for example "Rechnung" alone on a line,
    // "Rechnungsnummer: 4711" and "Gesamtbetrag 119,00".
    if (!InvoicePatterns::total().contains(text) || !InvoicePatterns::heading().contains(text) ||
        !InvoicePatterns::invoiceNumber().contains(text)) {
        review(item, kIncompleteInvoiceSuffix);
        return item;
    }
    const auto dates = document_workflow::InvoiceDateEvidence::dates(text);
    // Zero dates and two dates are treated alike: neither gives one date to name the file by. This
    // holds even for a profile that preserves the filename.
    if (dates.size() != 1) {
        review(item, kInvoiceDateSuffix);
        return item;
    }
    const auto& naming = profile.namingOptions;
    // Compares the whole list, so a profile with both options, or with none, fits neither rule and
    // goes to review.
    const bool preservesFilename = naming == std::vector{FilingNamingOption::preserveFilename};
    const bool namesByDate = naming == std::vector{FilingNamingOption::invoiceDate};
    if (!preservesFilename && !namesByDate) {
        review(item, kNamingRuleSuffix);
        return item;
    }

    // ProfileEditing::reviewedDisplayProvider() looks for the same " - " between date and provider
    // when it reads a name back; change the two together.
    item.proposedName = preservesFilename
                            ? item.sourceURL.lastPathComponent()
                            : document_workflow::DocumentScan::filename(dates.front() + " - " + profile.providerLabel);
    // Only a recipient actually found confirms the document as this
    // profile's; a profile without recipient text never makes it ready.
    const bool confirmed =
        complete && !trimmed(profile.recipientMatch).empty() && matchesRecipientIn(profile, text, block);
    // An unconfirmed match still gets its name and proposal below, but waits in review.
    item.state = confirmed ? LibraryItemState::ready : LibraryItemState::review;
    std::vector<support::FileURL> destinations;
    for (const auto& destination : profile.approvedDestinations) destinations.push_back(destination.url);
    // Automation needs both the profile's opt-in and the confirmation, so a proposal in review
    // never carries it.
    item.filingProposal = LibraryFilingProposal(
        destinations, profile.sourceRetentionMode == FilingSourceRetentionMode::retainSource, profile.compressionOptIn,
        profile.id, profile.providerLabel, profile.contextLabel, confirmed && profile.automationEnabled);
    // The first approved destination stands for the item; the proposal keeps the full list in
    // profile order.
    item.destinationDirectory = item.filingProposal->destinations.front();
    item.reason += kProfileSuffix + profile.providerLabel + " / " + profile.contextLabel;
    return item;
}

}  // namespace vaderuzuze
