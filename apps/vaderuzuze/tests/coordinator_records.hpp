/*
 * Builds in-memory item and folder records under fresh random ids, with fixed values for the
 * fields a caller does not pass; nothing is stored, so a test saves a record itself or hands it
 * straight to the code under test.
 */
#pragma once
// Records of the library as the coordinator's tests need them.
#include <cstdint>
#include <optional>
#include <string>

#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::testing {

// Two items made with the default path share URL and stamp and differ by id, so a test that needs
// distinct files passes its own path.
inline document_library::LibraryItem makeItem(
    document_library::LibraryItemState state, std::optional<support::UUID> rootID = std::nullopt,
    std::optional<support::UUID> operationID = std::nullopt,
    const std::string& path = "/home/nutzer/Eingang/Rechnung.pdf") {
    return document_library::LibraryItem(support::UUID::random(), rootID,
                                         support::FileURL::fromPath(path), "1:2:3:4:5:6:7",
                                         std::nullopt, "Rechnung.pdf", std::nullopt, "", state,
                                         operationID);
}

// The folder starts enabled; a test that needs other permissions changes the returned record, as
// the filing eligibility test does with allowsMutations.
inline document_library::LibraryRoot makeRoot(const std::string& path,
                                              document_library::LibraryRootRole role,
                                              std::int64_t priority = 0) {
    return document_library::LibraryRoot(support::UUID::random(), support::FileURL::fromPath(path, true),
                                         role, true, false, {}, false, std::nullopt, false,
                                         std::nullopt,
                                         document_library::LibraryRootSchedule(priority, std::nullopt));
}

}  // namespace vaderuzuze::testing
