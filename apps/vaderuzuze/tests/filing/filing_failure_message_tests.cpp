// The German sentences of filing failures and operation states, fed with
// the errors and stored texts the engines really produce.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "file_renaming/rename_failure.hpp"
#include "library_fixture.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using media_compression::PDFCompressionProcessorError;
using RenameKind = file_renaming::RenameFailure::Kind;

// The expected sentences are spelled out here as literals, so a changed wording in the messages
// shows up as a failing test.
const std::string kCompression = "Komprimierung ist derzeit nicht verf\u00FCgbar. Bitte ohne Komprimierung ablegen.";
const std::string kCrossVolume =
    "Verschieben zwischen diesen Datentr\u00E4gern wird nicht unterst\u00FCtzt. Bitte eine Kopie erstellen.";
const std::string kAccessDenied =
    "Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.";
const std::string kUnreachable =
    "Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und Ziel pr\u00FCfen.";
// What describe falls back to when it gets an exception it has no better sentence for.
const std::string kGeneric =
    "Die Ablage konnte nicht abgeschlossen werden. Bitte Quelle und Ziel pr\u00FCfen und erneut versuchen.";
const std::string kUnsupported =
    "Das Ziel unterst\u00FCtzt diese sichere Ablage nicht. Bitte einen anderen Zielordner w\u00E4hlen.";
// The fallback of journalFailure, which has only stored text to go by. It differs from the
// fallback for live exceptions and points to the steps in the history.
const std::string kTechnical = "Technischer Fehler bei der Ablage. Bitte die Schritte im Verlauf pr\u00FCfen.";

// make_exception_ptr copies by the static type, so the template parameter decides what describe
// can catch. Passing a derived error through a base reference would cut it down to the base and
// test a different path.
template <typename Error>
std::string describeThrown(const Error& error) {
    return FilingFailureMessage::describe(std::make_exception_ptr(error));
}

