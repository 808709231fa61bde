/*
 * Exercises how runs share the limited temporary space through a reservation word stored in each
 * run's marker. A reservation is admitted under the quota lock if the charges of the runs stay
 * within the limit and their growth not yet on disk fits the free space. The helpers start runs
 * with a chosen word, file size and lock state, and turn a refusal into a comparable error case.
 * The later tests replace the lock opener, the volume reader or the files themselves to reach the
 * refusals, then follow a word through release and quarantine.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
namespace Reservation = PDFCompressionPrivateArtifactReservation;
using Case = PDFCompressionProcessorError::Case;
using testing::workspace::WorkspaceRoot;

// One run as it holds itself: its folder, its locked marker.
struct Run {
    std::string name;
    support::UniqueFd folder;
    // Stays open as long as the Run lives; the tests read the word back through this descriptor,
    // not through the path.
    support::UniqueFd marker;
};

// The word is the reservation already recorded in the marker, and onDisk is the size of the one
// candidate file, with 0 for no file. With hold false the marker is opened but not locked, which
// makes the run count as inactive.
Run startRun(const WorkspaceRoot& root, std::uint64_t word, std::size_t onDisk, bool hold = true) {
    Run run;
    run.name = root.makeRun(word);
    if (onDisk > 0) root.addFile(run.name, "c.pdf", onDisk);
    run.folder = support::UniqueFd(::open((root / run.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    run.marker = hold ? root.hold(run.name)
                      : support::UniqueFd(::open((root / run.name + "/.duzad-owner-v1").c_str(), O_RDWR | O_CLOEXEC));
    return run;
}

// Returns the error case of a refusal and nullopt on success; other exceptions pass through and
// fail the test. An empty name stands for the run's own, and free is what the free-space callback
// reports, where nullopt means that it has no answer.
std::optional<Case> reserveError(const WorkspaceRoot& root, const Run& run, std::int64_t bytes, std::int64_t limit,
                                 std::optional<std::int64_t> free, const Reservation::LockOpener& opener = {},
                                 const std::string& name = {}, const Reservation::VolumeStatusReader& volume = {}) {
    const auto rootFD = root.open();
    try {
        Reservation::reserve(rootFD.get(), run.folder.get(), name.empty() ? run.name : name, run.marker.get(), bytes,
                             limit, [free] { return free; }, {}, opener, {}, volume);
    } catch (const PDFCompressionProcessorError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// The result is used without a check, so the marker must carry a word.
std::int64_t wordOf(const Run& run) { return Root::reservation(run.marker.get())->bytes; }

TEST(WorkspaceReservation, AdmitsByLimitAndByGrowthNotYetOnDisk) {
    WorkspaceRoot root;
    const auto first = startRun(root, 110, 100);
    const auto second = startRun(root, 120, 100);
    const auto third = startRun(root, 0, 0);
    // 10 + 20 of the others and the third's own 50 are still to be written.
    EXPECT_EQ(reserveError(root, third, 50, 1'000, 79), Case::insufficientTemporaryCapacity);
    // A refused request leaves the word as it was.
    EXPECT_EQ(wordOf(third), 0);
    EXPECT_EQ(reserveError(root, third, 50, 1'000, 80), std::nullopt);
    EXPECT_EQ(wordOf(third), 50);
    // Charges 110 + 120 + 60.
    EXPECT_EQ(reserveError(root, third, 60, 290, 1'000), std::nullopt);
    // The third run's earlier 50 is replaced, not added to: 110 + 120 + 60 = 290 just fits the
    // limit, and 61 would make 291.
    EXPECT_EQ(reserveError(root, third, 61, 290, 1'000), Case::insufficientTemporaryCapacity);
    EXPECT_EQ(wordOf(third), 60);
    // An inactive run counts with its files only, whatever its word says.
    auto stale = startRun(root, 5'000, 10, false);
    // The unlocked run is charged its 10 bytes on disk and not its word of 5,000: 110 + 120 + 10 +
    // 60 = 300 fits, and 61 makes 301.
    EXPECT_EQ(reserveError(root, third, 60, 300, 1'000), std::nullopt);
    EXPECT_EQ(reserveError(root, third, 61, 300, 1'000), Case::insufficientTemporaryCapacity);
}

TEST(WorkspaceReservation, RefusesWhatCannotBeProven) {
    WorkspaceRoot root;
    const auto run = startRun(root, 0, 0);
    const auto idle = startRun(root, 0, 0, false);
    // The folder and marker are the run's own, but the name leads to no folder in the root.
    EXPECT_EQ(reserveError(root, run, 1, 100, 100, {}, ".duzad-pdf-missing"), Case::temporaryWorkspaceUnavailable);
    // This marker is opened without its lock, so the caller cannot show that it holds the run.
    EXPECT_EQ(reserveError(root, idle, 1, 100, 100), Case::temporaryWorkspaceUnavailable);
    EXPECT_EQ(reserveError(root, run, -1, 100, 100), Case::temporaryWorkspaceUnavailable);
    // Free space nobody reported falls back to the volume; when the volume
    // cannot say either, nothing is admitted.
    const Reservation::VolumeStatusReader failing = [](int, struct statvfs*) {
        errno = EIO;
        return -1;
    };
    // The largest block count times 4096 exceeds 64 bits. Such a product is treated as unknown
    // instead of being wrapped to some smaller number.
    const Reservation::VolumeStatusReader beyond64Bits = [](int, struct statvfs* status) {
        status->f_bavail = ~fsblkcnt_t{0};
        status->f_frsize = 4096;
        status->f_bsize = 4096;
        return 0;
    };
    EXPECT_EQ(reserveError(root, run, 1, 100, std::nullopt, {}, {}, failing), Case::temporaryWorkspaceUnavailable);
    EXPECT_EQ(reserveError(root, run, 1, 100, std::nullopt, {}, {}, beyond64Bits),
              Case::temporaryWorkspaceUnavailable);
    EXPECT_EQ(wordOf(run), 0);
    // The same request without a reported figure is admitted once the real volume can be asked.
    EXPECT_EQ(reserveError(root, run, 1, 100, std::nullopt), std::nullopt);
    // A full disk while the lock file is being opened is reported as missing capacity, unlike the
    // other lock failures below, which make the workspace unavailable.
    const Reservation::LockOpener full = [](int, const std::string&) {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(reserveError(root, run, 1, 100, 100, full), Case::insufficientTemporaryCapacity);
    EXPECT_EQ(reserveError(root, run, 1, 100, 100), std::nullopt);

    // The reservations above have already created this file, so the following steps spoil an
    // existing lock one property at a time: mode, link count, then file type.
    const std::string lock = root.container / ".Duzad-PDFCompression-v1.quota.lock";
    ::chmod(lock.c_str(), 0644);
    EXPECT_EQ(reserveError(root, run, 1, 100, 100), Case::temporaryWorkspaceUnavailable);
    ::chmod(lock.c_str(), 0600);
    ::link(lock.c_str(), (root.container / "second").c_str());
    EXPECT_EQ(reserveError(root, run, 1, 100, 100), Case::temporaryWorkspaceUnavailable);
    ::unlink((root.container / "second").c_str());
    ::unlink(lock.c_str());
    ::symlink((root.container / "elsewhere").c_str(), lock.c_str());
    EXPECT_EQ(reserveError(root, run, 1, 100, 100), Case::temporaryWorkspaceUnavailable);
    // The link was not followed, or opening the lock would have created its target.
    EXPECT_FALSE(std::filesystem::exists(root.container / "elsewhere"));

    // A lock file on another device than the root is not the root's lock.
    struct stat shm {}, tmp {};
    // Needs a second device; where /dev/shm is absent or shares the root's device, this part is
    // passed over.
    if (::stat("/dev/shm", &shm) == 0 && ::stat(root.path.c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev) {
        std::string pattern = "/dev/shm/vz-test.XXXXXX";
        const std::string elsewhere = ::mkdtemp(pattern.data());
        // The file made here is regular and private, so its device is what sets it apart from a
        // proper lock.
        const Reservation::LockOpener otherDevice = [&](int, const std::string& name) {
            return ::open((elsewhere + "/" + name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        };
        EXPECT_EQ(reserveError(root, run, 1, 100, 100, otherDevice), Case::temporaryWorkspaceUnavailable);
        std::filesystem::remove_all(elsewhere);
    }
}

TEST(WorkspaceReservation, WriterReleaseAndQuarantine) {
    WorkspaceRoot root;
    const auto rootFD = root.open();
    auto run = startRun(root, 0, 0);
    testing::workspace::writePrivate(root / "short", testing::workspace::markerBytes(0, false));
    const support::UniqueFd shortMarker(::open((root / "short").c_str(), O_RDWR | O_CLOEXEC));
    // This marker has the 51 bytes of text but no word. The writer fails instead of extending it,
    // and the size stays 51.
    EXPECT_EQ(Reservation::defaultReservationWriter(10, shortMarker.get()), Root::MarkerWriteResult::failed);
    EXPECT_EQ(support::testing::readFile(root / "short").size(), 51U);
    EXPECT_EQ(Reservation::defaultReservationWriter(-1, run.marker.get()), Root::MarkerWriteResult::failed);

    EXPECT_EQ(reserveError(root, run, 77, 100, 100), std::nullopt);
    // Release sets the word back to 0, and the run can reserve again afterwards.
    Reservation::release(rootFD.get(), run.folder.get(), run.name, run.marker.get());
    EXPECT_EQ(wordOf(run), 0);
    EXPECT_EQ(reserveError(root, run, 77, 100, 100), std::nullopt);

    bool hooked = false;
    Reservation::quarantine(rootFD.get(), run.folder.get(), run.name, run.marker.get(), [&] { hooked = true; });
    EXPECT_TRUE(hooked);
    // The word begins at byte 51. Eight 0xFF bytes mark the run as quarantined and read the same
    // in either byte order.
    EXPECT_EQ(support::testing::readFile(root / run.name + "/.duzad-owner-v1").substr(51), std::string(8, '\xFF'));
    // A release after the quarantine does not clear it, so cleanup code that runs later cannot
    // return the run to normal.
    Reservation::release(rootFD.get(), run.folder.get(), run.name, run.marker.get());
    EXPECT_EQ(Root::reservation(run.marker.get())->kind, Root::MarkerReservation::Kind::quarantined);

    // A marker swapped between the two proofs stops the quarantine.
    auto other = startRun(root, 0, 0);
    EXPECT_THROW(Reservation::quarantine(rootFD.get(), other.folder.get(), other.name, other.marker.get(),
                                         [&] {
                                             const auto path = root / other.name + "/.duzad-owner-v1";
                                             ::unlink(path.c_str());
                                             // The new file has the same bytes as the old one, so
                                             // the two differ by identity and not by content.
                                             testing::workspace::writePrivate(path, testing::workspace::markerBytes(0));
                                         }),
                 PDFCompressionProcessorError);
    // The descriptor still refers to the unlinked marker, so this shows that the quarantine was
    // not written to the old file either.
    EXPECT_EQ(wordOf(other), 0);
    EXPECT_TRUE(Reservation::availableBytes(rootFD.get()).value_or(-1) > 0);
}

}  // namespace
}  // namespace media_compression
