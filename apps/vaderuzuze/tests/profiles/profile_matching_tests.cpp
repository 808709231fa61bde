// Profile matching over invoice texts: which profile applies, what the item
// becomes, and the exact reason suffix of every outcome.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coordinator/profiles/profile_matching.hpp"
#include "document_workflow/document_scan.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingRecipientAnchorMode;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;

// Random IDs differ from run to run, so the tests can compare them only for equality. kInbox is
// the folder prepared() gives its item unless told otherwise, kOtherInbox stands for a folder the
// item is not in, and kArchive is the root of the first approved destination.
const UUID kInbox = UUID::random();
const UUID kOtherInbox = UUID::random();
const UUID kArchive = UUID::random();
const UUID kItem = UUID::random();

using Lines = std::vector<std::string>;

// A Hetzner invoice to "Muster AG" with everything a profile needs.
const Lines kInvoice = {
    "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen",
    "Rechnung",
    "Rechnungsnummer: R2024-0042",
    "Rechnungsdatum: 05.03.2024",
    "Rechnungsempf\u00E4nger:",
    "Muster AG",
    "Abteilung Einkauf",
    "Dedicated Server AX41, M\u00E4rz 2024",
    "Gesamtbetrag 39,00 EUR",
};

// Ends the last line with a line feed too, so text appended afterwards starts on a line of its
// own.
std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The invoice with lines replaced (an empty replacement removes the line)
// and lines added at the end.
std::string invoice(const std::vector<std::pair<std::string, std::string>>& replacements = {},
                    const Lines& added = {}) {
    Lines lines;
    for (const auto& line : kInvoice) {
        std::optional<std::string> replacement;
        // Keys are compared with the whole line: "Rechnung" changes the heading but not
        // "Rechnungsnummer: R2024-0042". A key that equals no line is silently ignored, and the
        // case would then run on the unchanged invoice. If a key occurs twice, the later pair
        // wins.
        for (const auto& [original, changed] : replacements) {
            if (original == line) replacement = changed;
        }
        // The optional keeps "no replacement given" apart from "replaced by nothing"; a plain
        // empty string could not tell a line to keep from a line to drop.
        if (!replacement) {
            lines.push_back(line);
        } else if (!replacement->empty()) {
            lines.push_back(*replacement);
        }
    }
    lines.insert(lines.end(), added.begin(), added.end());
    return joined(lines);
}

// Starts from a profile that fits kInvoice as it stands and lets the change override single
// fields, so a row shows just what sets its profile apart. Each call draws a new id. A row that
// expects a proposal must therefore pass the same object to the matching and to proposed(),
// because the id ends up in the expected item.
FilingProfile profile(const std::function<void(FilingProfile&)>& change = {}) {
    FilingProfile made;
    made.id = UUID::random();
    made.providerLabel = "Hetzner";
    made.contextLabel = "Firma";
    made.recipientMatch = "Muster AG";
    made.providerMatch = "Hetzner Online GmbH";
    made.recipientAnchorMode = FilingRecipientAnchorMode::labelledBlock;
    // The item's folder comes second, so a match has to look past the first entry.
    made.contextRootIDs = {kOtherInbox, kInbox};
    made.namingOptions = {FilingNamingOption::invoiceDate};
    made.approvedDestinations = {
        FilingDestination(UUID::random(), kArchive, FileURL::fromPath("/daten/Archiv/Hetzner", true)),
        FilingDestination(UUID::random(), std::nullopt, FileURL::fromPath("/daten/Steuer/2024", true)),
    };
    made.sourceRetentionMode = FilingSourceRetentionMode::retainSource;
    made.compressionOptIn = true;
    made.automationEnabled = true;
    // A default-constructed std::function is empty, and calling it would throw
    // std::bad_function_call.
    if (change) change(made);
    return made;
}

