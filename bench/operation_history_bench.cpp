// The operation history screen's first paint over a large library: 10,000
// filing operations of 3 steps each and 5,000 rename entries (2,500
// operations of two). One iteration builds the screen, runs its load (the
// coordinator's snapshot on the worker) and paints it once. bench/run
// holds the figure against sqlite3 reading the same rows.
//
// The library is written once into the folder VZ_HISTORY_BENCH_LIBRARY
// names (default: a folder under the system's temporary folder), through
// the store's own API.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/history/operation_history_view.hpp"

namespace {

using document_library::FilingOperation;
using document_library::FilingOperationState;
using document_library::FilingOperationStep;
using document_library::FilingStepKind;
using document_library::FilingStepState;

constexpr int kOperations = 10'000;
constexpr int kRenameEntries = 5'000;

class NoDesktop final : public vaderuzuze::ui::DesktopServices {
public:
    bool open(const support::FileURL&) override { return true; }
    bool reveal(const support::FileURL&) override { return true; }
};

std::string libraryFolder() {
    if (const char* folder = std::getenv("VZ_HISTORY_BENCH_LIBRARY")) return folder;
    return (std::filesystem::temp_directory_path() / "vaderuzuze-history-bench").string();
}

std::shared_ptr<document_library::DocumentLibraryStore> openLibrary() {
    const std::string folder = libraryFolder();
    const bool exists = std::filesystem::exists(folder + "/library.sqlite");
    std::filesystem::create_directories(folder);
    auto store = std::make_shared<document_library::DocumentLibraryStore>(
        support::FileURL::fromPath(folder + "/library.sqlite"));
    if (exists) return store;
    const FilingOperationState states[] = {FilingOperationState::completed, FilingOperationState::failed,
                                           FilingOperationState::undone, FilingOperationState::blocked};
    for (int index = 0; index < kOperations; ++index) {
        const support::UUID id = support::UUID::random();
        const auto source = support::FileURL::fromPath("/home/nutzer/Eingang/Rechnung " + std::to_string(index) + ".pdf");
        const support::Date at{1000.0 + index};
        store->saveFilingOperation(FilingOperation(id, "document-filing", states[index % 4], source, "00", false, 3, at,
                                                   at, std::nullopt));
        for (int step = 0; step < 3; ++step)
            store->saveFilingStep(FilingOperationStep(
                support::UUID::random(), id, step, step == 2 ? FilingStepKind::move : FilingStepKind::copy, source,
                support::FileURL::fromPath("/home/nutzer/Ablage " + std::to_string(step) + "/Rechnung " +
                                           std::to_string(index) + ".pdf"),
                "00", FilingStepState::completed, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, at, at));
    }
    support::UUID operation = support::UUID::random();
    for (int index = 0; index < kRenameEntries; ++index) {
        if (index % 2 == 0) operation = support::UUID::random();
        file_renaming::RenameJournalEntry entry;
        entry.id = support::UUID::random();
        entry.sourceURL = support::FileURL::fromPath("/home/nutzer/Eingang/scan" + std::to_string(index) + ".pdf");
        entry.destinationURL = support::FileURL::fromPath("/home/nutzer/Eingang/Rechnung " + std::to_string(index) + ".pdf");
        entry.fingerprint = {1, "00", "1:2"};
        entry.state = file_renaming::RenameJournalState::completed;
        entry.completedAt = support::Date{500.0 + index};
        entry.operationID = operation;
        store->journal().append(entry);
    }
    return store;
}

vaderuzuze::InboxCoordinator& benchCoordinator() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "operation_history_bench";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process on purpose: torn down among the static
    // destructors, after Qt's own, the application and coordinator crash.
    static auto* application = new QApplication(argc, argv);
    static auto* coordinator = new vaderuzuze::InboxCoordinator(
        openLibrary(), std::vector<support::FileURL>{}, "Vaderuzuze-Bench-" + support::UUID::random().text());
    (void)application;
    return *coordinator;
}

// The coordinator's snapshot alone, the part of the first paint that reads
// the library.
void BM_OperationHistorySnapshot(benchmark::State& state) {
    vaderuzuze::InboxCoordinator& coordinator = benchCoordinator();
    std::size_t records = 0;
    for (auto _ : state) {
        auto snapshot = coordinator.operationHistorySnapshot();
        records = QCoro::waitFor(snapshot).size();
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_OperationHistorySnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OperationHistoryFirstPaint(benchmark::State& state) {
    vaderuzuze::InboxCoordinator& coordinator = benchCoordinator();
    auto desktop = std::make_shared<NoDesktop>();
    std::size_t records = 0;
    for (auto _ : state) {
        vaderuzuze::ui::OperationHistoryView view(coordinator, desktop);
        view.resize(1280, 800);
        QCoro::waitFor(view.load());
        const QImage painted = view.grab().toImage();
        benchmark::DoNotOptimize(painted.constBits());
        records = view.records().size();
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_OperationHistoryFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
