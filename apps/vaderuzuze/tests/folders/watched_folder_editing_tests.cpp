// Saving and removing watched folders on a host of their own: the observer
// and the scan they end with are recorded instead of run.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/folders/watched_folder_editing.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator_records.hpp"
#include "library_fixture.hpp"
#include "operation_host_fake.hpp"
#include "support/sqlite.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRootRole;
using Events = std::vector<std::string>;

// One library with one stored inbox folder; `trigger` makes a kind of write
// fail through a second connection.
struct FolderScene {
    explicit FolderScene(const std::string& trigger) {
        library.store->saveRoot(root);
        if (trigger.empty()) return;
        support::Database database(library.folder / "Vaderuzuze/library.sqlite");
        database.write([&](support::Connection& connection) { connection.executeScript(trigger); });
    }

    testing::TemporaryLibrary library;
    testing::FakeOperationHost host{library.store};
    Events events;
    WatchedFolderEditing editing{host, library.store, [this] { events.push_back("re-aim"); },
                                 [this](bool keepAnswer) -> QCoro::Task<> {
                                     events.push_back(std::string(host.state.busy() ? "scan while busy" : "scan") +
                                                      (keepAnswer ? " behind the answer" : ""));
                                     co_return;
                                 }};
    document_library::LibraryRoot root = testing::makeRoot(library.folder / "Eingang", LibraryRootRole::inbox);
};

// Both operations end in the scan with the guard handed over (no finish
// step of their own, busy already clear); only a folder that was saved
// re-aims the observer, while a removal restarts watching on the others
// whatever became of it. The scan after a refusal leaves it standing.
TEST(WatchedFolderEditingTest, EachEditEndsInAScanAndOnlyAFailedSaveLeavesTheObserverAlone) {
    const std::string refuseInsert = "CREATE TRIGGER refuse_roots BEFORE INSERT ON library_roots "
                                     "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;";
    const std::string refuseDelete = "CREATE TRIGGER keep_roots BEFORE DELETE ON library_roots "
                                     "BEGIN SELECT RAISE(ABORT, 'Ordner gesperrt'); END;";
    enum class Edit { saveNew, remove };
    struct Case {
        const char* name;
        Edit edit;
        std::string trigger;
        Events events;
        bool statusChanged;
    };
    const Case cases[] = {
        {"saved", Edit::saveNew, "", {"re-aim", "scan"}, false},
        {"save refused", Edit::saveNew, refuseInsert, {"scan behind the answer"}, true},
        {"removed", Edit::remove, "", {"re-aim", "scan"}, false},
        {"removal refused", Edit::remove, refuseDelete, {"re-aim", "scan behind the answer"}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FolderScene scene(row.trigger);
        if (row.edit == Edit::saveNew)
            QCoro::waitFor(scene.editing.saveRoot(
                testing::makeRoot(scene.library.folder / "Neu", LibraryRootRole::inbox)));
        else
            QCoro::waitFor(scene.editing.removeRoot(scene.root));
        EXPECT_EQ(scene.events, row.events);
        EXPECT_EQ(scene.host.finishes, 0);
        EXPECT_FALSE(scene.host.state.busy());
        EXPECT_EQ(scene.host.state.status() != "vorher", row.statusChanged) << scene.host.state.status();
    }
}

TEST(WatchedFolderEditingTest, WhileTheHostIsBusyNeitherEditStoresOrScans) {
    FolderScene scene("");
    OperationSequence other(scene.host);
    ASSERT_TRUE(other);
    QCoro::waitFor(scene.editing.saveRoot(testing::makeRoot(scene.library.folder / "Neu", LibraryRootRole::inbox)));
    QCoro::waitFor(scene.editing.removeRoot(scene.root));
    EXPECT_TRUE(scene.events.empty());
    EXPECT_EQ(scene.library.store->roots().size(), 1u);
    EXPECT_TRUE(scene.host.state.busy());
}

}  // namespace
}  // namespace vaderuzuze
