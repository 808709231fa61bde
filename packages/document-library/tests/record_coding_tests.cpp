// Coded forms of the library's records, over payload fixtures as stored
// data holds them.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document_library/analysis_cache.hpp"
#include "document_library/exact_copy_confirmation.hpp"
#include "document_library/filing_operation.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/json.hpp"

namespace document_library {
namespace {

using support::FileURL;
using support::Json;
using support::UUID;

// Serves as the ID of roots, items, profiles, operations and steps alike; kOtherID is used where a
// second ID has to differ from it.
constexpr const char* kRootID = "5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B";
constexpr const char* kOtherID = "0F6A2B3C-4D5E-4F60-8172-839405A6B7C8";

Json parse(const std::string& text) { return support::decodeJson(text); }

// One fixture per row: a payload text and whether it decodes.
struct DecodeCase {
    const char* name;
    std::string payload;
    // False asks for a support::DecodingError in particular; an exception of an unrelated type
    // fails the row.
    bool decodes;
};

// Runs one table for whichever record type the callback decodes. The decoded value is dropped,
// since a row only says whether decoding throws; tests check the values separately.
void expectDecoding(const std::vector<DecodeCase>& cases,
                    const std::function<void(const Json&)>& decode) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.decodes) {
            // Parsing happens inside the expectation, so an exception from it is reported against
            // this row instead of ending the whole table.
            EXPECT_NO_THROW(decode(parse(row.payload)));
        } else {
            EXPECT_THROW(decode(parse(row.payload)), support::DecodingError);
        }
    }
}

// Holds the members without the braces around them and without a comma at the end, so that a case
// can close the object at once or append further members.
const std::string kRootBase = std::string(R"("id":")") + kRootID +
                              R"(","url":"file:///data/In%20box/","role":"inbox","enabled":true,)"
                              R"("allowsMutations":false,"excludedPaths":[])";

TEST(LibraryRootCoding, RequiredKeysDefaultsAndFailures) {
    // Null counts as absent for the consent and the schedule, and unknown keys are passed over. An
    // empty list may not be left out: excludedPaths is required. Nothing is converted, so 1 is no
    // bool, "yes" is no consent and ISO text is no date. A schedule that is there has to be
    // complete; {} does not fall back to the defaults that an absent schedule gets.
    expectDecoding(
        {
            {"six required keys", "{" + kRootBase + "}", true},
            {"consent null", "{" + kRootBase + R"(,"cloudAnalysisConsent":null})", true},
            {"schedule null", "{" + kRootBase + R"(,"schedule":null})", true},
            {"unknown key", "{" + kRootBase + R"(,"colour":"blue"})", true},
            {"no excludedPaths",
             std::string(R"({"id":")") + kRootID +
                 R"(","url":"file:///a/","role":"inbox","enabled":true,"allowsMutations":false})",
             false},
            {"empty schedule object", "{" + kRootBase + R"(,"schedule":{}})", false},
            {"schedule not an object", "{" + kRootBase + R"(,"schedule":3})", false},
            {"role in other case",
             std::string(R"({"id":")") + kRootID +
                 R"(","url":"file:///a/","role":"Inbox","enabled":true,"allowsMutations":false,"excludedPaths":[]})",
             false},
            {"enabled as number",
             std::string(R"({"id":")") + kRootID +
                 R"(","url":"file:///a/","role":"inbox","enabled":1,"allowsMutations":false,"excludedPaths":[]})",
             false},
            {"consent of wrong type", "{" + kRootBase + R"(,"cloudAnalysisConsent":"yes"})", false},
            {"baseline as ISO text", "{" + kRootBase + R"(,"baselineCompletedAt":"2024-01-01T00:00:00Z"})",
             false},
            {"url not a file URL",
             std::string(R"({"id":")") + kRootID +
                 R"(","url":"https://example.com/","role":"inbox","enabled":true,"allowsMutations":false,"excludedPaths":[]})",
             false},
        },
        [](const Json& json) { LibraryRoot::fromJson(json); });

    // The defaults behind the accepted rows: flags are false, the revision and the baseline stay
    // empty, and the schedule gets priority 0 with no interval. A null consent reads as false, not
    // as unknown.
    auto root = LibraryRoot::fromJson(parse("{" + kRootBase + R"(,"cloudAnalysisConsent":null})"));
    EXPECT_FALSE(root.cloudAnalysisConsent);
    EXPECT_FALSE(root.cloudConsentRevision);
    EXPECT_FALSE(root.archivePlausibilityEnabled);
    EXPECT_FALSE(root.baselineCompletedAt);
    EXPECT_EQ(root.schedule, LibraryRootSchedule(0, std::nullopt));
}

