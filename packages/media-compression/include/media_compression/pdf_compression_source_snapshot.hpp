#pragma once
// The compression engine never lets a tool read the user's file: the source
// is opened once and its status recorded (the preparation), copied byte for
// byte into a private file of the run folder while hashed (the snapshot),
// and before a result is used both the source (by the held descriptor and
// by its path) and the private copy are proven unchanged. Beside them: a
// bounded whole-file read and a two-pass content revision of any file.
// Errors: failedToReadPDF for the source, failedToCreateOutput for the
// copy, support::CancellationError between chunks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_file_metadata.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_validated_publication.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

class PDFCompressionSourcePreparation {
public:
    // Opens the standardized path read-only without blocking on a FIFO
    // (symbolic links are followed) and records its status; a regular file
    // only.
    explicit PDFCompressionSourcePreparation(const support::FileURL& sourceURL);
    PDFCompressionSourcePreparation(const PDFCompressionSourcePreparation&) = delete;
    PDFCompressionSourcePreparation& operator=(const PDFCompressionSourcePreparation&) = delete;

    const support::FileURL& sourceURL() const { return sourceURL_; }
    int descriptor() const { return descriptor_.get(); }
    const FileMetadata& baseline() const { return baseline_; }

private:
    support::FileURL sourceURL_;
    support::UniqueFd descriptor_;
    FileMetadata baseline_;
};

class PDFCompressionSourceSnapshot {
public:
    static constexpr std::string_view namePrefix = ".duzad-source-";

    // Creates ".duzad-source-<UUID>.pdf" (0600) in `directory`, calls
    // `onCopyStart`, copies the held source into it while hashing, syncs it
    // and proves source and copy. A failure removes the copy while its name
    // still shows it.
    PDFCompressionSourceSnapshot(std::shared_ptr<const PDFCompressionSourcePreparation> preparation,
                                 const support::FileURL& directory, const std::function<void()>& onCopyStart = {});
    PDFCompressionSourceSnapshot(const PDFCompressionSourceSnapshot&) = delete;
    PDFCompressionSourceSnapshot& operator=(const PDFCompressionSourceSnapshot&) = delete;

    const support::FileURL& sourceURL() const { return preparation_->sourceURL(); }
    const support::FileURL& url() const { return url_; }
    const PDFCompressionContentRevision& revision() const { return revision_; }
    const PDFCompressionSourcePreparation& preparation() const { return *preparation_; }
    int snapshotDescriptor() const { return snapshotDescriptor_.get(); }
    const FileMetadata& baseline() const { return preparation_->baseline(); }
    // The source document's permission bits, which its published copies take.
    unsigned sourcePermissions() const { return preparation_->baseline().mode & 0777u; }
    const FileMetadata& snapshotBaseline() const { return snapshotBaseline_; }

    // The held source, the source path and the copy's path each still show
    // their baseline and hash to the recorded digest; failedToReadPDF
    // otherwise. Three full reads.
    void verifySourceUnchanged() const;

    // Unlinks the copy when its path, opened twice, still names the file
    // the descriptor holds (device, inode, size, modification time); any
    // doubt leaves it for the run folder's clean-up. Never fails.
    void removeCopy() const noexcept;

    // Publishes the copy at `to` (see PDFCompressionPublishedOutput's
    // copyValidated); the copy's held descriptor must show the snapshot's
    // baseline before the publication and still the same status after the
    // caller's validation, else failedToReadPDF. A copy path that no longer
    // names the held copy is failedToCreateOutput.
    template <class Validate>
    auto copyValidated(const support::FileURL& to, std::int64_t maximumRetainedBytes,
                       const std::function<void()>& onCopyStart, const std::optional<std::string>& privateRootNamespace,
                       Validate&& validateBeforePromotion) const
        -> PDFCompressionPublication<std::invoke_result_t<Validate&, const PDFCompressionPublishedOutput&>> {
        using Validation = std::invoke_result_t<Validate&, const PDFCompressionPublishedOutput&>;
        std::optional<Validation> validation;
        auto output = copyValidatedOutput(to, maximumRetainedBytes, onCopyStart, privateRootNamespace,
                                          [&](const PDFCompressionPublishedOutput& adopted) {
                                              validation.emplace(validateBeforePromotion(adopted));
                                          });
        return {std::move(output), std::move(*validation)};
    }

    // The same with the validation's value kept by the caller.
    std::unique_ptr<PDFCompressionPublishedOutput> copyValidatedOutput(
        const support::FileURL& to, std::int64_t maximumRetainedBytes, const std::function<void()>& onCopyStart,
        const std::optional<std::string>& privateRootNamespace,
        const PDFCompressionPublicationOptions::Validation& validateBeforePromotion,
        const PDFCompressionPublicationOptions::TestHooks& testHooks = {}) const;

private:
    support::FileURL url_;
    PDFCompressionContentRevision revision_;
    std::shared_ptr<const PDFCompressionSourcePreparation> preparation_;
    support::UniqueFd snapshotDescriptor_;
    FileMetadata snapshotBaseline_;
};

struct PDFCompressionSourceRevision {
    using Callback = std::function<void()>;
    // The file's revision taken twice, each pass by its own opening; both
    // must agree in all five fields. Returns the first.
    static PDFCompressionContentRevision read(const support::FileURL& url,
                                              const Callback& afterInitialDescriptorHash = {},
                                              const Callback& afterVerificationDescriptorHash = {});
};

struct PDFCompressionSourceBytes {
    // The whole regular file, at most `maximumBytes` of it, unchanged while
    // read. A final symbolic link is refused, with one exception: exactly
    // "/dev/fd/" and the decimal number of a descriptor open in this
    // process, which is read by position on a duplicate (on Linux that path
    // is itself a link into /proc).
    static std::string read(const support::FileURL& url, std::optional<std::int64_t> maximumBytes = std::nullopt);
};

}  // namespace media_compression
