// The engine's vocabulary: raw texts, messages, records, their coded form
// and the plan.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_record_coding.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;

// The states are listed by hand, so one added to either enum is tested only once it is listed here
// too. The loops show that text and state lead back to each other; they would still hold if a text
// were renamed.
TEST(FilingStates, RawTextsAreExactAndCaseSensitive) {
    for (auto state : {FilingOperationState::pending, FilingOperationState::running,
                       FilingOperationState::partial, FilingOperationState::completed,
                       FilingOperationState::undoPending, FilingOperationState::undone,
                       FilingOperationState::failed, FilingOperationState::blocked})
        EXPECT_EQ(filingOperationStateFromRawValue(rawValue(state)), state);
    for (auto state : {FilingStepState::pending, FilingStepState::intentRecorded,
                       FilingStepState::prepared, FilingStepState::completed, FilingStepState::failed,
                       FilingStepState::undoPending, FilingStepState::undone, FilingStepState::blocked})
        EXPECT_EQ(filingStepStateFromRawValue(rawValue(state)), state);
    // These literals pin the spelling itself, which a round trip cannot do: it passes with any set
    // of distinct texts.
    EXPECT_EQ(rawValue(FilingOperationState::undoPending), "undoPending");
    EXPECT_EQ(rawValue(FilingStepState::intentRecorded), "intentRecorded");
    EXPECT_EQ(filingStepKindFromRawValue("move"), FilingStepKind::move);

    // Near misses in letter case, the empty text and a trailing blank must come back as an empty
    // result. A parser that trimmed, ignored case or threw would fail here.
    for (const char* text : {"Pending", "undopending", "RUNNING", "", "completed "})
        EXPECT_FALSE(filingOperationStateFromRawValue(text)) << text;
    for (const char* text : {"IntentRecorded", "intentrecorded", "Prepared"})
        EXPECT_FALSE(filingStepStateFromRawValue(text)) << text;
    EXPECT_FALSE(filingStepKindFromRawValue("Copy"));
}

TEST(FilingError, MessagesUsePathsAndUpperCaseIdentifiers) {
    const UUID id = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The identifier is parsed from lower case but expected in upper case, so a message has to use
    // the UUID's own text form and not the spelling it was read from.
    const std::string idText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // A path whose URL form would be percent-encoded.
    const FileURL file = url("/Archiv/Büro 2024/Rechnung #1.pdf");
    const std::string path = "/Archiv/Büro 2024/Rechnung #1.pdf";
    // Row order is part of the test, because the loop below derives each expected code from the
    // row's position. The missing parent is passed with a trailing slash and expected without one,
    // and a path appears in a message unencoded, its spaces, umlaut and # as they are.
    struct Case {
        FilingError error;
        FilingError::Case expectedCase;
        std::string message;
    } cases[] = {
        {FilingError::operationMissing(id), FilingError::Case::operationMissing,
         "Filing operation " + idText + " was not found"},
        {FilingError::destinationAlreadyExists(file), FilingError::Case::destinationAlreadyExists,
         "Destination already exists: " + path},
        {FilingError::destinationParentMissing(url("/Archiv/Büro 2024/")),
         FilingError::Case::destinationParentMissing, "Destination parent is missing: /Archiv/Büro 2024"},
        {FilingError::pathContainsSymlink(file), FilingError::Case::pathContainsSymlink,
         "Path contains a symbolic link: " + path},
        {FilingError::sourceChanged(file), FilingError::Case::sourceChanged,
         "Source changed before filing: " + path},
        {FilingError::preparedChanged(file), FilingError::Case::preparedChanged,
         "Prepared output changed before publication: " + path},
        {FilingError::outputChanged(file), FilingError::Case::outputChanged,
         "Published output changed after filing: " + path},
        {FilingError::outputNotOwned(file), FilingError::Case::outputNotOwned,
         "Published output could not be proven to belong to this operation: " + path},
        {FilingError::incompleteStep(id), FilingError::Case::incompleteStep,
         "Filing step " + idText + " could not be reconciled automatically"},
        {FilingError::operationNotDiscardable(id, FilingOperationState::running),
         FilingError::Case::operationNotDiscardable,
         "Filing operation " + idText + " cannot be discarded from state running"},
        {FilingError::discardPreparedEvidence(file), FilingError::Case::discardPreparedEvidence,
         "Filing operation still has prepared evidence: " + path},
        {FilingError::discardPublishedEvidence(file), FilingError::Case::discardPublishedEvidence,
         "Filing operation may already have published output: " + path},
        {FilingError::discardAmbiguousEvidence(id), FilingError::Case::discardAmbiguousEvidence,
         "Filing step " + idText + " has ambiguous recovery evidence"},
        {FilingError::crossVolumeMove(url("/tmp/a b.pdf"), url("/dev/shm/c.pdf")),
         FilingError::Case::crossVolumeMove, "Move is not on the same volume: /tmp/a b.pdf -> /dev/shm/c.pdf"},
        {FilingError::destinationFolderUnavailable(file), FilingError::Case::destinationFolderUnavailable,
         "Destination folder is not on the volume filed to: " + path},
    };
    // Codes count up from 0 in table order: operationMissing is 0, destinationAlreadyExists is 1,
    // and destinationFolderUnavailable, the fifteenth row, is 14. A case inserted in the middle
    // would shift the code of every case after it, so the numbers stay stable only if new cases go
    // at the end.
    int expectedCode = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorCase(), c.expectedCase);
        EXPECT_EQ(c.error.description(), c.message);
        EXPECT_EQ(c.error.domain(), kFilingErrorDomain);
        // EXPECT_EQ evaluates its arguments once, so the counter moves on by exactly one per row,
        // even when a comparison fails.
        EXPECT_EQ(c.error.code(), expectedCode++) << c.message;
    }
    EXPECT_EQ(FilingInjectedCrash().description(), "Injected filing crash");
}

