/*
 * Writes a document's article threads as one text, in array order and joined by a vertical bar.
 * canonical makes a fresh ThreadInventoryState for each call, which first maps page identities to
 * indices and then walks the bead ring of one thread after another. Object identities serve only
 * to check links and find pages; the text holds page indices, rectangle bits and the information
 * dictionary. Bead, output and dictionary budgets run across all threads of the call, and a broken
 * link or exceeded limit throws Failure.
 */
#include "media_compression/pdf_thread_topology_inventory.hpp"

#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "pdf_thread_info_canonicalizer.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

[[noreturn]] void malformed() { throw PDFThreadTopologyInventory::Failure(); }

std::uintptr_t identityOf(const PdfObj& object) {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) malformed();
    return *identity;
}

// The dictionary under `key`; anything else (absent, another type, a
// stream) is malformed.
PdfObj dictionaryAt(const PdfObj& dictionary, std::string_view key) {
    auto value = dictionary.get(key);
    if (!value || !value->is(PdfType::dictionary)) malformed();
    return *value;
}

class ThreadInventoryState {
public:
    explicit ThreadInventoryState(const pdfmodel::Document& document) {
        pagesAreBounded_ = document.pageCount() <= PDFThreadTopologyInventory::kMaximumPages;
        // Too many pages does not fail yet: canonicalThread throws once a thread is met, so an
        // empty thread array still gives empty text.
        if (!pagesAreBounded_) return;
        for (std::size_t index = 0; index < document.pageCount(); ++index) {
            const auto identity = pdfmodel::objectIdentity(document.page(index));
            // A page dictionary listed twice keeps its later index.
            if (identity) pageIndices_[*identity] = index;
        }
    }

    // Follows N from the bead under F until it leads back there. With beads A and B, A is checked
    // against B on both sides, then B against A, and the walk ends because B's N is A. A single
    // bead must name itself under both N and V. The text starts at F, so the same ring entered at
    // another bead reads differently.
    std::string canonicalThread(const PdfObj& thread) {
        if (!pagesAreBounded_) malformed();
        const std::uintptr_t threadIdentity = identityOf(thread);
        const PdfObj first = dictionaryAt(thread, "F");
        const std::uintptr_t firstIdentity = identityOf(first);
        std::set<std::uintptr_t> visited;
        std::string beads;
        PdfObj bead = first;
        for (;;) {
            // Counted over all threads of the call, and before the bead is examined, which bounds
            // the walk even on a very long chain.
            if (++beadNodes_ > PDFThreadTopologyInventory::kMaximumBeads) malformed();
            const std::uintptr_t beadIdentity = identityOf(bead);
            // Met again before the ring came back to the first bead.
            if (!visited.insert(beadIdentity).second) malformed();
            if (identityOf(dictionaryAt(bead, "T")) != threadIdentity) malformed();
            const PdfObj next = dictionaryAt(bead, "N");
            const PdfObj previous = dictionaryAt(bead, "V");
            // Both neighbours must point back at this bead, so a one-way link is malformed.
            if (identityOf(dictionaryAt(next, "V")) != beadIdentity) malformed();
            if (identityOf(dictionaryAt(previous, "N")) != beadIdentity) malformed();
            if (!beads.empty()) beads += ";";
            beads += beadValue(bead);
            // Tested after the bead is written, so the last bead of the ring is included.
            if (identityOf(next) == firstIdentity) break;
            bead = next;
        }
        std::string information = "none";
        if (const auto value = thread.get("I")) {
            if (!value->is(PdfType::dictionary)) malformed();
            information = info_.canonicalDictionary(*value, 0);
        }
        std::string text = "i:" + information + "|b:" + beads;
        // Totals the thread texts only; the bars that canonical puts between them are not
        // included.
        outputBytes_ += text.size();
        if (outputBytes_ > PDFThreadTopologyInventory::kMaximumOutputBytes) malformed();
        return text;
    }

private:
    // Gives p:, the page index, :r: and the four numbers in their stored order, without
    // normalising the corners. A page that is not in the document's page map is malformed.
    std::string beadValue(const PdfObj& bead) const {
        const PdfObj page = dictionaryAt(bead, "P");
        const auto index = pageIndices_.find(identityOf(page));
        if (index == pageIndices_.end()) malformed();
        const auto rectangle = bead.get("R");
        // arraySize is optional, and an absent size also compares unequal to 4, so it fails here
        // too.
        if (!rectangle || !rectangle->is(PdfType::array) || rectangle->arraySize() != 4u) malformed();
        std::string text = "p:" + std::to_string(index->second) + ":r:";
        for (std::size_t position = 0; position < 4; ++position) {
            const auto element = rectangle->at(position);
            const auto number = element ? element->number() : std::nullopt;
            if (!number || !std::isfinite(*number)) malformed();
            if (position > 0) text += ",";
            // Rectangles compare exactly: 612 and 612.0 alike, 0 and -0.0 not.
            text += std::to_string(std::bit_cast<std::uint64_t>(*number));
        }
        return text;
    }

    std::map<std::uintptr_t, std::size_t> pageIndices_;
    bool pagesAreBounded_ = true;
    // One instance for all threads, so their information dictionaries draw on the same node and
    // byte limits.
    ThreadInfoCanonicalizer info_;
    long long beadNodes_ = 0;
    std::size_t outputBytes_ = 0;
};

const char* kMalformedDescription = "The document's article threads are malformed or exceed their limits.";

}  // namespace

PDFThreadTopologyInventory::Failure::Failure(Case failureCase)
    : support::Error(std::string(kThreadTopologyErrorDomain), static_cast<int>(failureCase), kMalformedDescription),
      case_(failureCase) {}

std::string PDFThreadTopologyInventory::canonical(const PdfObj& threads) const {
    const auto count = threads.is(PdfType::array) ? threads.arraySize() : std::nullopt;
    if (!count || *count > kMaximumThreads) malformed();
    // Created per call, so no totals carry over from an earlier inventory.
    ThreadInventoryState state(document_);
    std::string text;
    for (std::size_t index = 0; index < *count; ++index) {
        const auto thread = threads.at(index);
        if (!thread || !thread->is(PdfType::dictionary)) malformed();
        if (index > 0) text += "|";
        text += state.canonicalThread(*thread);
    }
    return text;
}

}  // namespace media_compression