// One live exception goes in and one German sentence comes out; the blocks follow the order in
// which describe tries the kinds of error.
TEST(FilingFailureMessageTest, DescribeTakesCompressionFirstThenRenamingThenTheBridgedForm) {
    // Every case of the compression engine, whatever text it carries.
    for (const auto& error :
         {PDFCompressionProcessorError::missingTool("ghostscript"), PDFCompressionProcessorError::processFailed(""),
          PDFCompressionProcessorError::processTimedOut("mupdf"), PDFCompressionProcessorError::failedToReadPDF(),
          PDFCompressionProcessorError::failedToCreateOutput(),
          PDFCompressionProcessorError::noSuccessfulCandidates(),
          PDFCompressionProcessorError::insufficientTemporaryCapacity(),
          PDFCompressionProcessorError::temporaryWorkspaceUnavailable()})
        EXPECT_EQ(describeThrown(error), kCompression) << error.description();

    struct RenameCase {
        file_renaming::RenameFailure failure;
        std::string sentence;
    };
    // Both system failures share a sentence although their errno values differ, so a full disk met
    // while renaming is told as a file system error. The Cocoa form of a full disk, further down,
    // does name the missing space.
    const std::vector<RenameCase> renames = {
        {file_renaming::RenameFailure::system(EIO),
         "Ein Dateisystemfehler verhindert die Ablage. Bitte Quelle und Ziel pr\u00FCfen."},
        {file_renaming::RenameFailure::system(ENOSPC),
         "Ein Dateisystemfehler verhindert die Ablage. Bitte Quelle und Ziel pr\u00FCfen."},
        {file_renaming::RenameFailure(RenameKind::sourceChanged),
         "Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade ge\u00E4ndert. Bitte erneut "
         "einlesen und pr\u00FCfen."},
        {file_renaming::RenameFailure(RenameKind::destinationExists),
         "Die Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern."},
        {file_renaming::RenameFailure(RenameKind::sourceMissing),
         "Die Quelldatei ist nicht mehr erreichbar. Bitte den Speicherort pr\u00FCfen."},
        {file_renaming::RenameFailure(RenameKind::notARegularFile),
         "Die Quelle ist keine regul\u00E4re Datei. Bitte eine lokale PDF ausw\u00E4hlen."},
        {file_renaming::RenameFailure(RenameKind::crossVolume), kCrossVolume},
        {file_renaming::RenameFailure(RenameKind::destinationFolderMissing),
         "Der Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen."},
        {file_renaming::RenameFailure(RenameKind::permissionDenied), kAccessDenied},
    };
    for (const auto& [failure, sentence] : renames) {
        EXPECT_EQ(describeThrown(failure), sentence) << failure.description();
        // A copy into the plain error type keeps its sentence.
        EXPECT_EQ(describeThrown(support::Error(failure)), sentence) << failure.description();
    }

    // The library's own database failing is named as such, never as a
    // filing whose source and destination need looking at.
    // SQLite's English text never reaches the sentence: its fault is told
    // in the system's words (an extended code counts by its primary one).
    const std::string checkLibrary =
        ". Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen.";
    // The code 1034 is 4 * 256 + 10, so its low byte is 10, SQLite's primary code for an I/O
    // error, and the sentence quotes the system's text for EIO. The English message passed along
    // must not appear.
    EXPECT_EQ(describeThrown(support::Error(std::string(support::kSQLiteDomain), 1034, "disk I/O error")),
              "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (" + support::posixError(EIO).description() +
                  ")" + checkLibrary);
    // 13 is SQLite's code for a full database or disk, told with the system's text for ENOSPC.
    EXPECT_EQ(describeThrown(support::Error(std::string(support::kSQLiteDomain), 13, "database or disk is full")),
              "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (" +
                  support::posixError(ENOSPC).description() + ")" + checkLibrary);
    // 5 is SQLite's busy code. No errno text describes a lock held by another access, so this case
    // has its own words, and its advice is to wait instead of checking the disk.
    EXPECT_EQ(describeThrown(support::Error(std::string(support::kSQLiteDomain), 5, "database is locked")),
              "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (sie ist gerade von einem anderen Zugriff "
              "gesperrt). Bitte einen Moment warten und erneut versuchen.");

    // A German message passes through word for word, whatever it says.
    const std::string ownMessage = "Zielordner wurde umgeleitet. Bitte den Ordner erneut ausw\u00E4hlen.";
    EXPECT_EQ(describeThrown(filingMessageError(ownMessage)), ownMessage);
    // An arbitrary text under this domain comes out unchanged as well, so the passage does not
    // depend on how the message is worded.
    EXPECT_EQ(describeThrown(support::Error("Vaderuzuze.Filing", 1, "Irgendein Text")), "Irgendein Text");

    using support::CocoaCode;
    struct CocoaCase {
        support::Error error;
        std::string sentence;
    };
    // Domain and code together choose the sentence, and an attached errno value makes no
    // difference. ENOENT inside a Cocoa error gives the unreachable sentence, whereas the bare
    // POSIX error with the same value falls back to the generic one.
    const std::vector<CocoaCase> cocoa = {
        {support::cocoaError(CocoaCode::fileNoSuchFile), kUnreachable},
        {support::cocoaError(CocoaCode::fileReadNoSuchFile, ENOENT), kUnreachable},
        {support::cocoaError(CocoaCode::fileReadNoPermission), kAccessDenied},
        {support::cocoaError(CocoaCode::fileWriteNoPermission, EACCES), kAccessDenied},
        {support::cocoaError(CocoaCode::fileWriteOutOfSpace, ENOSPC),
         "Am Ziel ist nicht gen\u00FCgend Speicherplatz verf\u00FCgbar."},
        {support::cocoaError(CocoaCode::fileWriteInvalidFileName), kGeneric},
        {support::cocoaError(CocoaCode::fileWriteVolumeReadOnly), kGeneric},
        {support::Error(std::string(support::kCocoaErrorDomain), 642, "read only"), kGeneric},
        {support::cocoaError(CocoaCode::fileReadCorruptFile), kGeneric},
        {support::posixError(ENOENT), kGeneric},
        {support::posixError(EACCES), kGeneric},
        {support::CancellationError(), kGeneric},
        // The codes of other domains mean nothing here.
        {support::Error("NSURLErrorDomain", 4, "interrupted"), kGeneric},
    };
    // The rows have no names, so domain and code are printed to tell which one failed.
    for (const auto& [error, sentence] : cocoa)
        EXPECT_EQ(describeThrown(error), sentence) << error.domain() << " " << error.code();

    // The text of a foreign exception is dropped: it may be English or technical, and the user
    // gets the generic sentence instead.
    EXPECT_EQ(describeThrown(std::runtime_error("Source changed since preview")), kGeneric);
    // Any type can be thrown in C++, so an exception that does not derive from std::exception
    // needs an answer too.
    EXPECT_EQ(FilingFailureMessage::describe(std::make_exception_ptr(42)), kGeneric);
    // Rethrowing a null exception_ptr is undefined behaviour, so describe has to answer this case
    // without rethrowing.
    EXPECT_EQ(FilingFailureMessage::describe(std::exception_ptr()), kGeneric);
}