TEST(FilingRecords, InitializersStandardizeEveryURL) {
    const UUID id = UUID::random();
    // Standardizing drops "." and lets ".." cancel the component before it: /A/./x/../doc.pdf
    // becomes /A/x/../doc.pdf and then /A/doc.pdf.
    FilingOperation operation(id, url("/A/./x/../doc.pdf"), "f", 3, FilingOperationState::pending, std::nullopt);
    EXPECT_EQ(operation.sourceURL.path(), "/A/doc.pdf");

    // The optional URLs of a step go through the same treatment as the required ones. The last
    // argument also has doubled slashes, which collapse to single ones: //B// becomes /B/.
    FilingStep step(UUID::random(), id, 0, FilingStepKind::copy, url("/A/x/../s.pdf"), url("/B/./d.pdf"),
                    "f", FilingStepState::intentRecorded, std::nullopt, url("/B/y/../.d.pdf.x.filing-staged"),
                    std::nullopt, std::nullopt, std::nullopt, url("//B//.d.pdf.x.filing-undo"));
    EXPECT_EQ(step.sourceURL.path(), "/A/s.pdf");
    EXPECT_EQ(step.destinationURL.path(), "/B/d.pdf");
    EXPECT_EQ(step.preparedURL->path(), "/B/.d.pdf.x.filing-staged");
    EXPECT_EQ(step.undoQuarantineURL->path(), "/B/.d.pdf.x.filing-undo");
}

