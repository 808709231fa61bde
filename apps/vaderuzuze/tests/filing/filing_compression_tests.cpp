// A compressed filing through the compression seam, with a processor of
// the test that makes a real, smaller PDF with qpdf (the streams the test's
// PDFs carry uncompressed get compressed) and records what it was handed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_workflow_testing/pdf_writer.hpp"
#include "filing_fixture.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processing.hpp"
#include "media_compression/pdf_compression_processor.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/file_identity.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using media_compression::CompressedPDF;
using media_compression::PDFCompressionMode;
using media_compression::PDFCompressionSettings;
using support::FileURL;
using support::testing::readFile;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
// Leads the coordinator's status when a filing fails; the table of outcomes compares the whole
// status, so both of its failing rows depend on this exact wording.
const std::string kPrefix = "Ablage nicht abgeschlossen: ";

// keptOriginal and notSmaller write the same bytes and differ only in the flag on the result.
// missingTool throws before any output exists, and smaller is the one case that runs qpdf.
enum class Behaviour { smaller, keptOriginal, notSmaller, missingTool };

// A snapshot taken while the processor runs. The folder's mode has to be recorded then, because
// the working folder is expected to be gone once the filing has ended.
struct CompressionCall {
    std::string privateNamespace;
    FileURL source;
    PDFCompressionSettings settings;
    FileURL outputDirectory;
    // Zero means that lstat found nothing at the output folder's path.
    mode_t outputDirectoryMode = 0;
};

// The factory builds a new processor whenever it is called, so the records live in a vector shared
// with the fixture and outlast the processor that wrote them.
class RecordingProcessor final : public media_compression::PDFCompressionProcessing {
public:
    RecordingProcessor(Behaviour behaviour, std::shared_ptr<std::vector<CompressionCall>> calls, std::string space)
        : behaviour_(behaviour), calls_(std::move(calls)), namespace_(std::move(space)) {}

    // Records the call before acting on the behaviour, so that even a call ending in an exception
    // leaves its entry.
    CompressedPDF compressPDF(const FileURL& at, const PDFCompressionSettings& settings,
                              const FileURL& outputDirectory) override {
        const auto folder = support::lstatPath(outputDirectory.path());
        // The mask drops the file type and keeps the permission bits: a directory's 040700 is
        // recorded as 0700.
        calls_->push_back({namespace_, at, settings, outputDirectory,
                           folder ? static_cast<mode_t>(folder->st_mode & 07777) : 0});
        if (behaviour_ == Behaviour::missingTool)
            throw media_compression::PDFCompressionProcessorError::missingTool("ghostscript");
        // The output lies inside the folder the caller handed over, so removing that folder
        // removes the output too.
        const std::string output = outputDirectory.path() + "/" + support::UUID::random().text() + "-compressed.pdf";
        if (behaviour_ == Behaviour::smaller) {
            // std::system hands the text to a shell, so both paths are quoted; a blank in one
            // would otherwise split it into two arguments.
            const std::string command = "qpdf --compress-streams=y --object-streams=generate " +
                                        support::testing::shellQuoted(at.path()) + " " +
                                        support::testing::shellQuoted(output);
            // A fatal assertion cannot be used in a function that returns a value, so a failing
            // qpdf is only noted here, with its command. If it wrote no file, file_size below
            // throws.
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        } else {
            // A plain copy has exactly the input's size, the boundary case: equal must already
            // count as not smaller.
            fs::copy_file(at.path(), output);
        }
        // The size is read from the file just written, so the result agrees with the disk. The
        // keptOriginal flag is what lets a copy of equal size be accepted.
        return CompressedPDF(FileURL::fromPath(output), static_cast<std::int64_t>(fs::file_size(output)), 1,
                             settings.mode, "qpdf", behaviour_ == Behaviour::keptOriginal, "pdf", {}, {}, {});
    }

private:
    Behaviour behaviour_;
    std::shared_ptr<std::vector<CompressionCall>> calls_;
    std::string namespace_;
};

