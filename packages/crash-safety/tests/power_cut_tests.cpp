// The power fails right after a filing or an undo of a PDF written and
// never synced, as a scanner, a browser's download, `cp` or a file manager
// leave one: in the inbox, or put back there by hand. The inbox and the
// folders filed into lie on an ext4 image on a loop device; the library
// lies outside it, except where its own records are what the power cut
// tries. The file system is shut down without writing its log,
// as a machine losing power leaves it, and the image is mounted again from
// what reached it: the document's bytes are whole on it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_result.hpp"
#include "library_filer.hpp"
#include "library_recovery.hpp"
#include "power_cut_disk.hpp"
#include "scene_attempts.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "unsynced_write.hpp"

namespace crash_safety {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingResult;
using document_filing::FilingStep;
using document_filing::FilingStepState;
using support::FileURL;
using support::testing::TemporaryFolder;
namespace fs = std::filesystem;

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

void copyWithoutSync(const std::string& from, const std::string& to) {
    const std::string bytes = support::testing::readFile(from);
    ASSERT_EQ(bytes, kDocument()) << from;
    ASSERT_EQ(writeWithoutSync(to, bytes), "");
}

// Every file on the volume by its path below it, with what it holds; the
// file system's own folder apart.
struct VolumeContents {
    bool documentWhole = false;
    std::string description;
};

VolumeContents contentsOf(const std::string& volume) {
    VolumeContents contents;
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(volume)) {
        const std::string name = fs::relative(entry.path(), volume).string();
        if (name == "lost+found") continue;
        if (entry.is_directory()) {
            if (fs::is_empty(entry.path())) found[name] = "/ empty";
            continue;
        }
        const std::string bytes = support::testing::readFile(entry.path().string());
        const bool whole = bytes == kDocument();
        contents.documentWhole = contents.documentWhole || whole;
        found[name] = ": " + std::to_string(bytes.size()) + " bytes" +
                      (whole ? ", the document whole" : bytes.empty() ? "" : ", not the document");
    }
    for (const auto& [name, what] : found) contents.description += name + what + "; ";
    return contents;
}

// How the document came back into the inbox before the undo.
struct Variant {
    const char* name;
    // A copy into A and the move into B, the moved PDF copied back; or
    // copies into A and B with the original kept, which the user deleted
    // and replaced by a copy of A's.
    bool move;
};

constexpr Variant kVariants[] = {
    {"a copy into A and the move into B; B's PDF copied back", true},
    {"copies into A and B, the original kept; deleted and A's copied back", false},
};

constexpr int kRounds = 3;

// Each test below needs the PDF's bytes still only in memory when the
// filing or the undo starts: a PDF the kernel has written already would be
// whole after the power cut however the filing or the undo treated it.
constexpr const char* kWrittenBack = "the kernel had written the PDF back before it was filed or undone";

// Undoes the filing of the PDF on `d` and cuts the power right after: the
// document is whole on disk. `context` opens the message of a failure.
void undoThenCutThePower(PowerCutDisk& d, const LibraryFiler& library, const FilingPlan& plan,
                         const std::string& context) {
    const FilingResult undone = library.undo(plan.id());
    ASSERT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");

    ASSERT_EQ(d.volume.cutPowerAndMountAgain(), "");
    EXPECT_TRUE(support::testing::readFile(d.document) == kDocument())
        << context << "after the power cut: " << contentsOf(d.disk).description;
}

