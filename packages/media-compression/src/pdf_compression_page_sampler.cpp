/*
 * Picks sample pages of a document and selects one of its generated candidates. Pages are spread
 * evenly if only a page count is known. With an analysis they are the first and last page, the
 * riskiest of each class, and those with the most content or the most unusual size. The selector
 * goes from the smallest candidate upwards and returns the first that passes both checks.
 */
#include "media_compression/pdf_compression_page_sampler.hpp"

#include <algorithm>
#include <cmath>

namespace media_compression {
namespace {

constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;

int classRank(PDFPageClassification classification) {
    switch (classification) {
    case PDFPageClassification::hybrid: return 3;
    case PDFPageClassification::scan: return 2;
    case PDFPageClassification::digital: return 1;
    }
    return 1;
}

}  // namespace

// Up to ten pages, every page is taken. For 25 pages the positions are 24 * i / 9, rounded to 0,
// 3, 5, 8, 11, 13, 16, 19, 21 and 24. Steps of at least 1 keep the indices distinct.
std::vector<std::int64_t> PDFCompressionPageSampler::indices(std::int64_t pageCount) {
    if (pageCount < 1) return {};
    // Handled apart because count - 1 would be a zero divisor.
    if (pageCount == 1) return {0};
    const std::int64_t count = std::min<std::int64_t>(pageCount, 10);
    std::vector<std::int64_t> result;
    for (std::int64_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(pageCount - 1) * static_cast<double>(i) /
                                static_cast<double>(count - 1);
        result.push_back(static_cast<std::int64_t>(std::round(position)));
    }
    return result;
}

// Content adds characters and image areas: 2000 characters and a 100 by 200 image give 22000, so
// large images outweigh text. Deviation is measured from upright Letter size: a 595 by 842 page
// with unit 1 gives 17 + 50 = 67.
PDFCompressionPageSampler::RiskScore PDFCompressionPageSampler::riskScore(const PDFPageAnalysis& page) {
    double content = static_cast<double>(page.extractedCharacterCount);
    for (const auto& image : page.images)
        content += std::abs(image.placementBounds.width) * std::abs(image.placementBounds.height);
    const double deviation = std::abs(std::abs(page.mediaBox.width) - kLetterWidth) +
                             std::abs(std::abs(page.mediaBox.height) - kLetterHeight) +
                             100 * std::abs(page.userUnit - 1);
    return {classRank(page.classification), content, deviation};
}

std::vector<std::int64_t> PDFCompressionPageSampler::indices(const PDFCompressionAnalysis& analysis) {
    if (analysis.pageCount <= 0) return {};
    std::vector<std::int64_t> chosen = {0, analysis.pageCount - 1};

    for (const auto classification :
         {PDFPageClassification::digital, PDFPageClassification::hybrid, PDFPageClassification::scan}) {
        const PDFPageAnalysis* best = nullptr;
        for (const auto& page : analysis.pages) {
            if (page.classification != classification) continue;
            // The strict comparison keeps the earlier page on a tie.
            if (!best || riskScore(*best) < riskScore(page)) best = &page;
        }
        if (best) chosen.push_back(best->pageIndex);
    }

    const auto appendTop = [&](auto measure, std::size_t count) {
        std::vector<const PDFPageAnalysis*> pages;
        for (const auto& page : analysis.pages) pages.push_back(&page);
        // The stable sort keeps equal pages in analysis order, so the choice is repeatable.
        std::stable_sort(pages.begin(), pages.end(),
                         [&](const PDFPageAnalysis* a, const PDFPageAnalysis* b) { return measure(*a) > measure(*b); });
        for (std::size_t index = 0; index < std::min(count, pages.size()); ++index)
            chosen.push_back(pages[index]->pageIndex);
    };
    appendTop([](const PDFPageAnalysis& page) { return riskScore(page).contentAmount; }, 3);
    appendTop([](const PDFPageAnalysis& page) { return riskScore(page).sizeDeviation; }, 2);

    // unique drops only neighbours, so the sort must come first. The groups add at most 2 + 3 + 3
    // + 2 = 10 entries; if one grew, the resize would cut the highest page numbers first.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.size() > 10) chosen.resize(10);
    return chosen;
}

// The pointers lead into the caller's vector, which must outlive the result and not be resized.
// Equal sizes are ordered by identifier, so input order does not matter unless both are the same.
std::vector<const PDFGeneratedCandidate*> PDFCompressionCandidateSelector::ordered(
    const std::vector<PDFGeneratedCandidate>& candidates) {
    std::vector<const PDFGeneratedCandidate*> order;
    for (const auto& candidate : candidates) order.push_back(&candidate);
    std::stable_sort(order.begin(), order.end(), [](const PDFGeneratedCandidate* a, const PDFGeneratedCandidate* b) {
        if (a->sizeBytes != b->sizeBytes) return a->sizeBytes < b->sizeBytes;
        return a->candidate.id < b->candidate.id;
    });
    return order;
}

// fullValidate runs only for a candidate that passed screen. The result is a copy, or nullopt if
// the list is empty or nothing passes.
std::optional<PDFGeneratedCandidate> PDFCompressionCandidateSelector::select(
    const std::vector<PDFGeneratedCandidate>& candidates, const Step& screen, const Step& fullValidate) const {
    for (const PDFGeneratedCandidate* candidate : ordered(candidates))
        if (screen(*candidate) && fullValidate(*candidate)) return *candidate;
    return std::nullopt;
}

}  // namespace media_compression
