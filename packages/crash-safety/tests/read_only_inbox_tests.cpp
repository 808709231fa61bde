// An inbox on read-only media (a squashfs image on a loop device, as a
// burnt disc or a read-only share): a filing that only copied never changed
// anything there, so its undo needs nothing written there; the sync of the
// document in its place, which undo asks before any copy goes, the medium
// refuses as a file system that offers no sync does (EINVAL), and that
// refusal is no failure, however the medium came back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_result.hpp"
#include "library_filer.hpp"
#include "library_recovery.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"

namespace crash_safety {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingResult;
using support::FileURL;
using support::testing::LoopDevice;
using support::testing::Mounted;
using support::testing::TemporaryFolder;
namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "attaching loop devices and mounting volumes need root";
const support::testing::RandomDocument kDocument(200 * 1024, 218);
const std::string kBystander = "ein anderes Dokument";
constexpr const char* kFiledName = "2024-03-05 Rechnung.pdf";

FileURL url(const std::string& path) { return FileURL::fromPath(path); }

// Makes a squashfs image of the folder; false where mksquashfs is missing
// or fails.
bool makeSquashfsImage(const std::string& folder, const std::string& image) {
    const std::string command = "mksquashfs " + support::testing::shellQuoted(folder) + " " +
                                support::testing::shellQuoted(image) + " -noappend -quiet >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Every entry below the folder, hidden ones included.
std::set<std::string> entriesBelow(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// The entry's identity and stamp, as a test compares them.
std::string stampOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec);
}

// Whether the medium refuses a sync of the folder, as read-only media do:
// otherwise the test would not show what it is for.
bool refusesSync(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool refused = ::fsync(fd) != 0 && errno == EINVAL;
    ::close(fd);
    return refused;
}

// The image of a medium holding the inbox "Eingang" with the document and
// another PDF; its path, or nothing where mksquashfs is missing or fails.
std::optional<std::string> mediumImage(const TemporaryFolder& run) {
    const std::string content = run / "content";
    fs::create_directories(content + "/Eingang");
    support::testing::writeFile(content + "/Eingang/Rechnung.pdf", kDocument());
    support::testing::writeFile(content + "/Eingang/andere.pdf", kBystander);
    const std::string image = run / "medium.sqfs";
    if (!makeSquashfsImage(content, image)) return std::nullopt;
    return image;
}

// A plan that copies the document into `count` local folders "A", "B"...
struct CopiesOut {
    std::vector<std::string> folders;
    std::optional<FilingPlan> plan;
};

CopiesOut copiesOut(const TemporaryFolder& run, const std::string& document, int count) {
    CopiesOut out;
    std::vector<FileURL> destinations;
    for (int index = 0; index < count; ++index) {
        out.folders.push_back(run / std::string(1, static_cast<char>('A' + index)));
        fs::create_directories(out.folders.back());
        destinations.push_back(url(out.folders.back() + "/" + kFiledName));
    }
    out.plan.emplace(support::UUID::random(), url(document), destinations, std::nullopt);
    return out;
}

// Copies of the document on the medium into 2 and 3 local folders: one
// undo ends, every copy goes, the medium is as it was, and nothing of the
// engine's is left in the folders filed into.
TEST(ReadOnlyInbox, ACopyOnlyFilingOutOfAReadOnlyMediumEndsByOneUndo) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        TemporaryFolder run;
        const std::optional<std::string> image = mediumImage(run);
        if (!image) GTEST_SKIP() << "mksquashfs cannot make an image here";
        const LoopDevice device(*image);
        if (!device.attached()) GTEST_SKIP() << "no loop device here: " << device.failure();
        const std::string medium = run / "medium";
        fs::create_directories(medium);
        Mounted mounted(device.path(), medium, "squashfs", MS_RDONLY);
        if (!mounted.mounted()) GTEST_SKIP() << mounted.failure();

        const std::string inbox = medium + "/Eingang";
        const std::string document = inbox + "/Rechnung.pdf";
        ASSERT_TRUE(refusesSync(inbox)) << "this squashfs accepts a sync";
        const std::set<std::string> onTheMedium = entriesBelow(medium);
        const std::string documentStamp = stampOf(document);

