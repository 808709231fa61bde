// Undo of filings into two and three folders, completed or stopped for real
// (a folder that refuses writes, a foreign file taking a name, SIGKILL once
// a step is prepared), after the user left something in the document's
// place: nothing, the document, another document, an empty file, an edited
// version, the document cut short with its time set back, a folder, or
// removed the document while the undo ran. Whatever stands there, the
// filed bytes stay in a file the user can see; undo ends only with the
// document's bytes back in its place and nothing of the filing left in any
// folder; what the user put there stays as it was; and a refusal names an
// entry that exists, whose moving away lets the same undo end. (The
// document a real power cut left cut short is put back over it: the
// loop-device tests of media_undo_tests.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "library_recovery.hpp"
#include "stopped_filing_layout.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace crash_safety {
namespace {

using document_filing::DocumentFiler;
using document_filing::FilingCrashPoint;
using document_filing::FilingError;
using document_filing::FilingOperationState;
using document_filing::FilingResult;
using document_library::DocumentLibraryFilingJournal;
using document_library::DocumentLibraryStore;
using support::FileURL;
using support::testing::ChildOutcome;
using support::testing::readFile;
using support::testing::writeFile;
namespace fs = std::filesystem;

// How the filing ended before the undo.
enum class Stop {
    none,               // completed
    readOnlyFolder,     // the stopped step's folder refuses writes, and still does at undo
    foreignName,        // a foreign file takes its name once prepared, and stays
    killAfterPrepared,  // SIGKILL once it is prepared
};

const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::none:
        return "completed";
    case Stop::readOnlyFolder:
        return "stopped by a read-only folder";
    case Stop::foreignName:
        return "stopped by a foreign file";
    case Stop::killAfterPrepared:
        return "killed once prepared";
    }
    return "";
}

// What the user leaves in the document's place.
enum class Place {
    asFiled,          // whatever the filing left: the document, or nothing where it was moved
    nothing,          // the document removed, wherever it is now
    documentAgain,    // the document's bytes written anew (a new file)
    anotherDocument,  // next month's scan under its name (a new file)
    emptyFile,        // emptied by the user where it stands, or made anew empty
    cutShort,         // cut short where it stands, its time set back (truncate, touch -d)
    editedVersion,    // the user's edited version, saved where it stands
    folder,
};

struct Row {
    const char* name;
    Place place;
    // Of a filing that moved the document: the moved document stays where
    // it was filed (else the user removed it too).
    bool movedDocumentStays = false;
    // The user also removed every filed file in the folders filed into.
    bool filedFilesRemoved = false;
    // While the undo runs: at this point of the first copy it removes, or
    // of every copy, the user puts `placeDuringUndo` in the document's
    // place (removes the document, for nothing).
    std::optional<FilingCrashPoint::Kind> changedAt = std::nullopt;
    bool changedAtEveryCopy = false;
    Place placeDuringUndo = Place::nothing;
    // The undo refuses, naming the entry in the document's place.
    bool refused = false;
};

const Row kRows[] = {
    {.name = "the document as filed", .place = Place::asFiled},
    {.name = "nothing", .place = Place::nothing},
    {.name = "nothing, every filed file removed too", .place = Place::nothing, .filedFilesRemoved = true},
    {.name = "the document, written anew", .place = Place::documentAgain},
    {.name = "another document", .place = Place::anotherDocument, .refused = true},
    {.name = "another document, the moved document still filed",
     .place = Place::anotherDocument,
     .movedDocumentStays = true,
     .refused = true},
    {.name = "an empty file", .place = Place::emptyFile, .refused = true},
    {.name = "the document cut short, its time set back", .place = Place::cutShort, .refused = true},
    {.name = "the user's edited version", .place = Place::editedVersion, .refused = true},
    {.name = "a folder", .place = Place::folder, .refused = true},
    {.name = "the document removed as the first copy is about to go",
     .place = Place::asFiled,
     .changedAt = FilingCrashPoint::Kind::beforeUndoQuarantine},
    {.name = "the document removed whenever a copy sits in its undo quarantine",
     .place = Place::asFiled,
     .changedAt = FilingCrashPoint::Kind::afterUndoQuarantine,
     .changedAtEveryCopy = true},
    {.name = "another document put there while a copy sits in its undo quarantine",
     .place = Place::asFiled,
     .changedAt = FilingCrashPoint::Kind::afterUndoQuarantine,
     .placeDuringUndo = Place::anotherDocument,
     .refused = true},
};

constexpr std::size_t kDocumentSize = 300 * 1024;

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with("."); }

// What stands at a path: a file by its bytes (their size and hash, short
// enough to print) and identity, or a folder by its names.
std::string entryAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "nothing";
    if (S_ISDIR(status.st_mode)) {
        std::string names = "folder:";
        for (const auto& entry : fs::directory_iterator(path)) names += entry.path().filename().string() + ",";
        return names;
    }
    const std::string bytes = readFile(path);
    return "file:" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes)) + "@" +
           document_filing::fileIdentity(FileURL::fromPath(path));
}

