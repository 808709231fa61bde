#pragma once
// The parts of one PDF that a structural comparison judges, as canonical
// texts: two documents whose structure means the same give equal texts,
// whatever their object numbering, dictionary key order, resource names,
// font-subset prefixes or stream encodings.
//
// Every top-level operation starts with reset(), which gives it a fresh
// budget of nodes and text bytes and a fresh memo; nesting is limited to
// 32 levels. One inventory per document, used by one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_resolved_destination.hpp"
#include "media_compression/pdf_validation_work_budget.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kSemanticPDFInventoryErrorDomain = "MediaCompression.SemanticPDFInventory.Failure";

class SemanticPDFInventory {
public:
    class Failure : public support::Error {
    public:
        // Declaration order; the error code is the case's position.
        enum class Case {
            limit,    // a budget, the depth or a cycle stopped the walk
            unknown,  // a value cannot be read as the grammar requires
        };
        explicit Failure(Case failureCase);
        Case failureCase() const noexcept { return case_; }
        bool operator==(const Failure& other) const noexcept { return case_ == other.case_; }

    private:
        Case case_;
    };

    enum class Budget { standard, large };

    static constexpr int kMaximumDepth = 32;
    // Stream content is read under these limits only.
    static constexpr std::int64_t kStreamEncodedLimit = std::int64_t{64} << 20;
    static constexpr std::int64_t kStreamDecodedLimit = std::int64_t{128} << 20;

    // The document and the canonicalizer must outlive the inventory. The
    // canonicalizer turns resolved destinations into comparison tokens.
    SemanticPDFInventory(const pdfmodel::Document& document, PDFCompressionCancellationContext cancellation,
                         PDFDestinationCanonicalizer* destinationCanonicalizer = nullptr);

    // Called first by every top-level operation: counters, memo, active
    // set, structure paths, walk trace and limit context start empty. The
    // page indexes stay.
    void reset(Budget budget);

    // Accounts one node at `depth`; polls cancellation first.
    void consumeNode(int depth);
    // Accounts the text's UTF-8 length and returns it.
    std::string bounded(std::string text);

    // The canonical text of any object.
    std::string semanticValue(const pdfmodel::PdfObj& object, int depth);
    // The sorted, ","-joined texts that `transform` gives each entry (an
    // empty text drops the entry).
    using EntryTransform = std::function<std::string(const std::string& key, const pdfmodel::PdfObj& value)>;
    std::string dictionaryEntries(const pdfmodel::PdfObj& dictionary, const EntryTransform& transform);
    // Runs `build` for the dictionary under the memo and cycle protocol.
    std::string fingerprint(const pdfmodel::PdfObj& dictionary, const std::string& kind, int depth,
                            const std::function<std::string()>& build);

    // The index of a page dictionary of this document.
    std::optional<std::size_t> pageIndex(const pdfmodel::PdfObj& dictionary);
    // A page dictionary that is no page of this document, by its geometry.
    std::string pageSignature(const pdfmodel::PdfObj& dictionary, int depth);

    // A stream (the grammar's streams and annotation appearances): an image
    // marker, "stream:" + entries + ":" + digest, or the unverified form.
    std::string appearanceStream(const pdfmodel::PdfObj& stream, int depth);
    // A "Resources" value: resource names do not count, nor does ProcSet.
    std::string resourceValuesFingerprint(const pdfmodel::PdfObj& resources, int depth);
    // The object of a structure-tree object reference.
    std::string objectReferenceValue(const pdfmodel::PdfObj& object, int depth);
    // "stream-unverified:" + the stream dictionary's entries.
    std::string unverifiedStreamFingerprint(const pdfmodel::PdfObj& dictionary, int depth);

    // Name trees, number trees and associated files.
    // Every name tree of the catalog's /Names except Dests, one entry per
    // key ("category:<hex key bytes>=<value>"), sorted, "|"-joined; empty
    // when there is no /Names dictionary.
    std::string otherNameTrees();
    void collectNameTree(const pdfmodel::PdfObj& node, const std::string& category, int depth,
                         std::vector<std::string>& result);
    // A number tree flattened to "<key>=<structure value>" entries, sorted
    // as text (10 before 2), "|"-joined.
    std::string parentTree(const pdfmodel::PdfObj& tree, int depth);
    void flattenNumberTree(const pdfmodel::PdfObj& node, int depth, std::vector<std::string>& pairs);
    // The /AF entries of the XObjects the page's resources hold, those of
    // forms nested in forms included, each under its own resource name.
    std::string resourceAttachments(std::size_t pageIndex);
    void collectResourceAttachments(const pdfmodel::PdfObj& resources, int depth, std::vector<std::string>& result);