        const CopiesOut out = copiesOut(run, document, folders);
        const FilingPlan& plan = *out.plan;
        const LibraryFiler library(run.path());
        const FilingResult filed = library.execute(plan);
        ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");
        for (const FileURL& copy : plan.copyDestinations())
            ASSERT_EQ(support::testing::readFile(copy.path()), kDocument()) << copy.path();

        const FilingResult undone = library.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(undone.outputsNotFound.empty());
        for (const std::string& folder : out.folders) EXPECT_TRUE(fs::is_empty(folder)) << folder;
        EXPECT_EQ(support::testing::readFile(document), kDocument());
        EXPECT_EQ(stampOf(document), documentStamp);
        EXPECT_EQ(entriesBelow(medium), onTheMedium);
        // Nothing of the engine's still holds the medium.
        EXPECT_TRUE(mounted.unmount()) << std::strerror(errno);
    }
}

// The medium was unplugged and plugged in again after the filing: it comes
// back through another loop device, so under another device number, and
// the document is not known by its inode any more. One undo still ends;
// also for a filing recorded before the document's stamp was kept.
TEST(ReadOnlyInbox, ACopyOnlyFilingEndsByOneUndoAfterTheMediumCameBackUnderAnotherDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const bool stampRecorded : {true, false}) {
        SCOPED_TRACE(stampRecorded ? "the document's stamp recorded" : "a record without the document's stamp");
        TemporaryFolder run;
        const std::optional<std::string> image = mediumImage(run);
        if (!image) GTEST_SKIP() << "mksquashfs cannot make an image here";
        const LoopDevice first(*image);
        if (!first.attached()) GTEST_SKIP() << "no loop device here: " << first.failure();
        const std::string medium = run / "medium";
        fs::create_directories(medium);
        // Declared before the mount, so that it goes after it.
        std::optional<LoopDevice> second;
        std::optional<Mounted> mounted;
        mounted.emplace(first.path(), medium, "squashfs", MS_RDONLY);
        if (!mounted->mounted()) GTEST_SKIP() << mounted->failure();
        const std::string document = medium + "/Eingang/Rechnung.pdf";

        const CopiesOut out = copiesOut(run, document, 2);
        const FilingPlan& plan = *out.plan;
        const LibraryFiler library(run.path());
        const FilingResult filed = library.execute(plan);
        ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");
        if (!stampRecorded) {
            ASSERT_TRUE(library.forgetSourceFileStamp(plan.id()));
        }

        // Plugged in again: the first device stays attached until the
        // second is, so the second is another one.
        struct stat before {};
        ASSERT_EQ(::stat(document.c_str(), &before), 0);
        second.emplace(*image);
        if (!second->attached()) GTEST_SKIP() << "no second loop device here: " << second->failure();
        ASSERT_TRUE(mounted->unmount()) << std::strerror(errno);
        mounted.emplace(second->path(), medium, "squashfs", MS_RDONLY);
        ASSERT_TRUE(mounted->mounted()) << mounted->failure();
        struct stat after {};
        ASSERT_EQ(::stat(document.c_str(), &after), 0);
        ASSERT_NE(after.st_dev, before.st_dev);
        ASSERT_TRUE(refusesSync(medium + "/Eingang")) << "this squashfs accepts a sync";
        const std::set<std::string> onTheMedium = entriesBelow(medium);

        const FilingResult undone = library.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_EQ(library.stored(plan.id()), FilingOperationState::undone);
        EXPECT_TRUE(undone.documentInPlace);
        for (const std::string& folder : out.folders) EXPECT_TRUE(fs::is_empty(folder)) << folder;
        EXPECT_EQ(support::testing::readFile(document), kDocument());
        EXPECT_EQ(entriesBelow(medium), onTheMedium);
        EXPECT_TRUE(mounted->unmount()) << std::strerror(errno);
    }
}

}  // namespace
}  // namespace crash_safety
