// The engine on the library's journal waits for another process that holds
// the filing access (a second window filing, undoing or recovering): not a
// journal row is written and not a file is touched until it lets go.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "library_fixture.hpp"
#include "support_testing/child_process.hpp"

namespace document_library::testing {
namespace {

using support::FileURL;
using support::UUID;
using support::testing::ChildProcess;
using support::testing::waitingForLockOn;

TEST_F(LibraryTest, FilingWaitsWhileAnotherProcessHoldsTheFilingAccess) {
    const std::string source = folder_ / "Eingang/Rechnung.pdf";
    const std::string destination = folder_ / "Ablage/Rechnung.pdf";
    std::filesystem::create_directories(folder_ / "Eingang");
    std::filesystem::create_directories(folder_ / "Ablage");
    support::testing::writeFile(source, "%PDF-1.4 Rechnung");
    const document_filing::FilingPlan plan(UUID::random(), FileURL::fromPath(source),
                                           std::vector<FileURL>{FileURL::fromPath(destination)}, std::nullopt);
    document_filing::DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store()));

    ChildProcess child({LIBRARY_CHILD, "hold-filing-access", databasePath()});
    ASSERT_EQ(child.readLine(), "locked");
    std::atomic<bool> filed{false};
    document_filing::FilingResult result;
    std::thread filing([&] {
        result = filer.execute(plan);
        filed.store(true);
    });
    // Either the filing waits for the lock, or it went ahead without it.
    struct stat lock {};
    ASSERT_EQ(::stat((databasePath() + ".journal-lock").c_str(), &lock), 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!filed.load() && !waitingForLockOn(lock.st_ino) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(filed.load()) << "filed while the other process held the filing access";
    EXPECT_EQ(sql("SELECT count(*) FROM filing_operations"), "0\n");
    EXPECT_FALSE(std::filesystem::exists(destination));

    child.send("release\n");
    filing.join();
    EXPECT_EQ(result.state, document_filing::FilingOperationState::completed) << result.failure.value_or("");
    EXPECT_TRUE(std::filesystem::exists(destination));
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace document_library::testing
