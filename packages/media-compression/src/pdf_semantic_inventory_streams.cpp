// Streams, resource dictionaries and the objects of structure references
// in the semantic inventory. A stream is its dictionary entries plus a
// digest of its decoded content, so a recompressed stream keeps its text;
// raster images are reduced to a marker, since their pixels are judged by
// the page comparison.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_tagged_content_inventory.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

// "image-ref", "image-ref:mask" for an image mask; nothing for any stream
// that is no image.
std::optional<std::string> rasterImageStructuralMarker(const PdfObj& dictionary) {
    const auto subtype = dictionary.get("Subtype");
    if (!subtype || subtype->name() != "Image") return std::nullopt;
    const auto mask = dictionary.get("ImageMask");
    return mask && mask->boolean() == true ? "image-ref:mask" : "image-ref";
}

PdfObj dictionaryOf(const PdfObj& stream) {
    const auto dictionary = stream.streamDictionary();
    if (!dictionary) fail(Failure::Case::unknown);
    return *dictionary;
}

}  // namespace

std::optional<std::string> SemanticPDFInventory::decodedDigest(const PdfObj& stream) {
    const auto identity = pdfmodel::objectIdentity(stream);
    const auto found = identity ? decodedDigests_.find(*identity) : decodedDigests_.end();
    StreamDigest digest;
    if (found != decodedDigests_.end()) {
        digest = found->second;
    } else {
        // Decoded up to the limit, not refused on the worst case of its
        // filters: a few hundred KiB of Flate data would otherwise never be
        // compared.
        const auto copied =
            PDFBoundedStreamData::copyMeasuringDecodedSize(stream, kStreamEncodedLimit, kStreamDecodedLimit);
        if (copied.data) {
            chargeDecodedBytes(static_cast<std::int64_t>(copied.data->data.size()));
            digest.text = support::sha256Hex(copied.data->data);
        }
        digest.exceedsLimits = copied.exceedsLimits;
        if (identity) decodedDigests_.emplace(*identity, digest);
    }
    // Content that really exceeds the limits cannot be vouched for: it
    // stops the walk instead of passing on its entries alone.
    if (digest.exceedsLimits) limit("stream-size");
    return digest.text;
}

std::string SemanticPDFInventory::formEventsDigest(const PdfObj& stream) {
    const auto identity = pdfmodel::objectIdentity(stream);
    if (identity) {
        if (const auto found = formEventDigests_.find(*identity); found != formEventDigests_.end())
            return found->second;
    }
    // A form's content means what it draws, so its events stand for it.
    if (document_.pageCount() == 0) limit("form-without-page");
    const auto events = PDFTaggedContentInventory::canonicalFormEvents(stream, document_.page(0),
                                                                       PDFCompressionCancellationContext::disabled());
    if (!events) limit("form-events");
    std::string joined;
    for (std::size_t index = 0; index < events->size(); ++index) {
        if (index > 0) joined += "\n";
        joined += (*events)[index];
    }
    chargeDecodedBytes(static_cast<std::int64_t>(joined.size()));
    std::string digest = support::sha256Hex(joined);
    if (identity) formEventDigests_.emplace(*identity, digest);
    return digest;
}

std::string SemanticPDFInventory::streamEntries(const PdfObj& dictionary, int depth, bool resourcesByValue) {
    return dictionaryEntries(dictionary, [&](const std::string& key, const PdfObj& value) -> std::string {
        // The encoding is not what the stream says: recompression may change both.
        if (key == "Length" || key == "Filter") return {};
        if (resourcesByValue && key == "Resources")
            return "Resources=" + resourceValuesFingerprint(value, depth + 1);
        return key + "=" + entryValue(value, depth + 1);
    });
}

std::string SemanticPDFInventory::appearanceStream(const PdfObj& stream, int depth) {
    const PdfObj dictionary = dictionaryOf(stream);
    if (auto marker = rasterImageStructuralMarker(dictionary)) return *marker;
    const auto length = dictionary.get("Length");
    const auto declared = length ? length->integer() : std::nullopt;
    if (!declared || *declared < 0) limit("length");

    // The content is read and hashed once per stream and inventory: a
    // stream reached from thousands of places costs one decoding. The
    // digest is part of the memo key, so the memo saves the entries.
    std::string digest;
    const auto subtype = dictionary.get("Subtype");
    if (subtype && subtype->name() == "Form") {
        digest = formEventsDigest(stream);
    } else {
        auto decoded = decodedDigest(stream);
        if (!decoded) return unverifiedStreamFingerprint(dictionary, depth);
        digest = std::move(*decoded);
    }
    const std::string entries =
        fingerprint(dictionary, "stream-" + digest, depth, [&] { return streamEntries(dictionary, depth, true); });
    return "stream:" + entries + ":" + digest;
}

std::string SemanticPDFInventory::unverifiedStreamFingerprint(const PdfObj& dictionary, int depth) {
    return "stream-unverified:" + fingerprint(dictionary, "stream-unverified", depth,
                                              [&] { return streamEntries(dictionary, depth, false); });
}

std::string SemanticPDFInventory::resourceValuesFingerprint(const PdfObj& resources, int depth) {
    if (!resources.is(PdfType::dictionary)) return semanticValue(resources, depth);
    consumeNode(depth);
    return dictionaryEntries(resources, [&](const std::string& key, const PdfObj& value) -> std::string {
        if (key == "ProcSet") return {};
        if (!value.is(PdfType::dictionary)) return key + "=" + semanticValue(value, depth + 1);
        // A resource category: what it holds counts, not the names the
        // content calls its members by.
        const auto members = pdfmodel::rawEntries(value);
        if (!members) fail(Failure::Case::unknown);
        std::vector<std::string> texts;
        texts.reserve(members->size());
        for (const auto& member : *members) texts.push_back(semanticValue(member.second, depth + 2));
        std::sort(texts.begin(), texts.end());
        std::string text = key + "=[";
        for (std::size_t index = 0; index < texts.size(); ++index) {
            if (index > 0) text += ",";
            text += texts[index];
        }
        return text + "]";
    });
}

std::string SemanticPDFInventory::objectReferenceValue(const PdfObj& object, int depth) {
    const auto type = object.type();
    if (type != PdfType::stream) return semanticValue(object, depth);
    const PdfObj dictionary = dictionaryOf(object);
    if (auto marker = rasterImageStructuralMarker(dictionary)) return *marker;
    const auto digest = decodedDigest(object);
    if (!digest) return unverifiedStreamFingerprint(dictionary, depth);
    const auto subtype = dictionary.get("Subtype");
    const auto subtypeName = subtype ? subtype->name() : std::nullopt;
    return "obj:" + subtypeName.value_or("unknown") + ":" + streamEntries(dictionary, depth, false) + ":" + *digest;
}

}  // namespace media_compression
