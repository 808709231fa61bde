// Undo after the user changed things by hand: no filed copy goes while it
// holds the document's last bytes, a missing copy counts as removed only in
// the folder and on the volume it was filed to, and a move carries back
// whatever it moved, also a version an editor saved during the filing.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "support/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;

namespace {

const std::string kDocument = support::testing::randomBytes(200000, 21);
const std::string kNewVersion = "die neue Fassung, vom Editor gespeichert";

// A document filed as copies into "A", "B", ... with the document kept, or
// with the last folder receiving the move.
struct Filed {
    FilingFixture f;
    std::string inbox = f.makeFolder("inbox");
    std::string source = f.write("inbox/Rechnung.pdf", kDocument);
    std::vector<std::string> folders, destinations;
    std::optional<FilingPlan> plan;

    Filed(int count, bool move) {
        std::vector<support::FileURL> copies;
        std::optional<support::FileURL> moved;
        for (int index = 0; index < count; ++index) {
            folders.push_back(f.makeFolder(std::string(1, static_cast<char>('A' + index))));
            destinations.push_back(folders.back() + "/2024-03-05 Rechnung.pdf");
            if (move && index + 1 == count)
                moved = url(destinations.back());
            else
                copies.push_back(url(destinations.back()));
        }
        plan.emplace(UUID::random(), url(source), copies, moved);
    }

    const UUID& id() const { return plan->id(); }
    std::vector<FilingStep> steps() const { return f.journal->storedSteps(id()); }
    std::string restoreName() const { return documentRestoreURL(*f.journal->storedOperation(id())).path(); }

    // No file of the operation's is left in any destination folder, and
    // nothing hidden in the inbox.
    void expectNothingOfOursLeft() const {
        for (const auto& folder : folders)
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
        for (const auto& entry : std::filesystem::directory_iterator(inbox))
            EXPECT_EQ(entry.path().filename().string().front() == '.', false) << entry.path();
    }
};

// The editor's save: a new file renamed over the document, right before the
// engine's own rename of the document, once.
class SaveOverBeforeMove : public support::SystemCalls {
public:
    SaveOverBeforeMove(std::string document, std::string saved) : document_(std::move(document)), saved_(std::move(saved)) {}
    int renameNoReplace(const char* from, const char* to) const override {
        if (!saved_.empty() && document_ == from) {
            std::rename(saved_.c_str(), document_.c_str());
            saved_.clear();
        }
        return SystemCalls::renameNoReplace(from, to);
    }

private:
    std::string document_;
    mutable std::string saved_;
};

}  // namespace

// The document saved over between its check and its move: the move is
// recorded with the file it carried, the filing is not reported completed,
// and undo brings the new version back to the inbox. The copy of the
// original goes, since the user's own version stands in its place.
TEST(LastCopy, AVersionSavedOverTheDocumentDuringItsMoveGoesBackByUndo) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        Filed d(folders, true);
        const std::string saved = d.f.write("inbox/.Rechnung.pdf.tmp", kNewVersion);
        const std::string savedIdentity = statIdentity(saved);
        SaveOverBeforeMove calls(d.source, saved);
        FilingResult filed;
        {
            const support::ScopedSystemCalls scope(calls);
            filed = d.f.filer.execute(*d.plan);
        }
        const std::string& moved = d.destinations.back();
        EXPECT_EQ(filed, (FilingResult{d.id(), FilingOperationState::partial,
                                       FilingError::outputChanged(url(moved)).description()}));
        EXPECT_EQ(support::testing::readFile(moved), kNewVersion);
        const FilingStep move = d.steps().back();
        EXPECT_EQ(move.state, FilingStepState::completed);
        EXPECT_EQ(move.publishedFileIdentity, savedIdentity);
        EXPECT_EQ(move.observedFingerprint, DocumentHash::hash(url(moved)));

        EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(support::testing::readFile(d.source), kNewVersion);
        EXPECT_EQ(statIdentity(d.source), savedIdentity);
        d.expectNothingOfOursLeft();
    }
}

