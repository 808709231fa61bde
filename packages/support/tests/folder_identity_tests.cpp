// Which folder on which file system a path names, told by what survives a
// remount: the rules that compare two identities, the mount source a share
// is known by, and, as root, a real ext4 image mounted again through
// another loop device beside other volumes mounted at the same place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/folder_identity.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"

namespace folder_identity_tests {
namespace {

namespace fs = std::filesystem;
using support::testing::Mounted;
using support::testing::LoopDevice;

struct Comparison {
    const char* name;
    const char* recorded;
    const char* current;
    bool sameFileSystem;
    bool sameFolder;
};

constexpr Comparison kComparisons[] = {
    {"same uuid, another device number (a stick in another port)",
     "uuid=3f1c2a9e-5d7b-4e21-9a0c-6b8d2f4e1a77;fsid=5d7b3f1c8e2a9a0c;device=8:17;inode=2",
     "uuid=3f1c2a9e-5d7b-4e21-9a0c-6b8d2f4e1a77;fsid=5d7b3f1c8e2a9a0c;device=8:33;inode=2", true, true},
    {"same uuid, an fsid made from the device number (FAT)",
     "uuid=ABCD-1234;fsid=0080001100000000;device=8:17;inode=1",
     "uuid=ABCD-1234;fsid=0080002100000000;device=8:33;inode=1", true, true},
    {"another uuid, the same device number (another stick in the same port)",
     "uuid=ABCD-1234;fsid=0080001100000000;device=8:17;inode=1",
     "uuid=EF01-5678;fsid=0080001100000000;device=8:17;inode=1", false, false},
    {"no uuid link now: the fsid decides", "uuid=3f1c2a9e;fsid=5d7b3f1c8e2a9a0c;device=7:0;inode=2",
     "fsid=5d7b3f1c8e2a9a0c;device=7:1;inode=2", true, true},
    {"same fsid, another device number (an image through another loop device)",
     "fsid=5d7b3f1c8e2a9a0c;device=7:0;inode=12", "fsid=5d7b3f1c8e2a9a0c;device=7:3;inode=12", true, true},
    {"fsid differs, same device and inode (a fresh volume at the same place)",
     "fsid=e5dae77ad02de0d7;device=0:40;inode=1", "fsid=3c9d221afa252bc4;device=0:40;inode=1", false, false},
    {"only the device in common, the same", "device=0:53;inode=12", "device=0:53;inode=12", true, true},
    {"only the device in common, another", "device=0:53;inode=12", "device=0:54;inode=12", false, false},
    {"a share mounted again: same source, new device and inode numbers",
     "source=nfs4:nas.local:/ablage;device=0:53;inode=100", "source=nfs4:nas.local:/ablage;device=0:61;inode=7",
     true, true},
    {"another share", "source=nfs4:nas.local:/ablage;device=0:53;inode=100",
     "source=nfs4:nas.local:/privat;device=0:53;inode=100", false, false},
    {"the share not mounted: the bare mount point",
     "source=cifs://nas.local/ablage;device=0:53;inode=100", "fsid=0f11238d94fea514;device=254:0;inode=100", false,
     false},
    {"a local folder made anew on the same file system", "fsid=0f11238d94fea514;device=254:0;inode=100",
     "fsid=0f11238d94fea514;device=254:0;inode=101", true, false},
    {"an ext4 folder made anew", "uuid=3f1c2a9e;type=ext4;fsid=5d7b3f1c8e2a9a0c;device=8:17;inode=131073",
     "uuid=3f1c2a9e;type=ext4;fsid=5d7b3f1c8e2a9a0c;device=8:17;inode=131090", true, false},
    // FAT and exFAT number every entry but the root anew at each mount.
    {"a FAT stick plugged in again: new inode numbers",
     "uuid=ABCD-1234;type=vfat;fsid=0080001100000000;device=8:17;inode=1043",
     "uuid=ABCD-1234;type=vfat;fsid=0080002100000000;device=8:33;inode=27", true, true},
    {"an exFAT card put in again: new inode numbers", "uuid=5E2A-90C1;type=exfat;device=179:1;inode=88",
     "uuid=5E2A-90C1;type=exfat;device=179:2;inode=12", true, true},
    {"recorded before the type was kept, a FAT stick now", "uuid=ABCD-1234;fsid=0080001100000000;device=8:17;inode=1043",
     "uuid=ABCD-1234;type=vfat;fsid=0080002100000000;device=8:33;inode=27", true, true},
    {"another FAT stick", "uuid=ABCD-1234;type=vfat;device=8:17;inode=1043",
     "uuid=EF01-5678;type=vfat;device=8:17;inode=1043", false, false},
    {"an NTFS drive through FUSE", "uuid=01D9A1B2C3D4E5F6;type=fuseblk;device=0:52;inode=64",
     "uuid=01D9A1B2C3D4E5F6;type=fuseblk;device=0:57;inode=5", true, true},
    {"no common field", "uuid=3f1c2a9e;inode=2", "source=nfs4:nas.local:/ablage;inode=2", false, false},
    {"nothing but inodes", "inode=2", "inode=2", false, false},
    {"nothing at all", "", "", false, false},
};

TEST(FolderIdentity, TheFirstKindOfFieldBothCarryDecides) {
    for (const Comparison& row : kComparisons) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(support::sameFileSystem(row.recorded, row.current), row.sameFileSystem);
        EXPECT_EQ(support::sameFolder(row.recorded, row.current), row.sameFolder);
        // Neither side is the one that counts more.
        EXPECT_EQ(support::sameFileSystem(row.current, row.recorded), row.sameFileSystem);
        EXPECT_EQ(support::sameFolder(row.current, row.recorded), row.sameFolder);
    }
}

std::string deviceText(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
}

// A mount table of our own, whose lines for the temporary folder's real
// device say a share is mounted below it, with a space in its paths.
TEST(FolderIdentity, AShareIsKnownByItsMountSource) {
    support::testing::TemporaryFolder folder;
    const std::string share = folder / "Mein Archiv";
    fs::create_directories(share + "/Rechnungen");
    fs::create_directories(share + "/Belege");
    fs::create_directories(folder / "Fremd");
    const std::string device = deviceText(folder.path());
    const std::string mountInfo = folder / "mountinfo";
    support::testing::writeFile(
        mountInfo, "27 1 " + device + " / / rw,relatime - ext4 /dev/vda rw\n" +
                       "90 27 " + device + " /export " + folder.path() +
                       "/Mein\\040Archiv rw,relatime shared:7 - nfs4 nas.local:/export/Mein\\040Archiv rw,vers=4.2\n" +
                       "91 27 1234:5678 / " + folder.path() + "/Fremd rw - cifs //nas.local/fremd rw\n");
    const support::MountSources sources{mountInfo, folder / "keine-uuids"};

    const auto filedTo = support::folderIdentityText(share + "/Rechnungen", sources);
    ASSERT_TRUE(filedTo);
    EXPECT_NE(filedTo->find("source=nfs4:nas.local:/export/Mein Archiv;"), std::string::npos) << *filedTo;
    EXPECT_NE(filedTo->find("device=" + device + ";"), std::string::npos) << *filedTo;
    EXPECT_NE(filedTo->find("type=nfs4;"), std::string::npos) << *filedTo;
    EXPECT_EQ(filedTo->find("uuid="), std::string::npos) << *filedTo;
    // Another folder on the share is on the same file system; inode numbers
    // of a share prove nothing.
    const auto other = support::folderIdentityText(share + "/Belege", sources);
    ASSERT_TRUE(other);
    EXPECT_TRUE(support::sameFolder(*filedTo, *other));

    // Above the share's mount point the file system is local, and a share
    // mounted from another device says nothing about the folder below it.
    for (const std::string& local : {folder.path(), folder / "Fremd"}) {
        SCOPED_TRACE(local);
        const auto identity = support::folderIdentityText(local, sources);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->find("source="), std::string::npos) << *identity;
    }

