/*
 * Walks what a page draws with and throws a PDFPreviewSafetyError once a bound on bytes, nodes,
 * depth or tokens is passed. PreviewResourceTraversal covers one page: inspectContent measures
 * content streams, and inspect follows the XObjects they draw, then the fonts, then passes the
 * resources to an AdditionalTraversal for further categories. Annotation appearances feed into the
 * same two methods. Byte and node counts and completed sets belong to the page, while the shared
 * work object carries document totals and known stream sizes, so a stream measured once need not
 * be copied again.
 */
#include "media_compression/pdf_preview_resource_traversal.hpp"

#include <algorithm>
#include <span>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_operator_scanner.hpp"
#include "media_compression/pdf_content_token_budget.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Error = PDFPreviewSafetyError;

void pollCancellation() {
    support::throwIfCancelled();
}

bool taskIsCancelled() { return support::currentStopToken().stop_requested(); }

// Loop detection and reuse both key on the identity, so an object without one ends the walk.
PDFObjectIdentity identityOf(const PdfObj& object) {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) throw Error::resourceTraversalLimit;
    return *identity;
}

// An unreadable type becomes other, which the resource walks treat as a leaf and the appearance
// walk refuses.
PdfType typeOf(const PdfObj& object) { return object.type().value_or(PdfType::other); }

// A missing entry and one of the wrong type look alike to callers, so a form whose Resources is
// not a dictionary falls back to inherited ones.
std::optional<PdfObj> dictionaryEntry(const PdfObj& dictionary, std::string_view key) {
    auto value = dictionary.get(key);
    if (!value || !value->is(PdfType::dictionary)) return std::nullopt;
    return value;
}

std::optional<long long> integerEntry(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    return value ? value->integer() : std::nullopt;
}

std::optional<std::string> nameEntry(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    return value ? value->name() : std::nullopt;
}

bool hasName(const PdfObj& dictionary, std::string_view key, std::string_view expected) {
    const auto value = dictionary.get(key);
    return value && value->name() == expected;
}

// Every walk over a dictionary collects it first; an unreadable dictionary
// and one of more than 4,096 entries end the walk.
std::vector<std::pair<std::string, PdfObj>> collectedEntries(const PdfObj& dictionary) {
    auto raw = pdfmodel::rawEntries(dictionary);
    if (!raw) throw Error::resourceTraversalLimit;
    PDFPreviewEntryCollector collector;
    for (auto& [key, value] : *raw) {
        collector.offer(std::move(key), std::move(value));
        if (collector.wasLimited) break;
    }
    // Exactly 4,096 entries pass; the flag is set only when one more is offered to a full
    // collector.
    if (collector.wasLimited) throw Error::resourceTraversalLimit;
    return std::move(collector.entries);
}

std::vector<PdfObj> arrayElements(const PdfObj& array) {
    const auto count = array.arraySize();
    // The count is bounded before the reserve below, so an oversized array cannot cause a large
    // allocation.
    if (!count || *count > PDFPreviewEntryCollector::kMaximumEntries) throw Error::resourceTraversalLimit;
    std::vector<PdfObj> elements;
    elements.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        auto element = array.at(index);
        if (!element || !element->type()) throw Error::resourceTraversalLimit;
        elements.push_back(std::move(*element));
    }
    return elements;
}

void charge(std::int64_t& decodedBytes, std::int64_t maximum, std::int64_t size) {
    std::int64_t total = 0;
    if (__builtin_add_overflow(decodedBytes, size, &total) || total > maximum) throw Error::decodedResourceLimit;
    // Stored only after the test, so a refused charge leaves the counter as it was: adding 30 to
    // 80 under a maximum of 100 throws and the counter stays at 80.
    decodedBytes = total;
}

struct Measurement {
    std::int64_t size = 0;
    // The data when the stream was copied now; absent when its size was known.
    std::optional<std::string> data;
};