// As the caller leaves it: name, reason and state of its own, and what an
// earlier proposal left.
LibraryItem prepared(std::optional<UUID> rootID = kInbox) {
    // The old name "Vorschlag.pdf" and the folder "/daten/Vorher" differ from what a fitting
    // profile yields, so a row shows whether they were replaced or left alone. The shared kItem
    // keeps expected and actual items comparable as JSON.
    return LibraryItem(kItem, rootID, FileURL::fromPath("/daten/Eingang/scan 0042.pdf"), "stamp", std::nullopt,
                       "Vorschlag.pdf", FileURL::fromPath("/daten/Vorher", true), "Rechnungsdatum: 2024-03-05",
                       LibraryItemState::ready, std::nullopt, std::nullopt,
                       LibraryFilingProposal({FileURL::fromPath("/daten/Vorher", true)}, true, false));
}

// Changes state and reason only. Name, destination and the earlier proposal stay as prepared, so a
// row built with this also asserts that a review outcome leaves them untouched. The parameter is a
// copy, so the shared base item does not change.
LibraryItem reviewed(LibraryItem item, const std::string& suffix) {
    item.state = LibraryItemState::review;
    item.reason += suffix;
    return item;
}

// The rows fill this by position, so reordering the fields would swap the two flags without a
// compile error.
struct Proposed {
    std::string name;
    LibraryItemState state;
    bool retainSource = true;
    bool automationEligible = false;
    std::string suffix;
};

// Builds the expected item when a profile is attached: name, state, destination and proposal are
// replaced, while the reason is extended. The two folders repeat by hand what profile() approves,
// in the same order, with the first also serving as the destination directory. A change to the
// destinations there has to be made here as well.
LibraryItem proposed(LibraryItem item, const FilingProfile& from, const Proposed& expected) {
    item.proposedName = expected.name;
    item.state = expected.state;
    item.destinationDirectory = FileURL::fromPath("/daten/Archiv/Hetzner", true).standardized();
    item.filingProposal = LibraryFilingProposal(
        {FileURL::fromPath("/daten/Archiv/Hetzner", true), FileURL::fromPath("/daten/Steuer/2024", true)},
        expected.retainSource, true, from.id, from.providerLabel, from.contextLabel, expected.automationEligible);
    item.reason += expected.suffix;
    return item;
}

// One row of the table: the inputs of attach together with the whole item it must return. row()
// fills the fields by position, so both have to change together.
struct Case {
    std::string name;
    std::string text;
    std::vector<FilingProfile> profiles;
    LibraryItem expected;
    LibraryItem item;
    bool complete;
    std::optional<std::string> providerLabel;
};

// A complete text of the prepared item, with no label supplied.
Case row(std::string name, std::string text, std::vector<FilingProfile> profiles, LibraryItem expected) {
    // Rows that need another item, an incomplete text or a supplied label change those fields on
    // the returned Case before adding it to the table.
    return Case{std::move(name), std::move(text), std::move(profiles), std::move(expected), prepared(), true,
                std::nullopt};
}

const std::string kMismatch = " \u00B7 Rechnungsempf\u00E4nger passt nicht eindeutig zum Profil";
const std::string kSeveral = " \u00B7 Mehrere passende Profile: Kontext ausw\u00E4hlen";
const std::string kIncomplete = " \u00B7 Rechnung unvollst\u00E4ndig oder nicht eindeutig";
const std::string kDate = " \u00B7 Rechnungsdatum fehlt oder ist mehrdeutig";
const std::string kNaming = " \u00B7 Namensregel erfordert Pr\u00FCfung";
const std::string kProfileHetznerFirma = " \u00B7 Profil: Hetzner / Firma";