// What the user removed or put in the way before an undo of a completed
// filing into two folders, the document kept, and what the one undo does.
TEST(LastCopy, UndoKeepsTheDocumentsBytesWhereTheUserFindsThem) {
    enum class Outcome { restored, restoredNothingLeftToRestore, refusedUntouched };
    struct Row {
        const char* name;
        std::function<void(Filed&)> change;
        Outcome outcome;
        // The refusal, for a refused row.
        std::function<FilingError(Filed&)> refusal;
    };
    const auto removeDocument = [](Filed& d) { std::filesystem::remove(d.source); };
    const std::vector<Row> rows = {
        {"document removed", removeDocument, Outcome::restored, nullptr},
        {"document and the first copy removed",
         [&](Filed& d) {
             removeDocument(d);
             std::filesystem::remove(d.destinations[0]);
         },
         Outcome::restored, nullptr},
        {"document and the last copy removed",
         [&](Filed& d) {
             removeDocument(d);
             std::filesystem::remove(d.destinations[1]);
         },
         Outcome::restored, nullptr},
        {"document removed, a restore stopped half way",
         [&](Filed& d) {
             removeDocument(d);
             support::testing::writeFile(d.restoreName(), kDocument.substr(0, 70000));
         },
         Outcome::restored, nullptr},
        {"everything removed",
         [&](Filed& d) {
             removeDocument(d);
             for (const auto& destination : d.destinations) std::filesystem::remove(destination);
         },
         Outcome::restoredNothingLeftToRestore, nullptr},
        {"document removed, a foreign file under the restore name",
         [&](Filed& d) {
             removeDocument(d);
             support::testing::writeFile(d.restoreName(), "nicht von uns");
         },
         Outcome::refusedUntouched,
         [](Filed& d) { return FilingError::discardPreparedEvidence(url(d.restoreName())); }},
        {"inbox folder removed",
         [](Filed& d) { std::filesystem::remove_all(d.inbox); },
         Outcome::refusedUntouched,
         [](Filed& d) { return FilingError::destinationParentMissing(url(d.inbox)); }},
        {"a folder in the document's place",
         [&](Filed& d) {
             removeDocument(d);
             std::filesystem::create_directory(d.source);
         },
         Outcome::refusedUntouched,
         [](Filed& d) { return FilingError::destinationAlreadyExists(url(d.source)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Filed d(2, false);
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        row.change(d);
        const auto before = snapshot(d.f.folder.path());

        const FilingResult undone = d.f.filer.undo(d.id());
        if (row.outcome == Outcome::refusedUntouched) {
            EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::blocked, row.refusal(d).description()}));
            EXPECT_EQ(snapshot(d.f.folder.path()), before);
            continue;
        }
        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        if (row.outcome == Outcome::restored) EXPECT_EQ(support::testing::readFile(d.source), kDocument);
        else EXPECT_FALSE(exists(d.source));
        d.expectNothingOfOursLeft();
        // Ended: a second undo has nothing more to do.
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
    }
}

// The inbox refuses the document's return: every copy stays, and once the
// inbox takes files again the same undo ends.
TEST(LastCopy, AnInboxThatRefusesTheDocumentKeepsEveryCopyAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    Filed d(3, false);
    ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
    std::filesystem::remove(d.source);
    std::filesystem::permissions(d.inbox, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    const auto before = snapshot(d.f.folder.path());
    EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::blocked);
    EXPECT_EQ(snapshot(d.f.folder.path()), before);

    std::filesystem::permissions(d.inbox, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
    EXPECT_EQ(support::testing::readFile(d.source), kDocument);
    d.expectNothingOfOursLeft();
}

// A copy on a volume that is no longer mounted is not taken as removed by
// the user: undo stops and names the folder, and ends once the volume is
// back. The volume stays alive, reachable elsewhere, while it is unmounted
// from the folder the filing used.
TEST(LastCopy, ACopyOnAnUnmountedVolumeIsNeverTakenAsRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    for (const bool intoASubfolder : {false, true})
        for (const bool documentRemoved : {false, true}) {
            SCOPED_TRACE(std::string(intoASubfolder ? "into a folder on the volume" : "into the volume's root") +
                         (documentRemoved ? ", document removed" : ""));
            FilingFixture f;
            f.makeFolder("inbox");
            const std::string source = f.write("inbox/Rechnung.pdf", kDocument);
            const std::string share = f.makeFolder("archiv");
            const std::string kept = f.makeFolder("kept");
            if (::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
                GTEST_SKIP() << "tmpfs cannot be mounted here";
            struct Unmount {
                std::string share, kept;
                ~Unmount() {
                    ::umount2(share.c_str(), MNT_DETACH);
                    ::umount2(kept.c_str(), MNT_DETACH);
                }
            } unmount{share, kept};
            ASSERT_EQ(::mount(share.c_str(), kept.c_str(), nullptr, MS_BIND, nullptr), 0);
            const std::string folder = intoASubfolder ? share + "/A" : share;
            std::filesystem::create_directories(folder);
            const std::string other = f.makeFolder("B");
            FilingPlan plan(UUID::random(), url(source), {url(folder + "/x.pdf"), url(other + "/x.pdf")}, std::nullopt);
            ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
            if (documentRemoved) std::filesystem::remove(source);

            ASSERT_EQ(::umount2(share.c_str(), 0), 0);
            const FilingResult stopped = f.filer.undo(plan.id());
            EXPECT_EQ(stopped, (FilingResult{plan.id(), FilingOperationState::blocked,
                                             FilingError::destinationFolderUnavailable(url(folder)).description()}));
            const std::string onTheVolume = kept + (intoASubfolder ? "/A" : "") + "/x.pdf";
            EXPECT_EQ(support::testing::readFile(onTheVolume), kDocument);
            EXPECT_EQ(support::testing::readFile(source), kDocument);

            ASSERT_EQ(::mount(kept.c_str(), share.c_str(), nullptr, MS_BIND, nullptr), 0);
            EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
            EXPECT_FALSE(exists(onTheVolume));
            EXPECT_FALSE(exists(other + "/x.pdf"));
            EXPECT_EQ(support::testing::readFile(source), kDocument);
        }
}
