// A rename batch killed at every journal write in a real child process; the
// journal's reconcile must then account for every file, lose and overwrite
// nothing, and let renames run again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "support_testing/child_process.hpp"
#include "file_renaming/rename_executor.hpp"
#include "journal_fixtures.hpp"
#include "support/file_manager.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using support::testing::ChildProcess;
using file_renaming::test::jsonJournalAt;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::readFile;
using support::testing::writeFile;

TEST(RenameCrash, EveryJournalWriteIsARecoverablePlaceToDie) {
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"1.pdf", "A.pdf"}, {"2.pdf", "B.pdf"}, {"3.pdf", "c.pdf"}};
    constexpr int writesPerRename = 2;  // pending, then completed
    for (const char* moment : {"before", "after"}) {
        for (int nth = 1; nth <= static_cast<int>(renames.size()) * writesPerRename; ++nth) {
            SCOPED_TRACE(std::string(moment) + " write " + std::to_string(nth));
            TemporaryFolder folder;
            writeFile(folder / "3.pdf", "drei");
            writeFile(folder / "C.pdf", "fremd");  // a bystander differing only in case
            std::vector<std::string> arguments = {RENAME_JOURNAL_CHILD, "apply-and-die",
                                                  folder / "rename-journal.json", std::to_string(nth), moment,
                                                  support::UUID::random().text()};
            for (const auto& [from, to] : renames) {
                if (from != "3.pdf") writeFile(folder / from, "Inhalt " + from);
                arguments.push_back(folder / from);
                arguments.push_back(to);
            }
            ChildProcess child(arguments);
            const int status = child.wait();
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

            RenameJournal journal = jsonJournalAt(folder / "rename-journal.json");
            journal.reconcile();
            const auto entries = journal.load();
            for (const auto& entry : entries)
                EXPECT_EQ(entry.state, RenameJournalState::completed) << entry.destinationURL.path();

            // Each file stands at exactly one of its names, whole, and the
            // journal knows every one that moved.
            for (const auto& [from, to] : renames) {
                const bool atSource = support::entryExists(folder / from);
                const bool atTarget = support::entryExists(folder / to);
                EXPECT_NE(atSource, atTarget) << from;
                const std::string expected = from == "3.pdf" ? "drei" : "Inhalt " + from;
                EXPECT_EQ(readFile(atSource ? folder / from : folder / to), expected) << from;
                const bool journalled = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
                    return entry.destinationURL == FileURL::fromPath(folder / to);
                });
                EXPECT_EQ(journalled, atTarget) << from;
            }
            EXPECT_EQ(readFile(folder / "C.pdf"), "fremd");

            // The journal no longer blocks: what is left can be renamed now.
            std::vector<RenameProposal> rest;
            for (const auto& [from, to] : renames)
                if (support::entryExists(folder / from))
                    rest.emplace_back(FileURL::fromPath(folder / from), to, true, "retry");
            for (const auto& result : RenameExecutor::apply(rest, &journal, support::UUID::random()))
                EXPECT_TRUE(result.didSucceed()) << result.errorMessage.value_or("");
        }
    }
}