// 390 or 391 accented letters between the recipient label and the
// recipient: each a user-perceived character of two code points and three
// bytes. With the line feed after the label and the nine characters of
// "Muster AG", 390 end the recipient on the 400th character.
std::string recipientAfter(std::size_t accented) {
    std::string filler;
    for (std::size_t i = 0; i < accented; ++i) filler += "e\u0301";
    // The total follows the recipient, so the text runs on beyond 400 characters and it is the
    // limit, not the end of the text, that cuts the block.
    return joined({"Hetzner Online GmbH", "Rechnung", "Rechnungsnummer: R2024-0042", "Rechnungsdatum: 05.03.2024",
                   "Rechnungsempf\u00E4nger:", filler + "Muster AG", "Gesamtbetrag 39,00 EUR"});
}

// Three outcomes recur: the bare base item means no profile applies and nothing changes,
// reviewed() means a person must decide, and proposed() means one profile was attached. Profile
// ids are drawn anew on each call, so texts, profiles and expectations must come from the same
// returned table.
std::vector<Case> cases() {
    std::vector<Case> rows;
    const auto base = prepared();
    // The expected name joins the invoice date in ISO order and the profile's label: "05.03.2024"
    // and "Hetzner" give "2024-03-05 - Hetzner.pdf".
    const auto ready = [](std::string suffix = kProfileHetznerFirma) {
        return Proposed{"2024-03-05 - Hetzner.pdf", LibraryItemState::ready, true, true, std::move(suffix)};
    };

    {
        const auto p = profile();
        rows.push_back(row("everything matches", invoice(), {p}, proposed(base, p, ready())));
    }
    // Only the added line differs from the matching invoice, yet the item comes back unchanged: no
    // proposal, no review and no suffix.
    rows.push_back(
        row("a credit note that matches exactly", invoice({}, {"Gutschrift zu R2024-0041"}), {profile()}, base));
    {
        Case withoutFolder = row("an item without folder", invoice(), {profile()}, prepared(std::nullopt));
        // row() puts in an item from kInbox, so the input has to lose its folder as well as the
        // expectation.
        withoutFolder.item = prepared(std::nullopt);
        rows.push_back(withoutFolder);
    }
    rows.push_back(row("a profile of another folder only", invoice(),
                       {profile([](FilingProfile& p) { p.contextRootIDs = {kOtherInbox}; })}, base));

    // Provider.
    rows.push_back(row("a phrase the text lacks, though the label is the issuer", invoice(),
                       {profile([](FilingProfile& p) { p.providerMatch = "Hetzner Cloud GmbH"; })}, base));
    {
        // Without a phrase the profile is matched by its label against the recognised issuer,
        // ignoring case. The name and the reason still show the label as stored, in lower case.
        const auto p = profile([](FilingProfile& q) {
            q.providerMatch = std::nullopt;
            q.providerLabel = "hetzner";
        });
        rows.push_back(row("a label-only profile in lower case", invoice(), {p},
                           proposed(base, p,
                                    {"2024-03-05 - hetzner.pdf", LibraryItemState::ready, true, true,
                                     " \u00B7 Profil: hetzner / Firma"})));
    }
    // Issuer A (Hetzner) recognised, profile label B (Stadtwerke); the
    // invoicing tool's maker (Lexware) is named in the text but does not
    // count as its issuer.
    const std::string withTool = invoice({}, {"Erstellt mit Lexware von Haufe-Lexware GmbH & Co. KG"});
    // The phrase does occur in the text, but it belongs to another known issuer than the
    // recognised one, so finding it is not enough.
    rows.push_back(row("a phrase naming another known issuer C", withTool, {profile([](FilingProfile& p) {
                           p.providerLabel = "Stadtwerke";
                           p.providerMatch = "Haufe-Lexware GmbH";
                       })},
                       base));
    {
        // Keeps the default phrase "Hetzner Online GmbH", which names the recognised issuer. The
        // differing label then does no harm and is what the file name carries.
        const auto p = profile([](FilingProfile& q) { q.providerLabel = "Stadtwerke"; });
        rows.push_back(row("a phrase naming the issuer A", withTool, {p},
                           proposed(base, p,
                                    {"2024-03-05 - Stadtwerke.pdf", LibraryItemState::ready, true, true,
                                     " \u00B7 Profil: Stadtwerke / Firma"})));
    }
    // The phrase is in the text but points to no issuer, so the label has to agree with the
    // recognised one; "Stadtwerke" against Hetzner does not.
    rows.push_back(row("a phrase naming no known issuer, issuer not the label", invoice(),
                       {profile([](FilingProfile& p) {
                           p.providerLabel = "Stadtwerke";
                           p.providerMatch = "Industriestr. 25";
                       })},
                       base));
    {
        const auto p = profile([](FilingProfile& q) {
            q.providerLabel = "Stadtwerke";
            q.providerMatch = "Stadtwerke Musterstadt";
        });
        rows.push_back(row("no issuer recognised: the phrase alone decides",
                           invoice({{kInvoice[0], "Stadtwerke Musterstadt - Am Markt 1"}}), {p},
                           proposed(base, p,
                                    {"2024-03-05 - Stadtwerke.pdf", LibraryItemState::ready, true, true,
                                     " \u00B7 Profil: Stadtwerke / Firma"})));
    }
    {
        const auto p = profile();
        Case ignored =
            row("a supplied label is ignored for a profile with a phrase", invoice(), {p}, proposed(base, p, ready()));
        // This label contradicts both the profile and the text, so the row would fail if it were
        // consulted.
        ignored.providerLabel = "OpenAI";
        rows.push_back(ignored);
        Case lacking = row("a supplied label does not stand in for a missing phrase", invoice(),
                           {profile([](FilingProfile& q) { q.providerMatch = "Hetzner Cloud GmbH"; })}, base);
        lacking.providerLabel = "Hetzner";
        rows.push_back(lacking);
    }
    {
        // A phrase of nothing but whitespace counts as no phrase, which brings the label
        // comparison into play.
        const auto p = profile([](FilingProfile& q) { q.providerMatch = "  \n"; });
        Case supplied = row("a supplied label outranks the recognised issuer", invoice(), {p}, base);
        supplied.providerLabel = "OpenAI";
        rows.push_back(supplied);
        Case unrecognised = row("a supplied label where no issuer is recognised",
                                invoice({{kInvoice[0], "Stadtwerke Musterstadt"}}), {p}, proposed(base, p, ready()));
        // Matches the label "Hetzner" despite the capitals; the file name still takes the
        // profile's spelling.
        unrecognised.providerLabel = "HETZNER";
        // The text is marked incomplete below, so the expectation from ready() is lowered to
        // review without automation. The profile stays attached and the reason keeps its profile
        // suffix.
        unrecognised.expected.state = LibraryItemState::review;
        unrecognised.expected.filingProposal->automationEligible = false;
        unrecognised.complete = false;
        rows.push_back(unrecognised);
    }

    // Recipient.
    {
        const auto p = profile();
        rows.push_back(row("the recipient ends on the 400th character of the block", recipientAfter(390), {p},
                           proposed(base, p, ready())));
        // The provider already fits here, so a failed recipient leads to review with a reason
        // instead of an unchanged item.
        rows.push_back(
            row("the recipient one character past the block", recipientAfter(391), {p}, reviewed(base, kMismatch)));
        const auto anywhere =
            profile([](FilingProfile& q) { q.recipientAnchorMode = FilingRecipientAnchorMode::documentText; });
        rows.push_back(row("past the block, searched in the whole text", recipientAfter(391), {anywhere},
                           proposed(base, anywhere, ready())));
        // "Muster AG" is still in the text, but without a label there is no block, and this mode
        // does not fall back to the whole text.
        rows.push_back(
            row("no recipient label", invoice({{"Rechnungsempf\u00E4nger:", ""}}), {p}, reviewed(base, kMismatch)));
        // The phrase stands on the first line, above the label, while the block begins after the
        // label.
        rows.push_back(row("the recipient only before the label", invoice({{"Muster AG", ""}}, {}),
                           {profile([](FilingProfile& q) { q.recipientMatch = "Hetzner Online GmbH"; })},
                           reviewed(base, kMismatch)));
    }
    {
        // NFD phrases find NFC text; a letter is not found inside its
        // accented form.
        const auto decomposed = profile([](FilingProfile& q) {
            q.providerMatch = "Hetzner Online GmbH";
            q.recipientMatch = "\n  Mu\u0308ller & Sohn \t";
        });
        rows.push_back(row("canonically equivalent recipient, trimmed", invoice({{"Muster AG", "M\u00FCller & Sohn"}}),
                           {decomposed}, proposed(base, decomposed, ready())));
        // The accent is a separate code point here, so the bytes of "Rene" do occur in the text. A
        // plain byte search would accept them; the match has to end on a character boundary.
        rows.push_back(row("a letter is not found inside its accented form", invoice({{"Muster AG", "Rene\u0301 AG"}}),
                           {profile([](FilingProfile& q) { q.recipientMatch = "Rene"; })}, reviewed(base, kMismatch)));
    }
    {
        // "Beispiel GmbH" is added to the sender line only. Both profiles fit the provider, and
        // the recipient block leaves just the second one, so this is not a case of several
        // matching profiles.
        const auto other = profile([](FilingProfile& q) {
            q.recipientMatch = "Beispiel GmbH";
            q.contextLabel = "Verein";
        });
        const auto muster = profile();
        rows.push_back(row("of two recipients the one in the block wins",
                           invoice({{kInvoice[0], kInvoice[0] + " - Beispiel GmbH"}}), {other, muster},
                           proposed(base, muster, ready())));
        // A missing recipient text and a blank one both mean no recipient requirement. Neither
        // profile is ruled out, and the order in the list does not break the tie.
        const auto firstWithout = profile([](FilingProfile& q) { q.recipientMatch = std::nullopt; });
        const auto secondWithout = profile([](FilingProfile& q) {
            q.recipientMatch = " ";
            q.contextLabel = "Verein";
        });
        rows.push_back(row("two profiles without recipient text", invoice(), {firstWithout, secondWithout},
                           reviewed(base, kSeveral)));
    }

    // The invoice itself.
    rows.push_back(row("no total", invoice({{"Gesamtbetrag 39,00 EUR", "Gesamtbetrag 39 EUR"}}), {profile()},
                       reviewed(base, kIncomplete)));
    rows.push_back(row("no heading", invoice({{"Rechnung", "Beleg"}}), {profile()}, reviewed(base, kIncomplete)));
    rows.push_back(row("no invoice number", invoice({{"Rechnungsnummer: R2024-0042", "Kundennummer: K-7"}}),
                       {profile()}, reviewed(base, kIncomplete)));
    // Conflicting dates get the date suffix, not the one for an incomplete invoice; the next row
    // shows that a missing date gets the same.
    rows.push_back(
        row("two different dates", invoice({}, {"Rechnungsdatum: 06.03.2024"}), {profile()}, reviewed(base, kDate)));
    rows.push_back(row("no date", invoice({{"Rechnungsdatum: 05.03.2024", ""}}), {profile()}, reviewed(base, kDate)));
    {
        // "05.03.2024" and "March 5, 2024" are the same day, so two mentions in different
        // notations count as one date.
        const auto p = profile();
        rows.push_back(
            row("the same date twice", invoice({}, {"Invoice Date: March 5, 2024"}), {p}, proposed(base, p, ready())));
    }

    // Naming.
    const std::vector<std::vector<FilingNamingOption>> unsupported = {
        {FilingNamingOption::invoiceDate, FilingNamingOption::providerLabel},
        {},
        {FilingNamingOption::providerLabel},
        {FilingNamingOption::productLabel},
        {FilingNamingOption::preserveFilename, FilingNamingOption::invoiceDate},
    };
    // Row names carry only the number of options, so two pairs of these rows share a name. They
    // appear in failure traces, but a lookup by name would hit both.
    for (const auto& options : unsupported) {
        rows.push_back(row("unsupported naming of " + std::to_string(options.size()) + " options", invoice(),
                           {profile([&](FilingProfile& p) { p.namingOptions = options; })}, reviewed(base, kNaming)));
    }
    {
        // The kept name is that of the file itself, "scan 0042.pdf", not the earlier suggestion
        // "Vorschlag.pdf".
        const auto p = profile([](FilingProfile& q) { q.namingOptions = {FilingNamingOption::preserveFilename}; });
        rows.push_back(
            row("the file name kept", invoice(), {p},
                proposed(base, p, {"scan 0042.pdf", LibraryItemState::ready, true, true, kProfileHetznerFirma})));
        // The label goes into name, proposal and reason as stored.
        const auto untrimmed = profile([](FilingProfile& q) { q.providerLabel = " Hetzner "; });
        rows.push_back(row("an untrimmed label", invoice(), {untrimmed},
                           proposed(base, untrimmed,
                                    {document_workflow::DocumentScan::filename("2024-03-05 -  Hetzner "),
                                     LibraryItemState::ready, true, true, " \u00B7 Profil:  Hetzner  / Firma"})));
    }

    // What the one profile lacks, and what it asks for.
    rows.push_back(
        row("no context label", invoice(), {profile([](FilingProfile& p) { p.contextLabel = " \t"; })}, base));
    // Like the blank context label, an empty destination list leaves the item unchanged instead of
    // sending it to review.
    rows.push_back(
        row("no destinations", invoice(), {profile([](FilingProfile& p) { p.approvedDestinations = {}; })}, base));
    {
        const auto p = profile();
        Case incomplete =
            row("text of some page unknown", invoice(), {p},
                proposed(base, p,
                         {"2024-03-05 - Hetzner.pdf", LibraryItemState::review, true, false, kProfileHetznerFirma}));
        // The profile still fits and is attached with its name and destinations; only the state
        // and the automation flag are held back.
        incomplete.complete = false;
        rows.push_back(incomplete);
        // Moving the source changes just the retention flag; the item stays ready and eligible for
        // automation.
        const auto moving =
            profile([](FilingProfile& q) { q.sourceRetentionMode = FilingSourceRetentionMode::moveAfterCopies; });
        rows.push_back(
            row("move after copies", invoice(), {moving},
                proposed(base, moving,
                         {"2024-03-05 - Hetzner.pdf", LibraryItemState::ready, false, true, kProfileHetznerFirma})));
        // The only profile fits without a recipient text, but since it asks for automation the
        // item goes to review. The next row differs: with automation switched off the item is
        // ready, merely not eligible.
        const auto noRecipient = profile([](FilingProfile& q) { q.recipientMatch = std::nullopt; });
        rows.push_back(
            row("automation without a recipient text", invoice(), {noRecipient},
                proposed(base, noRecipient,
                         {"2024-03-05 - Hetzner.pdf", LibraryItemState::review, true, false, kProfileHetznerFirma})));
        const auto manual = profile([](FilingProfile& q) { q.automationEnabled = false; });
        rows.push_back(
            row("automation off", invoice(), {manual},
                proposed(base, manual,
                         {"2024-03-05 - Hetzner.pdf", LibraryItemState::ready, true, false, kProfileHetznerFirma})));
        rows.push_back(row("capitals and a capital umlaut",
                           invoice({{"Rechnung", "RECHNUNG"}, {"Rechnungsempf\u00E4nger:", "RECHNUNGSEMPF\u00C4NGER"}}),
                           {p}, proposed(base, p, ready())));
        // Label, date and amount notation all change, yet the result equals that of the German
        // invoice, including the ISO date in the name.
        rows.push_back(row("an English invoice",
                           joined({"Hetzner Online GmbH", "Invoice No. 2024-0042", "Invoice Date: March 5, 2024",
                                   "Billed to:", "Muster AG", "Total: EUR 39.00"}),
                           {p}, proposed(base, p, ready())));
    }
    return rows;
}