TEST(LibraryRootCoding, DecoderStandardizesURLsAndEncoderOmitsAbsentOptionals) {
    // The URL holds x/.. and a final dot segment, and the excluded path holds a/.., so that both
    // places where a root stores URLs are seen to be cleaned on decoding.
    auto root = LibraryRoot::fromJson(parse(
        std::string(R"({"id":")") + kRootID +
        R"(","url":"file:///data/x/../In%20box/./","role":"archive","enabled":false,"allowsMutations":true,)"
        R"("excludedPaths":["file:///data/In%20box/a/../b/"],"schedule":{"inboxPriority":-1,"archiveIntervalSeconds":900}})"));
    // From /data/x/../In%20box/./ the x/.. cancels out and the dot segment goes, while the percent
    // escape and the slash at the end stay.
    EXPECT_EQ(root.url.absoluteString(), "file:///data/In%20box/");
    ASSERT_EQ(root.excludedPaths.size(), 1u);
    EXPECT_EQ(root.excludedPaths[0].absoluteString(), "file:///data/In%20box/b/");
    // The two members are told apart by their values: a negative priority is kept as it is, and
    // the whole number 900 is read as a double.
    EXPECT_EQ(root.schedule, LibraryRootSchedule(-1, 900.0));

    // Flags that were absent from the input are written out as false, while the absent revision
    // and baseline get no key, not even a null. The interval 900.0 comes out as 900. The exact
    // text also pins the order of the keys.
    EXPECT_EQ(support::encodeJson(root.toJson()),
              std::string(R"({"id":")") + kRootID +
                  R"(","url":"file:///data/In%20box/","role":"archive","enabled":false,"allowsMutations":true,)"
                  R"("excludedPaths":["file:///data/In%20box/b/"],"cloudAnalysisConsent":false,)"
                  R"("archivePlausibilityEnabled":false,"schedule":{"inboxPriority":-1,"archiveIntervalSeconds":900}})");
}

TEST(LibraryRootCoding, RoundTripKeepsEqualityAndDatesAsSecondsSince2001) {
    // Unix time 1704067200 is the start of 2024 in UTC. The reference date in 2001 lies 978307200
    // seconds after the Unix epoch, so the coded value is 1704067200 - 978307200 = 725760000.
    LibraryRoot root(*UUID::parse(kRootID), FileURL::fromPath("/data/inbox/", true), LibraryRootRole::inbox,
                     true, false, {FileURL::fromPath("/data/inbox/skip/", true)}, true, "REV",
                     false, support::Date::fromUnixTime(1704067200), LibraryRootSchedule(1, 3600));
    auto text = support::encodeJson(root.toJson());
    // The comma belongs to the searched text: it shows that the number ends there, without a
    // fraction.
    EXPECT_THAT(text, ::testing::HasSubstr(R"("baselineCompletedAt":725760000,)"));
    EXPECT_EQ(LibraryRoot::fromJson(parse(text)), root);

    // The excluded paths compare as a list, not as a set: the same two paths in swapped order make
    // a different root.
    auto reordered = root;
    reordered.excludedPaths.push_back(FileURL::fromPath("/data/inbox/other/", true));
    auto swapped = reordered;
    std::swap(swapped.excludedPaths[0], swapped.excludedPaths[1]);
    EXPECT_NE(reordered, swapped);
    // Dropping only the revision must be enough to make two roots unequal, though the consent flag
    // itself is the same.
    auto noRevision = root;
    noRevision.cloudConsentRevision.reset();
    EXPECT_NE(noRevision, root);
}

// As with kRootBase, braces and a closing comma are left to the user. The members stand in the
// order the encoder writes them, because other tests compare encoded items with this text
// directly.
const std::string kItemBase = std::string(R"("id":")") + kRootID +
                              R"(","sourceURL":"file:///in/a%20b.pdf","stamp":"1:2:3:4",)"
                              R"("proposedName":"a b.pdf","reason":"","state":"ready")";

