// The sentences that name what holds an undo or discard about the
// document's own place: the inbox named as the inbox, the system's reason
// in words, and a way out only where undo still applies.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_refusal_message.hpp"
#include "document_filing/filing_error.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingError;

// The tests create no such folder: it counts as the path that the errors carry and the sentences
// quote. Rows about a file inside the inbox spell out their own path under it, so a change here
// has to be made there too.
const support::FileURL kInbox = support::FileURL::fromPath("/home/anna/Eingang");
const std::string kQuotedInbox = "\u201E/home/anna/Eingang\u201C";
// Continues a request that begins with "Bitte", so it opens with a space and "und" and brings the
// closing full stop. The text in front of it must therefore end without one.
const std::string kAgain = " und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.";
// A whole sentence with its leading space, to be appended straight after a full stop. It fits only
// where the undo has touched no filed file; the rows where it has use "Die übrigen abgelegten
// Dateien" instead, or say nothing of the rest.
const std::string kKept = " Die abgelegten Dateien bleiben unangetastet.";

// Each error is described twice. With undo applying, the whole sentence is compared, down to
// spaces and full stops; with an empty context, it is only checked that a sentence comes back and
// does not mention undo. A new row is thus held to both, though it states just the first sentence.
TEST(FilingRefusalMessage, TheDocumentsReturnIsNamedByTheInboxAndItsWayOut) {
    struct Row {
        const char* name;
        FilingError error;
        std::string sentence;  // with undo still applying
    };
    // EACCES and EROFS share one sentence, since the user's remedy is the same, while ENOSPC has
    // its own. EIO stands for a fault without a remedy of its own: its text is taken from
    // posixError(EIO).description() rather than spelled out, the full stop is added here, and for
    // a PDF not written back the sentence ends with kKept, without kAgain, even while undo
    // applies. The same EIO from a failed sync does end with a way out.
    const std::vector<Row> rows = {
        // The engine passes on what the file manager reports: a Cocoa error
        // with the system's error underneath, or the system's error itself.
        {"a full inbox", FilingError::documentNotWrittenBack(kInbox, support::cocoaWriteError(ENOSPC)),
         "Im Eingangsordner " + kQuotedInbox + " ist nicht gen\u00FCgend Speicherplatz, um die PDF "
         "zur\u00FCckzulegen." + kKept + " Bitte dort Platz schaffen" + kAgain},
        {"an inbox that refuses writes", FilingError::documentNotWrittenBack(kInbox, support::posixError(EACCES)),
         "Der Eingangsordner " + kQuotedInbox + " l\u00E4sst das Zur\u00FCcklegen der PDF nicht zu (keine "
         "Schreibrechte oder schreibgesch\u00FCtzt)." + kKept + " Bitte Schreibrechte f\u00FCr den Ordner geben" +
         kAgain},
        {"a read-only inbox", FilingError::documentNotWrittenBack(kInbox, support::cocoaWriteError(EROFS)),
         "Der Eingangsordner " + kQuotedInbox + " l\u00E4sst das Zur\u00FCcklegen der PDF nicht zu (keine "
         "Schreibrechte oder schreibgesch\u00FCtzt)." + kKept + " Bitte Schreibrechte f\u00FCr den Ordner geben" +
         kAgain},
        {"another fault of the system", FilingError::documentNotWrittenBack(kInbox, support::posixError(EIO)),
         "Die PDF lie\u00DF sich nicht in den Eingangsordner " + kQuotedInbox + " zur\u00FCcklegen: " +
             support::posixError(EIO).description() + "." + kKept},
        // The PDF that never left: its sync failed, nothing was to be put back.
        {"the PDF in its place does not sync", FilingError::documentNotSynced(kInbox, support::posixError(EIO)),
         "Die PDF im Eingangsordner " + kQuotedInbox + " lie\u00DF sich nicht sicher auf den Datentr\u00E4ger "
         "schreiben: " + support::posixError(EIO).description() + "." + kKept +
             " Bitte den Datentr\u00E4ger des Eingangsordners pr\u00FCfen" + kAgain},
        {"an inbox not there as it was", FilingError::documentFolderUnavailable(kInbox),
         "Der Eingangsordner " + kQuotedInbox + " ist nicht erreichbar oder nicht mehr der Ordner, aus dem "
         "abgelegt wurde (etwa ein nicht verbundener Datentr\u00E4ger oder ein neu angelegter Ordner)." + kKept +
         " Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin zur\u00FCcklegen" + kAgain},
        // The way out names a copy the user can put there, where one is.
        {"an inbox made anew, a copy named",
         FilingError::documentFolderUnavailable(kInbox, support::FileURL::fromPath("/home/anna/Ablage/scan.pdf")),
         "Der Eingangsordner " + kQuotedInbox + " ist nicht erreichbar oder nicht mehr der Ordner, aus dem "
         "abgelegt wurde (etwa ein nicht verbundener Datentr\u00E4ger oder ein neu angelegter Ordner)." + kKept +
         " Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin zur\u00FCcklegen (eine abgelegte Kopie "
         "liegt unter \u201E/home/anna/Ablage/scan.pdf\u201C)" + kAgain},
        {"another file in the document's place",
         FilingError::documentPlaceTaken(support::FileURL::fromPath("/home/anna/Eingang/scan.pdf")),
         "Am Platz der PDF im Eingangsordner liegt \u201E/home/anna/Eingang/scan.pdf\u201C, nicht die abgelegte "
         "PDF. Es bleibt unangetastet, ebenso die abgelegten Dateien. Bitte \u201E/home/anna/Eingang/scan.pdf\u201C an "
         "einen anderen Ort verschieben oder umbenennen" + kAgain},
        // Discard names it too, where undo has just refused for it: the
        // operation waits for the folder, not for another action.
        {"a folder filed into that is away",
         FilingError::destinationFolderUnavailable(support::FileURL::fromPath("/media/anna/STICK/Archiv")),
         "Der Ordner \u201E/media/anna/STICK/Archiv\u201C ist nicht erreichbar oder liegt nicht mehr auf dem "
         "Datentr\u00E4ger, auf dem abgelegt wurde. Das R\u00FCckg\u00E4ngigmachen wartet, bis er wieder da ist; "
         "die abgelegten Dateien bleiben unangetastet. Bitte den Datentr\u00E4ger verbinden oder den Ordner wieder "
         "an seinen Platz bringen" + kAgain},
        {"a filed copy the user removed",
         FilingError::discardRemovedOutput(support::FileURL::fromPath("/home/anna/Ablage/scan.pdf")),
         "Der Vorgang hat \u201E/home/anna/Ablage/scan.pdf\u201C abgelegt; die Datei wurde inzwischen entfernt. "
         "Bitte \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen, um den Vorgang zu beenden."},
    };
    // One row's wrong sentence does not stop the others, because the comparison is an EXPECT; only
    // a description that is missing altogether ends the loop early.
    for (const Row& row : rows) {
        // All rows fail at the same source lines, so the row's name in the trace is what tells
        // which sentence was wrong.
        SCOPED_TRACE(row.name);
        // make_exception_ptr copies the object by its static type. The row holds a FilingError by
        // value, so a handler for FilingError finds it whole, as it would a thrown one.
        const std::exception_ptr cause = std::make_exception_ptr(row.error);
        // The result is an optional compared with a plain string: an empty optional equals no
        // string, so a missing description fails here too.
        EXPECT_EQ(FilingRefusalMessage::describe(cause, {.undo = true}), row.sentence);
        // Where undo no longer applies, no sentence sends the user to it.
        const std::optional<std::string> without = FilingRefusalMessage::describe(cause, {});
        // Guards the dereference below. As an ASSERT it leaves the whole test, so the rows after
        // this one are not run.
        ASSERT_TRUE(without);
        // The search also hits "Rückgängigmachen", as it begins with the same letters. The row
        // about the folder that is away therefore has to lose its "Das Rückgängigmachen wartet" as
        // well as its closing request once undo no longer applies.
        EXPECT_EQ(without->find("R\u00FCckg\u00E4ngig"), std::string::npos) << *without;
    }
}

