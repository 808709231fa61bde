// The single-instance guard in this process: a second guard on the same
// folder is the later launch, the first hears its request, the lock is no
// child's to keep, and the folder it makes is the user's alone.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "event_loop.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/shell/single_instance.hpp"

// POSIX leaves it to the program to declare this variable; posix_spawn below hands it to the child
// as its environment.
extern char** environ;

namespace vaderuzuze {
namespace {

namespace fs = std::filesystem;
using ui::SingleInstance;

TEST(SingleInstance, ALaterGuardAsksTheFirstToShowItsWindow) {
    support::testing::TemporaryFolder runtime;
    const QString folder = QString::fromStdString(runtime / "Vaderuzuze");
    SingleInstance first(folder);
    ASSERT_EQ(first.role(), SingleInstance::Role::first);
    struct stat made {};
    ASSERT_EQ(::stat((runtime / "Vaderuzuze").c_str(), &made), 0);
    // The mask drops the file type bits that stat puts into the same field, so that 0700 compares
    // with the permissions alone.
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    QSignalSpy requests(&first, &SingleInstance::showRequested);

    // Each round's guard is destroyed at the end of the round while `first` keeps the lock. The
    // spy's count adds up over the rounds: 1 after the first launch, 2 after the second.
    for (int launch = 1; launch <= 2; ++launch) {
        SingleInstance later(folder);
        EXPECT_EQ(later.role(), SingleInstance::Role::later);
        // The request reaches the first guard through the event loop of this very thread, so the
        // loop has to run before the signal can be counted.
        ASSERT_TRUE(testing::runEventsUntil([&] { return requests.size() == launch; }, std::chrono::seconds(5)));
    }
}

TEST(SingleInstance, TheLockGoesWithItsHolderAndAStaleSocketIsReplaced) {
    support::testing::TemporaryFolder runtime;
    const QString folder = QString::fromStdString(runtime / "Vaderuzuze");
    {
        // The scope ends the first guard and with it the lock; the rest of the test starts from a
        // folder that has been used before.
        SingleInstance first(folder);
        ASSERT_EQ(first.role(), SingleInstance::Role::first);
    }
    // What a killed instance leaves: the socket's file, nobody listening.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(stale, 0);
    // The braces fill the address with zeros. The copy below writes no terminator, so these zeros
    // are what ends the path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = runtime / "Vaderuzuze/instance.socket";
    // Strictly less, so that one zero byte still fits behind the path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding creates the socket's file and would fail if the path already existed, so this also
    // shows that the first guard took its own socket file away.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    // Closing a bound Unix socket does not remove its file, and that leftover is what the next
    // guard must cope with.
    ASSERT_TRUE(fs::is_socket(socketPath));
    SingleInstance next(folder);
    EXPECT_EQ(next.role(), SingleInstance::Role::first);
    QSignalSpy requests(&next, &SingleInstance::showRequested);
    // Getting the first role proves only the lock. The later guard's request proves that `next`
    // listens on a fresh socket in place of the stale one.
    SingleInstance later(folder);
    EXPECT_EQ(later.role(), SingleInstance::Role::later);
    EXPECT_TRUE(testing::runEventsUntil([&] { return requests.size() == 1; }, std::chrono::seconds(5)));
}

// A descriptor inherited by a child would keep the lock's file open after the application ends.
// The test therefore looks into a running child's descriptor table in /proc.
TEST(SingleInstance, AChildProcessNeverHoldsTheLock) {
    support::testing::TemporaryFolder runtime;
    SingleInstance first(QString::fromStdString(runtime / "Vaderuzuze"));
    ASSERT_EQ(first.role(), SingleInstance::Role::first);

    // Spawned as gs or the agent are: nothing closes descriptors on the way.
    pid_t child = 0;
    // The argument list takes pointers to writable characters, which string literals are not;
    // hence the arrays, and the null pointer that ends the list.
    char program[] = "/bin/sleep";
    char seconds[] = "10";
    char* arguments[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
    bool held = false;
    // Close-on-exec takes effect only when the new program replaces the child's image, so the
    // descriptors are not read before /proc names that program. The wait is at most 100 times 10
    // ms, about one second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code error;
        const fs::path image = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
        if (!error && image.filename() == "sleep") break;
        ::usleep(10000);
    }
    // Every entry here is a link to what the descriptor has open. A link that cannot be read
    // yields an empty path, which does not equal the lock's path.
    for (const auto& descriptor : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
        std::error_code error;
        if (fs::read_symlink(descriptor.path(), error).string() == first.lockPath().toStdString()) held = true;
    }
    ::kill(child, SIGKILL);
    // The child is killed and reaped before the result is checked, so neither a ten-second sleeper
    // nor a zombie outlives the test.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(held);
}

TEST(SingleInstance, WithoutARuntimeFolderTheLockLiesInTheDataFolder) {
    // The environment belongs to the whole process, so the value is put back at the end. The
    // checks in between are EXPECTs, which do not leave the test early and skip that step.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242/x");
    EXPECT_EQ(SingleInstance::defaultFolder(), "/run/user/4242/x/Vaderuzuze");
    // An empty value and a relative path both count as no runtime folder. The expected path is
    // built from XDG_DATA_HOME, which the test run therefore has to set.
    for (const char* unusable : {"", "relative/run"}) {
        qputenv("XDG_RUNTIME_DIR", unusable);
        EXPECT_TRUE(SingleInstance::defaultFolder().endsWith("/Vaderuzuze")) << unusable;
        EXPECT_FALSE(SingleInstance::defaultFolder().startsWith("relative")) << unusable;
        EXPECT_EQ(SingleInstance::defaultFolder().toStdString(),
                  std::string(qgetenv("XDG_DATA_HOME").constData()) + "/Vaderuzuze")
            << unusable;
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SingleInstance, AnUnusableFolderStopsTheStartWithAGermanMessage) {
    support::testing::TemporaryFolder runtime;
    fs::create_directories(runtime / "Vaderuzuze");
    // A folder where the lock file would be.
    fs::create_directories(runtime / "Vaderuzuze/instance.lock");
    // A directory cannot be opened for writing as a file, whoever runs the test, so the failure
    // does not depend on permissions that root would pass over.
    try {
        SingleInstance guard(QString::fromStdString(runtime / "Vaderuzuze"));
        FAIL() << "started without a lock";
    } catch (const std::runtime_error& failure) {
        // Searching backwards from position 0 can match only at the very start, so this compares
        // the beginning of the message and leaves the path and the system's reason after it open.
        EXPECT_EQ(std::string(failure.what()).rfind("Vaderuzuze kann nicht starten: Die Sperrdatei \u201E", 0), 0u)
            << failure.what();
    }
}

}  // namespace
}  // namespace vaderuzuze
