// An item's payload read straight into the item gives what the Json
// decoder and LibraryItem::fromJson give, item or error, over payloads as
// the program writes them, as other coders and older versions wrote them,
// and broken ones; where the direct reading is unsure it leaves the payload
// to the decoder.
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "document_library/filing_proposal_text.hpp"
#include "library_item_payload.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace document_library {
namespace {

// An item as its full coded form, or an error as its type and texts.
template <typename Decode>
std::string outcome(Decode&& decode) {
    // Handlers are tried in order, so the narrowest stands first: a broader one ahead of it would
    // drop the detail of a DecodingError from the compared text.
    try {
        // The prefix "item " is what expectAgreement looks for to tell a decoded item from an
        // error.
        return "item " + support::encodeJson(decode().toJson());
    } catch (const support::DecodingError& error) {
        return "decoding error " + error.domain() + " " + std::to_string(error.code()) + " " + error.detail() +
               " / " + error.description();
    } catch (const support::Error& error) {
        return "error " + error.domain() + " " + std::to_string(error.code()) + " " + error.description();
    } catch (const std::exception& error) {
        // The type name is part of the text, so two exceptions with equal messages but different
        // types do not count as the same outcome.
        return std::string("exception ") + typeid(error).name() + " " + error.what();
    }
}

// The reference answer. Parsing and record decoding both run inside outcome, so a failure of
// either becomes text to compare instead of leaving the test.
std::string byDecoder(const std::string& payload) {
    return outcome([&] { return LibraryItem::fromJson(support::decodeJson(payload)); });
}

// The coded form writes a date of -0 as 0: the sign is compared apart.
std::optional<bool> dateSign(const LibraryItem& item) {
    // An item without a date gives no sign at all, which differs from the false of a positive
    // date.
    if (!item.firstSeenAt) return std::nullopt;
    return std::signbit(item.firstSeenAt->secondsSinceReferenceDate);
}

// The direct reading may give up; what it gives must be the decoder's item,
// and the public entry must always answer as the decoder does.
void expectAgreement(const std::string& payload) {
    const std::string expected = byDecoder(payload);
    // No value means the direct reading gave up, which is allowed for any payload here; the table
    // test below states separately where it must not.
    if (const auto direct = readLibraryItemDirectly(payload)) {
        EXPECT_EQ("item " + support::encodeJson(direct->toJson()), expected);
        // If the decoder refused the payload, the comparison above has already failed. Decoding it
        // again here, outside outcome, would throw out of the helper and hide that message.
        if (expected.starts_with("item ")) {
            EXPECT_EQ(dateSign(*direct), dateSign(LibraryItem::fromJson(support::decodeJson(payload))));
        }
    }
    const auto entry = outcome([&] { return decodeLibraryItemPayload(payload); });
    EXPECT_EQ(entry, expected);
    // Both calls below run outside outcome, so they are made only when the payload is known to
    // decode both ways.
    if (entry == expected && expected.starts_with("item ")) {
        EXPECT_EQ(dateSign(decodeLibraryItemPayload(payload)),
                  dateSign(LibraryItem::fromJson(support::decodeJson(payload))));
    }
}

// Has all the fields set, with percent escapes, raw UTF-8 text and URLs holding /./ and /../
// segments. Decoding a LibraryItem keeps such URLs as stored, so the direct reading must not tidy
// them either. It is also the main base of the damage test, where its length sets the number of
// payloads tried.
const std::string kFull =
    R"({"id":"35477496-5F95-4CD7-A71C-3DB438C3A4E1","rootID":"5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B",)"
    R"("sourceURL":"file:///home/user/Dokumente/Eingang/Rechnung%20M%C3%A4rz.pdf",)"
    R"("stamp":"66305:1000000:48213:1717171717.123456",)"
    R"("fingerprint":{"byteCount":48213,"digest":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","fileIdentity":"66305:1000000"},)"
    R"("proposedName":"2024-03-01 - Stadtwerke.pdf","destinationDirectory":"file:///home/user/Archiv/./2024/",)"
    R"("reason":"Ablage rückgängig gemacht · erneute Freigabe erforderlich","state":"ready",)"
    R"("operationID":"0F6A2B3C-4D5E-4F60-8172-839405A6B7C8","ignoreReason":"observationRemoved",)"
    R"("filingProposal":{"destinations":["file:///home/user/Archiv/2024/","file:///b/../c/"],"retainSource":false,)"
    R"("compressionOptIn":true,"profileID":"87040D3E-1D96-4302-A72E-AF69250A4382","providerLabel":"Stadtwerke",)"
    R"("contextLabel":"Privat","automationEligible":true},)"
    R"("analysisCacheKey":{"contentRevision":"ddd:48213","provider":"codex-app-server","model":"gpt-5.6-luna",)"
    R"("promptRevision":"invoice-facts-v1","contextRevision":"document-facts-only","consentRevision":"3E06:legacy"},)"
    R"("firstSeenAt":818836943.3507271,"presentAtObservationStart":false,)"
    R"("automaticFilingSuppressedStamp":"66305:1000000:48213:1717171717.123456"})";

