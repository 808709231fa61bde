/*
 * Compares an original PDF with its compressed candidate and returns the first difference that
 * rules the candidate out, or nothing when no step finds one. structuralComparison obtains both
 * documents and compares page count and embedded files, then OrderedComparison goes from
 * document-wide checks through the pages to image streams and outlines. Its two semantic
 * inventories live through all those steps, drawing on one work budget and one destination
 * context, so the context is asked for its verdict at the very end. A difference leaves as a
 * rejection value, while a cancellation noticed at a checkpoint leaves as an exception.
 */
#include "media_compression/pdf_compression_structural_validator.hpp"

#include <poppler-document.h>
#include <poppler-page.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_compression_original_page_source.hpp"
#include "media_compression/pdf_content_stream_scanner.hpp"
#include "media_compression/pdf_destination_comparison_context.hpp"
#include "media_compression/pdf_embedded_file_inventory.hpp"
#include "media_compression/pdf_geometry.hpp"
#include "media_compression/pdf_image_stream_consistency_inventory.hpp"
#include "media_compression/pdf_outline_topology_validator.hpp"
#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_tagged_content_inventory.hpp"
#include "media_compression/pdf_tagged_structure_parent_validator.hpp"
#include "media_compression/pdf_validation_work_budget.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Rejection = std::optional<PDFCandidateRejection>;

// Largest absolute difference allowed for each box component by itself: widths of 612 and
// 612.00005 agree, 612 and 612.001 do not.
constexpr double kTolerance = 0.0001;
// Upper bound on the dictionaries inheritedBox examines for one box, the page itself included.
constexpr int kInheritedBoxDictionaries = 32;

// Holds one hook for the whole process, created empty on first use. ScopedCheckHook sets and
// clears it through the returned reference, and Checkpoint runs it.
std::function<void()>& checkHook() {
    static std::function<void()> hook;
    return hook;
}

// A [check]: only with cancellation checks on does a cancelled task end the
// comparison, and then always by throwing.
struct Checkpoint {
    bool enabled;
    void operator()() const {
        if (!enabled) return;
        // The hook runs before the cancellation test, so a hook that cancels the current task
        // takes effect at this very checkpoint.
        if (const auto& hook = checkHook()) hook();
        support::throwIfCancelled();
    }
};

Rect rectOf(const poppler::rectf& rectangle) {
    return {rectangle.x(), rectangle.y(), rectangle.width(), rectangle.height()};
}

bool differs(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) > kTolerance || std::fabs(a.y - b.y) > kTolerance ||
           std::fabs(a.width - b.width) > kTolerance || std::fabs(a.height - b.height) > kTolerance;
}

// Gives nothing for a page object that is not a dictionary, so that callers can fall back to their
// own default before they look up a key.
std::optional<PdfObj> pageDictionary(const PdfObj& page) {
    if (!page.is(PdfType::dictionary)) return std::nullopt;
    return page;
}

// A missing entry, a value that is not a number and a page that is not a dictionary all read as
// 1.0, the PDF default. A page that spells out 1 therefore equals one that leaves the entry out.
double userUnit(const PdfObj& page) {
    const auto dictionary = pageDictionary(page);
    if (!dictionary) return 1.0;
    const auto entry = dictionary->get("UserUnit");
    if (!entry) return 1.0;
    return entry->number().value_or(1.0);
}

// An absent entry stays distinct from a present zero: two pages without the key agree, but a page
// without it and a page with 0 do not.
std::optional<long long> structParents(const PdfObj& page) {
    const auto dictionary = pageDictionary(page);
    if (!dictionary) return std::nullopt;
    const auto entry = dictionary->get("StructParents");
    if (!entry) return std::nullopt;
    return entry->integer();
}

