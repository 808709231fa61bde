#pragma once
// Turning a planned candidate into a pinned tool executable, and one
// compression's table of those pins, so that every candidate of a plan runs
// the very file that was examined when it was planned.
#include <map>
#include <memory>
#include <string>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_executable_lease.hpp"
#include "media_compression/pdf_compression_tool.hpp"

namespace media_compression {

struct PDFCompressionExecutableBinder {
    // No lease for a native candidate or without revalidation. Otherwise the
    // tool's executable is captured against the candidate's revision and
    // probed again through the captured file. Throws
    // PDFCompressionProcessorError or support::CancellationError.
    static std::shared_ptr<const PDFCompressionExecutableLease> bind(
        const PDFCompressionCandidate& candidate, const PDFCompressionToolchain& toolchain,
        bool requiresToolRevalidation, const std::shared_ptr<const PDFCompressionCommandRunning>& runner);
};

class PDFCompressionExecutableSession {
public:
    PDFCompressionExecutableSession(PDFCompressionToolchain toolchain, bool requiresToolRevalidation,
                                    std::shared_ptr<const PDFCompressionCommandRunning> runner);

    // The first candidate of a tool pays for the revalidation; later ones
    // get a fresh capture of the same file against the same revision, and a
    // plan that disagrees on a tool's revision fails.
    std::shared_ptr<const PDFCompressionExecutableLease> bind(const PDFCompressionCandidate& candidate);

    const PDFCompressionToolchain& toolchain() const noexcept { return toolchain_; }
    bool requiresToolRevalidation() const noexcept { return requiresToolRevalidation_; }

private:
    struct Binding {
        PDFCompressionContentRevision revision;
        std::shared_ptr<const PDFCompressionExecutableLease> lease;
    };

    PDFCompressionToolchain toolchain_;
    bool requiresToolRevalidation_;
    std::shared_ptr<const PDFCompressionCommandRunning> runner_;
    // Keyed by "ghostscript" or "mupdf".
    std::map<std::string, Binding> bindings_;
};

}  // namespace media_compression
