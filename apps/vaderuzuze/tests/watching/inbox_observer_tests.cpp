#include "coordinator/watching/inbox_observer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "event_loop.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::writeFile;
using testing::runEventsFor;
using testing::runEventsUntil;
namespace fs = std::filesystem;

// One observer over one inbox folder, counting the change calls.
class InboxObserverTest : public ::testing::Test {
protected:
    InboxObserverTest() : inbox(temporary / "Inbox") {
        fs::create_directories(inbox + "/2024/Belege");
        observer = std::make_unique<InboxObserver>([this] { ++calls; });
    }

    void watchInbox() { observer->watch({FileURL::fromPath(inbox, true)}); }

    // Lets a batch that is still waiting arrive, then starts counting anew.
    void settle() {
        runEventsFor(1300ms);
        calls = 0;
    }

    // A change is delivered within one coalescing period (1 s); the bound
    // leaves room for a loaded test machine without letting a missing
    // delivery pass.
    static constexpr std::chrono::milliseconds kDeliveryBound{3000};

    bool calledWithin(std::chrono::milliseconds limit) {
        return runEventsUntil([this] { return calls > 0; }, limit);
    }

    TemporaryFolder temporary;
    std::string inbox;
    int calls = 0;
    std::unique_ptr<InboxObserver> observer;
};

TEST_F(InboxObserverTest, ReportsChangesDeepInsideTheFolderButNotThoseBeforeWatching) {
    writeFile(inbox + "/before.pdf", "%PDF-1.4");
    watchInbox();
    runEventsFor(300ms);
    EXPECT_EQ(calls, 0);

    writeFile(inbox + "/2024/Belege/Scan.pdf", "%PDF-1.4");
    EXPECT_TRUE(calledWithin(kDeliveryBound));
}

TEST_F(InboxObserverTest, FollowsSubfoldersCreatedAfterWatching) {
    watchInbox();
    fs::create_directories(inbox + "/neu/tiefer");
    ASSERT_TRUE(calledWithin(kDeliveryBound));
    settle();

    writeFile(inbox + "/neu/tiefer/Rechnung.pdf", "%PDF-1.4");
    EXPECT_TRUE(calledWithin(kDeliveryBound));
}

TEST_F(InboxObserverTest, ReportsChangesOfTheWatchedFolderItsParentAndItsRemoval) {
    fs::create_directories(temporary / "Eltern/Inbox");
    std::string nested = temporary / "Eltern/Inbox";
    observer->watch({FileURL::fromPath(nested, true)});

    fs::rename(temporary / "Eltern", temporary / "Umbenannt");
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "parent renamed";
    settle();

    fs::rename(temporary / "Umbenannt", temporary / "Eltern");
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "parent back";
    settle();

    fs::rename(nested, temporary / "Eltern/Anders");
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "folder renamed";
    settle();

    // The moved folder is no longer the watched path.
    writeFile(temporary / "Eltern/Anders/x.pdf", "%PDF-1.4");
    runEventsFor(1300ms);
    EXPECT_EQ(calls, 0);

    fs::create_directory(nested);
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "folder created again";
    settle();
    writeFile(nested + "/y.pdf", "%PDF-1.4");
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "file in the new folder";
    settle();

    fs::remove_all(nested);
    EXPECT_TRUE(calledWithin(kDeliveryBound)) << "folder removed";
}

TEST_F(InboxObserverTest, CoalescesABurstOfWritesIntoFewCalls) {
    watchInbox();
    for (std::size_t i = 0; i < 200; ++i)
        writeFile(inbox + "/burst-" + std::to_string(i % 20) + ".pdf", std::string(100 + i, 'x'));
    runEventsFor(2500ms);
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 3);
}

