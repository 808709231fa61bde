/*
 * Checks that files, folders and owner markers in the workspace are removed or put back by
 * identity, not by name alone. Removal first renames an entry to a quarantine name that encodes
 * its device and inode, then proves the identity again under that name. A hook between the two
 * steps lets a test swap the file and watch the removal back out. The remaining tests cover
 * restoring a marker left under such a name, and which marker files are accepted as proof of
 * ownership.
 */
#include <gtest/gtest.h>

#include <string>

#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using testing::workspace::WorkspaceRoot;

// Swaps the file under its quarantine name for another one, the way a
// racing process could, right after the rename.
std::string swapFolder;
// Runs as the afterQuarantineRename hook, which passes no arguments, so the folder comes from
// swapFolder and must be set beforehand. If the folder cannot be listed, nothing is swapped.
void swapQuarantinedFile() {
    const support::UniqueFd folder(::open(swapFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto names = Root::directoryEntryNames(folder.get(), 16);
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
        // Ordinary names such as the owner marker do not parse as quarantine entries and are left
        // alone. The rename below replaces the quarantined file in one step: the name stays, the
        // inode behind it changes.
        if (!Root::QuarantineEntry::parse(name)) continue;
        support::testing::writeFile(swapFolder + "/other", "other");
        ::renameat(folder.get(), "other", folder.get(), name.c_str());
    }
}

TEST(WorkspaceRemoval, FileRemovalProvesTheIdentityUnderItsQuarantineName) {
    WorkspaceRoot root;
    const auto run = root.makeRun();
    root.addFile(run, "a.pdf", 10);
    const support::UniqueFd folder(::open((root / run).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Taken before the swap, so it describes the file that the caller meant to remove.
    const auto identity = *Root::identityAt(folder.get(), "a.pdf");

    swapFolder = root / run;
    Root::testing::afterQuarantineRename = swapQuarantinedFile;
    EXPECT_FALSE(Root::removeFileIfIdentity(folder.get(), "a.pdf", identity));
    // The hook is global state. Left set, it would also swap files during the removals below.
    Root::testing::afterQuarantineRename = nullptr;
    // The swapped-in file is back under the old name and nothing was unlinked.
    EXPECT_EQ(support::testing::readFile(root / run + "/a.pdf"), "other");
    // The two entries are the owner marker and a.pdf, so neither a quarantine name nor "other" is
    // left over.
    EXPECT_EQ(Root::directoryEntryNames(folder.get(), 16)->size(), 2U);

    // The name a.pdf now belongs to the swapped-in file. The old identity still fails to remove
    // it, while its own identity succeeds.
    const auto current = *Root::identityAt(folder.get(), "a.pdf");
    EXPECT_FALSE(Root::removeFileIfIdentity(folder.get(), "a.pdf", identity));
    EXPECT_TRUE(Root::removeFileIfIdentity(folder.get(), "a.pdf", current));
    EXPECT_FALSE(root.exists(run + "/a.pdf"));
    EXPECT_EQ(Root::directoryEntryNames(folder.get(), 16)->size(), 1U);
}

TEST(WorkspaceRemoval, FoldersAreRemovedOnlyEmptyAndAsIdentified) {
    WorkspaceRoot root;
    const auto rootFD = root.open();
    const auto run = root.makeRun();
    const auto identity = *Root::identityAt(rootFD.get(), run);
    // The identity is right, but the folder still holds its marker, so the removal is refused and
    // the marker stays.
    EXPECT_FALSE(Root::removeDirectoryIfIdentity(rootFD.get(), run, identity));
    EXPECT_TRUE(root.exists(run + "/.duzad-owner-v1"));
    EXPECT_FALSE(Root::removeDirectoryIfIdentity(rootFD.get(), run, {identity.device, identity.inode + 1}));

    ::mkdir((root / "empty").c_str(), 0700);
    const auto empty = *Root::identityAt(rootFD.get(), "empty");
    ::symlink((root / "empty").c_str(), (root / "link").c_str());
    // The identity given is that of the link's target. A removal that followed the link would find
    // a match, so the refusal shows that the link is not followed.
    EXPECT_FALSE(Root::removeDirectoryIfIdentity(rootFD.get(), "link", empty));
    EXPECT_TRUE(root.exists("link"));
    EXPECT_TRUE(Root::removeDirectoryIfIdentity(rootFD.get(), "empty", empty));
    EXPECT_FALSE(root.exists("empty"));

    // Unlike removal, quarantining works on a folder that still has contents: they move along with
    // the rename, and the new name parses back to the same identity.
    const auto quarantined = Root::quarantineDirectoryForRemoval(rootFD.get(), run, identity);
    ASSERT_TRUE(quarantined);
    EXPECT_EQ(Root::QuarantineEntry::parse(*quarantined)->identity, identity);
    EXPECT_TRUE(root.exists(*quarantined + "/.duzad-owner-v1"));
}

TEST(WorkspaceRemoval, MarkerLeftUnderItsQuarantineNameIsPutBack) {
    WorkspaceRoot root;
    const auto run = root.makeRun(5);
    const support::UniqueFd folder(::open((root / run).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto marker = *Root::identityAt(folder.get(), ".duzad-owner-v1");
    // The name is built from the kind and the marker's identity. A rename keeps the inode, so name
    // and file still agree afterwards.
    const auto quarantined = *Root::QuarantineEntry::name(Root::QuarantineKind::marker, marker);
    ASSERT_EQ(::renameat(folder.get(), ".duzad-owner-v1", folder.get(), quarantined.c_str()), 0);
    // A marker is looked for under its live name, so a run whose marker is still quarantined
    // cannot be verified.
    EXPECT_EQ(Root::openAndVerifyMarker(folder.get()), -1);

    EXPECT_TRUE(Root::restoreMarkerQuarantine(folder.get()));
    EXPECT_EQ(Root::identityAt(folder.get(), ".duzad-owner-v1"), marker);
    const support::UniqueFd opened(Root::openAndVerifyMarker(folder.get()));
    EXPECT_TRUE(opened);
    // With the marker back in place there is nothing to do, and the repeated call still reports
    // success.
    EXPECT_TRUE(Root::restoreMarkerQuarantine(folder.get()));

    // Two markers under quarantine names: which one is the run's is unknown.
    const auto second = root.makeRun(0);
    const support::UniqueFd other(::open((root / second).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto secondMarker = *Root::identityAt(other.get(), ".duzad-owner-v1");
    ::renameat(other.get(), ".duzad-owner-v1", other.get(),
               Root::QuarantineEntry::name(Root::QuarantineKind::marker, secondMarker)->c_str());
    testing::workspace::writePrivate(root / second + "/x", testing::workspace::markerBytes(0));
    const auto extra = *Root::identityAt(other.get(), "x");
    ::renameat(other.get(), "x", other.get(), Root::QuarantineEntry::name(Root::QuarantineKind::marker, extra)->c_str());
    // Both files are well-formed markers that match their names, so nothing singles one out; the
    // call fails and restores neither.
    EXPECT_FALSE(Root::restoreMarkerQuarantine(other.get()));
    EXPECT_FALSE(root.exists(second + "/.duzad-owner-v1"));

    // A marker under a quarantine name beside a live marker stays where it is.
    testing::workspace::writePrivate(root / run + "/y", testing::workspace::markerBytes(5));
    const auto stray = *Root::identityAt(folder.get(), "y");
    const auto strayName = *Root::QuarantineEntry::name(Root::QuarantineKind::marker, stray);
    ASSERT_EQ(::renameat(folder.get(), "y", folder.get(), strayName.c_str()), 0);
    // Putting the stray back would overwrite the live marker, so the call fails and both files
    // keep their names and identities.
    EXPECT_FALSE(Root::restoreMarkerQuarantine(folder.get()));
    EXPECT_EQ(Root::identityAt(folder.get(), ".duzad-owner-v1"), marker);
    EXPECT_EQ(Root::identityAt(folder.get(), strayName), stray);

    // Once the live marker is gone, the one under its quarantine name is
    // the run's and is put back.
    EXPECT_TRUE(Root::removeFileIfIdentity(folder.get(), ".duzad-owner-v1", marker));
    EXPECT_FALSE(root.exists(run + "/.duzad-owner-v1"));
    EXPECT_TRUE(Root::restoreMarkerQuarantine(folder.get()));
    EXPECT_EQ(Root::identityAt(folder.get(), ".duzad-owner-v1"), stray);
    EXPECT_FALSE(root.exists(run + "/" + strayName));
}

// Each row changes one property of a marker, so a refusal can be traced to that property.
TEST(WorkspaceRemoval, MarkerProofRefusesWrongFiles) {
    WorkspaceRoot root;
    struct Case {
        const char* label;
        std::string bytes;
        mode_t mode;
        bool valid;
    };
    // A full marker is 59 bytes: 51 bytes of text and an 8-byte reservation word. Both 51 and 59
    // bytes are valid lengths; 58 would be a word cut short. The replaced prefix is 19 bytes long
    // like the original, so that row still has 59 bytes.
    const std::string good = testing::workspace::markerBytes(0);
    const std::vector<Case> cases = {
        {"59 bytes", good, 0600, true},
        {"51 bytes", good.substr(0, 51), 0600, true},
        {"58 bytes", good.substr(0, 58), 0600, false},
        {"mode 0644", good, 0644, false},
        {"other prefix", "Duzad-PDF-Owned-v2\n" + good.substr(19), 0600, false},
    };
    for (const auto& c : cases) {
        const auto run = root.makeRun();
        testing::workspace::writePrivate(root / run + "/.duzad-owner-v1", c.bytes, c.mode);
        const support::UniqueFd folder(::open((root / run).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A refusal returns -1, which makes the UniqueFd false; an accepted descriptor is closed
        // at the end of the pass.
        const support::UniqueFd marker(Root::openAndVerifyMarker(folder.get()));
        EXPECT_EQ(static_cast<bool>(marker), c.valid) << c.label;
    }
    // The bytes and the mode are good here, but a second hard link raises the link count to 2, and
    // that alone gets the marker refused.
    const auto linked = root.makeRun();
    ::link((root / linked + "/.duzad-owner-v1").c_str(), (root / "second-link").c_str());
    const support::UniqueFd folder(::open((root / linked).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(Root::openAndVerifyMarker(folder.get()), -1);
}

}  // namespace
}  // namespace media_compression
