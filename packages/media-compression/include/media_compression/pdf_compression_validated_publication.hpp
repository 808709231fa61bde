#pragma once
// The last step of a compression: one file reaches the user's destination.
// Its bytes are copied into a work file ("publish.pdf") of a run folder of
// its own in the private root on the destination's volume, proven, handed
// to the caller's validation, proven again and only then renamed into the
// destination by the exclusive rename. The destination name therefore only
// ever receives a complete, validated file and never replaces an entry; a
// failure at any step leaves nothing there, and the run folder is cleaned
// up on every way out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionPublishedOutput;

// The published copy, now at the destination, and what the caller's
// validation returned for it.
template <class Validation>
struct PDFCompressionPublication {
    std::unique_ptr<PDFCompressionPublishedOutput> output;
    Validation validation;
};

struct PDFCompressionPublicationOptions {
    using Callback = std::function<void()>;
    using Validation = std::function<void(const PDFCompressionPublishedOutput&)>;
    // Points the crash tests kill the process at; nothing else sets them.
    struct TestHooks {
        Callback afterCommit;
    };

    // Once the work file was adopted, before the validation.
    Callback beforeAdoptingPublished;
    // The retained limit of the work folder's reservation.
    std::int64_t maximumRetainedBytes = 17'179'869'184;
    // Free space of the root's volume; absent asks the file system.
    std::function<std::optional<std::int64_t>()> availableCapacity;
    // Once, right before the first byte is copied.
    Callback onCopyStart;
    // After every copied chunk.
    Callback onCopyChunk;
    // Used to adopt the work file; absent is dup(2).
    std::function<int(int)> duplicateDescriptor;
    // Right before the final rename.
    Callback beforeCommit;
    // The private root's name; absent is the workspace's default.
    std::optional<std::string> privateRootNamespace;
    // The permission bits the published file is created with (the umask
    // applies), before it leaves the private work folder: those of the
    // source document, as a plain copy of it would have. Absent: owner only.
    std::optional<unsigned> permissions;
    TestHooks testHooks;
};

struct PDFCompressionValidatedPublication {
    // Publishes `output` at `to` and returns the copy now at the
    // destination. Errors: those of the identity proofs, the root and the
    // work folder as they are; failedToCreateOutput for the copy, the
    // proofs and the adoption of the work file and an existing destination;
    // insufficientTemporaryCapacity or temporaryWorkspaceUnavailable for the
    // reservation; support::CancellationError; the callbacks' and the
    // validation's own errors unchanged, except onCopyChunk's: it runs
    // inside the copy, whose every other failure is failedToCreateOutput.
    static std::unique_ptr<PDFCompressionPublishedOutput> publish(const PDFCompressionPublishedOutput& output,
                                                                  const support::FileURL& to,
                                                                  const PDFCompressionPublicationOptions& options,
                                                                  const PDFCompressionPublicationOptions::Validation& validate);
};

}  // namespace media_compression