// A stream's decoded size within the remaining budget: known sizes are
// reused, anything else is copied once for the whole document.
Measurement measure(const PdfObj& stream, PDFObjectIdentity identity, std::int64_t remaining,
                    std::unordered_map<PDFObjectIdentity, std::int64_t>& sizes, PDFPreviewTraversalWork& work) {
    if (remaining < 0) throw Error::decodedResourceLimit;
    if (const auto known = sizes.find(identity); known != sizes.end()) {
        // A size known from elsewhere in the document must still fit what this caller has left.
        if (known->second > remaining) throw Error::decodedResourceLimit;
        return {known->second, std::nullopt};
    }
    auto copied = PDFBoundedStreamData::copy(
        stream, std::min(remaining, PreviewResourceTraversal::kMaximumEncodedLength), remaining);
    if (!copied) throw Error::decodedResourceLimit;
    const auto size = static_cast<std::int64_t>(copied->data.size());
    // Only real copies add to this total; a reused size costs the page decoded bytes but no
    // copying.
    work.copiedBytes += size;
    if (work.copiedBytes > PDFPreviewTraversalWork::kMaximumCopiedBytes) throw Error::resourceTraversalLimit;
    // The size is not recorded here. Callers do that, and for drawing content only after
    // checkContentBytes has passed, so a refused stream never enters checkedStreamSizes.
    return {size, std::move(copied->data)};
}

// Content streams and tiling patterns are drawn by the renderer's own
// lexer: too many tokens refuse them, and so does an inline image, whose
// size nothing bounds. A cancellation met here is a refusal too.
void checkContentBytes(const std::string& data) {
    if (taskIsCancelled()) throw Error::resourceTraversalLimit;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const auto inspection = PDFContentTokenBudget::inspect(bytes, PreviewResourceTraversal::kMaximumContentTokens,
                                                           PDFCompressionCancellationContext::currentTask());
    if (!inspection) throw Error::resourceTraversalLimit;
    // Asked again because a cancellation may have arrived while the tokens were being counted.
    if (taskIsCancelled()) throw Error::resourceTraversalLimit;
    if (inspection->containsInlineImage) throw Error::decodedResourceLimit;
}

// This total lives in the shared work object and grows across traversals, apart from the node
// count each traversal keeps for itself.
void countDocumentNode(PDFPreviewTraversalWork& work) {
    if (++work.totalNodes > PDFPreviewTraversalWork::kMaximumTotalNodes) throw Error::resourceTraversalLimit;
}

// The scanner's callback reports trouble through failed, which names turns into an error once the
// scan is over.
struct XObjectNameCollector {
    std::set<std::string> names;
    bool failed = false;
};

void drawXObject(PDFContentOperatorScanner& scanner, void* info) {
    auto& collector = *static_cast<XObjectNameCollector*>(info);
    const auto name = scanner.popName();
    // The operand of Do must be a name. The size is tested before the insert, so a full set fails
    // even on a name it already holds.
    if (!name || collector.names.size() >= PDFPreviewEntryCollector::kMaximumEntries) {
        collector.failed = true;
        return;
    }
    collector.names.insert(*name);
}

}  // namespace

std::string_view previewSafetyErrorName(PDFPreviewSafetyError error) {
    switch (error) {
    case Error::invalidPDF:
        return "invalidPDF";
    case Error::pageCountLimit:
        return "pageCountLimit";
    case Error::pageGeometryLimit:
        return "pageGeometryLimit";
    case Error::decodedResourceLimit:
        return "decodedResourceLimit";
    case Error::resourceTraversalLimit:
        return "resourceTraversalLimit";
    }
    // Reached only by a value that matches none of the enumerators above.
    return "unknown";
}

void PDFPreviewEntryCollector::offer(std::string key, PdfObj object) {
    if (entries.size() >= kMaximumEntries) {
        wasLimited = true;
        return;
    }
    entries.emplace_back(std::move(key), std::move(object));
}

// --- the additional categories ---------------------------------------------

AdditionalTraversal::AdditionalTraversal(std::int64_t maximumDecodedBytes_, PDFPreviewTraversalWork& work_,
                                         std::unordered_set<PDFObjectIdentity> completed_,
                                         std::int64_t consumedNodes_)
    : maximumDecodedBytes(maximumDecodedBytes_),
      work(work_),
      completed(std::move(completed_)),
      consumedNodes(consumedNodes_) {}

