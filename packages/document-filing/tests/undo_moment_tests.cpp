// The user deletes the document, or saves other bytes over it, at one
// moment of an undo: at each call the undo makes to the system, counted
// from a clean run of the same undo, up to the unlink of the last file that
// holds the filed bytes. Whatever the moment, a file the user can see holds
// the filed bytes when the undo is over, and at most one more undo, after
// the user moved their own version away, ends the operation with the
// document back in its place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;

namespace {

const support::testing::RandomDocument kDocument(150000, 31);
const std::string kUsersVersion = "die Fassung des Benutzers, ganz andere Bytes";
const std::string kForeign = "schon vorher da";

struct Layout {
    const char* name;
    int folders;
    bool move;
    // A filing stopped once its first copy was staged, whose copy cannot be
    // published since another file took its name: undo removes the staged
    // copy, the last file of ours that holds the filed bytes.
    bool stoppedWithAStagedCopy;
};

constexpr Layout kLayouts[] = {
    {"copies into two folders", 2, false, false},
    {"copies into three folders", 3, false, false},
    {"a copy and the move", 2, true, false},
    {"two copies and the move", 3, true, false},
    {"a staged copy of a stopped filing", 2, false, true},
};

enum class Change { removed, savedOver, writtenInPlace };

const char* nameOf(Change change) {
    switch (change) {
    case Change::removed: return "document removed";
    case Change::savedOver: return "other bytes saved over it";
    case Change::writtenInPlace: return "other bytes written into it";
    }
    return "";
}

struct Scene {
    SeveralFolders d;
    std::string foreign;  // what took the staged copy's name, if anything

    explicit Scene(const Layout& layout) : d(layout.folders, layout.move, kDocument()) {
        if (!layout.stoppedWithAStagedCopy) {
            EXPECT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
            return;
        }
        d.executeStoppedOncePrepared();
        foreign = d.destinations[0];
        support::testing::writeFile(foreign, kForeign);
    }

    // Where the user finds the document: in the inbox, or, before undo
    // moved it back, where it was moved to.
    std::string document() const {
        if (exists(d.source) || !d.plan->moveDestination()) return d.source;
        return d.plan->moveDestination()->path();
    }

    void change(Change how) const {
        const std::string path = document();
        switch (how) {
        case Change::removed:
            std::filesystem::remove(path);
            break;
        case Change::savedOver: {
            // An editor's save: a new file renamed over the old one.
            const std::string saved = d.f.path("inbox/.gespeichert");
            support::testing::writeFile(saved, kUsersVersion);
            std::filesystem::rename(saved, d.source);
            break;
        }
        case Change::writtenInPlace: {
            const int file = ::open(d.source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, kUsersVersion.data(), kUsersVersion.size()),
                      static_cast<ssize_t>(kUsersVersion.size()));
            ::close(file);
            break;
        }
        }
    }

    // Files that hold the filed bytes; only visible ones (no hidden name on
    // the way) unless `hiddenToo`.
    std::vector<std::string> filedBytes(bool hiddenToo = false) const {
        std::vector<std::string> found;
        for (auto entry = std::filesystem::recursive_directory_iterator(d.f.folder.path());
             entry != std::filesystem::recursive_directory_iterator(); ++entry) {
            if (!hiddenToo && entry->path().filename().string().front() == '.') {
                if (entry->is_directory()) entry.disable_recursion_pending();
                continue;
            }
            if (entry->is_regular_file() && support::testing::readFile(entry->path()) == kDocument())
                found.push_back(entry->path().string());
        }
        return found;
    }
};

// The number of the call of a clean undo that unlinks the last file of
// ours holding the filed bytes.
std::size_t lastFiledFileUnlink(const Layout& layout) {
    Scene run(layout);
    const std::size_t last = run.d.undoCallUnlinkingTheLastFiledFile();
    EXPECT_EQ(run.d.f.journal->storedOperation(run.d.id())->state, FilingOperationState::undone);
    return last;
}

}  // namespace

