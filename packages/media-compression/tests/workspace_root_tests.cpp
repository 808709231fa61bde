/*
 * Tests how the private root folder for compression runs is found, created, repaired or refused.
 * Resolution picks a container on the source's device, takes the bootstrap lock there, and then
 * creates or proves the root and its marker file. Workspace gives a test its own cache through
 * XDG_CACHE_HOME and passes in replacement hooks for writing the marker, opening the container and
 * reading the file system type. Failures are compared as error cases, and the state on disk is
 * checked afterwards, because a refusal must leave foreign files as they were. The last test uses
 * child processes to contend for the root and its lock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "media_compression/pdf_compression_item_replacement_directory.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using Case = PDFCompressionProcessorError::Case;
using support::testing::TemporaryFolder;

const std::string kChild = WORKSPACE_CRASH_CHILD;
const std::string kDefaultName = "Duzad-PDFCompression-v2";

// Returns the error case, or nullopt if the body finishes. Exceptions of other types are not
// caught, so they fail the test instead of passing for a refusal.
template <typename Body>
std::optional<Case> errorOf(Body body) {
    try {
        body();
    } catch (const PDFCompressionProcessorError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Sets an environment variable for the life of the object. Instances for the same variable can be
// nested: they are destroyed in reverse order, and each puts back the value it found.
struct ScopedVariable {
    std::string name;
    // Empty if the variable was not set, which differs from being set to an empty string; the
    // destructor then unsets it.
    std::optional<std::string> previous;
    ScopedVariable(std::string variable, const std::string& value) : name(std::move(variable)) {
        if (const char* old = std::getenv(name.c_str())) previous = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous) ::setenv(name.c_str(), previous->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

struct Status {
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    ino_t inode = 0;
    bool exists = false;
};
// Uses lstat, so a symbolic link is reported as a link and not as its target. When lstat fails for
// whatever reason, the result has zeros and exists is false.
Status statusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {status.st_mode, status.st_nlink, status.st_size, status.st_ino, true};
}

// Sorted because directory order is unspecified and the tests compare whole lists. A folder that
// cannot be opened gives an empty list, so a test that needs the folder to exist has to check that
// separately.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A user cache folder of its own and a source folder beside it, on the same
// device: the root goes under the cache.
struct Workspace {
    TemporaryFolder cache;
    TemporaryFolder sources;
    // Declared after cache, whose path it needs, and so undone before the cache folder is removed.
    ScopedVariable cacheVariable{"XDG_CACHE_HOME", cache.path()};
    std::string container = cache / "Vaderuzuze/TemporaryItems";
    std::string root(const std::string& name = kDefaultName) const { return container + "/" + name; }
    // Names a file without creating it. Most tests resolve for a source that does not exist, which
    // is enough to find its folder and device.
    support::FileURL source() const { return support::FileURL::fromPath(sources / "invoice.pdf"); }
    // An absent name selects the default root name, and empty hooks leave the real behaviour in
    // place, so a test passes just the piece it replaces.
    support::FileURL resolve(const std::optional<std::string>& name = {}, const Root::RootMarkerWriter& writer = {},
                             const Root::ContainerOpener& opener = {},
                             const Root::FileSystemTypeReader& type = {}) const {
        return Root::url(source(), name, writer, {}, opener, type);
    }
    // For tests that put something into the container before the first resolution. Both levels are
    // private, so a refusal is due to what the test planted and not to the container.
    void makeContainer() const {
        ::mkdir((cache / "Vaderuzuze").c_str(), 0700);
        ::mkdir(container.c_str(), 0700);
    }
};

// Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
std::string uuidPattern() { return "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"; }

TEST(WorkspaceRoot, FirstUseMakesTheLockTheRootAndItsMarker) {
    Workspace workspace;
    const auto root = workspace.resolve();
    EXPECT_EQ(root.path(), workspace.root());
    const auto lock = statusOf(workspace.container + "/.Duzad-PDFCompression-v1.lock");
    EXPECT_TRUE(S_ISREG(lock.mode));
    EXPECT_EQ(lock.mode & 07777, 0600U);
    EXPECT_EQ(lock.links, 1U);
    // The file serves for locking alone and holds no data.
    EXPECT_EQ(lock.size, 0);
    EXPECT_EQ(statusOf(workspace.root()).mode & 07777, 0700U);
    support::testing::writeFile(workspace.sources / "expected", "Duzad-PDF-Root-v1\n");
    // The / joins the folder and the name before the + operators build the command. cmp exits with
    // 0 when the bytes are equal.
    EXPECT_EQ(std::system(("cmp -s " + workspace.root() + "/.duzad-root-v1 " + workspace.sources / "expected").c_str()), 0);
    EXPECT_EQ(statusOf(workspace.root() + "/.duzad-root-v1").mode & 07777, 0600U);
    // The mkdtemp folder is gone; the quota lock comes with the first reservation.
    EXPECT_EQ(namesIn(workspace.container), (std::vector<std::string>{".Duzad-PDFCompression-v1.lock", kDefaultName}));
    PDFCompressionOwnedCandidateDirectory run(root);
    // The first reservation is what creates the quota lock, which the listing above does not yet
    // show.
    run.reserveCapacity(10, 1000);
    EXPECT_TRUE(statusOf(workspace.container + "/.Duzad-PDFCompression-v1.quota.lock").exists);

    // A second resolution finds the same root; a folder and an existing file
    // as sources resolve alike.
    const auto inode = statusOf(workspace.root()).inode;
    support::testing::writeFile(workspace.sources / "invoice.pdf", "%PDF");
    for (const auto& source : {workspace.sources.path(), workspace.sources / "invoice.pdf"}) {
        EXPECT_EQ(Root::url(support::FileURL::fromPath(source)).path(), workspace.root());
        // The same inode shows that the root was found again and not replaced by a new one at the
        // same path.
        EXPECT_EQ(statusOf(workspace.root()).inode, inode);
    }
}

TEST(WorkspaceRoot, TheContainerLiesOnTheSourcesDevice) {
    Workspace workspace;
    // The folder under /dev/shm is shared with other processes of the same user, so a random name
    // keeps this root apart from theirs, and just this root is removed at the end.
    const std::string name = "vz-test-" + support::UUID::random().text();
    const std::string shared = "/dev/shm/.vaderuzuze-tmp-" + std::to_string(::geteuid()) + "/TemporaryItems";
    // Skipped without /dev/shm, or when VZ_NO_DEV_SHM is set to any value.
    if (statusOf("/dev/shm").exists && ::getenv("VZ_NO_DEV_SHM") == nullptr) {
        ScopedVariable tmp("TMPDIR", "/dev/shm");
        const TemporaryFolder onShm;  // under /dev/shm now
        // A folder as source is its own base: /dev/shm's parent is another device.
        for (const auto& source : {std::string("/dev/shm"), onShm / "missing.pdf", onShm.path()}) {
            SCOPED_TRACE(source);
            EXPECT_EQ(Root::url(support::FileURL::fromPath(source), name).path(), shared + "/" + name);
        }
        EXPECT_EQ(statusOf("/dev/shm/.vaderuzuze-tmp-" + std::to_string(::geteuid())).mode & 07777, 0700U);
        std::filesystem::remove_all(shared + "/" + name);
    }
    // Named in one function: the cache when on the device, the mount root otherwise.
    struct stat base {};
    ASSERT_EQ(::lstat(workspace.sources.path().c_str(), &base), 0);
    // Called directly to see the folder that resolution otherwise removes again. It is created
    // inside the container with mode 0700, and the test has to remove it itself.
    const auto item = Root::itemReplacementDirectory(workspace.sources.path(), static_cast<std::uint64_t>(base.st_dev));
    EXPECT_EQ(support::deletingLastPathComponent(item), workspace.container);
    EXPECT_EQ(statusOf(item).mode & 07777, 0700U);
    ::rmdir(item.c_str());
    // A cache folder that a toolkit made 0755 still holds the private container.
    ASSERT_EQ(::chmod((workspace.cache / "Vaderuzuze").c_str(), 0755), 0);
    EXPECT_EQ(workspace.resolve().path(), workspace.root());
    // Just the container has to be private; the folder above it keeps 0755.
    EXPECT_EQ(statusOf(workspace.container).mode & 07777, 0700U);
    // Where no private top folder can be made, the file error passes on unchanged.
    try {
        // /proc does not allow folders to be made, not even by root.
        Root::url(support::FileURL::fromPath("/proc"));
        ADD_FAILURE() << "resolved a root on /proc";
    } catch (const PDFCompressionProcessorError&) {
        ADD_FAILURE() << "expected the file error";
    } catch (const support::Error& error) {
        // Repeats the failing mkdir to obtain the errno of the system at hand and builds the
        // expected error from it, so no particular code is assumed.
        const std::string top = "/proc/.vaderuzuze-tmp-" + std::to_string(::geteuid());
        ASSERT_NE(::mkdir(top.c_str(), 0700), 0);
        const auto expected = support::cocoaWriteError(errno);
        EXPECT_TRUE(error.is(expected.domain(), expected.code())) << error.domain() << " " << error.code();
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->code(), expected.underlying()->code());
    }
}

// What decides is whether the root can still be an unfinished one of ours. No entries, or a marker
// cut short, is completed in place; a full-length marker with other bytes, or foreign entries,
// gets the whole folder renamed and a new root made.
TEST(WorkspaceRoot, RepairsAnIncompleteRootAndSetsAsideOneItCannotProve) {
    struct Row {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
        bool setAside;
    };
    // A complete marker has 18 bytes. "Duzad" is 5 bytes of its beginning and counts as torn,
    // while the third row has the full 18 with a different version digit.
    const std::vector<Row> rows = {
        {"empty root", {}, false},
        {"torn marker", {{".duzad-root-v1", "Duzad"}}, false},
        {"18 other bytes", {{".duzad-root-v1", "Duzad-PDF-Root-v2\n"}}, true},
        {"other entries", {{"notes.txt", "mine"}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Workspace workspace;
        workspace.makeContainer();
        ::mkdir(workspace.root().c_str(), 0700);
        for (const auto& [name, bytes] : row.files)
            testing::workspace::writePrivate(workspace.root() + "/" + name, bytes);
        const auto inode = statusOf(workspace.root()).inode;
        EXPECT_EQ(workspace.resolve().path(), workspace.root());
        EXPECT_EQ(support::testing::readFile(workspace.root() + "/.duzad-root-v1"), "Duzad-PDF-Root-v1\n");
        // The folder that was set aside still exists and keeps its inode, so the new root cannot
        // have been given the same number.
        EXPECT_EQ(statusOf(workspace.root()).inode != inode, row.setAside);
        std::vector<std::string> setAside;
        // The set-aside name is the root's name, ".unverified-" and a UUID.
        for (const auto& name : namesIn(workspace.container))
            if (std::regex_match(name, std::regex(kDefaultName + "\\.unverified-" + uuidPattern()))) setAside.push_back(name);
        ASSERT_EQ(setAside.size(), row.setAside ? 1U : 0U);
        if (row.setAside) {
            // The old inode under the new name shows a rename: the contents were neither copied
            // nor changed.
            EXPECT_EQ(statusOf(workspace.container + "/" + setAside[0]).inode, inode);
            for (const auto& [name, bytes] : row.files)
                EXPECT_EQ(support::testing::readFile(workspace.container + "/" + setAside[0] + "/" + name), bytes);
            EXPECT_EQ(namesIn(workspace.root()), (std::vector<std::string>{".duzad-root-v1"}));
        }
    }
}

TEST(WorkspaceRoot, RefusesRootsAndLocksOfTheWrongKindAndLeavesThem) {
    struct Row {
        const char* label;
        std::function<void(const Workspace&)> prepare;
        std::function<void(const Workspace&)> expectUntouched;
    };
    // Expects the root to have no entries at all, not even a marker. A missing folder would pass
    // as well, which is why the mode is checked before it.
    const auto markerOnly = [](const Workspace& workspace) {
        EXPECT_EQ(namesIn(workspace.root()), (std::vector<std::string>{}));
    };
    // The chmod after mkdir is needed because the umask can remove bits from the mode given to
    // mkdir.
    const std::vector<Row> rows = {
        {"root 0755",
         [](const Workspace& w) { ::mkdir(w.root().c_str(), 0755); ::chmod(w.root().c_str(), 0755); },
         [&](const Workspace& w) {
             EXPECT_EQ(statusOf(w.root()).mode & 07777, 0755U);
             markerOnly(w);
         }},
        {"link in its place",
         [](const Workspace& w) { ::mkdir((w.cache / "elsewhere").c_str(), 0700); ::symlink((w.cache / "elsewhere").c_str(), w.root().c_str()); },
         [](const Workspace& w) {
             EXPECT_TRUE(S_ISLNK(statusOf(w.root()).mode));
             // An empty target shows that no marker was written through the link.
             EXPECT_EQ(namesIn(w.cache / "elsewhere"), (std::vector<std::string>{}));
         }},
        {"lock with 2 links",
         [](const Workspace& w) {
             // The lock is otherwise in order, so its second link is the reason for the refusal.
             testing::workspace::writePrivate(w.container + "/.Duzad-PDFCompression-v1.lock", "");
             ::link((w.container + "/.Duzad-PDFCompression-v1.lock").c_str(), (w.cache / "second").c_str());
         },
         [](const Workspace& w) { EXPECT_FALSE(statusOf(w.root()).exists); }},
        {"lock 0644",
         [](const Workspace& w) { testing::workspace::writePrivate(w.container + "/.Duzad-PDFCompression-v1.lock", "", 0644); },
         [](const Workspace& w) {
             EXPECT_FALSE(statusOf(w.root()).exists);
             // The mode is left as it was found: a lock with wrong permissions is refused and not
             // repaired. The missing root shows that the lock is checked before the root is made.
             EXPECT_EQ(statusOf(w.container + "/.Duzad-PDFCompression-v1.lock").mode & 07777, 0644U);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Workspace workspace;
        workspace.makeContainer();
        row.prepare(workspace);
        EXPECT_EQ(errorOf([&] { workspace.resolve(); }), Case::failedToCreateOutput);
        row.expectUntouched(workspace);
    }
    // The rows above have already run by now; just the part with a foreign owner is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a root owned by another user needs root to be made";
    }
    Workspace workspace;
    workspace.makeContainer();
    ::mkdir(workspace.root().c_str(), 0700);
    // The mode is still 0700, so ownership is what gets the root refused.
    ASSERT_EQ(::chown(workspace.root().c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { workspace.resolve(); }), Case::failedToCreateOutput);
    EXPECT_EQ(namesIn(workspace.root()), (std::vector<std::string>{}));
}

TEST(WorkspaceRoot, NamespacesAreCheckedBeforeAnythingIsMade) {
    Workspace workspace;
    // The explicit length 3 keeps the zero byte inside the string; without it the name would end
    // after "a" and be valid. 129 characters are one too many, and 128 are accepted below.
    for (const auto& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                             std::string("a\0b", 3), std::string(129, 'n')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { workspace.resolve(name); }), Case::failedToCreateOutput);
        // The cache is still empty, so a bad name is refused before even the container's parent
        // folder is made.
        EXPECT_EQ(namesIn(workspace.cache.path()), (std::vector<std::string>{}));
    }
    EXPECT_EQ(workspace.resolve(std::string(128, 'n')).path(), workspace.root(std::string(128, 'n')));
    EXPECT_EQ(workspace.resolve(std::string(PDFCompressionPrivateArtifactNamespace::applicationName)).path(),
              workspace.root("Vaderuzuze-PDFCompression-v1"));
    // Both roots share the container's lock files.
    EXPECT_EQ(namesIn(workspace.container).size(), 3U);
}

TEST(WorkspaceRoot, FallsBackToAPrivateTemporaryFolderOnTheSameDeviceOnly) {
    Workspace workspace;
    // Returns -1 as a failed open does, for the container and for the temporary folder alike.
    const auto neverOpens = [](const std::string&) { return -1; };
    {
        ScopedVariable tmp("TMPDIR", "/dev/shm");
        // Created while TMPDIR is /dev/shm and so located there; the next line then makes this
        // folder itself the temporary folder.
        const TemporaryFolder otherDevice;
        ScopedVariable own("TMPDIR", otherDevice.path());
        EXPECT_EQ(errorOf([&] { workspace.resolve({}, {}, neverOpens); }), Case::failedToCreateOutput);
        EXPECT_EQ(namesIn(otherDevice.path()), (std::vector<std::string>{}));
    }
    const TemporaryFolder sameDevice;
    ScopedVariable own("TMPDIR", sameDevice.path());
    // Being on the right device is not enough: the temporary folder must also open.
    EXPECT_EQ(errorOf([&] { workspace.resolve({}, {}, neverOpens); }), Case::failedToCreateOutput);
    // The opener opens the temporary folder but not the container.
    const std::string container = workspace.container;
    // Fails for the container's path alone, which forces the fallback and lets it succeed.
    const auto opensOnlyTheTemporaryFolder = [&](const std::string& path) {
        return path == container ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    // In the fallback the root lies directly in the temporary folder, without the two levels used
    // below the cache.
    EXPECT_EQ(workspace.resolve({}, {}, opensOnlyTheTemporaryFolder).path(), sameDevice / kDefaultName);
    EXPECT_FALSE(statusOf(workspace.root()).exists);
    // Group or others may enter it: refused.
    ::chmod(sameDevice.path().c_str(), 0750);
    // 0750 lets the group in, and that is enough for a refusal although the root made there a
    // moment ago is still in order.
    EXPECT_EQ(errorOf([&] { workspace.resolve({}, {}, opensOnlyTheTemporaryFolder); }), Case::failedToCreateOutput);
    ::chmod(sameDevice.path().c_str(), 0700);
}

TEST(WorkspaceRoot, AFailedMarkerWriteRollsBackTheNewRoot) {
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "5 bytes written" : "nothing written");
        Workspace workspace;
        // Returning false reports a failed write. If the 5 bytes cannot be written, it returns
        // true instead; the resolution then sees no failure and the expectation below exposes the
        // broken setup.
        const auto failing = [torn](int descriptor, std::string_view bytes) {
            if (torn && ::pwrite(descriptor, bytes.data(), 5, 0) != 5) return true;
            return false;
        };
        EXPECT_EQ(errorOf([&] { workspace.resolve({}, failing); }), Case::failedToCreateOutput);
        EXPECT_FALSE(statusOf(workspace.root() + "/.duzad-root-v1").exists);
        EXPECT_FALSE(statusOf(workspace.root()).exists);
        // The lock file stays after the rollback, and the item folder is gone as well.
        EXPECT_EQ(namesIn(workspace.container), (std::vector<std::string>{".Duzad-PDFCompression-v1.lock"}));
        // A root that held a marker already is never rolled back.
        workspace.resolve();
        // The same failing writer causes no error now, because a valid marker does not have to be
        // written again.
        EXPECT_EQ(errorOf([&] { workspace.resolve({}, failing); }), std::nullopt);
    }
}

TEST(WorkspaceRoot, FileSystemsWithEmulatedLocksAreRefused) {
    struct Row {
        const char* label;
        long type;
        bool accepted;
    };
    // The type values need a 64-bit long: in a 32-bit one 0xFF534D42 would not fit, and the braces
    // would reject it.
    for (const auto& row : {Row{"btrfs", 0x9123683E, true}, Row{"NFS", 0x6969, false}, Row{"SMB", 0x517B, false},
                            Row{"CIFS", 0xFF534D42, false}, Row{"SMB2", 0xFE534D42, false},
                            Row{"FUSE", 0x65735546, false}}) {
        SCOPED_TRACE(row.label);
        Workspace workspace;
        // Reports the row's type for whichever descriptor is asked about, so no such file system
        // has to be mounted.
        const auto type = [&row](int) { return std::optional<long>(row.type); };
        EXPECT_EQ(errorOf([&] { workspace.resolve({}, {}, {}, type); }),
                  row.accepted ? std::nullopt : std::optional<Case>(Case::failedToCreateOutput));
        // A refused file system gets no root.
        EXPECT_EQ(statusOf(workspace.root()).exists, row.accepted);
    }
}

TEST(WorkspaceRoot, ConcurrentResolutionsShareOneRootAndWaitForTheBootstrapLock) {
    Workspace workspace;
    const auto source = workspace.source().path();
    {
        // Both children are started before the output of either is read, so their 20 resolutions
        // can overlap.
        support::testing::ChildProcess first({kChild, "root", source, "resolve", "--times", "20"});
        support::testing::ChildProcess second({kChild, "root", source, "resolve", "--times", "20"});
        first.closeInput();
        second.closeInput();
        const auto firstOutput = first.readAll();
        const auto secondOutput = second.readAll();
        EXPECT_TRUE(WIFEXITED(first.wait()) && WEXITSTATUS(first.wait()) == 0) << firstOutput;
        EXPECT_TRUE(WIFEXITED(second.wait()) && WEXITSTATUS(second.wait()) == 0) << secondOutput;
        std::string expected;
        // Each child must print the same path 20 times; a root set aside or refused along the way
        // would break the match or appear in the listings below.
        for (int time = 0; time < 20; ++time) expected += "root " + workspace.root() + "\n";
        EXPECT_EQ(firstOutput, expected);
        EXPECT_EQ(secondOutput, expected);
    }
    // The race left no item folder and no ".unverified-" folder behind.
    EXPECT_EQ(namesIn(workspace.container), (std::vector<std::string>{".Duzad-PDFCompression-v1.lock", kDefaultName}));
    EXPECT_EQ(namesIn(workspace.root()), (std::vector<std::string>{".duzad-root-v1"}));

    support::testing::ChildProcess holder({kChild, "root", source, "resolve,holdbootstrap"});
    EXPECT_EQ(holder.readLine(), "root " + workspace.root());
    // Waiting for this line makes sure that the child has the bootstrap lock before the thread
    // starts to resolve.
    EXPECT_EQ(holder.readLine(), "holding");
    // Atomic because it is read while the thread may still be writing it; error is read after join
    // and needs no such care.
    std::atomic<bool> done = false;
    std::optional<Case> error;
    std::thread resolution([&] {
        error = errorOf([&] { workspace.resolve(); });
        done = true;
    });
    // Without this wait, done could be false merely because the thread had not yet reached the
    // lock.
    support::testing::waitUntilWaitingForLockOn(workspace.container + "/.Duzad-PDFCompression-v1.lock");
    EXPECT_FALSE(done);
    // Closing its input makes the child let go of the lock. It has to come before join, which
    // would otherwise wait for a thread that cannot proceed.
    holder.closeInput();
    resolution.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(WIFEXITED(holder.wait()));
}

}  // namespace
}  // namespace media_compression