std::optional<FilingError> filingErrorOf(const FilingResult& result) {
    if (!result.cause) return std::nullopt;
    try {
        std::rethrow_exception(result.cause);
    } catch (const FilingError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// One filing, made in the child on the real library, and what the user did
// to the document's place afterwards.
class Scene {
public:
    Scene(const StoppedLayout& layout, Stop stop) : layout(layout), stop(stop) {
        fs::create_directories(folder / "inbox");
        fs::create_directories(folder / "work");
        fs::create_directories(folder / "beiseite");
        for (const auto& made : paths.folders(layout)) fs::create_directories(made);
        document = support::testing::randomBytes(kDocumentSize, 3);
        writeFile(paths.document(), document);
        if (layout.compress) {
            compressed = support::testing::randomBytes(kDocumentSize * 2 / 3, 4);
            writeFile(paths.compressed(), compressed);
        }
        documentEntry = entryAt(paths.document());
        // A bystander in the first folder and one in the inbox.
        writeFile(paths.folder(0) + "/2023-11-02 Rechnung.pdf", "letztes Jahr abgelegt");
        writeFile(folder / "inbox/andere.pdf", "ein anderes Dokument");
        if (stop == Stop::readOnlyFolder)
            fs::permissions(stoppedFolder(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
    }

    ~Scene() {
        if (stop == Stop::readOnlyFolder)
            fs::permissions(stoppedFolder(), fs::perms::owner_all, fs::perm_options::add);
    }

    std::string place() const { return paths.document(); }
    std::string movedTo() const { return paths.destination(layout.folders - 1); }
    std::string stoppedFolder() const { return paths.folder(layout.stoppedStep); }
    std::string aside() const { return folder / "beiseite/weggelegt"; }

    ChildOutcome file() const {
        const std::string_view interference = stop == Stop::foreignName         ? kForeignName
                                              : stop == Stop::killAfterPrepared ? kKillAfterPrepared
                                                                                : kNoInterference;
        return support::testing::runChild(
            {STOPPED_FILING_CHILD, folder.path(), std::string(layout.name), std::string(interference)});
    }

    // Every folder the filing touched: the inbox and the destinations.
    std::vector<std::string> folders() const {
        std::vector<std::string> all = paths.folders(layout);
        all.push_back(folder / "inbox");
        return all;
    }

    // Every entry in those folders but the document's place (looked at on
    // its own), as it stands.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& top : folders())
            for (auto entry = fs::recursive_directory_iterator(top); entry != fs::recursive_directory_iterator();
                 ++entry) {
                if (entry->path().string() == place()) {
                    entry.disable_recursion_pending();
                    continue;
                }
                entries[entry->path().string()] = entryAt(entry->path().string());
            }
        return entries;
    }

    // The document's bytes, or the compressed copy's that a compressing
    // filing filed instead.
    bool holdsFiledBytes(const std::string& path) const {
        const std::string bytes = readFile(path);
        return bytes == document || (layout.compress && bytes == compressed);
    }

    // The files there that hold the filed bytes (the document's, or the
    // compressed copy's), hidden ones too or only those the user can see,
    // by what stands there.
    std::map<std::string, std::string> filedFiles(bool hiddenToo) const {
        std::map<std::string, std::string> files;
        for (const auto& top : folders())
            for (const auto& entry : fs::recursive_directory_iterator(top)) {
                if ((!hiddenToo && isHidden(entry.path())) || !entry.is_regular_file()) continue;
                if (holdsFiledBytes(entry.path().string()))
                    files[entry.path().string()] = entryAt(entry.path().string());
            }
        return files;
    }

    // The copies filed into the folders that hold the filed bytes, hidden
    // ones and the moved document left out, by what stands there.
    std::map<std::string, std::string> filedCopies() const {
        std::map<std::string, std::string> copies = filedFiles(false);
        std::erase_if(copies, [&](const auto& copy) {
            return copy.first == place() || (layout.move && copy.first == movedTo());
        });
        return copies;
    }

    // The hidden entries in those folders.
    std::set<std::string> hiddenEntries() const {
        std::set<std::string> hidden;
        for (const auto& top : folders())
            for (const auto& entry : fs::recursive_directory_iterator(top))
                if (isHidden(entry.path())) hidden.insert(entry.path().string());
        return hidden;
    }

    // The files of others in those folders, by their contents: the
    // bystanders, and the foreign file that stopped the filing.
    std::map<std::string, std::string> othersFiles() const {
        std::map<std::string, std::string> files = {
            {paths.folder(0) + "/2023-11-02 Rechnung.pdf", "letztes Jahr abgelegt"},
            {folder / "inbox/andere.pdf", "ein anderes Dokument"}};
        if (stop == Stop::foreignName)
            files[paths.destination(layout.stoppedStep)] = std::string(kForeignFileContents);
        return files;
    }

    support::testing::TemporaryFolder folder;
    StoppedPaths paths{folder.path()};
    const StoppedLayout& layout;
    Stop stop;
    std::string document;
    std::string documentEntry;
    std::string compressed;  // the compressed copy's bytes, of a compressing filing
};

// What the user changed: the entry the user left in the document's place,
// if any, and the filed outputs the user removed.
struct UserChange {
    std::optional<std::string> inPlace;
    std::set<std::string> removedOutputs;
};

// Puts the entry into the document's place, instead of whatever stands
// there; answers it, or none where the place is left empty.
std::optional<std::string> putInPlace(const Scene& scene, Place entry) {
    const std::string place = scene.place();
    switch (entry) {
    case Place::asFiled:
        return std::nullopt;
    case Place::nothing:
        fs::remove(place);
        return std::nullopt;
    case Place::documentAgain:
        fs::remove(place);
        writeFile(place, scene.document);
        break;
    case Place::anotherDocument:
        fs::remove(place);
        writeFile(place, support::testing::randomBytes(150 * 1024, 99));
        break;
    case Place::emptyFile:
        writeFile(place, "");
        break;
    case Place::cutShort:
        EXPECT_TRUE(support::testing::cutShortWithItsTimeSetBack(place, scene.document.size() / 2)) << place;
        break;
    case Place::editedVersion:
        writeFile(place, scene.document + "%% bearbeitet\n");
        break;
    case Place::folder:
        fs::remove(place);
        fs::create_directory(place);
        break;
    }
    return entryAt(place);
}

UserChange changeBeforeUndo(const Scene& scene, const Row& row, bool movedAway) {
    UserChange change;
    if (row.filedFilesRemoved)
        for (int index = 0; index < scene.layout.folders; ++index) {
            const std::string output = scene.paths.destination(index);
            if (exists(output) && scene.holdsFiledBytes(output)) {
                fs::remove(output);
                change.removedOutputs.insert(output);
            }
        }
    if (row.place == Place::asFiled) return change;
    if (movedAway && !row.movedDocumentStays && exists(scene.movedTo())) {
        fs::remove(scene.movedTo());
        change.removedOutputs.insert(scene.movedTo());
    }
    change.inPlace = putInPlace(scene, row.place);
    return change;
}

std::set<std::string> pathsOf(const std::vector<FileURL>& urls) {
    std::set<std::string> paths;
    for (const FileURL& url : urls) paths.insert(url.path());
    return paths;
}

// The operation ended by undo: the document's bytes in its place where
// any file still held them, said so exactly then, the others' files as
// they were, and nothing else in any folder, hidden or not.
void expectUndone(const Scene& scene, const FilingResult& result, bool documentBack) {
    EXPECT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
    EXPECT_EQ(result.documentInPlace, documentBack);
    if (documentBack) {
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(scene.place())));
        EXPECT_TRUE(scene.holdsFiledBytes(scene.place()));
    } else {
        EXPECT_FALSE(exists(scene.place()));
    }
    const std::map<std::string, std::string> others = scene.othersFiles();
    for (const auto& top : scene.folders())
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const std::string path = entry.path().string();
            if (path == scene.place()) continue;
            const auto found = others.find(path);
            if (found == others.end()) {
                ADD_FAILURE() << "left behind: " << path;
                continue;
            }
            EXPECT_EQ(readFile(path), found->second) << path;
        }
    for (const auto& [path, contents] : others) EXPECT_EQ(readFile(path), contents) << path;
}

