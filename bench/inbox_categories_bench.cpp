// One evaluation of the inbox window's selections and the sidebar's counts
// over a large library: 5,000 items in 50 watched folders (every fifth an
// archive), the inbox list with and without a search, the "all" list and
// the four counts. Budget: 50 ms per evaluation on the 2-core machine.
#include <benchmark/benchmark.h>

#include <QString>

#include <set>
#include <string>
#include <vector>

#include "coordinator/state/published_state.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "ui/inbox/inbox_categories.hpp"

namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;

// Each item carries the id of one of the roots, so the two vectors belong together and have to be
// published from the same Library.
struct Library {
    std::vector<LibraryRoot> roots;
    std::vector<LibraryItem> items;
};

// The folder number and the state both follow the item index, and 50 is a multiple of 5, so they
// are coupled: items 0, 5, 10 and so on land in folders 0, 5, 10, which are the archives, and are
// ready. All 1,000 archive items are therefore ready, and the other four states occur in inbox
// folders only.
Library makeLibrary() {
    Library library;
    for (int folder = 0; folder < 50; ++folder)
        library.roots.emplace_back(support::UUID::random(),
                                   support::FileURL::fromPath("/home/nutzer/Ordner " + std::to_string(folder), true),
                                   folder % 5 == 0 ? LibraryRootRole::archive : LibraryRootRole::inbox, true, false);
    const LibraryItemState states[] = {LibraryItemState::ready, LibraryItemState::review, LibraryItemState::waiting,
                                       LibraryItemState::completed, LibraryItemState::ignored};
    for (int index = 0; index < 5000; ++index) {
        // The reference stays valid because the roots are complete before this loop starts; only
        // the items vector grows here.
        const LibraryRoot& root = library.roots[static_cast<std::size_t>(index % 50)];
        // The file name spells its umlaut as u plus a combining mark. The proposed names repeat
        // after 28 * 97 = 2,716 items, so item 2,716 has the same one as item 0.
        library.items.emplace_back(support::UUID::random(), root.id,
                                   support::FileURL::fromPath(root.url.path() + "/Rechnung Nr. " +
                                                              std::to_string(index) + " Gebu\u0308hr.pdf"),
                                   "1:2:3:4:5:6:7", std::nullopt,
                                   "2024-03-" + std::to_string(index % 28 + 1) + " - Lieferant " +
                                       std::to_string(index % 97) + ".pdf",
                                   std::nullopt, "", states[index % 5]);
    }
    return library;
}

void BM_InboxWindowEvaluation(benchmark::State& state) {
    const Library library = makeLibrary();
    vaderuzuze::PublishedState published({}, "");
    published.setRoots(library.roots);
    published.setItems(library.items);
    // Upper case with a single-character umlaut, unlike the file names, so a plain byte comparison
    // would find nothing.
    const QString search = QStringLiteral("GEBÜHR");
    for (auto _ : state) {
        auto inbox = vaderuzuze::ui::categoryItems(vaderuzuze::ui::category::inbox, published.items(),
                                                   published.roots());
        auto found = vaderuzuze::ui::searched(inbox, search);
        auto all = vaderuzuze::ui::searched(
            vaderuzuze::ui::categoryItems(vaderuzuze::ui::category::all, published.items(), published.roots()),
            search);
        // Adding the four counts into one value lets a single DoNotOptimize keep all four calls
        // alive.
        const int counts = published.actionableCount() + published.waitingCount() +
                           published.unseenCompletedCount() + published.archiveReviewCount();
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(all);
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_InboxWindowEvaluation)->Unit(benchmark::kMillisecond);

}  // namespace