TEST(LibraryItemCoding, RequiredKeysNestedRecordsAndFailures) {
    // The destination holds x/.. on purpose; decoding accepts such a URL and does not demand a
    // tidy form.
    const std::string proposal =
        R"("filingProposal":{"destinations":["file:///x/../arch/"],"retainSource":false,"compressionOptIn":true,"automationEligible":false})";
    const std::string key =
        R"("analysisCacheKey":{"contentRevision":"c","provider":"p","model":"m","promptRevision":"r","contextRevision":"x","consentRevision":"s"})";
    // Rows that append a member already in kItemBase, such as the null stamp, override it, as the
    // last of two equal keys counts. Null is fine for an optional field but an error for a
    // required one. An ignore reason with an unknown value is an error too and does not read as
    // absent. Nested records are strict in the same way: one missing key inside the fingerprint,
    // proposal or cache key fails the whole item.
    expectDecoding(
        {
            {"six required keys", "{" + kItemBase + "}", true},
            {"nulls for optionals", "{" + kItemBase + R"(,"rootID":null,"fingerprint":null,"firstSeenAt":null})", true},
            {"unknown key", "{" + kItemBase + R"(,"colour":"blue"})", true},
            {"full nested", "{" + kItemBase + "," + proposal + "," + key +
                                R"(,"fingerprint":{"byteCount":12,"digest":"ab","fileIdentity":"1:2"}})",
             true},
            {"state in other case",
             std::string(R"({"id":")") + kRootID +
                 R"(","sourceURL":"file:///a.pdf","stamp":"s","proposedName":"a","reason":"","state":"Ready"})",
             false},
            {"no reason",
             std::string(R"({"id":")") + kRootID +
                 R"(","sourceURL":"file:///a.pdf","stamp":"s","proposedName":"a","state":"ready"})",
             false},
            {"null stamp", "{" + kItemBase + R"(,"stamp":null})", false},
            {"bad ignore reason", "{" + kItemBase + R"(,"ignoreReason":"User"})", false},
            {"fingerprint without identity",
             "{" + kItemBase + R"(,"fingerprint":{"byteCount":12,"digest":"ab"}})", false},
            {"proposal without automationEligible",
             "{" + kItemBase +
                 R"(,"filingProposal":{"destinations":[],"retainSource":true,"compressionOptIn":false}})",
             false},
            {"cache key without consentRevision",
             "{" + kItemBase +
                 R"(,"analysisCacheKey":{"contentRevision":"c","provider":"p","model":"m","promptRevision":"r","contextRevision":"x"}})",
             false},
            {"lower-case UUID accepted",
             R"({"id":"5b1f3e0a-1c2d-4e5f-8a9b-0c1d2e3f4a5b","sourceURL":"file:///a.pdf","stamp":"s","proposedName":"a","reason":"","state":"ready"})",
             true},
            {"malformed UUID", R"({"id":"5B1F3E0A","sourceURL":"file:///a.pdf","stamp":"s","proposedName":"a","reason":"","state":"ready"})",
             false},
        },
        [](const Json& json) { LibraryItem::fromJson(json); });
}

// Decoding leaves URLs as stored, while LibraryRoot::fromJson standardizes them. The constructor
// does standardize, so an item read from storage and one built from the same path can hold
// different URLs.
TEST(LibraryItemCoding, DecoderKeepsStoredURLsAndEncoderWritesOnlyPresentKeys) {
    auto item = LibraryItem::fromJson(parse(
        std::string(R"({"id":")") + kRootID +
        R"(","sourceURL":"file:///in/sub/../a.pdf","stamp":"s","proposedName":"a","reason":"","state":"review",)"
        R"("destinationDirectory":"file:///arch/./x/","filingProposal":{"destinations":["file:///x/../arch/"],)"
        R"("retainSource":false,"compressionOptIn":true,"automationEligible":false}})"));
    // The dot segments survive in all three places an item keeps URLs: the source, the destination
    // folder and the destinations of the proposal.
    EXPECT_EQ(item.sourceURL.absoluteString(), "file:///in/sub/../a.pdf");
    EXPECT_EQ(item.destinationDirectory->absoluteString(), "file:///arch/./x/");
    EXPECT_EQ(item.filingProposal->destinations[0].absoluteString(), "file:///x/../arch/");

    // Identifiers are read in either case and always written upper-case.
    auto lower = parse("{" + kItemBase + "}");
    lower["id"] = "5b1f3e0a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    // Equality with kItemBase also shows that absent optionals leave no null behind and that the
    // keys are written in a fixed order.
    EXPECT_EQ(support::encodeJson(LibraryItem::fromJson(lower).toJson()), "{" + kItemBase + "}");

    // The same record built in code instead of decoded. The space in the path is coded as %20, so
    // the text has to match the fixture exactly.
    LibraryItem bare(*UUID::parse(kRootID), std::nullopt, FileURL::fromPath("/in/a b.pdf"), "1:2:3:4",
                     std::nullopt, "a b.pdf", std::nullopt, "", LibraryItemState::ready);
    EXPECT_EQ(support::encodeJson(bare.toJson()), "{" + kItemBase + "}");

    // Passing through the constructor turns /in/x/../a.pdf into /in/a.pdf and /arch/./y/ into
    // /arch/y/.
    LibraryItem built(*UUID::parse(kRootID), *UUID::parse(kOtherID), FileURL::fromPath("/in/x/../a.pdf"), "s",
                      std::nullopt, "a", FileURL::fromPath("/arch/./y/", true), "", LibraryItemState::waiting);
    EXPECT_EQ(built.sourceURL.absoluteString(), "file:///in/a.pdf");
    EXPECT_EQ(built.destinationDirectory->absoluteString(), "file:///arch/y/");
    // The clean form is not an invariant of the type: assigning the field goes past the
    // constructor and keeps the dot segments.
    built.sourceURL = FileURL::fromPath("/in/x/../a.pdf");
    EXPECT_EQ(built.sourceURL.absoluteString(), "file:///in/x/../a.pdf");
}