// A refusal after this undo already removed filed files, or kept the bytes
// of one under another name, says so; "unangetastet" is left only for the
// files nothing touched. The moved PDF, named as the file to put back, is
// called what it is.
TEST(FilingRefusalMessage, SaysWhatThisUndoAlreadyDidToTheFiledFiles) {
    // Two folders with the same file name in each, as one filing into both leaves them. Only the
    // full path tells the copies apart, which is why the sentences quote it whole.
    const support::FileURL a = support::FileURL::fromPath("/home/anna/Ablage/A/scan.pdf");
    const support::FileURL b = support::FileURL::fromPath("/home/anna/Ablage/B/scan.pdf");
    // The paths appear in the order of the touched list, joined by a comma and a space: {a, b}
    // gives A before B. Rows where a single copy went spell the sentence out with B alone.
    const std::string removed = " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/A/scan.pdf\u201C, "
                                "\u201E/home/anna/Ablage/B/scan.pdf\u201C.";
    // Says "liegt jetzt", because the bytes have come to lie under a copy's name during this undo.
    // The sentence for a moved PDF that stayed where the filing put it, in the next test, has no
    // "jetzt".
    const std::string keptAtA = " Die abgelegte PDF liegt jetzt unter \u201E/home/anna/Ablage/A/scan.pdf\u201C.";
    // Takes the place of kKept as soon as the undo has touched a filed file, and drops out when no
    // untouched one is left.
    const std::string others = " Die \u00FCbrigen abgelegten Dateien bleiben unangetastet.";
    // The PDF's own place in the inbox. Rows that pass it as the last value of the touched files
    // expect a sentence saying that the PDF lies there again.
    const support::FileURL pdfBack = support::FileURL::fromPath("/home/anna/Eingang/scan.pdf");
    // The fault alone, up to its full stop, without what became of the files. The two rows that
    // use it put different text behind it: the removed copies and the rest in one, kKept in the
    // other.
    const std::string inboxAway = "Der Eingangsordner " + kQuotedInbox +
                                  " ist nicht erreichbar oder nicht mehr der Ordner, aus dem abgelegt wurde (etwa ein "
                                  "nicht verbundener Datentr\u00E4ger oder ein neu angelegter Ordner).";
    struct Row {
        const char* name;
        FilingError error;
        // Filled by position in the rows: the filed files removed, the name under which a copy's
        // bytes were kept, the files left under hidden names, whether untouched filed files
        // remain, and where the PDF is back. Values left out take their defaults; {{b}, {}} gives
        // no flag and still expects the sentence about the remaining files. Reordering the
        // struct's fields would silently change what the rows mean wherever the types still fit.
        FiledFilesTouched touched;
        std::string sentence;
    };
    // Where the account of the files goes depends on the sentence. For a fault of the inbox or of
    // a destination folder it stands between the fault and the request: fault, removed copies, the
    // rest, then "Bitte". For an edited copy it follows the complete sentence, after kAgain, and
    // there the PDF's return comes before the removed copies. The flag decides on the rest: the
    // sync failure with {{}, {}, {}, true, pdfBack} names the remaining files, the one with {b}
    // removed and false does not.
    const std::vector<Row> rows = {
        {"an inbox made anew, after two copies went", FilingError::documentFolderUnavailable(kInbox), {{a, b}, {}},
         inboxAway + removed + others + " Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin "
                                        "zur\u00FCcklegen" + kAgain},
        {"an inbox made anew, the moved PDF named",
         FilingError::documentFolderUnavailable(kInbox, b, FilingError::NamedFile::movedDocument), {},
         inboxAway + kKept + " Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin zur\u00FCcklegen (die "
                             "abgelegte PDF liegt unter \u201E/home/anna/Ablage/B/scan.pdf\u201C)" + kAgain},
        {"another file in the place, the bytes kept under a copy's name",
         FilingError::documentPlaceTaken(support::FileURL::fromPath("/home/anna/Eingang/scan.pdf")), {{}, a},
         "Am Platz der PDF im Eingangsordner liegt \u201E/home/anna/Eingang/scan.pdf\u201C, nicht die abgelegte "
         "PDF. Es bleibt unangetastet." + keptAtA + others + " Bitte \u201E/home/anna/Eingang/scan.pdf\u201C an "
         "einen anderen Ort verschieben oder umbenennen" + kAgain},
        {"a full inbox, after a copy went", FilingError::documentNotWrittenBack(kInbox, support::posixError(ENOSPC)),
         {{b}, {}},
         "Im Eingangsordner " + kQuotedInbox + " ist nicht gen\u00FCgend Speicherplatz, um die PDF "
         "zur\u00FCckzulegen. Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C." +
             others + " Bitte dort Platz schaffen" + kAgain},
        {"a folder filed into that is away, after a copy went",
         FilingError::destinationFolderUnavailable(support::FileURL::fromPath("/media/anna/STICK/Archiv")), {{b}, {}},
         "Der Ordner \u201E/media/anna/STICK/Archiv\u201C ist nicht erreichbar oder liegt nicht mehr auf dem "
         "Datentr\u00E4ger, auf dem abgelegt wurde. Das R\u00FCckg\u00E4ngigmachen wartet, bis er wieder da ist. "
         "Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C." + others +
             " Bitte den Datentr\u00E4ger verbinden oder den Ordner wieder an seinen Platz bringen" + kAgain},
        // The moved PDF back by a rename, its folder's sync failed: it is
        // named where it is, and only the copies are called untouched.
        {"the moved PDF back, its folder not synced", FilingError::documentNotSynced(kInbox, support::posixError(EIO)),
         {{}, {}, {}, true, pdfBack},
         "Die PDF liegt wieder im Eingangsordner unter \u201E/home/anna/Eingang/scan.pdf\u201C, lie\u00DF sich dort "
         "aber nicht sicher auf den Datentr\u00E4ger schreiben: " + support::posixError(EIO).description() + "." +
             others + " Bitte den Datentr\u00E4ger des Eingangsordners pr\u00FCfen" + kAgain},
        {"the moved PDF back and the only copy removed, then its folder not synced",
         FilingError::documentNotSynced(kInbox, support::posixError(EIO)), {{b}, {}, {}, false, pdfBack},
         "Die PDF liegt wieder im Eingangsordner unter \u201E/home/anna/Eingang/scan.pdf\u201C, lie\u00DF sich dort "
         "aber nicht sicher auf den Datentr\u00E4ger schreiben: " + support::posixError(EIO).description() + "." +
             " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C." +
             " Bitte den Datentr\u00E4ger des Eingangsordners pr\u00FCfen" + kAgain},
        // A sentence about one file says what became of the others too.
        {"a copy edited since, after another went", FilingError::outputChanged(a), {{b}, {}},
         "Die abgelegte Datei \u201E/home/anna/Ablage/A/scan.pdf\u201C wurde seit der Ablage ver\u00E4ndert. Sie "
         "bleibt unangetastet. Bitte sie an einen anderen Ort verschieben, wenn sie so bleiben soll," + kAgain +
             " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C." +
             others},
        // The moved PDF back, the other copy removed, the edited one the
        // only filed file left: no "übrigen".
        {"a copy edited since, the PDF back and the other copy gone", FilingError::outputChanged(a),
         {{b}, {}, {}, false, pdfBack},
         "Die abgelegte Datei \u201E/home/anna/Ablage/A/scan.pdf\u201C wurde seit der Ablage ver\u00E4ndert. Sie "
         "bleibt unangetastet. Bitte sie an einen anderen Ort verschieben, wenn sie so bleiben soll," + kAgain +
             " Die PDF liegt wieder im Eingangsordner: \u201E/home/anna/Eingang/scan.pdf\u201C. Bereits entfernt hat "
             "das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C."},
    };
    // Only the case with undo still applying is checked here. The action is left out of the call,
    // and the expected texts speak of "Rückgängigmachen" throughout, so the default has to be
    // undo.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FilingRefusalMessage::describe(std::make_exception_ptr(row.error), {.undo = true}, row.touched),
                  row.sentence);
    }
}

