// The main thread's share of one reload that publishes 2,000 archive hints
// (items of an archive folder waiting in ready or review): the publication
// of the reloaded items, with everything that answers it at once. Three
// windows: without the archive hints screen, with it hidden behind another
// category, and with it shown. Budget: a hidden screen costs no more than
// an absent one (it rebuilds only when it is shown again); the shown one
// is the reference for what a rebuild costs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "inbox_coordinator_testing.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "ui/connections/archive_review_view.hpp"

namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

constexpr int kHints = 2000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "archive_hints_bench";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: torn down among the static
    // destructors, after Qt's own, the application crashes.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::vector<LibraryRoot> archiveFolders() {
    std::vector<LibraryRoot> roots;
    for (int index = 0; index < 4; ++index)
        roots.emplace_back(support::UUID::random(),
                           support::FileURL::fromPath("/home/nutzer/Archiv " + std::to_string(index), true),
                           LibraryRootRole::archive, true, false);
    return roots;
}

// A reload's items: every hint a new value, as the library reads them.
std::vector<LibraryItem> hints(const std::vector<LibraryRoot>& roots, int round) {
    std::vector<LibraryItem> items;
    items.reserve(kHints);
    for (int index = 0; index < kHints; ++index) {
        const LibraryRoot& root = roots[static_cast<std::size_t>(index) % roots.size()];
        items.emplace_back(support::UUID::random(), root.id,
                           support::FileURL::fromPath(root.url.path() + "/Rechnung " + std::to_string(index) + ".pdf"),
                           "1:2:3:4:5:6:7", std::nullopt, "2023-12-01 - Lieferant " + std::to_string(index) + ".pdf",
                           std::nullopt, "Archivhinweis: Dateiname unklar " + std::to_string(round),
                           index % 2 == 0 ? LibraryItemState::ready : LibraryItemState::review);
    }
    return items;
}

enum class Screen { absent, hidden, shown };

void reloadWithTheScreen(benchmark::State& state, Screen screen) {
    application();
    vaderuzuze::InboxCoordinator model;
    vaderuzuze::InboxCoordinatorTesting access(model);
    const std::vector<LibraryRoot> roots = archiveFolders();
    access.setRoots(roots);

    // The window: another screen in front, and the hints screen behind it
    // (or not there at all, or in front).
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* front = new QWidget(&window);
    layout->addWidget(front);
    vaderuzuze::ui::ArchiveReviewView* hintsScreen = nullptr;
    if (screen != Screen::absent) {
        hintsScreen = new vaderuzuze::ui::ArchiveReviewView(model, {}, &window);
        layout->addWidget(hintsScreen);
        hintsScreen->setVisible(screen == Screen::shown);
    }
    window.resize(900, 700);
    window.show();
    QCoreApplication::processEvents();

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<LibraryItem> reloaded = hints(roots, ++round);
        state.ResumeTiming();
        access.setItems(std::move(reloaded));
        // What the publication posted for the next turns.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    state.counters["hints"] = kHints;
}

void BM_AReloadWithoutTheHintsScreen(benchmark::State& state) { reloadWithTheScreen(state, Screen::absent); }
void BM_AReloadWithTheHintsScreenHidden(benchmark::State& state) { reloadWithTheScreen(state, Screen::hidden); }
void BM_AReloadWithTheHintsScreenShown(benchmark::State& state) { reloadWithTheScreen(state, Screen::shown); }

BENCHMARK(BM_AReloadWithoutTheHintsScreen)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AReloadWithTheHintsScreenHidden)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AReloadWithTheHintsScreenShown)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