void AdditionalTraversal::charge(std::int64_t size) {
    // The qualification is needed because the member function of the same name hides the free one.
    media_compression::charge(decodedBytes, maximumDecodedBytes, size);
}

void AdditionalTraversal::inspect(const PdfObj& resources) {
    if (maximumDecodedBytes < 0) throw Error::decodedResourceLimit;
    for (const auto category : categoryNames) {
        pollCancellation();
        const auto dictionary = dictionaryEntry(resources, category);
        // A category that is missing or is not a dictionary has nothing to walk and is no error.
        if (!dictionary) continue;
        for (const auto& [key, value] : collectedEntries(*dictionary)) inspect(value, 0);
    }
}

void AdditionalTraversal::inspect(const PdfObj& object, std::int64_t depth) {
    pollCancellation();
    countDocumentNode(work);
    const PdfType type = typeOf(object);
    // Scalars count towards the document total but not towards consumedNodes, and they need no
    // identity.
    if (type != PdfType::array && type != PdfType::dictionary && type != PdfType::stream) return;
    if (++consumedNodes > PreviewResourceTraversal::kMaximumNodes || depth > PreviewResourceTraversal::kMaximumDepth)
        throw Error::resourceTraversalLimit;
    const PDFObjectIdentity identity = identityOf(object);
    // A shared object costs a node at each meeting, but its contents are walked and charged only
    // once.
    if (completed.contains(identity)) return;
    // An object already started but not completed has been reached from inside itself, so this is
    // a loop.
    if (!active.insert(identity).second) throw Error::resourceTraversalLimit;
    const WalkPathExit entry(active, identity);
    switch (type) {
    case PdfType::array:
        for (const auto& element : arrayElements(object)) inspect(element, depth + 1);
        break;
    case PdfType::dictionary:
        inspectDictionary(object, depth + 1);
        break;
    default:
        inspectStream(object, depth);
        break;
    }
    // Marked only after its contents have passed. Marking it earlier would make a loop look like a
    // finished object and hide it from the active test.
    completed.insert(identity);
}

void AdditionalTraversal::inspectDictionary(const PdfObj& dictionary, std::int64_t depth) {
    for (const auto& [key, value] : collectedEntries(dictionary)) {
        // Values under these keys are skipped before inspect sees them, so they are neither
        // counted nor measured.
        if (std::ranges::find(ignoredReferenceKeys, key) != std::end(ignoredReferenceKeys)) continue;
        inspect(value, depth);
    }
}

void AdditionalTraversal::inspectStream(const PdfObj& stream, std::int64_t depth) {
    const auto dictionary = stream.streamDictionary();
    if (!dictionary || !dictionary->is(PdfType::dictionary)) throw Error::resourceTraversalLimit;
    if (hasName(*dictionary, "Subtype", "Image")) {
        // An image is charged by an estimate from its dictionary, without being decoded.
        charge(imageDecodedBytes(*dictionary));
    } else {
        const PDFObjectIdentity identity = identityOf(stream);
        const bool tiling = integerEntry(*dictionary, "PatternType") == 1;
        // A size in checkedStreamSizes also means that the stream passed the token check; one in
        // plainStreamSizes does not. Keeping them apart ensures that a stream first met as plain
        // data is still copied and checked when it turns up as drawing content.
        auto& sizes = tiling ? work.checkedStreamSizes : work.plainStreamSizes;
        const Measurement measured = measure(stream, identity, maximumDecodedBytes - decodedBytes, sizes, work);
        charge(measured.size);
        if (measured.data) {
            if (tiling) checkContentBytes(*measured.data);
            sizes.emplace(identity, measured.size);
        }
    }
    // Done for images too, so objects their dictionaries refer to are walked and charged as well.
    inspectDictionary(*dictionary, depth + 1);
}

