// Import passes against fake-google through the real transport, sign-in and
// store: what a pass returns, what it leaves in the ledger and the cursor
// row, and how many requests of each kind it made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "importer_fixture.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"
#include "support_testing/system_calls.hpp"

namespace mail_intake {
namespace {

using testing::FakeGoogle;
using testing::ImporterTest;
using testing::RequestKind;
using testing::ScenarioMessage;

// Messages "<prefix>1" ... with `pdfs` attachments of `size` bytes each.
std::vector<ScenarioMessage> messages(const std::string& prefix, std::size_t count, std::size_t pdfs,
                                      std::size_t size = 1'000, std::size_t first = 1) {
    std::vector<ScenarioMessage> result;
    // Numbering starts at first, so a second call can go on where another ended: a count of 26
    // from 51 gives "m51" to "m76".
    for (std::size_t i = first; i < first + count; ++i)
        result.push_back({prefix + std::to_string(i), std::vector<std::size_t>(pdfs, size)});
    return result;
}

void addMessages(FakeGoogle& google, const std::vector<ScenarioMessage>& list) {
    // The times start one second after 1'700'000'000, the second that the list query of the first
    // pass case names.
    google.addScenario(list, 1'700'000'001);
}

// Attachments as "message#index", in order.
std::vector<std::string> attachments(std::initializer_list<std::pair<std::string, std::size_t>> perMessage) {
    std::vector<std::string> names;
    // Indexes start at 0: a count of 3 for "m2" gives "m2#0", "m2#1" and "m2#2".
    for (const auto& [message, count] : perMessage)
        for (std::size_t i = 0; i < count; ++i) names.push_back(message + "#" + std::to_string(i));
    return names;
}

// Requests of each kind that reached the service. The rows below fill it by position, in the order
// list, message, attachment.
struct Counts {
    std::size_t list;
    std::size_t message;
    std::size_t attachment;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages instead of raw
// bytes.
void PrintTo(const Counts& c, std::ostream* out) {
    *out << "{list " << c.list << ", message " << c.message << ", attachment " << c.attachment << "}";
}

// One row of the table: what to prepare, then how the pass must end and what it must return and
// leave behind. Fields are filled by position, so a new one belongs after those without a default.
// Files are named "message#index" and are empty where the pass ends with an error.
struct PassCase {
    const char* name;
    std::function<void(ImporterTest&)> setup;
    const char* end;
    std::vector<std::string> files;
    int skipped;
    bool hasMore;
    // As ImporterTest::cursorRow prints it.
    std::string cursor;
    // Compared with the completed rows and with all rows, so a row left incomplete fails the case.
    std::size_t completed;
    Counts counts;
    // Further passes and checks.
    std::function<void(ImporterTest&)> then = {};
    double activation = testing::kActivation;
};

void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class PassTest : public ImporterTest, public ::testing::WithParamInterface<PassCase> {
protected:
    Counts counts() const {
        return {google.requestCount(RequestKind::list), google.requestCount(RequestKind::message),
                google.requestCount(RequestKind::attachment)};
    }
    // Turns "m1#0" into the path at which the first attachment of m1 is saved.
    std::vector<std::string> paths(const std::vector<std::string>& names) const {
        std::vector<std::string> result;
        for (const auto& name : names) {
            const auto hash = name.find('#');
            result.push_back(savedPath(name.substr(0, hash), std::stoul(name.substr(hash + 1))));
        }
        return result;
    }
    // Every completed row names a file of its size and digest, and the
    // folder holds nothing else.
    void expectLedgerMatchesFolder() const {
        const std::string listing = sql("SELECT path, digest, size FROM attachments WHERE completed = 1");
        std::size_t start = 0;
        while (start < listing.size()) {
            // The loop walks over lines of the form path|digest|size. The first bar ends the path,
            // so the folder's own path must not contain one.
            const std::string line = listing.substr(start, listing.find('\n', start) - start);
            start += line.size() + 1;
            const auto bar = line.find('|');
            const std::string path = line.substr(0, bar);
            if (!std::filesystem::exists(path)) continue;  // deleted by the test
            EXPECT_EQ(line.substr(bar + 1), support::testing::sha256sumOf(path) + "|" +
                                                std::to_string(std::filesystem::file_size(path)));
        }
        // The opposite direction: each entry in the folder needs a completed row. The name has 74
        // characters: 6 for "gmail-", 64 for the key and 4 for ".pdf". A leftover hidden file
        // fails here too.
        for (const auto& name : testing::entryNames(inbox)) {
            EXPECT_TRUE(name.size() == 74 && name.starts_with("gmail-") && name.ends_with(".pdf")) << name;
            EXPECT_EQ(sql("SELECT completed FROM attachments WHERE path = '" + inbox + "/" + name + "'"), "1\n");
        }
    }
};

// Runs one row of the table. The pass's end is asserted first, because the other values mean
// little if it ended differently.
TEST_P(PassTest, OnePassAgainstTheService) {
    const PassCase& c = GetParam();
    if (c.setup) c.setup(*this);
    ASSERT_EQ(pass(c.activation), c.end);
    EXPECT_EQ(resultPaths(), paths(c.files));
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(result.hasMore, c.hasMore);
    EXPECT_EQ(cursorRow(), c.cursor);
    EXPECT_EQ(completedRows(), c.completed);
    EXPECT_EQ(rows(), c.completed);
    EXPECT_EQ(counts(), c.counts);
    // One profile request for each pass, whatever it meets later: the account is settled once, at
    // the start.
    EXPECT_EQ(google.requestCount(RequestKind::profile), 1U);
    EXPECT_FALSE(importer.isBusy());
    // Checked before the row's own further steps, which may run more passes and change both the
    // ledger and the folder.
    expectLedgerMatchesFolder();
    if (c.then) c.then(*this);
}

// The cases trace a pass's limits: three list requests, 25 messages on a page, 50 new attachments
// and 52'428'800 bytes. The cursor reads "" where the pass failed on its first page, "NULL" where
// the next pass starts at the first page, and otherwise the token to go on with; the number after
// its dash is the page, counted from 0.
const PassCase kPasses[] = {
    {"firstPassListsAfterTheActivationSecond",
     [](ImporterTest& t) { addMessages(t.google, {{"m1", {1'000}}}); }, "ok", attachments({{"m1", 1}}), 0, false,
     "NULL", 1, {1, 1, 1},
     [](ImporterTest& t) {
         const auto requests = t.google.requests();
         for (const auto& request : requests) {
             if (testing::requestKindOf(request.path()) == RequestKind::list) {
                 EXPECT_EQ(testing::queryValue(request.query(), "q"), "has:attachment filename:pdf after:1700000000");
             }
         }
     },
     1'700'000'000.9},
    {"twoNewThreeKnownAndAThirdPageWithAToken",
     [](ImporterTest& t) {
         // Pages 0 to 2 hold m1 and m2, then m3 to m5, then nothing, which uses up the three list
         // requests. Page 3 waits, hence the cursor "1-3" and more to come.
         addMessages(t.google, messages("m", 5, 1, 2'000));
         t.google.setPageSizes({2, 3, 0, 1});
         // These three count as skipped, and their messages are still fetched to learn that; just
         // m1 and m2 are downloaded.
         for (const char* message : {"m3", "m4", "m5"}) t.importEarlier(message, 2'000);
         // With their files gone, m4 and m5 are neither brought again nor returned. Of the known
         // ones, m3 alone appears in the result.
         std::filesystem::remove(t.savedPath("m4"));
         std::filesystem::remove(t.savedPath("m5"));
     },
     "ok", attachments({{"m1", 1}, {"m2", 1}, {"m3", 1}}), 3, true, "1-3", 5, {3, 5, 2}},
    {"anEmptyPageWithATokenGoesOn",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 1, 1));
         // The first page is empty but carries a token, so the pass must follow the token and not
         // take the empty page for the end.
         t.google.setPageSizes({0, 1});
     },
     "ok", attachments({{"m1", 1}}), 0, false, "NULL", 1, {2, 1, 1}},
    {"anEmptyLastPageEndsTheListing", nullptr, "ok", {}, 0, false, "NULL", 0, {1, 0, 0}},
    {"twentyFiveMessagesOnAPage", [](ImporterTest& t) { addMessages(t.google, messages("m", 25, 1, 300)); }, "ok",
     attachments({{"m1", 1}, {"m2", 1},  {"m3", 1},  {"m4", 1},  {"m5", 1},  {"m6", 1},  {"m7", 1},
                  {"m8", 1}, {"m9", 1},  {"m10", 1}, {"m11", 1}, {"m12", 1}, {"m13", 1}, {"m14", 1},
                  {"m15", 1}, {"m16", 1}, {"m17", 1}, {"m18", 1}, {"m19", 1}, {"m20", 1}, {"m21", 1},
                  {"m22", 1}, {"m23", 1}, {"m24", 1}, {"m25", 1}}),
     0, false, "NULL", 25, {1, 25, 25}},
    {"twentySixMessagesOnAPage",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 26, 1, 300));
         // One message more than the 25 the client asks for. The pass ends before it fetches a
         // single message.
         t.google.setPageSizes({26});
     },
     "budgetExceeded", {}, 0, false, "", 0, {1, 0, 0}},
    {"aFiftyFirstNewAttachmentWaitsForTheNextPass",
     [](ImporterTest& t) {
         // The 25 PDFs of m1 and the 25 of m2 reach the limit, and the one of m3 would be the
         // 51st. Its message is fetched, its bytes are not. The 50 finished imports stay, although
         // the failed pass returns no files.
         addMessages(t.google, {{"m1", std::vector<std::size_t>(25, 1'000)},
                                {"m2", std::vector<std::size_t>(25, 1'000)},
                                {"m3", {100}},
                                {"m4", {}}});
         // The page has a next one: its token is not stored.
         t.google.setPageSizes({3, 1});
     },
     "budgetExceeded", {}, 0, false, "", 50, {1, 3, 50},
     [](ImporterTest& t) {
         // The next pass reads the same page again, skips the 50 and downloads the one that is
         // missing. The service has then seen 51 downloads in both passes together, so none was
         // made twice.
         ASSERT_EQ(t.pass(), "ok");
         std::vector<std::string> expected;
         for (const char* message : {"m1", "m2"})
             for (std::size_t i = 0; i < 25; ++i) expected.push_back(t.savedPath(message, i));
         expected.push_back(t.savedPath("m3"));
         EXPECT_EQ(t.resultPaths(), expected);
         EXPECT_EQ(t.result.skipped, 50);
         EXPECT_FALSE(t.result.hasMore);
         EXPECT_EQ(t.completedRows(), 51U);
         EXPECT_EQ(t.google.requestCount(RequestKind::attachment), 51U);
         EXPECT_EQ(t.cursorRow(), "NULL");
     }},
    {"theByteBudgetStopsBeforeTheDownload",
     [](ImporterTest& t) {
         // Five times 10'485'760 is 52'428'800, which is still taken. The sixth attachment has one
         // byte and would exceed that, so the pass ends after five downloads, judging by the
         // declared size.
         std::vector<std::size_t> sizes(5, 10'485'760);
         sizes.push_back(1);
         addMessages(t.google, {{"m1", sizes}});
     },
     "budgetExceeded", {}, 0, false, "", 5, {1, 1, 5}},
    {"aCompletedRowWhoseFileWasDeletedIsSkipped",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 1, 1));
         // The completed row decides, not the file: what the user has deleted does not come back.
         // It counts as skipped and has no path to return.
         t.importEarlier("m1", 1'000);
         std::filesystem::remove(t.savedPath("m1"));
     },
     "ok", {}, 1, false, "NULL", 1, {1, 1, 0}},
    {"anInvalidCursorOnTheFirstSlotRestarts",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 4, 1));
         t.google.setPageSizes({1, 1, 1, 1});
         t.store.baseline(t.account(), support::Date::fromUnixTime(testing::kActivation));
         // Stands for an earlier pass that stopped before page 1.
         t.store.saveCursor("1-1", t.account());
         // The refused request uses up the first of the three. The pass starts over and reads
         // pages 0 and 1 with the other two, so the cursor moves to "1-2".
         t.google.refuseListRequests({1});
     },
     "ok", attachments({{"m1", 1}, {"m2", 1}}), 0, true, "1-2", 2, {3, 2, 2}},
    {"anInvalidCursorOnTheLastSlotEndsWithMore",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 4, 1));
         t.google.setPageSizes({1, 1, 1, 1});
         // Pages 0 and 1 are read and the third request is refused. No request is left for a new
         // start, so the pass drops the cursor, ends well and reports more; the next one begins at
         // the first page.
         t.google.refuseListRequests({3});
     },
     "ok", attachments({{"m1", 1}, {"m2", 1}}), 0, true, "NULL", 2, {3, 2, 2}},
    {"aSecondInvalidCursorInOnePass",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 3, 1));
         t.google.setPageSizes({1, 1, 1});
         t.store.baseline(t.account(), support::Date::fromUnixTime(testing::kActivation));
         t.store.saveCursor("1-1", t.account());
         // The stored cursor is refused, the new start brings m1, then the token for the next page
         // is refused as well. One new start is allowed in a pass, so this one fails. The import
         // of m1 stays.
         t.google.refuseListRequests({1, 3});
     },
     "invalidResponse", {}, 0, false, "NULL", 1, {3, 1, 1}},
    {"anAttachmentMetAgainAfterARestartIsSkipped",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 2, 1));
         t.google.setPageSizes({1, 1});
         // Page 0 brings m1, the second request is refused, and the third reads page 0 again. m1
         // is fetched twice but downloaded once, and it stands in the result once although it also
         // counts as skipped.
         t.google.refuseListRequests({2});
     },
     "ok", attachments({{"m1", 1}}), 1, true, "1-1", 1, {3, 2, 1}},
    {"aRepeatedNextTokenLeavesTheCursorAtThatPage",
     [](ImporterTest& t) {
         addMessages(t.google, messages("m", 3, 1));
         t.google.setPageSizes({1, 1, 1});
         // Page 1 names itself as the next page, and following it would go round in a circle. Its
         // message is still imported, the pass then fails, and the cursor remains at "1-1".
         t.google.repeatPageToken(1);
     },
     "invalidResponse", {}, 0, false, "1-1", 2, {2, 2, 2}},
    {"aFullPassStaysWithinItsRequests",
     [](ImporterTest& t) {
         // The sign-in is given a time just 30 seconds ahead, and the case expects one token
         // request for the entire pass.
         t.signIn(support::Date::now().addingSeconds(30));
         // The provider's default reply to its first form carries this token, so the mailbox must
         // accept it for the requests that follow.
         t.google.setAccessToken("fake-access-token-1");
         // 50 messages with a PDF each and 26 without make 76. Three pages of 25 cover 75 of them,
         // so m76 waits behind the cursor "1-3", while 50 downloads reach the attachment limit
         // without exceeding it.
         addMessages(t.google, messages("m", 50, 1, 500));
         addMessages(t.google, messages("m", 26, 0, 500, 51));
     },
     "ok",
     [] {
         std::vector<std::string> names;
         for (int i = 1; i <= 50; ++i) names.push_back("m" + std::to_string(i) + "#0");
         return names;
     }(),
     0, true, "1-3", 50, {3, 75, 50},
     [](ImporterTest& t) { EXPECT_EQ(t.google.requestCount(RequestKind::token), 1U); }},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, PassTest, ::testing::ValuesIn(kPasses),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ImporterTest, ASecondPassWhileOneRunsIsRefusedAndTheFirstEndsNormally) {
    addMessages(google, messages("m", 1, 1));
    // Holding the first pass at its profile request keeps it running for as long as the second
    // attempt needs, without any sleep.
    google.holdRequests(RequestKind::profile);
    std::string firstEnd;
    std::thread first([&] { firstEnd = pass(); });
    // Before this returns, the thread may not have started its pass, and the busy check would
    // depend on timing.
    google.waitUntilHeld();
    EXPECT_TRUE(importer.isBusy());
    GmailImportResult second;
    EXPECT_EQ(testing::endOfCall([&] {
                  second = importer.acquire({testing::kImportClientID, ""}, inboxURL(),
                                            support::Date::fromUnixTime(testing::kActivation));
              }),
              "busy");
    // Must come before the join, which would otherwise wait for a pass that cannot go on. firstEnd
    // is read after the join, when the thread no longer writes it.
    google.releaseHeld();
    first.join();
    EXPECT_EQ(firstEnd, "ok");
    EXPECT_EQ(resultPaths(), std::vector<std::string>{savedPath("m1")});
    EXPECT_FALSE(importer.isBusy());
    // The refused call asked the service for nothing: the one profile request is the first pass's.
    EXPECT_EQ(google.requestCount(RequestKind::profile), 1U);
}

