// Which items are archive hints, and how many: the state and the folder's
// role decide, the folder's switch does not.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator_records.hpp"
#include "inbox_coordinator_testing.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRootRole;
using support::UUID;
using testing::makeItem;
using testing::makeRoot;

// The removed case carries an id that no known root has, while none carries no id at all. The two
// are kept apart because an item can lose its folder in either way.
enum class Folder { none, removed, archive, disabledArchive, inbox };

// One row of the table. hint is the expected answer for the single item and also feeds the
// expected total.
struct Case {
    LibraryItemState state;
    Folder folder;
    bool hint;
};

TEST(ArchiveReview, TheStateAndTheFoldersRoleDecideAndTheSwitchPlaysNoPart) {
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access(coordinator);
    auto archive = makeRoot("/home/nutzer/Archiv", LibraryRootRole::archive);
    auto disabledArchive = makeRoot("/home/nutzer/Altbestand", LibraryRootRole::archive);
    disabledArchive.enabled = false;
    auto inbox = makeRoot("/home/nutzer/Eingang", LibraryRootRole::inbox);
    access.setRoots({inbox, archive, disabledArchive});

    // Turns a folder case into the root id an item carries. A fresh random id stands for a removed
    // folder, since it matches none of the three roots set above.
    auto rootOf = [&](Folder folder) -> std::optional<UUID> {
        switch (folder) {
            case Folder::none: return std::nullopt;
            case Folder::removed: return UUID::random();
            case Folder::archive: return archive.id;
            case Folder::disabledArchive: return disabledArchive.id;
            case Folder::inbox: return inbox.id;
        }
        return std::nullopt;
    };
    std::vector<Case> cases;
    for (const auto state : {LibraryItemState::waiting, LibraryItemState::review, LibraryItemState::ready,
                             LibraryItemState::ignored, LibraryItemState::completed}) {
        const bool waitsForUser = state == LibraryItemState::ready || state == LibraryItemState::review;
        // Five states times five folder cases make 25 rows. Two states and two archive folders
        // give 2 * 2 = 4 hints.
        for (const auto folder :
             {Folder::none, Folder::removed, Folder::archive, Folder::disabledArchive, Folder::inbox})
            cases.push_back({state, folder,
                             waitsForUser && (folder == Folder::archive || folder == Folder::disabledArchive)});
    }

    std::vector<LibraryItem> items;
    int hints = 0;
    // Pushes exactly one item per case, so that items[index] and cases[index] belong together in
    // the check below.
    for (const Case& each : cases) {
        items.push_back(makeItem(each.state, rootOf(each.folder)));
        if (each.hint) ++hints;
    }
    access.setItems(items);
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(coordinator.isArchiveReview(items[index]), cases[index].hint)
            << "state " << document_library::rawValue(cases[index].state) << ", folder case "
            << static_cast<int>(cases[index].folder);
    // Pins the table itself: if it expected no hints, a count of zero would pass the next check
    // unnoticed.
    EXPECT_EQ(hints, 4);
    EXPECT_EQ(coordinator.archiveReviewCount(), hints);

    // Removing the disabled folder takes its two hints away, and says so.
    QSignalSpy changed(&coordinator, &InboxCoordinator::archiveReviewCountChanged);
    // The items keep the dropped root's id and now stand like the removed case, which leaves 4 - 2
    // = 2 hints.
    access.setRoots({inbox, archive});
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(coordinator.archiveReviewCount(), 2);
}

}  // namespace
}  // namespace vaderuzuze