// A page box looked up along the page's ancestors, as written: a reversed
// box keeps its negative size, so it cannot compare equal to a sound one.
std::optional<Rect> inheritedBox(const PdfObj& page, std::string_view key, const Rect& fallback) {
    auto current = pageDictionary(page);
    if (!current) return std::nullopt;
    std::set<std::uintptr_t> visited;
    // Counts down once for each step to a parent, so it also ends chains whose dictionaries have
    // no identity and which the visited set cannot recognise.
    int budget = kInheritedBoxDictionaries;
    while (true) {
        const auto identity = pdfmodel::objectIdentity(*current);
        // Meeting the same object twice means the Parent links form a loop. The box is then
        // unknown, which the caller treats as a mismatch, rather than absent.
        if (identity && !visited.insert(*identity).second) return std::nullopt;
        if (const auto entry = current->get(key)) {
            // The nearest entry decides. A malformed one ends the search with no result instead of
            // letting a sound box further up take its place.
            if (!entry->is(PdfType::array) || entry->arraySize() != std::size_t{4}) return std::nullopt;
            double numbers[4];
            for (std::size_t index = 0; index < 4; ++index) {
                const auto element = entry->at(index);
                const auto number = element ? element->number() : std::nullopt;
                if (!number) return std::nullopt;
                numbers[index] = *number;
            }
            // Turns two corners into origin and size: [10 20 110 220] becomes x 10, y 20, width
            // 100, height 200, while the reversed [110 220 10 20] gets width -100 and height -200.
            return Rect{numbers[0], numbers[1], numbers[2] - numbers[0], numbers[3] - numbers[1]};
        }
        const auto parent = current->get("Parent");
        // The chain ended without the key, so the box is truly absent and the caller's default
        // applies.
        if (!parent || !parent->is(PdfType::dictionary)) return fallback;
        if (--budget == 0) return std::nullopt;
        current = *parent;
    }
}

// One side of a page comparison: the parsed object, the poppler page and the crop box already read
// from it. The first two are references, so their owners must outlive the view.
struct PageView {
    const PdfObj& object;
    const poppler::page& rendered;
    Rect cropBox;
};

