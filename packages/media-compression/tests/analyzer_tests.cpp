// The analyzer over documents written byte for byte and read by the real
// facade and scanner: the preservation decision and its order, page
// classes, its two errors, Info dates and the Info null test, and where a
// cancellation stops the analysis and where it only limits a result.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer_fixtures.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "shared_invoices.hpp"

namespace media_compression {
namespace {

using media_compression::testing::AnalyzerDocument;
using media_compression::testing::analyzed;
using media_compression::testing::encrypted;
using media_compression::testing::kTextLine;
using media_compression::testing::PDFFixtureBuilder;
using Reason = PDFPreservationReason;
using Class = PDFPageClassification;

// Folds a decision into one string, the reason's raw value or "compressible" when keptFor is
// empty, so a table row can state its expected outcome the same way whether or not the original is
// kept.
std::string describe(const PDFPreservationDecision& decision) {
    return decision.keptFor ? std::string(rawValue(*decision.keptFor)) : "compressible";
}

// A one-page text document (its content is object 4, the page object 5)
// with further catalog and page entries and objects (numbered from 6 on).
std::string textDocument(const std::string& catalog, const std::string& pageEntries = "",
                         const std::vector<std::string>& objects = {}) {
    // The page goes in before the further objects because it uses up the numbers to 5. The list
    // then gets 6, 7 and so on in its own order, and the references written into the catalog and
    // page entries depend on that.
    AnalyzerDocument document;
    document.page(kTextLine, "/MediaBox [0 0 612 792] " + pageEntries);
    for (const auto& object : objects) document.builder.add(object);
    document.builder.setCatalogEntries(catalog);
    return document.bytes();
}

// Builds a chain of /Kids nodes that ends in one leaf with the destination A. Node number 6 +
// level points to 7 + level, so with 30 levels the nodes are objects 6 to 35 and the last one
// points to 36, the leaf added after the loop. The root gets no /Limits, as a name tree's root has
// none; the nodes below it and the leaf carry the range (A) to (A).
std::string nestedDestinationTree(int levels) {
    AnalyzerDocument document;
    document.page(kTextLine);  // object 5
    for (int level = 0; level < levels; ++level)
        document.builder.add("<< /Kids [" + std::to_string(7 + level) + " 0 R]" +
                             (level > 0 ? " /Limits [(A) (A)]" : "") + " >>");  // 6 ...
    document.builder.add("<< /Names [(A) [5 0 R /Fit]] /Limits [(A) (A)] >>");
    document.builder.setCatalogEntries("/Names << /Dests 6 0 R >>");
    return document.bytes();
}

// The reference to 6 is fixed, so a test must pass kPayload first and kFile second. The payload
// then becomes object 6 and the file specification object 7, the number the catalog and annotation
// entries use.
const std::string kFile = "<< /Type /Filespec /F (a.txt) /UF (a.txt) /AFRelationship /Data /EF << /F 6 0 R >> >>";
// /Length 5 counts the bytes of "Hallo" alone; the line break before endstream is not part of the
// data.
const std::string kPayload = "<< /Type /EmbeddedFile /Length 5 >> stream\nHallo\nendstream";

// Each row pairs a document with the one outcome reported for it. Where two reasons apply, the
// order shows: the signature row also has an AcroForm, which alone would give
// interactiveFormOrScript, but digitalSignature comes first. Encryption keeps the original even
// when copying and printing are both allowed.
TEST(PDFCompressionAnalyzer, DecidesWhatKeepsTheOriginalInItsOrder) {
    const std::string plain = textDocument("");
    struct Case {
        const char* what;
        std::string pdf;
        std::string decision;
        // True just for the row whose attachment hangs in a verified EmbeddedFiles tree. The rows
        // with an attachment annotation or an /AF entry but no tree are kept for embeddedFiles and
        // still report false here, so the flag and the reason must not be taken for the same
        // thing.
        bool hasEmbeddedFiles = false;
    };
    // An /AcroForm key counts even when its value is null, so presence decides and not content.
    // The two destination trees differ in depth alone: 30 linking nodes above the leaf are still
    // walked to the end, 40 are not, and the navigation then counts as unverified.
    const std::vector<Case> cases = {
        {"plain text", plain, "compressible"},
        {"owner password only", encrypted(plain, true, true), "protectedDocument"},
        {"copying forbidden", encrypted(plain, false, true), "protectedDocument"},
        {"printing forbidden", encrypted(plain, true, false), "protectedDocument"},
        {"user password", encrypted(plain, true, true, "user"), "protectedDocument"},
        {"AcroForm with a signature field",
         textDocument("/AcroForm << /Fields [6 0 R] /SigFlags 3 >>", "",
                      {"<< /FT /Sig /T (Unterschrift) /V << /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >> >>"}),
         "digitalSignature"},
        {"AcroForm alone", textDocument("/AcroForm << /Fields [] >>"), "interactiveFormOrScript"},
        {"AcroForm null", textDocument("/AcroForm null"), "interactiveFormOrScript"},
        {"Names JavaScript tree",
         textDocument("/Names << /JavaScript << /Names [(a) << /S /JavaScript /JS (app.alert(1)) >>] >> >>"),
         "interactiveFormOrScript"},
        {"JavaScript action on a link",
         textDocument("", "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] "
                          "/A << /S /JavaScript /JS (app.alert(1)) >> >>]"),
         "interactiveFormOrScript"},
        {"attachment annotation without a tree",
         textDocument("", "/Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 7 0 R >>]",
                      {kPayload, kFile}),
         "embeddedFiles"},
        {"AF without a tree", textDocument("/AF [7 0 R]", "", {kPayload, kFile}), "embeddedFiles"},
        {"verified EmbeddedFiles tree",
         textDocument("/Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >> /AF [7 0 R]", "", {kPayload, kFile}),
         "compressible", true},
        {"destination tree within the limits", nestedDestinationTree(30), "compressible"},
        {"destination tree over the limits", nestedDestinationTree(40), "unverifiedNavigation"},
        {"limited scan (resources no dictionary)",
         [] {
             AnalyzerDocument document;
             // The third argument stands in the place of the page's resources. The number 7 there
             // is no dictionary, so the scan of the page is limited and the document is kept as
             // analysisUnsafe.
             document.page(kTextLine, "/MediaBox [0 0 612 792]", "7");
             return document.bytes();
         }(),
         "analysisUnsafe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto analysis = analyzed(c.pdf);
        EXPECT_EQ(describe(analysis.preservationDecision), c.decision);
        EXPECT_EQ(analysis.hasEmbeddedFiles, c.hasEmbeddedFiles);
        // A document that cannot be decrypted has no pages to count.
        EXPECT_EQ(analysis.pageCount, std::string(c.what) == "user password" ? 0 : 1);
        EXPECT_EQ(analysis.revision, PDFCompressionAnalysis::currentRevision);
        // A protected document gets its decision without a look at its pages: the list stays empty
        // and the outline, tag and Info flags stay false. The page count is still filled in,
        // except where the missing user password prevents even that.
        if (c.decision == "protectedDocument") {
            EXPECT_TRUE(analysis.pages.empty());
            EXPECT_FALSE(analysis.hasOutline || analysis.hasTaggedStructure || analysis.requiresInfoNormalization);
        } else {
            // Fatal on purpose, because the next check reads pages[0] and would go out of bounds
            // on an empty list.
            ASSERT_EQ(analysis.pages.size(), 1u);
            // The limited scan of the analysisUnsafe row has no usable font resources, so its text
            // is not compared; the other unprotected rows all draw kTextLine and must give back
            // the same words.
            if (c.decision != "analysisUnsafe") {
                EXPECT_EQ(analysis.pages[0].normalizedText, "Rechnung 2024");
            }
        }
        if (c.hasEmbeddedFiles) {
            EXPECT_TRUE(analysis.jpegEvidence.empty());
        }
    }
}

TEST(PDFCompressionAnalyzer, ClassifiesPagesByWhatTheScannerSaw) {
    // Ends with the Q that closes the graphics state, so a content string that appends it has to
    // open with its own q before the cm.
    const std::string image = "/Im1 Do Q\n";
    struct Case {
        const char* what;
        std::string content;
        std::string boxes;
        Class expected;
        bool limited = false;
    };
    // Where an image or rectangle spans the full width of 612, its height over 792 is its share of
    // the page: 150.48 / 792 = 0.19, 158.4 / 792 = 0.20, 15.84 / 792 = 0.02. The rows sit on both
    // sides of the limits. With text, 19 % stays digital and 20 % becomes hybrid; without text, 19
    // % is already hybrid. A vector share of 0.01 still allows a scan at 80 %, while 0.02 makes a
    // 90 % image hybrid.
    const std::vector<Case> cases = {
        {"full-page image, no text", "q 612 0 0 792 0 0 cm " + image, "", Class::scan},
        {"full-page image with text", kTextLine + "q 612 0 0 792 0 0 cm " + image, "", Class::hybrid},
        {"image over 19 %", "q 612 0 0 150.48 0 0 cm " + image, "", Class::hybrid},
        {"image over 20 % with text", kTextLine + "q 612 0 0 158.4 0 0 cm " + image, "", Class::hybrid},
        {"image over 19 % with text", kTextLine + "q 612 0 0 150.48 0 0 cm " + image, "", Class::digital},
        {"image outside the page", "q 100 0 0 100 700 900 cm " + image, "", Class::digital},
        {"vector 0.02 and a 90 % image", "0 0 612 15.84 re f q 612 0 0 712.8 0 0 cm " + image, "", Class::hybrid},
        {"vector 0.02 and a 10 % image", "0 0 612 15.84 re f q 612 0 0 79.2 0 0 cm " + image, "", Class::digital},
        {"vector 0.01 and an 80 % image", "0 0 612 7.92 re f q 612 0 0 633.6 0 0 cm " + image, "", Class::scan},
        {"limited scan, 90 % image", "0 0 m 612 0 l 306 792 l h W n q 612 0 0 712.8 0 0 cm " + image, "",
         Class::hybrid},
        {"no images, vector only", "0 0 612 792 re f", "", Class::digital},
        {"empty crop box: the media box counts", "q 612 0 0 792 0 0 cm " + image, "/CropBox [0 0 0 0]",
         Class::scan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnalyzerDocument document;
        document.page(c.content, "/MediaBox [0 0 612 792] " + c.boxes);
        const auto analysis = analyzed(document.bytes());
        ASSERT_EQ(analysis.pages.size(), 1u);
        EXPECT_EQ(analysis.pages[0].classification, c.expected);
        EXPECT_FALSE(analysis.pages[0].contentTraversalWasLimited);
    }
    // The table shows that an empty crop box does not spoil the area shares. This document shows
    // the other half: the page still reports the crop box as it was written, and the media box is
    // not copied into it.
    AnalyzerDocument emptyCrop;
    emptyCrop.page("q 612 0 0 792 0 0 cm /Im1 Do Q", "/MediaBox [0 0 612 792] /CropBox [0 0 0 0]");
    // The analysis is a temporary, so the page is copied out of it; a reference would dangle after
    // this statement. at() throws on an empty list instead of reading past it.
    const auto page = analyzed(emptyCrop.bytes()).pages.at(0);
    EXPECT_EQ(page.cropBox, (PDFRectangle{0, 0, 0, 0}));
    EXPECT_EQ(page.mediaBox, (PDFRectangle{0, 0, 612, 792}));
}

TEST(PDFCompressionAnalyzer, FillsEachPageAsThePlatformReportsIt) {
    AnalyzerDocument document;
    // The content holds a second text line with surplus spaces and a filled rectangle of 612 by
    // 79.2, a tenth of the page's area. The annotation array mixes two dictionaries with the
    // number 3, which must not be counted, so two annotations remain and one of them is a link.
    document.page("BT /F1 12 Tf 72 720 Td (Rechnung) Tj 0 -20 Td (  Nr.   7 ) Tj ET\n0 0 612 79.2 re f",
                  "/MediaBox [0 0 612 792] /Rotate 90 /UserUnit 2 /Annots [<< /Subtype /Link /Rect [0 0 1 1] >> "
                  "<< /Subtype /Text /Rect [0 0 1 1] >> 3]");
    const auto page = analyzed(document.bytes()).pages.at(0);
    EXPECT_EQ(page.rotation, 90);
    EXPECT_EQ(page.userUnit, 2.0);
    EXPECT_EQ(page.annotationCount, 2);
    EXPECT_EQ(page.linkCount, 1);
    EXPECT_EQ(page.normalizedText.find("  "), std::string::npos);
    // Comparing with size() works because this text is plain ASCII, where a character is one byte.
    // The accented text further down tells the two apart.
    EXPECT_EQ(page.extractedCharacterCount, static_cast<std::int64_t>(page.normalizedText.size()));
    // The ratio stays at 79.2 / 792 = 0.1 although the page is rotated and has a user unit of 2.
    // The tolerance covers floating-point division.
    EXPECT_NEAR(page.paintedVectorAreaRatio, 0.1, 1e-9);
    EXPECT_TRUE(page.hasVectorContent);

    // A no-break space separates words like any other whitespace; an
    // accented letter is one character.
    AnalyzerDocument winAnsi;
    // An octal escape takes at most three digits, so \240100 is the byte 0xA0 followed by the text
    // 100. In WinAnsiEncoding 0xA0 is the no-break space and 0351 is the accented e; the explicit
    // encoding in the resources makes that mapping certain.
    winAnsi.page("BT /F1 12 Tf 72 720 Td (Netto\240\240100 \351) Tj ET", "/MediaBox [0 0 612 792]",
                 "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                 "/Encoding /WinAnsiEncoding >> >> >>");
    const auto words = analyzed(winAnsi.bytes()).pages.at(0);
    EXPECT_EQ(words.normalizedText, "Netto 100 \u00e9");
    // Five letters, a space, three digits, a space and the accented letter make 11 characters. In
    // UTF-8 the string has 12 bytes, so a count of bytes would fail here.
    EXPECT_EQ(words.extractedCharacterCount, 11);
}

TEST(PDFCompressionAnalyzer, ReportsDocumentsAndPagesItCannotRead) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "note.pdf", "Dies ist keine PDF-Datei.\n");
    AnalyzerDocument mismatch;
    mismatch.page(kTextLine);
    mismatch.builder.setKids("[5 0 R]", 3);  // poppler believes /Count, the page walk finds one page
    AnalyzerDocument threePages;
    for (int page = 0; page < 3; ++page) threePages.page(kTextLine);
    support::testing::writeFile(folder / "count.pdf", mismatch.bytes());
    support::testing::writeFile(folder / "three.pdf", threePages.bytes());

    // Replaces the page lookup alone. Index 2 counts from zero and is the third page, which the
    // message must name as page 3; other indexes go through to the document, so the first two
    // pages are analysed normally.
    PDFCompressionAnalyzer::Collaborators failingThirdPage;
    failingThirdPage.page = [](const pdfmodel::Document& document,
                               std::size_t index) -> std::optional<pdfmodel::PdfObj> {
        if (index == 2) return std::nullopt;
        return document.page(index);
    };
    struct Case {
        const char* what;
        std::string file;
        PDFCompressionAnalyzer analyzer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not a PDF", "note.pdf", {}, "The PDF could not be analyzed."},
        {"page counts disagree", "count.pdf", {}, "The PDF could not be analyzed."},
        {"third page not delivered", "three.pdf", PDFCompressionAnalyzer(failingThirdPage),
         "PDF page 3 could not be analyzed."},
        {"missing file", "absent.pdf", {}, "The PDF could not be analyzed."},
    };
    // A row passes when analyze throws the analyzer's own error with the expected text and domain.
    // A normal return reaches ADD_FAILURE, and an exception of another type leaves the loop
    // uncaught and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            static_cast<void>(c.analyzer.analyze(support::FileURL::fromPath(folder / c.file)));
            ADD_FAILURE() << "analysed";
        } catch (const PDFCompressionAnalysisError& error) {
            EXPECT_EQ(error.description(), c.message);
            EXPECT_EQ(error.domain(), kPDFCompressionAnalysisErrorDomain);
        }
    }
    // The counter-check: the same three pages are analysed completely with the default
    // collaborators, so the error above came from the replaced lookup and not from the document.
    EXPECT_EQ(analyzed(threePages.bytes()).pages.size(), 3u);
}

TEST(PDFCompressionAnalyzer, ReadsInfoDatesFromASCIIBytesAndFindsNullEntries) {
    const auto infoOf = [](const std::string& info) {
        AnalyzerDocument document;
        document.page(kTextLine);
        document.builder.setInfo(info);
        return analyzed(document.bytes());
    };
    // Both dates must come back exactly as written, the offset with its apostrophes included and
    // the short form without a time left short.
    const auto ascii = infoOf("<< /CreationDate (D:20240131120000+01'00') /ModDate (D:20240201) >>");
    EXPECT_EQ(ascii.infoCreationDate, "D:20240131120000+01'00'");
    EXPECT_EQ(ascii.infoModificationDate, "D:20240201");
    EXPECT_FALSE(ascii.requiresInfoNormalization);

    // "D:20240131" in UTF-16 with its byte-order mark: text a reader would
    // show, but not the bytes a tool would write.
    const auto utf16 = infoOf("<< /CreationDate <FEFF0044003A00320030003200340030003100330031> >>");
    EXPECT_EQ(utf16.infoCreationDate, std::nullopt);
    // One byte outside ASCII is enough to drop the whole date, and in the next check a name in
    // place of a string is dropped too, although its characters would form a valid date.
    EXPECT_EQ(infoOf("<< /CreationDate (D:2024\351) >>").infoCreationDate, std::nullopt);
    EXPECT_EQ(infoOf("<< /CreationDate /D:20240131 >>").infoCreationDate, std::nullopt);

    EXPECT_TRUE(infoOf("<< /Title null /Author (A) >>").requiresInfoNormalization);
    EXPECT_FALSE(infoOf("<< /Title (Rechnung) >>").requiresInfoNormalization);
    // At most 4,096 entries are looked at; beyond that the answer is no.
    const auto entries = [](int count) {
        // The null /Title is one entry and the loop starts at 1, so the dictionary has exactly
        // count entries: entries(3) holds Title, K1 and K2. With 4,097 the null is still there and
        // the answer is no, which pins the limit to the exact number.
        std::string info = "<< /Title null";
        for (int entry = 1; entry < count; ++entry) info += " /K" + std::to_string(entry) + " 1";
        return info + " >>";
    };
    EXPECT_TRUE(infoOf(entries(4096)).requiresInfoNormalization);
    EXPECT_FALSE(infoOf(entries(4097)).requiresInfoNormalization);
}

// The shared sample invoices: born-digital pages, most with their invoice
// data attached as a file the inventory accounts for, so they stay
// compressible and get no JPEG evidence.
TEST(PDFCompressionAnalyzer, AnalysesTheSampleInvoices) {
    namespace fs = std::filesystem;
    const auto folder = testing::sharedInvoiceFolder();
    // The samples lie outside this package, so a checkout without them skips the test instead of
    // failing it.
    if (!folder) GTEST_SKIP() << "shared/fixtures/invoices not found beside " << VZ_REPOSITORY_ROOT;
    int withAttachedData = 0;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto analysis = PDFCompressionAnalyzer().analyze(support::FileURL::fromPath(entry.path().string()));
        // Fatal, because a shorter page list would let the loop below pass without having seen the
        // missing pages.
        ASSERT_EQ(analysis.pages.size(), static_cast<std::size_t>(analysis.pageCount));
        for (const auto& page : analysis.pages) {
            EXPECT_EQ(page.classification, Class::digital);
            EXPECT_GT(page.extractedCharacterCount, 0);
        }
        if (analysis.hasEmbeddedFiles) {
            ++withAttachedData;
            EXPECT_TRUE(analysis.jpegEvidence.empty());
        }
    }
    // Guards against an empty success: with no PDF in the folder, or none with attached data, the
    // checks inside the loop would never have run.
    EXPECT_GT(withAttachedData, 0);
}