TEST_F(ImporterTest, AStopDuringADownloadLeavesNeitherFileNorRow) {
    addMessages(google, messages("m", 1, 1, 50'000));
    google.holdRequests(RequestKind::attachment);
    std::stop_source stop;
    std::string end;
    std::thread running([&] { end = pass(testing::kActivation, stop.get_token()); });
    google.waitUntilHeld();
    // The stop is requested while the reply is still held. In the other order the download could
    // finish before the stop is seen.
    stop.request_stop();
    google.releaseHeld();
    running.join();
    // Either name is accepted for a stopped pass; the test does not fix which step notices the
    // stop.
    EXPECT_TRUE(end == "CancellationError" || end == "cancelled") << end;
    EXPECT_EQ(testing::entryNames(inbox), std::vector<std::string>{});
    EXPECT_EQ(rows(), 0U);
    // No cursor row either, so the next pass meets this message again.
    EXPECT_EQ(cursorRow(), "");
    EXPECT_FALSE(importer.isBusy());
}

// A message with one PDF part of that declared size, fetched as "m2-a".
support::Json poisonedPayload(std::int64_t size) {
    return support::Json{{"partId", ""},
                         {"mimeType", "multipart/mixed"},
                         {"parts", support::Json::array({{{"partId", "1"},
                                                          {"mimeType", "application/pdf"},
                                                          {"filename", "Rechnung.pdf"},
                                                          {"body", {{"attachmentId", "m2-a"}, {"size", size}}}}})}};
}

// A reason why a message can never be imported: how to put such a message in the mailbox as "m2",
// and the refusal that must be recorded for it.
struct Poison {
    const char* name;
    std::function<void(ImporterTest&)> add;
    MessageRefusal reason;
};

void PrintTo(const Poison& poison, std::ostream* out) { *out << poison.name; }

// The first declares 10'485'761 bytes, one more than a single attachment may have. The other two
// have an acceptable size and fail later, on their content or on what stands at the target.
const Poison kPoisons[] = {
    {"aPartDeclaredOverTheSizeBudget",
     [](ImporterTest& t) { t.google.addMessage("m2", 1'700'000'001, poisonedPayload(10'485'761)); },
     MessageRefusal::budget},
    {"bytesThatAreNoPDF",
     [](ImporterTest& t) {
         t.google.addMessage("m2", 1'700'000'001, poisonedPayload(12));
         // Exactly the 12 bytes that the part declares, so the size is right and the missing PDF
         // header is what remains to refuse.
         t.google.setAttachment("m2", "m2-a", "<html>x</ht>");
     },
     MessageRefusal::notPDF},
    {"someoneElsesFileAtTheTarget",
     [](ImporterTest& t) {
         addMessages(t.google, {{"m2", {1'000}}});
         std::filesystem::create_directories(t.inbox);
         support::testing::writeFile(t.savedPath("m2"), "%PDF-1.4\nfremd");
     },
     MessageRefusal::foreignFile},
};

class PoisonTest : public ImporterTest, public ::testing::WithParamInterface<Poison> {};

// A message between two good ones that can never be imported, for a reason
// of its own: the pass takes the good ones, lists it as refused, and later
// passes skip it without asking for it.
TEST_P(PoisonTest, APoisonedMessageIsRefusedAndThePassGoesOn) {
    const Poison& poison = GetParam();
    addMessages(google, {{"m1", {1'000}}});
    poison.add(*this);
    addMessages(google, {{"m3", {1'000}}});
    // Read before the pass, to show later that the file was left alone. It stays empty for the
    // cases that put nothing there.
    const std::string foreign =
        std::filesystem::exists(savedPath("m2")) ? support::testing::readFile(savedPath("m2")) : "";

    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(resultPaths(), (std::vector<std::string>{savedPath("m1"), savedPath("m3")}));
    EXPECT_EQ(result.refused, (std::vector<GmailRefusedMessage>{{"m2", poison.reason}}));
    EXPECT_EQ(sql("SELECT message, reason FROM refusals"), "m2|" + std::string(rawValue(poison.reason)) + "\n");
    // The listing was read to its end: a refused message does not hold the cursor back.
    EXPECT_EQ(cursorRow(), "NULL");

    const std::size_t asked = google.requestCount("messages/m2");
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
    // The skipped ones are m1 and m3. The refused message counts neither as skipped nor, this
    // time, as refused.
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(google.requestCount("messages/m2"), asked) << "a refused message was asked for again";
    // An oversized part is refused by its declared size, so just m1 and m3 were downloaded. In the
    // other cases the bytes of m2 were fetched too, once in both passes together.
    EXPECT_EQ(google.requestCount(RequestKind::attachment), poison.reason == MessageRefusal::budget ? 2U : 3U);
    if (!foreign.empty()) {
        EXPECT_EQ(support::testing::readFile(savedPath("m2")), foreign);
    }
}

INSTANTIATE_TEST_SUITE_P(Poisons, PoisonTest, ::testing::ValuesIn(kPoisons),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The first open of one path fails with the error; every other call is
// the system's.
class FailingFirstOpen : public support::SystemCalls {
public:
    FailingFirstOpen(std::string path, int error) : path_(std::move(path)), error_(error) {}
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        // The path given may be relative to the open folder, so it is resolved before the
        // comparison with the full target path.
        if (!failed_ && support::testing::pathAt(folder, path) == path_) {
            failed_ = true;
            // Returns as openat does on failure, with -1 and the error in errno, so the caller
            // cannot tell it from the system's own.
            errno = error_;
            return -1;
        }
        return support::SystemCalls::openAt(folder, path, flags, mode);
    }
    bool failed() const { return failed_; }

private:
    std::string path_;
    int error_;
    // Mutable because openAt is const, and atomic so that it can be read and set from different
    // threads.
    mutable std::atomic<bool> failed_{false};
};

// A passing failure to look at the target name (the process out of
// descriptors, the system out of files or memory, a read error) proves
// nothing about what stands there: the pass fails as a failed write does,
// refuses nothing, and the next pass brings the attachment.
TEST_F(ImporterTest, APassingFailureAtTheTargetNameRefusesNothingAndALaterPassImports) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}, {"m3", {1'000}}});
    for (const int error : {EMFILE, ENFILE, EIO, ENOMEM}) {
        SCOPED_TRACE(strerrordesc_np(error));
        const FailingFirstOpen failing(savedPath("m2"), error);
        {
            // The failing calls are in force within this block. The pass after it runs on the
            // system's own calls again.
            const support::ScopedSystemCalls scope(failing);
            EXPECT_EQ(pass(), "importConflict");
        }
        // Guards against an empty proof: if the target was not opened at all, the pass would have
        // ended for some other reason.
        EXPECT_TRUE(failing.failed());
        EXPECT_EQ(sql("SELECT count(*) FROM refusals"), "0\n");
        EXPECT_FALSE(std::filesystem::exists(savedPath("m2")));

        ASSERT_EQ(pass(), "ok");
        EXPECT_EQ(resultPaths(), (std::vector<std::string>{savedPath("m1"), savedPath("m2"), savedPath("m3")}));
        EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
        EXPECT_EQ(support::testing::sha256sumOf(savedPath("m2")),
                  support::sha256Hex(testing::scenarioPDF("m2", 0, 1'000)));
        EXPECT_EQ(completedRows(), 3U);

        // Once more from nothing, for the next error.
        for (const auto& name : testing::entryNames(inbox)) std::filesystem::remove(inbox + "/" + name);
        // Without this, the next round would find all three as completed and would not open the
        // target name. The files and the rows must go together.
        sql("DELETE FROM attachments; DELETE FROM cursors;");
    }
}

// Something that stands at an attachment's target name and is not its import, with the function
// that puts it there.
struct ForeignEntry {
    const char* name;
    std::function<void(ImporterTest&, const std::string& target)> place;
};

void PrintTo(const ForeignEntry& entry, std::ostream* out) { *out << entry.name; }

const ForeignEntry kForeignEntries[] = {
    {"aFileOfOtherBytes",
     [](ImporterTest&, const std::string& target) { support::testing::writeFile(target, "%PDF-1.4\nfremd"); }},
    {"aFileOfTheSameSizeAndOtherBytes",
     [](ImporterTest&, const std::string& target) {
         // The expected PDF with the lowest bit of its last byte flipped. Size and header agree,
         // so comparing the bytes or their digest is the way to tell them apart.
         std::string bytes = testing::scenarioPDF("m2", 0, 1'000);
         bytes.back() = static_cast<char>(bytes.back() ^ 1);
         support::testing::writeFile(target, bytes);
     }},
    {"aFolder",
     [](ImporterTest&, const std::string& target) {
         std::filesystem::create_directory(target);
         support::testing::writeFile(target + "/Notiz.txt", "eigene Notiz");
     }},
    {"aLinkToTheSameBytes",
     [](ImporterTest& t, const std::string& target) {
         // The link leads to exactly the right bytes and must still be refused: the entry at the
         // name is a link, not the file an import would write.
         const std::string elsewhere = t.folder / "Kopie.pdf";
         support::testing::writeFile(elsewhere, testing::scenarioPDF("m2", 0, 1'000));
         std::filesystem::create_symlink(elsewhere, target);
     }},
    // Unreadable only to an ordinary user; root reads its other bytes.
    {"aFileThisUserMayNotRead",
     [](ImporterTest&, const std::string& target) {
         support::testing::writeFile(target, "%PDF-1.4\nfremd");
         std::filesystem::permissions(target, std::filesystem::perms::none);
     }},
};

// What a folder tree holds: each entry's kind and, for files, the digest of
// its bytes (the size of one this user may not read).
std::string treeOf(const std::string& path) {
    // Asked first, because the test for a regular file follows links and would describe the file
    // behind this one.
    if (std::filesystem::is_symlink(path)) return "link " + std::filesystem::read_symlink(path).string();
    if (std::filesystem::is_regular_file(path)) {
        if (::access(path.c_str(), R_OK) != 0)
            return "unreadable file of " + std::to_string(std::filesystem::file_size(path)) + " bytes";
        return "file " + support::testing::sha256sumOf(path);
    }
    std::string tree = "folder";
    for (const auto& entry : std::filesystem::directory_iterator(path))
        tree += " [" + entry.path().filename().string() + ": " + treeOf(entry.path()) + "]";
    return tree;
}

class ForeignEntryTest : public ImporterTest, public ::testing::WithParamInterface<ForeignEntry> {};

// Someone else's entry at an attachment's name refuses its message, and
// later passes leave the message alone while the entry stands there, never
// touching it; once the user has removed it, the next pass imports the
// attachment.
TEST_P(ForeignEntryTest, RefusesItsMessageUntilTheUserRemovesIt) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}, {"m3", {1'000}}});
    // The folder must exist before the entry can be placed in it; no pass has run yet that could
    // have made it.
    std::filesystem::create_directories(inbox);
    const std::string target = savedPath("m2");
    GetParam().place(*this, target);
    // Taken before the first pass, so that each comparison below shows whether any pass has
    // touched the entry.
    const std::string foreign = treeOf(target);

    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(resultPaths(), (std::vector<std::string>{savedPath("m1"), savedPath("m3")}));
    EXPECT_EQ(result.refused, (std::vector<GmailRefusedMessage>{{"m2", MessageRefusal::foreignFile}}));
    EXPECT_EQ(treeOf(target), foreign);

    const std::size_t asked = google.requestCount("messages/m2");
    // Two passes, to show that the refusal lasts and is not used up by the first one that heeds
    // it.
    for (int later = 0; later < 2; ++later) {
        ASSERT_EQ(pass(), "ok");
        EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
        EXPECT_EQ(google.requestCount("messages/m2"), asked) << "asked while the entry stands there";
        EXPECT_EQ(treeOf(target), foreign);
    }

    // Handles every kind in the table: it removes a folder with its contents, and for a link the
    // link itself, not the file behind it.
    std::filesystem::remove_all(target);
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(resultPaths(), (std::vector<std::string>{savedPath("m1"), target, savedPath("m3")}));
    EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
    EXPECT_EQ(support::testing::sha256sumOf(target), support::sha256Hex(testing::scenarioPDF("m2", 0, 1'000)));
    // The import has cleared the refusal, so nothing stale is left to hold the message back later.
    EXPECT_EQ(sql("SELECT count(*) FROM refusals"), "0\n");
    EXPECT_EQ(completedRows(), 3U);
}

INSTANTIATE_TEST_SUITE_P(Entries, ForeignEntryTest, ::testing::ValuesIn(kForeignEntries),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The version before this one refused a message for someone else's file on
// any failure to look at the target, and recorded no target: such a
// message is looked at once more, and imported where nothing stands.
TEST_F(ImporterTest, AMessageRefusedWithoutATargetIsLookedAtOnceMore) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}});
    // Both refusals are recorded without a target, although a file stands at the name of m2 alone.
    // The pass must therefore look for itself and treat the two differently.
    store.refuse(account(), "m1", MessageRefusal::foreignFile);
    store.refuse(account(), "m2", MessageRefusal::foreignFile);
    std::filesystem::create_directories(inbox);
    support::testing::writeFile(savedPath("m2"), "%PDF-1.4\nfremd");

    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(resultPaths(), std::vector<std::string>{savedPath("m1")});
    // The row for m1 is gone and m2's now names its target, by file name without the folder. From
    // here on it can be checked without fetching the message.
    EXPECT_EQ(sql("SELECT message, reason, target FROM refusals"),
              "m2|foreignFile|" + std::filesystem::path(savedPath("m2")).filename().string() + "\n");
    EXPECT_EQ(support::testing::readFile(savedPath("m2")), "%PDF-1.4\nfremd");
}

// A refusal as this version records it, and as earlier versions did.
struct RecordedRefusal {
    const char* name;
    // Makes the refusal of the first pass look as that version wrote it.
    const char* asWritten;
    // The refusal stays, for the folder its foreign file stands in.
    bool staysForTheOldFolder;
};

void PrintTo(const RecordedRefusal& refusal, std::ostream* out) { *out << refusal.name; }

// The statements blank the columns that the older forms lacked; the first row needs none and
// leaves the text empty. A refusal can stay for the old folder if it names that folder, which the
// second and third no longer do.
const RecordedRefusal kRecordedRefusals[] = {
    {"withItsTargetAndFolder", "", true},
    {"withItsTargetOnly", "UPDATE refusals SET folder = NULL", false},
    {"withoutATarget", "UPDATE refusals SET target = NULL, folder = NULL", false},
};

class FolderChangeTest : public ImporterTest, public ::testing::WithParamInterface<RecordedRefusal> {};

// Someone else's file at m2's name refuses m2, whose ledger row stays
// incomplete, naming the Gmail folder; then the user chooses another Gmail
// folder. Every pass into the new folder ends well, m2 arrives there, and
// the old folder keeps all it holds, the foreign file above all. The
// imports completed in the old folder stay in the ledger: their mails never
// come again. Back in the old folder, where the foreign file still stands,
// the refusal still holds.
TEST_P(FolderChangeTest, AMessageRefusedInTheOldFolderArrivesInTheNewOneAndNoPassFails) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}, {"m3", {1'000}}});
    std::filesystem::create_directories(inbox);
    support::testing::writeFile(savedPath("m2"), "%PDF-1.4\nfremd");
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(result.refused, (std::vector<GmailRefusedMessage>{{"m2", MessageRefusal::foreignFile}}));
    // The refused attachment already has a row, incomplete and naming the old folder. The passes
    // into the new folder must get past that row without failing on it.
    EXPECT_EQ(sql("SELECT completed FROM attachments WHERE path = '" + savedPath("m2") + "'"), "0\n");
    if (*GetParam().asWritten != '\0') sql(GetParam().asWritten);
    // Taken after the first pass, so it includes the imports of m1 and m3 besides the foreign
    // file.
    const std::string oldFolder = treeOf(inbox);

    const std::string newFolder = folder / "Neu";
    // The file name comes from the attachment and not from the folder, so m2 has the same name in
    // both.
    const std::string arrived = newFolder + "/" + fileName(attachment("m2"));
    for (int later = 0; later < 3; ++later) {
        SCOPED_TRACE("pass " + std::to_string(later + 1) + " into the new folder");
        ASSERT_EQ(passInto(newFolder), "ok");
        EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
        // m1 and m3 are returned at their old paths: changing the folder neither moves nor repeats
        // a completed import.
        EXPECT_EQ(resultPaths(), (std::vector<std::string>{savedPath("m1"), arrived, savedPath("m3")}));
        // The first pass into the new folder skips m1 and m3 and brings m2; the later ones skip
        // all three.
        EXPECT_EQ(result.skipped, later == 0 ? 2 : 3);
        EXPECT_EQ(treeOf(inbox), oldFolder);
    }
    EXPECT_EQ(testing::entryNames(newFolder), std::vector<std::string>{fileName(attachment("m2"))});
    EXPECT_EQ(support::testing::sha256sumOf(arrived), support::sha256Hex(testing::scenarioPDF("m2", 0, 1'000)));
    for (const auto& [message, path] : {std::pair{"m1", savedPath("m1")}, std::pair{"m2", arrived},
                                        std::pair{"m3", savedPath("m3")}}) {
        // Looked up by identity, so this also shows that the row of m2 was moved to the new path
        // and completed.
        EXPECT_EQ(sql("SELECT path, completed FROM attachments WHERE identity = '" + attachment(message).key() + "'"),
                  path + "|1\n");
    }
    // Three downloads in the first pass, m2's among them although it was refused, and one more for
    // m2 in the new folder.
    EXPECT_EQ(google.requestCount(RequestKind::attachment), 4U) << "m2 once more, then nothing";
    const std::string kept = "m2|foreignFile|" + fileName(attachment("m2")) + "|" + inbox + "\n";
    EXPECT_EQ(sql("SELECT message, reason, target, folder FROM refusals"), GetParam().staysForTheOldFolder ? kept : "");

    const std::size_t asked = google.requestCount("messages/m2");
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(treeOf(inbox), oldFolder);
    // Without a refusal that names the folder, m2 may be asked for again, so the count is checked
    // just for the row that keeps it.
    if (GetParam().staysForTheOldFolder) {
        EXPECT_EQ(google.requestCount("messages/m2"), asked) << "refused while the foreign file stands there";
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, FolderChangeTest, ::testing::ValuesIn(kRecordedRefusals),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Someone else's file at m2's name in the old folder and in the new one:
// the refusal for the new folder takes the place of the old one, so that
// later passes leave m2 alone there until that file is gone.
TEST_F(ImporterTest, AMessageRefusedInTheNewFolderTooIsRefusedThereUntilItsFileIsGone) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}});
    const std::string newFolder = folder / "Neu";
    const std::string name = fileName(attachment("m2"));
    // The same name is occupied in both folders, so the file in the old one cannot explain a
    // refusal in the new one.
    for (const std::string& gmailFolder : {inbox, newFolder}) {
        std::filesystem::create_directories(gmailFolder);
        support::testing::writeFile(gmailFolder + "/" + name, "%PDF-1.4\nfremd");
    }
    ASSERT_EQ(pass(), "ok");
    ASSERT_EQ(passInto(newFolder), "ok");
    EXPECT_EQ(result.refused, (std::vector<GmailRefusedMessage>{{"m2", MessageRefusal::foreignFile}}));
    // A single row, now for the new folder: a message has one refusal at a time, and the later one
    // replaces the earlier.
    EXPECT_EQ(sql("SELECT target, folder FROM refusals"), name + "|" + newFolder + "\n");

    const std::size_t asked = google.requestCount("messages/m2");
    ASSERT_EQ(passInto(newFolder), "ok");
    EXPECT_EQ(result.refused, std::vector<GmailRefusedMessage>{});
    EXPECT_EQ(google.requestCount("messages/m2"), asked) << "asked while the foreign file stands in the new folder";

    // Just the new folder's file goes. The one in the old folder stays and must not keep the
    // message from arriving here.
    std::filesystem::remove(newFolder + "/" + name);
    ASSERT_EQ(passInto(newFolder), "ok");
    EXPECT_EQ(support::testing::sha256sumOf(newFolder + "/" + name),
              support::sha256Hex(testing::scenarioPDF("m2", 0, 1'000)));
    EXPECT_EQ(support::testing::readFile(inbox + "/" + name), "%PDF-1.4\nfremd");
    EXPECT_EQ(sql("SELECT count(*) FROM refusals"), "0\n");
}

TEST_F(ImporterTest, AnAttachmentIDIssuedAnewImportsNothingNew) {
    // Two PDFs in m2 show that the parts of one message are told apart as well, even when neither
    // ID can be recognised.
    addMessages(google, {{"m1", {1'000}}, {"m2", {2'000, 3'000}}});
    ASSERT_EQ(pass(), "ok");
    const std::vector<std::string> saved = {savedPath("m1"), savedPath("m2", 0), savedPath("m2", 1)};
    EXPECT_EQ(resultPaths(), saved);

    // Same parts, same bytes, new attachment IDs, as the service serves a
    // message at every fetch.
    google.reissueAttachmentIDs();
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(resultPaths(), saved);
    EXPECT_EQ(result.skipped, 3);
    // The three downloads of the first pass are still the total. An import is thus recognised by
    // something that outlasts the attachment ID.
    EXPECT_EQ(google.requestCount(RequestKind::attachment), 3U);
    EXPECT_EQ(testing::entryNames(inbox).size(), 3U);
    EXPECT_EQ(rows(), 3U);
}

TEST_F(ImporterTest, AttachmentsALedgerOfAnEarlierVersionRecordedStayTakenIn) {
    addMessages(google, {{"m1", {1'000}}, {"m2", {1'000}}});
    // Recorded by its attachment ID, as earlier versions named it.
    const support::FileURL earlier =
        store.importPDF(testing::scenarioPDF("m1", 0, 1'000), formerAttachment("m1"), inboxURL());
    ASSERT_EQ(pass(), "ok");
    // The file keeps the path it was given under the earlier identity; it is neither renamed nor
    // stored a second time under the new one.
    EXPECT_EQ(resultPaths(), (std::vector<std::string>{earlier.path(), savedPath("m2")}));
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(google.requestCount(RequestKind::attachment), 1U);
    EXPECT_EQ(testing::entryNames(inbox).size(), 2U);
}

// Hidden files of imports killed long ago go with the next pass, even when
// their message is gone; nothing else is touched.
TEST_F(ImporterTest, StaleHiddenFilesOfKilledImportsGoWithTheNextPass) {
    std::filesystem::create_directories(inbox);
    // A key for a message the mailbox does not hold, so the cleanup cannot depend on meeting that
    // message in the listing.
    const std::string key = GmailAttachmentIdentity{account(), "vanished", "1"}.key();
    const auto hidden = [&](const std::string& name) { return inbox + "/" + name; };
    // The one file that must go: the full name pattern, a regular file and old. Each of the others
    // differs from it in one respect: its age, the case of its UUID, its name, or being a folder.
    const std::string stale = hidden(".gmail-" + key + "." + support::UUID::random().text() + ".part");
    const std::string fresh = hidden(".gmail-" + key + "." + support::UUID::random().text() + ".part");
    const std::string lowercaseUUID = hidden(".gmail-" + key + "." + support::lowercased(support::UUID::random().text()) + ".part");
    const std::string otherName = hidden(".gmail-notes.part");
    const std::string folderOfThatName = hidden(".gmail-" + key + "." + support::UUID::random().text() + ".part");
    for (const auto& path : {stale, fresh, lowercaseUUID, otherName}) support::testing::writeFile(path, "%PDF-1.4\nhalb");
    std::filesystem::create_directory(folderOfThatName);
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // The fresh file is left out here and keeps its present time, as the file of an import still
    // running would.
    for (const auto& path : {stale, lowercaseUUID, otherName, folderOfThatName})
        std::filesystem::last_write_time(path, hourAgo);

    ASSERT_EQ(pass(), "ok");
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& path : {fresh, lowercaseUUID, otherName, folderOfThatName})
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// The sweep of hidden files keeps to the Gmail folder it opened and to this
// user's files: a folder put at the Gmail folder's path after the sweep
// opened it keeps its hidden files, and so does another user's old hidden
// file.
TEST_F(ImporterTest, StaleHiddenFilesGoOnlyFromTheFolderOpenedAndOnlyThisUsers) {
    const std::string key = GmailAttachmentIdentity{account(), "vanished", "1"}.key();
    // Makes a new random name at each call, so a result must be kept if the same file is to be
    // looked at later.
    const auto hidden = [&] { return ".gmail-" + key + "." + support::UUID::random().text() + ".part"; };
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // Writes first and sets the time afterwards, since writing would make the file new again.
    const auto plant = [&](const std::string& path) {
        support::testing::writeFile(path, "%PDF-1.4\nhalb");
        std::filesystem::last_write_time(path, hourAgo);
    };
    std::filesystem::create_directories(inbox);
    const std::string opened = hidden();
    plant(inbox + "/" + opened);
    const std::string other = folder / "anderer";
    const std::string swappedIn = hidden();
    std::filesystem::create_directory(other);
    plant(other + "/" + swappedIn);
    // Once the Gmail folder has been opened, it is moved to "verschoben" and the other folder
    // takes its path. A sweep that went by the path instead of the open folder would now delete
    // from the wrong one.
    const support::testing::SwapAfterOpen swapping(inbox, folder / "verschoben", other);
    {
        const support::ScopedSystemCalls scope(swapping);
        ASSERT_EQ(pass(), "ok");
    }
    // Without the swap, the two checks below would say nothing about it.
    ASSERT_TRUE(swapping.swapped());
    EXPECT_FALSE(std::filesystem::exists(folder / ("verschoben/" + opened))) << "the folder opened was swept";
    EXPECT_TRUE(std::filesystem::exists(inbox + "/" + swappedIn));

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string foreign = inbox + "/" + hidden();
    plant(foreign);
    // Changes the owner and leaves the modification time an hour back, so the owner is the one
    // thing that keeps this file from the sweep.
    ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
    // Runs without the swap. The other folder now stands at the Gmail folder's path and is swept
    // in earnest: this user's hidden file goes, the other user's stays.
    ASSERT_EQ(pass(), "ok");
    EXPECT_EQ(support::testing::readFile(foreign), "%PDF-1.4\nhalb");
    EXPECT_FALSE(std::filesystem::exists(inbox + "/" + swappedIn)) << "this user's went";
}

}  // namespace
}  // namespace mail_intake