// poppler gives a page without text a lone line or page break; only
// characters beyond white space are text the page shows.
bool showsText(const poppler::page& page) {
    const std::string text = PDFCompressionOriginalPageSource::text(page);
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// The defaults describe a page that was never scanned: it counts as cut short, so nothing is
// concluded from its lack of images or paint.
struct PageContent {
    bool limited = true;
    bool showsImagesOrPaint = false;
};

PageContent scanContent(const PageView& page, const PDFCompressionCancellationContext& cancellation) {
    // Without a dictionary there is nothing to scan. The default result makes such a candidate
    // blank and such an original count as showing content.
    if (!pageDictionary(page.object)) return {};
    double unit = userUnit(page.object);
    // The negated comparison also catches NaN, which fails every ordering test. Zero, negative and
    // NaN units all become the smallest normal positive double, so the scanner is given a unit
    // above zero.
    if (!(unit > std::numeric_limits<double>::min())) unit = std::numeric_limits<double>::min();
    const auto inventory = PDFContentStreamInventory::inspect(page.object, page.cropBox, unit, cancellation, nullptr);
    // A single image is enough, whereas vector paint must exceed the ratio: exactly 0.01 does not
    // count. Text is left out here because becameBlank looks for it separately.
    return {inventory.wasLimited, !inventory.images.empty() || inventory.paintedVectorAreaRatio > 0.01};
}

// True when the candidate page can no longer be shown to carry what the
// original page carries. A candidate whose scan was cut short cannot be
// vouched for, whatever the original shows. The text extraction walks the
// content without any bound, so a page whose bounded scan was cut short is
// never handed to it: such a candidate is blank at once, and such an
// original counts as showing content.
bool becameBlank(const PageView& original, const PageView& candidate,
                 const PDFCompressionCancellationContext& cancellation, const Checkpoint& check) {
    const PageContent originalContent = scanContent(original, cancellation);
    check();
    const PageContent candidateContent = scanContent(candidate, cancellation);
    check();
    // This has to come before the candidate's showsText call below, which must not see a page
    // whose scan was cut short.
    if (candidateContent.limited) return true;
    // The order of the operands matters: showsText runs last, and only when the scan was complete
    // and found neither images nor enough paint.
    const bool originalShows =
        originalContent.showsImagesOrPaint || originalContent.limited || showsText(original.rendered);
    check();
    const bool candidateShows = candidateContent.showsImagesOrPaint || showsText(candidate.rendered);
    check();
    // A page that was already blank in the original may stay blank; only the loss of content
    // rejects.
    return originalShows && !candidateShows;
}

// Every entry that differs, pairwise and in the unmatched tails, is a link.
bool onlyLinksDiffer(const std::vector<std::string>& original, const std::vector<std::string>& candidate) {
    const auto isLink = [](const std::string& entry) { return entry.starts_with("link:"); };
    // Entries are paired by position, not matched by content. Original {x, link:a} against {x}
    // differs only in links, but {link:a, x} against {x} pairs link:a with x and so counts as more
    // than a link difference.
    const std::size_t common = std::min(original.size(), candidate.size());
    for (std::size_t index = 0; index < common; ++index)
        if (original[index] != candidate[index] && (!isLink(original[index]) || !isLink(candidate[index])))
            return false;
    // At most one of the two tail loops has entries to visit, since common is the length of the
    // shorter list.
    for (std::size_t index = common; index < original.size(); ++index)
        if (!isLink(original[index])) return false;
    for (std::size_t index = common; index < candidate.size(); ++index)
        if (!isLink(candidate[index])) return false;
    return true;
}

// Compares the annotation lists of one page and sorts a difference into links or annotations. Each
// inventory is also given the other document's page, in the argument slot that belongs to that
// side.
Rejection compareAnnotations(SemanticPDFInventory& originalInventory, SemanticPDFInventory& candidateInventory,
                             std::size_t index, const PdfObj& originalPage, const PdfObj& candidatePage) {
    std::vector<std::string> originalList;
    std::vector<std::string> candidateList;
    try {
        // The plain lists are tried first and the lists with normalised mirrors second; agreement
        // in either pass is enough. When both fail, the variables keep the lists of the second
        // pass, and these decide which rejection is returned.
        for (const bool normalizeMirrors : {false, true}) {
            originalList = originalInventory.annotations(index, std::nullopt, candidatePage, normalizeMirrors);
            candidateList = candidateInventory.annotations(index, originalPage, std::nullopt, normalizeMirrors);
            if (originalList == candidateList) return std::nullopt;
        }
    } catch (...) {
        // A list that could not be built gives no entries to classify, so the broader rejection is
        // used instead of links.
        return PDFCandidateRejection::annotations;
    }
    return onlyLinksDiffer(originalList, candidateList) ? PDFCandidateRejection::links
                                                        : PDFCandidateRejection::annotations;
}

// Tests only that the catalog has the key, not what it holds. Optional content itself is compared
// page by page in pageContentChecks.
bool hasOptionalContent(const pdfmodel::Document& document) {
    const PdfObj catalog = document.catalog();
    return catalog.is(PdfType::dictionary) && catalog.has("OCProperties");
}

std::optional<PdfObj> catalogOf(const pdfmodel::Document& document) {
    PdfObj catalog = document.catalog();
    if (!catalog.is(PdfType::dictionary)) return std::nullopt;
    return catalog;
}

bool embeddedFilesAgree(const pdfmodel::Document& original, const pdfmodel::Document& candidate) {
    const auto originalFiles = PDFEmbeddedFileInventory::inspect(catalogOf(original));
    const auto candidateFiles = PDFEmbeddedFileInventory::inspect(catalogOf(candidate));
    using Kind = PDFEmbeddedFileInventory::Kind;
    // Unsupported on either side fails the comparison, even when both are unsupported, because
    // equality would then say nothing about the files themselves.
    if (originalFiles.kind() == Kind::unsupported || candidateFiles.kind() == Kind::unsupported) return false;
    return originalFiles == candidateFiles;
}

// Runs one inventory step: a throw is the step's rejection, a difference too.
template <typename Compute>
bool sameTexts(Compute compute) {
    try {
        return compute();
    } catch (...) {
        return false;
    }
}

// A cut-short traversal or even one undeterminable image makes the list of mismatches incomplete,
// so an empty list would prove nothing.
bool limitedOrUndeterminable(const PDFImageStreamConsistencyInventory& inventory) {
    return inventory.traversalWasLimited || inventory.undeterminableImages != 0;
}

// The candidate's inventory first: the original's is made only when the
// candidate shows a mismatch that it might explain.
Rejection compareImageStreams(const pdfmodel::Document& original, const pdfmodel::Document& candidate,
                              const PDFCompressionCancellationContext& cancellation, const Checkpoint& check) {
    const auto candidateImages = PDFImageStreamConsistencyInventory::of(candidate, cancellation);
    check();
    if (limitedOrUndeterminable(candidateImages)) return PDFCandidateRejection::imageStreams;
    // With no mismatch in the candidate there is nothing to explain, and the original is not
    // traversed at all.
    if (candidateImages.mismatches.empty()) return std::nullopt;
    const auto originalImages = PDFImageStreamConsistencyInventory::of(original, cancellation);
    check();
    if (limitedOrUndeterminable(originalImages)) return PDFCandidateRejection::imageStreams;
    // A mismatch that the original's inventory covers was not introduced by compression, so only
    // uncovered ones reject.
    if (!candidateImages.mismatchesAreCovered(originalImages)) return PDFCandidateRejection::imageStreams;
    return std::nullopt;
}

// Carries the state of one comparison through its steps. Members are initialised in the order they
// are declared: the budget reads its limits from validator, destinations needs cancellation, and
// both inventories are given addresses inside destinations. Moving a member above the ones it uses
// would hand it something not yet constructed.
struct OrderedComparison {
    const PDFCompressionStructuralValidator& validator;
    const pdfmodel::Document& original;
    const pdfmodel::Document& candidate;
    PDFCompressionCancellationContext cancellation;
    Checkpoint check;
    PDFValidationWorkBudget budget{validator.maximumWorkNodes, validator.maximumDecodedStreamBytes};
    PDFDestinationComparisonContext destinations{cancellation};
    SemanticPDFInventory originalInventory{original, cancellation, &destinations.originalSide()};
    SemanticPDFInventory candidateInventory{candidate, cancellation, &destinations.candidateSide()};
    // Set by documentSteps and read by pageContentChecks, so the document steps must have run
    // before any page is compared.
    bool originalIsTagged = false;

    Rejection run();
    Rejection steps();
    Rejection documentSteps();
    Rejection page(std::size_t index);
    Rejection pageContentChecks(std::size_t index, const PageView& originalPage, const PageView& candidatePage);
};

// Runs the checks that concern the document as a whole. The order decides which reason is reported
// when several things differ: tagged structure comes first, then named destinations, then the
// catalog.
Rejection OrderedComparison::documentSteps() {
    // Both parent structures must validate before the inventories below read the structure trees.
    // An invalid one rejects even if both documents share it.
    if (!PDFTaggedStructureParentValidator::validate(original, cancellation)) return PDFCandidateRejection::taggedStructure;
    check();
    if (!PDFTaggedStructureParentValidator::validate(candidate, cancellation)) return PDFCandidateRejection::taggedStructure;
    check();
    if (!sameTexts([&] {
            const auto originalStructure = originalInventory.taggedStructure();
            const auto candidateStructure = candidateInventory.taggedStructure();
            // Noted from the original only. The steps go on only if both structures are equal, so
            // from then on the flag holds for the candidate too.
            originalIsTagged = originalStructure.has_value();
            return originalStructure == candidateStructure;
        }))
        return PDFCandidateRejection::taggedStructure;
    if (!sameTexts([&] {
            PDFSemanticDestinationInventory originalDestinations(original, cancellation, destinations.originalSide());
            const std::string originalText = originalDestinations.inventory();
            PDFSemanticDestinationInventory candidateDestinations(candidate, cancellation,
                                                                  destinations.candidateSide());
            return originalText == candidateDestinations.inventory();
        }))
        return PDFCandidateRejection::namedDestinations;
    std::string originalTrees;
    std::string candidateTrees;
    // Written out instead of using sameTexts because the two outcomes have different reasons: a
    // throw reports namedDestinations, a difference reports catalogSemantics.
    try {
        originalTrees = originalInventory.otherNameTrees();
        candidateTrees = candidateInventory.otherNameTrees();
    } catch (...) {
        return PDFCandidateRejection::namedDestinations;
    }
    if (originalTrees != candidateTrees) return PDFCandidateRejection::catalogSemantics;
    if (!sameTexts([&] {
            // When the original has no catalog metadata the key is left out on both sides, so a
            // candidate that gained a Metadata entry is not rejected for it. When the original has
            // it, the entry takes part in the comparison.
            const std::set<std::string> excluding =
                originalInventory.hasCatalogMetadata() ? std::set<std::string>{} : std::set<std::string>{"Metadata"};
            const std::string originalText = originalInventory.catalogSemantics(excluding);
            return originalText == candidateInventory.catalogSemantics(excluding);
        }))
        return PDFCandidateRejection::catalogSemantics;
    if (!sameTexts([&] {
            const std::string originalText = originalInventory.documentInfo();
            return originalText == candidateInventory.documentInfo();
        }))
        return PDFCandidateRejection::catalogSemantics;
    // Once this passes, both documents have optional content or neither does, which lets
    // pageContentChecks ask the original alone.
    if (hasOptionalContent(original) != hasOptionalContent(candidate)) return PDFCandidateRejection::catalogSemantics;
    return std::nullopt;
}

// Compares the geometry and semantics of one page, then passes both sides on to pageContentChecks.
// The first difference wins: a page whose media box and rotation both changed is reported as
// mediaBox.
Rejection OrderedComparison::page(std::size_t index) {
    check();
    if (validator.onPageTraversal) validator.onPageTraversal(static_cast<std::int64_t>(index));
    // create_page returns a pointer that the caller owns, null on failure, so both are held here
    // until the page is done.
    const std::unique_ptr<poppler::page> originalRendered(original.poppler().create_page(static_cast<int>(index)));
    const std::unique_ptr<poppler::page> candidateRendered(candidate.poppler().create_page(static_cast<int>(index)));
    // The index is checked against both parsed documents as well, because page(index) is called on
    // each right after.
    if (!originalRendered || !candidateRendered || index >= original.pageCount() || index >= candidate.pageCount())
        return PDFCandidateRejection::invalidPDF;
    const PdfObj& originalObject = original.page(index);
    const PdfObj& candidateObject = candidate.page(index);
    if (differs(rectOf(originalRendered->page_rect(poppler::media_box)),
                rectOf(candidateRendered->page_rect(poppler::media_box))))
        return PDFCandidateRejection::mediaBox;
    const Rect originalCrop = rectOf(originalRendered->page_rect(poppler::crop_box));
    const Rect candidateCrop = rectOf(candidateRendered->page_rect(poppler::crop_box));
    if (differs(originalCrop, candidateCrop)) return PDFCandidateRejection::cropBox;
    if (originalRendered->orientation() != candidateRendered->orientation()) return PDFCandidateRejection::rotation;
    // Compared exactly, without the tolerance used for boxes: 1 and 1.00001 differ.
    if (userUnit(originalObject) != userUnit(candidateObject)) return PDFCandidateRejection::userUnit;
    if (!sameTexts([&] {
            const std::string originalText = originalInventory.pageSemantics(index);
            return originalText == candidateInventory.pageSemantics(index);
        }))
        return PDFCandidateRejection::pageSemantics;
    // The views refer to the two poppler pages owned by this function, which stay alive until the
    // call returns.
    return pageContentChecks(index, {originalObject, *originalRendered, originalCrop},
                             {candidateObject, *candidateRendered, candidateCrop});
}

Rejection OrderedComparison::pageContentChecks(std::size_t index, const PageView& originalPage,
                                        const PageView& candidatePage) {
    // Equal structure trees are not enough for tagged documents: the marked content in the page
    // streams has to give the same events, and StructParents has to link both pages alike.
    if (originalIsTagged) {
        const auto originalEvents = PDFTaggedContentInventory::inspect(originalPage.object, false, cancellation);
        check();
        const auto candidateEvents = PDFTaggedContentInventory::inspect(candidatePage.object, false, cancellation);
        check();
        if (structParents(originalPage.object) != structParents(candidatePage.object))
            return PDFCandidateRejection::taggedStructure;
        // An inspection without a result rejects, even when both sides lack one: two unknowns are
        // not taken as equal.
        if (!originalEvents || !candidateEvents || *originalEvents != *candidateEvents)
            return PDFCandidateRejection::taggedStructure;
    }
    // The same inspection with its second argument true, run for optional content. It does not
    // depend on tagging, so a document that has both is inspected twice for each page.
    if (hasOptionalContent(original)) {
        const auto originalEvents = PDFTaggedContentInventory::inspect(originalPage.object, true, cancellation);
        check();
        const auto candidateEvents = PDFTaggedContentInventory::inspect(candidatePage.object, true, cancellation);
        check();
        if (!originalEvents || !candidateEvents || *originalEvents != *candidateEvents)
            return PDFCandidateRejection::catalogSemantics;
    }
    if (!sameTexts([&] {
            const std::string originalText = originalInventory.resourceAttachments(index);
            return originalText == candidateInventory.resourceAttachments(index);
        }))
        return PDFCandidateRejection::pageSemantics;
    // A missing box defaults to the page's own crop box, as PDF defines it. A candidate that
    // writes out a TrimBox equal to its crop box therefore agrees with an original that leaves it
    // out.
    for (const std::string_view key : {"BleedBox", "TrimBox", "ArtBox"}) {
        const auto originalBox = inheritedBox(originalPage.object, key, originalPage.cropBox);
        const auto candidateBox = inheritedBox(candidatePage.object, key, candidatePage.cropBox);
        // No result means a malformed box, a Parent loop or too long a chain, and rejects on
        // either side.
        if (!originalBox || !candidateBox || differs(*originalBox, *candidateBox))
            return PDFCandidateRejection::pageSemantics;
    }
    if (becameBlank(originalPage, candidatePage, cancellation, check)) return PDFCandidateRejection::blankPage;
    if (const auto rejection =
            compareAnnotations(originalInventory, candidateInventory, index, originalPage.object, candidatePage.object))
        return rejection;
    check();
    return std::nullopt;
}

Rejection OrderedComparison::run() {
    // Both inventories draw on the same budget object, so the limits apply to the comparison as a
    // whole and not to each document. It must be set before the first step.
    originalInventory.setWorkBudget(&budget);
    candidateInventory.setWorkBudget(&budget);
    const Rejection rejection = steps();
    // The step that ran out of the comparison's budget failed for that
    // reason, not for a difference it found.
    if (budget.exhausted()) return PDFCandidateRejection::workBudget;
    return rejection;
}

// Strings the steps together and stops at the first rejection. The page loop uses the original's
// count for both documents, which structuralComparison has already found equal.
Rejection OrderedComparison::steps() {
    if (const auto rejection = documentSteps()) return rejection;
    for (std::size_t index = 0; index < original.pageCount(); ++index)
        if (const auto rejection = page(index)) return rejection;
    if (const auto rejection = compareImageStreams(original, candidate, cancellation, check)) return rejection;
    check();
    // The outline links of both documents are validated before outlines() reads them further down.
    if (!PDFOutlineTopologyValidator::validate(original)) return PDFCandidateRejection::outlines;
    check();
    if (!PDFOutlineTopologyValidator::validate(candidate)) return PDFCandidateRejection::outlines;
    check();
    if (!sameTexts([&] {
            const auto originalOutlines = originalInventory.outlines();
            return originalOutlines == candidateInventory.outlines();
        }))
        return PDFCandidateRejection::outlines;
    // The context was passed to the inventories of both sides, so it is asked only after the last
    // step that uses them.
    if (!destinations.isConsistent()) return PDFCandidateRejection::namedDestinations;
    return std::nullopt;
}

}  // namespace