TEST(LibraryItemCoding, FullItemRoundTripsByteForByte) {
    // All the optional fields are set, so a field lost by either the encoder or the decoder
    // changes the second text.
    LibraryItem item(*UUID::parse(kRootID), *UUID::parse(kOtherID), FileURL::fromPath("/in/Rechnung März.pdf"),
                     "1:2:3:4", file_renaming::RenameFingerprint{512, std::string(64, 'a'), "66305:12"}, "2024-01-01 - X.pdf",
                     FileURL::fromPath("/arch/", true), "Bereit", LibraryItemState::completed,
                     *UUID::parse(kOtherID), LibraryIgnoreReason::archiveInventory,
                     LibraryFilingProposal({FileURL::fromPath("/arch/", true)}, true, false,
                                           *UUID::parse(kRootID), "Provider", "Privat", true),
                     AnalysisCacheKey{"c:1", "p", "m", "r", "x", "s"}, support::Date{725760000.25}, false,
                     "1:2:3:4");
    auto text = support::encodeJson(item.toJson());
    // The umlaut is written as its two UTF-8 bytes, C3 and A4, each percent-encoded.
    EXPECT_THAT(text, ::testing::HasSubstr("file:///in/Rechnung%20M%C3%A4rz.pdf"));
    // A quarter second has an exact form as a double, so the expected digits do not depend on
    // rounding.
    EXPECT_THAT(text, ::testing::HasSubstr(R"("firstSeenAt":725760000.25)"));
    // Compares texts rather than items, so the order of keys and the form of numbers have to
    // survive as well.
    EXPECT_EQ(support::encodeJson(LibraryItem::fromJson(parse(text)).toJson()), text);
}

// Meets the conditions of requireReviewAfterUndo together: the state is ready, there is no
// operation, and the suppressed stamp equals the item's stamp. Tests start from this item and
// break one condition at a time, so a change here can make their rows pass for the wrong reason.
LibraryItem readyItem() {
    return LibraryItem(*UUID::parse(kRootID), std::nullopt, FileURL::fromPath("/in/a.pdf"), "1:2:3:4",
                       std::nullopt, "a.pdf", std::nullopt, "Bereit zur Ablage", LibraryItemState::ready,
                       std::nullopt, std::nullopt,
                       LibraryFilingProposal({FileURL::fromPath("/arch/", true)}, true, false),
                       std::nullopt, std::nullopt, std::nullopt, "1:2:3:4");
}

