// OCR with the real Tesseract engine and its installed language data, in
// the reader helper as the application runs it. These tests fail, never
// skip, when the German or English data is missing: the application cannot
// do without them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <optional>

#include "document_workflow/pdf_reader_process.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "document_workflow_testing/reader_setup.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::EndsWith;

const std::string kLineA = "Rechnung Nr. 2024-0042 der Beispiel GmbH in Musterstadt, Seite eins";
const std::string kLineB = "Zahlbar innerhalb von vierzehn Tagen ohne Abzug auf das Konto unten";

// A text page, a scanned page with German text, a text page.
support::FileURL writeMixedDocument(const support::testing::TemporaryFolder& folder) {
    std::string path = folder / "gemischt.pdf";
    testing::PDFWriter()
        .textLines({kLineA})
        .scannedPage({"Rechnungsdatum 05.03.2024", "Gesamtbetrag 119,00 EUR", "Vielen Dank für Ihren Einkauf"})
        .textLines({kLineB})
        .writeTo(path);
    return support::FileURL::fromPath(path);
}

int threadsOf(pid_t process) {
    std::string status = support::testing::readFile("/proc/" + std::to_string(process) + "/status");
    auto at = status.find("Threads:");
    std::string_view rest = std::string_view(status).substr(at + 8);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    int threads = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), threads);
    return threads;
}

// Everything the process has read from files and sockets so far.
long long bytesReadBy(pid_t process) {
    const std::string io = support::testing::readFile("/proc/" + std::to_string(process) + "/io");
    const auto at = io.find("rchar:");
    if (at == std::string::npos) return -1;
    return std::stoll(io.substr(at + 6));
}

std::string mapsOf(pid_t process) { return support::testing::readFile("/proc/" + std::to_string(process) + "/maps"); }

// The one reader helper kept after a reading.
pid_t keptHelper() {
    const auto helpers = testing::childProcesses();
    return helpers.size() == 1 ? *helpers.begin() : -1;
}

// Sets an environment variable for one scope, for this process and for the
// reader helpers it starts from now on.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
        PDFReaderProcesses::configure(PDFReaderProcesses::currentSetup());
    }
    ~ScopedEnvironment() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
        PDFReaderProcesses::configure(PDFReaderProcesses::currentSetup());
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The reader helper recognises the scan with the real engine; a reading
// that needs no OCR does not even load it, and the engine runs on the
// helper's one thread.
TEST(RealOCR, ScannedPageBetweenTextPagesIsRecognisedOnlyWithinTheBudget) {
    support::testing::TemporaryFolder folder;
    auto url = writeMixedDocument(folder);
    PDFReaderProcesses::configure(PDFReaderProcesses::currentSetup());

    auto withoutOCR = PDFTextReader::read(url, 0);
    EXPECT_EQ(withoutOCR.text, kLineA + "\n" + "\n" + kLineB + "\n");
    EXPECT_FALSE(withoutOCR.usedOCR);
    EXPECT_FALSE(withoutOCR.complete);
    const pid_t helper = keptHelper();
    ASSERT_GT(helper, 0);
    EXPECT_THAT(mapsOf(helper), ::testing::Not(HasSubstr("libtesseract")));

    auto withOCR = PDFTextReader::read(url, 1);
    EXPECT_TRUE(withOCR.usedOCR);
    EXPECT_THAT(withOCR.text, StartsWith(kLineA + "\n\n"));
    EXPECT_THAT(withOCR.text, EndsWith("\n" + kLineB + "\n"));
    EXPECT_THAT(withOCR.text, HasSubstr("Rechnungsdatum"));
    EXPECT_THAT(withOCR.text, HasSubstr("Vielen Dank"));

    // The same helper read both; no OpenMP workers were started beside it.
    ASSERT_EQ(keptHelper(), helper);
    EXPECT_THAT(mapsOf(helper), HasSubstr("libtesseract"));
    EXPECT_EQ(threadsOf(helper), 1);

    // The helper keeps its engine: the next scan is read without loading
    // the language data again, the bulk of what the first one read.
    const long long readForFirstScan = bytesReadBy(helper);
    const auto again = PDFTextReader::read(url, 1);
    EXPECT_EQ(again.text, withOCR.text);
    ASSERT_EQ(keptHelper(), helper);
    EXPECT_LT(bytesReadBy(helper) - readForFirstScan, readForFirstScan / 2);
    // Nothing of it runs in this process.
    EXPECT_THAT(support::testing::readFile("/proc/self/maps"), ::testing::Not(HasSubstr("libtesseract")));
}

// Without language data the engine cannot start. Budget-0 readings never
// start it, so they still work; a reading that needs OCR fails as a whole.
TEST(RealOCR, MissingLanguageDataFailsOnlyReadingsThatNeedOCR) {
    support::testing::TemporaryFolder folder;
    support::testing::TemporaryFolder emptyData;
    auto url = writeMixedDocument(folder);
    ScopedEnvironment tessdata("TESSDATA_PREFIX", emptyData.path());

    EXPECT_EQ(PDFTextReader::read(url, 0).text, kLineA + "\n" + "\n" + kLineB + "\n");
    try {
        PDFTextReader::read(url, 1);
        ADD_FAILURE() << "no error";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.reason(), TextRecognitionError::Code::languageDataUnavailable);
    }
}

}  // namespace
}  // namespace document_workflow