PDFCompressionStructuralValidator::ScopedCheckHook::ScopedCheckHook(std::function<void()> hook) {
    // Replaces whatever hook was set before; hooks do not stack.
    checkHook() = std::move(hook);
}

// Clears the hook instead of restoring an earlier one, so scopes must not be nested: when the
// inner one ends, the outer one has no hook left.
PDFCompressionStructuralValidator::ScopedCheckHook::~ScopedCheckHook() { checkHook() = nullptr; }

// The variant for cancellable tasks. Exceptions, cancellation among them, pass through to the
// caller, unlike in rejection below.
std::optional<PDFCandidateRejection> PDFCompressionStructuralValidator::rejectionCheckingCancellation(
    const std::string& originalURL, const std::string& candidateURL,
    const OriginalDocumentProvider& originalDocument) const {
    // An injected comparison replaces the built-in one entirely. The traversal callback and first
    // checkpoint are repeated here because structuralComparison, which otherwise does both, is not
    // called.
    if (comparison) {
        if (onTraversal) onTraversal(originalURL, candidateURL);
        Checkpoint{true}();
        return comparison(*this, originalURL, candidateURL, originalDocument);
    }
    return structuralComparison(*this, originalURL, candidateURL, originalDocument, true);
}

// The variant without cancellation: it opens the original itself and turns every exception into
// invalidPDF.
std::optional<PDFCandidateRejection> PDFCompressionStructuralValidator::rejection(
    const std::string& originalURL, const std::string& candidateURL) const {
    // Owns the original outside the provider, which returns only a bare pointer; the document must
    // live until the comparison is over.
    std::unique_ptr<pdfmodel::Document> opened;
    try {
        return structuralComparison(*this, originalURL, candidateURL,
                                    [&]() -> pdfmodel::Document* {
                                        opened = pdfmodel::Document::open(originalURL);
                                        return opened.get();
                                    },
                                    false);
    } catch (...) {
        return PDFCandidateRejection::invalidPDF;
    }
}