    // Without a mount table the fields that can be read still say which
    // folder it is.
    const auto unknown = support::folderIdentityText(share, {folder / "nicht-da", folder / "keine-uuids"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->find("source="), std::string::npos) << *unknown;
    EXPECT_NE(unknown->find("device=" + device + ";"), std::string::npos) << *unknown;
    EXPECT_TRUE(support::sameFolder(*unknown, *support::folderIdentityText(share)));

    errno = 0;
    EXPECT_FALSE(support::folderIdentityText(folder / "fehlt", sources));
    EXPECT_EQ(errno, ENOENT);
}

// A folder held open is told by the descriptor, whatever stands at its
// path by now: the same identity as its path's while it is there, its own
// once a folder made anew took the path.
TEST(FolderIdentity, AFolderHeldOpenIsTheOneTheDescriptorNames) {
    support::testing::TemporaryFolder folder;
    const std::string inbox = folder / "Eingang";
    fs::create_directories(inbox);
    const int held = ::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto opened = support::folderIdentityText(held, inbox);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, support::folderIdentityText(inbox));

    fs::rename(inbox, folder / "Eingang alt");
    fs::create_directories(inbox);
    const auto heldNow = support::folderIdentityText(held, inbox);
    const auto madeAnew = support::folderIdentityText(inbox);
    ::close(held);
    ASSERT_TRUE(heldNow && madeAnew);
    EXPECT_EQ(*heldNow, *opened);
    EXPECT_TRUE(support::sameFolder(*opened, *heldNow));
    EXPECT_FALSE(support::sameFolder(*opened, *madeAnew));
}

struct Seen {
    std::string root, folder;      // the volume's root and the folder A on it
    std::string rootByUUID, folderByUUID;  // with the by-UUID link udev makes
};

// The identities at `point` and `point`/A, read with the system's sources
// and with the by-UUID folder `byUUID`.
Seen lookAt(const std::string& point, const std::string& byUUID) {
    const support::MountSources linked{"/proc/self/mountinfo", byUUID};
    Seen seen;
    seen.root = support::folderIdentityText(point).value_or("");
    seen.rootByUUID = support::folderIdentityText(point, linked).value_or("");
    if (fs::is_directory(point + "/A")) {
        seen.folder = support::folderIdentityText(point + "/A").value_or("");
        seen.folderByUUID = support::folderIdentityText(point + "/A", linked).value_or("");
    }
    return seen;
}