// Answers "cancelled" to exactly its n-th query and records which of the
// contexts it made (in the order the analyzer asked for them) was asked.
struct QueryLog {
    // Queries are numbered from 1, so 0 cancels nothing and makes the log a pure recorder.
    int cancelAt = 0;
    int made = 0;
    std::vector<int> askedContext;

    // The lambdas keep a pointer to this log, so it must stay in place and outlive the analyzer it
    // hands out.
    PDFCompressionAnalyzer analyzer() {
        PDFCompressionAnalyzer::Collaborators collaborators;
        collaborators.currentTask = [this] {
            const int context = made++;
            return PDFCompressionCancellationContext([this, context] {
                // The query is recorded before the comparison, so the size is already its own
                // number: the first query sees 1. Later queries answer "not cancelled" again,
                // which means the analyzer has to act on a single positive answer.
                askedContext.push_back(context);
                return static_cast<int>(askedContext.size()) == cancelAt;
            });
        };
        return PDFCompressionAnalyzer(collaborators);
    }
};

// Two pages, each with a text line and a lossless image, so that every
// step that can be cancelled runs.
std::string twoPageDocument() {
    AnalyzerDocument document;
    document.page(kTextLine + "q 300 0 0 300 0 0 cm /Im1 Do Q");
    document.page(kTextLine + "q 300 0 0 300 0 0 cm /Im1 Do Q");
    return document.bytes();
}

