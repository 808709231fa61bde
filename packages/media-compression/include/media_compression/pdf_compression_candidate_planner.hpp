#pragma once
// Which compression strategies are tried on one document, in which order,
// and with exactly which tool arguments; plus the two pre-stages that
// normalise a source before any strategy runs, and the protection that
// keeps MuPDF away from single-component ICC gray images. Runs no tool:
// the only files read are the tools' executables, for their revisions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "support/file_url.hpp"

namespace media_compression {

// The image target of one candidate.
struct PDFCompressionImageProfile {
    std::int64_t dpi = 0;
    std::int64_t jpegQuality = 0;
    // The scan-image candidate of such a profile also downsamples
    // oversized soft masks (and carries another id).
    bool downsampleOversizedSoftMasks = false;
    friend bool operator==(const PDFCompressionImageProfile&, const PDFCompressionImageProfile&) = default;
};

// Where the planner finds the MuPDF scripts some strategies run; absent
// leaves those strategies out. The default is the resource locator.
struct PDFCompressionPlannerScripts {
    using Lookup = std::function<std::optional<support::FileURL>()>;
    Lookup recompressStreams;
    Lookup recompressICCGrayJPEG;
    Lookup normalizeInfo;
    Lookup normalizeBilevelImages;

    static PDFCompressionPlannerScripts bundled();
};

class PDFCompressionCandidatePlanner {
public:
    explicit PDFCompressionCandidatePlanner(PDFCompressionPlannerScripts scripts = PDFCompressionPlannerScripts::bundled());

    // The candidates in the order they are generated; empty when nothing
    // can be planned. The process environment is read per command and each
    // executable's revision per candidate.
    std::vector<PDFCompressionCandidate> plan(PDFCompressionMode mode, const PDFCompressionAnalysis& analysis,
                                              const PDFCompressionToolchain& toolchain,
                                              const support::FileURL& workingDirectory) const;

    // MuPDF recompressing lossless (and, unless preserved, lossy) images to
    // JPEG at the profile's target.
    static PDFCompressionCandidate mupdfScanLosslessImagesToJPEG(const support::FileURL& mutool,
                                                                 const PDFCompressionImageProfile& profile,
                                                                 bool subsetFonts, bool preserveJPEGs,
                                                                 std::int64_t pageCount,
                                                                 const support::FileURL& workingDirectory);

    // The one candidate that may refine a validated winner, run over the
    // winner's file: chosen by the winner's refinement kind and the
    // analysis of that file; absent when none fits. `intermediateDigest`
    // is the Base64 text of the file's SHA-256 and enters the signature.
    static std::optional<PDFCompressionCandidate> refinement(const PDFCompressionCandidate& of,
                                                             const std::string& intermediateDigest,
                                                             const PDFCompressionAnalysis& analysis,
                                                             PDFCompressionMode mode,
                                                             const PDFCompressionToolchain& toolchain,
                                                             const support::FileURL& workingDirectory);

    // The pre-stages, run on the source before any candidate.
    std::optional<PDFCompressionCandidate> infoNormalization(const PDFCompressionAnalysis& analysis,
                                                             const PDFCompressionToolchain& toolchain,
                                                             const support::FileURL& workingDirectory) const;
    std::optional<PDFCompressionCandidate> bilevelNormalization(const PDFCompressionAnalysis& analysis,
                                                                const PDFCompressionToolchain& toolchain,
                                                                const support::FileURL& workingDirectory) const;

    // Any image whose colour space is a one-component ICC profile, in
    // either state; and one that may be rewritten.
    static bool hasSingleComponentICCImages(const PDFCompressionAnalysis& analysis);
    static bool hasRewritableSingleComponentICCImages(const PDFCompressionAnalysis& analysis);
    // Any image of one bit per component; an unknown depth never counts.
    static bool hasBilevelImages(const PDFCompressionAnalysis& analysis);

    // Every gray subsample option goes with its value and every gray
    // recompress method becomes "never". Idempotent.
    static std::vector<std::string> grayPreservingArguments(const std::vector<std::string>& arguments);
    // A MuPDF candidate whose arguments would touch gray images, rewritten
    // to leave them alone under its own id; anything else unchanged.
    static PDFCompressionCandidate protectingICCGray(const PDFCompressionCandidate& candidate);

    static std::vector<PDFCompressionImageProfile> imageProfiles(PDFCompressionMode mode, bool isUntaggedPureScan);
    static std::vector<PDFCompressionImageProfile> losslessImageProfiles(
        PDFCompressionMode mode, bool isUntaggedPureScan, const std::vector<PDFCompressionImageProfile>& primary);
    // The first profile of each resolution and quality, in order.
    static std::vector<PDFCompressionImageProfile> uniqueProfiles(
        const std::vector<PDFCompressionImageProfile>& profiles);

private:
    PDFCompressionPlannerScripts scripts_;
};

}  // namespace media_compression
