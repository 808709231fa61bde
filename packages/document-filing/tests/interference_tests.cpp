// Someone else touches the files while a filing runs: between the engine's
// proof of a file and its use of it. Each case interferes at one moment
// and shows that the engine neither publishes nor removes what it did not
// prove, and says which file it could not prove.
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
#include "support_testing/system_calls.hpp"
#include "support/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

const support::testing::RandomDocument kDocument(200000, 17);

// Other bytes in the same file: same inode, same size.
void rewriteInPlace(const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0) << path;
    ASSERT_EQ(::pwrite(file, "fremd", 5, 100), 5);
    ::close(file);
}

// The same bytes in another file that takes the name.
void replaceBySameBytes(const std::string& path) {
    const std::string bytes = support::testing::readFile(path);
    support::testing::writeFile(path + ".neu", bytes);
    std::filesystem::rename(path + ".neu", path);
}

struct Scenario {
    FilingFixture f;
    std::string source = f.write("Rechnung.pdf", kDocument());
    std::string out = f.makeFolder("Ablage");
    std::string destination = out + "/Rechnung.pdf";
    std::optional<FilingPlan> plan;

    explicit Scenario(FilingStepKind kind) {
        if (kind == FilingStepKind::copy)
            plan.emplace(UUID::random(), url(source), std::vector{url(destination)}, std::nullopt);
        else
            plan.emplace(UUID::random(), url(source), std::vector<FileURL>{}, url(destination));
    }
    FilingStep step() const { return f.journal->storedSteps(plan->id()).at(0); }
    std::string staged() const { return stagedCopyURL(step()).path(); }
    // Files the plan with `calls` in place of the system's.
    FilingResult executeWith(const support::SystemCalls& calls) {
        const support::ScopedSystemCalls scope(calls);
        return f.filer.execute(*plan);
    }
};

}  // namespace

// The crash hook serves as the moment between two of the engine's steps:
// it interferes and lets the engine go on.
TEST(Interference, BetweenTheStepsNothingUnprovenIsPublishedOrRecordedAsFiled) {
    struct Row {
        const char* name;
        FilingStepKind kind;
        Kind at;
        std::function<void(Scenario&)> interfere;
        std::function<FilingError(Scenario&)> expected;
        bool published;  // whether the destination holds a file afterwards
    };
    const std::vector<Row> rows = {
        {"the staged copy rewritten before its publication", FilingStepKind::copy, Kind::afterPrepared,
         [](Scenario& s) { rewriteInPlace(s.staged()); },
         [](Scenario& s) { return FilingError::preparedChanged(url(s.staged())); }, false},
        {"the staged copy replaced by the same bytes before its publication", FilingStepKind::copy,
         Kind::afterPrepared, [](Scenario& s) { replaceBySameBytes(s.staged()); },
         [](Scenario& s) { return FilingError::preparedChanged(url(s.staged())); }, false},
        {"the destination folder replaced by a link before the publication", FilingStepKind::copy,
         Kind::afterPrepared,
         [](Scenario& s) {
             std::filesystem::rename(s.out, s.out + " echt");
             std::filesystem::create_directory_symlink(s.out + " echt", s.out);
         },
         [](Scenario& s) { return FilingError::pathContainsSymlink(url(s.out)); }, false},
        {"the document rewritten before its move", FilingStepKind::move, Kind::afterPrepared,
         [](Scenario& s) { rewriteInPlace(s.source); },
         [](Scenario& s) { return FilingError::sourceChanged(url(s.source)); }, false},
        {"the document replaced by the same bytes before its move", FilingStepKind::move, Kind::afterPrepared,
         [](Scenario& s) { replaceBySameBytes(s.source); },
         [](Scenario& s) { return FilingError::sourceChanged(url(s.source)); }, false},
        {"the published copy rewritten before it is recorded", FilingStepKind::copy, Kind::afterPublished,
         [](Scenario& s) { rewriteInPlace(s.destination); },
         [](Scenario& s) { return FilingError::outputChanged(url(s.destination)); }, true},
        {"the published copy replaced by the same bytes before it is recorded", FilingStepKind::copy,
         Kind::afterPublished, [](Scenario& s) { replaceBySameBytes(s.destination); },
         [](Scenario& s) { return FilingError::outputNotOwned(url(s.destination)); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scenario s(row.kind);
        std::optional<std::string> interferedWith;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind != row.at || interferedWith) return;
            row.interfere(s);
            interferedWith = exists(s.destination) ? support::testing::readFile(s.destination) : "";
        };

        const FilingResult result = s.f.filer.execute(*s.plan);
        ASSERT_TRUE(interferedWith);
        const std::string message = row.expected(s).description();
        EXPECT_EQ(result, (FilingResult{s.plan->id(), FilingOperationState::failed, message}));
        EXPECT_NE(s.step().state, FilingStepState::completed);
        EXPECT_FALSE(s.step().publishedFileIdentity);
        EXPECT_EQ(s.step().failure, message);
        // Nothing reached the destination, or only what was there already.
        EXPECT_EQ(exists(s.destination), row.published);
        if (row.published) {
            EXPECT_EQ(support::testing::readFile(s.destination), *interferedWith);
        }
        // A document that was to be moved is still in its place.
        if (row.kind == FilingStepKind::move) {
            EXPECT_TRUE(exists(s.source));
        }
    }
}