TEST(PDFCompressionAnalyzer, StopsOrLimitsWhereItIsCancelled) {
    const std::string pdf = twoPageDocument();
    // The dry run cancels nothing and records which context asked at which position. The cases
    // below take their query numbers from it instead of fixing them by hand, which holds as long
    // as a repeated analysis asks in the same order up to the cancelled query.
    QueryLog dry;
    const auto complete = analyzed(pdf, dry.analyzer());
    ASSERT_EQ(describe(complete.preservationDecision), "compressible");
    ASSERT_EQ(complete.jpegEvidence.size(), 1u);
    // The contexts in the order they are made: the analyzer's own checks,
    // the two page scans, the decision's walks, the destination inventory,
    // the graphics walk, the JPEG inspection.
    ASSERT_EQ(dry.made, 7);
    // Returns a query number counted from 1, while the vector counts from 0. For that reason the
    // number passed as after is also the index of the query that follows it. With the contexts 0,
    // 1, 0, 2 recorded, firstQueryOf(1) is 2 and firstQueryOf(0, 2) starts at index 2 and gives 3.
    const auto firstQueryOf = [&](int context, int after = 0) {
        for (std::size_t index = static_cast<std::size_t>(after); index < dry.askedContext.size(); ++index)
            if (dry.askedContext[index] == context) return static_cast<int>(index) + 1;
        ADD_FAILURE() << "context " << context << " never asked";
        return 0;
    };
    const int betweenPages = firstQueryOf(0, firstQueryOf(1));
    // Makes sure the chosen check of the analyzer really lies before the second page's scan
    // starts; otherwise the row "between the pages" would test something else.
    ASSERT_LT(betweenPages, firstQueryOf(2));

    // A cancellation in the analyzer's own checks, the destination inventory or the JPEG
    // inspection ends the analysis with an exception. Inside a page scan it leaves a limited page,
    // and inside the signature walk an undecided document; both end as analysisUnsafe without JPEG
    // evidence.
    enum class Outcome { thrown, pageLimited, unsafe };
    struct Case {
        const char* what;
        int query;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"before the read", 1, Outcome::thrown},
        {"between the pages", betweenPages, Outcome::thrown},
        {"inside the first page scan", firstQueryOf(1), Outcome::pageLimited},
        {"inside the second page scan", firstQueryOf(2), Outcome::pageLimited},
        {"inside the signature walk", firstQueryOf(3), Outcome::unsafe},
        {"inside the destination inventory", firstQueryOf(4), Outcome::thrown},
        {"inside the JPEG inspection", firstQueryOf(6), Outcome::thrown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each row, since the query count of an earlier run would shift the
        // position at which this one cancels.
        QueryLog log;
        log.cancelAt = c.query;
        if (c.outcome == Outcome::thrown) {
            EXPECT_THROW(analyzed(pdf, log.analyzer()), support::CancellationError);
            continue;
        }
        const auto analysis = analyzed(pdf, log.analyzer());
        EXPECT_EQ(describe(analysis.preservationDecision), "analysisUnsafe");
        EXPECT_TRUE(analysis.jpegEvidence.empty());
        if (c.outcome == Outcome::pageLimited) {
            ASSERT_EQ(analysis.pages.size(), 2u);
            EXPECT_TRUE(analysis.pages[0].contentTraversalWasLimited || analysis.pages[1].contentTraversalWasLimited);
        }
    }
}

