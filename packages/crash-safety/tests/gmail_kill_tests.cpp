// The Gmail import killed for real: `vzdev gmail-fetch` runs one pass
// against fake-google in a child process and dies by SIGKILL at every crash
// point of the import, each time it is reached over the attachments of a
// three-page mailbox. After every kill the parent reopens the real database
// and folder and checks what a crash may leave; then it runs the pass again
// until it ends and compares with a pass nobody interrupted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_google/fake_google.hpp"
#include "mail_intake/gmail_attachment.hpp"
#include "mail_intake/import_crash_seam.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace {

using mail_intake::ImportCrashPoint;
using mail_intake::testing::FakeGoogle;
using mail_intake::testing::RequestKind;
using mail_intake::testing::ScenarioMessage;
using support::testing::ChildOutcome;
using support::testing::readFile;
using support::testing::sha256sumOf;

// Passed to the child as --client-id; no check reads it back.
constexpr const char* kClientID = "123-abc.apps.googleusercontent.com";
// Seconds since the epoch, one second before the 1'700'000'001 given to the mailbox's scenario.
// The child gets it as --activated-at, and every crash check expects it unchanged as the only
// baseline.
constexpr const char* kActivation = "1700000000";

// Three pages: 3 attachments, then 1 (and a message without any), then 1.
const std::vector<ScenarioMessage> kMailbox = {
    {"m1", {180'000, 90'000}}, {"m2", {60'000}}, {"m3", {120'000}}, {"m4", {}}, {"m5", {70'000}},
};
// The constructor walks kMailbox by these sizes without a bounds check, so they must add up to its
// five messages: m1 and m2, m3 and m4, then m5.
const std::vector<std::size_t> kPageSizes = {2, 2, 1};
// The page tokens the fake hands out, by the page they lead to.
const std::vector<std::string> kPageTokens = {"1-1", "1-2"};
// 2 + 1 + 1 + 0 + 1 from kMailbox. The kill points and the expected downloads are computed from
// it, so it must change together with the mailbox.
constexpr std::size_t kAttachments = 5;

// Where the child dies: the occurrence counts from 1, so 2 lets the point pass once and kills at
// the second time.
struct KillPoint {
    ImportCrashPoint point;
    int occurrence;
};

// GoogleTest finds this by argument lookup and names a failing parameter in the same
// "point:occurrence" form that fetch puts into the environment.
void PrintTo(const KillPoint& kill, std::ostream* out) {
    *out << mail_intake::crashPointName(kill.point) << ':' << kill.occurrence;
}

// What the import must produce for one PDF. The path is the bare file name within "Gmail", and the
// page counts from 0.
struct Attachment {
    std::string message;
    std::string path;
    std::string digest;
    std::size_t size;
    std::size_t page;
};

class GmailKillTest : public ::testing::Test {
protected:
    // The parent outlives children that die in the middle of a request. Should it write to a
    // connection such a child has closed, the default action of SIGPIPE would end the whole test
    // run.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Fills the expected list in mailbox order, page by page. The tests rely on that order: the
    // uninterrupted pass must report its files in it, and the foreign file test takes entry 1 as
    // the second PDF of m1.
    GmailKillTest() {
        google.addScenario(kMailbox, 1'700'000'001);
        google.setPageSizes(kPageSizes);
        support::testing::writeFile(providerPath, support::encodeJson(google.providerFile()));
        const std::string account = support::sha256Hex("max@example.org");
        std::size_t message = 0;
        // The message index runs on across pages while i starts again on each, so page 1 begins at
        // m3.
        for (std::size_t page = 0; page < kPageSizes.size(); ++page) {
            for (std::size_t i = 0; i < kPageSizes[page]; ++i, ++message) {
                const auto& entry = kMailbox[message];
                for (std::size_t index = 0; index < entry.pdfSizes.size(); ++index) {
                    // Named by its part ID, the index plus one.
                    const mail_intake::GmailAttachmentIdentity identity{account, entry.id,
                                                                        std::to_string(index + 1)};
                    const std::string bytes =
                        mail_intake::testing::scenarioPDF(entry.id, index, entry.pdfSizes[index]);
                    // The file name comes from the identity alone, the digest and size from the
                    // bytes. The second PDF of m1, for example, has index 1, part ID "2" and
                    // 90,000 bytes.
                    expected.push_back({entry.id, "gmail-" + identity.key() + ".pdf", support::sha256Hex(bytes),
                                        bytes.size(), page});
                }
            }
        }
    }

    // Runs one pass as a child on the store and folder below root. Without a kill point it runs to
    // its own end; calling it again with the same root continues on what the last child left.
    ChildOutcome fetch(const std::string& root, std::optional<KillPoint> kill = std::nullopt,
                       std::string* errors = nullptr) {
        // The child inherits the setting through the environment. It is cleared here when no kill
        // is wanted and again after the run, so that no later child dies by a leftover value.
        if (kill) {
            const std::string setting = std::string(mail_intake::crashPointName(kill->point)) + ":" +
                                        std::to_string(kill->occurrence);
            ::setenv("VZDEV_GMAIL_KILL_AT", setting.c_str(), 1);
        } else {
            ::unsetenv("VZDEV_GMAIL_KILL_AT");
        }
        // Beside the root, not in it: the crash checks allow nothing in the root but the store's
        // folder and "Gmail".
        const std::string errorFile = folder / "stderr.txt";
        // The shell only redirects the error stream, which keeps the output clean for parsing as
        // JSON. Its exec replaces the shell by vzdev, so the SIGKILL shows up as the end of the
        // very process being waited for, not as a shell's exit code.
        ChildOutcome outcome = support::testing::runChild(
            {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errorFile + "\"", VZDEV_PATH, "gmail-fetch", "--store",
             root + "/Daten/mail-intake.sqlite", "--into", root + "/Gmail", "--client-id", kClientID,
             "--activated-at", kActivation, "--provider", providerPath});
        ::unsetenv("VZDEV_GMAIL_KILL_AT");
        if (errors) *errors = readFile(errorFile);
        return outcome;
    }

    // Answers the text sqlite3 prints: a line per row, columns parted by '|'. NULL prints as
    // nothing, which is why the cursor queries use ifnull to tell a NULL value from a missing row.
    static std::string sql(const std::string& root, const std::string& statement) {
        return support::testing::commandOutput("sqlite3 " + support::testing::shellQuoted(root + "/Daten/mail-intake.sqlite") +
                                               " " + support::testing::shellQuoted(statement));
    }

    // name -> digest of the folder's visible files; hidden names apart.
    static std::map<std::string, std::string> visibleFiles(const std::string& folderPath,
                                                           std::vector<std::string>* hidden = nullptr) {
        std::map<std::string, std::string> files;
        // A child killed early may not have made the folder yet; that counts as no files.
        if (!std::filesystem::exists(folderPath)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folderPath)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                if (hidden) hidden->push_back(name);
                continue;
            }
            files[name] = sha256SumOfRegular(entry.path().string());
        }
        return files;
    }

    // Uses lstat, so a symbolic link is not followed: it yields a text that can equal no digest
    // and fails the comparison, even if its target held the right bytes.
    static std::string sha256SumOfRegular(const std::string& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "not a regular file";
        return sha256sumOf(path);
    }

    // name -> "digest|size|completed" of every ledger row.
    static std::map<std::string, std::string> ledger(const std::string& root) {
        std::map<std::string, std::string> rows;
        const std::string text = sql(root, "SELECT path, digest, size, completed FROM attachments");
        // Takes one line per turn. If the last line has no newline, the huge count is cut to the
        // text's end by substr, and start then lies past the end and stops the loop.
        for (std::size_t start = 0; start < text.size();) {
            const std::string line = text.substr(start, text.find('\n', start) - start);
            start += line.size() + 1;
            const auto bar = line.find('|');
            // Splits at the first bar only: "/x/Gmail/a.pdf|d1|90000|1" becomes the key "a.pdf"
            // with the value "d1|90000|1".
            rows[std::filesystem::path(line.substr(0, bar)).filename().string()] = line.substr(bar + 1);
        }
        return rows;
    }

    const Attachment* attachmentNamed(const std::string& name) const {
        for (const auto& attachment : expected)
            if (attachment.path == name) return &attachment;
        return nullptr;
    }

    // What a crash may leave, checked on the real files and database.
    void expectCrashPromises(const std::string& root, bool writeWasCut) {
        const std::string gmail = root + "/Gmail";
        const auto rows = ledger(root);
        std::vector<std::string> hidden;
        const auto files = visibleFiles(gmail, &hidden);
        std::size_t incomplete = 0;
        for (const auto& [name, row] : rows) {
            const Attachment* attachment = attachmentNamed(name);
            // Ends only this function when it fails; the calling test still goes on to its next
            // step.
            ASSERT_NE(attachment, nullptr) << name;
            const std::string whole = attachment->digest + "|" + std::to_string(attachment->size);
            if (row == whole + "|1") {
                // 1. A completed row names its whole file.
                EXPECT_EQ(files.count(name), 1U) << name;
                if (files.count(name)) {
                    EXPECT_EQ(files.at(name), attachment->digest) << name;
                }
            } else {
                // 2. The one incomplete row: nothing, or every byte.
                EXPECT_EQ(row, whole + "|0") << name;
                ++incomplete;
                if (files.count(name)) {
                    EXPECT_EQ(files.at(name), attachment->digest) << name;
                }
            }
        }
        // Attachments are expected to be finished one after another, so a crash can catch only one
        // between its row's insertion and its completion.
        EXPECT_LE(incomplete, 1U);
        // 3. Only ledger files and, after a cut write, one hidden file.
        for (const auto& [name, digest] : files) EXPECT_EQ(rows.count(name), 1U) << name;
        // A cut write may leave a hidden file but need not; after any other kill there must be
        // none.
        EXPECT_LE(hidden.size(), writeWasCut ? 1U : 0U);
        for (const auto& name : hidden) EXPECT_TRUE(name.starts_with(".gmail-") && name.ends_with(".part")) << name;
        // 4. The cursor stands at a page start whose earlier pages are all
        //    done; the baseline was written once.
        const std::string cursor = sql(root, "SELECT ifnull(value, 'NULL') FROM cursors");
        // The token at index 0 leads to page 1, so it vouches for page 0. With "1-2", index 1, the
        // attachments of pages 0 and 1 must all be done, four in total.
        for (std::size_t page = 0; page < kPageTokens.size(); ++page) {
            if (cursor != kPageTokens[page] + "\n") continue;
            for (const auto& attachment : expected) {
                if (attachment.page <= page) {
                    // The last character of a row is its completed flag; '-' stands in for a
                    // missing row, so that fails as well.
                    EXPECT_EQ(rows.count(attachment.path) ? rows.at(attachment.path).back() : '-', '1')
                        << "cursor " << cursor << " before " << attachment.path;
                }
            }
        }
        // Empty means no cursor was written yet, NULL that the last page is done.
        EXPECT_TRUE(cursor.empty() || cursor == "NULL\n" || cursor == "1-1\n" || cursor == "1-2\n") << cursor;
        EXPECT_EQ(sql(root, "SELECT afterSeconds FROM baselines"), std::string(kActivation) + "\n");
        // 5. Nothing beside the folder and the store.
        std::set<std::string> top;
        for (const auto& entry : std::filesystem::directory_iterator(root)) top.insert(entry.path().filename().string());
        // "Gmail" may be missing after an early kill, so it is taken out before the comparison;
        // "Daten" must be there.
        top.erase("Gmail");
        EXPECT_EQ(top, std::set<std::string>{"Daten"});
    }

    // 6. The next passes finish, never downloading a completed row again.
    void finish(const std::string& root) {
        for (int run = 0; run < 3; ++run) {
            // Counted afresh before each pass, because the fake's counter runs on over all passes.
            // After a kill at the third rename two rows are complete, so three downloads are due:
            // the renamed file is fetched again, since its row is still incomplete.
            const std::size_t completedBefore = std::stoul(sql(root, "SELECT count(*) FROM attachments WHERE completed = 1"));
            const std::size_t downloadsBefore = google.requestCount(RequestKind::attachment);
            const ChildOutcome again = fetch(root);
            ASSERT_TRUE(again.exitedCleanly()) << again.output;
            EXPECT_EQ(google.requestCount(RequestKind::attachment) - downloadsBefore, kAttachments - completedBefore);
            const auto json = support::decodeJson(again.output);
            if (!json.at("hasMore").get<bool>()) return;
        }
        ADD_FAILURE() << "the passes did not end";
    }

    void expectEndStateOfAnUninterruptedPass(const std::string& root) {
        std::vector<std::string> hidden;
        std::map<std::string, std::string> wanted;
        std::map<std::string, std::string> rows;
        for (const auto& attachment : expected) {
            wanted[attachment.path] = attachment.digest;
            rows[attachment.path] = attachment.digest + "|" + std::to_string(attachment.size) + "|1";
        }
        EXPECT_EQ(visibleFiles(root + "/Gmail", &hidden), wanted);
        // Also proves that the passes after a kill cleared away the cut write's hidden file.
        EXPECT_EQ(hidden, std::vector<std::string>{});
        EXPECT_EQ(ledger(root), rows);
        EXPECT_EQ(sql(root, "SELECT ifnull(value, 'NULL') FROM cursors"), "NULL\n");
    }

    // Members are built in this order and go in reverse: the provider path needs the folder, and
    // the folder must outlast the fake.
    support::testing::TemporaryFolder folder;
    FakeGoogle google;
    const std::string providerPath = folder / "provider.json";
    std::vector<Attachment> expected;
};

// A class of its own, so that only the matrix test runs once per kill point and the plain tests on
// the base run once.
class GmailKillMatrixTest : public GmailKillTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_F(GmailKillTest, AnUninterruptedPassSavesEveryAttachmentInOrder) {
    const ChildOutcome reference = fetch(folder / "ungestoert");
    ASSERT_TRUE(reference.exitedCleanly()) << reference.output;
    const auto json = support::decodeJson(reference.output);
    std::vector<std::string> files;
    for (const auto& attachment : expected) files.push_back(folder / "ungestoert/Gmail/" + attachment.path);
    EXPECT_EQ(json.at("files").get<std::vector<std::string>>(), files);
    EXPECT_EQ(json.at("skipped"), 0);
    EXPECT_EQ(json.at("hasMore"), false);
    expectEndStateOfAnUninterruptedPass(folder / "ungestoert");
}

TEST_P(GmailKillMatrixTest, AKilledPassLeavesWhatACrashMayAndTheNextPassFinishesIt) {
    const KillPoint kill = GetParam();
    const std::string root = folder / "lauf";
    const ChildOutcome killed = fetch(root, kill);
    ASSERT_TRUE(killed.killedBySIGKILL()) << killed.output;
    // At fileSynced the bytes are all written but the file still has its hidden name, so it counts
    // as cut too; from the rename on nothing hidden may remain.
    const bool cut = kill.point == ImportCrashPoint::halfWritten || kill.point == ImportCrashPoint::fileSynced;
    expectCrashPromises(root, cut);
    finish(root);
    expectEndStateOfAnUninterruptedPass(root);
}

// Six points for each of five attachments and three cursor writes: 33 kills.
std::vector<KillPoint> everyKillPoint() {
    std::vector<KillPoint> points;
    for (const auto point : {ImportCrashPoint::ledgerInserted, ImportCrashPoint::halfWritten,
                             ImportCrashPoint::fileSynced, ImportCrashPoint::renamed, ImportCrashPoint::folderSynced,
                             ImportCrashPoint::rowCompleted})
        for (int n = 1; n <= static_cast<int>(kAttachments); ++n) points.push_back({point, n});
    // The cursor is written once per page: "1-1", "1-2", then NULL.
    for (int n = 1; n <= 3; ++n) points.push_back({ImportCrashPoint::cursorWritten, n});
    return points;
}

INSTANTIATE_TEST_SUITE_P(EveryCrashPoint, GmailKillMatrixTest, ::testing::ValuesIn(everyKillPoint()),
                         [](const auto& testInfo) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the colon of the printed form is left out.
                             return std::string(mail_intake::crashPointName(testInfo.param.point)) +
                                    std::to_string(testInfo.param.occurrence);
                         });

