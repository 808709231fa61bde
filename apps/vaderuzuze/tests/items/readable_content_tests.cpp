#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator/items/readable_content.hpp"
#include "coordinator_records.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;
using testing::makeItem;
using testing::makeRoot;

LibraryRoot folder(const std::string& path, LibraryRootRole role, bool enabled = true,
                   std::vector<std::string> excluded = {}, bool plausibility = false) {
    LibraryRoot root = makeRoot(path, role);
    root.enabled = enabled;
    for (const auto& excludedPath : excluded) root.excludedPaths.push_back(FileURL::fromPath(excludedPath, true));
    root.archivePlausibilityEnabled = plausibility;
    return root;
}

// Nested folders in both directions, exclusions, both roles and a folder
// watched twice; paths need not exist for the rule, and the rule needs no
// coordinator.
class ReadableContentTest : public ::testing::Test {
protected:
    ReadableContentTest() {
        roots = {
            folder("/daten/Eingang", LibraryRootRole::inbox, true, {"/daten/Eingang/Privat", "/daten/Eingang/Tief/Geheim"}),
            folder("/daten/Eingang/Pausiert", LibraryRootRole::inbox, false),
            folder("/daten/Eingang/Tief", LibraryRootRole::inbox),
            folder("/daten/Alt", LibraryRootRole::inbox, false),
            folder("/daten/Alt/Aktiv", LibraryRootRole::inbox),
            folder("/daten/Archiv", LibraryRootRole::archive),
            folder("/daten/Gepr\u00FCft", LibraryRootRole::archive, true, {}, true),
            folder("/daten/Archiv/Pausiert", LibraryRootRole::archive, false, {}, true),
            folder("/daten/Doppelt", LibraryRootRole::inbox, false),
            folder("/daten/Doppelt", LibraryRootRole::inbox),
        };
    }

    std::vector<LibraryRoot> roots;
};

TEST_F(ReadableContentTest, TheDeepestFolderAndEveryExclusionDecide) {
    const std::optional<UUID> someRoot = UUID::random();
    struct Case {
        const char* path;
        std::optional<UUID> rootID;
        bool readable;
    };
    const Case cases[] = {
        {"/daten/Eingang/a.pdf", someRoot, true},
        {"/daten/Eingang/Unterordner/a.pdf", std::nullopt, true},
        {"/daten/Eingang/Privat/a.pdf", someRoot, false},
        {"/daten/Eingang/Privat", someRoot, false},
        {"/daten/Eingang/Privatsache/a.pdf", someRoot, true},
        {"/daten/Eingang/./Privat/../Privat/a.pdf", someRoot, false},
        // Excluded by the outer folder, although the nested one has no exclusions.
        {"/daten/Eingang/Tief/Geheim/a.pdf", someRoot, false},
        {"/daten/Eingang/Tief/a.pdf", someRoot, true},
        // A paused folder inside a watched one, a watched one inside a paused one.
        {"/daten/Eingang/Pausiert/a.pdf", someRoot, false},
        {"/daten/Alt/a.pdf", someRoot, false},
        {"/daten/Alt/Aktiv/a.pdf", someRoot, true},
        // Archive folders are read only with plausibility checks, and only while enabled.
        {"/daten/Archiv/2024/a.pdf", someRoot, false},
        {"/daten/Gepr\u00FCft/a.pdf", someRoot, true},
        {"/daten/Archiv/Pausiert/a.pdf", someRoot, false},
        // The same folder watched twice: the first entry decides.
        {"/daten/Doppelt/a.pdf", someRoot, false},
        // Outside every folder: only a file that is no folder's item.
        {"/woanders/a.pdf", std::nullopt, true},
        {"/woanders/a.pdf", someRoot, false},
        {"/daten/Eingangskorb/a.pdf", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.rootID ? " with folder id" : " without folder id"));
        EXPECT_EQ(readable_content::canRead(roots, FileURL::fromPath(c.path), c.rootID), c.readable);
    }
}

TEST_F(ReadableContentTest, TheDeepestContainingFolderIsFoundByPathAlone) {
    const auto deepest = [&](const char* path) {
        return readable_content::deepestContainingRoot(roots, FileURL::fromPath(path));
    };
    EXPECT_EQ(deepest("/daten/Eingang/Tief/Geheim/a.pdf")->id, roots[2].id);
    EXPECT_EQ(deepest("/daten/Eingang/Tief")->id, roots[2].id);
    EXPECT_EQ(deepest("/daten/Eingang/Tiefer/a.pdf")->id, roots[0].id);
    EXPECT_EQ(deepest("/daten/Doppelt/a.pdf")->id, roots[8].id);
    EXPECT_FALSE(deepest("/daten/a.pdf").has_value());
}

TEST_F(ReadableContentTest, OnlyAWaitingItemWithoutOperationWhoseFileMayBeReadCanBeRetried) {
    const auto inInbox = "/daten/Eingang/a.pdf";
    struct Case {
        const char* name;
        LibraryItemState state;
        bool withOperation;
        const char* path;
        bool retriable;
    };
    const Case cases[] = {
        {"waiting", LibraryItemState::waiting, false, inInbox, true},
        {"waiting with an operation", LibraryItemState::waiting, true, inInbox, false},
        {"waiting in a paused folder", LibraryItemState::waiting, false, "/daten/Alt/a.pdf", false},
        {"waiting below an exclusion", LibraryItemState::waiting, false, "/daten/Eingang/Privat/a.pdf", false},
        {"ready", LibraryItemState::ready, false, inInbox, false},
        {"review", LibraryItemState::review, false, inInbox, false},
        {"ignored", LibraryItemState::ignored, false, inInbox, false},
        {"completed", LibraryItemState::completed, true, inInbox, false},
        {"completed without operation", LibraryItemState::completed, false, inInbox, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeItem(c.state, roots[0].id, c.withOperation ? std::optional(UUID::random()) : std::nullopt,
                             c.path);
        EXPECT_EQ(readable_content::canRetry(roots, item), c.retriable);
    }
}

}  // namespace
}  // namespace vaderuzuze