namespace {

// Opens pass to the system; the first open that `when` picks runs
// `interfere` first, as if another program got there just before.
struct InterferingOpen : support::SystemCalls {
    std::function<bool(const std::string& path, int flags)> when;
    std::function<void(const std::string& path)> interfere;
    mutable bool done = false;
    mutable std::vector<std::string> created;

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        // Whole paths, whether the engine opens by path or inside a folder.
        const std::string opened = support::testing::pathAt(folder, path);
        if (flags & O_CREAT) created.push_back(opened);
        if (!done && when(opened, flags)) {
            done = true;
            interfere(opened);
        }
        return support::SystemCalls::openAt(folder, path, flags, mode);
    }
};

bool isStaged(const std::string& path) { return path.find(".filing-staged") != std::string::npos; }

}  // namespace

// The document is saved anew just as the engine copies it, after its
// digest was proven: the staged copy holds other bytes than approved. It
// is removed again, since it is provably the engine's own file.
TEST(Interference, ADocumentRewrittenWhileItIsCopiedIsNeitherPublishedNorLeftBehind) {
    Scenario s(FilingStepKind::copy);
    InterferingOpen calls;
    // The copy has opened the document and now creates the staged file.
    calls.when = [](const std::string& path, int flags) { return isStaged(path) && (flags & O_CREAT); };
    calls.interfere = [&](const std::string&) { rewriteInPlace(s.source); };
    const FilingResult result = s.executeWith(calls);
    ASSERT_TRUE(calls.done);
    EXPECT_EQ(result, (FilingResult{s.plan->id(), FilingOperationState::failed,
                                    FilingError::preparedChanged(url(s.staged())).description()}));
    EXPECT_FALSE(exists(s.destination));
    EXPECT_TRUE(filingSiblings(s.out).empty());
    EXPECT_FALSE(s.step().preparedURL);
}

// Another file takes the staged copy's name right after the engine wrote
// it; its bytes are not the approved ones, and since it is not the file
// the engine created, it is left alone.
TEST(Interference, AFileSwappedInForTheStagedCopyIsLeftAlone) {
    Scenario s(FilingStepKind::copy);
    InterferingOpen calls;
    calls.when = [](const std::string& path, int flags) {
        return isStaged(path) && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT);
    };
    calls.interfere = [](const std::string& path) {
        support::testing::writeFile(path + ".fremd", "ein anderes Programm");
        std::filesystem::rename(path + ".fremd", path);
    };
    const FilingResult result = s.executeWith(calls);
    ASSERT_TRUE(calls.done);
    EXPECT_EQ(result, (FilingResult{s.plan->id(), FilingOperationState::failed,
                                    FilingError::preparedChanged(url(s.staged())).description()}));
    EXPECT_FALSE(exists(s.destination));
    EXPECT_EQ(support::testing::readFile(s.staged()), "ein anderes Programm");
}

