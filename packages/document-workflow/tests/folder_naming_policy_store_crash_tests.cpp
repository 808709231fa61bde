// A save of the policy file killed with SIGKILL in a real child process at
// every system call it makes, before and after each: the file must then
// hold the old or the new mapping, whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "document_workflow/folder_naming_policy_store.hpp"
#include "document_workflow/naming_policy_coding.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/json.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using DateRule = NamingPolicy::DateRule;
using ProductRule = NamingPolicy::ProductRule;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::readFile;
using support::testing::writeFile;

enum class Outcome { killed, finished, traceRefused };

// Runs the save in a forked child traced with ptrace and kills it at its
// `stop`-th system-call stop (each call stops once on entry and once on
// exit). A kill at an entry stop means the call never ran.
Outcome saveKilledAtStop(const FolderNamingPolicyStore& store, const NamingPolicy& policy, const FileURL& folder,
                         int stop) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(42);
        ::raise(SIGSTOP);
        try {
            store.save(policy, folder);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 42 ? Outcome::traceRefused : Outcome::finished;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return Outcome::traceRefused;
    }
    int stops = 0;
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
        deliver = 0;
        if (::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "lost the child: " << errno;
            return Outcome::finished;
        }
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed in the child";
            return Outcome::finished;
        }
        if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "child died of signal " << WTERMSIG(status);
            return Outcome::finished;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        if (++stops == stop) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            return Outcome::killed;
        }
    }
}

TEST(FolderNamingPolicyStoreCrash, AKillAtAnyPointOfASaveLeavesTheOldOrTheNewFile) {
    TemporaryFolder temporary;
    const std::string storePath = temporary / "Vaderuzuze/naming-rules.json";
    const FolderNamingPolicyStore store(FileURL::fromPath(storePath));
    const FileURL rechnungen = FileURL::fromPath(temporary / "Rechnungen", true);
    const FileURL belege = FileURL::fromPath(temporary / "Belege", true);
    const NamingPolicy newPolicy{DateRule::invoiceDate, ProductRule::sourceLabel, ProductRule::sourceLabel};

    store.save(NamingPolicy(DateRule::keepFilename, ProductRule::keepFilename, ProductRule::sourceLabel), belege);
    store.save(NamingPolicy::defaultPolicy(), rechnungen);
    const std::string oldFile = readFile(storePath);
    store.save(newPolicy, rechnungen);
    const std::string newFile = readFile(storePath);
    ASSERT_NE(oldFile, newFile);

    int oldSeen = 0;
    int newSeen = 0;  // the save that ran to its end included
    int leftovers = 0;
    int stop = 1;
    for (;; ++stop) {
        SCOPED_TRACE("killed at system-call stop " + std::to_string(stop));
        writeFile(storePath, oldFile);
        const Outcome outcome = saveKilledAtStop(store, newPolicy, rechnungen, stop);
        if (outcome == Outcome::traceRefused) GTEST_SKIP() << "this system does not let a process trace its child";

        const std::string left = readFile(storePath);
        if (left == oldFile) ++oldSeen;
        else if (left == newFile) ++newSeen;
        else ADD_FAILURE() << "neither the old nor the new file: " << left;
        EXPECT_NO_THROW(support::decodeJson(left));
        if (outcome == Outcome::finished) break;

        // A kill may leave the temporary file of the interrupted write; it
        // never stands in for the store file, and the next save still works.
        for (const auto& entry : std::filesystem::directory_iterator(temporary / "Vaderuzuze")) {
            const std::string name = entry.path().filename().string();
            if (name == "naming-rules.json") continue;
            EXPECT_TRUE(name.starts_with(".naming-rules.json.") && name.ends_with(".tmp")) << name;
            std::filesystem::remove(entry.path());
            ++leftovers;
        }
    }
    // The kills reached both sides of the file's replacement.
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
    EXPECT_EQ(store.load(rechnungen), newPolicy);
    std::printf("save killed at %d system-call stops: %d left the old file, %d the new one, %d a temporary file\n",
                stop - 1, oldSeen, newSeen - 1, leftovers);
}

}  // namespace
}  // namespace document_workflow
