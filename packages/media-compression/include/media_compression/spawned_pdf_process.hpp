#pragma once
// One tool process, leading a process group of its own, and the ways it
// ends: stopped with its whole group, or reaped after its group was checked.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media_compression/pdf_process_reaper.hpp"

namespace media_compression {

struct PDFCompressionCommand;
class PDFCompressionExecutableLease;
class ProcessPipePair;

class SpawnedPDFProcess {
public:
    enum class ProcessGroupMembership { leaderOnly, othersPresent, unavailable };

    // 0 until started.
    pid_t pid = 0;

    SpawnedPDFProcess() = default;
    ~SpawnedPDFProcess();
    SpawnedPDFProcess(const SpawnedPDFProcess&) = delete;
    SpawnedPDFProcess& operator=(const SpawnedPDFProcess&) = delete;

    // Starts arguments[0] with exactly the command's arguments, folder and
    // environment (sorted by key), standard output and error on the pipes,
    // standard input as ours, no other descriptor, default signal handling
    // and an empty signal mask, and umask 077. The tool gets SIGKILL when
    // the calling thread ends, so it must be the thread that waits for the
    // tool. Throws the POSIX error; nothing was started then. A process
    // not settled by terminateAndReap or finishAndReapAfterGroupCleanup is
    // killed with its group when this object goes.
    void spawn(const PDFCompressionCommand& command, ProcessPipePair& pipes);

    // Verifies the lease, calls beforeSpawn, starts the lease's pinned
    // descriptor itself (so no other file can be executed), verifies again
    // and proves that the process runs the leased file. On a mismatch the
    // group is killed and reaped and processFailed("Spawned PDF executable
    // does not match the validated binary") thrown. `mappedIdentity`
    // replaces the proof in tests.
    using MappedIdentityCheck = std::function<bool(const PDFCompressionExecutableLease&, pid_t)>;
    void spawnSuspended(const PDFCompressionCommand& command, ProcessPipePair& pipes,
                        const PDFCompressionExecutableLease& lease, const MappedIdentityCheck& mappedIdentity = {});

    // Whether the group led by the child holds other processes; listing
    // the group fails as `unavailable`.
    ProcessGroupMembership processGroupMembership() const;

    // The child's wait status if it has exited, without reaping it.
    std::optional<int> exitStatusWithoutReaping() const;
    // Waits up to `timeout` for the child to exit, returning at once when it
    // does (a plain sleep where the kernel has no process descriptors).
    // Reaps nothing.
    void waitForExit(std::chrono::milliseconds timeout) const;

    // Stops an abandoned run: SIGTERM to the child, 0.1 s, SIGTERM to the
    // group, up to 1 s, SIGKILL to the group, reap within 1 s. Each wait
    // ends as soon as no process of the group is alive (zombies do not
    // count). `status` is the reaped status, or nullopt with the pid
    // handed to the background reaper.
    void terminateAndReap(std::optional<int>& status, const ProcessSignal& signal = systemProcessSignal(),
                          const ProcessWait& wait = systemProcessWait());

    // After a normal exit: reaps the child once its group holds no other
    // process, stopping the others first. True when the cleanup did not
    // complete safely (others were present, or the child could not be
    // reaped); `status` as above.
    using MembershipQuery = std::function<ProcessGroupMembership()>;
    bool finishAndReapAfterGroupCleanup(std::optional<int>& status, const MembershipQuery& membership = {},
                                        const ProcessSignal& signal = systemProcessSignal(),
                                        const ProcessWait& wait = systemProcessWait());

private:
    // Becomes readable when the child exits; -1 when not to be had.
    int exitDescriptor_ = -1;
    // Reaped, or handed to the background reaper after its group was
    // stopped; until then the destructor kills the group.
    bool settled_ = false;
    void started(pid_t child);
};

// The moment `seconds` from now on the monotonic clock, which a clock set
// back or forward leaves alone; huge or non-finite timeouts saturate.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

// The pids of the process group `group` from a scan of /proc, at most 4096;
// nullopt when /proc cannot be listed. Zombies count.
std::optional<std::vector<pid_t>> processGroupMembers(pid_t group);
// Whether a process of the group is still alive (not a zombie); true when
// /proc cannot be listed.
bool processGroupHasLiveMember(pid_t group);

}  // namespace media_compression
