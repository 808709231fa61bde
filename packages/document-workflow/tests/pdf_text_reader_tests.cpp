// The text reader on generated PDFs, with a scripted recogniser standing in
// for OCR wherever the rules about budget, joining and completeness are the
// subject (the real engine has its own tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <fcntl.h>
#include <sys/stat.h>

#include "document_workflow/pdf_reading_engine.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using support::FileURL;
using testing::PDFWriter;
using ::testing::HasSubstr;

const std::string kLineA = "Rechnung Nr. 2024-0042 der Beispiel GmbH in Musterstadt, Seite eins";
const std::string kLineB = "Zahlbar innerhalb von vierzehn Tagen ohne Abzug auf das Konto unten";
// Poppler ends every text line with a line feed; that is the page text as
// it comes.
const std::string kPageA = kLineA + "\n";
const std::string kPageB = kLineB + "\n";

struct ScriptedRecognizer : TextRecognizer {
    std::vector<std::vector<RecognizedLine>> answers;  // one per call, in order
    std::vector<PageImage> images;
    std::function<void()> duringRecognition;
    std::vector<RecognizedLine> recognize(const PageImage& image) override {
        images.push_back(image);
        if (duringRecognition) duringRecognition();
        std::size_t call = images.size() - 1;
        return call < answers.size() ? answers[call] : std::vector<RecognizedLine>{{"Seite", 0.99f}};
    }
};

// Hands out the scripted recogniser (kept here, so a test can look at it
// after the reading) and counts how often one was asked for.
struct RecognizerSource {
    struct Forwarding : TextRecognizer {
        explicit Forwarding(TextRecognizer& target) : target(target) {}
        std::vector<RecognizedLine> recognize(const PageImage& image) override { return target.recognize(image); }
        TextRecognizer& target;
    };
    std::unique_ptr<ScriptedRecognizer> recognizer = std::make_unique<ScriptedRecognizer>();
    int made = 0;
    PDFTextReader::Options options(std::stop_token stop = {}) {
        PDFTextReader::Options result;
        result.stop = std::move(stop);
        result.makeRecognizer = [this]() -> std::unique_ptr<TextRecognizer> {
            ++made;
            return std::make_unique<Forwarding>(*recognizer);
        };
        return result;
    }
};

}  // namespace

void PrintTo(const PDFTextContent& content, std::ostream* out) {
    *out << "{text: \"" << content.text << "\", usedOCR: " << content.usedOCR
         << ", complete: " << content.complete << "}";
}