TEST(LibraryItemReviewAfterUndo, OnlyAReadyItemWithoutOperationAtTheSuppressedStampGoesToReview) {
    auto item = readyItem();
    EXPECT_TRUE(item.automaticFilingSuppressed());
    // Returns nothing and reports nothing: whether it acted can be seen only from the item itself.
    item.requireReviewAfterUndo();
    // The expected reason below is split after \xBC because a hex escape takes in all the hex
    // digits that follow, and the c of "ckg" is one. The n after \xA4 is not, so no split is
    // needed there.
    EXPECT_EQ(item.state, LibraryItemState::review);
    // U+00B7 with one space on each side, as stored data and screens expect.
    EXPECT_EQ(item.reason,
              "Ablage r\xC3\xBC" "ckg\xC3\xA4ngig gemacht \xC2\xB7 erneute Freigabe erforderlich");
    // The stamp stays in place, so automatic filing remains suppressed for this version of the
    // file; the proposal is kept too, for the review to work from.
    EXPECT_EQ(item.automaticFilingSuppressedStamp, "1:2:3:4");
    ASSERT_TRUE(item.filingProposal);

    struct Case {
        const char* name;
        std::function<void(LibraryItem&)> change;
    };
    // Each row changes one thing about an item that would otherwise go to review, so a row that
    // fails points to the one condition no longer checked.
    const Case untouched[] = {
        {"with operation", [](LibraryItem& i) { i.operationID = UUID::random(); }},
        {"no suppression stamp", [](LibraryItem& i) { i.automaticFilingSuppressedStamp.reset(); }},
        {"other suppression stamp", [](LibraryItem& i) { i.automaticFilingSuppressedStamp = "1:2:3:5"; }},
        {"in review", [](LibraryItem& i) { i.state = LibraryItemState::review; }},
        {"waiting", [](LibraryItem& i) { i.state = LibraryItemState::waiting; }},
        {"completed", [](LibraryItem& i) { i.state = LibraryItemState::completed; }},
    };
    for (const auto& row : untouched) {
        SCOPED_TRACE(row.name);
        auto candidate = readyItem();
        row.change(candidate);
        // Takes the full coded form as a snapshot, which would show a changed reason or a lost
        // proposal as well as a changed state.
        auto before = support::encodeJson(candidate.toJson());
        candidate.requireReviewAfterUndo();
        EXPECT_EQ(support::encodeJson(candidate.toJson()), before);
    }
    // The stamps are compared as exact text: a single space at the end already makes them differ.
    auto other = readyItem();
    other.automaticFilingSuppressedStamp = "1:2:3:4 ";
    EXPECT_FALSE(other.automaticFilingSuppressed());
    // Without a stamp nothing is suppressed; an absent stamp never counts as a match.
    other.automaticFilingSuppressedStamp.reset();
    EXPECT_FALSE(other.automaticFilingSuppressed());
}

// Ends with a comma and kProfileTail begins without one, so the two join directly or take further
// members between them. That gap is where the encoder writes recipientAnchorMode.
const std::string kProfileBase = std::string(R"("id":")") + kRootID +
                                 R"(","providerLabel":"Stadtwerke","contextLabel":"Privat",)";
// Holds the rest of the required members. Rows that lack one of them or change its value spell
// this part out in full instead.
const std::string kProfileTail =
    R"("contextRootIDs":[],"namingOptions":[],"approvedDestinations":[],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":false)";

TEST(FilingProfileCoding, DefaultsOnlyForAnchorAndMatchTexts) {
    // Only the anchor may be absent or null, and even then a value in other letter case is refused
    // instead of replaced by the default. In a list of naming options one unknown entry fails the
    // profile; it is not skipped, although invoiceDate beside it is valid. An approved destination
    // needs its url as well as its id.
    expectDecoding(
        {
            {"no anchor", "{" + kProfileBase + kProfileTail + "}", true},
            {"anchor null", "{" + kProfileBase + R"("recipientAnchorMode":null,)" + kProfileTail + "}", true},
            {"anchor other case", "{" + kProfileBase + R"("recipientAnchorMode":"LabelledBlock",)" + kProfileTail + "}",
             false},
            {"productLabel alone", "{" + kProfileBase +
                                       R"("contextRootIDs":[],"namingOptions":["productLabel"],"approvedDestinations":[],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":false})",
             true},
            {"unknown naming option", "{" + kProfileBase +
                                          R"("contextRootIDs":[],"namingOptions":["invoiceDate","invoicedate"],"approvedDestinations":[],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":false})",
             false},
            {"no compressionOptIn", "{" + kProfileBase +
                                        R"("contextRootIDs":[],"namingOptions":[],"approvedDestinations":[],"sourceRetentionMode":"retainSource","automationEnabled":false})",
             false},
            {"no automationEnabled", "{" + kProfileBase +
                                         R"("contextRootIDs":[],"namingOptions":[],"approvedDestinations":[],"sourceRetentionMode":"retainSource","compressionOptIn":false})",
             false},
            {"no contextRootIDs", "{" + kProfileBase +
                                      R"("namingOptions":[],"approvedDestinations":[],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":false})",
             false},
            {"no sourceRetentionMode", "{" + kProfileBase +
                                           R"("contextRootIDs":[],"namingOptions":[],"approvedDestinations":[],"compressionOptIn":false,"automationEnabled":false})",
             false},
            {"destination without url", "{" + kProfileBase +
                                            R"("contextRootIDs":[],"namingOptions":[],"approvedDestinations":[{"id":")" +
                                            kOtherID +
                                            R"("}],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":false})",
             false},
        },
        [](const Json& json) { FilingProfile::fromJson(json); });

    // The two optional texts behave differently when absent: the anchor takes the default
    // labelledBlock and is written out from then on, so encoding does not give the input back; the
    // match stays empty and gets no key.
    auto profile = FilingProfile::fromJson(parse("{" + kProfileBase + kProfileTail + "}"));
    EXPECT_EQ(profile.recipientAnchorMode, FilingRecipientAnchorMode::labelledBlock);
    EXPECT_FALSE(profile.recipientMatch);
    EXPECT_EQ(support::encodeJson(profile.toJson()),
              "{" + kProfileBase + R"("recipientAnchorMode":"labelledBlock",)" + kProfileTail + "}");
    // An empty match is a value of its own and is written as "", unlike an absent one.
    profile.recipientMatch = "";
    EXPECT_THAT(support::encodeJson(profile.toJson()), ::testing::HasSubstr(R"("recipientMatch":"",)"));
}