TEST_F(InboxObserverTest, IgnoresChangesBesideTheWatchedFolder) {
    fs::create_directories(temporary / "Archiv");
    watchInbox();
    writeFile(temporary / "Archiv/alt.pdf", "%PDF-1.4");
    writeFile(temporary / "daneben.pdf", "%PDF-1.4");
    runEventsFor(1300ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(InboxObserverTest, StopsCallingAfterTheStreamStops) {
    watchInbox();
    EXPECT_TRUE(observer->isStreaming());
    observer->stopStream();
    EXPECT_FALSE(observer->isStreaming());
    writeFile(inbox + "/spaet.pdf", "%PDF-1.4");
    runEventsFor(1300ms);
    EXPECT_EQ(calls, 0);

    observer->watch({});
    EXPECT_FALSE(observer->isStreaming());
}

TEST_F(InboxObserverTest, ReleasingARunningObserverIsSafe) {
    watchInbox();
    writeFile(inbox + "/a.pdf", "%PDF-1.4");
    observer.reset();
    writeFile(inbox + "/b.pdf", "%PDF-1.4");
    runEventsFor(1300ms);
    // A batch posted before the release may still arrive; nothing after it.
    EXPECT_LE(calls, 1);
}

// A folder that could not be watched is watched once it can be: making it
// readable is reported by its parent, and from then on a file copied in is
// reported by its own watch, with no timer anywhere.
TEST_F(InboxObserverTest, AnUnreadableWatchedFolderIsWatchedOnceItIsMadeReadableAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; the next test locks through the seam";
    ASSERT_EQ(::chmod(inbox.c_str(), 0), 0);
    watchInbox();
    ASSERT_EQ(::chmod(inbox.c_str(), 0755), 0);
    ASSERT_TRUE(calledWithin(kDeliveryBound)) << "made readable";
    settle();
    writeFile(inbox + "/Rechnung.pdf", "%PDF-1.4");
    EXPECT_TRUE(calledWithin(kDeliveryBound)) << "file copied in";
}

// The same, whoever runs the test: the seam refuses the watch of a locked
// folder as the system does without read permission, and the real chmod
// that unlocks it is the event that lets it be watched.
TEST_F(InboxObserverTest, AFolderWhoseWatchFailedIsWatchedAfterItsPermissionsChange) {
    for (const std::string& locked : {inbox, inbox + "/2024"}) {
        SCOPED_TRACE(locked);
        bool refusing = true;
        observer = std::make_unique<InboxObserver>([this] { ++calls; },
                                                   [&](int fd, const char* path, std::uint32_t mask) {
                                                       if (refusing && path == locked) {
                                                           errno = EACCES;
                                                           return -1;
                                                       }
                                                       return ::inotify_add_watch(fd, path, mask);
                                                   });
        watchInbox();
        writeFile(locked + "/vorher.pdf", "%PDF-1.4");
        runEventsFor(1300ms);
        EXPECT_EQ(calls, 0) << "no watch, no call";

        refusing = false;
        ASSERT_EQ(::chmod(locked.c_str(), 0750), 0);
        ASSERT_TRUE(calledWithin(kDeliveryBound)) << "permissions changed";
        settle();
        writeFile(locked + "/Rechnung.pdf", "%PDF-1.4");
        EXPECT_TRUE(calledWithin(kDeliveryBound)) << "file copied in";
        settle();
    }
}

// Without any event, a folder whose watch failed is tried again before the
// next scan pass.
TEST_F(InboxObserverTest, AFolderWhoseWatchFailedIsTriedAgainBeforeThePass) {
    bool refusing = true;
    observer = std::make_unique<InboxObserver>([this] { ++calls; },
                                               [&](int fd, const char* path, std::uint32_t mask) {
                                                   if (refusing && path == inbox) {
                                                       errno = EACCES;
                                                       return -1;
                                                   }
                                                   return ::inotify_add_watch(fd, path, mask);
                                               });
    watchInbox();
    refusing = false;
    observer->retryUnwatchedFolders();
    writeFile(inbox + "/Rechnung.pdf", "%PDF-1.4");
    EXPECT_TRUE(calledWithin(kDeliveryBound));
}

}  // namespace
}  // namespace vaderuzuze