TEST(FilingRecordCoding, WritesPresentFieldsOnlyAndReadsStrictly) {
    const UUID operationID = UUID::random();
    // Only the required fields are given, so every optional one stays empty and must leave no key
    // behind in the coded form.
    FilingStep bare(UUID::random(), operationID, 2, FilingStepKind::move, url("/in/a.pdf"), url("/out/a b.pdf"),
                    std::string(64, 'a'), FilingStepState::intentRecorded);
    support::Json coded = encodeFilingStep(bare);
    std::vector<std::string> keys;
    for (const auto& item : coded.items()) keys.push_back(item.key());
    // The keys are compared as a list, so their order counts as well as their presence. An empty
    // field written as null would show up here as an extra key.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "operationID", "ordinal", "kind", "sourceURL",
                                              "destinationURL", "expectedFingerprint", "state"}));
    // URLs are coded as file URLs, with the blank percent-encoded, whereas path() and the error
    // messages use the plain path.
    EXPECT_EQ(coded["destinationURL"], "file:///out/a%20b.pdf");
    EXPECT_EQ(coded["id"], bare.id.text());
    EXPECT_EQ(decodeFilingStep(coded), bare);

    // With every optional field filled, a field forgotten by either the encoder or the decoder
    // makes the two steps unequal.
    FilingStep full = bare;
    full.failure = "x";
    full.preparedURL = url("/out/.a b.pdf.X.filing-staged");
    full.preparedFingerprint = full.observedFingerprint = std::string(64, 'b');
    full.preparedFileIdentity = full.publishedFileIdentity = full.undoQuarantineFileIdentity = "64768:12";
    full.undoQuarantineURL = url("/out/.a b.pdf.X.filing-undo");
    full.undoQuarantineFingerprint = std::string(64, 'c');
    full.ownershipToken = UUID::random();
    // This trip goes through the serialized text and not just the Json object, so the values must
    // also survive being written out and parsed again.
    EXPECT_EQ(decodeFilingStep(support::decodeJson(support::encodeJson(encodeFilingStep(full)))), full);

    FilingOperation operation(operationID, url("/in/a.pdf"), "f", std::nullopt, FilingOperationState::undoPending,
                              std::nullopt);
    support::Json codedOperation = encodeFilingOperation(operation);
    // An operation follows the same rule as a step: an empty step count or failure has no key, and
    // decoding turns the absent key back into an empty value.
    EXPECT_FALSE(codedOperation.contains("expectedStepCount"));
    EXPECT_FALSE(codedOperation.contains("failure"));
    EXPECT_EQ(codedOperation["state"], "undoPending");
    EXPECT_EQ(decodeFilingOperation(codedOperation), operation);

    // Every non-optional key is required; states are read exactly.
    for (const char* key : {"id", "operationID", "ordinal", "kind", "sourceURL", "destinationURL",
                            "expectedFingerprint", "state"}) {
        // Each pass starts from a fresh copy, so exactly one key is missing and the error can only
        // come from that one.
        support::Json broken = coded;
        broken.erase(key);
        EXPECT_THROW(decodeFilingStep(broken), support::DecodingError) << key;
    }
    // Here the key is present but its text is not an exact state. The parser's empty result has to
    // surface as a DecodingError and not as some default state.
    support::Json wrongCase = coded;
    wrongCase["state"] = "IntentRecorded";
    EXPECT_THROW(decodeFilingStep(wrongCase), support::DecodingError);
    support::Json missingSource = codedOperation;
    missingSource.erase("sourceFingerprint");
    EXPECT_THROW(decodeFilingOperation(missingSource), support::DecodingError);
}

