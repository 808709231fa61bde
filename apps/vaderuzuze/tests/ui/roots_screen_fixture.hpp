#pragma once
// A real coordinator over a real library, with watched folders that exist
// on disk, and a folder panel that answers from a script.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/widgets/folder_chooser.hpp"

namespace vaderuzuze::testing {

// Plays the user in front of the folder panel: each opening takes the next
// answer (nothing left: the user cancels).
class ScriptedPanel {
public:
    void answer(std::optional<support::FileURL> folder) { answers_.push_back(std::move(folder)); }
    const std::vector<ui::FolderPanel>& opened() const { return opened_; }
    bool answeredAll() const { return answers_.empty(); }

    ui::FolderChooser chooser() {
        return [this](QWidget*, const ui::FolderPanel& panel) -> std::optional<support::FileURL> {
            opened_.push_back(panel);
            if (answers_.empty()) return std::nullopt;
            std::optional<support::FileURL> next = answers_.front();
            answers_.pop_front();
            return next;
        };
    }

private:
    std::deque<std::optional<support::FileURL>> answers_;
    std::vector<ui::FolderPanel> opened_;
};

class RootsScreenTest : public ::testing::Test {
protected:
    using LibraryRoot = document_library::LibraryRoot;
    using LibraryRootRole = document_library::LibraryRootRole;

    // A folder on disk, watched with the defaults of a newly added folder
    // and then changed by `edit`, as the coordinator publishes it.
    LibraryRoot watch(const std::string& name, LibraryRootRole role,
                      const std::function<void(LibraryRoot&)>& edit = {}) {
        std::filesystem::create_directories(disk / name);
        LibraryRoot root(support::UUID::random(), support::FileURL::fromPath(disk / name, true), role, true,
                         false);
        if (edit) edit(root);
        library.store->saveRoot(root);
        reload();
        return stored(root.id);
    }

    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }

    LibraryRoot stored(const support::UUID& id) const {
        const auto roots = library.store->roots();
        const auto found = std::find_if(roots.begin(), roots.end(),
                                        [&id](const LibraryRoot& root) { return root.id == id; });
        if (found == roots.end()) throw std::runtime_error("folder not stored");
        return *found;
    }

    support::FileURL folderURL(const std::string& name) const {
        return support::FileURL::fromPath(disk / name, true);
    }

    // Lets every change the screen started run to its end.
    void finishOperations() {
        drainPostedEvents();
        ASSERT_TRUE(runEventsUntil([this] { return !coordinator.busy(); }, std::chrono::seconds(20)));
        drainPostedEvents();
    }

    TemporaryLibrary library;
    support::testing::TemporaryFolder disk;
    InboxCoordinator coordinator{library.store, std::nullopt, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
    ScriptedPanel panel;
};

}  // namespace vaderuzuze::testing
