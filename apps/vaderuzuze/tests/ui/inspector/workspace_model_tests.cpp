// The inspector's model over real files and a scripted compression engine:
// what the window's set-up leaves, a prepared copy and how it is proven,
// every way prepare() fails, and saving the copy where the user chooses.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document_workflow/reviewed_copy.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "ui/inspector/inspector_work_folder.hpp"
#include "ui/widgets/utility_priority.hpp"
#include "workspace_model_fixture.hpp"

namespace vaderuzuze {
namespace {

using document_workflow::DocumentRecord;
using media_compression::PDFCompressionMode;
using media_compression::PDFCompressionSettings;
using support::FileURL;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
using testing::entries;
namespace fs = std::filesystem;

const QString kRunning = QStringLiteral("Komprimierung und Validierung laufen…");
const QString kSelectionChanged = QStringLiteral("Auswahl geändert. Bitte erneut prüfen.");

// Gives the text the real code fails with, so the tests need not repeat its wording. Only
// support::Error is caught; a call that does not throw marks the test failed and gives an empty
// string.
std::string descriptionOf(const std::function<void()>& failing) {
    try {
        failing();
    } catch (const support::Error& error) {
        return error.description();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Brings the fixture into this namespace under its plain name, and is the base of
// WorkspaceSaveTest below.
class WorkspaceModelTest : public testing::WorkspaceModelTest {};

TEST_F(WorkspaceModelTest, TheWindowsSetUpProposesTheFileNameAndPreparesNothing) {
    EXPECT_EQ(model->proposedName(), "Rechnung.pdf");
    EXPECT_FALSE(model->prepared());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), QStringLiteral("Bereit. Es werden ausschließlich ausgewählte Ordner gelesen."));
    ASSERT_TRUE(model->selected());
    EXPECT_EQ(model->selected()->id, source);

    // Equal assignments tell nobody.
    QSignalSpy names(model.get(), &ui::WorkspaceModel::proposedNameChanged);
    QSignalSpy documents(model.get(), &ui::WorkspaceModel::documentsChanged);
    QSignalSpy selection(model.get(), &ui::WorkspaceModel::selectionValueChanged);
    QSignalSpy prepared(model.get(), &ui::WorkspaceModel::preparedChanged);
    model->setProposedName("Rechnung.pdf");
    model->setDocuments(model->documents());
    model->setSelection(source);
    model->selectionChanged();
    // Counts cannot be negative, so a sum of 0 means that each of the four signals stayed silent.
    EXPECT_EQ(names.count() + documents.count() + selection.count() + prepared.count(), 0);
}

TEST_F(WorkspaceModelTest, DuplicatesCountTheSelectedRecordAndEveryOtherOfItsDigest) {
    const DocumentRecord original = recordOf(source);
    auto copy = [&original](const char* path) {
        // Only the id changes, so size and digest stay equal to the original's. The paths are made
        // up: the count rests on the records, not on files.
        DocumentRecord made = original;
        made.id = FileURL::fromPath(path);
        return made;
    };
    DocumentRecord other = copy("/x/anders.pdf");
    // Sixty-four hex digits, the length of a SHA-256 in text, but a different value.
    other.digest = std::string(64, 'f');
    struct Case {
        const char* name;
        std::vector<DocumentRecord> documents;
        std::optional<FileURL> selection;
        int count;
        std::string proposedName;
    };
    // The count includes the selected record itself. In the fourth case three of four records
    // share the digest of the source, which gives 3; in the fifth the selected one has a digest of
    // its own, which gives 1 although two others match each other.
    const std::vector<Case> cases = {
        {"nothing selected", {original}, std::nullopt, 0, ""},
        {"a selection no record has", {original}, FileURL::fromPath("/x/fehlt.pdf"), 0, ""},
        {"the one record of the window", {original}, source, 1, "Rechnung.pdf"},
        {"three of equal digest beside another", {copy("/x/a.pdf"), other, original, copy("/x/b.pdf")}, source, 3,
         "Rechnung.pdf"},
        {"another selected among them", {copy("/x/a.pdf"), other, original}, other.id, 1, "anders.pdf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        model->setDocuments(test.documents);
        model->setSelection(test.selection);
        model->selectionChanged();
        EXPECT_EQ(model->duplicateCount(), test.count);
        // A count of 0 goes together with no selected record, also when the selection names a file
        // no record has.
        EXPECT_EQ(model->selected().has_value(), test.count > 0);
        EXPECT_EQ(model->proposedName(), test.proposedName);
    }
}

TEST_F(WorkspaceModelTest, PrepareMakesAProvenSmallerCopyInAFolderOfItsOwnOffTheMainThread) {
    // The gate holds the worker inside the engine, so the busy state and its status can be looked
    // at without a race.
    script->compressionGate = std::make_shared<testing::Gate>();
    // Both spies are set before the run, or the first change to busy would be missed.
    QSignalSpy busy(model.get(), &ui::WorkspaceModel::busyChanged);
    QSignalSpy prepared(model.get(), &ui::WorkspaceModel::preparedChanged);
    model->prepare();
    ASSERT_TRUE(testing::runEventsUntil([this] { return script->compressionGate->reached(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->status(), kRunning);
    script->compressionGate->open();
    ASSERT_TRUE(settled(*model));

    const auto made = calls();
    // A single run asks the engine a single time.
    ASSERT_EQ(made.size(), 1u);
    const testing::CompressionCall& call = made.front();
    EXPECT_EQ(call.privateNamespace, "Vaderuzuze-PDFCompression-v1");
    EXPECT_EQ(call.source, source);
    EXPECT_EQ(call.settings, (PDFCompressionSettings{PDFCompressionMode::automatic, true, "_compressed"}));
    EXPECT_FALSE(call.onMainThread);
    EXPECT_GE(call.niceness, ui::kUtilityNiceness);
    // Asked now and on the main thread, by its own thread id. A priority lowered for the whole
    // process instead of the worker would show here.
    EXPECT_LT(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), ui::kUtilityNiceness)
        << "only the worker runs politely";
    // "vaderuzuze-" and an upper-case UUID in $TMPDIR, for its owner alone.
    EXPECT_TRUE(call.outputDirectory.isDirectory());
    EXPECT_EQ(call.outputDirectory.deletingLastPathComponent().path(), temporary);
    const std::string name = call.outputDirectory.lastPathComponent();
    // rfind with position 0 looks only at the start, so 0 means that the name begins with the
    // prefix.
    ASSERT_EQ(name.rfind("vaderuzuze-", 0), 0u) << name;
    // The prefix "vaderuzuze-" has 11 characters; what follows must be a UUID and nothing else.
    const auto uuid = support::UUID::parse(name.substr(11));
    ASSERT_TRUE(uuid) << name;
    // Writing the parsed value out again and comparing it pins the spelling, which parsing alone
    // might leave open.
    EXPECT_EQ(name.substr(11), uuid->text());
    // This is the mode the engine found on entry. The check of the same mode after the run shows
    // that it was not widened in between.
    EXPECT_EQ(call.outputDirectoryMode, 0700u);
    struct stat folder {};
    ASSERT_EQ(::stat(call.outputDirectory.path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // One entry with the value false: the digest was taken once, and on a worker.
    EXPECT_EQ(script->digestsOnMainThread, std::vector<bool>{false});

    ASSERT_TRUE(model->prepared());
    const std::string result = model->prepared()->fileURL().path();
    EXPECT_EQ(model->prepared()->fileURL().deletingLastPathComponent().path(), call.outputDirectory.path());
    // The expected digest is worked out anew from the file on disk, so the stored one must belong
    // to exactly these bytes.
    EXPECT_EQ(model->preparedDigest(), sha256sumOf(result));
    EXPECT_LT(fs::file_size(result), fs::file_size(source.path()));
    EXPECT_EQ(model->status(), QStringLiteral("Geprüfte Kopie: ") +
                                   ui::WorkspaceModel::fileSizeText(model->prepared()->sizeBytes()) +
                                   QStringLiteral(". Vorschau oben zeigt das Original."));
    EXPECT_FALSE(model->busy());
    // Once to busy and once back to idle.
    EXPECT_EQ(busy.count(), 2);
    // Nothing was prepared before, so the start of the run has nothing to forget, and the one
    // change is the arrival of the copy.
    EXPECT_EQ(prepared.count(), 1);
    // The work folder and the copy stay for further saves.
    EXPECT_TRUE(fs::exists(result));
}

TEST_F(WorkspaceModelTest, SizesAreShownInDecimalUnitsWithTheUsersNumberFormat) {
    // The tests run in a German locale.
    EXPECT_EQ(ui::WorkspaceModel::fileSizeText(1234567), QStringLiteral("1,2 MB"));
    // Units step by 1000: 999 is still shown in bytes, 1500 / 1000 gives 1,5 kB, and 1234567 /
    // 1000000 gives 1,2 MB with one decimal.
    EXPECT_EQ(ui::WorkspaceModel::fileSizeText(999), QStringLiteral("999 Bytes"));
    EXPECT_EQ(ui::WorkspaceModel::fileSizeText(1500), QStringLiteral("1,5 kB"));
}

TEST_F(WorkspaceModelTest, AKeptOriginalIsStoredWithTheEnginesNotesAndCanBeSaved) {
    script->engine = testing::Engine::keptOriginal;
    struct Case {
        std::vector<std::string> diagnostics;
        QString status;
    };
    // The notes are joined with a middle dot. Without notes the sentence keeps its trailing blank,
    // which the second case expects as it is.
    for (const Case& test : {Case{{"a", "b"}, QStringLiteral("Original wird beibehalten. a · b")},
                             Case{{}, QStringLiteral("Original wird beibehalten. ")}}) {
        SCOPED_TRACE(test.status.toStdString());
        // The worker reads the notes during the run, so they are set before it starts.
        script->diagnostics = test.diagnostics;
        prepared(*model);
        EXPECT_EQ(model->status(), test.status);
        ASSERT_TRUE(model->prepared());
        EXPECT_TRUE(model->prepared()->keptOriginal());
        // A kept original is a copy byte for byte, so its digest is that of the source.
        EXPECT_EQ(model->preparedDigest(), sha256sumOf(source.path()));

        // The folder is named after the number of notes, \"2\" and then \"0\", so the second save
        // does not meet the file of the first.
        const std::string folder = destination + "/" + std::to_string(test.diagnostics.size());
        fs::create_directories(folder);
        panel.answer(FileURL::fromPath(folder, true));
        model->save();
        ASSERT_TRUE(settled(*model));
        EXPECT_EQ(sha256sumOf(folder + "/Rechnung.pdf"), sha256sumOf(source.path())) << model->status().toStdString();
    }
}

TEST_F(WorkspaceModelTest, EveryFailedPrepareEndsIdleWithNothingPrepared) {
    // The expected text comes from hashing a different missing file. That works because the
    // description does not depend on the path.
    const std::string missing = descriptionOf([this] { document_workflow::DocumentScan::hash(FileURL::fromPath(disk / "fehlt.pdf")); });
    // The expected status is a function, so it is worked out when it is compared and can refer to
    // texts made above.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ui::WorkspaceModel>()> setUp;
        std::function<QString()> status;
    };
    const std::vector<Case> cases = {
        {"a temporary folder that is a file",
         [this] {
             // TMPDIR then names a plain file. A folder cannot be made below a file, which the
             // system reports as ENOTDIR.
             writeFile(disk / "keine-mappe", "x");
             ::setenv("TMPDIR", (disk / "keine-mappe").c_str(), 1);
             return model;
         },
         [] { return QString::fromStdString(support::cocoaWriteError(ENOTDIR).description()); }},
        {"a result gone before its digest",
         [this] {
             // The engine returns as if all were well, so this failure arises in the digest step
             // and not in the engine.
             script->engine = testing::Engine::vanishingResult;
             return model;
         },
         [&missing] { return QString::fromStdString(missing); }},
        // The English text of another library's exception never reaches
        // the status line.
        {"an exception of another library",
         [this] {
             // The engine throws std::runtime_error(\"renderer gave up\"); the status shows the
             // general description instead.
             script->engine = testing::Engine::foreignFailure;
             return model;
         },
         [] { return QString::fromUtf8(support::unknownFailureDescription().data()); }},
        {"a system error",
         [this] {
             // The engine throws no_space_on_device, which is ENOSPC, and the status gives the
             // description for that number and not the words \"copy failed\".
             script->engine = testing::Engine::systemFailure;
             return model;
         },
         [] { return QString::fromStdString(support::errnoDescription(ENOSPC)); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The set-up takes effect before both runs below, so each case also shows that a second
        // run after a failure ends in the same way.
        const auto subject = test.setUp();
        // A copy prepared before is forgotten when the next run begins.
        prepared(*subject);
        subject->prepare();
        // Looked at before any event is handled, so this is the state prepare() itself leaves
        // behind.
        EXPECT_FALSE(subject->prepared());
        ASSERT_TRUE(settled(*subject));
        EXPECT_EQ(subject->status(), test.status());
        EXPECT_FALSE(subject->prepared());
        EXPECT_FALSE(subject->preparedDigest());
        ::setenv("TMPDIR", temporary.c_str(), 1);
        // The cases share one model and one script, so TMPDIR and the engine are put back before
        // the next set-up.
        script->engine = testing::Engine::smaller;
    }
    // The folder that could not be made was never handed to an engine.
    for (const auto& call : calls()) EXPECT_EQ(call.outputDirectory.deletingLastPathComponent().path(), temporary);
    // An empty text would mean that the hash above did not fail, and the comparison with it would
    // be worthless.
    EXPECT_FALSE(missing.empty());
}

TEST_F(WorkspaceModelTest, AnotherSelectionDuringTheEngineOrTheDigestDropsTheResult) {
    const FileURL other = FileURL::fromPath(inbox + "/Andere.pdf");
    // The added line break gives the second file other bytes and so a digest of its own; otherwise
    // the two would count as duplicates.
    writeFile(other.path(), testing::largeInvoice() + "\n");
    model->setDocuments({recordOf(source), recordOf(other)});
    struct Case {
        const char* name;
        bool duringDigest;
        // The selection at the time the worker goes on; no value means that it was cleared and
        // left so.
        std::optional<FileURL> meanwhile;
        bool stored;
    };
    // What counts is the selection when the result arrives, not whether it changed on the way.
    // Cleared and chosen again, the source still gets its copy; another document or none drops it.
    const std::vector<Case> cases = {
        {"another document during the engine", false, other, false},
        {"another document during the digest", true, other, false},
        {"nothing during the engine", false, std::nullopt, false},
        {"cleared and restored during the engine", false, source, true},
        {"cleared and restored during the digest", true, source, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        model->setSelection(source);
        model->selectionChanged();
        // A Gate does not close again, so each case needs a new one. It is assigned to either the
        // digest or the engine, and the other stage runs through.
        auto gate = std::make_shared<testing::Gate>();
        (test.duringDigest ? script->digestGate : script->compressionGate) = gate;
        model->prepare();
        // The selection may be changed only once the worker is inside the chosen stage, or the
        // case would test some other moment.
        ASSERT_TRUE(testing::runEventsUntil([&gate] { return gate->reached(); }, std::chrono::seconds(10)));
        // An empty optional is unequal to a value, so this branch is taken just for the two cases
        // that restore the source. Without the clearing, choosing the source again would change
        // nothing.
        if (test.meanwhile == source) {
            model->setSelection(std::nullopt);
            model->selectionChanged();
        }
        model->setSelection(test.meanwhile);
        model->selectionChanged();
        // Opened after the new selection is in place, so the result is bound to meet it.
        gate->open();
        ASSERT_TRUE(settled(*model));
        // The run is over, so no worker reads these pointers now. A gate left in the engine's
        // place would be used again by the next run.
        script->compressionGate.reset();
        script->digestGate.reset();
        EXPECT_EQ(model->prepared().has_value(), test.stored);
        EXPECT_EQ(model->preparedDigest().has_value(), test.stored);
        if (test.stored)
            EXPECT_TRUE(model->status().startsWith(QStringLiteral("Geprüfte Kopie: "))) << model->status().toStdString();
        else
            EXPECT_EQ(model->status(), kSelectionChanged);
    }
}

// The work folders of the inspector in $TMPDIR, by name.
std::vector<std::string> workFoldersIn(const std::string& folder) {
    // Goes by the prefix of the name alone and ignores other things in the temporary folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(ui::kInspectorWorkFolderPrefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// Each check used to leave a full copy of the document in $TMPDIR for good.
// Only the folder of the copy that may still be saved stays, and only as
// long as the model; what an inspector that died left goes at the next
// start, what a live one holds stays.
TEST_F(WorkspaceModelTest, TenChecksKeepOneWorkFolderAndNoneOnceTheModelGoes) {
    // Looking after each run, and not just after the tenth, shows that the previous folder is
    // already gone whenever a run has ended.
    for (int check = 0; check < 10; ++check) {
        prepared(*model);
        ASSERT_TRUE(model->prepared());
        EXPECT_EQ(workFoldersIn(temporary).size(), 1u) << "check " << check;
    }
    // The loop has just shown that there is exactly one entry, so front() has something to give.
    const std::string kept = temporary + "/" + workFoldersIn(temporary).front();
    EXPECT_EQ(model->prepared()->fileURL().deletingLastPathComponent().path(), kept);

    // Named like a real work folder but held by no model, as if its owner had died.
    const std::string leftover = temporary + "/" + ui::kInspectorWorkFolderPrefix + support::UUID::random().text();
    fs::create_directory(leftover);
    support::testing::writeFile(leftover + "/copy.pdf", "%PDF");
    // Two folders carry the prefix at this point, and the count of 1 says that only the abandoned
    // one was removed.
    EXPECT_EQ(ui::removeInspectorLeftovers(), 1);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(model->prepared()->fileURL().path())) << "the live model holds its folder";

    // The fixture holds the model by shared pointer; letting go of it here ends the model before
    // the folder is looked at. Nothing after this may use the model.
    model.reset();
    EXPECT_TRUE(workFoldersIn(temporary).empty());
}

// Every test below starts with a finished copy, made from the invoice by the smaller engine.
class WorkspaceSaveTest : public WorkspaceModelTest {
protected:
    // Done in SetUp and not in a constructor, because a failed ASSERT here makes GoogleTest skip
    // the test body, which relies on the copy.
    void SetUp() override { prepared(*model); }

    // The full stop after the description is added here, so the description must come without one.
    QString refusal(const std::string& description) {
        return QStringLiteral("Speichern nicht abgeschlossen: ") + QString::fromStdString(description) +
               QStringLiteral(". Bitte Zielordner prüfen.");
    }
};

TEST_F(WorkspaceSaveTest, NothingHappensWithoutAChosenFolderOrAPreparedCopy) {
    const QString before = model->status();
    QSignalSpy busy(model.get(), &ui::WorkspaceModel::busyChanged);
    model->save();  // the user cancels the panel
    // No answer was given to the panel, so it reports a cancelled choice; it was opened all the
    // same.
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].confirmLabel, QStringLiteral("Zielordner wählen"));
    EXPECT_FALSE(panel.opened()[0].allowsCreatingFolders);
    // A cancelled choice ends before any work begins, so the model was not busy even for a moment.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(model->status(), before);

    model->selectionChanged();  // forgets the copy
    panel.answer(FileURL::fromPath(destination, true));
    model->save();
    // An answer lies ready this time, but the panel is not opened at all: the count is still the 1
    // from the first save.
    EXPECT_EQ(panel.opened().size(), 1u) << "no panel without a copy";
    EXPECT_EQ(busy.count(), 0);
    // The folder was a valid answer, so an empty one shows that nothing was saved behind the
    // missing copy.
    EXPECT_TRUE(entries(destination).empty());
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(WorkspaceSaveTest, TheSourcesOwnFolderRefusesTheDefaultNameAndKeepsTheFile) {
    const std::string original = readFile(source.path());
    // The same save is tried directly, with the source as its own destination, to get the text of
    // the refusal. It has to throw; the check of the source's bytes further down covers this call
    // too.
    const std::string expected = descriptionOf([this] {
        document_workflow::ReviewedCopy::save(source, model->selected()->digest, model->prepared()->fileURL(),
                                              *model->preparedDigest(), source);
    });
    // The proposed name is still Rechnung.pdf, so in this folder the destination is the source
    // file itself.
    panel.answer(FileURL::fromPath(inbox, true));
    model->save();
    // Busy is set before save() returns. The wait that follows therefore cannot end before the
    // saving has begun.
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status(), refusal(expected));
    EXPECT_EQ(readFile(source.path()), original);
    // The list would also show a half-written or temporary file left beside the source.
    EXPECT_EQ(entries(inbox), std::vector<std::string>{"Rechnung.pdf"});
    // A refused save keeps the copy, so the user can choose another folder without preparing
    // again.
    EXPECT_TRUE(model->prepared());
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(WorkspaceSaveTest, AChangedSourceOrCopyOrAPlantedLinkIsRefusedAndNothingIsWritten) {
    // The bytes of both files are kept, so each case can undo its change exactly.
    const std::string sourceBytes = readFile(source.path());
    const std::string copy = model->prepared()->fileURL().path();
    const std::string copyBytes = readFile(copy);
    // Lies outside the destination folder. Saving through the planted link would overwrite this
    // file.
    const std::string target = disk / "fremd.txt";
    writeFile(target, "unberührt");
    struct Case {
        const char* name;
        std::function<void()> meddle;
        std::function<void()> repair;
        std::vector<std::string> leftInDestination;
    };
    // Two added bytes are enough to change a digest, so source and copy no longer match what was
    // noted when the copy was made. In the third case both match and the name is taken by a link,
    // which must still be there afterwards.
    const std::vector<Case> cases = {
        {"the source edited", [&] { writeFile(source.path(), sourceBytes + "%%"); },
         [&] { writeFile(source.path(), sourceBytes); }, {}},
        {"the prepared copy edited", [&] { writeFile(copy, copyBytes + "%%"); }, [&] { writeFile(copy, copyBytes); }, {}},
        {"a link at the destination", [&] { fs::create_symlink(target, destination + "/Rechnung.pdf"); },
         [&] { fs::remove(destination + "/Rechnung.pdf"); }, {"Rechnung.pdf"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.meddle();
        // The panel gets its answer anew before each save.
        panel.answer(FileURL::fromPath(destination, true));
        model->save();
        ASSERT_TRUE(settled(*model));
        // Only the frame of the message is compared, as the reason in the middle differs from case
        // to case.
        EXPECT_TRUE(model->status().startsWith(QStringLiteral("Speichern nicht abgeschlossen: "))) << model->status().toStdString();
        EXPECT_TRUE(model->status().endsWith(QStringLiteral(". Bitte Zielordner prüfen.")));
        // Empty for the first two cases and just the link in the third: a refused save leaves no
        // partial file.
        EXPECT_EQ(entries(destination), test.leftInDestination);
        EXPECT_EQ(readFile(target), "unberührt");
        EXPECT_TRUE(model->prepared());
        // Undone after the checks, so that the next case is refused for its own reason alone.
        test.repair();
    }
    // The file the link pointed to is still a plain file and was not itself replaced by a link.
    EXPECT_TRUE(fs::is_symlink(target) == false);
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(WorkspaceSaveTest, ASavedCopyIsTheProvenFileUnderTheChosenNameAndIsShown) {
    // The name has a blank, an umlaut, a slash and no ending. The slash would lead into a
    // subfolder if it were used as it is.
    model->setProposedName("Kopie März/Strom");
    panel.answer(FileURL::fromPath(destination, true));
    model->save();
    ASSERT_TRUE(settled(*model));
    // The expected name comes from DocumentScan::filename, so this test fixes that saving goes
    // through it, not what it makes of the name.
    const std::string saved = destination + "/" + document_workflow::DocumentScan::filename("Kopie März/Strom");
    // The saved bytes are those whose digest was noted when the copy was prepared.
    EXPECT_EQ(sha256sumOf(saved), *model->preparedDigest());
    EXPECT_EQ(model->status(), QStringLiteral("Kopie gespeichert: ") + QString::fromStdString(saved));
    ASSERT_EQ(desktop->revealed.size(), 1u);
    // The desktop is asked to show the saved file itself, not the folder around it.
    EXPECT_EQ(desktop->revealed[0], FileURL::fromPath(saved));

    // The same copy once more, into another folder.
    const std::string second = disk / "Zweites Ziel";
    fs::create_directories(second);
    panel.answer(FileURL::fromPath(second, true));
    model->save();
    ASSERT_TRUE(settled(*model));
    // Saved again without a new prepare(), under the same file name and with the same digest.
    EXPECT_EQ(sha256sumOf(second + "/" + fs::path(saved).filename().string()), *model->preparedDigest());
    EXPECT_EQ(desktop->revealed.size(), 2u);
    // Two saves have not used up the copy; it stays until it is forgotten or replaced.
    EXPECT_TRUE(model->prepared());
}

}  // namespace
}  // namespace vaderuzuze