// The smallest payload that decodes: six members, one of them an empty proposedName, which counts
// as present. withMembers relies on the closing brace being the last character.
const std::string kRequiredOnly =
    R"({"id":"35477496-5f95-4cd7-a71c-3db438c3a4e1","sourceURL":"file:///in/a.pdf","stamp":"1:2:3:4",)"
    R"("proposedName":"","reason":"Wartet","state":"waiting"})";

// kRequiredOnly with `members` before its closing brace.
std::string withMembers(const std::string& members) { return kRequiredOnly.substr(0, kRequiredOnly.size() - 1) + members + "}"; }

// nested(3) gives "[[[]]]". The table uses depth 100, which the decoder accepts, and depth 300,
// which it refuses.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// The public entry answers as the decoder does even when the direct reading gives up, so
// expectAgreement alone would still pass if the direct reading took nothing. The readDirectly
// column pins down which payloads it has to take itself.
TEST(LibraryItemPayload, TheDirectReadingGivesWhatTheDecoderGives) {
    struct Case {
        const char* name;
        std::string payload;
        // False covers two groups: payloads the decoder accepts but the direct reading leaves to
        // it, and payloads that are errors for both.
        bool readDirectly;
    };
    // Text given to withMembers brings its own leading comma, so a missing or extra comma can be
    // written as a case. A member already in kRequiredOnly, such as reason or stamp, is thereby
    // given twice, and the decoder takes the last. The byte count 9223372036854775808 is 2^63, one
    // above the largest signed 64-bit value. A date of -0.0 keeps its sign while the integer -0
    // decodes to a plain 0, which is why only the first is read directly.
    const std::vector<Case> cases = {
        {"as the program writes it, every field", kFull, true},
        {"only the required fields, a UUID in lower case", kRequiredOnly, true},
        {"escapes as another coder writes them",
         R"({"id":"35477496-5F95-4CD7-A71C-3DB438C3A4E1","sourceURL":"file:\/\/\/in\/R\u00e4t\/a.pdf",)"
         R"("stamp":"1:2:3:4","proposedName":"a \"b\" \\ c\td\n\u00FC \ud83d\ude00 \u0000 \/","reason":"\u00b7",)"
         R"("st\u0061te":"review"})",
         true},
        {"members in another order, spaced over lines",
         "{\r\n  \"state\" : \"ignored\",\n\t\"reason\" : \"x\" , \"proposedName\":\"p\",\"stamp\":\"s\",\n"
         "  \"sourceURL\" : \"file:///in/b.pdf\", \"id\" : \"35477496-5F95-4CD7-A71C-3DB438C3A4E1\"\n}\n ",
         true},
        {"null for every optional field",
         withMembers(R"(,"rootID":null,"fingerprint":null,"destinationDirectory":null,"operationID":null,)"
                     R"("ignoreReason":null,"filingProposal":null,"analysisCacheKey":null,"firstSeenAt":null,)"
                     R"("presentAtObservationStart":null,"automaticFilingSuppressedStamp":null)"),
         true},
        {"members this version does not know, of every kind",
         withMembers(R"(,"legacy":{"a":[1,-2.5e3,true,false,null,"x",{}],"b":{"c":[]}},"other":-0.5,"e":"\u00e4")"),
         true},
        {"unknown members inside the nested records",
         withMembers(R"(,"fingerprint":{"extra":[0],"byteCount":-0,"digest":"","fileIdentity":"i"},)"
                     R"("filingProposal":{"destinations":[],"retainSource":true,"compressionOptIn":false,)"
                     R"("automationEligible":false,"old":null})"),
         true},
        {"a whole-number date", withMembers(R"(,"firstSeenAt":818836943)"), true},
        {"a date with an exponent", withMembers(R"(,"firstSeenAt":8.188369433507271E8)"), true},
        {"a date past 2^64", withMembers(R"(,"firstSeenAt":123456789012345678901234567890)"), true},
        {"a date of minus zero as a fraction keeps its sign", withMembers(R"(,"firstSeenAt":-0.0)"), true},
        {"an empty string as a label", withMembers(R"(,"automaticFilingSuppressedStamp":"")"), true},
        {"a raw character outside the first plane", withMembers(",\"x\":\"\xF0\x9F\x98\x80\""), true},
        // Taken by the decoder, left to it.
        {"a member given twice: the last counts", withMembers(R"(,"reason":"später")"), false},
        {"a byte order mark before the record", "\xEF\xBB\xBF" + kRequiredOnly, false},
        {"a byte count written with a fraction",
         withMembers(R"(,"fingerprint":{"byteCount":48213.0,"digest":"d","fileIdentity":"i"})"), false},
        {"a date beyond a double's range", withMembers(R"(,"firstSeenAt":1e400)"), false},
        {"a date of the integer minus zero: the decoder's 0 has no sign", withMembers(R"(,"firstSeenAt":-0)"), false},
        {"an unknown member nested 100 deep", withMembers(",\"deep\":" + nested(100)), false},
        // Errors, each the decoder's.
        {"an unknown member nested 300 deep", withMembers(",\"deep\":" + nested(300)), false},
        {"no state", R"({"id":"35477496-5F95-4CD7-A71C-3DB438C3A4E1","sourceURL":"file:///a","stamp":"","proposedName":"","reason":""})", false},
        {"a required field null", withMembers(R"(,"stamp":null)"), false},
        {"an unknown state", R"({"state":"lost"})", false},
        {"a bool for a string", withMembers(R"(,"automaticFilingSuppressedStamp":true)"), false},
        {"a string for a bool", withMembers(R"(,"presentAtObservationStart":"true")"), false},
        {"a byte count past 2^63",
         withMembers(R"(,"fingerprint":{"byteCount":9223372036854775808,"digest":"d","fileIdentity":"i"})"), false},
        {"a fingerprint without digest", withMembers(R"(,"fingerprint":{"byteCount":1,"fileIdentity":"i"})"), false},
        {"a proposal without destinations",
         withMembers(R"(,"filingProposal":{"retainSource":true,"compressionOptIn":false,"automationEligible":false})"),
         false},
        {"a cache key that is no object", withMembers(R"(,"analysisCacheKey":[])"), false},
        {"a URL of another scheme", withMembers(R"(,"destinationDirectory":"http://example.org/")"), false},
        {"a URL naming a NUL", withMembers(R"(,"destinationDirectory":"file:///a%00b/")"), false},
        {"a malformed UUID", withMembers(R"(,"operationID":"35477496-5F95-4CD7-A71C-3DB438C3A4E")"), false},
        {"invalid UTF-8", withMembers(",\"x\":\"\xC3\x28\""), false},
        {"an overlong form", withMembers(",\"x\":\"\xC0\xAF\""), false},
        {"an encoded surrogate", withMembers(",\"x\":\"\xED\xA0\x80\""), false},
        {"a code point beyond U+10FFFF", withMembers(",\"x\":\"\xF4\x90\x80\x80\""), false},
        {"a sequence cut by the closing quote", withMembers(",\"x\":\"\xE2\x82\""), false},
        {"a lone surrogate escape", withMembers(R"(,"x":"\ud800")"), false},
        {"a low surrogate first", withMembers(R"(,"x":"\udc00\ud800")"), false},
        {"an unknown escape", withMembers(R"(,"x":"\x41")"), false},
        {"a raw line break in a string", withMembers(",\"x\":\"a\nb\""), false},
        {"a leading zero", withMembers(R"(,"firstSeenAt":01)"), false},
        {"a bare minus", withMembers(R"(,"firstSeenAt":-)"), false},
        {"a comma too many", withMembers(","), false},
        {"a missing comma", withMembers(R"( "x":1)"), false},
        {"text after the record", kRequiredOnly + " {}", false},
        {"cut short", kFull.substr(0, 200), false},
        {"an array", "[" + kRequiredOnly + "]", false},
        {"nothing", "", false},
        {"only whitespace", " \n", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Fails in both directions: when a payload is no longer read directly, and when one meant
        // for the decoder is suddenly taken.
        EXPECT_EQ(readLibraryItemDirectly(row.payload).has_value(), row.readDirectly);
        expectAgreement(row.payload);
    }
}

// Every single-byte change, removal and cut of a full payload: whatever the
// direct reading still takes must be what the decoder makes of it.
TEST(LibraryItemPayload, EveryDamagedPayloadGetsTheDecodersAnswer) {
    // Single bytes that can change the meaning of JSON text: quotes, brackets, separators, parts
    // of numbers and escapes. 0x80 is a continuation byte without a lead, 0xC3 a lead that wants a
    // continuation, and 0xFF occurs nowhere in UTF-8. The NUL is built by length because the
    // literal "\0" would convert to an empty string and turn the replacement into a removal.
    const std::string replacements[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", " ", "0", "9", "-", ".", "e",
                                        "n", "t", "x", "/", "%", "\x7F", "\x80", "\xC3", "\xFF", std::string(1, '\0')};
    for (const std::string& base : {kFull, withMembers(R"(,"x":[1.5e-3,{"y":"\u00e4\ud83d\ude00"}])")}) {
        // Each position gives 26 payloads: 24 replacements, one removal and one cut.
        for (std::size_t at = 0; at < base.size(); ++at) {
            // The trace names only the byte position; base and replacement have to be found from
            // the compared texts.
            SCOPED_TRACE(at);
            for (const auto& replacement : replacements) {
                std::string changed = base;
                // Each replacement is one byte long, so the length stays the same. Where it equals
                // the byte already there, the payload is simply the undamaged one, which must
                // agree as well.
                changed.replace(at, 1, replacement);
                expectAgreement(changed);
            }
            // At the last position the second substr starts at the end of the string, which is
            // valid and gives an empty text.
            expectAgreement(base.substr(0, at) + base.substr(at + 1));
            // Position 0 gives the empty payload here.
            expectAgreement(base.substr(0, at));
            // Stops at the first position with a failure; otherwise one mistake could be reported
            // again for thousands of payloads.
            if (HasFailure()) return;
        }
    }
}

TEST(LibraryItemPayload, AProposalWrittenAsTextIsItsCodedForm) {
    using support::FileURL;
    // The cases cover what a hand-written encoder easily gets wrong: an empty list, quotes and
    // line breaks to escape, an empty label beside an absent one, and a label that is not valid
    // UTF-8. For the last one no particular text is expected, only the same one encodeJson gives.
    const std::vector<LibraryFilingProposal> proposals = {
        LibraryFilingProposal({}, true, false),
        LibraryFilingProposal({FileURL::fromPath("/Archiv/2024 M\u00E4rz", true), FileURL::fromPath("/b/\"c\"", true)},
                              false, true, support::UUID::random(), "Stadtwerke \u00B7 Strom", "Privat\n", true),
        LibraryFilingProposal({FileURL::fromPath("/a", true)}, true, true, std::nullopt, "", std::nullopt, false),
        LibraryFilingProposal({}, false, false, std::nullopt, std::nullopt, std::string("bad \xC3\x28"), true),
    };
    for (const auto& proposal : proposals) {
        // Starting from "x" shows that the function appends and keeps what the string already
        // held.
        std::string text = "x";
        appendFilingProposalJson(text, proposal);
        EXPECT_EQ(text, "x" + support::encodeJson(proposal.toJson()));
    }
}

}  // namespace
}  // namespace document_library