// Where the filing moved the PDF away and it is not back, the refusal says
// where it lies, whatever stopped the undo: the library's failure, the
// system's, a stored reason, another file in the PDF's place; a sentence
// that names the moved PDF itself says it once.
TEST(FilingRefusalMessage, SaysWhereTheMovedPdfLiesWhateverStoppedTheUndo) {
    // Both the place given for the moved PDF in every row and, in the last row, the file that the
    // error itself names. That the two are equal is what lets the last row check for a repetition.
    const support::FileURL b = support::FileURL::fromPath("/home/anna/Ablage/B/scan.pdf");
    // Begins with a space and is a sentence of its own, so it can follow any cause, provided that
    // the cause's text has been closed with a full stop first.
    const std::string liesAtB = " Die abgelegte PDF liegt unter \u201E/home/anna/Ablage/B/scan.pdf\u201C.";
    FiledFilesTouched moved;
    // Set by name, with the other fields left at their defaults: nothing removed, kept or hidden.
    // What the rows add to each cause therefore comes from this one field, and a sentence about
    // the filed files keeps its untouched wording, as "ebenso die abgelegten Dateien" does.
    moved.movedDocumentAt = b;
    struct Row {
        const char* name;
        // A pointer to an exception rather than a FilingError, because the causes here have
        // different types: a library error, a system error, a stored message and the engine's own
        // error.
        std::exception_ptr cause;
        std::string sentence;
    };
    // SQLite's code 13 means that the database or disk is full. Its English message must not show;
    // the row expects the system's text for ENOSPC in the parentheses instead. "Injected filing
    // crash" has no full stop and must get one before the added sentence, or the two would run
    // together. The last row adds no liesAtB, since its parenthesis already gives the same path.
    const std::vector<Row> rows = {
        {"the library's disk full",
         std::make_exception_ptr(support::Error(std::string(support::kSQLiteDomain), 13, "database or disk is full")),
         "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (" + support::errnoDescription(ENOSPC) +
             "). Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen." +
             liesAtB},
        {"a system's fault", std::make_exception_ptr(support::posixError(EIO)),
         "Ein Dateisystemfehler verhindert den Vorgang: " + support::posixError(EIO).description() + "." + liesAtB},
        {"a stored reason without its full stop",
         std::make_exception_ptr(filingMessageError("Injected filing crash")), "Injected filing crash." + liesAtB},
        {"another file in the PDF's place",
         std::make_exception_ptr(FilingError::documentPlaceTaken(support::FileURL::fromPath("/home/anna/Eingang/scan.pdf"))),
         "Am Platz der PDF im Eingangsordner liegt \u201E/home/anna/Eingang/scan.pdf\u201C, nicht die abgelegte "
         "PDF. Es bleibt unangetastet, ebenso die abgelegten Dateien. Bitte \u201E/home/anna/Eingang/scan.pdf\u201C an "
         "einen anderen Ort verschieben oder umbenennen" + kAgain + liesAtB},
        {"an inbox made anew, the moved PDF named as the file to put back",
         std::make_exception_ptr(FilingError::documentFolderUnavailable(kInbox, b, FilingError::NamedFile::movedDocument)),
         "Der Eingangsordner " + kQuotedInbox + " ist nicht erreichbar oder nicht mehr der Ordner, aus dem abgelegt "
         "wurde (etwa ein nicht verbundener Datentr\u00E4ger oder ein neu angelegter Ordner)." + kKept +
             " Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin zur\u00FCcklegen (die abgelegte PDF "
             "liegt unter \u201E/home/anna/Ablage/B/scan.pdf\u201C)" + kAgain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the whole text also catches a place that is told twice, which a search for the
        // path would let through.
        EXPECT_EQ(FilingRefusalMessage::describe(row.cause, {.undo = true}, moved), row.sentence);
    }
}

// Each sentence ends before the next begins, whatever text closes it (the
// system's, without a full stop); "die übrigen" only where filed files
// remain that this undo left alone, and a file it left under its hidden
// name is named there; discard speaks of itself.
TEST(FilingRefusalMessage, SentencesSayOnlyWhatIsTrueOfTheFiledFiles) {
    const support::FileURL a = support::FileURL::fromPath("/home/anna/Ablage/A/scan.pdf");
    const support::FileURL b = support::FileURL::fromPath("/home/anna/Ablage/B/scan.pdf");
    // A dot file beside copy A's own path, standing for a copy that the undo had renamed but not
    // removed. It goes into the third list, so it counts neither as removed nor as untouched.
    const support::FileURL hiddenA = support::FileURL::fromPath("/home/anna/Ablage/A/.scan.pdf.filing-undo");
    const std::string removedB = " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/B/scan.pdf\u201C.";
    const std::string others = " Die \u00FCbrigen abgelegten Dateien bleiben unangetastet.";
    // Built from the system's own description plus a full stop, so the rows hold whatever wording
    // the platform gives for EIO.
    const std::string ioFault = "Ein Dateisystemfehler verhindert den Vorgang: " + support::posixError(EIO).description() + ".";
    // Ends at its full stop, unlike the same text in the first two tests, because what follows
    // differs by action: here the row goes on with "Das Verwerfen wartet".
    const std::string stickAway = "Der Ordner \u201E/media/anna/STICK/Archiv\u201C ist nicht erreichbar oder liegt nicht "
                                  "mehr auf dem Datentr\u00E4ger, auf dem abgelegt wurde.";
    // Left without a full stop because kAgain continues it.
    const std::string bringBack = " Bitte den Datentr\u00E4ger verbinden oder den Ordner wieder an seinen Platz bringen";
    struct Row {
        const char* name;
        std::exception_ptr cause;
        FiledFilesTouched touched;
        // The one table that names the action, so that discard can be told apart from undo. It is
        // a different matter from the context's undo flag, which says whether undo may still be
        // offered as a way out.
        RefusedAction action;
        std::string sentence;
    };
    // The fourth touched value decides on the sentence about the remaining files. {{b}, {}, {},
    // true} expects it after the removed copy; {{a, b}, {}, {}, false} ends with the list of both;
    // and with b removed and A's copy hidden, again false, the hidden path is named and nothing is
    // said of a rest. The discard row touched nothing, so it keeps the plain "unangetastet", and
    // it still ends with kAgain because undo applies.
    const std::vector<Row> rows = {
        {"a system's fault after a copy went", std::make_exception_ptr(support::posixError(EIO)),
         {{b}, {}, {}, true}, RefusedAction::undo, ioFault + removedB + others},
        // A stored text passed on as it is, its own full stop missing.
        {"a stored reason without its full stop, after a copy went",
         std::make_exception_ptr(filingMessageError("Injected filing crash")), {{b}, {}, {}, true},
         RefusedAction::undo, "Injected filing crash." + removedB + others},
        {"the last filed file gone before the fault", std::make_exception_ptr(support::posixError(EIO)),
         {{a, b}, {}, {}, false}, RefusedAction::undo,
         ioFault + " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E/home/anna/Ablage/A/scan.pdf\u201C, "
                   "\u201E/home/anna/Ablage/B/scan.pdf\u201C."},
        {"a copy left under its hidden name, its folder's sync failed",
         std::make_exception_ptr(support::posixError(EIO)), {{b}, {}, {hiddenA}, false}, RefusedAction::undo,
         ioFault + removedB +
             " Eine abgelegte Datei liegt jetzt verborgen unter \u201E/home/anna/Ablage/A/.scan.pdf.filing-undo\u201C."},
        {"discard waits for a folder that is away",
         std::make_exception_ptr(FilingError::destinationFolderUnavailable(
             support::FileURL::fromPath("/media/anna/STICK/Archiv"))),
         {}, RefusedAction::discard,
         stickAway + " Das Verwerfen wartet, bis er wieder da ist; die abgelegten Dateien bleiben unangetastet." +
             bringBack + kAgain},
    };
    // All rows, discard included, run with undo still applying, so the action alone accounts for
    // the change from "Rückgängigmachen" to "Verwerfen".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<std::string> sentence =
            FilingRefusalMessage::describe(row.cause, {.undo = true}, row.touched, row.action);
        EXPECT_EQ(sentence, row.sentence);
        // The search below dereferences the result, so an empty one has to end the test here.
        ASSERT_TRUE(sentence);
        // The phrase is longer than the bare word on purpose: undo rows rightly say "hat das
        // Rückgängigmachen:" and the discard row ends by pointing to "Rückgängig". Only a discard
        // that claims undo is waiting would be wrong, and no other row has a folder to wait for.
        EXPECT_EQ(sentence->find("R\u00FCckg\u00E4ngigmachen wartet"), std::string::npos);
    }
}

}  // namespace
}  // namespace vaderuzuze