// A move from the test's folder to /dev/shm, which the engine refuses.
class EngineTextTest : public ::testing::Test {
protected:
    // Runs the plan through the real filer with a journal on the temporary library's store and
    // returns the failure text of the result. An absent text becomes an empty one, which the
    // callers' checks then reject.
    std::string failureOf(const document_filing::FilingPlan& plan) {
        document_filing::DocumentFiler filer(
            std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
        const auto result = filer.execute(plan);
        // Not fatal, so a plan that unexpectedly succeeds still returns and the caller's own check
        // adds what text it got.
        EXPECT_EQ(result.state, document_filing::FilingOperationState::failed);
        return result.failure.value_or("");
    }

    // Creates the inbox folder and the file in it. The bytes only begin like a PDF, which is
    // enough because these plans move or copy the file without compressing it.
    std::string writeSource() {
        const std::string source = library.folder / "Eingang/Rechnung.pdf";
        support::createDirectories(library.folder / "Eingang");
        support::testing::writeFile(source, "%PDF-1.4 Rechnung");
        return source;
    }

    testing::TemporaryLibrary library;
};

// Takes the texts from real failures instead of literals, so a rewording in the engine that the
// message table does not know is noticed here.
TEST_F(EngineTextTest, JournalFailureReadsTheEnginesOwnTexts) {
    const std::string source = writeSource();
    // Device numbers decide whether two paths share a volume; a rename works only within one.
    const auto here = support::statPath(library.folder.path());
    const auto shm = support::statPath("/dev/shm");
    // With one device for both paths the move would simply succeed and there would be no refusal
    // to read, so the test is skipped.
    if (!shm || shm->st_dev == here->st_dev) GTEST_SKIP() << "/dev/shm is no other device here";
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and not a
    // constant.
    std::string pattern = "/dev/shm/vz-test.XXXXXX";
    const std::string otherVolume = ::mkdtemp(pattern.data());

    // An empty list of copies and a destination for the move: the plan holds nothing but the move
    // across the two volumes.
    const std::string crossVolume =
        failureOf(document_filing::FilingPlan(support::UUID::random(), support::FileURL::fromPath(source), {},
                                              support::FileURL::fromPath(otherVolume + "/Rechnung.pdf")));
    // Removed before the fatal check below, which would otherwise return early and leave the
    // folder in /dev/shm.
    std::filesystem::remove_all(otherVolume);
    // The engine's wording is checked before its translation, so a failure shows which of the two
    // has changed.
    ASSERT_EQ(crossVolume.rfind("Move is not on the same volume: ", 0), 0u) << crossVolume;
    EXPECT_EQ(FilingFailureMessage::journalFailure(crossVolume), kCrossVolume);

    // The kernel's EINVAL for a volume that cannot rename exclusively.
    struct WithoutExclusiveRename final : support::SystemCalls {
        // Only the exclusive rename is replaced; other calls keep what the base class does.
        // Setting errno and returning -1 is how a failing system call reports itself.
        int renameNoReplace(const char*, const char*) const override {
            errno = EINVAL;
            return -1;
        }
    } withoutExclusiveRename;
    // The destination folder has to exist, or the filing would stop at the missing folder and
    // never reach the rename.
    support::createDirectories(library.folder / "Archiv");
    std::string unsupported;
    {
        // The replacement holds only until the end of this block. The text is declared outside it
        // so that it can still be checked once the normal calls are back.
        const support::ScopedSystemCalls scope(withoutExclusiveRename);
        // This plan is a single copy and no move. It reads the same source as before, which the
        // refused move must have left in place.
        unsupported = failureOf(document_filing::FilingPlan(
            support::UUID::random(), support::FileURL::fromPath(source),
            {support::FileURL::fromPath(library.folder / "Archiv/Rechnung.pdf")}, std::nullopt));
    }
    // The system's text, in German where the catalogue is installed.
    ASSERT_NE(unsupported.find("Die Operation wird nicht unterst\u00FCtzt"), std::string::npos) << unsupported;
    // The engine stores EINVAL from the exclusive rename as an unsupported operation, not as an
    // invalid argument, and that wording is what selects this sentence.
    EXPECT_EQ(FilingFailureMessage::journalFailure(unsupported), kUnsupported);
}

// A folder that refuses the user's writes: the engine's own stored text
// is named as a refused access.
TEST_F(EngineTextTest, JournalFailureNamesAFolderThatRefusesWritesAsOrdinaryUser) {
    // Root is not held back by permission bits, so the copy would succeed and there would be no
    // failure text.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string source = writeSource();
    const std::string refusing = library.folder / "\u00D6l";
    support::createDirectories(refusing);
    // Read and execute without write: the folder can be entered and listed, but no entry can be
    // created in it, so the copy fails there and not at an earlier look at the folder.
    std::filesystem::permissions(refusing, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string stored = failureOf(document_filing::FilingPlan(
        support::UUID::random(), support::FileURL::fromPath(source),
        {support::FileURL::fromPath(refusing + "/Rechnung.pdf")}, std::nullopt));
    // Write permission comes back before the check, so that the cleanup of the temporary library
    // can remove whatever the folder holds.
    std::filesystem::permissions(refusing, std::filesystem::perms::owner_all);
    EXPECT_EQ(FilingFailureMessage::journalFailure(stored), kAccessDenied) << stored;
}

// journalFailure searches the stored text for known keys, ignoring the case of ASCII letters, and
// the first matching row gives the sentence.
TEST(FilingFailureMessageTest, JournalFailureMatchesKeysInTheirOrderWhateverTheLetterCase) {
    // Both sides are optional because no failure must give no sentence, which is different from a
    // failure nobody recognises.
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> sentence;
    };
    // No text and an empty text give nothing, while a single blank already counts as a failure and
    // gets the technical sentence. Where two keys occur in one text, the volume comes before
    // compression and compression before the unsupported operation. The system's own text about a
    // cross-device link holds none of the keys, so it ends in the fallback.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"MOVE IS NOT ON THE SAME VOLUME: /a -> /b", kCrossVolume},
        {"Cross Volume move refused", kCrossVolume},
        {"GHOSTSCRIPT is required for this PDF compression profile.", kCompression},
        {"mutool timed out while compressing the PDF.", kCompression},
        {"MediaCompression.PDFCompressionProcessorError error 4", kCompression},
        {"operation NOT supported", kUnsupported},
        // The same system text from glibc's German catalogue.
        {"Kopie nicht abgeschlossen: Die Operation wird nicht unterst\u00FCtzt", kUnsupported},
        // The first row wins.
        {"cross volume copy through mutool", kCrossVolume},
        {"ghostscript: Operation not supported", kCompression},
        {"Invalid cross-device link", kTechnical},
        // The engine's own reason for a step it could not go on with.
        {document_filing::FilingError::incompleteStep(support::UUID::random()).description(),
         "Die Ablage lie\u00DF sich nicht automatisch fortsetzen, weil ihre Aufzeichnungen nicht zeigen, wie weit sie "
         "gekommen war."},
        // A refused access, as the engine stores the system's text.
        {"Keine Berechtigung", kAccessDenied},
        {"Permission denied", kAccessDenied},
        {"Die Operation ist nicht erlaubt", kAccessDenied},
        {"Operation not permitted", kAccessDenied},
        {"Source changed since preview", kTechnical},
        {" ", kTechnical},
        // Locale-free: the Turkish dotted capital I is no "i".
        {"GHOSTSCR\u0130PT", kTechnical},
    };
    // The optionals are compared directly, so an empty optional matches only another empty one and
    // never an empty sentence.
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(FilingFailureMessage::journalFailure(text), sentence) << text.value_or("(none)");
}