// Estimates width × height × bytes per pixel, with at least 4 bytes per pixel. A 1000 × 1000
// DeviceRGB image at 8 bits has 24 bits per pixel and is charged 4,000,000 bytes; at 16 bits it
// has 48 bits, so 6 bytes per pixel and 6,000,000. Missing or non-positive dimensions and
// overflowing products are refused.
std::int64_t AdditionalTraversal::imageDecodedBytes(const PdfObj& image) {
    const auto width = integerEntry(image, "Width");
    const auto height = integerEntry(image, "Height");
    if (!width || !height || *width <= 0 || *height <= 0) throw Error::decodedResourceLimit;
    std::int64_t bits = 8;
    if (const auto entry = image.get("BitsPerComponent")) {
        const auto value = entry->integer();
        if (!value) throw Error::decodedResourceLimit;
        // Zero and negative depths are raised to 1, while a depth above 16 is refused below.
        bits = std::max<std::int64_t>(*value, 1);
    }
    if (bits > 16) throw Error::decodedResourceLimit;
    // Four components are assumed unless the colour space is one of the two names below, so an
    // array or any other space takes the larger figure.
    std::int64_t components = 4;
    if (const auto space = image.get("ColorSpace")) {
        const auto name = space->name();
        if (name == "DeviceGray") components = 1;
        if (name == "DeviceRGB") components = 3;
    }
    std::int64_t pixels = 0;
    if (__builtin_mul_overflow(*width, *height, &pixels)) throw Error::decodedResourceLimit;
    // Rounds up to whole bytes: 12 bits × 3 components is 36 bits, and (36 + 7) / 8 gives 5.
    const std::int64_t bytesPerPixel = bits * components > 24 ? (bits * components + 7) / 8 : 4;
    std::int64_t estimate = 0;
    if (__builtin_mul_overflow(pixels, bytesPerPixel, &estimate)) throw Error::decodedResourceLimit;
    return estimate;
}

// --- one page ----------------------------------------------------------------

PreviewResourceTraversal::PreviewResourceTraversal(std::int64_t maximumDecodedBytes_, PDFPreviewTraversalWork& work_)
    : maximumDecodedBytes(maximumDecodedBytes_), work(work_) {}

void PreviewResourceTraversal::charge(std::int64_t size) {
    media_compression::charge(decodedBytes, maximumDecodedBytes, size);
}

// Counts against the page and the document alike; the depth bound is what ends runaway nesting of
// forms.
void PreviewResourceTraversal::consumeNode(std::int64_t depth) {
    pollCancellation();
    if (++nodes > kMaximumNodes || depth > kMaximumDepth) throw Error::resourceTraversalLimit;
    countDocumentNode(work);
}

void PreviewResourceTraversal::inspectContent(const PDFContentStream& content) {
    const auto& parts = content.parts();
    if (!parts) throw Error::resourceTraversalLimit;
    for (const auto& part : *parts) {
        pollCancellation();
        const PDFObjectIdentity identity = identityOf(part);
        pollCancellation();
        if (++nodes > kMaximumNodes) throw Error::resourceTraversalLimit;
        countDocumentNode(work);
        // A content stream used again on the page costs a node but is not charged a second time.
        if (completedContentStreams.contains(identity)) continue;
        // Content has its own cap inside the page's total, so the smaller remainder applies: with
        // 50 left overall and 20 left for content, a stream may decode to 20.
        const std::int64_t remaining =
            std::min(maximumDecodedBytes - decodedBytes, kMaximumDecodedContentBytes - decodedContentBytes);
        const Measurement measured = measure(part, identity, remaining, work.checkedStreamSizes, work);
        if (measured.data) {
            checkContentBytes(*measured.data);
            work.checkedStreamSizes.emplace(identity, measured.size);
        }
        // Needs no test of its own, since measure was limited to what the content cap had left.
        decodedContentBytes += measured.size;
        charge(measured.size);
        completedContentStreams.insert(identity);
    }
}

void PreviewResourceTraversal::runAdditional(const PdfObj& object, bool asResources) {
    // The job starts from the page's node count and gets only the bytes still unspent. With 30 of
    // 100 used it may spend 70, and if it spends 20 the page ends at 50. The completed set is
    // moved in, so the page's own set must not be used until it is given back.
    AdditionalTraversal job(maximumDecodedBytes - decodedBytes, work, std::move(completedAdditionalResources), nodes);
    // The page keeps what the job finished, also when the job fails.
    struct GiveBack {
        AdditionalTraversal& job;
        PreviewResourceTraversal& page;
        ~GiveBack() { page.completedAdditionalResources = std::move(job.completed); }
    } giveBack{job, *this};
    if (asResources) {
        job.inspect(object);
    } else {
        // The overload taking a whole resource dictionary makes this test itself; the one for a
        // single object does not.
        if (job.maximumDecodedBytes < 0) throw Error::decodedResourceLimit;
        job.inspect(object, 0);
    }
    // Assigned and not added, because the job's count already includes the page's earlier nodes.
    nodes = job.consumedNodes;
    charge(job.decodedBytes);
}

