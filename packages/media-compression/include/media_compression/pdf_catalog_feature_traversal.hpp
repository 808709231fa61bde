#pragma once
// Whether a document holds a signature, JavaScript, embedded files, or
// graphics the page scans did not inspect, anywhere in the object graph
// reachable from its catalog, within a fixed budget. "limited" means the
// walk did not finish (budget, an unreadable value, cancellation of the
// calling thread's task); the caller keeps the document unchanged then.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class PDFCatalogFeatureTraversal {
public:
    enum class Result { found, notFound, limited };
    using Predicate = std::function<bool(const pdfmodel::PdfObj& dictionary)>;
    using Inspected = std::function<bool(const pdfmodel::PdfObj& dictionary)>;

    static constexpr int kMaximumDepth = 128;
    static constexpr std::int64_t kMaximumDictionaries = 4096;
    static constexpr std::int64_t kMaximumArrayEntries = 16384;
    static constexpr std::int64_t kMaximumKeyBytes = 1048576;

    // Without a context the walks ask the calling thread's task.
    PDFCatalogFeatureTraversal() = default;
    explicit PDFCatalogFeatureTraversal(PDFCompressionCancellationContext cancellation)
        : cancellation_(std::move(cancellation)) {}

    // Each question walks from `catalog` anew. Only the graphics question
    // follows /Parent, /Resources, /Contents and /StructTreeRoot.
    Result containsSignature(const pdfmodel::PdfObj& catalog);
    Result containsJavaScript(const pdfmodel::PdfObj& catalog);
    Result containsEmbeddedFile(const pdfmodel::PdfObj& catalog);
    // `inspected` tells whether the caller's scans covered an image or form.
    Result containsUninspectedGraphics(const pdfmodel::PdfObj& catalog, const Inspected& inspected);

    // The two halves of the walk: a dictionary at `depth`, and any object.
    Result containsFeature(const pdfmodel::PdfObj& dictionary, int depth, const Predicate& predicate);
    Result containsFeatureInObject(const pdfmodel::PdfObj& object, int depth, const Predicate& predicate);
    bool withinBudget(int depth) const;

private:
    void reset();
    Result question(const pdfmodel::PdfObj& catalog, const Predicate& predicate);
    bool addsBytes(std::size_t count);

    std::unordered_set<std::uintptr_t> visitedDictionaries_;
    std::unordered_set<std::uintptr_t> visitedArrays_;
    std::int64_t nodes_ = 0;
    std::int64_t arrayEntries_ = 0;
    std::int64_t keyBytes_ = 0;
    bool followsAllKeys_ = false;
    std::optional<PDFCompressionCancellationContext> cancellation_;
};

}  // namespace media_compression
