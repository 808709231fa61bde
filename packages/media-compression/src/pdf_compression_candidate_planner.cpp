/*
 * Turns a document analysis, a mode and the installed tools into a list of candidate recipes,
 * complete except for the source and output paths that the executor adds. plan first derives a few
 * facts about the document, then the image profiles that suit them, and adds Ghostscript, MuPDF
 * and native raster recipes where the facts allow. Later passes over the finished list set
 * refinements, protect gray ICC images and order the font stages, and their sequence matters. Two
 * further methods plan the normalization stages that prepare an input. Nothing is run here.
 */
#include "media_compression/pdf_compression_candidate_planner.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_jpeg_policy.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "mupdf_image_option_rewrite.hpp"
#include "pdf_compression_planned_candidate.hpp"

namespace media_compression {
namespace {

using Arguments = std::vector<std::string>;
using Profile = PDFCompressionImageProfile;
using Tool = PDFCompressionCandidateTool;

// Common start of the MuPDF clean commands; each builder copies it and appends its own options.
// The version text in the candidate ids is written by hand and does not follow a change made here.
const Arguments kCleaningPrefix{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i"};
// Added to both the id and the strategy signature. The signature is part of the cache key, so a
// protected result is not mistaken for an unprotected one.
constexpr std::string_view kProtectedSuffix = "-icc-gray-protect-v1";

// An installation in any other state counts as absent, even if it has a URL.
std::optional<support::FileURL> usableExecutable(const PDFCompressionToolInstallation& installation) {
    if (installation.state != PDFCompressionToolState::available) return std::nullopt;
    return installation.executableURL;
}

using planned::candidate;
using planned::command;

// A pre-stage: MuPDF running one bundled script; the script is looked up
// only when MuPDF is usable.
std::optional<PDFCompressionCandidate> scriptStage(std::string id, std::string name,
                                                   const PDFCompressionPlannerScripts::Lookup& script,
                                                   const PDFCompressionToolchain& toolchain,
                                                   const support::FileURL& workingDirectory, std::int64_t pageCount) {
    const auto mutool = usableExecutable(toolchain.mupdf);
    if (!mutool) return std::nullopt;
    // An empty lookup function and a lookup that finds nothing both mean that the stage is not
    // planned.
    const auto found = script ? script() : std::nullopt;
    if (!found) return std::nullopt;
    // The executor appends source and output, so the script receives them as its last two
    // arguments.
    return candidate(std::move(id), std::move(name), Tool::mupdf, *mutool, {"run", found->path()},
                     PDFCompressionExecution::direct(), workingDirectory, pageCount);
}

std::string number(std::int64_t value) { return std::to_string(value); }

// 1.2 times the target, in integers: images up to that resolution stay.
std::string subsampleDPI(const Profile& profile) {
    // Threshold first, target second: 150 gives "180,150" and 115 gives "138,115". Multiplying
    // before dividing matters, since 115 / 10 * 12 would give 132.
    return number(12 * profile.dpi / 10) + "," + number(profile.dpi);
}

// Part of the candidate ids, so that profiles of one recipe stay apart: 150 DPI at quality 60
// gives "-dpi150-q60".
std::string resolutionSuffix(const Profile& profile) {
    return "-dpi" + number(profile.dpi) + "-q" + number(profile.jpegQuality);
}

// Options only, without executable or paths. The threshold of 1.2 is the factor subsampleDPI uses
// for MuPDF, so with a target of 150 DPI both tools leave images up to 180 DPI at their
// resolution.
Arguments ghostscriptOptions(const Profile& profile, const PDFCompressionAnalysis& analysis) {
    Arguments options{"-sDEVICE=pdfwrite",
                      "-dCompatibilityLevel=1.7",
                      "-dSAFER",
                      "-dNOPAUSE",
                      "-dBATCH",
                      "-dDetectDuplicateImages=true",
                      "-dCompressFonts=true",
                      "-dSubsetFonts=true",
                      "-dAutoFilterColorImages=true",
                      "-dAutoFilterGrayImages=true",
                      "-dDownsampleColorImages=true",
                      "-dDownsampleGrayImages=true",
                      "-dColorImageResolution=" + number(profile.dpi),
                      "-dGrayImageResolution=" + number(profile.dpi),
                      "-dColorImageDownsampleType=/Bicubic",
                      "-dGrayImageDownsampleType=/Bicubic",
                      "-dColorImageDownsampleThreshold=1.2",
                      "-dGrayImageDownsampleThreshold=1.2",
                      "-dJPEGQ=" + number(profile.jpegQuality)};
    // The dates become PostScript text: validated again here, whatever
    // made the analysis, so that no parenthesis or operator gets through.
    std::vector<std::string> entries;
    // A date that fails validation is left out; the candidate is still planned without it.
    if (const auto created = PDFCompressionAnalysis::validatedPDFDate(analysis.infoCreationDate))
        entries.push_back("/CreationDate (" + *created + ")");
    if (const auto modified = PDFCompressionAnalysis::validatedPDFDate(analysis.infoModificationDate))
        entries.push_back("/ModDate (" + *modified + ")");
    if (!entries.empty()) {
        // With both dates the text reads "[ /CreationDate (...) /ModDate (...) /DOCINFO pdfmark".
        // The bracket opens the mark that pdfmark closes, so it is written only when there is at
        // least one entry.
        std::string text = "[ ";
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (index > 0) text += " ";
            text += entries[index];
        }
        text += " /DOCINFO pdfmark";
        // -c starts PostScript text and -f ends it. Without -f, Ghostscript would take the source
        // path, which the executor appends next, as more PostScript.
        options.insert(options.end(), {"-c", text, "-f"});
    }
    return options;
}

// Sets options for lossy images only, so losslessly stored images get no JPEG instruction here.
// scanImageOptions covers both kinds.
Arguments imageOptimizedOptions(const Profile& profile, bool subsetFonts) {
    Arguments options = kCleaningPrefix;
    options.emplace_back("--structure=keep");
    if (subsetFonts) options.emplace_back("-S");
    // One value serves colour and gray. For 180 DPI at quality 72 the two texts are "216,180" and
    // "jpeg:72".
    const std::string dpi = subsampleDPI(profile);
    const std::string method = "jpeg:" + number(profile.jpegQuality);
    options.insert(options.end(), {"--color-lossy-image-subsample-method", "bicubic",
                                   "--gray-lossy-image-subsample-method", "bicubic",
                                   "--color-lossy-image-subsample-dpi", dpi, "--gray-lossy-image-subsample-dpi", dpi,
                                   "--color-lossy-image-recompress-method", method,
                                   "--gray-lossy-image-recompress-method", method});
    return options;
}

// Sends lossy and lossless images alike to JPEG at the profile's resolution and quality. With
// preserveJPEGs the finished list is rewritten so that existing JPEGs are kept.
Arguments scanImageOptions(const Profile& profile, bool subsetFonts, bool preserveJPEGs) {
    Arguments options = kCleaningPrefix;
    if (subsetFonts) options.emplace_back("-S");
    options.emplace_back("--structure=keep");
    // Each call adds four options, for colour and gray in lossy and lossless form, so the three
    // calls below add twelve options with their values.
    const auto addEach = [&](std::string_view suffix, const std::string& value) {
        for (const std::string_view name : {"--color-lossy-image-", "--gray-lossy-image-", "--color-lossless-image-",
                                            "--gray-lossless-image-"}) {
            options.push_back(std::string(name) + std::string(suffix));
            options.push_back(value);
        }
    };
    addEach("subsample-method", "bicubic");
    addEach("subsample-dpi", subsampleDPI(profile));
    addEach("recompress-method", "jpeg:" + number(profile.jpegQuality));
    options.insert(options.end(), {"--recompress-images-when", "always"});
    // The rewrite needs the complete list, so options added after this point would escape it.
    return preserveJPEGs ? PDFCompressionJPEGPolicy::preservingArguments(options) : options;
}

// Answers that several branches of plan depend on, worked out once so that the branches cannot
// disagree.
struct DocumentFacts {
    bool preserveJPEGs = false;
    bool everyPageScan = false;
    bool pureScan = false;
    bool hasImages = false;
    bool hasSingleComponentICC = false;
    bool hasRewritableICC = false;
    bool skipsImageOptimized = false;
    bool fontVariants = true;
};

DocumentFacts factsOf(PDFCompressionMode mode, const PDFCompressionAnalysis& analysis) {
    DocumentFacts facts;
    const auto& pages = analysis.pages;
    facts.preserveJPEGs = PDFCompressionJPEGPolicy::preservesExistingJPEGs(mode, analysis);
    // all_of is true for an empty list, hence the separate check: a document without analysed
    // pages is not a scan.
    facts.everyPageScan = !pages.empty() && std::all_of(pages.begin(), pages.end(), [](const PDFPageAnalysis& page) {
        return page.classification == PDFPageClassification::scan;
    });
    // A tagged scan fails this test and so gets the image profiles of ordinary documents.
    facts.pureScan = facts.everyPageScan && !analysis.hasTaggedStructure;
    facts.hasImages =
        std::any_of(pages.begin(), pages.end(), [](const PDFPageAnalysis& page) { return !page.images.empty(); });
    // Wider than the rewritable test below. It also covers images that cannot be rewritten and
    // must be shielded from the general image options.
    facts.hasSingleComponentICC = PDFCompressionCandidatePlanner::hasSingleComponentICCImages(analysis);
    // Preserved JPEGs leave the images alone anyway: no ICC gray rewrite,
    // and no image-optimized candidate, which would re-encode them.
    facts.hasRewritableICC =
        !facts.preserveJPEGs && PDFCompressionCandidatePlanner::hasRewritableSingleComponentICCImages(analysis);
    facts.skipsImageOptimized = facts.preserveJPEGs || facts.hasRewritableICC;
    // False only for an untagged scan in which no page yielded a single character. Subsetting
    // fonts has little to gain there, so only the full-font variants are planned.
    facts.fontVariants =
        !facts.pureScan || std::any_of(pages.begin(), pages.end(), [](const PDFPageAnalysis& page) {
            return page.extractedCharacterCount >= 1;
        });
    return facts;
}

// Stops at the first match and is false for a document without pages or images.
bool anyImage(const PDFCompressionAnalysis& analysis, const std::function<bool(const PDFImageAnalysis&)>& test) {
    for (const auto& page : analysis.pages)
        for (const auto& image : page.images)
            if (test(image)) return true;
    return false;
}

}  // namespace

PDFCompressionPlannerScripts PDFCompressionPlannerScripts::bundled() {
    // Hands over the lookup functions, not their results, so a script is searched for only when a
    // plan needs it.
    return {PDFCompressionResourceLocator::recompressStreamsScriptURL,
            PDFCompressionResourceLocator::recompressICCGrayJPEGScriptURL,
            PDFCompressionResourceLocator::normalizeInfoScriptURL,
            PDFCompressionResourceLocator::normalizeBilevelImagesScriptURL};
}

PDFCompressionCandidatePlanner::PDFCompressionCandidatePlanner(PDFCompressionPlannerScripts scripts)
    : scripts_(std::move(scripts)) {}

// Pairs of DPI and JPEG quality. Untagged pure scans get lower resolutions than other documents in
// the same mode, such as 150 against 180 in automatic. Only extreme offers more than one profile.
std::vector<Profile> PDFCompressionCandidatePlanner::imageProfiles(PDFCompressionMode mode, bool isUntaggedPureScan) {
    switch (mode) {
    case PDFCompressionMode::automatic:
        return isUntaggedPureScan ? std::vector<Profile>{{150, 60}} : std::vector<Profile>{{180, 72}};
    case PDFCompressionMode::smallerFile:
        return isUntaggedPureScan ? std::vector<Profile>{{115, 58}} : std::vector<Profile>{{135, 58}};
    case PDFCompressionMode::maximumQuality:
        return isUntaggedPureScan ? std::vector<Profile>{{160, 85}} : std::vector<Profile>{{240, 85}};
    case PDFCompressionMode::extreme:
        return isUntaggedPureScan ? std::vector<Profile>{{80, 38}, {95, 45}, {115, 58}}
                                  : std::vector<Profile>{{105, 38}, {135, 58}};
    }
    return {};
}

// Puts soft-mask variants ahead of the primary profiles. For an ordinary document, automatic gives
// 180/72 and 150/60 with soft masks and then 180/72 without, while maximumQuality gives just its
// primary 240/85.
std::vector<Profile> PDFCompressionCandidatePlanner::losslessImageProfiles(PDFCompressionMode mode,
                                                                          bool isUntaggedPureScan,
                                                                          const std::vector<Profile>& primary) {
    // Pure scans get no soft-mask variants.
    if (isUntaggedPureScan) return primary;
    std::vector<Profile> profiles;
    switch (mode) {
    case PDFCompressionMode::automatic:
        profiles = {{180, 72, true}, {150, 60, true}};
        break;
    case PDFCompressionMode::smallerFile:
    case PDFCompressionMode::extreme:
        // Works on a copy of each profile, so primary keeps its flag unset for the insert at the
        // end.
        for (Profile profile : primary) {
            profile.downsampleOversizedSoftMasks = true;
            profiles.push_back(profile);
        }
        break;
    case PDFCompressionMode::maximumQuality:
        break;
    }
    profiles.insert(profiles.end(), primary.begin(), primary.end());
    return profiles;
}

// Compares DPI and quality but not the soft-mask flag, and keeps the first of equals. The three
// automatic profiles 180/72 with masks, 150/60 with masks and 180/72 without shrink to the first
// two.
std::vector<Profile> PDFCompressionCandidatePlanner::uniqueProfiles(const std::vector<Profile>& profiles) {
    std::vector<Profile> unique;
    std::set<std::string> seen;
    for (const Profile& profile : profiles)
        if (seen.insert(number(profile.dpi) + "-" + number(profile.jpegQuality)).second) unique.push_back(profile);
    return unique;
}

// Decides whether the finished candidates need gray protection.
bool PDFCompressionCandidatePlanner::hasSingleComponentICCImages(const PDFCompressionAnalysis& analysis) {
    return anyImage(analysis, [](const PDFImageAnalysis& image) {
        return image.singleComponentICC != PDFSingleComponentICCImageState::none;
    });
}

// Decides whether the ICC gray stage takes the place of the general image recipes.
bool PDFCompressionCandidatePlanner::hasRewritableSingleComponentICCImages(const PDFCompressionAnalysis& analysis) {
    return anyImage(analysis, [](const PDFImageAnalysis& image) {
        return image.singleComponentICC == PDFSingleComponentICCImageState::rewritable;
    });
}

// Decides two things that belong together: whether the normalization stage is planned, and whether
// the Ghostscript ids carry the tag for it.
bool PDFCompressionCandidatePlanner::hasBilevelImages(const PDFCompressionAnalysis& analysis) {
    return anyImage(analysis, [](const PDFImageAnalysis& image) { return image.bitsPerComponent == 1; });
}

// Selects the options that would resample or re-encode gray images, such as
// --gray-lossy-image-subsample-dpi and --gray-lossless-image-recompress-method, and has them
// rewritten to leave those images alone. Colour options match neither test and stay as they are.
std::vector<std::string> PDFCompressionCandidatePlanner::grayPreservingArguments(const std::vector<std::string>& arguments) {
    const auto isGray = [](const std::string& argument) { return argument.starts_with("--gray-"); };
    return mupdfArgumentsLeavingImagesAlone(
        arguments,
        [&](const std::string& argument) {
            return isGray(argument) && argument.find("-image-subsample-") != std::string::npos;
        },
        [&](const std::string& argument) { return isGray(argument) && argument.ends_with("-image-recompress-method"); });
}

// Gives a MuPDF candidate a twin that does not touch gray images. Candidates of other tools come
// back unchanged.
PDFCompressionCandidate PDFCompressionCandidatePlanner::protectingICCGray(const PDFCompressionCandidate& candidate) {
    if (candidate.tool != Tool::mupdf) return candidate;
    Arguments arguments = grayPreservingArguments(candidate.command.arguments);
    // Nothing to protect, for example in a script run or a plain clean, so id and signature stay
    // the same too.
    if (arguments == candidate.command.arguments) return candidate;
    PDFCompressionCandidate protectedCandidate(
        candidate.id + std::string(kProtectedSuffix), candidate.strategyName + " (gray preserved)", candidate.tool,
        PDFCompressionCommand(std::move(arguments), candidate.command.workingDirectory, candidate.command.environment,
                              candidate.command.timeoutSeconds),
        candidate.execution, candidate.strategySignature + std::string(kProtectedSuffix),
        candidate.executableRevision);
    // The constructor has no parameter for the refinement, so it would be lost without this copy.
    protectedCandidate.refinement = candidate.refinement;
    return protectedCandidate;
}

PDFCompressionCandidate PDFCompressionCandidatePlanner::mupdfScanLosslessImagesToJPEG(
    const support::FileURL& mutool, const Profile& profile, bool subsetFonts, bool preserveJPEGs,
    std::int64_t pageCount, const support::FileURL& workingDirectory) {
    // One flag decides both the id and the kind of execution, so a soft-mask variant cannot share
    // an id with the plain recipe at the same resolution.
    const bool softMasks = profile.downsampleOversizedSoftMasks;
    // For 180 DPI at quality 72 this gives "mupdf-scan-lossless-to-jpeg-v1-dpi180-q72", or with
    // full fonts "mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi180-q72".
    const std::string id = std::string("mupdf-scan-lossless-to-jpeg") + (softMasks ? "-softmask-icc-preserved" : "") +
                           (subsetFonts ? "-v1" : "-fullfonts-v1") + resolutionSuffix(profile) +
                           (preserveJPEGs ? "-preserve-jpeg-v2" : "");
    const std::string name = "MuPDF scan image recompression (" + number(profile.dpi) +
                             (subsetFonts ? " DPI)" : " DPI, full fonts)");
    return candidate(id, name, Tool::mupdf, mutool, scanImageOptions(profile, subsetFonts, preserveJPEGs),
                     softMasks ? PDFCompressionExecution::softMask() : PDFCompressionExecution::direct(),
                     workingDirectory, pageCount);
}

std::optional<PDFCompressionCandidate> PDFCompressionCandidatePlanner::infoNormalization(
    const PDFCompressionAnalysis& analysis, const PDFCompressionToolchain& toolchain,
    const support::FileURL& workingDirectory) const {
    // Most of the work is avoided here: the tool and the script are not looked at unless the
    // analysis asks for the stage.
    if (!analysis.requiresInfoNormalization) return std::nullopt;
    return scriptStage("mupdf-info-normalization-v1", "MuPDF null Info normalization", scripts_.normalizeInfo,
                       toolchain, workingDirectory, analysis.pageCount);
}

std::optional<PDFCompressionCandidate> PDFCompressionCandidatePlanner::bilevelNormalization(
    const PDFCompressionAnalysis& analysis, const PDFCompressionToolchain& toolchain,
    const support::FileURL& workingDirectory) const {
    if (!hasBilevelImages(analysis)) return std::nullopt;
    // The result is meant for Ghostscript candidates, which read the bilevel-normalized input when
    // they are generated.
    return scriptStage("mupdf-bilevel-normalization-v1", "MuPDF bilevel normalization",
                       scripts_.normalizeBilevelImages, toolchain, workingDirectory, analysis.pageCount);
}

// Returns an empty list when nothing may or can be done, which is no error. Candidates without
// images rely on stream and font work, those with images on the profiles.
std::vector<PDFCompressionCandidate> PDFCompressionCandidatePlanner::plan(PDFCompressionMode mode,
                                                                          const PDFCompressionAnalysis& analysis,
                                                                          const PDFCompressionToolchain& toolchain,
                                                                          const support::FileURL& workingDirectory) const {
    if (!analysis.preservationDecision.isCompressible()) return {};
    const std::int64_t pageCount = analysis.pageCount;
    const auto gs = usableExecutable(toolchain.ghostscript);
    const auto mutool = usableExecutable(toolchain.mupdf);
    const auto streamScript = [&]() -> std::optional<support::FileURL> {
        return scripts_.recompressStreams ? scripts_.recompressStreams() : std::nullopt;
    };
    // Dereferences mutool, so callers must have checked that MuPDF is usable.
    const auto addStreamCandidates = [&](std::vector<PDFCompressionCandidate>& list, const support::FileURL& script) {
        list.push_back(candidate("mupdf-stream-recompression-v1", "MuPDF lossless stream recompression", Tool::mupdf,
                                 *mutool, {"run", script.path()}, PDFCompressionExecution::direct(), workingDirectory,
                                 pageCount));
        // Unlike the plain stream recipe it already carries a refinement, so the later pass for
        // image documents would not alter it.
        list.push_back(candidate("mupdf-stream-font-subset-v1", "MuPDF stream recompression + font subset",
                                 Tool::mupdf, *mutool, {"run", script.path(), "--subset-fonts"},
                                 PDFCompressionExecution::direct(), workingDirectory, pageCount,
                                 PDFCompressionRefinement::losslessCleanup));
    };

    std::vector<PDFCompressionCandidate> candidates;
    // Attachments are kept byte for byte by stream recompression only.
    if (analysis.hasEmbeddedFiles) {
        // Documents with attachments have no other recipe to fall back on, so a missing tool or
        // script ends the plan.
        if (!mutool) return {};
        const auto script = streamScript();
        if (!script) return {};
        addStreamCandidates(candidates, *script);
        return candidates;
    }

    const DocumentFacts facts = factsOf(mode, analysis);
    // The choice depends on pureScan, not everyPageScan, so tags move a scanned document to the
    // gentler profiles.
    const std::vector<Profile> primary = imageProfiles(mode, facts.pureScan);
    const std::vector<Profile> lossless = losslessImageProfiles(mode, facts.pureScan, primary);

    // These options resample and re-encode images, so Ghostscript is ruled out where JPEGs must be
    // preserved. Tagged documents are excluded as well.
    if (gs && !analysis.hasTaggedStructure && !facts.preserveJPEGs) {
        // The tag separates results made from the bilevel-normalized input from those made without
        // it.
        const std::string base =
            std::string("gs-auto-pdf17-docinfo-v2") + (hasBilevelImages(analysis) ? "-bilevelnorm" : "");
        const auto refinement =
            facts.hasImages ? PDFCompressionRefinement::scanImages : PDFCompressionRefinement::none;
        // Without images one fixed profile is enough, since resolution and quality have nothing to
        // act on. It yields a single candidate instead of one for each primary profile.
        for (const Profile& profile : facts.hasImages ? primary : std::vector<Profile>{{240, 85}})
            candidates.push_back(candidate(base + resolutionSuffix(profile), "Ghostscript adaptive", Tool::ghostscript,
                                           *gs, ghostscriptOptions(profile, analysis),
                                           PDFCompressionExecution::direct(), workingDirectory, pageCount,
                                           refinement));
    }

    if (mutool) {
        if (facts.hasImages) {
            if (!facts.skipsImageOptimized) {
                // Each profile gives two candidates, with and without font subsetting, or only the
                // full-font one when fontVariants is false.
                for (const Profile& profile : primary) {
                    const std::string dpi = number(profile.dpi);
                    if (facts.fontVariants)
                        candidates.push_back(candidate("mupdf-image-lossy-v7" + resolutionSuffix(profile),
                                                       "MuPDF image optimized (" + dpi + " DPI)", Tool::mupdf, *mutool,
                                                       imageOptimizedOptions(profile, true),
                                                       PDFCompressionExecution::direct(), workingDirectory, pageCount));
                    candidates.push_back(candidate("mupdf-image-lossy-fullfonts-v1" + resolutionSuffix(profile),
                                                   "MuPDF image optimized (" + dpi + " DPI, full fonts)", Tool::mupdf,
                                                   *mutool, imageOptimizedOptions(profile, false),
                                                   PDFCompressionExecution::direct(), workingDirectory, pageCount));
                }
            }
        } else if (const auto script = streamScript()) {
            // Stream recompression is planned only for documents without images. If the script is
            // missing, the lossless clean recipe below still applies.
            addStreamCandidates(candidates, *script);
        }

        if (facts.hasRewritableICC) {
            // The lookup serves only as a test that the script exists. Without it, a document with
            // rewritable ICC images gets no image recipe from MuPDF, as both general ones are
            // skipped for it.
            if (scripts_.recompressICCGrayJPEG && scripts_.recompressICCGrayJPEG()) {
                for (const Profile& unique : uniqueProfiles(lossless)) {
                    // Drops the soft-mask flag that uniqueProfiles may have kept. Automatic thus
                    // tries 180/72 and 150/60 on an ordinary document.
                    const Profile profile{unique.dpi, unique.jpegQuality, false};
                    for (const bool subsetFonts : facts.fontVariants ? std::vector<bool>{true, false}
                                                                      : std::vector<bool>{false}) {
                        // Gives for example "mupdf-icc-gray-jpeg-v3-dpi180-q72" and
                        // "mupdf-icc-gray-jpeg-fullfonts-v3-dpi180-q72".
                        const std::string id = std::string("mupdf-icc-gray-jpeg") +
                                               (subsetFonts ? "" : "-fullfonts") + "-v3" + resolutionSuffix(profile);
                        const std::string name = "MuPDF ICC gray JPEG recompression (" + number(profile.dpi) +
                                                 (subsetFonts ? " DPI)" : " DPI, full fonts)");
                        // The clean options leave gray images alone, because the ICC gray stage
                        // handles them with the profile passed to it. Preserving JPEGs is off, as
                        // hasRewritableICC already implies that.
                        candidates.push_back(candidate(
                            id, name, Tool::mupdf, *mutool,
                            grayPreservingArguments(scanImageOptions(profile, subsetFonts, false)),
                            PDFCompressionExecution::iccGrayJPEGStage(profile.dpi, profile.jpegQuality),
                            workingDirectory, pageCount));
                    }
                }
            }
        } else if (facts.hasImages) {
            // In automatic an ordinary document gets four candidates here: two soft-mask ones at
            // 180 and 150 DPI, and the 180 DPI recipe with subset and with full fonts.
            for (const Profile& profile : lossless) {
                const bool softMasks = profile.downsampleOversizedSoftMasks;
                // The soft-mask stage is not combined with preserved JPEGs.
                if (softMasks && facts.preserveJPEGs) continue;
                // A soft-mask profile comes with subset fonts only. A plain one gets the full-font
                // variant in every case and the subset variant when fonts are worth it.
                if (facts.fontVariants || softMasks)
                    candidates.push_back(mupdfScanLosslessImagesToJPEG(*mutool, profile, true, facts.preserveJPEGs,
                                                                       pageCount, workingDirectory));
                if (!softMasks)
                    candidates.push_back(mupdfScanLosslessImagesToJPEG(*mutool, profile, false, facts.preserveJPEGs,
                                                                       pageCount, workingDirectory));
            }
        }

        if (facts.hasImages && facts.fontVariants) {
            Arguments options = kCleaningPrefix;
            // Has no image options, so the images keep their resolution and encoding method while
            // the fonts shrink.
            options.insert(options.end(), {"--structure=keep", "-S"});
            candidates.push_back(candidate("mupdf-font-subset-v4", "MuPDF font subset", Tool::mupdf, *mutool,
                                           std::move(options), PDFCompressionExecution::direct(), workingDirectory,
                                           pageCount));
        }

        // Without images the cleaned file is mostly fonts: its winner may
        // still lose unused glyphs, unless a page could not be read whole.
        const bool fontCleanup = !analysis.pages.empty() && !facts.hasImages &&
                                 std::none_of(analysis.pages.begin(), analysis.pages.end(),
                                              [](const PDFPageAnalysis& page) { return page.contentTraversalWasLimited; });
        // Needs neither a script nor a profile, so it is planned whenever MuPDF is usable and the
        // document has no attachments.
        Arguments options = kCleaningPrefix;
        options.emplace_back("--structure=keep");
        candidates.push_back(candidate("mupdf-lossless-clean-v4", "MuPDF lossless", Tool::mupdf, *mutool,
                                       std::move(options), PDFCompressionExecution::direct(), workingDirectory,
                                       pageCount,
                                       fontCleanup ? PDFCompressionRefinement::fontSubsetCleanup
                                                   : PDFCompressionRefinement::none));
    }

    // The engine's own rasteriser would drop the creation date it cannot
    // carry, and would re-encode preserved JPEGs.
    if (facts.everyPageScan && !analysis.hasTaggedStructure && !analysis.infoCreationDate && !facts.preserveJPEGs) {
        // An untagged document of scans only is a pure scan, so primary holds the scan profiles
        // here, such as 150/60 in automatic.
        for (const Profile& profile : primary) {
            // Runs no external program, so the command has no arguments of its own and there is no
            // executable revision. Id and signature are the same text.
            PDFCompressionCandidate raster("native-scan-raster-v2" + resolutionSuffix(profile),
                                           "Scan raster optimization", Tool::native,
                                           command({}, workingDirectory, pageCount),
                                           PDFCompressionExecution::raster(profile.dpi, profile.jpegQuality),
                                           "native-scan-raster-v2" + resolutionSuffix(profile), std::nullopt);
            candidates.push_back(std::move(raster));
        }
    }

    // Runs on the complete list, so that MuPDF recipes from each branch are covered. Ghostscript
    // keeps its scanImages refinement, and a refinement that is already set is not overwritten.
    if (facts.hasImages)
        for (auto& planned : candidates)
            if (planned.tool == Tool::mupdf && planned.refinement == PDFCompressionRefinement::none)
                planned.refinement = PDFCompressionRefinement::losslessCleanup;

    // Protection first: the font stage pairs candidates by their final
    // arguments, and a protected twin must find its protected partner.
    if (facts.hasSingleComponentICC)
        for (auto& planned : candidates) planned = protectingICCGray(planned);

    // The other modes keep the order in which the candidates were added above.
    if (mode == PDFCompressionMode::automatic && !facts.preserveJPEGs)
        candidates = PDFCompressionFontStage::ordered(candidates);
    return candidates;
}

}  // namespace media_compression