TEST_F(GmailKillTest, KillsInTheMiddleOfEveryWriteInTurnLeaveNoHiddenFilesBehind) {
    // Each run writes again the attachment the run before was killed in
    // (its first write), and dies in the middle of the next one (its
    // second).
    const std::string root = folder / "lauf";
    int kills = 0;
    // The bound leaves room for a sixth run. Five are killed, with 0 to 4 rows complete; the sixth
    // writes the last attachment as its first write, never reaches a second, and ends cleanly with
    // kills at 5.
    for (; kills <= static_cast<int>(kAttachments); ++kills) {
        const ChildOutcome run = fetch(root, KillPoint{ImportCrashPoint::halfWritten, kills == 0 ? 1 : 2});
        if (run.exitedCleanly()) break;
        ASSERT_TRUE(run.killedBySIGKILL()) << run.output;
        // At most one hidden file is allowed here after every run, so each run must also have
        // removed the one its predecessor left.
        expectCrashPromises(root, true);
        EXPECT_EQ(std::stoul(sql(root, "SELECT count(*) FROM attachments WHERE completed = 1")),
                  static_cast<std::size_t>(kills));
    }
    EXPECT_EQ(kills, static_cast<int>(kAttachments));
    expectEndStateOfAnUninterruptedPass(root);
}