// A destination that is taken is refused before anything is written
// beside it.
TEST(Interference, AnOccupiedDestinationGetsNoStagedCopyBesideIt) {
    Scenario s(FilingStepKind::copy);
    support::testing::writeFile(s.destination, "schon da");
    InterferingOpen calls;
    calls.when = [](const std::string&, int) { return false; };
    const FilingResult result = s.executeWith(calls);
    EXPECT_EQ(result, (FilingResult{s.plan->id(), FilingOperationState::failed,
                                    FilingError::destinationAlreadyExists(url(s.destination)).description()}));
    for (const std::string& path : calls.created) EXPECT_EQ(path.find(s.out), std::string::npos) << path;
    EXPECT_EQ(support::testing::readFile(s.destination), "schon da");
    EXPECT_TRUE(filingSiblings(s.out).empty());
}

// The document changes after planning while its compressed copy does not:
// the copy is of a version the user no longer has, and it is not filed.
TEST(Interference, ACompressedCopyOfADocumentChangedAfterPlanningIsNotFiled) {
    FilingFixture f;
    const std::string source = f.write("Rechnung.pdf", kDocument());
    f.makeFolder("work");
    const std::string artifact = f.write("work/klein.pdf", std::string(2000, 'c'));
    const std::string out = f.makeFolder("Ablage");
    const FilingPreparedCompression compression(url(artifact), support::testing::sha256sumOf(artifact), 2000);
    const FilingPlan plan(UUID::random(), url(source), {url(out + "/Rechnung.pdf")}, std::nullopt, compression);
    rewriteInPlace(source);

    EXPECT_EQ(f.filer.execute(plan),
              (FilingResult{plan.id(), FilingOperationState::failed,
                            FilingError::sourceChanged(url(source)).description()}));
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A move of a document that changed after planning fails before anything
// is recorded for it: once the user has put the document back as it was,
// the failed filing can be discarded.
TEST(Interference, AMoveOfADocumentChangedAfterPlanningRecordsNothingAndCanBeDiscarded) {
    Scenario s(FilingStepKind::move);
    rewriteInPlace(s.source);

    EXPECT_EQ(s.f.filer.execute(*s.plan),
              (FilingResult{s.plan->id(), FilingOperationState::failed,
                            FilingError::sourceChanged(url(s.source)).description()}));
    EXPECT_FALSE(s.step().preparedFileIdentity);
    EXPECT_FALSE(s.step().preparedFingerprint);
    support::testing::writeFile(s.source, kDocument());
    EXPECT_EQ(s.f.filer.discard(s.plan->id()),
              (FilingResult{s.plan->id(), FilingOperationState::undone, std::nullopt}));
    EXPECT_TRUE(exists(s.source));
    EXPECT_FALSE(exists(s.destination));
}

// After a completed filing the user works on the filed file. Undo removes
// or moves back only the very file the filing published, unchanged; what
// the user made of it stays where it is and the undo is blocked.
TEST(Interference, UndoLeavesAFiledFileTheUserChangedOrReplaced) {
    struct Row {
        const char* name;
        FilingStepKind kind;
        std::function<void(const std::string&)> change;
        bool changedBytes;
    };
    const std::vector<Row> rows = {
        {"a moved document rewritten", FilingStepKind::move, rewriteInPlace, true},
        {"a moved document replaced by the same bytes", FilingStepKind::move, replaceBySameBytes, false},
        {"a copy rewritten", FilingStepKind::copy, rewriteInPlace, true},
        {"a copy replaced by the same bytes", FilingStepKind::copy, replaceBySameBytes, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scenario s(row.kind);
        ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::completed);
        row.change(s.destination);
        const std::string kept = support::testing::readFile(s.destination);
        const std::string identity = statIdentity(s.destination);

        // The user's file is refused where it stands: it is never even
        // moved towards the undo quarantine.
        bool quarantining = false;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            quarantining = quarantining || point.kind == Kind::beforeUndoQuarantine;
        };
        const FilingError expected =
            row.changedBytes ? FilingError::outputChanged(url(s.destination)) : FilingError::outputNotOwned(url(s.destination));
        EXPECT_EQ(s.f.filer.undo(s.plan->id()),
                  (FilingResult{s.plan->id(), FilingOperationState::blocked, expected.description()}));
        EXPECT_FALSE(quarantining);
        EXPECT_EQ(support::testing::readFile(s.destination), kept);
        EXPECT_EQ(statIdentity(s.destination), identity);
        if (row.kind == FilingStepKind::move) {
            EXPECT_FALSE(exists(s.source));
        }
        EXPECT_TRUE(filingSiblings(s.out).empty());
    }
}

