// The planner's refinement candidate: when one fits the winner's kind and
// the analysis of the winner's file, its exact MuPDF arguments, and the
// fields it takes from the winner and from the built pass.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"

namespace media_compression {
namespace {

using Planner = PDFCompressionCandidatePlanner;
using Class = PDFPageClassification;
using Refinement = PDFCompressionRefinement;
using Mode = PDFCompressionMode;
using Strings = std::vector<std::string>;
using support::FileURL;

// The tests hand Planner::refinement a made-up Ghostscript winner, a made-up analysis and a
// toolchain that names one MuPDF path, then compare the returned candidate field by field.
// analysisOf, mupdfAt and winner build those inputs, while concat and scanArguments build the
// expected command lines. The table test walks the choice of pass, and the later tests look at
// repeated calls, gray image protection and an unreadable executable. The tests inspect the
// planned command and do not start it themselves.
const std::string kMutool = FAKE_PDF_TOOL;
const FileURL kRunFolder = FileURL::fromPath("/tmp/vz-refinement-run", true);
// The digest stands unchanged between the winner's signature and the built pass's id in the
// expected strategySignature, so any re-encoding on the way would show up.
const std::string kDigest = "q+8/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxw=";

// Every expected command starts with these nine strings after the program path. Argument lists are
// compared element by element, so their order is part of the expectation.
const Strings kClean{"clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i", "--structure=keep"};
// Images that are already lossy stay untouched, and lossless ones may be re-encoded without loss.
// The table expects this block on the two content rewrite passes, where every listed page was
// traversed.
const Strings kLosslessImagesOnly{"--color-lossless-image-recompress-method", "lossless",
                                  "--gray-lossless-image-recompress-method",  "lossless",
                                  "--color-lossy-image-recompress-method",    "never",
                                  "--gray-lossy-image-recompress-method",     "never"};

// The program path goes in first because command.arguments carries it as its first element.
// concat({kClean}) therefore gives ten strings: the path and the nine of kClean.
Strings concat(std::initializer_list<Strings> parts) {
    Strings all{kMutool};
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The scan-image pass: every subsample option at T,D, every recompress
// method at jpeg:Q, all four image kinds.
Strings scanArguments(const std::string& targetAndThreshold, const std::string& quality) {
    // A copy of the shared options, to which 26 more strings are added: three groups of four name
    // and value pairs, then the closing pair. With the path from concat the command has 36
    // strings.
    Strings options = kClean;
    for (const char* name : {"--color-lossy-image-subsample-method", "--gray-lossy-image-subsample-method",
                             "--color-lossless-image-subsample-method", "--gray-lossless-image-subsample-method"})
        options.insert(options.end(), {name, "bicubic"});
    // The pair's second number is the DPI in the candidate's id, and the first is 1.2 times that:
    // 150 gives "180,150", 115 gives "138,115" and 80 gives "96,80".
    for (const char* name : {"--color-lossy-image-subsample-dpi", "--gray-lossy-image-subsample-dpi",
                             "--color-lossless-image-subsample-dpi", "--gray-lossless-image-subsample-dpi"})
        options.insert(options.end(), {name, targetAndThreshold});
    for (const char* name : {"--color-lossy-image-recompress-method", "--gray-lossy-image-recompress-method",
                             "--color-lossless-image-recompress-method", "--gray-lossless-image-recompress-method"})
        options.insert(options.end(), {name, "jpeg:" + quality});
    options.insert(options.end(), {"--recompress-images-when", "always"});
    return concat({options});
}

// One page of a made-up analysis. The defaults describe a digital page without images whose
// content was fully traversed, and braces set the fields in order, so {Class::digital, false,
// true} is an image-free page with limited traversal.
struct Page {
    Class classification = Class::digital;
    bool image = false;
    bool limited = false;
    // Reaches the analysis only through an image, so it has no effect while image is false.
    PDFSingleComponentICCImageState icc = PDFSingleComponentICCImageState::none;
};

// Turns page shapes into an analysis. An empty list is allowed and gives an analysis with no
// listed pages but a page count of 3, which the "no pages" rows rely on.
PDFCompressionAnalysis analysisOf(const std::vector<Page>& shapes, bool tagged = false,
                                  PDFPreservationDecision decision = PDFPreservationDecision::compressible()) {
    std::vector<PDFPageAnalysis> pages;
    for (const Page& shape : shapes) {
        PDFPageAnalysis page;
        // The index is the number of pages pushed so far, so it starts at zero and follows the
        // list order.
        page.pageIndex = static_cast<std::int64_t>(pages.size());
        page.classification = shape.classification;
        page.contentTraversalWasLimited = shape.limited;
        if (shape.image) {
            PDFImageAnalysis image;
            image.bitsPerComponent = 8;
            image.singleComponentICC = shape.icc;
            page.images.push_back(image);
        }
        pages.push_back(page);
    }
    // Three pages more than listed: the timeout counts the analysis's count.
    const std::int64_t pageCount = static_cast<std::int64_t>(pages.size()) + 3;
    // The page count is worked out before this call because pages is moved into it, and reading
    // its size among the arguments could see the emptied vector.
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, pageCount, std::move(pages), false, tagged,
                                  false, decision, std::nullopt, std::nullopt);
}

// Fills in only the MuPDF entry of the toolchain. The version text stays the same for every state,
// so the "MuPDF too old" row turns on the state and not on the text.
PDFCompressionToolchain mupdfAt(const std::string& path, PDFCompressionToolState state = PDFCompressionToolState::available) {
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.mupdf = {PDFCompressionTool::mupdf, FileURL::fromPath(path), "1.28.0", state, false};
    return toolchain;
}

// The winner's own 150 DPI and quality 60 are the same in every row. The scan rows for other modes
// expect other numbers, such as 115 and 58, so those come from the mode and not from the winner.
PDFCompressionCandidate winner(Refinement kind) {
    PDFCompressionCandidate candidate("gs-auto-pdf17-docinfo-v2-dpi150-q60", "Ghostscript adaptive",
                                      PDFCompressionCandidateTool::ghostscript,
                                      PDFCompressionCommand({"/usr/bin/gs"}, kRunFolder, {}, 60),
                                      PDFCompressionExecution::raster(150, 60), "gs-sig", std::nullopt);
    candidate.refinement = kind;
    return candidate;
}

TEST(PDFCompressionRefinementCandidate, WhichPassFitsWhichWinner) {
    const Page text{};
    const Page picture{Class::digital, true};
    const Page scan{Class::scan, true};
    // A row without builtID expects no candidate, and its name and arguments are then not looked
    // at. The defaults for mode and toolchain keep such rows short.
    struct Row {
        const char* name;
        Refinement kind;
        PDFCompressionAnalysis analysis;
        Mode mode = Mode::automatic;
        PDFCompressionToolchain toolchain = mupdfAt(kMutool);
        // Absent: no candidate.
        std::optional<std::string> builtID = std::nullopt;
        std::string builtName = "";
        Strings arguments = {};
    };
    // The rows show what each kind needs. Lossless cleanup still yields a pass when a page was
    // limited or none is listed, but falls back to the plain clean without the image options. Font
    // subsetting yields nothing if a page has an image, was limited, or no page is listed. Scan
    // recompression needs at least one page, every page classified as a scan, and an untagged
    // document; a single digital or hybrid page rules it out.
    const std::vector<Row> rows{
        {"no refinement kind", Refinement::none, analysisOf({text})},
        {"the analysis keeps the original", Refinement::losslessCleanup,
         analysisOf({text}, false, PDFPreservationDecision::keepOriginal(PDFPreservationReason::digitalSignature))},
        {"MuPDF too old", Refinement::losslessCleanup, analysisOf({text}), Mode::automatic,
         mupdfAt(kMutool, PDFCompressionToolState::unsupportedVersion)},
        {"MuPDF without executable", Refinement::losslessCleanup, analysisOf({text}), Mode::automatic,
         [] {
             auto toolchain = mupdfAt(kMutool);
             // The state still says available, so the row shows that the state alone is not enough
             // without a path.
             toolchain.mupdf.executableURL.reset();
             return toolchain;
         }()},
        {"lossless, every page traversed", Refinement::losslessCleanup, analysisOf({text, picture}), Mode::automatic,
         mupdfAt(kMutool), "mupdf-lossless-content-rewrite-v2", "MuPDF lossless content rewrite",
         concat({kClean, kLosslessImagesOnly})},
        {"lossless, one page traversal limited", Refinement::losslessCleanup,
         analysisOf({text, {Class::digital, false, true}}), Mode::automatic, mupdfAt(kMutool),
         "mupdf-lossless-clean-v4", "MuPDF lossless", concat({kClean})},
        {"lossless, no pages", Refinement::losslessCleanup, analysisOf({}), Mode::automatic, mupdfAt(kMutool),
         "mupdf-lossless-clean-v4", "MuPDF lossless", concat({kClean})},
        {"font subset, text pages", Refinement::fontSubsetCleanup, analysisOf({text, text}), Mode::automatic,
         mupdfAt(kMutool), "mupdf-font-subset-content-rewrite-v2", "MuPDF font subset + lossless content rewrite",
         concat({kClean, {"-S"}, kLosslessImagesOnly})},
        {"font subset, a page with an image", Refinement::fontSubsetCleanup, analysisOf({text, picture})},
        {"font subset, a limited page", Refinement::fontSubsetCleanup, analysisOf({{Class::digital, false, true}})},
        {"font subset, no pages", Refinement::fontSubsetCleanup, analysisOf({})},
        {"scan images, automatic", Refinement::scanImages, analysisOf({scan, scan}), Mode::automatic,
         mupdfAt(kMutool), "mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi150-q60",
         "MuPDF scan image recompression (150 DPI, full fonts)", scanArguments("180,150", "60")},
        {"scan images, smaller file", Refinement::scanImages, analysisOf({scan}), Mode::smallerFile, mupdfAt(kMutool),
         "mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi115-q58", "MuPDF scan image recompression (115 DPI, full fonts)",
         scanArguments("138,115", "58")},
        {"scan images, maximum quality", Refinement::scanImages, analysisOf({scan}), Mode::maximumQuality,
         mupdfAt(kMutool), "mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi160-q85",
         "MuPDF scan image recompression (160 DPI, full fonts)", scanArguments("192,160", "85")},
        {"scan images, extreme", Refinement::scanImages, analysisOf({scan}), Mode::extreme, mupdfAt(kMutool),
         "mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi80-q38", "MuPDF scan image recompression (80 DPI, full fonts)",
         scanArguments("96,80", "38")},
        {"scan images, tagged", Refinement::scanImages, analysisOf({scan}, true)},
        {"scan images, one digital page", Refinement::scanImages, analysisOf({scan, picture})},
        {"scan images, one hybrid page", Refinement::scanImages, analysisOf({scan, {Class::hybrid, true}})},
        {"scan images, no pages", Refinement::scanImages, analysisOf({})},
    };
    // The id is a fixed prefix and a random UUID in upper case: the third group starts with the
    // version digit 4 and the fourth with 8, 9, A or B.
    const std::regex freshID("refinement-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto refined = Planner::refinement(winner(row.kind), kDigest, row.analysis, row.mode, row.toolchain,
                                                 kRunFolder);
        // A mismatch ends the whole test here, so the code below reads row.builtID only when it
        // holds a value.
        ASSERT_EQ(refined.has_value(), row.builtID.has_value());
        if (!refined) continue;
        EXPECT_TRUE(std::regex_match(refined->id, freshID)) << refined->id;
        EXPECT_EQ(refined->strategyName, "Ghostscript adaptive \u2192 " + row.builtName);
        // For the first lossless row this is "refinement-v1:gs-sig:", the digest, and
        // ":mupdf-lossless-content-rewrite-v2". The winner, its bytes and the chosen pass all take
        // part.
        EXPECT_EQ(refined->strategySignature, "refinement-v1:gs-sig:" + kDigest + ":" + *row.builtID);
        EXPECT_EQ(refined->command.arguments, row.arguments);
        EXPECT_EQ(refined->tool, PDFCompressionCandidateTool::mupdf);
        EXPECT_EQ(refined->execution, PDFCompressionExecution::direct());
        // The refined candidate asks for no further pass. Handed back as a winner it would match
        // the first row and yield nothing, so refinement ends after one step.
        EXPECT_EQ(refined->refinement, Refinement::none);
        EXPECT_EQ(refined->command.workingDirectory, kRunFolder);
        // The analysis counts three pages more than it lists.
        EXPECT_EQ(refined->command.timeoutSeconds,
                  60.0 + 2.0 * static_cast<double>(row.analysis.pages.size() + 3));
        EXPECT_EQ(refined->command.environment,
                  PDFCompressionProcessEnvironment::sanitized(PDFCompressionProcessEnvironment::current()));
        // The output monitoring, size limit, replacement permission and executable lease are all
        // left unset by the planner.
        EXPECT_FALSE(refined->command.monitoredOutputURL);
        EXPECT_FALSE(refined->command.maximumOutputBytes);
        EXPECT_FALSE(refined->command.permitsOwnedAtomicOutputReplacement);
        EXPECT_EQ(refined->command.executableLease, nullptr);
        EXPECT_EQ(refined->executableRevision, PDFCompressionSourceRevision::read(FileURL::fromPath(kMutool)));
    }
}

// Two calls with equal inputs must differ in the id yet agree in the signature, so neither may be
// derived from the other.
TEST(PDFCompressionRefinementCandidate, EveryCallNamesAFreshFile) {
    const auto analysis = analysisOf({Page{}});
    const auto first =
        Planner::refinement(winner(Refinement::losslessCleanup), kDigest, analysis, Mode::automatic, mupdfAt(kMutool),
                            kRunFolder);
    const auto second =
        Planner::refinement(winner(Refinement::losslessCleanup), kDigest, analysis, Mode::automatic, mupdfAt(kMutool),
                            kRunFolder);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    // The signature keys cached bytes: equal for the same winner bytes.
    EXPECT_EQ(first->strategySignature, second->strategySignature);
}

// One protected image on the first of two pages is enough to change the command for the whole
// file.
TEST(PDFCompressionRefinementCandidate, AScanWithOneComponentICCImagesKeepsItsGrayImages) {
    const auto analysis =
        analysisOf({{Class::scan, true, false, PDFSingleComponentICCImageState::protectedOnly}, {Class::scan, true}});
    const auto refined = Planner::refinement(winner(Refinement::scanImages), kDigest, analysis, Mode::automatic,
                                             mupdfAt(kMutool), kRunFolder);
    ASSERT_TRUE(refined);
    // The same pass built directly, with the 150 DPI and quality 60 that automatic mode picks,
    // serves as the baseline without gray protection.
    const auto unprotected = Planner::mupdfScanLosslessImagesToJPEG(FileURL::fromPath(kMutool), {150, 60, false},
                                                                    false, false, analysis.pageCount, kRunFolder);
    EXPECT_EQ(refined->command.arguments, Planner::grayPreservingArguments(unprotected.command.arguments));
    // Without this check the comparison above would also pass if grayPreservingArguments returned
    // its input unchanged.
    EXPECT_NE(refined->command.arguments, unprotected.command.arguments);
    // The protected variant has its own id suffix, so its signature differs from that of the
    // unprotected pass over the same winner.
    EXPECT_TRUE(refined->strategySignature.ends_with(
        ":mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi150-q60-icc-gray-protect-v1"));
    EXPECT_TRUE(refined->strategyName.ends_with("(150 DPI, full fonts) (gray preserved)"));
}

// A path that cannot be read does not stop the planning: the candidate is still built and names
// the path, and just the revision is missing.
TEST(PDFCompressionRefinementCandidate, AnUnreadableExecutableLeavesTheRevisionAbsent) {
    const auto refined = Planner::refinement(winner(Refinement::losslessCleanup), kDigest, analysisOf({Page{}}),
                                             Mode::automatic, mupdfAt("/nonexistent/bin/mutool"), kRunFolder);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->command.arguments.front(), "/nonexistent/bin/mutool");
    EXPECT_FALSE(refined->executableRevision);
}

}  // namespace
}  // namespace media_compression
