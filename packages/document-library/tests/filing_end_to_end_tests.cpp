// The filing engine on the library's journal, on real files and a real
// library.sqlite, inspected with the sqlite3 command.
#include <cmath>
#include <ctime>
#include <regex>

#include <gmock/gmock.h>

#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "library_fixture.hpp"
#include "support/file_manager.hpp"

namespace document_library::testing {
namespace {

namespace engine = document_filing;
using support::FileURL;
using support::UUID;

// Passes every call on and, after each write, notes the operation's
// updated_at column as the sqlite3 command reads it.
class ObservedJournal final : public engine::FilingJournal {
public:
    // The inner journal is held by reference and has to outlive this one.
    ObservedJournal(DocumentLibraryFilingJournal& inner, std::function<std::string()> readUpdatedAt)
        : inner_(inner), readUpdatedAt_(std::move(readUpdatedAt)) {}

    // Passed on so that the body runs under the library's real filing access; nothing is noted, as
    // taking it is not a write.
    void withExclusiveAccess(const std::function<void()>& body) override { inner_.withExclusiveAccess(body); }
    void append(const engine::FilingOperation& operation) override {
        // The write comes first, so the noted text is the one it left behind. If the write throws,
        // nothing is noted.
        inner_.append(operation);
        note();
    }
    void update(const engine::FilingOperation& operation) override {
        inner_.update(operation);
        note();
    }
    std::optional<engine::FilingOperation> operation(const UUID& id) override { return inner_.operation(id); }
    void append(const engine::FilingStep& step) override {
        inner_.append(step);
        note();
    }
    void update(const engine::FilingStep& step) override {
        inner_.update(step);
        note();
    }
    std::vector<engine::FilingStep> steps(const UUID& id) override { return inner_.steps(id); }