TEST(ProfileMatchingTest, AttachesTheOneFittingProfileOrSaysWhyNot) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const LibraryItem item = ProfileMatching::attach(c.item, c.text, c.complete, c.profiles, c.providerLabel);
        // These three checks give a readable message for the fields that differ most often between
        // rows; the JSON comparison then covers the rest of the item, such as folder, destination
        // and proposal.
        EXPECT_EQ(item.reason, c.expected.reason);
        EXPECT_EQ(item.state, c.expected.state);
        EXPECT_EQ(item.proposedName, c.expected.proposedName);
        EXPECT_EQ(support::encodeJson(item.toJson()), support::encodeJson(c.expected.toJson()));
    }
}

// A million empty lines before the document, or a line of a million
// blanks after it, change no outcome that depends on the invoice patterns
// or the recipient block: the patterns neither give up on such a text nor
// find anything new in it.
TEST(ProfileMatchingTest, LongBlankRunsChangeNoOutcome) {
    const std::set<std::string> rows = {
        "everything matches", "the recipient one character past the block",
        "no recipient label", "no total",
        "no heading",         "no invoice number",
        "an English invoice",
    };
    const std::string lineFeeds(1'000'000, '\n');
    // The line feed closes the blanks into a single line, and as the row texts end with a line
    // feed too, the blanks do not extend the last invoice line.
    const std::string blankLine = std::string(1'000'000, ' ') + "\n";
    std::size_t checked = 0;
    for (const auto& c : cases()) {
        // Rows are picked by their exact names. One renamed in cases() would drop out here
        // unnoticed, which the count after the loop catches.
        if (!rows.contains(c.name)) continue;
        SCOPED_TRACE(c.name);
        ++checked;
        const std::string expected = support::encodeJson(c.expected.toJson());
        const auto afterEmptyLines =
            ProfileMatching::attach(c.item, lineFeeds + c.text, c.complete, c.profiles, c.providerLabel);
        EXPECT_EQ(support::encodeJson(afterEmptyLines.toJson()), expected);
        const auto beforeBlankLine =
            ProfileMatching::attach(c.item, c.text + blankLine, c.complete, c.profiles, c.providerLabel);
        EXPECT_EQ(support::encodeJson(beforeBlankLine.toJson()), expected);
    }
    EXPECT_EQ(checked, rows.size());
}

