// The allow-list of file systems that rename without replacing, held
// against what renameat2 really does on the file systems of this machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/statfs.h>

#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/exclusive_rename_volumes.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace support;

namespace {

// The folders a test can write to here, each on its own file system when
// the machine has them: the temporary folder (ext4 or the container's
// overlayfs) and /dev/shm (tmpfs).
std::vector<std::string> writableScratchFolders(const support::testing::TemporaryFolder& temporary) {
    std::vector<std::string> folders{temporary.path()};
    std::string pattern = "/dev/shm/vz-test.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) folders.push_back(pattern);
    return folders;
}

std::uint64_t fileSystemType(const std::string& folder) {
    struct statfs status {};
    EXPECT_EQ(::statfs(folder.c_str(), &status), 0) << folder;
    return static_cast<std::uint32_t>(status.f_type);
}

}  // namespace

TEST(ExclusiveRenameVolumes, TheListedFileSystemsHereReallyRenameWithoutReplacing) {
    support::testing::TemporaryFolder temporary;
    for (const std::string& folder : writableScratchFolders(temporary)) {
        std::ostringstream trace;
        trace << folder << " type 0x" << std::hex << fileSystemType(folder);
        SCOPED_TRACE(trace.str());
        ASSERT_TRUE(volumeSupportsExclusiveRenaming(folder));
        EXPECT_TRUE(fileSystemTypeRenamesExclusively(fileSystemType(folder)));

        // What the answer promises: an occupied name is refused and both
        // files stay as they were; a free name is taken.
        support::testing::writeFile(folder + "/a", "first");
        support::testing::writeFile(folder + "/b", "second");
        EXPECT_EQ(renameExclusive(folder + "/a", folder + "/b"), EEXIST);
        EXPECT_EQ(support::testing::readFile(folder + "/a"), "first");
        EXPECT_EQ(support::testing::readFile(folder + "/b"), "second");
        EXPECT_EQ(renameExclusive(folder + "/a", folder + "/c"), 0);
        EXPECT_EQ(support::testing::readFile(folder + "/c"), "first");
        if (folder != temporary.path()) std::filesystem::remove_all(folder);
    }
}

TEST(ExclusiveRenameVolumes, UnlistedTypesAreRefusedAndAnUnreadableVolumeFails) {
    const std::set<std::uint64_t> listed(exclusiveRenameFileSystemTypes().begin(),
                                         exclusiveRenameFileSystemTypes().end());
    EXPECT_EQ(listed.size(), 7u);
    for (std::uint64_t type : {0xEF53ull, 0x58465342ull, 0x9123683Eull, 0x01021994ull, 0xF2F52010ull,
                               0x794C7630ull, 0xCA451A4Eull})
        EXPECT_TRUE(listed.count(type)) << type;
    // NFS, ZFS, FAT, procfs.
    for (std::uint64_t type : {0x6969ull, 0x2FC12FC1ull, 0x4D44ull, 0x9FA0ull})
        EXPECT_FALSE(fileSystemTypeRenamesExclusively(type)) << type;
    // A real volume of an unlisted type, asked through statfs.
    EXPECT_FALSE(volumeSupportsExclusiveRenaming("/proc"));

    support::testing::TemporaryFolder temporary;
    try {
        volumeSupportsExclusiveRenaming(temporary / "fehlt");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(kPOSIXErrorDomain, ENOENT)) << error.domain() << " " << error.code();
    }
}
