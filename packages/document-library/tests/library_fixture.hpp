#pragma once
// A library in a fresh temporary folder, inspected through the sqlite3
// command as a user of the file would see it.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_library::testing {

class LibraryTest : public ::testing::Test {
protected:
    std::string databasePath() const { return folder_ / "Vaderuzuze/library.sqlite"; }
    support::FileURL databaseURL() const { return support::FileURL::fromPath(databasePath()); }

    DocumentLibraryStore& store() {
        if (!store_) store_ = std::make_unique<DocumentLibraryStore>(databaseURL());
        return *store_;
    }
    void closeStore() { store_.reset(); }

    // The sqlite3 command's list output of one statement.
    std::string sql(const std::string& statement) const {
        return support::testing::commandOutput("sqlite3 " + support::testing::shellQuoted(databasePath()) + " " +
                                               support::testing::shellQuoted(statement));
    }

    support::testing::TemporaryFolder folder_;
    std::unique_ptr<DocumentLibraryStore> store_;
};

// The error a call throws, for checks on its domain, code and text.
template <typename Fn>
support::Error errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const support::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return support::Error("", 0, "");
}

// SQLite's extended result codes of the constraint failures.
inline constexpr int kSQLiteConstraintForeignKey = 787;
inline constexpr int kSQLiteConstraintPrimaryKey = 1555;
inline constexpr int kSQLiteConstraintUnique = 2067;

}  // namespace document_library::testing