TEST_F(GmailKillTest, SomeoneElsesFileAtATargetRefusesItsMessageAndThePassGoesOn) {
    const std::string root = folder / "lauf";
    // Dies with the second attachment's row in the ledger but no file at its target yet, so the
    // file planted there meets an incomplete row.
    const ChildOutcome killed = fetch(root, KillPoint{ImportCrashPoint::ledgerInserted, 2});
    ASSERT_TRUE(killed.killedBySIGKILL());
    ASSERT_EQ(expected[1].message, "m1");
    const std::string target = root + "/Gmail/" + expected[1].path;
    support::testing::writeFile(target, "%PDF-1.4\nabgeschnitten");
    const std::string planted = sha256sumOf(target);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::size_t downloadsBefore = google.requestCount(RequestKind::attachment);
        const ChildOutcome pass = fetch(root);
        ASSERT_TRUE(pass.exitedCleanly()) << pass.output;
        const auto json = support::decodeJson(pass.output);
        // Listed by the pass that refused it, skipped by every later one.
        EXPECT_EQ(json.at("refused"), run == 0 ? support::Json::array({{{"message", "m1"}, {"reason", "foreignFile"}}})
                                               : support::Json::array());
        EXPECT_EQ(json.at("hasMore"), false);
        // One row was complete before the first pass, which fetches the other four, the refused
        // one included. The second pass fetches nothing, though the refused row is still
        // incomplete.
        EXPECT_EQ(google.requestCount(RequestKind::attachment) - downloadsBefore, run == 0 ? 4U : 0U);
        EXPECT_EQ(sha256sumOf(target), planted);
        std::map<std::string, std::string> rows;
        for (const auto& attachment : expected) {
            // The refused attachment keeps its incomplete row through both passes, while the other
            // PDF of m1 stays complete.
            rows[attachment.path] = attachment.digest + "|" + std::to_string(attachment.size) +
                                    (attachment.path == expected[1].path ? "|0" : "|1");
            if (attachment.path != expected[1].path) {
                EXPECT_EQ(sha256sumOf(root + "/Gmail/" + attachment.path), attachment.digest);
            }
        }
        EXPECT_EQ(ledger(root), rows);
        // A refused message does not hold the cursor back: it reaches the end as in an undisturbed
        // pass.
        EXPECT_EQ(sql(root, "SELECT ifnull(value, 'NULL') FROM cursors"), "NULL\n");
    }
}

}  // namespace
