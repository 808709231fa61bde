// The document inspector's two costs a user waits for. The preview's first
// page: a new preview opened on a PDF and drawn fitted into its 300 x 420
// frame, off the main thread, until the picture is there. A save: the
// prepared copy of a large document saved into a new folder, which hashes
// the original, the copy and the saved file and copies once. bench/run
// holds them against pdftoppm at the same resolution and against cp with
// three sha256sum runs.
//
// VZ_INSPECTOR_BENCH_PDF names the PDF to preview; VZ_INSPECTOR_BENCH_FOLDER
// a folder holding "large.pdf", into which the saves are written.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "media_compression/compressed_pdf.hpp"
#include "media_compression/pdf_compression_processing.hpp"
#include "support/file_url.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/inspector/pdf_preview.hpp"
#include "ui/inspector/workspace_model.hpp"

namespace {

void application() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "inspector_bench";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: torn down among the static
    // destructors, after Qt's own, the application crashes.
    static auto* made = new QApplication(argc, argv);
    (void)made;
}

template <typename Condition>
void runEventsUntil(Condition condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class NoDesktop final : public vaderuzuze::ui::DesktopServices {
public:
    bool open(const support::FileURL&) override { return true; }
    bool reveal(const support::FileURL&) override { return true; }
};

// Keeps the original: its copy in the work folder is the prepared file.
class CopyingProcessor final : public media_compression::PDFCompressionProcessing {
public:
    media_compression::CompressedPDF compressPDF(const support::FileURL& at,
                                                 const media_compression::PDFCompressionSettings& settings,
                                                 const support::FileURL& outputDirectory) override {
        const std::string output = outputDirectory.path() + "/kept-compressed.pdf";
        std::filesystem::copy_file(at.path(), output);
        return media_compression::CompressedPDF(support::FileURL::fromPath(output),
                                                static_cast<std::int64_t>(std::filesystem::file_size(output)), 1,
                                                settings.mode, "kept", true, "pdf", {}, {}, {});
    }
};

void BM_PreviewFirstPage(benchmark::State& state) {
    application();
    const auto file = support::FileURL::fromPath(setting("VZ_INSPECTOR_BENCH_PDF"));
    for (auto _ : state) {
        vaderuzuze::ui::PDFPreview preview(file);
        runEventsUntil([&preview] { return !preview.working(); });
        if (preview.picture().isNull()) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(preview.picture().bits());
    }
}

void BM_SaveLargeCopy(benchmark::State& state) {
    application();
    const std::string folder = setting("VZ_INSPECTOR_BENCH_FOLDER");
    const auto source = support::FileURL::fromPath(folder + "/large.pdf");
    int saves = 0;
    vaderuzuze::ui::WorkspaceServices services;
    services.makeProcessor = [](const std::string&) { return std::make_unique<CopyingProcessor>(); };
    services.chooseFolder = [&folder, &saves](QWidget*, const vaderuzuze::ui::FolderPanel&) {
        const std::string target = folder + "/saved-" + std::to_string(++saves);
        std::filesystem::create_directories(target);
        return std::optional(support::FileURL::fromPath(target, true));
    };
    services.desktop = std::make_shared<NoDesktop>();
    auto model = std::make_shared<vaderuzuze::ui::WorkspaceModel>(
        std::nullopt, vaderuzuze::ui::WorkspaceModel::JournalWriter{}, services);
    model->setDocuments({document_workflow::DocumentRecord{
        source, static_cast<std::int64_t>(std::filesystem::file_size(source.path())),
        document_workflow::DocumentScan::hash(source), std::nullopt, 0}});
    model->setSelection(source);
    model->selectionChanged();
    model->prepare();
    runEventsUntil([&model] { return !model->busy(); });
    if (!model->prepared()) state.SkipWithError(model->status().toStdString().c_str());
    for (auto _ : state) {
        model->save();
        runEventsUntil([&model] { return !model->busy(); });
        state.PauseTiming();
        if (!model->status().startsWith(QStringLiteral("Kopie gespeichert: ")))
            state.SkipWithError(model->status().toStdString().c_str());
        std::filesystem::remove_all(folder + "/saved-" + std::to_string(saves));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_PreviewFirstPage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SaveLargeCopy)->Unit(benchmark::kMillisecond)->Iterations(5);
