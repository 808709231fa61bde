/*
 * Proves what a stopped step left on disk, by file identity, digest or a byte comparison with the
 * source, and reads or clears the evidence in its record. Nothing here changes a file. Most doubts
 * end as a plain "not proven", while errors met in checking a leftover's folder are thrown to the
 * caller.
 */
#include "leftover_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_filing/filing_error.hpp"
#include "posix_failure.hpp"
#include "recorded_file.hpp"
#include "support/unique_fd.hpp"

namespace document_filing {
namespace {

constexpr std::size_t kChunk = 1 << 20;

support::UniqueFd openRegular(const support::FileURL& url, struct stat& status) {
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // for a writer when the entry is a FIFO. The type check on the open descriptor then turns such
    // entries away.
    support::UniqueFd fd(support::openCloexec(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) throw lastPosixFailure();
    if (::fstat(fd.get(), &status) != 0) throw lastPosixFailure();
    if (!S_ISREG(status.st_mode)) throw FilingError::preparedChanged(url);
    return fd;
}

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t readFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        // A signal that interrupts the read before any byte arrives is no failure, so the read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw lastPosixFailure();
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

bool checkedPathExists(const support::FileURL& url) {
    validateNoSymlinkAncestors(url.deletingLastPathComponent());
    struct stat status {};
    if (::lstat(url.path().c_str(), &status) == 0) return true;
    // Must follow the failed lstat directly, as another call could overwrite errno.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw lastPosixFailure();
}

bool recordsPreparedEvidence(const FilingStep& step) {
    return step.preparedURL || step.preparedFingerprint || step.preparedFileIdentity || step.observedFingerprint;
}

void forgetPreparedEvidence(FilingStep& step) {
    step.preparedURL.reset();
    step.preparedFingerprint.reset();
    step.preparedFileIdentity.reset();
    step.observedFingerprint.reset();
}

bool moveNeverHappened(const FilingStep& step) {
    // prepareMove records an identity and a fingerprint but no preparedURL, so a step that has one
    // does not fit this proof.
    if (step.kind != FilingStepKind::move || step.preparedURL || !step.preparedFileIdentity ||
        !step.preparedFingerprint)
        return false;
    try {
        validateNoSymlinkAncestors(step.sourceURL);
        return pathExists(step.sourceURL) && recordedFileAt(step, step.preparedFileIdentity, step.sourceURL) &&
               DocumentHash::hash(step.sourceURL) == *step.preparedFingerprint;
    } catch (...) {
        return false;
    }
}

bool heldAfterItMoved(const FilingStep& step) {
    return step.kind == FilingStepKind::move && step.state == FilingStepState::blocked &&
           step.publishedFileIdentity.has_value();
}

bool samePath(const support::FileURL& a, const support::FileURL& b) {
    return a.standardized().path() == b.standardized().path();
}

// Compares chunk by chunk. With a part of 1,500,000 bytes and a whole of 2,000,000, the rounds
// compare 1,048,576 and 451,424 bytes, and the third reads nothing and answers true. An empty part
// is a leading part of any regular file.
bool isLeadingPartOf(const support::FileURL& part, const support::FileURL& whole) {
    struct stat partStatus {}, wholeStatus {};
    const support::UniqueFd partFd = openRegular(part, partStatus);
    const support::UniqueFd wholeFd = openRegular(whole, wholeStatus);
    if (partStatus.st_size > wholeStatus.st_size) return false;
    std::vector<char> a(kChunk), b(kChunk);
    for (;;) {
        const std::size_t got = readFully(partFd.get(), a.data(), kChunk);
        if (got == 0) return true;
        // Asks the whole for just as many bytes as the part gave; fewer means it ended first, for
        // instance because it shrank after the size check.
        if (readFully(wholeFd.get(), b.data(), got) != got) return false;
        if (std::memcmp(a.data(), b.data(), got) != 0) return false;
    }
}

std::optional<OwnedLeftover> proveOwnLeftover(const FilingStep& step, const support::FileURL& url) {
    // Stands outside the try blocks, so a link in the leftover's folder reaches the caller,
    // whereas the same check on the source below merely ends the proof.
    validateNoSymlinkAncestors(url.deletingLastPathComponent());
    OwnedLeftover leftover{url, {}, {}, false};
    try {
        leftover.identity = fileIdentity(url);
        leftover.fingerprint = DocumentHash::hash(url);
    } catch (...) {
        return std::nullopt;
    }
    // A step that lacks either value, or whose values do not match, is not refused yet: it goes on
    // to the byte comparison.
    if (step.preparedFileIdentity && step.preparedFingerprint &&
        isRecordedFile(step, *step.preparedFileIdentity, leftover.identity, url.deletingLastPathComponent()) &&
        leftover.fingerprint == *step.preparedFingerprint) {
        leftover.recorded = true;
        return leftover;
    }
    // Unrecorded: only a file whose every byte the source still holds. The
    // identity and digest are taken again afterwards, so that the bytes
    // compared are those of the file that will be removed.
    try {
        validateNoSymlinkAncestors(step.sourceURL);
        // A source that has changed since the step was planned cannot vouch for the leftover's
        // bytes, even if they happen to match.
        if (DocumentHash::hash(step.sourceURL) != step.expectedFingerprint) return std::nullopt;
        if (!isLeadingPartOf(url, step.sourceURL)) return std::nullopt;
        if (fileIdentity(url) != leftover.identity || DocumentHash::hash(url) != leftover.fingerprint)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return leftover;
}

}  // namespace document_filing
