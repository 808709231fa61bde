// The second process of the journal tests.
//
//   rename_journal_child hold-lock JOURNAL
//     Takes the journal's lock, writes "locked\n" to stdout and holds the
//     lock until stdin says "release" (or closes); exits 0.
//
//   rename_journal_child apply-and-die JOURNAL N before|after OPERATION SOURCE NAME [SOURCE NAME ...]
//     Renames the files through the journal and dies by SIGKILL just before
//     or just after the N-th journal write; exits 0 if it never got there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_journal.hpp"
#include "file_renaming_testing/kill_after_journal_writes.hpp"
#include "support/file_manager.hpp"
#include "support/uuid.hpp"

using namespace file_renaming;

namespace {

RenameJournal journalAt(const char* path) {
    return RenameJournal(support::FileURL::fromPath(path),
                         [](std::string_view bytes, const support::FileURL& url) {
                             support::writeFileAtomically(url.path(), bytes);
                         });
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int holdLock(const char* journalPath) {
    RenameJournal journal = journalAt(journalPath);
    journal.withExclusiveAccess([] {
        writeAll(STDOUT_FILENO, "locked\n");
        std::string received;
        char c;
        while (received.find("release") == std::string::npos && ::read(STDIN_FILENO, &c, 1) == 1)
            received.push_back(c);
    });
    return 0;
}

int applyAndDie(int argc, char** argv) {
    if (argc < 8 || (argc - 6) % 2 != 0) return 2;
    RenameJournal journal = journalAt(argv[2]);
    const int nthWrite = std::atoi(argv[3]);
    const auto moment = std::string_view(argv[4]) == "before"
                            ? testing::KillAfterJournalWrites::Moment::beforeWrite
                            : testing::KillAfterJournalWrites::Moment::afterWrite;
    const auto operation = support::UUID::parse(argv[5]);
    if (!operation) return 2;
    testing::KillAfterJournalWrites dying(journal, nthWrite, moment);
    std::vector<RenameProposal> proposals;
    for (int i = 6; i + 1 < argc; i += 2)
        proposals.emplace_back(support::FileURL::fromPath(argv[i]), argv[i + 1], true, "test");
    for (const auto& result : RenameExecutor::apply(proposals, &dying, *operation))
        if (!result.didSucceed()) return 3;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "hold-lock") return holdLock(argv[2]);
    if (argc >= 2 && std::string_view(argv[1]) == "apply-and-die") return applyAndDie(argc, argv);
    std::fputs("usage: rename_journal_child hold-lock JOURNAL | apply-and-die ...\n", stderr);
    return 2;
}