// A refused access, a full disk, a folder gone and an interrupted copy, in
// every form the engine stores them: the description of the file error that stopped a
// step (with and without the file's name), the system's text of the errno
// value in the catalogue's German or glibc's English, and the refusal of a
// staged copy found in the way.
TEST(FilingFailureMessageTest, JournalFailureNamesRefusedAccessFullDisksMissingFoldersAndInterruptedCopies) {
    using support::CocoaCode;
    // The same sentence that describe gives for the live error of a full disk, so the user reads
    // the same words during the filing and later in the history.
    const std::string kNoSpace = "Am Ziel ist nicht gen\u00FCgend Speicherplatz verf\u00FCgbar.";
    // A name that holds a key of the English rows changes nothing.
    const std::string name = "XML-Rechnung_FX_mutool_2_Teilrechnung.pdf";
    // Only the id and the destination are filled in; the step is never executed and serves to
    // derive the path of a staged copy and of its folder.
    document_filing::FilingStep step;
    step.id = support::UUID::random();
    step.destinationURL = support::FileURL::fromPath("/home/nutzer/Archiv/\u00C4rzte/Rechnung.pdf");
    // The error is the ordinary one for a taken destination. Only the path inside it, that of the
    // staged copy, marks the text as an interrupted copy.
    const std::string interrupted =
        document_filing::FilingError::destinationAlreadyExists(document_filing::stagedCopyURL(step)).description();
    // The row for interrupted copies means something only if this marker is in the text, so its
    // presence is checked before the table uses it.
    ASSERT_NE(interrupted.find(".filing-staged"), std::string::npos) << interrupted;

    struct Case {
        const char* form;
        std::string text;
        std::string sentence;
    };
    // EPERM reads like EACCES and a used-up quota like a full disk, because the user can do the
    // same about them. The named rows carry a file name containing mutool, which in free text
    // would choose the compression sentence; here the description around the name has to win. The
    // same holds for the folder called after a full disk: the failed sync is named, not the
    // missing space.
    const std::vector<Case> cases = {
        {"refused write", support::cocoaWriteError(EACCES).description(), kAccessDenied},
        {"refused write, named", support::cocoaDescription(CocoaCode::fileWriteNoPermission, name), kAccessDenied},
        {"refused write, EPERM", support::cocoaWriteError(EPERM).description(), kAccessDenied},
        {"refused read", support::cocoaReadError(EACCES).description(), kAccessDenied},
        {"refused read, named", support::cocoaReadError(EACCES, name).description(), kAccessDenied},
        {"no space", support::cocoaWriteError(ENOSPC).description(), kNoSpace},
        {"no space, named", support::cocoaDescription(CocoaCode::fileWriteOutOfSpace, name), kNoSpace},
        {"quota", support::cocoaWriteError(EDQUOT).description(), kNoSpace},
        {"system text of EACCES", support::posixError(EACCES).description(), kAccessDenied},
        {"system text of ENOSPC", support::posixError(ENOSPC).description(), kNoSpace},
        {"system text of EDQUOT", support::posixError(EDQUOT).description(), kNoSpace},
        {"English text of ENOSPC", "No space left on device", kNoSpace},
        {"English text of EDQUOT", "Disk quota exceeded", kNoSpace},
        {"interrupted copy", interrupted,
         "Eine Kopie wurde unterbrochen, etwa weil das Programm beendet wurde, und ihre angefangene Datei liegt noch "
         "im Zielordner. Bitte den Vorgang r\u00FCckg\u00E4ngig machen."},
        {"folder missing",
         document_filing::FilingError::destinationParentMissing(step.destinationURL.deletingLastPathComponent())
             .description(),
         kUnreachable},
        {"folder unmounted",
         document_filing::FilingError::destinationFolderUnavailable(step.destinationURL.deletingLastPathComponent())
             .description(),
         kUnreachable},
        {"system text of ENOENT", support::posixError(ENOENT).description(), kUnreachable},
        {"English text of ENOENT", "No such file or directory", kUnreachable},
        // The PDF in its place whose sync failed, in a folder whose name
        // holds keys of the rows above: it was never to be put back.
        {"the PDF in its place not synced",
         document_filing::FilingError::documentNotSynced(
             support::FileURL::fromPath("/home/nutzer/No space left on device"), support::posixError(ENOSPC))
             .description(),
         "Die PDF im Eingangsordner lie\u00DF sich nicht sicher auf den Datentr\u00E4ger schreiben."},
        // A destination someone else put there is no interrupted copy.
        {"destination taken",
         document_filing::FilingError::destinationAlreadyExists(step.destinationURL).description(), kTechnical},
    };
    // The form labels the row in the output, since several rows expect the same sentence and the
    // stored text depends on the machine's language.
    for (const auto& [form, text, sentence] : cases)
        EXPECT_EQ(FilingFailureMessage::journalFailure(text), sentence) << form << ": " << text;
    // Whatever catalogue the machine that stored them had.
    const support::ScopedErrnoMessageLocale withoutCatalogue("xx_XX.UTF-8");
    // With a locale that has no catalogue the system's texts come out untranslated, so the rows
    // checked above in German are met here in English on the same machine.
    for (const int refused : {EACCES, EPERM})
        EXPECT_EQ(FilingFailureMessage::journalFailure(support::posixError(refused).description()), kAccessDenied);
    EXPECT_EQ(FilingFailureMessage::journalFailure(support::posixError(ENOSPC).description()), kNoSpace);
}

