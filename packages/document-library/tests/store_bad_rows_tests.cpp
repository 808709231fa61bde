// Stored rows that do not decode: every read that meets one fails as a
// whole, and nothing is skipped or changed.
#include <functional>

#include <gmock/gmock.h>

#include "library_fixture.hpp"
#include "support/file_manager.hpp"

namespace document_library::testing {
namespace {

using support::Date;
using support::FileURL;
using support::UUID;

// A sound row stays in the table throughout, and each round adds one row with a bad payload.
// items() has to throw instead of returning the sound row alone.
TEST_F(LibraryTest, AnUndecodablePayloadFailsEveryListReadOfItsTable) {
    store().saveItem(LibraryItem(UUID::random(), std::nullopt, FileURL::fromPath("/in/a.pdf"), "s", std::nullopt,
                                 "a.pdf", std::nullopt, "", LibraryItemState::review));
    struct Case {
        const char* name;
        const char* payload;
    };
    // The payloads fail at different depths: the first is no JSON at all, the second an object
    // holding only an id, and the third has its fields but spells the state "Waiting" where the
    // column says 'waiting'.
    const Case cases[] = {
        {"not JSON", "x'7B6E6F'"},
        {"missing key", "CAST('{\"id\":\"5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B\"}' AS BLOB)"},
        {"state in other case",
         "CAST('{\"id\":\"5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B\",\"sourceURL\":\"file:///in/z.pdf\",\"stamp\":\"s\","
         "\"proposedName\":\"z\",\"reason\":\"\",\"state\":\"Waiting\"}' AS BLOB)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Takes out the bad row of the round before, so that a throw can only come from the
        // payload of this case. In the first round it deletes nothing.
        sql("DELETE FROM library_items WHERE source_path = '/in/z.pdf'");
        sql(std::string("INSERT INTO library_items (id, source_path, state, payload) VALUES ('Z', '/in/z.pdf', 'waiting', ") +
            row.payload + ")");
        EXPECT_THROW(store().items(), support::DecodingError);
    }
    // The two rows are the sound one and the bad one of the last round: the failed reads removed
    // neither.
    EXPECT_EQ(sql("SELECT count(*) FROM library_items"), "2\n");
}

TEST_F(LibraryTest, ANullPayloadIsACorruptFileForSingleAndListReadsAndForTheItemMerge) {
    // A hand-made database whose tables let payloads be NULL, with both
    // migrations recorded so that opening leaves it as it is.
    const std::string id = "5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B";
    support::createDirectories(folder_ / "Vaderuzuze");
    // Both tables use the same id, so the single id below reaches the item as well as the
    // operation.
    sql("CREATE TABLE db_migrations (identifier TEXT PRIMARY KEY NOT NULL);"
        "INSERT INTO db_migrations VALUES ('document-library-v1'), ('document-library-v2-filing');"
        "CREATE TABLE library_items (id TEXT PRIMARY KEY, root_id TEXT, source_path TEXT, state TEXT, payload BLOB);"
        "CREATE TABLE filing_operations (id TEXT PRIMARY KEY, kind TEXT, state TEXT, source_path TEXT, "
        "created_at DATETIME, updated_at DATETIME, payload BLOB);"
        "INSERT INTO library_items VALUES ('" + id + "', NULL, '/in/a.pdf', 'waiting', NULL);"
        "INSERT INTO filing_operations VALUES ('" + id + "', 'document-filing', 'running', '/in/a.pdf', "
        "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000', NULL);");
    // Taken before the store is first used, so the comparison at the end covers opening the file
    // as well as the calls.
    const auto before = sql(".dump");

    // saveItem stands among the reads because saving over an existing id first decodes the stored
    // row to merge with it, and here that row has a NULL payload.
    const std::function<void()> reads[] = {
        [&] { store().items(); },
        [&] { store().filingOperations(); },
        [&] { store().filingOperation(*UUID::parse(id)); },
        [&] {
            store().saveItem(LibraryItem(*UUID::parse(id), std::nullopt, FileURL::fromPath("/in/a.pdf"), "s",
                                         std::nullopt, "a", std::nullopt, "", LibraryItemState::review));
        },
    };
    for (const auto& read : reads) {
        auto error = errorOf(read);
        EXPECT_EQ(error.domain(), support::kCocoaErrorDomain);
        EXPECT_EQ(error.code(), 259);
    }
    // The store is closed before the second dump, so anything written on closing would show up as
    // well.
    closeStore();
    EXPECT_EQ(sql(".dump"), before);
}

}  // namespace
}  // namespace document_library::testing
