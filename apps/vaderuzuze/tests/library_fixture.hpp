#pragma once
// A real library database in a fresh temporary folder.
#include <memory>
#include <stdexcept>
#include <string>

#include "document_library/document_library_store.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze::testing {

struct TemporaryLibrary {
    support::testing::TemporaryFolder folder;
    std::shared_ptr<document_library::DocumentLibraryStore> store =
        std::make_shared<document_library::DocumentLibraryStore>(
            support::FileURL::fromPath(folder / "Vaderuzuze/library.sqlite"));
    // A coordinator of a test never shares the application's compression
    // namespace: each library hands its own to the coordinators around it.
    std::string compressionNamespace = "Vaderuzuze-Test-" + support::UUID::random().text();

    // The stored item with this id; throws when there is none.
    document_library::LibraryItem storedItem(const support::UUID& id) const {
        for (auto& item : store->items())
            if (item.id == id) return item;
        throw std::runtime_error("no stored item " + id.text());
    }

    // The sqlite3 command's list output of one statement on the database.
    std::string sql(const std::string& statement) const {
        return support::testing::commandOutput("sqlite3 " +
                                               support::testing::shellQuoted(folder / "Vaderuzuze/library.sqlite") +
                                               " " + support::testing::shellQuoted(statement));
    }
};

}  // namespace vaderuzuze::testing
