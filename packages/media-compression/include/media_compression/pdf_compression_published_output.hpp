#pragma once
// A file the compression engine produced or keeps, held open by descriptor
// together with the folder it lies in and its full identity, so that every
// later use can prove that its path still names the same, unchanged file.
// It is read whole within a bound, fingerprinted, and moved into a held
// destination folder by a rename that never replaces an entry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_validated_publication.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

struct stat;

namespace media_compression {

struct PDFCompressionDirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // Raises failedToCreateOutput for anything but a folder, the POSIX
    // error of a failed status read.
    static PDFCompressionDirectoryIdentity ofDescriptor(int descriptor);

    friend bool operator==(const PDFCompressionDirectoryIdentity&, const PDFCompressionDirectoryIdentity&) = default;
};

// Linux has no file generation: it is 0 everywhere, so it always agrees.
struct PDFCompressionPublishedFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::uint64_t linkCount = 0;
    std::int64_t size = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    std::uint32_t generation = 0;

    // Raises the POSIX error of a failed status read (EIO when none).
    static PDFCompressionPublishedFileIdentity ofDescriptor(int descriptor);
    static PDFCompressionPublishedFileIdentity ofStatus(const struct stat& status);

    // Same file, same bytes as far as the status tells: everything but the
    // mode and the link count.
    bool sameFileAndStamps(const PDFCompressionPublishedFileIdentity& other) const;

    friend bool operator==(const PDFCompressionPublishedFileIdentity&,
                           const PDFCompressionPublishedFileIdentity&) = default;
};

struct PDFCompressionPublicationIdentity {
    // Neither follows a final symbolic link.
    static PDFCompressionPublishedFileIdentity path(const support::FileURL& url);
    // failedToCreateOutput when the path is no folder.
    static PDFCompressionDirectoryIdentity directoryPath(const support::FileURL& url);
    static PDFCompressionPublishedFileIdentity entry(int directoryDescriptor, const std::string& name);
};

class PDFCompressionRetainedDestinationDirectory {
public:
    // Opens the folder (no symbolic link) and proves that the path still
    // names it; failedToCreateOutput otherwise.
    explicit PDFCompressionRetainedDestinationDirectory(const support::FileURL& url);

    const support::FileURL& url() const { return url_; }
    int descriptor() const { return descriptor_.get(); }
    const PDFCompressionDirectoryIdentity& identity() const { return identity_; }

private:
    support::FileURL url_;
    support::UniqueFd descriptor_;
    PDFCompressionDirectoryIdentity identity_;
};

class PDFCompressionPublishedOutput {
public:
    // Opens the file and its folder itself. The file must be a regular file
    // with one link, named by the path and by its folder's entry.
    explicit PDFCompressionPublishedOutput(const support::FileURL& url);
    // Adopts two descriptors the caller opened, on success only: after a
    // failure they stay the caller's.
    PDFCompressionPublishedOutput(int retainedDescriptor, int retainedDirectoryDescriptor,
                                  const support::FileURL& visibleURL);
    PDFCompressionPublishedOutput(const PDFCompressionPublishedOutput&) = delete;
    PDFCompressionPublishedOutput& operator=(const PDFCompressionPublishedOutput&) = delete;

    const support::FileURL& url() const { return url_; }
    int descriptor() const { return descriptor_.get(); }
    int directoryDescriptor() const { return directoryDescriptor_.get(); }
    const PDFCompressionDirectoryIdentity& directoryIdentity() const { return directoryIdentity_; }
    const std::string& entryName() const { return entryName_; }
    const PDFCompressionPublishedFileIdentity& identity() const { return identity_; }

    // failedToCreateOutput unless the held file still has one link and the
    // held file and the path still show the recorded identity (the mode is
    // not compared).
    void verifyIdentity() const;
    // The whole file, at most maximumBytes of it; failedToCreateOutput when
    // it is larger or changed.
    std::string boundedData(std::int64_t maximumBytes) const;
    // The file's revision, read from the held descriptor between two proofs.
    PDFCompressionContentRevision contentRevision() const;

    // Publishes a copy of the file at `to` through a validated work file
    // (pdf_compression_validated_publication.hpp); the result holds the copy
    // at the destination and the validation's value.
    template <class Validate>
    auto copyValidated(const support::FileURL& to, const PDFCompressionPublicationOptions& options,
                       Validate&& validateBeforePromotion) const
        -> PDFCompressionPublication<std::invoke_result_t<Validate&, const PDFCompressionPublishedOutput&>> {
        std::optional<std::invoke_result_t<Validate&, const PDFCompressionPublishedOutput&>> validation;
        auto output = PDFCompressionValidatedPublication::publish(
            *this, to, options,
            [&](const PDFCompressionPublishedOutput& adopted) { validation.emplace(validateBeforePromotion(adopted)); });
        return {std::move(output), std::move(*validation)};
    }

private:
    friend struct PDFCompressionValidatedPublication;
    friend struct PDFCompressionPublishedOutputMoveAccess;

    void adopt(const support::FileURL& url, int descriptor, int directoryDescriptor);
    // Renames the file from its folder into the destination folder under
    // the destination's last component, never replacing an entry. A failed
    // move leaves the file where it was; nothing after the rename fails.
    void move(const support::FileURL& destination, const PDFCompressionRetainedDestinationDirectory& directory);

    support::FileURL url_;
    support::UniqueFd descriptor_;
    support::UniqueFd directoryDescriptor_;
    PDFCompressionDirectoryIdentity directoryIdentity_;
    std::string entryName_;
    PDFCompressionPublishedFileIdentity identity_;
};

struct PDFCompressionPublishedOutputCopy {
    static constexpr std::int64_t chunkBytes = 262'144;

    // Copies exactly `size` bytes from offset 0 by positioned reads and
    // writes, proves the source holds no more, truncates the target to
    // `size` and syncs it. failedToCreateOutput for any failure;
    // support::CancellationError (the current task) between chunks.
    static void copyExactBytes(int sourceDescriptor, std::int64_t size, int targetDescriptor,
                               const std::function<void()>& onChunk = {});
};

}  // namespace media_compression
