// The error cases, their raw values and the German messages the Gmail panel
// shows, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "mail_intake/gmail_client.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;

struct ErrorRow {
    Case errorCase;
    std::string raw;
    std::string message;
};

// The order matters: a row's position is the code expected for its case, so busy, at position 7,
// has code 7. A new case goes in at the place of its code. Some literals are split after an escape
// because a hex escape takes in every hex digit that follows, and the f of "ft" or the b of
// "berschrieben" would become part of it.
const std::vector<ErrorRow> kRows = {
    {Case::configurationMissing, "configurationMissing",
     "Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ung\xC3\xBCltig."},
    {Case::authorizationDenied, "authorizationDenied",
     "Gmail-Zugriff fehlt oder ist abgelaufen. Bitte erneut verbinden."},
    {Case::invalidResponse, "invalidResponse", "Gmail lieferte eine ung\xC3\xBCltige Antwort."},
    {Case::budgetExceeded, "budgetExceeded", "Das begrenzte Gmail-Importbudget wurde erreicht."},
    {Case::networkFailure, "networkFailure", "Gmail ist momentan nicht erreichbar."},
    {Case::credentialsUnavailable, "credentialsUnavailable",
     "Die eigene Gmail-Anmeldung ist im Schl\xC3\xBCsselbund nicht verf\xC3\xBCgbar."},
    {Case::importConflict, "importConflict",
     "Ein unklarer fr\xC3\xBCherer Anhang-Import muss gepr\xC3\xBC" "ft werden. Keine Datei \xC3\xBC" "berschrieben."},
    {Case::busy, "busy", "Ein Gmail-Import l\xC3\xA4uft bereits."},
    {Case::cancelled, "cancelled", "Gmail-Anmeldung abgebrochen oder Zeitlimit erreicht."},
};

TEST(MailIntakeError, EveryCaseHasItsRawValueCodeAndMessage) {
    for (std::size_t position = 0; position < kRows.size(); ++position) {
        const ErrorRow& row = kRows[position];
        const MailIntakeError error(row.errorCase);
        EXPECT_EQ(error.rawValue(), row.raw);
        EXPECT_EQ(error.description(), row.message) << row.raw;
        // what() must give the same bytes as description(), so code that knows only std::exception
        // shows the same German text.
        EXPECT_STREQ(error.what(), row.message.c_str());
        EXPECT_EQ(error.domain(), "MailIntake.MailIntakeError");
        EXPECT_EQ(error.code(), static_cast<int>(position)) << row.raw;
    }
}

// An error without a text of its own reads as the platform describes one,
// in German like every platform description.
TEST(MailIntakeError, ARefusedPageCursorReadsAsThePlatformsUnnamedError) {
    const GmailPageError error;
    EXPECT_EQ(error.description(),
              "Der Vorgang konnte nicht abgeschlossen werden. (MailIntake.GmailPageError Fehler 0.)");
}

TEST(MailIntakeError, EveryRawValueMapsBackAndNothingElseDoes) {
    for (const ErrorRow& row : kRows) {
        const auto parsed = MailIntakeError::fromRawValue(row.raw);
        // Stops the test here if the parse failed, since the next lines read through the optional.
        ASSERT_TRUE(parsed.has_value()) << row.raw;
        EXPECT_EQ(parsed->errorCase(), row.errorCase);
        EXPECT_EQ(*parsed, MailIntakeError(row.errorCase));
    }
    // Near misses in case, trailing space and spelling, and the empty string: a raw value matches
    // exactly or not at all.
    for (const char* raw : {"Busy", "BUSY", "busy ", "", "timeout", "invalid_response"})
        EXPECT_FALSE(MailIntakeError::fromRawValue(raw).has_value()) << raw;
}

TEST(MailIntakeError, EqualityAndHashingGoByTheRawValue) {
    std::unordered_set<MailIntakeError> seen;
    for (const ErrorRow& row : kRows) seen.insert(MailIntakeError(row.errorCase));
    // A busy error made from its raw value must hash like and equal the one made from its case.
    // Otherwise the set would grow by one and the size check below would fail.
    seen.insert(*MailIntakeError::fromRawValue("busy"));
    EXPECT_EQ(seen.size(), kRows.size());
    EXPECT_NE(MailIntakeError(Case::busy), MailIntakeError(Case::cancelled));
}

}  // namespace
}  // namespace mail_intake
