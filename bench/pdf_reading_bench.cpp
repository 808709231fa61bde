#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "document_workflow/pdf_reader_process.hpp"
#include "document_workflow/pdf_reading_engine.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

// The text layer of the real invoices in $VZ_FIXTURES/invoices, read three
// ways: by the reading engine in this process (no process start at all), as
// the application reads (through a reader helper that is kept from one
// document to the next), and through a fresh helper for every document. One
// iteration reads every invoice once.
namespace {

std::vector<std::string> invoices() {
    std::vector<std::string> files;
    const char* root = std::getenv("VZ_FIXTURES");
    const std::filesystem::path folder = std::filesystem::path(root != nullptr ? root : "") / "invoices";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void readEveryInvoice(benchmark::State& state, const std::function<std::size_t(const std::string&)>& read) {
    const std::vector<std::string> files = invoices();
    if (files.empty()) {
        state.SkipWithError("no invoices: set VZ_FIXTURES to the shared fixtures folder");
        return;
    }
    for (auto _ : state)
        for (const auto& file : files) benchmark::DoNotOptimize(read(file));
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(files.size()));
    state.counters["files"] = static_cast<double>(files.size());
}

std::size_t readHere(const std::string& file) {
    const support::UniqueFd fd(support::openCloexec(file.c_str(), O_RDONLY | O_NONBLOCK));
    return document_workflow::PDFReadingEngine::read(fd.get(), 0, {}).text.size();
}

std::size_t readThroughHelper(const std::string& file) {
    return document_workflow::PDFTextReader::read(support::FileURL::fromPath(file), 0).text.size();
}

void useHelpers(bool keep) {
    document_workflow::PDFReaderSetup setup;
    setup.program = PDF_READER_PATH;
    setup.keepHelpers = keep;
    document_workflow::PDFReaderProcesses::configure(setup);
}

void InProcess(benchmark::State& state) { readEveryInvoice(state, readHere); }

void KeptHelper(benchmark::State& state) {
    useHelpers(true);
    readEveryInvoice(state, readThroughHelper);
}

void HelperPerDocument(benchmark::State& state) {
    useHelpers(false);
    readEveryInvoice(state, readThroughHelper);
}

}  // namespace

BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeptHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HelperPerDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