// The library's failure as a journal stores it, SQLite's own English
// message: a filing or undo whose records the library refused. The
// history's line and the line of an item whose operation stopped so name
// the library, with what to do and then the stopped state's way out; never
// source and target, nor a technical fault. A text that only holds such a
// message, or begins with one, is no library's failure.
TEST(FilingFailureMessageTest, AFailureOfTheLibraryTheJournalStoredIsNamedAsTheLibrarysWhereverItShows) {
    using Stored = document_library::FilingOperationState;
    // Ends before the verb: the rows add that the database could not be written, or, where it is
    // damaged, that it could not be read.
    const std::string library = "Die Datenbank der Bibliothek lie\u00DF sich nicht ";
    const std::string space = "Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen";
    const std::string rights = "die Zugriffsrechte und den Datentr\u00E4ger der Bibliothek pr\u00FCfen";
    const std::string restore =
        "den Datentr\u00E4ger der Bibliothek pr\u00FCfen und die Datenbank aus einer Sicherung wiederherstellen";
    // thenRetry is false for a damaged database, because trying again cannot help before it has
    // been restored from a backup; the sentence then ends after the first advice.
    struct Case {
        std::string stored;
        std::string failure;
        std::string firstDo;
        bool thenRetry = true;
    };
    // A lock on a table is recognised although the table's name follows the message. The I/O error
    // with further words after it, in the list of other texts below, is not. So a new message
    // needs a decision on whether anything may follow it.
    const std::vector<Case> cases = {
        {"database or disk is full", library + "schreiben (" + support::errnoDescription(ENOSPC) + ")", space},
        {"disk I/O error", library + "schreiben (" + support::errnoDescription(EIO) + ")", space},
        {"attempt to write a readonly database", library + "schreiben (sie ist schreibgesch\u00FCtzt)", rights},
        {"access permission denied", library + "schreiben (" + support::errnoDescription(EACCES) + ")", rights},
        {"database is locked", library + "schreiben (sie ist gerade von einem anderen Zugriff gesperrt)",
         "einen Moment warten"},
        {"database table is locked: library_items",
         library + "schreiben (sie ist gerade von einem anderen Zugriff gesperrt)", "einen Moment warten"},
        {"database disk image is malformed", library + "lesen (sie ist besch\u00E4digt)", restore, false},
        {"file is not a database", library + "lesen (sie ist besch\u00E4digt)", restore, false},
        {"unable to open database file",
         library + "schreiben (eine ihrer Dateien lie\u00DF sich nicht \u00F6ffnen)", space},
    };
    // The three states in which an operation has stopped and the user must act. lead opens the
    // line and wayOut closes it, with the library's failure between them.
    struct Stopped {
        Stored state;
        std::string lead;
        std::string wayOut;
    };
    const std::vector<Stopped> stopped = {
        {Stored::failed, "Die Ablage ist fehlgeschlagen: ", "den Vorgang im Ablageverlauf abgleichen"},
        {Stored::partial, "Ein Teil der Ablage wurde ausgef\u00FChrt: ", "die Schritte im Ablageverlauf pr\u00FCfen"},
        {Stored::blocked, "Die Ablage ben\u00F6tigt eine Pr\u00FCfung: ",
         "die ausgef\u00FChrten Schritte im Ablageverlauf r\u00FCckg\u00E4ngig machen"},
    };
    // Each message is read in two places, first as the history's line and then as the line of an
    // item in each of the stopped states.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.stored);
        // For a full disk this puts together: could not be written, the system's text in brackets,
        // please check space and volume of the library, and try again. For a damaged database the
        // last part is missing.
        EXPECT_EQ(FilingFailureMessage::journalFailure(row.stored),
                  row.failure + ". Bitte " + row.firstDo + (row.thenRetry ? " und erneut versuchen." : "."));
        for (const Stopped& state : stopped) {
            // Here the way out of the state, joined by "und danach", takes the place of the advice
            // to try again, and it does so for a damaged database as well. The library comes first
            // because the step in the history has to be recorded in it too.
            const std::string line = filingStateSentence(state.state, row.stored);
            EXPECT_EQ(line, state.lead + row.failure + ". Bitte " + row.firstDo + " und danach " + state.wayOut + ".");
            // A filing that completes afterwards no longer says it.
            EXPECT_TRUE(namesUnfinishedFiling(line)) << line;
        }
        // States under way or settled say only themselves.
        for (const Stored state : {Stored::running, Stored::completed, Stored::undone})
            EXPECT_EQ(filingStateSentence(state, row.stored), filingStateSentence(state));
    }
    // Each of these is close to a library message without being one: an unknown error, a message
    // with words after it, a message at the end of a path, and the system's text for a full
    // destination.
    for (const std::string& other :
         {std::string("Unknown error"), std::string("disk I/O error while copying"),
          std::string("Destination already exists: /home/nutzer/database is locked"),
          std::string("No space left on device")}) {
        SCOPED_TRACE(other);
        // The optional is dereferenced directly because a text that is not empty always has a
        // sentence, if only the technical one.
        EXPECT_EQ(FilingFailureMessage::journalFailure(other)->find("Datenbank"), std::string::npos);
        // For a failure that is not the library's, the state's sentence stays as it is without a
        // reason; the stored text adds nothing to it.
        for (const Stopped& state : stopped)
            EXPECT_EQ(filingStateSentence(state.state, other), filingStateSentence(state.state));
    }
    // A stopped operation without any stored text must read the same as the call that takes only
    // the state.
    EXPECT_EQ(filingStateSentence(Stored::failed, std::nullopt), filingStateSentence(Stored::failed));
}

