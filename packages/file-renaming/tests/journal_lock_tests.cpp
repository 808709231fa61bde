// The journal lock across threads and processes: a real second process, a
// real signal during the wait, nested holds, linked and renamed folders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "support_testing/child_process.hpp"
#include "file_renaming/rename_journal.hpp"
#include "journal_fixtures.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support_testing/descriptors.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using file_renaming::test::jsonJournalAt;
using support::testing::ChildProcess;
using support::testing::waitingForLockOn;
using support::testing::waitUntilWaitingForLockOn;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::openDescriptorCount;

namespace {

// Atomic because the handler runs in the waiting thread while the test thread polls the count.
std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen.fetch_add(1); }

// Takes the lock in a thread of this process and records what happened.
class Waiter {
public:
    // Returns only once the thread has stored its handle, so handle() is valid right after
    // construction. That does not mean the thread already waits for the lock; tests check that
    // separately.
    explicit Waiter(RenameJournal& journal)
        : thread_([this, &journal] {
              handle_ = ::pthread_self();
              started_.store(true);
              try {
                  // entered_ is set inside the body, so it turns true only when the lock was
                  // really granted.
                  journal.withExclusiveAccess([this] { entered_.store(true); });
              } catch (...) {
                  // An exception that left the thread function would end the whole process, so it
                  // is kept for the test to inspect.
                  error_ = std::current_exception();
              }
              // Reached on success and on error alike, which lets a test tell "still waiting" from
              // "gave up".
              finished_.store(true);
          }) {
        while (!started_.load()) ::sched_yield();
    }
    ~Waiter() {
        // Destroying a joinable std::thread calls std::terminate, so a test that returns early
        // through an ASSERT still needs this join. After an explicit join() it does nothing.
        if (thread_.joinable()) thread_.join();
    }
    pthread_t handle() const { return handle_; }
    bool entered() const { return entered_.load(); }
    bool finished() const { return finished_.load(); }
    void join() { thread_.join(); }
    // error_ is not atomic, so read it only after join().
    std::exception_ptr error() const { return error_; }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> entered_{false};
    std::atomic<bool> finished_{false};
    pthread_t handle_{};
    std::exception_ptr error_;
    // Must stay the last member. Members are initialized in declaration order, and the thread uses
    // the flags, the handle and the error slot as soon as it starts.
    std::thread thread_;
};

}  // namespace

TEST(JournalLock, SecondProcessHoldingTheLockMakesThisOneWait) {
    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    ChildProcess child({RENAME_JOURNAL_CHILD, "hold-lock", path});
    // Blocks until the child reports that it holds the lock; without this the waiter could get
    // there first.
    ASSERT_EQ(child.readLine(), "locked");
    const auto lockFile = support::lstatPath(path + ".lock");
    ASSERT_TRUE(lockFile);

    RenameJournal journal = jsonJournalAt(path);
    Waiter waiter(journal);
    // Only once the waiter is known to be blocked on this inode does the following check say
    // anything. Checked earlier, entered() could be false merely because the thread had not got
    // that far.
    waitUntilWaitingForLockOn(lockFile->st_ino);
    EXPECT_FALSE(waiter.entered()) << "entered while the other process held the lock";

    child.send("release\n");
    waiter.join();
    EXPECT_TRUE(waiter.entered());
    EXPECT_FALSE(waiter.error());
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(JournalLock, SignalDuringTheWaitDoesNotEndTheAttempt) {
    struct sigaction handler {}, previous{};
    handler.sa_handler = countSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: the waiting flock returns EINTR
    // The old disposition is saved because signal handlers belong to the whole process and would
    // otherwise carry over into later tests.
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    signalsSeen.store(0);

    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    ChildProcess child({RENAME_JOURNAL_CHILD, "hold-lock", path});
    ASSERT_EQ(child.readLine(), "locked");
    const ino_t inode = support::lstatPath(path + ".lock")->st_ino;

    RenameJournal journal = jsonJournalAt(path);
    Waiter waiter(journal);
    waitUntilWaitingForLockOn(inode);
    // Aimed at the waiting thread. A signal sent to the process could be delivered to the test
    // thread instead and would leave the flock call undisturbed.
    ASSERT_EQ(::pthread_kill(waiter.handle(), SIGUSR1), 0);
    while (signalsSeen.load() == 0) ::sched_yield();
    // The handler ran in the waiting thread; it must be waiting again
    // rather than giving up.
    while (!waitingForLockOn(inode) && !waiter.finished()) ::sched_yield();
    EXPECT_FALSE(waiter.finished()) << "the attempt ended with the signal";
    EXPECT_FALSE(waiter.entered());

    child.send("release\n");
    waiter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(waiter.entered());
    // Rethrown only to get at the message, since an exception_ptr cannot be read directly.
    if (auto error = waiter.error()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the lock attempt failed: " << e.what();
        }
    }
    // A raw wait status of 0 means a normal exit with code 0.
    EXPECT_EQ(child.wait(), 0);
}

