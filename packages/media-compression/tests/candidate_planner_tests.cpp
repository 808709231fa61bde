// The candidate plan of a document: which strategies, in which order, with
// which ids, refinements and exact tool arguments; the pre-stages; the ICC
// gray protection; and one planned Ghostscript command run for real.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpeg_fixtures.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_jpeg_policy.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using Planner = PDFCompressionCandidatePlanner;
using Class = PDFPageClassification;
using ICC = PDFSingleComponentICCImageState;
using Refinement = PDFCompressionRefinement;
using Mode = PDFCompressionMode;
using Kind = PDFCompressionExecution::Kind;
using Strings = std::vector<std::string>;
using support::FileURL;

const std::string kFakeTool = FAKE_PDF_TOOL;
// Only a name to compare with: these tests do not create the folder. The test that starts a
// process replaces it with a temporary folder of its own.
const FileURL kWorkFolder = FileURL::fromPath("/tmp/vz-plan-work", true);

// The depth decides more than it seems: 1 makes the image bilevel, while an empty value stands for
// a depth the analysis could not tell and must not count as bilevel.
PDFImageAnalysis image(std::optional<std::int64_t> bits = 8, ICC icc = ICC::none) {
    PDFImageAnalysis analysis;
    analysis.pixelWidth = 600;
    analysis.pixelHeight = 400;
    analysis.bitsPerComponent = bits;
    analysis.singleComponentICC = icc;
    return analysis;
}

// The default of 40 characters makes a page count as having text. Pass 0 for a scan without text,
// because the planner leaves the font-subset forms out when no page has any.
PDFPageAnalysis page(Class classification, std::vector<PDFImageAnalysis> images = {}, std::int64_t characters = 40) {
    PDFPageAnalysis analysis;
    analysis.classification = classification;
    analysis.images = std::move(images);
    analysis.extractedCharacterCount = characters;
    return analysis;
}

// Filled by position in the tests, so the field order matters: {pages, true} is a tagged document,
// and {pages, false, true, date} is an untagged one with embedded files and a creation date. A new
// field belongs at the end, otherwise these lists silently change meaning.
struct Document {
    std::vector<PDFPageAnalysis> pages;
    bool tagged = false;
    bool embeddedFiles = false;
    std::optional<std::string> created = std::nullopt;
    std::optional<std::string> modified = std::nullopt;
};

PDFCompressionAnalysis analysisOf(Document document) {
    // The count is taken before the call because the pages are moved in the same argument list,
    // and C++ does not fix the order in which arguments are evaluated.
    const auto count = static_cast<std::int64_t>(document.pages.size());
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, count, std::move(document.pages), false,
                                  document.tagged, document.embeddedFiles, PDFPreservationDecision::compressible(),
                                  std::move(document.created), std::move(document.modified));
}

// A document with text and images whose pages are not all scans.
PDFCompressionAnalysis mixedDocument() {
    // The digital page keeps the default 40 characters and the scan has none, so the document has
    // text, has images and is not a pure scan. That gives the widest set of MuPDF candidates.
    return analysisOf({{page(Class::digital, {image()}), page(Class::scan, {image()}, 0)}});
}

// Only the first of the two pages receives the characters. pureScan(12) therefore shows that text
// on a single page is enough to bring back the candidates that subset fonts.
PDFCompressionAnalysis pureScan(std::int64_t characters = 0) {
    return analysisOf({{page(Class::scan, {image()}, characters), page(Class::scan, {image()}, 0)}});
}

// A pure scan whose only image is a JPEG of the mode's own quality drawn
// below 1.2 times its resolution: the automatic mode keeps it.
PDFCompressionAnalysis pureScanWithKeptJPEGs(std::int64_t characters) {
    // Three things have to agree for the image to be kept. The identity "5 0" links the image to
    // its evidence entry, quality 60 equals that of the automatic profile for pure scans (150 DPI,
    // quality 60), and the drawn resolution of 150 lies below 150 × 1.2 = 180. The second page is
    // cut off because its image has no evidence.
    auto analysis = pureScan(characters);
    analysis.pages.resize(1);
    analysis.pages[0].images[0].objectIdentity = "5 0";
    const auto header = testing::readJPEG(testing::jpegFile({.width = 64, .height = 48, .components = 3, .quality = 60}));
    analysis.jpegEvidence.emplace("5 0", PDFJPEGImageEvidence::jpeg(*header, 150));
    return analysis;
}

PDFCompressionToolchain bothTools() {
    // Starts with both tools missing and then replaces both entries. Tests copy the result and
    // spoil one field, the state or the URL, to show that a tool needs both before it contributes
    // candidates.
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript = {PDFCompressionTool::ghostscript, FileURL::fromPath(kFakeTool), "10.08.0",
                             PDFCompressionToolState::available};
    toolchain.mupdf = {PDFCompressionTool::mupdf, FileURL::fromPath(kFakeTool), "1.28.0",
                       PDFCompressionToolState::available};
    return toolchain;
}

PDFCompressionPlannerScripts scripts(bool streams = true, bool iccGray = true) {
    // Builds one lookup that either finds nothing or returns a made-up path under /scripts. The
    // inner lambda copies the name pointer, which stays valid because the callers pass string
    // literals. The four lookups below are filled by position: streams, ICC gray, Info, bilevel.
    const auto found = [](bool present, const char* name) -> PDFCompressionPlannerScripts::Lookup {
        if (!present) return [] { return std::optional<FileURL>(); };
        return [name] { return std::optional<FileURL>(FileURL::fromPath(std::string("/scripts/") + name + ".js")); };
    };
    return {found(streams, "recompress-streams"), found(iccGray, "recompress-icc-gray-jpeg"),
            found(true, "normalize-info"), found(true, "normalize-bilevel-images")};
}

std::vector<PDFCompressionCandidate> planOf(const PDFCompressionAnalysis& analysis, Mode mode = Mode::automatic,
                                            const PDFCompressionToolchain& toolchain = bothTools(),
                                            const PDFCompressionPlannerScripts& lookups = scripts()) {
    // A new planner for each call, so no result can come from an earlier plan. The work folder is
    // the same throughout and can be compared directly.
    return Planner(lookups).plan(mode, analysis, toolchain, kWorkFolder);
}

Strings idsOf(const std::vector<PDFCompressionCandidate>& plan) {
    Strings ids;
    for (const auto& candidate : plan) ids.push_back(candidate.id);
    return ids;
}

// Returns a reference into the plan, so the plan has to outlive it: keep the plan in a variable
// before storing the result. An id that is not there throws, and GoogleTest reports that as a
// failure naming the id instead of reading a wrong candidate.
const PDFCompressionCandidate& withId(const std::vector<PDFCompressionCandidate>& plan, const std::string& id) {
    for (const auto& candidate : plan)
        if (candidate.id == id) return candidate;
    throw std::runtime_error("no candidate " + id);
}

// The arguments after the executable path.
Strings optionsOf(const PDFCompressionCandidate& candidate) {
    // Needs at least one argument to skip. The native candidate has an empty argument list and
    // must not be passed in here.
    return Strings(candidate.command.arguments.begin() + 1, candidate.command.arguments.end());
}

