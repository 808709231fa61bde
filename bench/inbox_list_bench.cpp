// The inbox window's item list over 500 comparisons and 1,500 other items,
// with the real rows over a coordinator: building the list, and a reload
// that changes one item (rows updated, rows made, target checks started).
// Budget on the 2-core machine: a build after a reload under 200 ms; a
// reload that changes one item updates one row and starts at most one
// worker thread. The rows of the entries near the view are made with the
// list; the others only when they come near it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "document_library/library_item.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/inbox/inbox_item_list.hpp"
#include "ui/inbox/inbox_item_row.hpp"

namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using vaderuzuze::ui::InboxRowKind;

// Created on the first call and never deleted; each benchmark calls this before it makes a
// coordinator or a widget.
QApplication& application() {
    // QApplication keeps references to argc and argv, so they have to live as long as it does,
    // hence the statics.
    static int argc = 1;
    static char name[] = "inbox_list_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Qt picks its platform plugin while the application is constructed, so this must be set
        // first. Test mode likewise comes before any coordinator, so that standard paths already
        // point to the test locations.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Atomic because the checks run on worker threads. The started count only grows, so callers take
// differences; the peak is reset for each build.
std::atomic<int> checksStarted{0};
std::atomic<int> checksRunning{0};
std::atomic<int> checksPeak{0};

// Stands in for the standard check and returns its result unchanged, counting around it. The
// running count drops only after the check has returned, which is what drainChecks waits for.
std::optional<std::string> countedCheck(const vaderuzuze::ui::TargetCheckInput& input) {
    ++checksStarted;
    const int now = ++checksRunning;
    int peak = checksPeak.load();
    // A failed exchange reloads peak. If this thread holds 3 and another has just stored 4, the
    // reload gives 4 and the loop ends without lowering it.
    while (now > peak && !checksPeak.compare_exchange_weak(peak, now)) {
    }
    auto problem = vaderuzuze::ui::standardTargetCheck(input);
    --checksRunning;
    return problem;
}

// Every fourth item is a comparison: 250 ready (index 0, 8, 16) and 250 in review (4, 12, 20). The
// other 1,500 split evenly, 500 each waiting, completed and ignored.
std::vector<LibraryItem> makeItems() {
    std::vector<LibraryItem> items;
    const LibraryItemState others[] = {LibraryItemState::waiting, LibraryItemState::completed,
                                       LibraryItemState::ignored};
    for (int index = 0; index < 2000; ++index) {
        const bool comparison = index % 4 == 0;
        LibraryItem item(support::UUID::random(), std::nullopt,
                         support::FileURL::fromPath("/home/nutzer/Eingang/Rechnung " + std::to_string(10000 + index) +
                                                    ".pdf"),
                         "1:2:3:4:5:6:7", std::nullopt, "2024-03-05 - Lieferant " + std::to_string(index) + ".pdf",
                         support::FileURL::fromPath("/home/nutzer/Archiv/2024", true),
                         "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: Lieferant",
                         comparison ? (index % 8 == 0 ? LibraryItemState::ready : LibraryItemState::review)
                                    : others[index % 3]);
        if (item.state == LibraryItemState::completed) item.operationID = support::UUID::random();
        items.push_back(std::move(item));
    }
    return items;
}

// The factory holds the coordinator by reference, so the coordinator must be declared before the
// window and outlive it.
struct Window {
    explicit Window(vaderuzuze::InboxCoordinator& model) {
        vaderuzuze::ui::InboxRowFactory factory;
        factory.make = [&model](const LibraryItem& item, InboxRowKind kind, QWidget* parent) -> QWidget* {
            if (kind == InboxRowKind::comparison) {
                vaderuzuze::ui::FilingComparisonRowServices services;
                services.checkTarget = &countedCheck;
                return new vaderuzuze::ui::FilingComparisonRow(model, item, [] {}, services, parent);
            }
            return new vaderuzuze::ui::InboxItemRow(model, item, [] {}, [] {}, [] {}, {}, parent);
        };
        // The static casts rely on kind being the one the row was made with; a row of one kind
        // must never be updated as the other.
        factory.update = [](QWidget* row, InboxRowKind kind, const LibraryItem& item) {
            if (kind == InboxRowKind::comparison)
                static_cast<vaderuzuze::ui::FilingComparisonRow*>(row)->setItem(item);
            else
                static_cast<vaderuzuze::ui::InboxItemRow*>(row)->setItem(item);
        };
        auto* layout = new QVBoxLayout(&frame);
        // The frame owns the list as its Qt parent, so the raw pointer is valid exactly as long as
        // the window and needs no delete.
        list = new vaderuzuze::ui::InboxItemList(std::move(factory), &frame);
        layout->addWidget(list);
        // Sized and shown while still empty, so that the list already has a view when the items
        // arrive.
        frame.resize(900, 700);
        frame.show();
    }
    QWidget frame;
    vaderuzuze::ui::InboxItemList* list = nullptr;
};

// Lets the checks end, so that no thread outlives its row's coordinator.
void drainChecks() {
    while (checksRunning.load() > 0) QCoreApplication::processEvents();
    // The running count reaches zero before a check's result has been delivered. The extra rounds
    // handle those deliveries and whatever events they post in turn.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void BM_BuildTheListOfTwoThousandRows(benchmark::State& state) {
    application();
    vaderuzuze::InboxCoordinator model;
    const std::vector<LibraryItem> items = makeItems();
    for (auto _ : state) {
        Window window(model);
        // Reset per window, so that the peak covers this build alone.
        checksPeak = 0;
        QElapsedTimer clock;
        clock.start();
        window.list->show(items);
        const double made = static_cast<double>(clock.elapsed());
        // The rows near the view are made in the turns that follow.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        // Waiting for the checks is not part of the build and stays untimed. Constructing and
        // destroying the window do fall into the iteration time; showMs and nearViewMs leave them
        // out.
        state.PauseTiming();
        // Counters are assigned, not summed, so the report shows the values of the last iteration.
        state.counters["showMs"] = made;
        state.counters["nearViewMs"] = static_cast<double>(clock.elapsed()) - made;
        state.counters["rowsMade"] = window.list->rowsMade();
        state.counters["peakChecks"] = checksPeak.load();
        drainChecks();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildTheListOfTwoThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AReloadThatChangesOneItem(benchmark::State& state) {
    application();
    vaderuzuze::InboxCoordinator model;
    std::vector<LibraryItem> items = makeItems();
    Window window(model);
    window.list->show(items);
    // The first build's checks must be over before the loop, or they would be counted as checks of
    // the first reload.
    drainChecks();
    int round = 0;
    int made = 0;
    int checks = 0;
    for (auto _ : state) {
        // One comparison gets another name; every other item is reloaded as
        // an equal new value.
        items[0].proposedName = "2024-03-05 - Umbenannt " + std::to_string(++round) + ".pdf";
        // A separate copy, so unchanged items can be recognised only by their value, not by their
        // address.
        const std::vector<LibraryItem> reloaded = items;
        const int madeBefore = window.list->rowsMade();
        const int checksBefore = checksStarted.load();
        window.list->show(reloaded);
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        state.PauseTiming();
        // Drained before the counts are read, so that checks starting late still belong to this
        // reload.
        drainChecks();
        made += window.list->rowsMade() - madeBefore;
        checks += checksStarted.load() - checksBefore;
        state.ResumeTiming();
    }
    // The totals are divided by the iterations: 20 checks over 20 reloads are reported as 1.
    state.counters["rowsMadePerReload"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
    state.counters["checksPerReload"] = benchmark::Counter(checks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AReloadThatChangesOneItem)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
