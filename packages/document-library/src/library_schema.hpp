#pragma once
// The library database's schema as two named migrations. Applied migrations
// are never run again: a later change is a new migration appended here.
#include <vector>

#include "support/sqlite.hpp"

namespace document_library {

inline constexpr const char* kMigrationV1 = "document-library-v1";
inline constexpr const char* kMigrationV2Filing = "document-library-v2-filing";

// Both migrations, in the order in which they must be applied.
std::vector<support::Migration> documentLibraryMigrations();

}  // namespace document_library
