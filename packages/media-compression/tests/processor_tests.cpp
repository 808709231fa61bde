// The engine's public entry: how each initializer configures the pipeline,
// discovery once per processor, the document facts, and both compression
// calls giving the same result.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer_fixtures.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_processor.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "publication_fixture.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

// The real runner, with every command it is asked to run written down.
class CountingRunner final : public PDFCompressionCommandRunning {
public:
    // Notes the command before it runs, so a command whose run throws is still counted.
    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override {
        {
            // The inner block gives the lock back before the real tool starts. Held across the
            // run, it would make commands() and a second run() wait until that tool has ended.
            const std::lock_guard lock(mutex_);
            commands_.push_back(command.arguments);
        }
        return SystemPDFCompressionCommandRunner().run(command);
    }
    // Hands out a copy made under the lock, so a list taken earlier stays as it was while later
    // runs append. The discovery test relies on this when it compares its first list with a later
    // one.
    std::vector<std::vector<std::string>> commands() const {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // Both members are mutable because run() is const in the interface and still has to lock and
    // append.
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> commands_;
};

const PDFCompressionSettings kFilingSettings{PDFCompressionMode::automatic, true, "_compressed"};

// Spells the path out by hand instead of asking the root resolution, so a changed layout fails the
// test. A cache folder at /tmp/x gives /tmp/x/Vaderuzuze/TemporaryItems.
std::string privateContainer(const testing::ScopedCacheFolder& cache) {
    return cache.path() + "/Vaderuzuze/TemporaryItems";
}

TEST(PDFCompressionProcessor, EveryInitializerConfiguresThePipelineTheSameWay) {
    const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
    auto given = PDFCompressionToolchain::missing(support::FileURL::fromPath("/opt/homebrew/bin/brew"));
    // The version marks this toolchain, so the comparison after the loop can tell it from one the
    // processor put together itself.
    given.ghostscript.version = "10.08.0";
    struct Row {
        std::string name;
        PDFCompressionProcessor processor;
        std::optional<std::string> rootNamespace;
    };
    // The order matters: the checks after the loop pick rows by index, 0 and 1 for the discovered
    // toolchains and 2 for the given one.
    const std::vector<Row> rows = {
        {"runner", PDFCompressionProcessor(runner), std::nullopt},
        {"runner and namespace", PDFCompressionProcessor(runner, "Vaderuzuze-PDFCompression-v1"),
         "Vaderuzuze-PDFCompression-v1"},
        {"toolchain and runner", PDFCompressionProcessor(given, runner), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PDFCompressionPipeline& pipeline = row.processor.pipeline();
        EXPECT_TRUE(pipeline.requiresToolRevalidation);
        // Compares shared pointers, so the pipeline must hold this very runner and not an equal
        // one.
        EXPECT_EQ(pipeline.runner, runner);
        // An unset hook converts to false. This check and the ones like it below prove that no
        // initializer installs a hook or an override.
        EXPECT_FALSE(pipeline.structuralValidator.onTraversal);
        EXPECT_FALSE(pipeline.structuralValidator.onPageTraversal);
        EXPECT_FALSE(pipeline.validationOverride);
        EXPECT_EQ(pipeline.privateRootNamespace, row.rootNamespace);
        // 16 × 1024³ bytes, that is 16 GiB.
        EXPECT_EQ(pipeline.maximumRetainedBytes, std::int64_t{17'179'869'184});
        EXPECT_FALSE(pipeline.onSnapshotCopyStart);
        EXPECT_FALSE(pipeline.beforeKeepOriginalFallback);
        EXPECT_FALSE(pipeline.beforeOutputPromotion);
        EXPECT_FALSE(pipeline.onPublicationCopyStart);
    }
    EXPECT_EQ(rows[2].processor.pipeline().toolchain, given);
    // Both processors searched for tools on the same machine, so the namespace must make no
    // difference to what they found.
    EXPECT_EQ(rows[0].processor.pipeline().toolchain, rows[1].processor.pipeline().toolchain);
}

TEST(PDFCompressionProcessor, ToolsAreDiscoveredOncePerProcessorNotPerCompression) {
    testing::ScopedCacheFolder cache;
    const support::testing::TemporaryFolder folder;
    // This document is kept as it is because of its attachment, so a compression of it needs no
    // tool. Any further command in the runner's list would therefore be a repeated probe.
    support::testing::writeFile(folder / "Anhang.pdf", testing::unverifiableAttachmentDocument());
    const auto runner = std::make_shared<CountingRunner>();

    PDFCompressionProcessor processor(runner, "Vaderuzuze-PDFCompression-v1");
    const auto probes = runner->commands();
    // Stops here on an empty list, since both later comparisons would then hold without showing
    // anything: 0 commands equal 0, and 2 × 0 is 0 as well.
    ASSERT_FALSE(probes.empty()) << "discovery probed no tool";
    // The first round catches a search put off until the first compression, the second one a
    // search repeated on reuse.
    for (int run = 0; run < 2; ++run) {
        const auto result =
            processor.compressPDF(support::FileURL::fromPath(folder / "Anhang.pdf"), kFilingSettings,
                                  support::FileURL::fromPath(folder / "Ausgabe", true));
        EXPECT_EQ(result.usedStrategy(), "Original kept: embeddedFiles");
    }
    EXPECT_EQ(runner->commands(), probes) << "a compression ran a probe or a tool";

    // Shares the runner, so its probes are added to the same list: with 4 probes from the first
    // processor the list must hold 8. What one processor found is not handed to the next.
    const PDFCompressionProcessor another(runner);
    EXPECT_EQ(runner->commands().size(), 2 * probes.size());
}

TEST(PDFCompressionProcessor, TheWorkspaceRootIsNamedByTheInitializer) {
    const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
    struct Row {
        std::string name;
        PDFCompressionProcessor processor;
        std::string root;
        std::string absent;
    };
    // Each row's absent folder is the root of the other row, so a processor using the wrong name
    // fails both checks.
    const std::vector<Row> rows = {
        {"runner", PDFCompressionProcessor(runner), "Duzad-PDFCompression-v2", "Vaderuzuze-PDFCompression-v1"},
        {"namespace", PDFCompressionProcessor(runner, "Vaderuzuze-PDFCompression-v1"), "Vaderuzuze-PDFCompression-v1",
         "Duzad-PDFCompression-v2"},
    };
    // Taken by value, since the rows are const and compressPDF gets a processor it may change.
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        // A new cache folder for each row: in a shared one the first row's root would still be
        // there when the second row checks that it is absent. The processors were built before
        // this redirection, so the root has to be resolved during the compression.
        testing::ScopedCacheFolder cache;
        const support::testing::TemporaryFolder folder;
        support::testing::writeFile(folder / "Anhang.pdf", testing::unverifiableAttachmentDocument());
        const auto result = row.processor.compressPDF(support::FileURL::fromPath(folder / "Anhang.pdf"),
                                                      kFilingSettings,
                                                      support::FileURL::fromPath(folder / "Ausgabe", true));
        EXPECT_TRUE(result.keptOriginal());
        EXPECT_TRUE(std::filesystem::is_directory(privateContainer(cache) + "/" + row.root));
        EXPECT_FALSE(std::filesystem::exists(privateContainer(cache) + "/" + row.absent));
        // The root itself stays for later runs; only the run's own folder in it has to be gone.
        EXPECT_TRUE(testing::runFoldersIn(privateContainer(cache) + "/" + row.root).empty());
    }
}

TEST(PDFCompressionProcessor, InfoGivesSizeAndPageCountOrFailedToReadPDF) {
    const support::testing::TemporaryFolder folder;
    const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
    const PDFCompressionProcessor processor(PDFCompressionToolchain::missing(std::nullopt), runner);

    document_workflow::testing::PDFWriter()
        .textLines({"Rechnung 4711"})
        .textLines({"Seite 2"})
        .scannedPage({"Seite 3"}, 72)
        .writeTo(folder / "Rechnung.pdf");
    const PDFInfo info = processor.info(support::FileURL::fromPath(folder / "Rechnung.pdf"));
    // The size is taken from the disk, as the writer's output has no fixed length. The parentheses
    // around PDFInfo keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(info, (PDFInfo{static_cast<std::int64_t>(std::filesystem::file_size(folder / "Rechnung.pdf")), 3}));

    support::testing::writeFile(folder / "Notiz.pdf", "Rechnung 4711, Betrag 119,00 EUR\n");
    // Three kinds of unreadable input with one expected error: a file that is text despite its
    // name, a path with no file, and a folder.
    for (const std::string& path : {folder / "Notiz.pdf", folder / "fehlt.pdf", folder.path()}) {
        SCOPED_TRACE(path);
        const auto failure = testing::processorFailure([&] { (void)processor.info(support::FileURL::fromPath(path)); });
        EXPECT_EQ(failure, PDFCompressionProcessorError::Case::failedToReadPDF);
        // processorFailure returns only the case, so a second call fetches the text. If info did
        // not throw, the check above would already have failed.
        try {
            (void)processor.info(support::FileURL::fromPath(path));
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorDescription(), "PDF could not be read.");
        }
    }
}

TEST(PDFCompressionProcessor, BothCompressionCallsGiveTheSameResult) {
    testing::ScopedCacheFolder cache;
    const support::testing::TemporaryFolder folder;
    // Two copies of one scan: the process-wide candidate cache knows a
    // source by its path, so the second call cannot reuse the first one's
    // candidate and both run the same way.
    document_workflow::testing::PDFWriter()
        .scannedPage({"Rechnung 4711", "Betrag 119,00 EUR"}, 150)
        .scannedPage({"Seite 2"}, 150)
        .writeTo(folder / "Scan.pdf");
    std::filesystem::copy_file(folder / "Scan.pdf", folder / "Kopie.pdf");
    const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
    // With a toolchain given as missing, the outcome does not hang on which tools the machine has.
    PDFCompressionProcessor processor(PDFCompressionToolchain::missing(std::nullopt), runner);

    const CompressedPDF plain = processor.compressPDF(support::FileURL::fromPath(folder / "Scan.pdf"), kFilingSettings,
                                                      support::FileURL::fromPath(folder / "eins", true));
    std::vector<PDFCompressionProgressPhase> phases;
    const CompressedPDF observed = processor.compressPDF(
        support::FileURL::fromPath(folder / "Kopie.pdf"), kFilingSettings,
        support::FileURL::fromPath(folder / "zwei", true), nullptr,
        [&](PDFCompressionProgressPhase phase) { phases.push_back(phase); });

    // Two kept originals would agree on nearly everything: the scan must
    // really be compressed for the comparison to show anything.
    EXPECT_FALSE(plain.keptOriginal()) << ::testing::PrintToString(plain.diagnostics());
    EXPECT_EQ(observed.usedStrategy(), plain.usedStrategy());
    EXPECT_EQ(observed.keptOriginal(), plain.keptOriginal());
    EXPECT_EQ(observed.sizeBytes(), plain.sizeBytes());
    EXPECT_EQ(observed.pageCount(), plain.pageCount());
    EXPECT_EQ(observed.mode(), plain.mode());
    EXPECT_EQ(observed.diagnostics(), plain.diagnostics());
    // The sources differ in path but not in bytes, so equal digests mean that neither the path nor
    // the progress callback gets into the output.
    EXPECT_EQ(observed.outputRevision().contentDigest, plain.outputRevision().contentDigest);
    EXPECT_EQ(observed.sourceRevision().contentDigest, plain.sourceRevision().contentDigest);
    EXPECT_EQ(observed.sourceRevision().size, plain.sourceRevision().size);
    EXPECT_EQ(observed.fileURL().deletingLastPathComponent().lastPathComponent(), "zwei");
    // Hashes the second call's file on disk against the digest the first call reported, which ties
    // the reported revisions to real bytes.
    EXPECT_EQ(support::testing::sha256sumOf(observed.fileURL().path()), plain.outputRevision().contentDigest);
    // Must stop on an empty list, because front() and back() of an empty vector are undefined.
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), PDFCompressionProgressPhase::analyzing);
    EXPECT_EQ(phases.back(), PDFCompressionProgressPhase::done);
}

}  // namespace
}  // namespace media_compression