namespace {

class PDFTextReaderTest : public ::testing::Test {
protected:
    FileURL write(const PDFWriter& writer, const std::string& name = "doc.pdf") {
        std::string path = folder_ / name;
        writer.writeTo(path);
        return FileURL::fromPath(path);
    }
    FileURL writeBytes(const std::string& bytes, const std::string& name) {
        std::string path = folder_ / name;
        support::testing::writeFile(path, bytes);
        return FileURL::fromPath(path);
    }
    support::testing::TemporaryFolder folder_;
};

TEST_F(PDFTextReaderTest, JoinsTextPagesUntrimmedWithOneLineFeedAndNoMarkers) {
    const std::string lineC = "Umsatzsteuer-Identifikationsnummer DE123456789, Amtsgericht Musterstadt";
    auto url = write(PDFWriter().textLines({kLineA}).textLines({kLineB}).textLines({lineC}));
    auto content = PDFTextReader::read(url, 0);
    EXPECT_EQ(content, (PDFTextContent{kPageA + "\n" + kPageB + "\n" + lineC + "\n", false, true}));
}

// The count that decides whether a page is thin is of user-perceived
// characters in the trimmed text: neither bytes nor code points, and not
// the line feeds poppler adds.
TEST_F(PDFTextReaderTest, ThinPageThresholdCountsGraphemesOfTheTrimmedText) {
    auto repeat = [](const std::string& unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += unit;
        return text;
    };
    const std::string flag = "\U0001F1E9\U0001F1EA";  // one character of two code points
    struct Case {
        std::string label;
        std::string line;
        bool kept;
    } cases[] = {
        {"50 two-byte letters", repeat("ä", 50), true},
        {"49 two-byte letters (98 bytes)", repeat("ä", 49), false},
        {"50 letters with combining marks", repeat("a\u0308", 50), true},
        {"49 letters with combining marks (98 code points)", repeat("a\u0308", 49), false},
        {"48 letters and a flag", repeat("x", 48) + flag, false},
        {"49 letters and a flag", repeat("x", 49) + flag, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto url = write(PDFWriter().textLines({c.line}));
        auto content = PDFTextReader::read(url, 0);
        if (c.kept) {
            EXPECT_EQ(content, (PDFTextContent{c.line + "\n", false, true}));
        } else {
            EXPECT_EQ(content, (PDFTextContent{"", false, false}));
        }
    }
}

// The invoice patterns expect a label and its value on one line: the runs
// of one baseline make one line, single blanks apart however wide the gap
// (never padded with runs of blanks), in the order the page was drawn; a
// run on another baseline starts a line of its own.
TEST_F(PDFTextReaderTest, RunsOfOneBaselineMakeOneLineWithoutPadding) {
    auto url = write(PDFWriter().textPage({
        {72, 700, 12, "Rechnung"},
        {400, 700, 12, "Betrag"},
        {72, 680, 12, "Beratung und Einrichtung"},
        {480, 680, 12, "119,00 EUR"},
        {72, 600, 12, kLineA},
    }));
    EXPECT_EQ(PDFTextReader::read(url, 0).text,
              "Rechnung Betrag\nBeratung und Einrichtung 119,00 EUR\n" + kLineA + "\n");
}

TEST_F(PDFTextReaderTest, UnreadableAndLockedFilesAreTheFileFormatError) {
    std::string locked = testing::withUserPassword(PDFWriter().textLines({kLineA}).data(), "geheim");
    ::mkfifo((folder_ / "pipe.pdf").c_str(), 0600);
    ::mkdir((folder_ / "folder.pdf").c_str(), 0700);
    struct Case {
        std::string label;
        FileURL url;
    } cases[] = {
        {"password-protected", writeBytes(locked, "locked.pdf")},
        {"not a PDF", writeBytes("Hallo, ich bin eine Textdatei.\n", "notes.pdf")},
        {"damaged", writeBytes("%PDF-1.4\n1 0 obj\n<< /Type", "damaged.pdf")},
        {"missing", FileURL::fromPath(folder_ / "missing.pdf")},
        {"a FIFO (must not block)", FileURL::fromPath(folder_ / "pipe.pdf")},
        {"a folder", FileURL::fromPath(folder_ / "folder.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            PDFTextReader::read(c.url, 3);
            ADD_FAILURE() << "no error";
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadCorruptFile)) << error.domain() << error.code();
            EXPECT_EQ(error.underlying(), nullptr);
        }
    }
}

// The reading looks at a stop request before each page, so a document
// without pages is read even when a stop was requested; the reader, which
// kills its helper at once, gives up on it.
TEST_F(PDFTextReaderTest, ZeroPagesReadAsEmptyAndCompleteEvenWhenCancelled) {
    auto url = writeBytes(testing::zeroPagePDF(), "empty.pdf");
    std::stop_source stop;
    stop.request_stop();
    RecognizerSource source;
    const support::UniqueFd file(support::openCloexec(url.path().c_str(), O_RDONLY));
    EXPECT_EQ(PDFReadingEngine::read(file.get(), 3, source.options(stop.get_token())), (PDFTextContent{"", false, true}));
    EXPECT_EQ(PDFTextReader::read(url, 0), (PDFTextContent{"", false, true}));
    EXPECT_THROW(PDFTextReader::read(url, 3, source.options(stop.get_token())), support::CancellationError);
}

TEST_F(PDFTextReaderTest, StopRequestedBeforeTheCallThrowsCancellation) {
    auto url = write(PDFWriter().textLines({kLineA}));
    std::stop_source stop;
    stop.request_stop();
    RecognizerSource source;
    EXPECT_THROW(PDFTextReader::read(url, 0, source.options(stop.get_token())), support::CancellationError);
}

// A stop request is noticed between pages: the OCR already running ends,
// then the reading throws and returns nothing.
TEST_F(PDFTextReaderTest, StopDuringOCRTakesEffectBeforeTheNextPage) {
    auto url = write(PDFWriter().textLines({"Scan"}).textLines({kLineB}));
    std::stop_source stop;
    RecognizerSource source;
    source.recognizer->duringRecognition = [&] { stop.request_stop(); };
    EXPECT_THROW(PDFTextReader::read(url, 1, source.options(stop.get_token())), support::CancellationError);
    EXPECT_EQ(source.recognizer->images.size(), 1u);
}

TEST_F(PDFTextReaderTest, BudgetZeroOrNegativeLeavesThinPagesOutWithoutARecognizer) {
    auto url = write(PDFWriter().textLines({kLineA}).textLines({"Seite 2"}).textLines({kLineB}));
    for (int budget : {0, -1, -100}) {
        SCOPED_TRACE(budget);
        RecognizerSource source;
        EXPECT_EQ(PDFTextReader::read(url, budget, source.options()),
                  (PDFTextContent{kPageA + "\n" + kPageB, false, false}));
        EXPECT_EQ(source.made, 0);
    }
}

TEST_F(PDFTextReaderTest, NoRecognizerIsMadeWhenNoPageIsThin) {
    auto url = write(PDFWriter().textLines({kLineA}));
    RecognizerSource source;
    EXPECT_EQ(PDFTextReader::read(url, 10, source.options()), (PDFTextContent{kPageA, false, true}));
    EXPECT_EQ(source.made, 0);
}

TEST_F(PDFTextReaderTest, OCRResultsAreJoinedAndJudgedLineByLine) {
    auto url = write(PDFWriter().textLines({kLineA}).textLines({"kurz"}).textLines({kLineB}));
    struct Case {
        std::string label;
        std::vector<RecognizedLine> lines;
        std::string between;
        bool complete;
    } cases[] = {
        {"no lines: an empty line stands for the page", {}, "", false},
        {"all lines trusted", {{"Gesamtbetrag", 0.95f}, {"119,00 EUR", 0.8f}}, "Gesamtbetrag\n119,00 EUR", true},
        {"one line below 0.8 is kept", {{"Gesamtbetrag", 0.95f}, {"119,00 EUR", 0.79f}}, "Gesamtbetrag\n119,00 EUR", false},
        {"an empty line still counts as a line", {{"", 0.9f}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecognizerSource source;
        source.recognizer->answers = {c.lines};
        EXPECT_EQ(PDFTextReader::read(url, 1, source.options()),
                  (PDFTextContent{kPageA + "\n" + c.between + "\n" + kPageB, true, c.complete}));
        EXPECT_EQ(source.made, 1);
    }
}

TEST_F(PDFTextReaderTest, BudgetIsSpentOnTheFirstThinPagesInOrder) {
    PDFWriter writer;
    for (int page = 1; page <= 5; ++page) writer.textLines({"Blatt"});
    auto url = write(writer);
    RecognizerSource source;
    source.recognizer->answers = {{{"eins", 0.9f}}, {{"zwei", 0.9f}}, {{"drei", 0.9f}}, {{"vier", 0.9f}}, {{"fünf", 0.9f}}};
    EXPECT_EQ(PDFTextReader::read(url, 3, source.options()), (PDFTextContent{"eins\nzwei\ndrei", true, false}));
    EXPECT_EQ(source.made, 1);
    EXPECT_EQ(source.recognizer->images.size(), 3u);
}

TEST_F(PDFTextReaderTest, PageImagesFitTheRecognitionSizeInTheirOwnProportions) {
    auto url = write(PDFWriter()
                         .textLines({"A4 hoch"}, {595, 842})
                         .textLines({"A4 quer"}, {842, 595})
                         .textLines({"6 x 8 Zoll"}, {432, 576}));
    RecognizerSource source;
    PDFTextReader::read(url, 3, source.options());
    ASSERT_EQ(source.recognizer->images.size(), 3u);
    struct Expected {
        int width, height, dotsPerInch;
    } expected[] = {{1696, 2400, 205}, {1800, 1272, 154}, {1800, 2400, 300}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& image = source.recognizer->images[i];
        SCOPED_TRACE(i);
        EXPECT_NEAR(image.width, expected[i].width, 1);
        EXPECT_NEAR(image.height, expected[i].height, 1);
        EXPECT_EQ(image.dotsPerInch, expected[i].dotsPerInch);
        EXPECT_GE(image.bytesPerRow, image.width);
    }
}

TEST_F(PDFTextReaderTest, RecognizerFailureFailsTheWholeReading) {
    auto url = write(PDFWriter().textLines({kLineA}).textLines({"Scan"}));
    PDFTextReader::Options options;
    struct FailingRecognizer : TextRecognizer {
        std::vector<RecognizedLine> recognize(const PageImage&) override {
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
    };
    options.makeRecognizer = [] { return std::make_unique<FailingRecognizer>(); };
    try {
        PDFTextReader::read(url, 1, options);
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(kTextRecognitionDomain, 2));
    }
}

// The reader keeps no state: readings on several threads at once, with
// rendering for OCR, give what one reading alone gives.
TEST_F(PDFTextReaderTest, ParallelReadingsAgree) {
    auto url = write(PDFWriter().textLines({kLineA}).textLines({"Scan"}).textLines({kLineB}));
    RecognizerSource single;
    const PDFTextContent expected = PDFTextReader::read(url, 1, single.options());
    std::vector<std::future<bool>> readers;
    for (int thread = 0; thread < 4; ++thread)
        readers.push_back(std::async(std::launch::async, [&] {
            bool same = true;
            for (int round = 0; round < 5; ++round) {
                RecognizerSource source;
                same = same && PDFTextReader::read(url, 1, source.options()) == expected &&
                       source.recognizer->images.size() == 1;
            }
            return same;
        }));
    for (auto& reader : readers) EXPECT_TRUE(reader.get());
}

}  // namespace
}  // namespace document_workflow