// Between the undo's proof of the published copy and its move into
// quarantine the copy is swapped: the file found in quarantine is not the
// published one, so it goes back under its name and is not removed.
TEST(Interference, UndoPutsBackAFileSwappedInBeforeItsQuarantine) {
    for (const bool sameBytes : {true, false}) {
        SCOPED_TRACE(sameBytes ? "same bytes" : "other bytes");
        Scenario s(FilingStepKind::copy);
        ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::completed);
        std::string swappedIn;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind != Kind::beforeUndoQuarantine) return;
            if (sameBytes)
                replaceBySameBytes(s.destination);
            else
                rewriteInPlace(s.destination);
            swappedIn = statIdentity(s.destination);
        };

        const FilingError expected = sameBytes ? FilingError::outputNotOwned(url(s.destination))
                                               : FilingError::outputChanged(url(s.destination));
        EXPECT_EQ(s.f.filer.undo(s.plan->id()),
                  (FilingResult{s.plan->id(), FilingOperationState::blocked, expected.description()}));
        ASSERT_FALSE(swappedIn.empty());
        EXPECT_EQ(statIdentity(s.destination), swappedIn);
        EXPECT_TRUE(filingSiblings(s.out).empty());
    }
}

// The undo quarantine is proven, and right before the unlink the entry is
// looked at once more through its folder: a file swapped in between is
// left in place.
TEST(Interference, TheVerifiedUnlinkLeavesAFileSwappedInAfterItsProof) {
    FilingFixture f;
    const std::string path = f.write("Rechnung.pdf", kDocument());
    const std::string identity = statIdentity(path);
    InterferingOpen calls;
    calls.when = [&](const std::string& opened, int flags) {
        (void)opened;
        return (flags & O_DIRECTORY) != 0;
    };
    calls.interfere = [&](const std::string&) { replaceBySameBytes(path); };
    std::string message;
    {
        support::ScopedSystemCalls scope(calls);
        message = thrownMessage([&] {
            unlinkVerifiedRegularFile(url(path), identity, support::testing::sha256sumOf(path));
        });
    }
    ASSERT_TRUE(calls.done);
    EXPECT_EQ(message, FilingError::outputNotOwned(url(path)).description());
    EXPECT_TRUE(exists(path));
    EXPECT_NE(statIdentity(path), identity);
}

// A filing that published a copy did something, even when the user has
// deleted that copy since: it is refused, not discarded, and the refusal
// says the copy was removed rather than that it lies there.
TEST(Interference, AFilingWhosePublishedCopyWasDeletedIsNotDiscarded) {
    FilingFixture f;
    const std::string source = f.write("Rechnung.pdf", kDocument());
    const std::string out = f.makeFolder("Ablage");
    const std::string first = out + "/erste.pdf";
    const std::string taken = f.write("Ablage/zweite.pdf", "belegt");
    const FilingPlan plan(UUID::random(), url(source), {url(first), url(taken)}, std::nullopt);
    ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::partial);
    // Recovery finds the second name still taken and blocks the operation.
    ASSERT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
    std::filesystem::remove(first);

    EXPECT_EQ(f.filer.discard(plan.id()),
              (FilingResult{plan.id(), FilingOperationState::blocked,
                            FilingError::discardRemovedOutput(url(first)).description()}));
    EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::blocked);
}