void PreviewResourceTraversal::inspect(const PdfObj& resources, const PDFContentStream& parentContent,
                                       std::int64_t depth) {
    consumeNode(depth);
    if (const auto xobjects = dictionaryEntry(resources, "XObject")) {
        const auto drawn = PDFPreviewXObjectReferences::names(parentContent);
        for (const auto& [name, value] : collectedEntries(*xobjects)) {
            // Only XObjects that the content names in a Do operator are followed; an unused entry
            // counts towards the entry limit and nothing more.
            if (drawn.contains(name)) inspectXObject(value, resources, parentContent, depth);
        }
    }
    inspectFontResources(resources, depth + 1);
    runAdditional(resources, true);
}

void PreviewResourceTraversal::inspectXObject(const PdfObj& object, const PdfObj& resources,
                                              const PDFContentStream& parentContent, std::int64_t depth) {
    pollCancellation();
    const auto dictionary = object.is(PdfType::stream) ? object.streamDictionary() : std::nullopt;
    const auto subtype = dictionary ? nameEntry(*dictionary, "Subtype") : std::nullopt;
    if (!subtype) throw Error::resourceTraversalLimit;
    const bool form = *subtype == "Form";
    // A form without its own Resources draws with those of the place that uses it.
    const PdfObj formResources = dictionaryEntry(*dictionary, "Resources").value_or(resources);
    // The same form may resolve names differently under other resources, so it is tracked together
    // with them and walked again for each pair. An image does not depend on them and uses 0.
    const PreviewResourceContext context{identityOf(object), form ? identityOf(formResources) : 0};
    if (completed.contains(context)) return;
    {
        // A form that draws itself under the same resources arrives here with its context still
        // active and is refused.
        if (!active.insert(context).second) throw Error::resourceTraversalLimit;
        const WalkPathExit entry(active, context);
        if (*subtype == "Image") {
            runAdditional(object, false);
        } else if (form) {
            consumeNode(depth + 1);
            const auto content = PDFContentStream::forForm(object, formResources, &parentContent);
            inspectContent(content);
            // The form's own content is passed on, so only the XObjects that the form itself draws
            // are followed at the next level.
            inspect(formResources, content, depth + 1);
        }
    }
    completed.insert(context);
}

bool PreviewResourceTraversal::isType3Font(const PdfObj& object) {
    return object.is(PdfType::dictionary) && hasName(object, "Type", "Font") && hasName(object, "Subtype", "Type3");
}

void PreviewResourceTraversal::inspectFontResources(const PdfObj& resources, std::int64_t depth) {
    const auto fonts = dictionaryEntry(resources, "Font");
    if (!fonts) return;
    // Made afresh for each font dictionary, while completedBoundedResources lasts for the page, so
    // shared fonts are walked once.
    std::unordered_set<PDFObjectIdentity> activeObjects;
    for (const auto& [name, value] : collectedEntries(*fonts)) inspectBoundedResourceObject(value, depth, activeObjects);
}