TEST(JournalLock, NestedHoldsShareOneDescriptorClosedAfterTheOuterHold) {
    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    const auto lockPath = path + ".lock";
    RenameJournal journal = jsonJournalAt(path);
    auto& lock = RenameJournal::journalLock();

    const int before = openDescriptorCount();
    int outer = 0, inner = 0;
    // Lives outside the hold so that the descriptor number can still be probed after the release.
    std::optional<HeldLock> heldInside;
    journal.withExclusiveAccess([&] {
        outer = openDescriptorCount();
        journal.withExclusiveAccess([&] {
            inner = openDescriptorCount();
            // flock locks belong to the open file description. If the nested hold opened the file
            // a second time, it would block on the lock of its own process, so it has to raise the
            // depth from 1 to 2 on the same descriptor.
            heldInside = lock.heldLock(lockPath);
            journal.load();  // every operation takes the lock again
        });
        // Leaving the inner hold only lowers the depth; the lock stays until the outer body
        // returns.
        EXPECT_EQ(lock.heldLock(lockPath)->depth, 1);
    });
    // One descriptor more than before for the outer hold, and none on top of that for the inner
    // one.
    EXPECT_EQ(outer, before + 1);
    EXPECT_EQ(inner, outer);
    ASSERT_TRUE(heldInside);
    EXPECT_EQ(heldInside->depth, 2);
    // F_GETFD fails with -1 on a number that is not open.
    EXPECT_EQ(::fcntl(heldInside->descriptor, F_GETFD), -1) << "the held descriptor is closed";
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(lock.heldLock(lockPath));
}

TEST(JournalLock, HeldDescriptorIsClosedOnExec) {
    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    RenameJournal journal = jsonJournalAt(path);
    // A program started during the hold would otherwise inherit the descriptor, and with it a
    // share in the lock that could outlast this process's release.
    journal.withExclusiveAccess([&] {
        const auto held = RenameJournal::journalLock().heldLock(path + ".lock");
        ASSERT_TRUE(held);
        EXPECT_NE(::fcntl(held->descriptor, F_GETFD) & FD_CLOEXEC, 0);
    });
}

TEST(JournalLock, LockFileLiesAtTheResolvedPathWithOwnerOnlyAccess) {
    TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "x").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((folder / "x").c_str(), (folder / "a").c_str()), 0);
    // The journal is opened through the link a, but the lock is looked up under x. Two spellings
    // of one folder must lead to one lock. The folder b does not exist beforehand, so taking the
    // lock has to create it.
    const auto resolvedLock = folder / "x/b/rename-journal.json.lock";
    RenameJournal journal = jsonJournalAt(folder / "a/b/rename-journal.json");
    bool heldResolved = false;
    journal.withExclusiveAccess([&] { heldResolved = RenameJournal::journalLock().heldLock(resolvedLock).has_value(); });
    EXPECT_TRUE(heldResolved);
    const auto status = support::lstatPath(resolvedLock);
    ASSERT_TRUE(status);
    EXPECT_TRUE(S_ISREG(status->st_mode));
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(status->st_mode & 07777, 0600u);
    EXPECT_FALSE(support::entryExists(folder / "a/b/rename-journal.json")) << "locking writes no journal";
}

TEST(JournalLock, FolderRenamedWhileHeldStillReleasesTheLock) {
    TemporaryFolder folder;
    ASSERT_EQ(::mkdir((folder / "data").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((folder / "data").c_str(), (folder / "current").c_str()), 0);
    // The rename below leaves the link dangling, so a release that resolved the path again would
    // find nothing. It has to work from what was recorded when the lock was taken.
    RenameJournal journal = jsonJournalAt(folder / "current/rename-journal.json");
    const int before = openDescriptorCount();
    journal.withExclusiveAccess([&] {
        // The path the lock was taken through no longer resolves to it.
        ASSERT_EQ(::rename((folder / "data").c_str(), (folder / "moved").c_str()), 0);
    });
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(RenameJournal::journalLock().heldLock(folder / "data/rename-journal.json.lock"));

    // Another open file description gets the lock at once: nobody holds it.
    const int probe = ::open((folder / "moved/rename-journal.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // flock treats a separate open of the file as a rival even within one process, so a leftover
    // hold would make this nonblocking attempt fail.
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);

    // And this process takes it again normally, where the link leads now.
    ASSERT_EQ(::unlink((folder / "current").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "moved").c_str(), (folder / "current").c_str()), 0);
    bool ran = false;
    journal.withExclusiveAccess([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(JournalLock, FailureToLockRunsNothingAndLeavesTheProcessLockFree) {
    TemporaryFolder folder;
    // A regular file stands where a folder is needed, so the lock file cannot be created below it.
    support::testing::writeFile(folder / "file", "not a folder");
    RenameJournal journal = jsonJournalAt(folder / "file/sub/rename-journal.json");
    bool ran = false;
    try {
        journal.withExclusiveAccess([&] { ran = true; });
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_EQ(error.domain(), support::kCocoaErrorDomain) << error.description();
    }
    EXPECT_FALSE(ran);
    bool free = false;
    // Tried from another thread because a recursive mutex would grant the lock again to a thread
    // that still owned it, hiding a missed unlock.
    std::thread([&] {
        free = RenameJournal::processLock().try_lock();
        if (free) RenameJournal::processLock().unlock();
    }).join();
    EXPECT_TRUE(free);
}

TEST(JournalLock, BodyErrorIsPassedOnAfterRelease) {
    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    RenameJournal journal = jsonJournalAt(path);
    EXPECT_THROW(journal.withExclusiveAccess([]() -> int { throw support::posixError(ENOSPC); }), support::Error);
    EXPECT_FALSE(RenameJournal::journalLock().heldLock(path + ".lock"));
    // Shows both that the lock can be taken again after the throw and that the body's result is
    // handed back.
    EXPECT_EQ(journal.withExclusiveAccess([] { return 42; }), 42);
}