// An invoice with many lines of text in an uncompressed content stream.
std::string largeInvoice() {
    std::vector<std::string> lines = {"Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen",
                                      "Rechnungsdatum: 05.03.2024"};
    // Forty nearly identical lines give the stream enough repetition to shrink clearly; the tests
    // that expect a smaller file rest on this.
    for (int line = 0; line < 40; ++line)
        lines.push_back("Position " + std::to_string(line) + ": Dedicated Server AX41, Maerz 2024, 39,00 EUR");
    return document_workflow::testing::PDFWriter().textLines(lines).data();
}

class FilingCompressionTest : public testing::FilingTest {
protected:
    // Replaces the factory for the filings that follow. The lambda holds its own reference to the
    // vector, and a second call does not clear earlier records.
    void compressWith(Behaviour behaviour) {
        access.setCompressionProcessorFactory([behaviour, calls = calls](const std::string& space) {
            return std::make_unique<RecordingProcessor>(behaviour, calls, space);
        });
    }
    std::shared_ptr<std::vector<CompressionCall>> calls = std::make_shared<std::vector<CompressionCall>>();
};

// Copies into both folders must come from a single run of the engine, while the document keeps its
// place and its bytes.
TEST_F(FilingCompressionTest, TheEngineIsAskedAsFilingWantsAndItsCopyIsFiledWhileTheDocumentStays) {
    compressWith(Behaviour::smaller);
    const LibraryItem item = storeItem("a.pdf", largeInvoice());
    const std::string source = readFile(item.sourceURL.path());

    // The first flag leaves the document where it is; the move test passes false there.
    ASSERT_TRUE(file(item, kName, {folderA, folderB}, true, true)) << coordinator.status();
    // Two folders but one call: the output is made once and then filed twice. The check is fatal
    // because front() on an empty vector is undefined.
    ASSERT_EQ(calls->size(), 1u);
    const CompressionCall& call = calls->front();
    EXPECT_EQ(call.privateNamespace, library.compressionNamespace);
    EXPECT_EQ(call.source, item.sourceURL);
    EXPECT_EQ(call.settings, (PDFCompressionSettings{PDFCompressionMode::automatic, true, "_compressed"}));
    EXPECT_EQ(call.outputDirectory.deletingLastPathComponent().path(), temporary);
    // rfind with position 0 can only match at the start, so a result of 0 means the name begins
    // with this prefix.
    EXPECT_EQ(call.outputDirectory.lastPathComponent().rfind("vaderuzuze-filing-", 0), 0u);
    // The prefix is 18 characters long, so substr(18) leaves just the part that must parse as a
    // UUID.
    const auto uuid = support::UUID::parse(call.outputDirectory.lastPathComponent().substr(18));
    ASSERT_TRUE(uuid);
    // Writing the parsed value back must give the same characters, so the name uses the spelling
    // that text() produces and not merely one that parse accepts.
    EXPECT_EQ(uuid->text(), call.outputDirectory.lastPathComponent().substr(18));
    // Only the owner may list, enter or change the folder that holds the document's compressed
    // copy.
    EXPECT_EQ(call.outputDirectoryMode, 0700u);

    const std::string filed = readFile(folderA + "/" + kName);
    EXPECT_LT(filed.size(), source.size());
    EXPECT_EQ(filed.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(readFile(folderB + "/" + kName), filed);
    EXPECT_EQ(readFile(item.sourceURL.path()), source);
    EXPECT_TRUE(leftWorkingFolders().empty());
}

// In a move the last folder of the list takes the document itself, uncompressed; the folders
// before it get the compressed copy.
TEST_F(FilingCompressionTest, WithAMoveTheCopiesGetTheCompressedBytesAndTheLastFolderTheDocument) {
    compressWith(Behaviour::smaller);
    const LibraryItem item = storeItem("a.pdf", largeInvoice());
    const std::string source = readFile(item.sourceURL.path());
    // A rename keeps the inode and a copy gets a new one, so the number noted here tells the two
    // apart afterwards.
    const ino_t inode = support::lstatPath(item.sourceURL.path())->st_ino;

    ASSERT_TRUE(file(item, kName, {folderA, folderB}, false, true)) << coordinator.status();
    EXPECT_LT(readFile(folderA + "/" + kName).size(), source.size());
    EXPECT_EQ(readFile(folderB + "/" + kName), source);
    EXPECT_EQ(support::lstatPath(folderB + "/" + kName)->st_ino, inode);
    EXPECT_TRUE(leftWorkingFolders().empty());
}

// The rows show that equal bytes are filed when the engine says it kept the original, and refused
// when it presents them as a compressed result.
TEST_F(FilingCompressionTest, EachOtherOutcomeOfTheEngineEndsAsItShould) {
    const std::string generic =
        "Die Ablage konnte nicht abgeschlossen werden. Bitte Quelle und Ziel pr\u00FCfen und erneut versuchen.";
    const std::string unavailable = "Komprimierung ist derzeit nicht verf\u00FCgbar. Bitte ohne Komprimierung ablegen.";
    struct Case {
        const char* name;
        Behaviour behaviour;
        bool completes;
        std::string status;
    };
    const Case cases[] = {
        {"the original kept", Behaviour::keptOriginal, true, ""},
        {"an output that is not smaller", Behaviour::notSmaller, false, kPrefix + generic},
        {"a missing tool", Behaviour::missingTool, false, kPrefix + unavailable},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        compressWith(row.behaviour);
        const std::string name = "f" + std::to_string(index++) + ".pdf";
        // The trailing PDF comment carries the row's name, so no two rows store identical bytes in
        // the shared library.
        const LibraryItem item = storeItem(name, largeInvoice() + "%" + name + "\n");
        const std::string source = readFile(item.sourceURL.path());

        EXPECT_EQ(file(item, name, {folderA}, true, true), row.completes);
        if (row.completes) {
            EXPECT_EQ(readFile(folderA + "/" + name), source);
        } else {
            // The status is compared for failing rows only; the empty text in the completing row
            // is never looked at.
            EXPECT_EQ(coordinator.status(), row.status);
            EXPECT_FALSE(fs::exists(folderA + "/" + name));
            // After a failure the item is still ready, so it can be filed again, for instance
            // without compression.
            EXPECT_EQ(stored(item.id)->state, LibraryItemState::ready);
        }
        EXPECT_EQ(readFile(item.sourceURL.path()), source);
        EXPECT_TRUE(leftWorkingFolders().empty());
    }
}

// The real engine behind the seam, on a machine without usable tools
// (discovery always finds the built gs, so the toolchain is handed in with
// both tools missing): a born-digital document has no candidate, the
// engine keeps the original, and filing files the source's bytes without
// a word of error.
TEST_F(FilingCompressionTest, TheRealEngineWithoutToolsFilesTheOriginalsBytes) {
    // The engine's cache is led into the library's folder, so the search at the end sees what this
    // run left behind and nothing from the user's own cache.
    const std::string cache = library.folder / "cache";
    fs::create_directories(cache);
    const char* previousCache = std::getenv("XDG_CACHE_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. nullopt keeps
    // an unset variable apart from one set to an empty text.
    const std::optional<std::string> restore = previousCache ? std::optional<std::string>(previousCache) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    access.setCompressionProcessorFactory([](const std::string&) {
        return std::make_unique<media_compression::PDFCompressionProcessor>(
            media_compression::PDFCompressionToolchain::missing(std::nullopt),
            std::make_shared<media_compression::SystemPDFCompressionCommandRunner>());
    });
    const LibraryItem item = storeItem("a.pdf", largeInvoice());
    const std::string source = readFile(item.sourceURL.path());

    // The result is held back until the environment is restored: a fatal assertion returns at once
    // and would leave the changed variable to later tests.
    const bool filed = file(item, kName, {folderA, folderB}, true, true);
    if (restore)
        ::setenv("XDG_CACHE_HOME", restore->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(filed) << coordinator.status();
    EXPECT_EQ(readFile(folderA + "/" + kName), source);
    EXPECT_EQ(readFile(folderB + "/" + kName), source);
    EXPECT_EQ(readFile(item.sourceURL.path()), source);
    const auto after = stored(item.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, LibraryItemState::completed);
    // The reason lists the destinations in the order of the request, separated by a middle dot.
    EXPECT_EQ(after->reason, "Abgelegt: " + folderA + "/" + kName + " \u00B7 " + folderB + "/" + kName);
    EXPECT_TRUE(leftWorkingFolders().empty());
    // The engine's run folders are gone from its private root as well.
    for (const auto& entry : fs::recursive_directory_iterator(cache))
        EXPECT_EQ(entry.path().filename().string().rfind(".duzad-pdf-", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace vaderuzuze