TEST(FilingProfileCoding, DestinationsKeepStoredURLsAndCompareByAllFields) {
    // The stored url has both a dot segment and b/.., and the destination has no rootID, which is
    // allowed.
    auto profile = FilingProfile::fromJson(parse(
        "{" + kProfileBase + R"("contextRootIDs":[")" + kOtherID + R"("],"namingOptions":["invoiceDate"],)" +
        R"("approvedDestinations":[{"id":")" + kOtherID + R"(","url":"file:///a/./b/../c/"}],)" +
        R"("sourceRetentionMode":"moveAfterCopies","compressionOptIn":true,"automationEnabled":true})"));
    // An assertion rather than an expectation, as the lines below index the first element.
    ASSERT_EQ(profile.approvedDestinations.size(), 1u);
    EXPECT_EQ(profile.approvedDestinations[0].url.absoluteString(), "file:///a/./b/../c/");
    EXPECT_FALSE(profile.approvedDestinations[0].rootID);
    // The missing root leaves no key behind, not a null.
    EXPECT_THAT(support::encodeJson(profile.approvedDestinations[0].toJson()), ::testing::Not(::testing::HasSubstr("rootID")));

    // The constructor drops the dot and cancels b/.., so /a/./b/../c/ becomes /a/c/; the decoder
    // above kept the same path as stored.
    FilingDestination built(*UUID::parse(kOtherID), std::nullopt, FileURL::fromPath("/a/./b/../c/", true));
    EXPECT_EQ(built.url.absoluteString(), "file:///a/c/");
    FilingDestination otherID(*UUID::parse(kRootID), std::nullopt, FileURL::fromPath("/a/c/", true));
    // Both destinations name the same folder, so only the ID can make them unequal.
    EXPECT_NE(built, otherID);
    // The paths were spelled differently but are equal after the constructor, so the destinations
    // compare equal.
    EXPECT_EQ(built, FilingDestination(*UUID::parse(kOtherID), std::nullopt, FileURL::fromPath("/a/c/", true)));

    // Asserted first because the loop below reads exactly four elements.
    ASSERT_EQ(kAllFilingNamingOptions.size(), 4u);
    // These are the spellings that stored profiles contain, in the order of the list; renaming one
    // would make profiles that use it fail to decode.
    const char* expected[] = {"preserveFilename", "invoiceDate", "providerLabel", "productLabel"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rawValue(kAllFilingNamingOptions[i]), expected[i]);
    // An unknown raw value gives an empty result here and no exception; the letter case has to
    // match.
    EXPECT_FALSE(fromRawValue<FilingNamingOption>("invoicedate"));
}

// Ends with a comma, so what follows must start with a member; the dates are left out for that
// reason.
const std::string kOperationBase = std::string(R"("id":")") + kRootID +
                                   R"(","kind":"document-filing","state":"running","sourceURL":"file:///in/a.pdf",)"
                                   R"("sourceFingerprint":"ab","retainSource":true,)";

