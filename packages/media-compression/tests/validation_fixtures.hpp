/*
 * Builds the inputs that validation tests pass to the code under test, without running a
 * compression tool. One helper wraps a candidate with fixed tool, command and time settings, so
 * tests vary just its id, size, path and strategy name. The other turns a list of page shapes into
 * an analysis with one page entry per shape, in the same order.
 */
#pragma once
// Generated candidates and analyses for the validation tests.
#include <cstdint>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"

namespace media_compression::testing {

// The strategy signature comes from the id and not from the strategy name. Ids "first" and
// "second" with the shared name "S" therefore carry the signatures "gs:first" and "gs:second",
// which keeps their cache keys apart in tests that build keys from the signature.
inline PDFGeneratedCandidate generatedCandidate(const std::string& id, std::int64_t sizeBytes,
                                                const std::string& path = "/nonexistent/candidate.pdf",
                                                const std::string& strategyName = "") {
    PDFCompressionCandidate candidate(
        id, strategyName.empty() ? "Strategy " + id : strategyName, PDFCompressionCandidateTool::ghostscript,
        PDFCompressionCommand({"/usr/bin/gs"}, support::FileURL::fromPath("/tmp", true), {}, 60),
        PDFCompressionExecution{}, "gs:" + id, std::nullopt);
    return {std::move(candidate), support::FileURL::fromPath(path), sizeBytes};
}

struct PageShape {
    PDFPageClassification classification = PDFPageClassification::digital;
    std::int64_t characters = 0;
    double width = 612;
    double height = 792;
    double userUnit = 1;
    // Width × height of each placed image.
    std::vector<std::pair<double, double>> images = {};
};

inline PDFCompressionAnalysis analysisOfShapes(const std::vector<PageShape>& shapes) {
    std::vector<PDFPageAnalysis> pages(shapes.size());
    for (std::size_t index = 0; index < shapes.size(); ++index) {
        auto& page = pages[index];
        page.pageIndex = static_cast<std::int64_t>(index);
        page.classification = shapes[index].classification;
        page.extractedCharacterCount = shapes[index].characters;
        page.mediaBox = {0, 0, shapes[index].width, shapes[index].height};
        page.userUnit = shapes[index].userUnit;
        for (const auto& [width, height] : shapes[index].images) {
            PDFImageAnalysis image;
            // Every image gets the same origin, so several images on one page overlap; a shape
            // controls their sizes but not their positions.
            image.placementBounds = {10, 10, width, height};
            page.images.push_back(image);
        }
    }
    // The page count is read from shapes because pages is handed over by move in the same call,
    // and the order in which arguments are evaluated is not fixed.
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, static_cast<std::int64_t>(shapes.size()),
                                  std::move(pages), false, false, false, PDFPreservationDecision::compressible(),
                                  std::nullopt, std::nullopt);
}

}  // namespace media_compression::testing