// The by-UUID folder as udev keeps it: one link, named by the file
// system's UUID, to the device it is on now.
void linkUUID(const std::string& byUUID, const std::string& uuid, const std::string& device) {
    fs::remove_all(byUUID);
    fs::create_directories(byUUID);
    fs::create_symlink(device, byUUID + "/" + uuid);
}

TEST(FolderIdentity, AVolumeMountedAgainThroughAnotherLoopDeviceIsTheSameAndNoOtherIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices and mounting volumes need root";
    support::testing::TemporaryFolder folder;
    const std::string point = folder / "Stick";
    const std::string byUUID = folder / "by-uuid";
    fs::create_directories(point);
    const std::string uuid = support::UUID::random().text(), otherUUID = support::UUID::random().text();
    if (!support::testing::makeExt4Image(folder / "stick.img", uuid) ||
        !support::testing::makeExt4Image(folder / "anderer.img", otherUUID))
        GTEST_SKIP() << "mkfs.ext4 cannot make an image here";

    LoopDevice first(folder / "stick.img");
    if (!first.attached()) GTEST_SKIP() << "no loop device here: " << first.failure();
    Seen before;
    struct stat deviceBefore {};
    {
        Mounted mounted(first.path(), point, "ext4");
        if (!mounted.mounted()) GTEST_SKIP() << mounted.failure();
        fs::create_directories(point + "/A");
        linkUUID(byUUID, uuid, first.path());
        before = lookAt(point, byUUID);
        ASSERT_EQ(::stat(point.c_str(), &deviceBefore), 0);
        ASSERT_TRUE(mounted.unmount());
    }
    EXPECT_NE(before.folderByUUID.find("uuid=" + uuid + ";"), std::string::npos) << before.folderByUUID;

    // The first device stays attached, so the image comes back on another.
    LoopDevice second(folder / "stick.img");
    ASSERT_TRUE(second.attached()) << second.failure();
    ASSERT_NE(second.path(), first.path());
    {
        Mounted mounted(second.path(), point, "ext4");
        ASSERT_TRUE(mounted.mounted()) << mounted.failure();
        linkUUID(byUUID, uuid, second.path());
        const Seen after = lookAt(point, byUUID);
        struct stat deviceAfter {};
        ASSERT_EQ(::stat(point.c_str(), &deviceAfter), 0);
        EXPECT_NE(deviceAfter.st_dev, deviceBefore.st_dev);
        EXPECT_NE(after.folder, before.folder);

        EXPECT_TRUE(support::sameFileSystem(before.folder, after.folder)) << before.folder << " / " << after.folder;
        EXPECT_TRUE(support::sameFolder(before.folder, after.folder));
        EXPECT_TRUE(support::sameFolder(before.root, after.root));
        EXPECT_TRUE(support::sameFolder(before.folderByUUID, after.folderByUUID));
        EXPECT_TRUE(support::sameFolder(before.root, after.rootByUUID));
        // Another folder on it is not that folder.
        EXPECT_TRUE(support::sameFileSystem(before.folder, after.root));
        EXPECT_FALSE(support::sameFolder(before.folder, after.root));
        ASSERT_TRUE(mounted.unmount());
    }

    // Whatever else stands at the mount point is another file system, with
    // or without a folder A of its own.
    enum class Other { nothing, freshTmpfs, anotherImage };
    for (const Other other : {Other::nothing, Other::freshTmpfs, Other::anotherImage}) {
        SCOPED_TRACE(other == Other::nothing      ? "nothing mounted"
                     : other == Other::freshTmpfs ? "a fresh tmpfs"
                                                  : "another ext4 image");
        std::optional<LoopDevice> loop;
        std::optional<Mounted> mounted;
        if (other == Other::freshTmpfs) mounted.emplace("tmpfs", point, "tmpfs", 0, "size=1m,mode=0755");
        if (other == Other::anotherImage) {
            loop.emplace(folder / "anderer.img");
            ASSERT_TRUE(loop->attached()) << loop->failure();
            mounted.emplace(loop->path(), point, "ext4");
            linkUUID(byUUID, otherUUID, loop->path());
        }
        if (mounted) {
            ASSERT_TRUE(mounted->mounted()) << mounted->failure();
        }
        fs::create_directories(point + "/A");
        const Seen now = lookAt(point, byUUID);
        EXPECT_FALSE(support::sameFileSystem(before.root, now.root)) << before.root << " / " << now.root;
        EXPECT_FALSE(support::sameFolder(before.root, now.root));
        EXPECT_FALSE(support::sameFolder(before.folder, now.folder));
        EXPECT_FALSE(support::sameFolder(before.rootByUUID, now.rootByUUID));
        EXPECT_FALSE(support::sameFolder(before.folderByUUID, now.folderByUUID));
        fs::remove(point + "/A");
    }
}

}  // namespace
}  // namespace folder_identity_tests