    // The tagged structure tree as one text under the large budget; absent
    // when the catalog has no structure tree root.
    std::optional<std::string> taggedStructure();
    std::string structureDictionary(const pdfmodel::PdfObj& dictionary, int depth);
    std::string structureValue(const pdfmodel::PdfObj& object, int depth);
    // Gives every structure element reachable from the root through /K its
    // path ("root/K[0]/K"); an element reachable twice is a limit.
    void indexStructurePaths(const pdfmodel::PdfObj& root);

    // The catalog's interactive keys (those in `excluding` left out), the
    // document information without the entries every writer rewrites, and
    // a page's interactive keys.
    std::string catalogSemantics(const std::set<std::string>& excluding);
    bool hasCatalogMetadata() const noexcept;
    std::string documentInfo();
    std::string pageSemantics(std::size_t pageIndex);
    // One text per entry of the page's /Annots, in order: "link:" or
    // "annotation:" and the sorted entries, /P dropped. The matching page
    // of the other document is the original's when this inventory
    // describes the candidate, else the candidate's; its annotations are
    // the counterparts when both arrays have the same length.
    std::vector<std::string> annotations(std::size_t pageIndex,
                                         const std::optional<pdfmodel::PdfObj>& matchingOriginalPage,
                                         const std::optional<pdfmodel::PdfObj>& matchingCandidatePage,
                                         bool normalizeAppleMirrors);
    // The present keys of `keys` in that order, "key=value", "|"-joined.
    std::string fields(const pdfmodel::PdfObj& dictionary, std::span<const std::string_view> keys, int depth);
    // The value under `key`, read by what the key means (destinations,
    // actions, appearances, threads, the private annotation dictionary).
    // Without an annotation around it. (No defaulted optionals: GCC 12 takes
    // their destruction at every call for a read of uninitialised memory.)
    std::string value(const pdfmodel::PdfObj& object, const std::string& key, int depth);
    std::string value(const pdfmodel::PdfObj& object, const std::string& key, int depth,
                      const std::optional<pdfmodel::PdfObj>& annotation,
                      const std::optional<pdfmodel::PdfObj>& original,
                      const std::optional<pdfmodel::PdfObj>& counterpart);
    std::string annotationValue(const std::string& key, const pdfmodel::PdfObj& entry,
                                const std::optional<std::string>& subtype, const pdfmodel::PdfObj& annotation,
                                const std::optional<pdfmodel::PdfObj>& original,
                                const std::optional<pdfmodel::PdfObj>& counterpart, int depth);
    std::string actionDictionary(const pdfmodel::PdfObj& action, int depth);
    std::string additionalActions(const pdfmodel::PdfObj& triggers, int depth);
    std::string appearanceDictionary(const pdfmodel::PdfObj& appearance, int depth);

    // The outline as one text per item in pre-order, after "root:" and the
    // root's Count; empty without a first item.
    std::vector<std::string> outlines();
    void walkOutline(const pdfmodel::PdfObj& item, int depth, std::vector<std::string>& result);
    // A link or highlight appearance of the standard drawn form, described
    // by what it draws; absent for anything else.
    std::optional<std::string> standardDerivedAppearance(const pdfmodel::PdfObj& appearance,
                                                         const std::optional<std::string>& subtype, int depth);
    // The numbers of an array entry in thousandths; absent without an
    // array, Failure unknown for an element that is no number.
    std::optional<std::vector<double>> numericArray(const pdfmodel::PdfObj& dictionary, std::string_view key);
    // A colour space resource by value: a device name, or the digest of an
    // RGB ICC profile; absent for anything else.
    std::optional<std::string> colorSpaceFingerprint(const pdfmodel::PdfObj& resources, const std::string& name,
                                                     int depth);

    const std::optional<std::string>& limitContext() const { return limitContext_; }
    // The comparison-wide budget that node walks and stream decoding also
    // draw on; none by default. It must outlive the inventory.
    void setWorkBudget(PDFValidationWorkBudget* budget) { workBudget_ = budget; }
    PDFDestinationCanonicalizer* destinationCanonicalizer() const { return destinationCanonicalizer_; }