TEST(UndoMoment, TheFiledBytesStayVisibleWhateverTheUserDoesAtAnyCallOfUndo) {
    for (const Layout& layout : kLayouts) {
        const std::size_t moments = lastFiledFileUnlink(layout);
        ASSERT_GT(moments, 0u) << layout.name;
        for (const Change change : {Change::removed, Change::savedOver, Change::writtenInPlace})
            for (std::size_t at = 1; at <= moments; ++at) {
                SCOPED_TRACE(std::string(layout.name) + ", " + nameOf(change) + " at call " + std::to_string(at) +
                             " of " + std::to_string(moments));
                Scene run(layout);
                const support::testing::ActionAtCall calls(at, [&] { run.change(change); });
                FilingResult first;
                {
                    const support::ScopedSystemCalls scope(calls);
                    first = run.d.f.filer.undo(run.d.id());
                }
                // A staged copy was never visible: where the user saved over
                // the document before undo came to it, it holds the filed
                // bytes still, under its hidden name.
                ASSERT_FALSE(run.filedBytes(layout.stoppedWithAStagedCopy).empty())
                    << (first.failure ? *first.failure : "undone");
                // A refusal names what it did to the filed files: the
                // ones it removed are gone, and where it kept the bytes of
                // one it could not let go, they are.
                for (const support::FileURL& removed : first.outputsRemoved)
                    EXPECT_FALSE(exists(removed.path())) << removed.path();
                if (first.filedBytesKeptAt) {
                    EXPECT_TRUE(support::testing::readFile(first.filedBytesKeptAt->path()) == kDocument());
                }
                // What took the staged copy's name is never undo's.
                if (!run.foreign.empty()) {
                    EXPECT_EQ(support::testing::readFile(run.foreign), kForeign);
                }

                const bool usersVersion = change != Change::removed;
                if (first.state == FilingOperationState::undone) {
                    // Only a removal can be answered at once, by writing the
                    // document back: the user's own version is never lost.
                    EXPECT_FALSE(usersVersion);
                    EXPECT_TRUE(first.documentInPlace);
                    EXPECT_TRUE(support::testing::readFile(run.d.source) == kDocument());
                    continue;
                }
                ASSERT_EQ(first.state, FilingOperationState::blocked);
                // An empty place is never called taken.
                if (!usersVersion) {
                    EXPECT_NE(*first.failure, FilingError::documentPlaceTaken(url(run.d.source)).description());
                }

                // The way out the refusal names: the user's version moved
                // away, and one more undo ends.
                const std::string kept = run.d.f.path("Fassung des Benutzers.pdf");
                if (usersVersion && exists(run.d.source)) std::filesystem::rename(run.d.source, kept);
                const FilingResult second = run.d.f.filer.undo(run.d.id());
                EXPECT_EQ(second.state, FilingOperationState::undone) << (second.failure ? *second.failure : "");
                EXPECT_TRUE(second.documentInPlace);
                EXPECT_TRUE(support::testing::readFile(run.d.source) == kDocument());
                if (usersVersion) {
                    EXPECT_EQ(support::testing::readFile(kept), kUsersVersion);
                }
            }
    }
}

// The user removed the document, and edits a filed copy in place while
// undo copies that very copy back into the inbox: what undo wrote is not
// the approved bytes, so it never stands in the document's place. The
// edited copy is named as changed; every other copy stays.
TEST(UndoMoment, ACopyEditedWhileItIsWrittenBackNeverStandsInTheDocumentsPlace) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        // A clean run tells which copy is written back, and the call that
        // creates the file it is written into.
        std::size_t restoreCreated = 0;
        std::optional<std::size_t> writtenFromFolder;
        {
            Scene clean({"", folders, false, false});
            std::filesystem::remove(clean.d.source);
            const support::testing::ActionAtCall counting;
            {
                const support::ScopedSystemCalls scope(counting);
                ASSERT_EQ(clean.d.f.filer.undo(clean.d.id()).state, FilingOperationState::undone);
            }
            const auto& calls = counting.calls();
            for (std::size_t index = 0; index < calls.size() && !restoreCreated; ++index) {
                const auto& call = calls[index];
                if (call.name != "openAt") continue;
                if (call.path.ends_with(".filing-restore")) restoreCreated = index + 1;
                for (std::size_t folder = 0; folder < clean.d.destinations.size(); ++folder)
                    if (call.path == clean.d.destinations[folder]) writtenFromFolder = folder;
            }
            ASSERT_GT(restoreCreated, 0u);
            ASSERT_TRUE(writtenFromFolder);
        }

        Scene run({"", folders, false, false});
        const std::string writtenFrom = run.d.destinations.at(*writtenFromFolder);
        std::filesystem::remove(run.d.source);
        const support::testing::ActionAtCall editing(restoreCreated, [&] {
            support::testing::writeFile(writtenFrom, kUsersVersion);
        });
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(editing);
            refused = run.d.f.filer.undo(run.d.id());
        }
        EXPECT_EQ(refused, (FilingResult{run.d.id(), FilingOperationState::blocked,
                                         FilingError::outputChanged(url(writtenFrom)).description()}));
        EXPECT_FALSE(exists(run.d.source)) << "holds what undo wrote";
        for (const auto& entry : std::filesystem::directory_iterator(run.d.f.path("inbox")))
            ADD_FAILURE() << "left in the inbox: " << entry.path();
        for (const std::string& destination : run.d.destinations)
            if (destination != writtenFrom) {
                EXPECT_TRUE(support::testing::readFile(destination) == kDocument()) << destination;
            }
    }
}