void PreviewResourceTraversal::inspectBoundedResourceObject(const PdfObj& object, std::int64_t depth,
                                                            std::unordered_set<PDFObjectIdentity>& activeObjects) {
    pollCancellation();
    // Asked before the type is known, so here even a scalar needs an identity.
    const PDFObjectIdentity identity = identityOf(object);
    if (completedBoundedResources.contains(identity)) return;
    if (activeObjects.contains(identity)) {
        // A Type3 font's glyphs may draw with the font itself.
        if (isType3Font(object)) return;
        throw Error::resourceTraversalLimit;
    }
    {
        if (!activeObjects.insert(identity).second) throw Error::resourceTraversalLimit;
        const WalkPathExit entry(activeObjects, identity);
        consumeNode(depth);
        switch (typeOf(object)) {
        case PdfType::array:
            for (const auto& element : arrayElements(object))
                inspectBoundedResourceObject(element, depth + 1, activeObjects);
            break;
        case PdfType::dictionary:
            for (const auto& [key, value] : collectedEntries(object))
                inspectBoundedResourceObject(value, depth + 1, activeObjects);
            break;
        // A stream is a leaf in this walk: its decoded size is charged and its dictionary is not
        // followed.
        case PdfType::stream: {
            const Measurement measured =
                measure(object, identity, maximumDecodedBytes - decodedBytes, work.plainStreamSizes, work);
            if (measured.data) work.plainStreamSizes.emplace(identity, measured.size);
            charge(measured.size);
            break;
        }
        default:
            break;
        }
    }
    completedBoundedResources.insert(identity);
}

void PreviewResourceTraversal::inspectAnnotations(const PdfObj& page, const PDFContentStream& parentContent,
                                                  const std::optional<PdfObj>& inheritedResources) {
    const auto annotations = page.get("Annots");
    // A page without an Annots array has nothing to inspect, but a broken element inside an array
    // ends the walk.
    if (!annotations || !annotations->is(PdfType::array)) return;
    const auto count = annotations->arraySize();
    if (!count || *count > static_cast<std::size_t>(kMaximumAnnotations)) throw Error::resourceTraversalLimit;
    for (std::size_t index = 0; index < *count; ++index) {
        pollCancellation();
        const auto annotation = annotations->at(index);
        if (!annotation || !annotation->is(PdfType::dictionary)) throw Error::resourceTraversalLimit;
        const auto appearances = dictionaryEntry(*annotation, "AP");
        if (!appearances) continue;
        // Each entry of the appearance dictionary is walked, whichever of them would be shown.
        for (const auto& [key, value] : collectedEntries(*appearances))
            inspectAppearanceObject(value, parentContent, inheritedResources, 0);
    }
}

void PreviewResourceTraversal::inspectAppearanceObject(const PdfObj& object, const PDFContentStream& parentContent,
                                                       const std::optional<PdfObj>& inheritedResources,
                                                       std::int64_t depth) {
    // No set of active objects is kept here, so a dictionary that contains itself is ended by the
    // depth bound.
    consumeNode(depth);
    switch (typeOf(object)) {
    case PdfType::dictionary:
        // An entry may be a dictionary of further appearances, one for each state, so the walk
        // descends until it meets form streams.
        for (const auto& [key, value] : collectedEntries(object))
            inspectAppearanceObject(value, parentContent, inheritedResources, depth + 1);
        return;
    case PdfType::stream: {
        const auto dictionary = object.streamDictionary();
        if (!dictionary || !hasName(*dictionary, "Subtype", "Form")) throw Error::resourceTraversalLimit;
        const auto resources = dictionaryEntry(*dictionary, "Resources");
        // The form's own Resources take precedence over the ones inherited from the page.
        const auto governing = resources ? resources : inheritedResources;
        // With neither kind of resources, the stream's dictionary merely fills the argument; the
        // content is still measured, but no resource walk follows.
        const auto content = PDFContentStream::forForm(object, governing.value_or(*dictionary), &parentContent);
        inspectContent(content);
        if (governing) inspect(*governing, content, depth + 1);
        return;
    }
    default:
        throw Error::resourceTraversalLimit;
    }
}

std::set<std::string> PDFPreviewXObjectReferences::names(const PDFContentStream& content) {
    pollCancellation();
    PDFContentOperatorTable table;
    // Do is the only operator given a handler, so the scan collects nothing but XObject names.
    table.set("Do", drawXObject);
    XObjectNameCollector collector;
    const auto cancellation = PDFCompressionCancellationContext::currentTask();
    PDFContentOperatorScanner scanner(content, table, &collector, cancellation);
    // An incomplete scan could miss a drawn XObject, which would then go uninspected, so it is an
    // error and not a shorter list.
    if (!scanner.scan() || collector.failed) throw Error::resourceTraversalLimit;
    pollCancellation();
    return std::move(collector.names);
}

}  // namespace media_compression