void undoWithTheDocumentsPlace(const StoppedLayout& layout, Stop stop, const Row& row) {
    Scene scene(layout, stop);
    const ChildOutcome filed = scene.file();
    if (stop == Stop::killAfterPrepared) {
        ASSERT_TRUE(filed.killedBySIGKILL()) << filed.output;
    } else {
        ASSERT_TRUE(filed.exitedCleanly()) << filed.output;
        ASSERT_EQ(filed.output == "state completed\n", stop == Stop::none) << filed.output;
    }
    const std::string place = scene.place();
    const bool movedAway = layout.move && !exists(place);
    // The row differs from "another document" only where the filing moved
    // the document; only a document in its place can be cut short there.
    if (row.movedDocumentStays && !movedAway) return;
    if (row.place == Place::cutShort && movedAway) return;
    UserChange change = changeBeforeUndo(scene, row, movedAway);
    // Any file, hidden or not, still holding the filed bytes: the undo
    // must leave them in one the user can see.
    const bool filedBytesLeft = !scene.filedFiles(true).empty();
    const std::map<std::string, std::string> copiesBefore = scene.filedCopies();
    const std::map<std::string, std::string> before = scene.snapshot();
    const std::set<std::string> hiddenBefore = scene.hiddenEntries();

    DocumentLibraryStore store(FileURL::fromPath(scene.paths.library()));
    const std::vector<Journalled> left = journalled(store);
    ASSERT_EQ(left.size(), 1u);
    const support::UUID id = left.front().operation.id;
    DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store));
    int changes = 0;
    if (row.changedAt)
        filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind != *row.changedAt || (changes > 0 && !row.changedAtEveryCopy)) return;
            // Only the document is removed again, once written back.
            if (row.placeDuringUndo == Place::nothing && !exists(place)) return;
            change.inPlace = putInPlace(scene, row.placeDuringUndo);
            ++changes;
        };
    const FilingResult undone = filer.undo(id);
    filer.crashInjector = nullptr;
    EXPECT_EQ(DocumentLibraryFilingJournal(store).operation(id)->state, undone.state);
    if (row.changedAt) {
        EXPECT_GT(changes, 0) << "the undo never reached the point";
    }
    if (filedBytesLeft) {
        EXPECT_FALSE(scene.filedFiles(false).empty()) << "the filed bytes are in no file the user can see";
    }

    if (!row.refused) {
        expectUndone(scene, undone, filedBytesLeft);
        if (change.inPlace) {
            EXPECT_EQ(entryAt(place), *change.inPlace) << "the user's file changed";
        }
        if (row.place == Place::asFiled && !row.changedAt && !row.filedFilesRemoved) {
            EXPECT_EQ(entryAt(place), scene.documentEntry);
        }
        // What the user removed is named as not found, and nothing else.
        EXPECT_EQ(pathsOf(undone.outputsNotFound), change.removedOutputs);
        const FilingResult again = filer.undo(id);
        EXPECT_EQ(again.state, FilingOperationState::undone);
        EXPECT_EQ(again.documentInPlace, filedBytesLeft);
        return;
    }

    // Refused: the entry in the document's place is named, as the user left
    // it, and every filed copy stays under its name. Refused before it
    // began, the undo changed nothing, unless it first finished a step a
    // kill had left prepared.
    EXPECT_EQ(undone.state, FilingOperationState::blocked);
    EXPECT_EQ(undone.failure, FilingError::documentPlaceTaken(FileURL::fromPath(place)).description());
    const std::optional<FilingError> refusal = filingErrorOf(undone);
    ASSERT_TRUE(refusal) << "no engine error behind the refusal";
    EXPECT_EQ(refusal->errorCase(), FilingError::Case::documentPlaceTaken);
    ASSERT_TRUE(refusal->url());
    const std::string named = refusal->url()->path();
    ASSERT_TRUE(exists(named)) << named;
    ASSERT_TRUE(change.inPlace);
    EXPECT_EQ(entryAt(place), *change.inPlace) << "the user's file changed";
    const std::map<std::string, std::string> copiesAfter = scene.filedCopies();
    for (const auto& [path, entry] : copiesBefore) {
        const auto kept = copiesAfter.find(path);
        EXPECT_TRUE(kept != copiesAfter.end() && kept->second == entry) << "gone or changed: " << path;
    }
    const std::set<std::string> hiddenAfter = scene.hiddenEntries();
    EXPECT_TRUE(std::includes(hiddenBefore.begin(), hiddenBefore.end(), hiddenAfter.begin(), hiddenAfter.end()))
        << "a file hidden by the undo is left";
    if (stop != Stop::killAfterPrepared && !row.changedAt) {
        EXPECT_EQ(scene.snapshot(), before);
    }

    // The way out the refusal names: the entry moved away, the same undo
    // ends with the document back, and the user's entry is as it was.
    fs::rename(named, scene.aside());
    const FilingResult ended = filer.undo(id);
    expectUndone(scene, ended, true);
    EXPECT_EQ(pathsOf(ended.outputsNotFound), change.removedOutputs);
    EXPECT_EQ(entryAt(scene.aside()), *change.inPlace) << "the user's file changed";
    EXPECT_EQ(DocumentLibraryFilingJournal(store).operation(id)->state, FilingOperationState::undone);
}

TEST(DocumentPlace, UndoKeepsTheFiledBytesWhateverStandsInTheDocumentsPlaceAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    for (const Stop stop : {Stop::none, Stop::readOnlyFolder, Stop::foreignName, Stop::killAfterPrepared})
        for (const StoppedLayout& layout : kStoppedLayouts)
            for (const Row& row : kRows) {
                SCOPED_TRACE(std::string(layout.name) + ", " + stopName(stop) + ", in the document's place: " +
                             row.name);
                undoWithTheDocumentsPlace(layout, stop, row);
            }
}

}  // namespace
}  // namespace crash_safety