TEST(StoredFilingRecordsCoding, OperationAndStepRequireTheirKeys) {
    // The rows on state repeat a key already in kOperationBase, and the last one counts: "failed"
    // replaces "running" and decodes, while "Failed" is refused. A step count may be absent, but
    // if present it must be a whole number, so 2.5 is an error and is not rounded.
    expectDecoding(
        {
            {"without optionals", "{" + kOperationBase + R"("createdAt":1,"updatedAt":2})", true},
            {"failed state", "{" + kOperationBase + R"("createdAt":1,"updatedAt":2,"state":"failed"})", true},
            {"state other case", "{" + kOperationBase + R"("createdAt":1,"updatedAt":2,"state":"Failed"})", false},
            {"no createdAt", "{" + kOperationBase + R"("updatedAt":2})", false},
            {"count not integral", "{" + kOperationBase + R"("expectedStepCount":2.5,"createdAt":1,"updatedAt":2})", false},
            {"no retainSource",
             std::string(R"({"id":")") + kRootID +
                 R"(","kind":"k","state":"running","sourceURL":"file:///a","sourceFingerprint":"ab","createdAt":1,"updatedAt":2})",
             false},
            {"no kind",
             std::string(R"({"id":")") + kRootID +
                 R"(","state":"running","sourceURL":"file:///a","sourceFingerprint":"ab","retainSource":true,"createdAt":1,"updatedAt":2})",
             false},
        },
        [](const Json& json) { FilingOperation::fromJson(json); });

    auto operation = FilingOperation::fromJson(parse("{" + kOperationBase + R"("createdAt":1,"updatedAt":2})"));
    // The text comes back unchanged, so absent optionals are not written and the dates 1 and 2 get
    // no fraction.
    EXPECT_EQ(support::encodeJson(operation.toJson()), "{" + kOperationBase + R"("createdAt":1,"updatedAt":2})");
    EXPECT_EQ(operation.state, FilingOperationState::running);

    // A complete object with its braces, in the order the encoder writes, as the round trip below
    // compares it as text. It holds a dot segment and a half second to show that neither is
    // changed.
    const std::string stepRequired =
        std::string(R"({"id":")") + kRootID + R"(","operationID":")" + kOtherID +
        R"(","ordinal":2,"kind":"move","sourceURL":"file:///in/a.pdf","destinationURL":"file:///arch/./a.pdf",)"
        R"("expectedFingerprint":"ab","state":"failed","createdAt":725760000,"updatedAt":725760000.5})";
    auto step = FilingOperationStep::fromJson(parse(stepRequired));
    EXPECT_EQ(step.state, FilingStepState::failed);
    EXPECT_EQ(step.destinationURL.absoluteString(), "file:///arch/./a.pdf");
    EXPECT_EQ(support::encodeJson(step.toJson()), stepRequired);

    // Works on a parsed copy of a text that was just decoded with success, so the missing key is
    // the sole reason for the failure.
    auto noCreated = parse(stepRequired);
    noCreated.erase("createdAt");
    EXPECT_THROW(FilingOperationStep::fromJson(noCreated), support::DecodingError);
    auto wrongKind = parse(stepRequired);
    // The kind is matched by exact case, like the states.
    wrongKind["kind"] = "Move";
    EXPECT_THROW(FilingOperationStep::fromJson(wrongKind), support::DecodingError);
}

TEST(StoredFilingRecordsCoding, StepInitializerStandardizesAndAssignmentDoesNot) {
    // The arguments go by position, with a run of empty optionals on both sides of the quarantine
    // URL; a parameter added to the constructor shifts what they mean.
    FilingOperationStep step(UUID::random(), UUID::random(), 0, FilingStepKind::copy, FileURL::fromPath("/in/a.pdf"),
                             FileURL::fromPath("/arch/x/../a.pdf"), "ab", FilingStepState::intentRecorded,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             FileURL::fromPath("/arch/./.a.filing-undo"), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, support::Date{1}, support::Date{1});
    // The constructor cleans the required URL and the optional one alike: /arch/x/../a.pdf becomes
    // /arch/a.pdf, and an absent URL stays absent.
    EXPECT_EQ(step.destinationURL.path(), "/arch/a.pdf");
    EXPECT_FALSE(step.preparedURL);
    EXPECT_EQ(step.undoQuarantineURL->path(), "/arch/.a.filing-undo");
    // Code that assigns the field later has to pass a standardized URL itself if it needs one.
    step.destinationURL = FileURL::fromPath("/arch/x/../a.pdf");
    EXPECT_EQ(step.destinationURL.path(), "/arch/x/../a.pdf");
}