    // What the annotation extension inventory draws on: the current node
    // budget, a byte charge without a text, the stream bytes its entries
    // read in this operation, and the cancellation poll.
    std::int64_t maximumNodes() const { return maximumNodes_; }
    void chargeBytes(std::int64_t count);
    std::int64_t extensionStreamBytes() const { return extensionStreamBytes_; }
    void addExtensionStreamBytes(std::int64_t count) { extensionStreamBytes_ += count; }
    void checkCancellation() const;

private:
    const std::map<std::uintptr_t, std::size_t>& pointerPageIndex();
    const std::map<long long, std::size_t>& structParentsPageIndex();
    std::string semanticDictionary(const pdfmodel::PdfObj& dictionary, int depth);
    // The text of a dictionary entry's value: a nested dictionary in braces.
    std::string entryValue(const pdfmodel::PdfObj& value, int depth);
    // The ","-joined texts of an array's elements. Nested arrays and
    // dictionaries are delimited ("[...]", "{...}"), and so is an array
    // that holds them, so that different nestings never give equal texts;
    // an array of plain values keeps its flat form.
    std::string arrayText(const pdfmodel::PdfObj& array, const std::function<std::string(const pdfmodel::PdfObj&)>& elementText);
    std::string streamEntries(const pdfmodel::PdfObj& dictionary, int depth, bool resourcesByValue);
    // The SHA-256 text of a stream's decoded bytes, absent when they cannot
    // be read; Failure limit when they exceed the stream limits. Computed
    // once per stream for the inventory's life: the document is only read.
    std::optional<std::string> decodedDigest(const pdfmodel::PdfObj& stream);
    // The SHA-256 text of a form's canonical events, once per stream too.
    std::string formEventsDigest(const pdfmodel::PdfObj& stream);
    // Charges decoded stream bytes to the work budget; Failure limit once
    // it is spent.
    void chargeDecodedBytes(std::int64_t count);
    std::uintptr_t identityOf(const pdfmodel::PdfObj& object) const;
    std::string structureEntry(const std::string& key, const pdfmodel::PdfObj& value, bool isStructureElement,
                               int depth);
    void indexStructureObject(const pdfmodel::PdfObj& object, const std::string& path, int depth,
                              std::set<std::uintptr_t>& visited, std::int64_t& visits);
    // Enters `node` on the active set; a node already there is a cycle.
    void enterTreeNode(std::uintptr_t node);
    [[noreturn]] void limit(std::string context);
    pdfmodel::PdfObj catalogDictionary() const;
    std::string destinationText(const pdfmodel::PdfObj& destination, bool canonicalized);
    // A page's /B: each bead by its page and rectangle.
    std::string pageBeads(const pdfmodel::PdfObj& beads, int depth);

    struct MemoKey {
        std::uintptr_t dictionary;
        std::string kind;
        bool operator==(const MemoKey&) const = default;
    };
    struct MemoKeyHash {
        std::size_t operator()(const MemoKey& key) const noexcept;
    };

    const pdfmodel::Document& document_;
    PDFCompressionCancellationContext cancellation_;
    PDFDestinationCanonicalizer* destinationCanonicalizer_;
    std::int64_t nodes_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t extensionStreamBytes_ = 0;
    bool normalizesAppleMirrors_ = false;
    std::set<std::uintptr_t> active_;
    std::unordered_map<MemoKey, std::string, MemoKeyHash> memoized_;
    std::unordered_map<std::uintptr_t, std::string> structurePaths_;
    std::int64_t maximumNodes_ = 0;
    std::int64_t maximumBytes_ = 0;
    std::optional<std::map<std::uintptr_t, std::size_t>> pointerPageIndex_;
    std::optional<std::map<long long, std::size_t>> structParentsPageIndex_;
    std::optional<std::string> limitContext_;
    std::vector<std::string> walkTrace_;
    // Keyed by the stream object itself, never by its number: the memo
    // belongs to this inventory's one document.
    struct StreamDigest {
        std::optional<std::string> text;
        bool exceedsLimits = false;
    };
    std::unordered_map<std::uintptr_t, StreamDigest> decodedDigests_;
    std::unordered_map<std::uintptr_t, std::string> formEventDigests_;
    PDFValidationWorkBudget* workBudget_ = nullptr;
};

// The canonical number of the grammar: "r:" and the value rounded to
// thousandths (halves away from zero), negative zero written as zero.
std::string semanticNumber(double value);

// A font-subset prefix ("ABCDEF+") dropped from a name longer than seven
// bytes; any other name unchanged.
std::string canonicalName(std::string_view name);

// The number text of an annotation's numeric entry: "Rect" in hundredths
// (negative zero kept), "QuadPoints" on the 1/500 grid, any other key as
// semanticNumber.
std::string annotationReal(double value, std::string_view key);

namespace PDFAnnotationCoordinate {
// The value on the 1/500 grid, from below, except that values within two
// units in the last place of a grid point land on it; non-finite values
// unchanged, negative zero made zero.
double quadPoint(double value);
}  // namespace PDFAnnotationCoordinate

}  // namespace media_compression