// The engine and the library each declare their own enum of states, and filingStateSentence
// accepts either. The table pairs them so that the two overloads cannot drift apart in wording.
TEST(FilingStateSentenceTest, BothStateTypesGiveTheSameSentenceForEveryState) {
    using Engine = document_filing::FilingOperationState;
    using Stored = document_library::FilingOperationState;
    struct Case {
        Engine engine;
        Stored stored;
        std::string sentence;
    };
    // Pending and running share a sentence, since both mean that the filing is still under way. An
    // undone operation reads as ended, with the PDF open to another check. The table does not grow
    // by itself: a state added to either enum needs its own row here.
    const std::vector<Case> cases = {
        {Engine::pending, Stored::pending, "Die Ablage wird ausgef\u00FChrt."},
        {Engine::running, Stored::running, "Die Ablage wird ausgef\u00FChrt."},
        {Engine::partial, Stored::partial,
         "Ein Teil der Ablage wurde ausgef\u00FChrt. Bitte die Schritte im Ablageverlauf pr\u00FCfen."},
        {Engine::completed, Stored::completed, "Die Ablage ist abgeschlossen."},
        {Engine::undoPending, Stored::undoPending, "Die Ablage wird r\u00FCckg\u00E4ngig gemacht."},
        {Engine::undone, Stored::undone, "Der Vorgang ist beendet. Die PDF kann erneut gepr\u00FCft werden."},
        {Engine::failed, Stored::failed,
         "Die Ablage ist fehlgeschlagen. Bitte Quelle und Ziel pr\u00FCfen und den Vorgang im Ablageverlauf "
         "abgleichen."},
        {Engine::blocked, Stored::blocked,
         "Die Ablage ben\u00F6tigt eine Pr\u00FCfung. Bitte die ausgef\u00FChrten Schritte im Ablageverlauf "
         "r\u00FCckg\u00E4ngig machen."},
    };
    // Both values are checked against the same literal and not against each other, so a mistake
    // common to both overloads is found as well.
    for (const auto& [engine, stored, sentence] : cases) {
        // rawValue names the state in the output; each enum has its own in its own namespace.
        EXPECT_EQ(filingStateSentence(engine), sentence) << document_filing::rawValue(engine);
        EXPECT_EQ(filingStateSentence(stored), sentence) << document_library::rawValue(stored);
    }
}

}  // namespace
}  // namespace vaderuzuze
