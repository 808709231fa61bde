#pragma once
// Everything that drawing one page would decode, walked before anything is
// rendered: the page's content streams, the XObjects they actually draw
// (forms recursively), the fonts with all they reference (Type3 glyph
// procedures included), the annotations' appearance streams, and patterns,
// shadings, graphics states, colour spaces and property lists. Every stream
// is charged by its decoded size against the page's byte budget and every
// object visited is counted, so a hostile page is refused with a typed error
// instead of being rendered. Images are never decoded: their size is
// estimated from their dictionary.
//
// The errors are thrown as PDFPreviewSafetyError values; a task cancelled
// while nodes are counted surfaces as support::CancellationError, and as
// resourceTraversalLimit when it is seen inside a content check.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "media_compression/pdf_content_stream.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

// Without message text; the preflight raises the first three, the
// traversal the last two.
enum class PDFPreviewSafetyError {
    invalidPDF,
    pageCountLimit,
    pageGeometryLimit,
    decodedResourceLimit,
    resourceTraversalLimit,
};

// The case's name, for developer tools.
std::string_view previewSafetyErrorName(PDFPreviewSafetyError error);

using PDFObjectIdentity = std::uintptr_t;

// Shared by all page traversals of one document: a stream measured on one
// page is not copied again on a later one (but each page is charged in full).
struct PDFPreviewTraversalWork {
    static constexpr std::int64_t kMaximumTotalNodes = 1'048'576;
    static constexpr std::int64_t kMaximumCopiedBytes = 536'870'912;

    std::int64_t totalNodes = 0;
    std::int64_t copiedBytes = 0;
    // Decoded sizes of streams that were only measured.
    std::unordered_map<PDFObjectIdentity, std::int64_t> plainStreamSizes;
    // Decoded sizes of streams that also passed the content-token check
    // (content streams and tiling patterns).
    std::unordered_map<PDFObjectIdentity, std::int64_t> checkedStreamSizes;
};

// An XObject stream with the resources a form runs with (0 for any other
// XObject): one form run with two resources dictionaries is two contexts.
struct PreviewResourceContext {
    PDFObjectIdentity stream = 0;
    PDFObjectIdentity resources = 0;

    friend auto operator<=>(const PreviewResourceContext&, const PreviewResourceContext&) = default;
};

// The entries of one dictionary in the facade's order, at most 4,096; a
// further entry is not kept and marks the collection limited.
class PDFPreviewEntryCollector {
public:
    static constexpr std::size_t kMaximumEntries = 4'096;

    void offer(std::string key, pdfmodel::PdfObj object);

    std::vector<std::pair<std::string, pdfmodel::PdfObj>> entries;
    bool wasLimited = false;
};
using PreviewObjectCollector = PDFPreviewEntryCollector;
using AdditionalObjectCollector = PDFPreviewEntryCollector;

// The five further resource categories, and the image XObjects, of one
// page: one object per job. Its completed set and node count are the page's,
// handed in and taken back, so a later job does not visit again what an
// earlier one finished.
class AdditionalTraversal {
public:
    static constexpr std::string_view categoryNames[] = {"Pattern", "Shading", "ExtGState", "ColorSpace",
                                                         "Properties"};
    // Back references that would lead out of the resource into the page tree.
    static constexpr std::string_view ignoredReferenceKeys[] = {"Parent", "P", "Pg"};

    AdditionalTraversal(std::int64_t maximumDecodedBytes, PDFPreviewTraversalWork& work,
                        std::unordered_set<PDFObjectIdentity> completed, std::int64_t consumedNodes);

    void inspect(const pdfmodel::PdfObj& resources);
    void inspect(const pdfmodel::PdfObj& object, std::int64_t depth);
    void inspectDictionary(const pdfmodel::PdfObj& dictionary, std::int64_t depth);
    void inspectStream(const pdfmodel::PdfObj& stream, std::int64_t depth);
    // The decoded size of an image from its dictionary alone, at no less
    // than 4 bytes a pixel.
    static std::int64_t imageDecodedBytes(const pdfmodel::PdfObj& imageDictionary);

    const std::int64_t maximumDecodedBytes;
    PDFPreviewTraversalWork& work;
    std::unordered_set<PDFObjectIdentity> active;
    std::unordered_set<PDFObjectIdentity> completed;
    std::int64_t consumedNodes = 0;
    std::int64_t decodedBytes = 0;

private:
    void charge(std::int64_t size);
};

// One page's walk.
class PreviewResourceTraversal {
public:
    static constexpr std::int64_t kMaximumNodes = 4'096;
    static constexpr std::int64_t kMaximumDepth = 32;
    static constexpr std::int64_t kMaximumAnnotations = 1'024;
    static constexpr std::int64_t kMaximumContentTokens = 250'000;
    static constexpr std::int64_t kMaximumDecodedContentBytes = 268'435'456;
    static constexpr std::int64_t kMaximumEncodedLength = 67'108'864;

    PreviewResourceTraversal(std::int64_t maximumDecodedBytes, PDFPreviewTraversalWork& work);

    void inspectContent(const PDFContentStream& content);
    // `inheritedResources` is the page's resources dictionary, if any.
    void inspectAnnotations(const pdfmodel::PdfObj& page, const PDFContentStream& parentContent,
                            const std::optional<pdfmodel::PdfObj>& inheritedResources);
    void inspect(const pdfmodel::PdfObj& resources, const PDFContentStream& parentContent, std::int64_t depth);

    static bool isType3Font(const pdfmodel::PdfObj& object);

    std::set<PreviewResourceContext> active;
    std::set<PreviewResourceContext> completed;
    std::unordered_set<PDFObjectIdentity> completedBoundedResources;
    std::unordered_set<PDFObjectIdentity> completedAdditionalResources;
    std::unordered_set<PDFObjectIdentity> completedContentStreams;
    std::int64_t nodes = 0;
    std::int64_t decodedBytes = 0;
    std::int64_t decodedContentBytes = 0;
    const std::int64_t maximumDecodedBytes;
    PDFPreviewTraversalWork& work;

private:
    void consumeNode(std::int64_t depth);
    void inspectXObject(const pdfmodel::PdfObj& object, const pdfmodel::PdfObj& resources,
                        const PDFContentStream& parentContent, std::int64_t depth);
    void inspectFontResources(const pdfmodel::PdfObj& resources, std::int64_t depth);
    void inspectBoundedResourceObject(const pdfmodel::PdfObj& object, std::int64_t depth,
                                      std::unordered_set<PDFObjectIdentity>& activeObjects);
    void inspectAppearanceObject(const pdfmodel::PdfObj& object, const PDFContentStream& parentContent,
                                 const std::optional<pdfmodel::PdfObj>& inheritedResources, std::int64_t depth);
    void runAdditional(const pdfmodel::PdfObj& object, bool asResources);
    void charge(std::int64_t size);
};

namespace PDFPreviewXObjectReferences {

// The names that the content's "Do" operators draw (at most 4,096).
std::set<std::string> names(const PDFContentStream& content);

}  // namespace PDFPreviewXObjectReferences
}  // namespace media_compression