std::optional<PDFCandidateRejection> PDFCompressionStructuralValidator::structuralComparison(
    const PDFCompressionStructuralValidator& validator, const std::string& originalURL,
    const std::string& candidateURL, const OriginalDocumentProvider& originalDocument, bool checksCancellation) {
    const Checkpoint check{checksCancellation};
    if (validator.onTraversal) validator.onTraversal(originalURL, candidateURL);
    check();
    // The provider keeps ownership of the document. An empty provider and a null result are both
    // reported as invalidPDF.
    const pdfmodel::Document* original = originalDocument ? originalDocument() : nullptr;
    if (!original) return PDFCandidateRejection::invalidPDF;
    const auto candidate = pdfmodel::Document::open(candidateURL);
    if (!candidate) return PDFCandidateRejection::invalidPDF;
    // Checked before any page is visited, because the later steps use one index for both
    // documents.
    if (candidate->pageCount() != original->pageCount()) return PDFCandidateRejection::pageCount;
    if (!embeddedFilesAgree(*original, *candidate)) return PDFCandidateRejection::catalogSemantics;
    // The context and the checkpoint are switched by the same flag, so the scanners and the steps
    // between them agree on whether cancellation counts.
    OrderedComparison steps{validator,
                     *original,
                          *candidate,
                          checksCancellation ? PDFCompressionCancellationContext::currentTask()
                                             : PDFCompressionCancellationContext::disabled(),
                          check};
    return steps.run();
}

}  // namespace media_compression