// The undo ends (the history says "undone"), and the power fails right
// after: the PDF copied back is on disk before any file that held its bytes
// goes, however the user's copy wrote it.
TEST(PowerCut, AfterUndoThroughAPdfCopiedBackWithoutASyncTheDocumentIsWholeOnDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (const Variant& variant : kVariants)
        for (int round = 1; round <= kRounds; ++round) {
            const std::string scene = std::string(variant.name) + ", round " + std::to_string(round);
            SCOPED_TRACE(scene);
            for (SceneAttempts attempts(scene, unformed); attempts.another();) {
                TemporaryFolder run;
                const std::string disk = run / "disk";
                fs::create_directories(disk);
                PowerCutVolume volume(run / "disk.img", disk);
                if (!volume.failure().empty())
                    GTEST_SKIP() << "scene not formed: " << scene << ": " << volume.failure();

                const std::string document = disk + "/Eingang/Rechnung.pdf";
                const std::string inA = disk + "/A/" + kFiledName;
                const std::string inB = disk + "/B/" + kFiledName;
                for (const char* folder : {"Eingang", "A", "B"}) fs::create_directories(disk + "/" + folder);
                support::testing::writeFile(document, kDocument());
                ASSERT_TRUE(volume.settle());

                std::vector<FileURL> copies{url(inA)};
                if (!variant.move) copies.push_back(url(inB));
                const FilingPlan plan(support::UUID::random(), url(document), copies,
                                      variant.move ? std::optional<FileURL>(url(inB)) : std::nullopt);
                const LibraryFiler library(run.path());
                ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

                const ino_t original = inodeOf(document);
                if (!variant.move) {
                    ASSERT_TRUE(fs::remove(document));
                }
                copyWithoutSync(variant.move ? inB : inA, document);
                if (HasFatalFailure()) return;
                // ext4 hands a freed inode number to the next new file: the copy
                // is then the same file to anything that compares only numbers.
                const std::string copiedBack = inodeOf(document) == original
                                                   ? "the copy back got the inode number of the PDF it replaced"
                                                   : "the copy back is a new inode";
                if (!holdsBytesOnlyInMemory(document)) {
                    attempts.notFormed(kWrittenBack);
                    continue;
                }
                const FilingResult undone = library.undo(plan.id());
                ASSERT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");

                ASSERT_EQ(volume.cutPowerAndMountAgain(), "");
                const VolumeContents after = contentsOf(disk);
                EXPECT_TRUE(after.documentWhole) << copiedBack << "; after the power cut: " << after.description;
            }
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// The PDF arrived in the inbox and was never synced, was filed as copies
// into 1, 2 or 3 folders, and the filing was undone ("Ablage rückgängig
// gemacht."). The document never left its place, but its bytes were in
// memory only: undo syncs it before the first synced copy goes.
TEST(PowerCut, AfterUndoOfCopiesOfAPdfNeverSyncedTheDocumentIsWholeOnDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (const int folders : {1, 2, 3})
        for (int round = 1; round <= kRounds; ++round) {
            const std::string scene = std::to_string(folders) + " folders, round " + std::to_string(round);
            SCOPED_TRACE(scene);
            for (SceneAttempts attempts(scene, unformed); attempts.another();) {
                PowerCutDisk d;
                if (!d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << d.notSetUp();

                const FilingPlan plan = d.plan(folders, false);
                const LibraryFiler library(d.run.path());
                ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);
                if (!holdsBytesOnlyInMemory(d.document)) {
                    attempts.notFormed(kWrittenBack);
                    continue;
                }
                undoThenCutThePower(d, library, plan, "");
                if (HasFatalFailure()) return;
            }
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// Filed ("Abgelegt"), and the power fails right after: the PDF its writer
// never synced, moved alone or after a copy, is whole where the move put
// it, and so is the copy.
TEST(PowerCut, RightAfterAFilingThatMovedAPdfNeverSyncedEveryFiledFileIsWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (const int copies : {0, 1})
        for (int round = 1; round <= kRounds; ++round) {
            const std::string scene =
                std::string(copies == 0 ? "the move alone" : "a copy into A and the move into B") + ", round " +
                std::to_string(round);
            SCOPED_TRACE(scene);
            for (SceneAttempts attempts(scene, unformed); attempts.another();) {
                PowerCutDisk d;
                if (!d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << d.notSetUp();

                if (!holdsBytesOnlyInMemory(d.document)) {
                    attempts.notFormed(kWrittenBack);
                    continue;
                }
                const FilingPlan plan = d.plan(copies, true);
                const LibraryFiler library(d.run.path());
                const FilingResult filed = library.execute(plan);
                ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");

                ASSERT_EQ(d.volume.cutPowerAndMountAgain(), "");
                const std::string description = "after the power cut: " + contentsOf(d.disk).description;
                for (int index = 0; index <= copies; ++index) {
                    const std::string filedFile = d.in(static_cast<char>('A' + index));
                    EXPECT_TRUE(support::testing::readFile(filedFile) == kDocument())
                        << filedFile << "; " << description;
                }
            }
        }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// On an ext4 made with 128-byte inodes, times are kept in whole seconds.
// The user deleted the PDF after filing copies into A and B, and put A's
// copy back with `cp -p`, which keeps its times and never syncs: the copy
// may get the inode number the PDF freed, and its times and size, so that
// it passes for the file that never left. It is synced all the same before
// the copies go.
TEST(PowerCut, AfterUndoThroughACopyWithItsTimesKeptInWholeSecondsTheDocumentIsWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string scene = "round " + std::to_string(round);
        SCOPED_TRACE(scene);
        for (SceneAttempts attempts(scene, unformed); attempts.another();) {
            PowerCutDisk d(128);
            if (!d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << d.notSetUp();

            const FilingPlan plan = d.plan(2, false);
            const LibraryFiler library(d.run.path());
            ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);
            struct stat before {};
            ASSERT_EQ(::lstat(d.document.c_str(), &before), 0);
            ASSERT_TRUE(fs::remove(d.document));
            const std::string command = "cp -p " + support::testing::shellQuoted(d.in('A')) + " " +
                                        support::testing::shellQuoted(d.document);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            struct stat after {};
            ASSERT_EQ(::lstat(d.document.c_str(), &after), 0);
            const std::string copiedBack =
                after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                        after.st_ctim.tv_sec == before.st_ctim.tv_sec
                    ? "the copy back has the inode number, size and times of the PDF it replaced"
                    : "the copy back differs from the PDF it replaced in its inode number or times";
            if (!holdsBytesOnlyInMemory(d.document)) {
                attempts.notFormed(kWrittenBack);
                continue;
            }
            undoThenCutThePower(d, library, plan, copiedBack + "; ");
            if (HasFatalFailure()) return;
        }
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// A filing of copies into A and B and the move into C stops right after its
// first copy was staged, and the power fails; the library lies on the image
// too. The PDF its writer never synced lost its bytes on disk, and A's staged
// copy holds them: the library's record of that copy, committed before the
// engine went on, is there after the cut, and undo puts the PDF back whole
// from the copy, on disk before the copy goes: with birth times kept and
// without (128-byte inodes), the image back under the same device number
// or another.
TEST(PowerCut, RightAfterTheFirstCopyWasStagedTheLibraryKeepsItsRecordAndUndoPutsThePdfBack) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    UnformedScenes unformed;
    for (const int inodeSize : {0, 128})
    for (const bool anotherDevice : {false, true})
    for (int round = 1; round <= kRounds; ++round) {
        const std::string scene = std::string(inodeSize == 128 ? "128" : "256") + "-byte inodes" +
                                  (anotherDevice ? ", back under another device number" : "") + ", round " +
                                  std::to_string(round);
        SCOPED_TRACE(scene);
        for (SceneAttempts attempts(scene, unformed); attempts.another();) {
            PowerCutDisk d(inodeSize);
            if (!d.notSetUp().empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << d.notSetUp();

            const FilingPlan plan = d.plan(2, true);
            const LibraryFiler library(d.disk + "/Daten");
            library.executeStoppedOnceStaged(plan);

            if (const std::string failure = d.volume.cutPowerAndMountAgain(anotherDevice); !failure.empty())
                GTEST_SKIP() << "scene not formed: " << scene << ": " << failure;
            // Where the kernel wrote the PDF back before the cut, nothing but
            // the PDF itself is left to put back.
            if (support::testing::readFile(d.document) == kDocument()) {
                attempts.notFormed("the power cut left the PDF whole");
                continue;
            }
            const std::string afterCut = "after the power cut: " + contentsOf(d.disk).description;
            const std::vector<FilingStep> steps = library.steps(plan.id());
            ASSERT_EQ(steps.size(), 3u) << afterCut;
            EXPECT_EQ(steps.front().state, FilingStepState::prepared) << afterCut;
            EXPECT_TRUE(steps.front().preparedFileIdentity) << afterCut;

            const FilingResult undone = library.undo(plan.id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("") << "; " << afterCut;
            EXPECT_TRUE(undone.documentInPlace);
            ASSERT_EQ(d.volume.cutPowerAndMountAgain(), "");
            const VolumeContents afterUndo = contentsOf(d.disk);
            EXPECT_TRUE(support::testing::readFile(d.document) == kDocument())
                << afterCut << "; after the undo and another power cut: " << afterUndo.description;
            for (const char folder : {'A', 'B', 'C'})
                EXPECT_TRUE(fs::is_empty(d.disk + "/" + std::string(1, folder))) << afterUndo.description;
        }
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

}  // namespace
}  // namespace crash_safety