    // One entry per successful write, in call order, each with the line feed that the sqlite3
    // command prints.
    std::vector<std::string> updatedAt;

private:
    // Called for step writes as well as operation writes, so the test also sees whether storing a
    // step moves the operation's time back.
    void note() { updatedAt.push_back(readUpdatedAt_()); }
    DocumentLibraryFilingJournal& inner_;
    std::function<std::string()> readUpdatedAt_;
};

// The DATETIME text of a payload date, floored to whole milliseconds.
std::string floorMillisecondText(double secondsSince2001) {
    // The addend turns seconds counted from 2001 into Unix time, which gmtime_r needs. Floored,
    // not rounded: 0.0015 seconds become 1.5 milliseconds past the second and give "2001-01-01
    // 00:00:00.001".
    auto millis = static_cast<long long>(std::floor((secondsSince2001 + 978307200.0) * 1000.0));
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    char fraction[8];
    // Padded to three digits, so 7 milliseconds read ".007"; without the zeros the text would
    // neither match the column nor sort by time.
    std::snprintf(fraction, sizeof fraction, ".%03lld", millis % 1000);
    return std::string(text) + fraction;
}

// Takes one plan through the engine, the journal and the store, then checks three things in turn:
// the files on disk, the rows as an outside reader sees them, and the times noted after each
// write. Filing the plan a second time closes the test.
TEST_F(LibraryTest, TwoCopiesAndAMoveAreFiledThroughTheLibrary) {
    const std::string inbox = folder_ / "Inbox";
    const std::string archive = folder_ / "Archiv";
    for (const auto& folder : {inbox, archive + "/2024", archive + "/Kopie", archive + "/Steuer"})
        support::createDirectories(folder);
    const std::string contents = support::testing::randomBytes(300000, 7);
    support::testing::writeFile(inbox + "/Rechnung März.pdf", contents);

    // The plan's id serves as the operation's id too, which is how the queries below find its row.
    const UUID planID = UUID::random();
    engine::FilingPlan plan(planID, FileURL::fromPath(inbox + "/Rechnung März.pdf"),
                            {FileURL::fromPath(archive + "/Kopie/Rechnung März.pdf"),
                             FileURL::fromPath(archive + "/Steuer/Rechnung März.pdf")},
                            FileURL::fromPath(archive + "/2024/Rechnung März.pdf"));
    DocumentLibraryFilingJournal libraryJournal(store());
    // The filer gets the observing wrapper instead of the library's journal, so its writes pass
    // through note(). The query runs anew at each one.
    auto observed = std::make_shared<ObservedJournal>(libraryJournal, [&] {
        return sql("SELECT updated_at FROM filing_operations WHERE id = '" + planID.text() + "'");
    });
    engine::DocumentFiler filer(observed);
    auto result = filer.execute(plan);
    // An assertion that stops the test, since what follows describes a completed filing; the
    // failure text is printed if there is one.
    ASSERT_EQ(result.state, engine::FilingOperationState::completed) << result.failure.value_or("");

    for (const auto* path : {"/Kopie/Rechnung März.pdf", "/Steuer/Rechnung März.pdf", "/2024/Rechnung März.pdf"})
        EXPECT_EQ(support::testing::readFile(archive + path), contents) << path;
    // The plan's last destination is a move, so the source must be gone, while the two copies
    // alone would have left it.
    EXPECT_FALSE(support::entryExists(inbox + "/Rechnung März.pdf"));

    EXPECT_EQ(sql("SELECT kind, state, source_path FROM filing_operations"),
              "document-filing|completed|" + inbox + "/Rechnung März.pdf\n");
    // A JSON false is extracted as 0: the move has cleared the flag. The payload is cast because
    // json_extract is to read it as JSON text.
    EXPECT_EQ(sql("SELECT json_extract(CAST(payload AS TEXT), '$.retainSource') FROM filing_operations"), "0\n");
    // The copies come before the move, so the source is still in its place while they are made.
    EXPECT_EQ(sql("SELECT ordinal, json_extract(CAST(payload AS TEXT), '$.kind'), state FROM filing_operation_steps "
                  "ORDER BY ordinal"),
              "0|copy|completed\n1|copy|completed\n2|move|completed\n");
    // The payload holds a URL, so the space becomes %20 and the two UTF-8 bytes of ä become
    // %C3%A4. The source_path column checked above holds the plain path.
    EXPECT_EQ(sql("SELECT json_extract(CAST(payload AS TEXT), '$.sourceURL') FROM filing_operations"),
              "file://" + inbox + "/Rechnung%20M%C3%A4rz.pdf\n");

    // Every write advanced updated_at or left it; never back. The column is
    // the payload's date, floored to milliseconds.
    ASSERT_GE(observed->updatedAt.size(), 10u);
    // The fixed width with leading zeros is what lets the loop compare times as plain strings. The
    // pattern ends in the line feed that comes with the command's output.
    const std::regex millisecondText(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)");
    for (std::size_t i = 0; i < observed->updatedAt.size(); ++i) {
        EXPECT_TRUE(std::regex_match(observed->updatedAt[i], millisecondText)) << observed->updatedAt[i];
        if (i > 0) {
            // Equal neighbours are allowed, as two writes can fall within one millisecond.
            EXPECT_LE(observed->updatedAt[i - 1], observed->updatedAt[i]);
        }
    }
    // The payload's dates are finer than the column. Formatting them here with the floor shows
    // that the column is cut from the same date, not taken from a second clock reading.
    const auto stored = *store().filingOperation(planID);
    EXPECT_EQ(sql("SELECT updated_at, created_at FROM filing_operations"),
              floorMillisecondText(stored.updatedAt.secondsSinceReferenceDate) + "|" +
                  floorMillisecondText(stored.createdAt.secondsSinceReferenceDate) + "\n");

    // Filing the same plan again reconciles the finished operation.
    EXPECT_EQ(filer.execute(plan).state, engine::FilingOperationState::completed);
    // Still three: the second run found the finished steps and added none.
    EXPECT_EQ(sql("SELECT count(*) FROM filing_operation_steps"), "3\n");
}

}  // namespace
}  // namespace document_library::testing