// Ids are put together as family, version, DPI and quality, for example kGs + "-dpi180-q72". The
// full text is compared, so a raised version number in the planner has to be repeated here.
const std::string kGs = "gs-auto-pdf17-docinfo-v2";
const std::string kLossy = "mupdf-image-lossy";
const std::string kScan = "mupdf-scan-lossless-to-jpeg";
const std::string kSoft = "-softmask-icc-preserved";

// The lists fix the order as well as the content. Automatic differs from the other modes: it
// places the full-font form directly before its subsetting twin, and that twin carries the
// font-stage suffix. Maximum quality has no soft-mask candidates, and extreme works through two
// profiles, 105 DPI at quality 38 and 135 DPI at quality 58.
TEST(PDFCompressionCandidatePlanner, PlansEachModeForADocumentWithImages) {
    const struct {
        Mode mode;
        Strings ids;
    } rows[] = {
        {Mode::automatic,
         {kGs + "-dpi180-q72", kLossy + "-fullfonts-v1-dpi180-q72", kLossy + "-v7-dpi180-q72-font-stage-v1",
          kScan + kSoft + "-v1-dpi180-q72", kScan + kSoft + "-v1-dpi150-q60", kScan + "-fullfonts-v1-dpi180-q72",
          kScan + "-v1-dpi180-q72-font-stage-v1", "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}},
        {Mode::smallerFile,
         {kGs + "-dpi135-q58", kLossy + "-v7-dpi135-q58", kLossy + "-fullfonts-v1-dpi135-q58",
          kScan + kSoft + "-v1-dpi135-q58", kScan + "-v1-dpi135-q58", kScan + "-fullfonts-v1-dpi135-q58",
          "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}},
        {Mode::maximumQuality,
         {kGs + "-dpi240-q85", kLossy + "-v7-dpi240-q85", kLossy + "-fullfonts-v1-dpi240-q85",
          kScan + "-v1-dpi240-q85", kScan + "-fullfonts-v1-dpi240-q85", "mupdf-font-subset-v4",
          "mupdf-lossless-clean-v4"}},
        {Mode::extreme,
         {kGs + "-dpi105-q38", kGs + "-dpi135-q58", kLossy + "-v7-dpi105-q38", kLossy + "-fullfonts-v1-dpi105-q38",
          kLossy + "-v7-dpi135-q58", kLossy + "-fullfonts-v1-dpi135-q58", kScan + kSoft + "-v1-dpi105-q38",
          kScan + kSoft + "-v1-dpi135-q58", kScan + "-v1-dpi105-q38", kScan + "-fullfonts-v1-dpi105-q38",
          kScan + "-v1-dpi135-q58", kScan + "-fullfonts-v1-dpi135-q58", "mupdf-font-subset-v4",
          "mupdf-lossless-clean-v4"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(rawValue(row.mode));
        const auto plan = planOf(mixedDocument(), row.mode);
        EXPECT_EQ(idsOf(plan), row.ids);
        for (const auto& candidate : plan) {
            SCOPED_TRACE(candidate.id);
            // With images in a mixed document the refinement depends on the tool alone:
            // Ghostscript output goes on to the scan-image pass, MuPDF output to the lossless
            // cleanup. No native candidate turns up here, since the document is not a pure scan.
            EXPECT_EQ(candidate.refinement, candidate.tool == PDFCompressionCandidateTool::ghostscript
                                                ? Refinement::scanImages
                                                : Refinement::losslessCleanup);
            EXPECT_EQ(candidate.strategySignature, candidate.id);
            EXPECT_TRUE(candidate.executableRevision.has_value());
            // The expected execution is read off the id.
            // "mupdf-scan-lossless-to-jpeg-softmask-icc-preserved-v1-dpi180-q72" has to run as a
            // soft-mask stage, "mupdf-image-lossy-v7-dpi180-q72-font-stage-v1" as a font subset
            // after the image pass, and the rest directly. Renaming either marker in the planner
            // changes what this check demands.
            const bool softMask = candidate.id.find(kSoft) != std::string::npos;
            const bool fontStage = candidate.id.ends_with("-font-stage-v1");
            EXPECT_EQ(candidate.execution.kind,
                      softMask ? Kind::softMask : fontStage ? Kind::fontSubsetAfterImage : Kind::direct);
        }
    }
}

// All rows use the automatic mode, so only the document varies. A pure scan lowers the profile to
// 150 DPI at quality 60 and adds a native raster at the end, and a document without images gets
// stream candidates in place of the image families. An empty page list does not count as a pure
// scan and gets no native candidate.
TEST(PDFCompressionCandidatePlanner, PlansPureScansDocumentsWithoutImagesAndEmptyDocuments) {
    const std::string clean = "mupdf-lossless-clean-v4";
    const std::string subset = "mupdf-font-subset-v4";
    // Neighbouring rows differ in one property. Text adds the subsetting forms, a 1-bit image
    // changes nothing but the Ghostscript id, and kept JPEGs remove Ghostscript, the lossy family
    // and the native raster while adding the preserve suffix to the scan candidates that remain.
    const struct {
        const char* name;
        PDFCompressionAnalysis analysis;
        Strings ids;
    } rows[] = {
        {"pure scan without text", pureScan(),
         {kGs + "-dpi150-q60", kLossy + "-fullfonts-v1-dpi150-q60", kScan + "-fullfonts-v1-dpi150-q60", clean,
          "native-scan-raster-v2-dpi150-q60"}},
        {"pure scan with text", pureScan(12),
         {kGs + "-dpi150-q60", kLossy + "-v7-dpi150-q60", kLossy + "-fullfonts-v1-dpi150-q60",
          kScan + "-v1-dpi150-q60", kScan + "-fullfonts-v1-dpi150-q60", subset, clean,
          "native-scan-raster-v2-dpi150-q60"}},
        {"pure scan with bilevel images",
         analysisOf({{page(Class::scan, {image(1)}, 0)}}),
         {kGs + "-bilevelnorm-dpi150-q60", kLossy + "-fullfonts-v1-dpi150-q60", kScan + "-fullfonts-v1-dpi150-q60",
          clean, "native-scan-raster-v2-dpi150-q60"}},
        {"kept JPEGs without text", pureScanWithKeptJPEGs(0),
         {kScan + "-fullfonts-v1-dpi150-q60-preserve-jpeg-v2", clean}},
        {"kept JPEGs with text", pureScanWithKeptJPEGs(5),
         {kScan + "-v1-dpi150-q60-preserve-jpeg-v2", kScan + "-fullfonts-v1-dpi150-q60-preserve-jpeg-v2", subset,
          clean}},
        {"no images", analysisOf({{page(Class::digital), page(Class::hybrid)}}),
         {kGs + "-dpi240-q85", "mupdf-stream-recompression-v1", "mupdf-stream-font-subset-v1", clean}},
        {"scanned pages without images", analysisOf({{page(Class::scan)}}),
         {kGs + "-dpi240-q85", "mupdf-stream-recompression-v1", "mupdf-stream-font-subset-v1", clean,
          "native-scan-raster-v2-dpi150-q60"}},
        {"no pages", analysisOf({}),
         {kGs + "-dpi240-q85", "mupdf-stream-recompression-v1", "mupdf-stream-font-subset-v1", clean}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(idsOf(planOf(row.analysis)), row.ids);
    }

    // Refinements: without images only the font-subset stream candidate
    // and a lossless clean of readable pages get a post-pass.
    const auto refinementsOf = [](const std::vector<PDFCompressionCandidate>& plan) {
        std::vector<Refinement> refinements;
        for (const auto& candidate : plan) refinements.push_back(candidate.refinement);
        return refinements;
    };
    // Order of the entries: Ghostscript, stream recompression, stream recompression with font
    // subset, lossless clean. With no pages there is no text to read, so the clean gets no pass
    // after it.
    EXPECT_EQ(refinementsOf(planOf(analysisOf({}))),
              (std::vector<Refinement>{Refinement::none, Refinement::none, Refinement::losslessCleanup,
                                       Refinement::none}));
    // One digital page with the default 40 characters is enough to change the last entry: the
    // clean is now followed by the font-subset cleanup.
    EXPECT_EQ(refinementsOf(planOf(analysisOf({{page(Class::digital)}}))),
              (std::vector<Refinement>{Refinement::none, Refinement::none, Refinement::losslessCleanup,
                                       Refinement::fontSubsetCleanup}));
    // One page with a limited traversal is enough to take that pass away, although the other page
    // was read in full. The last candidate is the lossless clean here, because a digital document
    // has no native raster after it.
    auto limited = analysisOf({{page(Class::digital), page(Class::digital)}});
    limited.pages[1].contentTraversalWasLimited = true;
    EXPECT_EQ(planOf(limited).back().refinement, Refinement::none);
    // With images present the clean is followed by the lossless cleanup even though this scan has
    // no text. The native raster comes last and has no refinement.
    EXPECT_EQ(refinementsOf(planOf(pureScan())),
              (std::vector<Refinement>{Refinement::scanImages, Refinement::losslessCleanup,
                                       Refinement::losslessCleanup, Refinement::losslessCleanup, Refinement::none}));
}

// Each block below checks one rule on documents of its own, and its trace text names the rule when
// an expectation fails.
TEST(PDFCompressionCandidatePlanner, FollowsItsRules) {
    const auto hasTool = [](const std::vector<PDFCompressionCandidate>& plan, PDFCompressionCandidateTool tool) {
        for (const auto& candidate : plan)
            if (candidate.tool == tool) return true;
        return false;
    };

    {
        SCOPED_TRACE("a tagged document never gets Ghostscript or native candidates");
        // The third page set, a scan page without images, matters because the untagged form of it
        // does get a native candidate. The check for a plan that is not empty keeps the two tool
        // checks from passing merely because nothing was planned.
        for (const auto& pages : {pureScan().pages, mixedDocument().pages, std::vector<PDFPageAnalysis>{page(Class::scan)}}) {
            for (const Mode mode : kPDFCompressionModeAllCases) {
                const auto plan = planOf(analysisOf({pages, true}), mode);
                EXPECT_FALSE(plan.empty());
                EXPECT_FALSE(hasTool(plan, PDFCompressionCandidateTool::ghostscript));
                EXPECT_FALSE(hasTool(plan, PDFCompressionCandidateTool::native));
            }
        }
    }
    {
        SCOPED_TRACE("embedded files give at most the two stream candidates");
        // The pages are a pure scan and the mode is extreme, which would otherwise give the
        // longest list of Ghostscript and native candidates. What remains is due to the embedded
        // files alone.
        const auto attached = analysisOf({pureScan().pages, false, true, "D:20240101120000Z"});
        const auto plan = planOf(attached, Mode::extreme);
        EXPECT_EQ(idsOf(plan), (Strings{"mupdf-stream-recompression-v1", "mupdf-stream-font-subset-v1"}));
        EXPECT_EQ(plan[0].refinement, Refinement::none);
        EXPECT_EQ(plan[1].refinement, Refinement::losslessCleanup);
        // Both stream candidates run the same script, so a single missing lookup empties the plan.
        EXPECT_TRUE(planOf(attached, Mode::automatic, bothTools(), scripts(false)).empty());
        // The executable path stays set and only the state changes. A MuPDF of an unsupported
        // version therefore counts as absent, and Ghostscript does not step in for it.
        auto withoutMuPDF = bothTools();
        withoutMuPDF.mupdf.state = PDFCompressionToolState::unsupportedVersion;
        EXPECT_TRUE(planOf(attached, Mode::automatic, withoutMuPDF).empty());
        // This plan is made in automatic mode and compared with one made in extreme mode, so it
        // also shows that the mode has no influence once files are embedded.
        auto withICC = analysisOf({{page(Class::digital, {image(8, ICC::rewritable)})}, false, true});
        EXPECT_EQ(idsOf(planOf(withICC)), idsOf(plan)) << "neither protected nor reordered";
    }
    {
        SCOPED_TRACE("extreme on a pure scan: Ghostscript and native at 80, 95 and 115 DPI");
        // A pure scan has its own three extreme profiles, 80/38, 95/45 and 115/58, instead of the
        // 105/38 and 135/58 of a mixed document. Filtering by tool keeps the plan's order, so the
        // lists also check that the profiles rise.
        const auto plan = planOf(pureScan(), Mode::extreme);
        Strings gs;
        Strings native;
        for (const auto& candidate : plan) {
            if (candidate.tool == PDFCompressionCandidateTool::ghostscript) gs.push_back(candidate.id);
            if (candidate.tool == PDFCompressionCandidateTool::native) native.push_back(candidate.id);
        }
        EXPECT_EQ(gs, (Strings{kGs + "-dpi80-q38", kGs + "-dpi95-q45", kGs + "-dpi115-q58"}));
        EXPECT_EQ(native, (Strings{"native-scan-raster-v2-dpi80-q38", "native-scan-raster-v2-dpi95-q45",
                                   "native-scan-raster-v2-dpi115-q58"}));
        // The execution carries the same numbers as the id: "-dpi115-q58" belongs to raster(115,
        // 58). Native candidates have no command line, so these two values are what sets their
        // output.
        EXPECT_EQ(plan.back().execution, PDFCompressionExecution::raster(115, 58));
        // The same pages without a date gave three native candidates just above. A date with a day
        // but no time removes them all, while the DOCINFO mark for Ghostscript accepts a date of
        // that form.
        EXPECT_FALSE(hasTool(planOf(analysisOf({pureScan().pages, false, false, "D:20240101"}), Mode::extreme),
                             PDFCompressionCandidateTool::native))
            << "a creation date the rasteriser cannot carry";
    }
    {
        SCOPED_TRACE("rewritable ICC images: ICC gray candidates for (180, 72) and (150, 60) only");
        // One rewritable image beside an ordinary one, on one of two pages, switches the whole
        // document: the lossy and scan families give way to the ICC gray candidates, with
        // Ghostscript still first.
        const auto analysis =
            analysisOf({{page(Class::digital, {image(8, ICC::rewritable), image()}), page(Class::digital)}});
        const auto plan = planOf(analysis);
        EXPECT_EQ(idsOf(plan), (Strings{kGs + "-dpi180-q72", "mupdf-icc-gray-jpeg-v3-dpi180-q72",
                                        "mupdf-icc-gray-jpeg-fullfonts-v3-dpi180-q72",
                                        "mupdf-icc-gray-jpeg-v3-dpi150-q60",
                                        "mupdf-icc-gray-jpeg-fullfonts-v3-dpi150-q60", "mupdf-font-subset-v4",
                                        "mupdf-lossless-clean-v4"}));
        const auto& icc = withId(plan, "mupdf-icc-gray-jpeg-fullfonts-v3-dpi150-q60");
        EXPECT_EQ(icc.strategyName, "MuPDF ICC gray JPEG recompression (150 DPI, full fonts)");
        EXPECT_EQ(icc.execution, PDFCompressionExecution::iccGrayJPEGStage(150, 60));
        // The command is the ordinary scan command with its gray options neutralised, so colour
        // images are still recompressed by the command line. The gray ones are left to the stage
        // named in the execution, which holds the same 150 and 60. The first flag is false because
        // this is the full-font form.
        EXPECT_EQ(icc.command.arguments,
                  Planner::grayPreservingArguments(
                      Planner::mupdfScanLosslessImagesToJPEG(FileURL::fromPath(kFakeTool), {150, 60}, false, false, 2,
                                                             kWorkFolder)
                          .command.arguments));
        EXPECT_EQ(withId(plan, "mupdf-icc-gray-jpeg-v3-dpi180-q72").strategyName,
                  "MuPDF ICC gray JPEG recompression (180 DPI)");
        // Without the script the ICC gray candidates simply drop out. The plan does not fall back
        // to the ordinary lossy or scan commands, which would recompress the gray images.
        EXPECT_EQ(idsOf(planOf(analysis, Mode::automatic, bothTools(), scripts(true, false))),
                  (Strings{kGs + "-dpi180-q72", "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}))
            << "without the ICC gray script";
        EXPECT_EQ(idsOf(planOf(analysisOf({{page(Class::scan, {image(8, ICC::rewritable)}, 0)}}))),
                  (Strings{kGs + "-dpi150-q60", "mupdf-icc-gray-jpeg-fullfonts-v3-dpi150-q60",
                           "mupdf-lossless-clean-v4", "native-scan-raster-v2-dpi150-q60"}))
            << "a pure scan without text gets the full-font form only";
    }
    {
        SCOPED_TRACE("protected-only ICC images: gray options stripped, only changed candidates renamed");
        const auto plan = planOf(analysisOf({{page(Class::digital, {image(8, ICC::protectedOnly)})}}), Mode::smallerFile);
        const std::string protect = "-icc-gray-protect-v1";
        // The suffix goes to the commands that really contained gray options. Ghostscript, the
        // font subset and the lossless clean have none to strip and keep their ids.
        EXPECT_EQ(idsOf(plan),
                  (Strings{kGs + "-dpi135-q58", kLossy + "-v7-dpi135-q58" + protect,
                           kLossy + "-fullfonts-v1-dpi135-q58" + protect, kScan + kSoft + "-v1-dpi135-q58" + protect,
                           kScan + "-v1-dpi135-q58" + protect, kScan + "-fullfonts-v1-dpi135-q58" + protect,
                           "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}));
        for (const auto& candidate : plan) {
            SCOPED_TRACE(candidate.id);
            EXPECT_EQ(candidate.strategySignature, candidate.id);
            if (candidate.tool == PDFCompressionCandidateTool::mupdf) {
                // Stripping a second time must change nothing. As the stripping is idempotent,
                // equality here means that no gray setting is left to neutralise, and it holds for
                // the unrenamed MuPDF candidates too.
                EXPECT_EQ(candidate.command.arguments, Planner::grayPreservingArguments(candidate.command.arguments));
            }
        }
        EXPECT_EQ(withId(plan, kLossy + "-v7-dpi135-q58" + protect).strategyName,
                  "MuPDF image optimized (135 DPI) (gray preserved)");
        // In automatic the protected twins still pair up in the font stage.
        const auto automatic = planOf(analysisOf({{page(Class::digital, {image(8, ICC::protectedOnly)})}}));
        // The order of the suffixes shows the order of the steps: "-icc-gray-protect-v1" comes
        // before "-font-stage-v1", so the protection is applied first and the pairing still has to
        // recognise both renamed twins.
        EXPECT_EQ(idsOf(automatic)[1], kLossy + "-fullfonts-v1-dpi180-q72" + protect);
        EXPECT_EQ(idsOf(automatic)[2], kLossy + "-v7-dpi180-q72" + protect + "-font-stage-v1");
    }
    {
        SCOPED_TRACE("kept JPEGs skip the soft-mask profiles in a mixed document too");
        auto analysis = pureScanWithKeptJPEGs(5);
        // Making the only page digital turns the pure scan into a document with the 180/72
        // profile. The evidence from the helper was made for 150/60 and would no longer match, so
        // it is replaced below by quality 72 drawn at 200 DPI, still under 180 × 1.2 = 216.
        analysis.pages[0].classification = Class::digital;
        const auto header =
            testing::readJPEG(testing::jpegFile({.width = 64, .height = 48, .components = 3, .quality = 72}));
        analysis.jpegEvidence.at("5 0") = PDFJPEGImageEvidence::jpeg(*header, 200);
        EXPECT_EQ(idsOf(planOf(analysis)),
                  (Strings{kScan + "-v1-dpi180-q72-preserve-jpeg-v2", kScan + "-fullfonts-v1-dpi180-q72-preserve-jpeg-v2",
                           "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}));
        // The plan is stored first because the candidate below is a reference into it.
        const auto keptPlan = planOf(analysis);
        const auto& kept = withId(keptPlan, kScan + "-v1-dpi180-q72-preserve-jpeg-v2");
        // A kept-JPEG candidate is the plain subsetting scan command passed through the JPEG
        // policy. Comparing with the policy's own result checks that the planner applies it, not
        // which options the policy picks.
        EXPECT_EQ(optionsOf(kept), PDFCompressionJPEGPolicy::preservingArguments(optionsOf(
                                       Planner::mupdfScanLosslessImagesToJPEG(FileURL::fromPath(kFakeTool), {180, 72},
                                                                              true, false, 1, kWorkFolder))));
    }
    {
        SCOPED_TRACE("a missing stream script leaves the stream candidates out");
        EXPECT_EQ(idsOf(planOf(analysisOf({{page(Class::digital)}}), Mode::automatic, bothTools(), scripts(false))),
                  (Strings{kGs + "-dpi240-q85", "mupdf-lossless-clean-v4"}));
    }
    {
        SCOPED_TRACE("tools that are not available contribute nothing; the native candidate needs none");
        // The two toolchains fail in opposite ways. The first has a Ghostscript path but a state
        // other than available, the second an available MuPDF without a path, and neither half is
        // enough.
        auto none = PDFCompressionToolchain::missing(std::nullopt);
        none.ghostscript.executableURL = FileURL::fromPath(kFakeTool);
        none.ghostscript.state = PDFCompressionToolState::missingCapability;
        auto noURL = bothTools();
        noURL.mupdf.executableURL.reset();
        EXPECT_EQ(idsOf(planOf(pureScan(), Mode::automatic, none)), (Strings{"native-scan-raster-v2-dpi150-q60"}));
        EXPECT_EQ(idsOf(planOf(mixedDocument(), Mode::automatic, noURL)), (Strings{kGs + "-dpi180-q72"}));
        // Copies the candidate out of the temporary plan, so it may be used after that plan is
        // gone.
        const auto native = planOf(pureScan(), Mode::automatic, none).at(0);
        EXPECT_TRUE(native.command.arguments.empty());
        EXPECT_FALSE(native.executableRevision.has_value());
        EXPECT_EQ(native.refinement, Refinement::none);
        EXPECT_EQ(native.strategyName, "Scan raster optimization");
        EXPECT_TRUE(planOf(mixedDocument(), Mode::automatic, none).empty());
        // Both tools are available here. The decision to keep the original alone empties the plan,
        // ahead of any rule about images or modes.
        auto kept = mixedDocument();
        kept.preservationDecision = PDFPreservationDecision::keepOriginal(PDFPreservationReason::digitalSignature);
        EXPECT_TRUE(planOf(kept).empty());
    }
}

// The lists are compared element by element, so moving an option breaks the test even where the
// tool would accept either order. One mixed document in automatic mode supplies most of the
// candidates, and the stream commands need a document without images.
TEST(PDFCompressionCandidatePlanner, BuildsTheExactArgumentLists) {
    const std::string tool = kFakeTool;
    const Strings prefix{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i"};
    // Takes the head by value, so the shared prefix and option lists stay unchanged when they are
    // extended for one expectation.
    const auto concat = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The numbers come from the 180/72 profile. A threshold of 1.2 means that images are reduced
    // to 180 only above 180 × 1.2 = 216 DPI, the same limit the MuPDF commands spell out as
    // "216,180".
    const Strings gsOptions{"-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.7", "-dSAFER", "-dNOPAUSE", "-dBATCH",
                            "-dDetectDuplicateImages=true", "-dCompressFonts=true", "-dSubsetFonts=true",
                            "-dAutoFilterColorImages=true", "-dAutoFilterGrayImages=true",
                            "-dDownsampleColorImages=true", "-dDownsampleGrayImages=true",
                            "-dColorImageResolution=180", "-dGrayImageResolution=180",
                            "-dColorImageDownsampleType=/Bicubic", "-dGrayImageDownsampleType=/Bicubic",
                            "-dColorImageDownsampleThreshold=1.2", "-dGrayImageDownsampleThreshold=1.2",
                            "-dJPEGQ=72"};

    const auto plan = planOf(mixedDocument());
    EXPECT_EQ(withId(plan, kGs + "-dpi180-q72").command.arguments, concat({tool}, gsOptions));
    EXPECT_EQ(withId(plan, kGs + "-dpi180-q72").strategyName, "Ghostscript adaptive");

    // The dates ride along as one DOCINFO mark, creation date first.
    const struct {
        // The tail is what follows the fixed options. The final "-f" ends the PostScript begun by
        // "-c", so that a source path added later is read as a file and not as code. In the fourth
        // row a closing parenthesis or a backslash would upset the PostScript string, so both
        // dates go and no mark is left; in the fifth only the creation date with the space is
        // dropped.
        std::optional<std::string> created;
        std::optional<std::string> modified;
        Strings tail;
    } dates[] = {
        {"D:20240131120000+01'00'", std::nullopt,
         {"-c", "[ /CreationDate (D:20240131120000+01'00') /DOCINFO pdfmark", "-f"}},
        {"D:20240131120000Z", "D:20240201", {"-c", "[ /CreationDate (D:20240131120000Z) /ModDate (D:20240201) /DOCINFO pdfmark", "-f"}},
        {std::nullopt, "D:20240201", {"-c", "[ /ModDate (D:20240201) /DOCINFO pdfmark", "-f"}},
        {std::nullopt, std::nullopt, {}},
        // Dates that never passed validation are dropped, not quoted.
        {"D:2024) /Foo (x", "D:20240101\\)", {}},
        {"D:2024 01", "D:20240201", {"-c", "[ /ModDate (D:20240201) /DOCINFO pdfmark", "-f"}},
    };
    for (const auto& row : dates) {
        SCOPED_TRACE(row.created.value_or("-") + " / " + row.modified.value_or("-"));
        auto analysis = mixedDocument();
        analysis.infoCreationDate = row.created;
        analysis.infoModificationDate = row.modified;
        for (const auto& candidate : planOf(analysis)) {
            if (candidate.tool != PDFCompressionCandidateTool::ghostscript) continue;
            EXPECT_EQ(candidate.command.arguments, concat(concat({tool}, gsOptions), row.tail));
        }
    }

    const auto& lossy = withId(plan, kLossy + "-fullfonts-v1-dpi180-q72");
    // The pair "216,180" is the limit followed by the target: images above 216 DPI are brought
    // down to 180. Only lossy images are named here, whereas the scan family below names lossless
    // ones as well.
    const Strings lossyTail{"--color-lossy-image-subsample-method", "bicubic", "--gray-lossy-image-subsample-method",
                            "bicubic", "--color-lossy-image-subsample-dpi", "216,180",
                            "--gray-lossy-image-subsample-dpi", "216,180", "--color-lossy-image-recompress-method",
                            "jpeg:72", "--gray-lossy-image-recompress-method", "jpeg:72"};
    EXPECT_EQ(lossy.command.arguments, concat(concat({tool}, prefix), concat({"--structure=keep"}, lossyTail)));
    EXPECT_EQ(lossy.strategyName, "MuPDF image optimized (180 DPI, full fonts)");
    const auto& lossySubset = withId(plan, kLossy + "-v7-dpi180-q72-font-stage-v1");
    EXPECT_EQ(optionsOf(lossySubset), concat(concat(prefix, {"--structure=keep", "-S"}), lossyTail));
    EXPECT_EQ(lossySubset.strategyName, "MuPDF image optimized (180 DPI)");

    // Rebuilds the scan options from three settings for four kinds of image, twelve options with
    // one value each. Two settings end in "method", so the word "subsample" tells them apart: the
    // subsample method gets "bicubic", the recompress method "jpeg:72" at quality 72, and the
    // remaining setting takes the DPI pair.
    const auto scanTail = [](const std::string& dpi, const std::string& quality) {
        Strings tail;
        for (const char* kind : {"subsample-method", "subsample-dpi", "recompress-method"})
            for (const char* name : {"--color-lossy-image-", "--gray-lossy-image-", "--color-lossless-image-",
                                     "--gray-lossless-image-"}) {
                const std::string option = std::string(name) + kind;
                tail.push_back(option);
                tail.push_back(option.ends_with("method") ? (option.find("subsample") != std::string::npos
                                                                 ? std::string("bicubic")
                                                                 : "jpeg:" + quality)
                                                          : dpi);
            }
        tail.insert(tail.end(), {"--recompress-images-when", "always"});
        return tail;
    };
    // In the scan family "-S" stands before "--structure=keep", in the lossy family after it. Both
    // orders are pinned, so a shared helper in the planner would have to keep the difference.
    EXPECT_EQ(optionsOf(withId(plan, kScan + "-v1-dpi180-q72-font-stage-v1")),
              concat(concat(prefix, {"-S", "--structure=keep"}), scanTail("216,180", "72")));
    EXPECT_EQ(optionsOf(withId(plan, kScan + "-fullfonts-v1-dpi180-q72")),
              concat(concat(prefix, {"--structure=keep"}), scanTail("216,180", "72")));
    EXPECT_EQ(withId(plan, kScan + kSoft + "-v1-dpi150-q60").strategyName, "MuPDF scan image recompression (150 DPI)");
    EXPECT_EQ(withId(plan, kScan + "-fullfonts-v1-dpi180-q72").strategyName,
              "MuPDF scan image recompression (180 DPI, full fonts)");
    EXPECT_EQ(optionsOf(withId(plan, "mupdf-font-subset-v4")), concat(prefix, {"--structure=keep", "-S"}));
    EXPECT_EQ(withId(plan, "mupdf-font-subset-v4").strategyName, "MuPDF font subset");
    EXPECT_EQ(optionsOf(withId(plan, "mupdf-lossless-clean-v4")), concat(prefix, {"--structure=keep"}));
    EXPECT_EQ(withId(plan, "mupdf-lossless-clean-v4").strategyName, "MuPDF lossless");

    // A document without images is needed to get the stream candidates. Their script path is what
    // the lookup returned, passed on unchanged after "run".
    const auto streams = planOf(analysisOf({{page(Class::digital)}}));
    EXPECT_EQ(optionsOf(withId(streams, "mupdf-stream-recompression-v1")),
              (Strings{"run", "/scripts/recompress-streams.js"}));
    EXPECT_EQ(withId(streams, "mupdf-stream-recompression-v1").strategyName, "MuPDF lossless stream recompression");
    EXPECT_EQ(optionsOf(withId(streams, "mupdf-stream-font-subset-v1")),
              (Strings{"run", "/scripts/recompress-streams.js", "--subset-fonts"}));
    EXPECT_EQ(withId(streams, "mupdf-stream-font-subset-v1").strategyName, "MuPDF stream recompression + font subset");

    // 1.2 times the resolution in integers: 95 gives 114, not 113.99....
    const struct {
        std::int64_t dpi;
        const char* value;
    } thresholds[] = {{180, "216,180"}, {150, "180,150"}, {135, "162,135"}, {115, "138,115"}, {95, "114,95"}};
    for (const auto& row : thresholds) {
        // Calls the builder directly with a quality that none of the expected plans contains, so
        // the numbers must come from the profile passed in and not from a mode. The first value is
        // the resolution times 1.2: 115 gives 138, and 135 gives 162.
        const auto candidate = Planner::mupdfScanLosslessImagesToJPEG(FileURL::fromPath(tool), {row.dpi, 50}, false,
                                                                      false, 3, kWorkFolder);
        EXPECT_EQ(optionsOf(candidate), concat(concat(prefix, {"--structure=keep"}), scanTail(row.value, "50")));
        EXPECT_EQ(candidate.id, kScan + "-fullfonts-v1-dpi" + std::to_string(row.dpi) + "-q50");
    }
}

TEST(PDFCompressionCandidatePlanner, PreservesGrayImagesInArgumentsAndCandidates) {
    // Gray subsample options vanish together with their value, and a gray recompress option keeps
    // its place but gets "never". Colour options pass through untouched. The second and the last
    // row end with an option that has no value: the subsample option is dropped and the recompress
    // option is given "never", with nothing read past the end of the list.
    const struct {
        Strings input;
        Strings output;
    } rows[] = {
        {{}, {}},
        {{"clean", "--gray-lossy-image-subsample-dpi"}, {"clean"}},
        {{"--gray-lossy-image-subsample-method", "bicubic", "--gray-lossy-image-subsample-dpi", "216,180",
          "--color-lossy-image-subsample-dpi", "216,180", "--gray-lossy-image-recompress-method", "jpeg:72"},
         {"--color-lossy-image-subsample-dpi", "216,180", "--gray-lossy-image-recompress-method", "never"}},
        {{"--gray-lossless-image-subsample-method", "bicubic", "--gray-lossless-image-recompress-method", "jpeg:60",
          "--recompress-images-when", "always"},
         {"--gray-lossless-image-recompress-method", "never", "--recompress-images-when", "always"}},
        {{"-S", "--gray-lossy-image-recompress-method"}, {"-S", "--gray-lossy-image-recompress-method", "never"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Planner::grayPreservingArguments(row.input), row.output);
        EXPECT_EQ(Planner::grayPreservingArguments(row.output), row.output) << "idempotent";
    }

    const auto plan = planOf(mixedDocument(), Mode::smallerFile);
    // A copy, because the next two lines change it. They set a limit and a permission that a plan
    // leaves unset, to show that the protected command is built anew: it takes over environment,
    // timeout and folder but not these two.
    auto lossy = withId(plan, kLossy + "-v7-dpi135-q58");
    lossy.command.maximumOutputBytes = 1000;
    lossy.command.permitsOwnedAtomicOutputReplacement = true;
    const auto guarded = Planner::protectingICCGray(lossy);
    EXPECT_EQ(guarded.id, kLossy + "-v7-dpi135-q58-icc-gray-protect-v1");
    EXPECT_EQ(guarded.strategySignature, guarded.id);
    EXPECT_EQ(guarded.strategyName, "MuPDF image optimized (135 DPI) (gray preserved)");
    EXPECT_EQ(guarded.refinement, Refinement::losslessCleanup);
    EXPECT_EQ(guarded.executableRevision, lossy.executableRevision);
    EXPECT_EQ(guarded.command.environment, lossy.command.environment);
    EXPECT_EQ(guarded.command.timeoutSeconds, lossy.command.timeoutSeconds);
    EXPECT_EQ(guarded.command.workingDirectory, lossy.command.workingDirectory);
    EXPECT_FALSE(guarded.command.maximumOutputBytes.has_value());
    EXPECT_FALSE(guarded.command.permitsOwnedAtomicOutputReplacement);
    // Compared with the unprotected command the three gray subsample and recompress settings
    // shrink to one, "never". The colour settings stay at 162,135 and quality 58, so photographs
    // in colour are still made smaller.
    const Strings expected{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "--structure=keep", "-S",
                           "--color-lossy-image-subsample-method", "bicubic", "--color-lossy-image-subsample-dpi",
                           "162,135", "--color-lossy-image-recompress-method", "jpeg:58",
                           "--gray-lossy-image-recompress-method", "never"};
    EXPECT_EQ(optionsOf(guarded), expected);
    EXPECT_EQ(Planner::protectingICCGray(guarded).id, guarded.id) << "protected once only";
    // No gray options means no change, and so no new id. For Ghostscript the same holds although
    // its own options do mention gray images.
    EXPECT_EQ(Planner::protectingICCGray(withId(plan, "mupdf-lossless-clean-v4")).id, "mupdf-lossless-clean-v4");
    EXPECT_EQ(Planner::protectingICCGray(withId(plan, kGs + "-dpi135-q58")).id, kGs + "-dpi135-q58");

    const auto automatic = planOf(mixedDocument());
    EXPECT_EQ(Planner::protectingICCGray(withId(automatic, kLossy + "-fullfonts-v1-dpi180-q72")).id,
              kLossy + "-fullfonts-v1-dpi180-q72-icc-gray-protect-v1");
    const auto iccPlan = planOf(analysisOf({{page(Class::digital, {image(8, ICC::rewritable)})}}));
    // This command was already made with its gray options neutralised, so protecting it finds
    // nothing to change and leaves the id alone.
    const auto& icc = withId(iccPlan, "mupdf-icc-gray-jpeg-v3-dpi180-q72");
    EXPECT_EQ(Planner::protectingICCGray(icc).id, icc.id);
}

// A pre-stage is planned only when the document needs it, MuPDF is available with a path, and the
// script is found. The rows take away one condition at a time; the two pre-stages are asked for
// separately, so one can be present without the other.
TEST(PDFCompressionCandidatePlanner, PlansThePreStages) {
    auto needsInfo = mixedDocument();
    needsInfo.requiresInfoNormalization = true;
    auto notAvailable = bothTools();
    notAvailable.mupdf.state = PDFCompressionToolState::missing;
    auto noURL = bothTools();
    noURL.mupdf.executableURL.reset();
    auto noScripts = scripts();
    noScripts.normalizeInfo = [] { return std::optional<FileURL>(); };
    noScripts.normalizeBilevelImages = [] { return std::optional<FileURL>(); };
    // A single 1-bit image on the second page is enough, even with an unknown depth beside it. In
    // the next document an unknown depth and a 2-bit image do not add up to bilevel.
    const auto bilevel = analysisOf({{page(Class::digital, {image(), image(std::nullopt)}), page(Class::scan, {image(1)})}});
    const auto unknownDepth = analysisOf({{page(Class::digital, {image(std::nullopt), image(2)})}});

    const struct {
        const char* name;
        PDFCompressionAnalysis analysis;
        PDFCompressionToolchain toolchain;
        PDFCompressionPlannerScripts scripts;
        bool info;
        bool bilevel;
    } rows[] = {
        {"neither", mixedDocument(), bothTools(), scripts(), false, false},
        {"info", needsInfo, bothTools(), scripts(), true, false},
        {"info, MuPDF not available", needsInfo, notAvailable, scripts(), false, false},
        {"info, MuPDF without path", needsInfo, noURL, scripts(), false, false},
        {"info, no script", needsInfo, bothTools(), noScripts, false, false},
        {"bilevel", bilevel, bothTools(), scripts(), false, true},
        {"unknown depth", unknownDepth, bothTools(), scripts(), false, false},
        {"bilevel, MuPDF not available", bilevel, notAvailable, scripts(), false, false},
        {"bilevel, no script", bilevel, bothTools(), noScripts, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Planner planner(row.scripts);
        const auto info = planner.infoNormalization(row.analysis, row.toolchain, kWorkFolder);
        const auto level = planner.bilevelNormalization(row.analysis, row.toolchain, kWorkFolder);
        // These two checks stop the test on a mismatch, because the optionals are dereferenced
        // below wherever they hold a value.
        ASSERT_EQ(info.has_value(), row.info);
        ASSERT_EQ(level.has_value(), row.bilevel);
        // Planned with the default tools and scripts, not with those of the row. The Ghostscript
        // id thus follows the analysis alone: with a bilevel image it says "-bilevelnorm-" even in
        // the rows where the pre-stage itself cannot be planned.
        const bool bilevelGs = idsOf(planOf(row.analysis)).at(0).starts_with(kGs + "-bilevelnorm-");
        EXPECT_EQ(bilevelGs, Planner::hasBilevelImages(row.analysis));
        const auto check = [](const PDFCompressionCandidate& stage, const std::string& id, const std::string& name,
                              const std::string& script) {
            EXPECT_EQ(stage.id, id);
            EXPECT_EQ(stage.strategySignature, id);
            EXPECT_EQ(stage.strategyName, name);
            EXPECT_EQ(stage.tool, PDFCompressionCandidateTool::mupdf);
            EXPECT_EQ(stage.execution, PDFCompressionExecution::direct());
            EXPECT_EQ(stage.refinement, Refinement::none);
            EXPECT_EQ(stage.command.arguments, (Strings{kFakeTool, "run", script}));
            EXPECT_TRUE(stage.executableRevision.has_value());
            EXPECT_EQ(stage.command.workingDirectory, kWorkFolder);
        };
        if (info)
            check(*info, "mupdf-info-normalization-v1", "MuPDF null Info normalization", "/scripts/normalize-info.js");
        if (level)
            check(*level, "mupdf-bilevel-normalization-v1", "MuPDF bilevel normalization",
                  "/scripts/normalize-bilevel-images.js");
    }
}

// Uses real files in a temporary bundle. The same lookups serve all the plans in this test while
// files come and go, so a planner or locator that remembered an earlier answer would fail in the
// second half.
TEST(PDFCompressionCandidatePlanner, FindsScriptsInTheResourceBundle) {
    support::testing::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "bundle/Resources");
    std::ofstream(folder / "bundle/Resources/recompress-streams.js") << "// test\n";
    const FileURL bundle = FileURL::fromPath(folder / "bundle", true);
    // The lookup keeps its own copy of the bundle URL and asks the locator only when it is called.
    // That delay is what lets a later plan see the changed folder.
    const auto lookup = [bundle](const char* name) -> PDFCompressionPlannerScripts::Lookup {
        return [bundle, name] { return PDFCompressionResourceLocator::scriptURL(name, std::nullopt, bundle); };
    };
    const PDFCompressionPlannerScripts found{lookup("recompress-streams"), lookup("recompress-icc-gray-jpeg"),
                                             lookup("normalize-info"), lookup("normalize-bilevel-images")};
    const auto plain = planOf(analysisOf({{page(Class::digital)}}), Mode::automatic, bothTools(), found);
    EXPECT_EQ(optionsOf(withId(plain, "mupdf-stream-recompression-v1")),
              (Strings{"run", folder / "bundle/Resources/recompress-streams.js"}));
    const auto icc = planOf(analysisOf({{page(Class::digital, {image(8, ICC::rewritable)})}}), Mode::automatic,
                            bothTools(), found);
    // The stream script exists but the ICC gray script does not, so a rewritable image gets no ICC
    // gray candidates.
    EXPECT_EQ(idsOf(icc), (Strings{kGs + "-dpi180-q72", "mupdf-font-subset-v4", "mupdf-lossless-clean-v4"}));

    // Swaps which of the two scripts exists. The stream candidates must now be gone and the first
    // ICC gray candidate must stand right after Ghostscript.
    std::filesystem::remove(folder / "bundle/Resources/recompress-streams.js");
    std::ofstream(folder / "bundle/Resources/recompress-icc-gray-jpeg.js") << "// test\n";
    EXPECT_EQ(idsOf(planOf(analysisOf({{page(Class::digital)}}), Mode::automatic, bothTools(), found)),
              (Strings{kGs + "-dpi240-q85", "mupdf-lossless-clean-v4"}));
    EXPECT_EQ(idsOf(planOf(analysisOf({{page(Class::digital, {image(8, ICC::rewritable)})}}), Mode::automatic,
                           bothTools(), found))
                  .at(1),
              "mupdf-icc-gray-jpeg-v3-dpi180-q72");
}

TEST(PDFCompressionCandidatePlanner, GivesEveryCommandItsTimeoutAndTheSanitizedEnvironment) {
    const struct {
        // The timeout is 60 seconds plus 2 for each page, up to 1200. So 569 pages give 60 + 1138
        // = 1198, 570 reach the limit exactly, and 3000 stay at 1200 instead of 6060.
        std::int64_t pages;
        double seconds;
    } rows[] = {{0, 60}, {1, 62}, {569, 1198}, {570, 1200}, {3000, 1200}};
    for (const auto& row : rows) {
        auto analysis = mixedDocument();
        // Only the stated count changes while the list still holds two pages, so the timeout has
        // to come from the count.
        analysis.pageCount = row.pages;
        for (const auto& candidate : planOf(analysis)) EXPECT_EQ(candidate.command.timeoutSeconds, row.seconds);
    }

    // Read when planning, not once for the process.
    struct Restored {
        // Must be created before the variables are changed, as the constructor saves the old
        // values. The destructor puts them back even when an exception ends the test early, and
        // unsets those that were not set before; otherwise later tests in this process would
        // inherit the changed PATH and locale.
        std::map<std::string, std::optional<std::string>> saved;
        Restored() {
            for (const char* key : {"PATH", "FOO", "LC_ALL"}) {
                const char* value = std::getenv(key);
                saved[key] = value ? std::optional<std::string>(value) : std::nullopt;
            }
        }
        ~Restored() {
            for (const auto& [key, value] : saved)
                value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
        }
    } restored;
    ::setenv("PATH", "/opt/elsewhere/bin", 1);
    ::setenv("FOO", "bar", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Lists the six variables that may reach a tool, and only those that are set. PATH and FOO
    // were given values above and are absent here, so comparing the whole map shows that they are
    // filtered out. It is filled after the changes and therefore holds the new LC_ALL.
    PDFCompressionEnvironment expected;
    for (const char* key : {"HOME", "TMPDIR", "LANG", "LC_ALL", "USER", "LOGNAME"})
        if (const char* value = std::getenv(key)) expected[key] = value;
    // A pure scan with text brings in the native candidate too, which has no arguments but still
    // has to carry the environment and the work folder. The flag on the next line makes the Info
    // pre-stage available, so its optional may be dereferenced when it is added to the plan.
    auto analysis = pureScan(3);
    analysis.requiresInfoNormalization = true;
    auto plan = planOf(analysis);
    plan.push_back(*Planner(scripts()).infoNormalization(analysis, bothTools(), kWorkFolder));
    for (const auto& candidate : plan) {
        SCOPED_TRACE(candidate.id);
        EXPECT_EQ(candidate.command.environment, expected);
        EXPECT_EQ(candidate.command.environment.at("LC_ALL"), "de_DE.UTF-8");
        EXPECT_EQ(candidate.command.workingDirectory, kWorkFolder);
        EXPECT_FALSE(candidate.command.monitoredOutputURL.has_value());
        EXPECT_FALSE(candidate.command.maximumOutputBytes.has_value());
        EXPECT_FALSE(candidate.command.permitsOwnedAtomicOutputReplacement);
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // The locale changed between two plans of the same analysis, and the new plan has to show the
    // new value.
    EXPECT_EQ(planOf(analysis).at(0).command.environment.at("LC_ALL"), "C.UTF-8");
}

// The revision describes the executable file and is missing when the file cannot be read. That
// must not remove candidates: Ghostscript points to a copied file and has a revision, MuPDF to a
// path that does not exist and has none, yet both are planned.
TEST(PDFCompressionCandidatePlanner, PlansCandidatesWhoseExecutableCannotBeRead) {
    support::testing::TemporaryFolder folder;
    const std::string gs = folder / "gs";
    std::filesystem::copy_file(kFakeTool, gs);
    auto toolchain = bothTools();
    toolchain.ghostscript.executableURL = FileURL::fromPath(gs);
    toolchain.mupdf.executableURL = FileURL::fromPath(folder / "absent-mutool");
    const auto plan = planOf(mixedDocument(), Mode::extreme, toolchain);
    ASSERT_FALSE(plan.empty());
    for (const auto& candidate : plan)
        EXPECT_EQ(candidate.executableRevision.has_value(), candidate.tool == PDFCompressionCandidateTool::ghostscript)
            << candidate.id;
}

// Ghostscript as the executor starts it: output right after the
// executable, the source last.
TEST(PDFCompressionCandidatePlanner, PlannedGhostscriptCommandKeepsTheSourceDatesForReal) {
    // Skipping returns from the test at once, so nothing below runs on a machine without
    // Ghostscript.
    if (!std::filesystem::exists("/usr/local/bin/gs")) GTEST_SKIP() << "no Ghostscript";
    support::testing::TemporaryFolder folder;
    testing::PDFFixtureBuilder builder;
    const std::string jpeg = testing::jpegFile({.width = 320, .height = 240, .components = 3, .quality = 92});
    const int photo = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 320 /Height 240 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
        "/Filter /DCTDecode",
        jpeg);
    // The 320-pixel image is drawn 400 points wide, which is 320 / (400 / 72) = 57.6 DPI. That
    // lies far below the 216 DPI limit, so it is not reduced in size.
    builder.addContentPage("q 400 0 0 300 100 300 cm /Im1 Do Q",
                           "<< /XObject << /Im1 " + testing::PDFFixtureBuilder::reference(photo) + " >> >>");
    // The two dates use different zone forms. The one with an offset contains apostrophes, which
    // must come through the PostScript string unchanged.
    const std::string created = "D:20230405060708+02'00'";
    const std::string modified = "D:20240102030405Z";
    builder.setInfo("<< /Title (Rechnung) /CreationDate (" + created + ") /ModDate (" + modified + ") >>");
    const std::string source = folder / "source.pdf";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before Ghostscript opens it.
    std::ofstream(source, std::ios::binary) << builder.bytes();

    auto toolchain = bothTools();
    toolchain.ghostscript.executableURL = FileURL::fromPath("/usr/local/bin/gs");
    // Written by hand and not read from the PDF. The dates must therefore be the same strings as
    // in the Info dictionary, or the final comparison would prove nothing.
    const auto analysis = analysisOf({{page(Class::hybrid, {image()})}, false, false, created, modified});
    const auto plan = planOf(analysis, Mode::automatic, toolchain);
    auto command = plan.at(0).command;
    ASSERT_EQ(plan.at(0).tool, PDFCompressionCandidateTool::ghostscript);
    const std::string output = folder / "out.pdf";
    // Ghostscript handles its arguments in order, so the output must be set before the "-c" part
    // writes its mark to the device. The source goes after the closing "-f", where it is read as a
    // file.
    command.arguments.insert(command.arguments.begin() + 1, "-sOutputFile=" + output);
    command.arguments.push_back(source);
    command.workingDirectory = FileURL::fromPath(folder.path(), true);
    SystemPDFCompressionCommandRunner().run(command);

    const auto check = support::testing::runChild({"/usr/bin/qpdf", "--check", output});
    EXPECT_TRUE(check.exitedCleanly()) << check.output;
    // Raw dates are printed as stored in the file, so they can be compared character by character
    // without regard to the local time zone.
    const auto info = support::testing::runChild({"/usr/bin/pdfinfo", "-rawdates", output});
    // Looks for the name at the start of a line, so text inside another value does not match. The
    // value begins after the line break, the name, the colon and the padding: for "ModDate" the
    // search starts 7 + 2 = 9 characters on. A missing entry gives an empty string, which fails
    // the comparison and prints the whole output.
    const auto field = [&](const std::string& name) {
        const auto start = info.output.find("\n" + name + ":");
        if (start == std::string::npos) return std::string();
        const auto value = info.output.find_first_not_of(' ', start + name.size() + 2);
        return info.output.substr(value, info.output.find('\n', value) - value);
    };
    EXPECT_EQ(field("CreationDate"), created) << info.output;
    EXPECT_EQ(field("ModDate"), modified) << info.output;
}

}  // namespace
}  // namespace media_compression