TEST(FilingPlan, RefusesMissingAndDuplicateDestinations) {
    FilingFixture f;
    // The system resolves "in/.." through a real folder, so "in" has to exist for the path to
    // reach doc.pdf beside it.
    f.makeFolder("in");
    const std::string source = f.write("in/../doc.pdf", "document");
    const FileURL sourceAsPassed = url(f.path("in/../doc.pdf"));

    // A plan needs at least one copy or a move; with neither, the constructor throws. FAIL()
    // records its failure and returns without throwing, so the catch below cannot swallow it.
    try {
        FilingPlan(UUID::random(), sourceAsPassed, {}, std::nullopt);
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileWriteInvalidFileName));
    }

    const std::string a = f.path("A");
    // The three rows cover a copy equal to the move, two equal copies with another between them,
    // and two spellings of one path. /x/../b.pdf equals /b.pdf only after standardizing, so the
    // comparison must work on standardized paths.
    struct Duplicate {
        std::vector<FileURL> copies;
        std::optional<FileURL> move;
    } duplicates[] = {
        {{url(a + "/b.pdf")}, url(a + "/b.pdf")},
        {{url(a + "/b.pdf"), url(a + "/c.pdf"), url(a + "/b.pdf")}, std::nullopt},
        {{url(a + "/x/../b.pdf"), url(a + "/b.pdf")}, std::nullopt},
    };
    for (const auto& d : duplicates) {
        // The expected text holds the source path exactly as passed, "in/../" included, while
        // sourceURL() of an accepted plan gives the standardized one.
        EXPECT_EQ(thrownMessage([&] { FilingPlan(UUID::random(), sourceAsPassed, d.copies, d.move); }),
                  "Destination already exists: " + f.path("in/../doc.pdf"));
    }

    // Letter case makes destinations distinct; the plan stores standardized
    // URLs and the digest of the source at this moment.
    FilingPlan plan(UUID::random(), sourceAsPassed, {url(a + "/B.pdf"), url(a + "/./b.pdf")}, url(a + "/x/../m.pdf"));
    EXPECT_EQ(plan.sourceURL().path(), f.path("doc.pdf"));
    // Copies keep the order in which they were passed, so index 1 is the one given as /./b.pdf.
    EXPECT_EQ(plan.copyDestinations()[1].path(), a + "/b.pdf");
    EXPECT_EQ(plan.moveDestination()->path(), a + "/m.pdf");
    EXPECT_EQ(plan.sourceFingerprint(), support::testing::sha256sumOf(source));
}

// The journal records file URLs, which hold absolute paths only: a relative
// source, destination or working copy is refused before anything is read,
// even where the working folder makes it name a real file.
TEST(FilingPlan, RefusesRelativePathsThatTheJournalCouldNotReadBack) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", "document");
    f.write("work.pdf", "work");
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end; tests running later would otherwise start inside this fixture's folder.
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(f.folder.path());
    // Each construction is wrapped in a function so that it runs inside the loop's try block and
    // not while the table is built. Paths to be read expect the read code, destinations the write
    // code.
    struct Case {
        const char* label;
        std::function<void()> make;
        support::CocoaCode code;
    } cases[] = {
        {"relative source", [&] { FilingPlan(UUID::random(), url("doc.pdf"), {url(f.path("x.pdf"))}, std::nullopt); },
         support::CocoaCode::fileReadInvalidFileName},
        {"relative copy destination",
         [&] { FilingPlan(UUID::random(), url(source), {url(f.path("x.pdf")), url("y.pdf")}, std::nullopt); },
         support::CocoaCode::fileWriteInvalidFileName},
        {"relative move destination", [&] { FilingPlan(UUID::random(), url(source), {}, url("./m.pdf")); },
         support::CocoaCode::fileWriteInvalidFileName},
        {"relative working copy", [&] { FilingPreparedCompression(url("work.pdf"), support::testing::sha256sumOf(f.path("work.pdf")), 4); },
         support::CocoaCode::fileReadInvalidFileName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.make();
            // ADD_FAILURE lets the loop go on, whereas FAIL would return from the test before the
            // working folder is restored.
            ADD_FAILURE() << "accepted";
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, c.code)) << error.description();
        }
    }
    std::filesystem::current_path(previous);
}

TEST(FilingPlan, PassesOnTheErrorOfHashingTheSource) {
    FilingFixture f;
    f.makeFolder("folder");
    try {
        // The destination is valid and absolute, which leaves hashing the source as the step that
        // fails. The system's ENOENT must arrive with its POSIX domain, not wrapped in a filing
        // error.
        FilingPlan(UUID::random(), url(f.path("missing.pdf")), {url(f.path("x.pdf"))}, std::nullopt);
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kPOSIXErrorDomain, ENOENT));
    }
    try {
        // A folder exists but has no content to hash, so it is refused with a Cocoa read code
        // instead of a POSIX one.
        FilingPlan(UUID::random(), url(f.path("folder")), {url(f.path("x.pdf"))}, std::nullopt);
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadUnsupportedScheme));
    }
}