TEST(ProfileMatchingTest, TheRecipientBlockCountsUserPerceivedCharacters) {
    const std::string text = "Kunde\nRechnungsempf\u00E4nger :  Max\u0301 M\u00FCller\nBill to: Erika";
    // The block starts right after the label and its colon, even with a blank before the colon,
    // and keeps the leading blanks. It runs across line breaks, and a second label such as "Bill
    // to" neither ends nor restarts it.
    EXPECT_EQ(ProfileMatching::recipientBlock(text), "  Max\u0301 M\u00FCller\nBill to: Erika");
    // Both texts yield an empty block, not an exception.
    EXPECT_EQ(ProfileMatching::recipientBlock("Kunde: Max"), "");
    EXPECT_EQ(ProfileMatching::recipientBlock("Rechnung an"), "");
    // The argument is a temporary string that dies with this statement, so the block is copied
    // into a string of its own before it is examined.
    const std::string block(ProfileMatching::recipientBlock(recipientAfter(391)));
    // One line feed, 391 accented letters and the eight characters "Muster A" make 400. Counted in
    // code points the same block would be 791 long, in bytes 1182, so either of those measures
    // would cut it elsewhere.
    EXPECT_EQ(support::graphemeCount(block), 400u);
    EXPECT_EQ(block.substr(block.size() - 8), "Muster A");
}

}  // namespace
}  // namespace vaderuzuze