TEST(PDFCompressionAnalyzer, ThrowsAfterThePageDuringWhoseScanTheTaskWasStopped) {
    const std::string pdf = twoPageDocument();
    std::stop_source stop;
    // Makes the token the one the current task's context looks at. It has to be in place before
    // the analysis starts, because the contexts are made while it runs.
    support::CancellationScope scope(stop.get_token());
    int made = 0;
    int queriesAfterStop = 0;
    PDFCompressionAnalyzer::Collaborators collaborators;
    collaborators.currentTask = [&] {
        const auto real = PDFCompressionCancellationContext::currentTask();
        const int context = made++;
        // real and context are locals of the enclosing lambda and are gone when the query comes,
        // so they are captured by value. The counters and the stop source belong to the test and
        // outlive the analysis.
        return PDFCompressionCancellationContext([&, real, context] {
            // Unlike the single answer of QueryLog, a requested stop stays: from here on the real
            // context reports cancelled to whoever asks.
            if (context == 1) stop.request_stop();  // the first page's scan
            if (stop.stop_requested()) ++queriesAfterStop;
            return real.isCancelled();
        });
    };
    EXPECT_THROW(analyzed(pdf, PDFCompressionAnalyzer(collaborators)), support::CancellationError);
    // The scan stopped at once and the next check of the analyzer threw:
    // the second page's scan was never made.
    EXPECT_EQ(made, 2);
    // The query that requests the stop already counts itself, so a second one proves that someone
    // asked again afterwards.
    EXPECT_GE(queriesAfterStop, 2);
}

}  // namespace
}  // namespace media_compression