TEST(AnalysisCacheCoding, KeyIsDeterministicAndEntriesRequireEveryKey) {
    AnalysisCacheKey key{std::string(64, 'f') + ":512", "codex-app-server", "gpt-5.6-luna", "invoice-facts-v1",
                         "document-facts-only", std::string(kRootID) + ":legacy-consent"};
    // Encoding a copy must give the same text, and the literal below pins that text with its order
    // of keys.
    auto first = support::encodeJson(key.toJson());
    EXPECT_EQ(first, support::encodeJson(AnalysisCacheKey(key).toJson()));
    EXPECT_EQ(first, R"({"contentRevision":")" + std::string(64, 'f') +
                         R"(:512","provider":"codex-app-server","model":"gpt-5.6-luna","promptRevision":"invoice-facts-v1",)"
                         R"("contextRevision":"document-facts-only","consentRevision":")" + kRootID + R"(:legacy-consent"})");

    // The fields of a key are compared by exact case, so a model name in other letters makes
    // another key.
    auto caseChanged = key;
    caseChanged.model = "GPT-5.6-luna";
    EXPECT_NE(caseChanged, key);
    // Equal keys must give equal hashes, or a hashed container would miss an entry it holds.
    EXPECT_EQ(std::hash<AnalysisCacheKey>{}(AnalysisCacheKey(key)), std::hash<AnalysisCacheKey>{}(key));

    // The length is given because the bytes hold a NUL, where a plain literal would stop: {"a":1}
    // is 7 bytes, and the NUL and 0xFF make 9. With 0xFF the result is not valid UTF-8 either, so
    // it shows that any bytes survive the coded form.
    AnalysisCacheEntry entry{*UUID::parse(kOtherID), key, std::string("{\"a\":1}\0\xff", 9), support::Date{1.5}};
    auto text = support::encodeJson(entry.toJson());
    auto decoded = AnalysisCacheEntry::fromJson(parse(text));
    EXPECT_EQ(decoded.result, entry.result);
    EXPECT_EQ(decoded.key, key);
    // An empty result is a valid one and decodes to an empty string, not to an error for a missing
    // value.
    AnalysisCacheEntry empty{UUID::random(), key, "", support::Date{0}};
    EXPECT_EQ(AnalysisCacheEntry::fromJson(empty.toJson()).result, "");

    for (const char* dropped : {"id", "key", "result", "createdAt"}) {
        SCOPED_TRACE(dropped);
        // Parsed anew in each round, so exactly one key is missing at a time.
        auto json = parse(text);
        json.erase(dropped);
        EXPECT_THROW(AnalysisCacheEntry::fromJson(json), support::DecodingError);
    }
    auto badBase64 = parse(text);
    // The spaces and the exclamation mark lie outside the base64 alphabet; such a text has to fail
    // instead of being decoded in part.
    badBase64["result"] = "not base64!";
    EXPECT_THROW(AnalysisCacheEntry::fromJson(badBase64), support::DecodingError);
}

TEST(ExactCopyConfirmationCoding, InitializerStandardizesDecoderKeeps) {
    // Only the first path has segments to clean: the dot goes and b/.. cancels out, which leaves
    // /a/x.pdf.
    ExactCopyConfirmation confirmation(UUID::random(), FileURL::fromPath("/a/./b/../x.pdf"), "sha256:ab:0",
                                       FileURL::fromPath("/a/y.pdf"), "sha256:ab:0", support::Date{2});
    EXPECT_EQ(confirmation.firstURL.path(), "/a/x.pdf");
    auto json = confirmation.toJson();
    // The untidy URL is put into the JSON by hand, as the constructor would have cleaned it before
    // encoding.
    json["firstURL"] = "file:///a/./b/../x.pdf";
    EXPECT_EQ(ExactCopyConfirmation::fromJson(json).firstURL.absoluteString(), "file:///a/./b/../x.pdf");
    // The same JSON decoded a moment ago, so the failure comes from the missing date alone.
    json.erase("confirmedAt");
    EXPECT_THROW(ExactCopyConfirmation::fromJson(json), support::DecodingError);
}

}  // namespace
}  // namespace document_library
