#pragma once
// One compression run's own folder in the private root: ".duzad-pdf-" and
// a UUID, with an owner marker locked for the object's life (so no sweep
// takes it) and every file the run makes registered with an open
// descriptor and its identity. Nothing is read, published or removed
// through a path that no longer names the registered file. Destroying the
// object closes descriptors only; `cleanup` is what removes.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

class PDFCompressionPublishedOutput;

namespace PDFCompressionPrivateArtifactRoot {
using MarkerRandomBytes = std::function<bool(std::array<std::uint8_t, 32>&)>;
// 32 bytes from OpenSSL's generator.
bool defaultMarkerRandomBytes(std::array<std::uint8_t, 32>& bytes);
// The owner marker created in the run folder, locked and holding the prefix,
// the random bytes and a zero word; its descriptor. Throws
// failedToCreateOutput and removes what it made while the name still shows it.
support::UniqueFd createAndLockMarker(int runFolder, const MarkerRandomBytes& randomBytes = {});
}  // namespace PDFCompressionPrivateArtifactRoot

struct CleanupMutationPoint {
    enum class Kind { beforeCandidateRemoval, beforeMarkerRemoval };
    Kind kind = Kind::beforeCandidateRemoval;
    std::string candidateName;  // for beforeCandidateRemoval
};

class PDFCompressionOwnedCandidateDirectory {
public:
    using Identity = PDFCompressionPrivateArtifactRoot::FileIdentity;
    using AfterOpen = std::function<void(int)>;
    using DuplicateDescriptor = std::function<int(int)>;
    using CleanupMutationHook = std::function<void(const CleanupMutationPoint&)>;

    struct OwnedCandidate {
        support::UniqueFd descriptor;
        Identity identity;
    };

    explicit PDFCompressionOwnedCandidateDirectory(
        const support::FileURL& parent, const PDFCompressionPrivateArtifactRoot::MarkerRandomBytes& markerRandomBytes = {});
    PDFCompressionOwnedCandidateDirectory(const PDFCompressionOwnedCandidateDirectory&) = delete;
    PDFCompressionOwnedCandidateDirectory& operator=(const PDFCompressionOwnedCandidateDirectory&) = delete;
    ~PDFCompressionOwnedCandidateDirectory();

    const support::FileURL& url() const { return url_; }
    const std::string& entryName() const { return entryName_; }
    Identity identity() const { return identity_; }
    bool quarantined() const { return quarantined_; }
    int descriptor() const { return descriptor_.get(); }
    int markerDescriptor() const { return markerDescriptor_.get(); }
    const std::map<std::string, OwnedCandidate>& candidates() const { return candidates_; }

    void verifyPathIdentity() const;
    // Creates "<id>.pdf" exclusively, owner-only unless `permissions` (the
    // umask applies) say otherwise.
    support::FileURL candidateURL(std::string_view id, const AfterOpen& afterOpen = {},
                                  unsigned permissions = 0600);
    void verifyCandidate(const support::FileURL& candidate) const;
    void replaceContents(std::string_view bytes, const support::FileURL& candidate);
    // The output is held by pointer: it owns descriptors and does not move.
    std::unique_ptr<PDFCompressionPublishedOutput> adoptCandidate(const support::FileURL& candidate,
                                                 const DuplicateDescriptor& duplicateDescriptor);
    void adoptAtomicallyReplacedCandidate(const support::FileURL& candidate);
    void preserveUnverifiedMuPDFTemporarySibling(
        const support::FileURL& candidate,
        const PDFCompressionPrivateArtifactReservation::MarkerMutationHook& markerMutationHook = {});
    void removeCandidate(const support::FileURL& candidate);

    void reserveCapacity(std::int64_t bytes, std::int64_t maximumRetainedBytes,
                         const PDFCompressionPrivateArtifactReservation::AvailableCapacity& availableCapacity = {},
                         const PDFCompressionPrivateArtifactReservation::ReservationWriter& reservationWriter = {},
                         const PDFCompressionPrivateArtifactReservation::LockOpener& quotaLockOpener = {},
                         const PDFCompressionPrivateArtifactRoot::EntryReader& directoryEntryReader = {});
    void resizeCapacity(std::int64_t bytes, std::int64_t maximumRetainedBytes);
    void settleCapacity(std::int64_t retainedBytes, std::int64_t maximumRetainedBytes);

    void cleanup(const CleanupMutationHook& mutationHook = {}) noexcept;

private:
    OwnedCandidate& registeredInThisFolder(const support::FileURL& candidate, std::string& name);
    bool markerReadsQuarantined() const;
    void removeCandidatesForCleanup(const CleanupMutationHook& mutationHook);
    void removeMarkerAndFolder(const CleanupMutationHook& mutationHook);

    support::FileURL url_;
    support::UniqueFd parentDescriptor_;
    support::UniqueFd descriptor_;
    support::UniqueFd markerDescriptor_;
    Identity identity_;
    std::string entryName_;
    std::map<std::string, OwnedCandidate> candidates_;
    bool quarantined_ = false;
};

}  // namespace media_compression
