/*
 * Gathers evidence of how a PDF's image streams are stored: losslessly, or as one JPEG file that
 * agrees with its dictionary. Callers first register streams under an identity with the highest
 * DPI known for them, then ask inspect for a map in which a stream that proves neither case has no
 * entry. Registration also records the dictionaries seen, and inspected answers from that record.
 * Both halves share the limited flag: once a registration cap is hit, inspected says false and
 * inspect returns an empty map, so partial coverage is not passed off as complete.
 */
#include "media_compression/pdf_jpeg_inspection.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;

void throwIfCancelled(const PDFCompressionCancellationContext& cancellation) {
    if (cancellation.isCancelled()) throw support::CancellationError();
}

bool hasAnyKey(const PdfObj& dictionary, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys)
        if (dictionary.has(key)) return true;
    return false;
}

std::optional<long long> integerEntry(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    return value ? value->integer() : std::nullopt;
}

enum class StoredAs { lossless, jpeg, other };

StoredAs storage(const PdfObj& dictionary) {
    const auto filter = dictionary.get("Filter");
    // A stream without a Filter holds its bytes as they are, so it counts as lossless along with
    // Flate data.
    if (!filter) return StoredAs::lossless;
    const auto name = filter->name();
    if (!name) return StoredAs::other;
    if (*name == "FlateDecode" || *name == "Fl") return StoredAs::lossless;
    if (*name == "DCTDecode" || *name == "DCT") return StoredAs::jpeg;
    return StoredAs::other;
}

// The header of a DCT image whose stream holds exactly one JPEG file that
// agrees with its dictionary.
std::optional<PDFJPEGHeader> checkedJPEG(const PdfObj& stream, const PdfObj& dictionary) {
    const auto length = integerEntry(dictionary, "Length");
    if (!length) return std::nullopt;
    // The same cap serves for the encoded and the decoded size because the JPEG bytes are wanted
    // as stored, not as pixels.
    const auto data = PDFBoundedStreamData::copy(stream, PDFJPEGInspection::kMaximumImageBytes,
                                                 PDFJPEGInspection::kMaximumImageBytes);
    // qpdf repairs a wrong /Length silently; the dictionary's value must
    // still describe the bytes.
    if (!data || data->format != PDFDataFormat::jpegEncoded ||
        static_cast<long long>(data->data.size()) != *length)
        return std::nullopt;
    const auto header = PDFJPEGHeader::read(
        std::span(reinterpret_cast<const std::uint8_t*>(data->data.data()), data->data.size()));
    // An absent entry compares unequal to any number, so a missing Width, Height or
    // BitsPerComponent rejects the image just as a wrong value does.
    if (!header || integerEntry(dictionary, "Width") != header->width ||
        integerEntry(dictionary, "Height") != header->height || integerEntry(dictionary, "BitsPerComponent") != 8)
        return std::nullopt;
    return header;
}

}  // namespace

void PDFJPEGInspection::registerStream(const PdfObj& stream, const std::string& identity,
                                       std::optional<double> maximumDPI) {
    if (const auto dictionary = stream.streamDictionary()) {
        const auto dictionaryIdentity = pdfmodel::objectIdentity(*dictionary);
        // The size is tested before the insert, so once the set is full even a dictionary it
        // already holds sets limited.
        if (inspectedGraphics.size() >= kMaximumInspectedGraphics || !dictionaryIdentity)
            limited = true;
        else
            inspectedGraphics.insert(*dictionaryIdentity);
    }
    if (const auto known = streams.find(identity); known != streams.end()) {
        // An unknown DPI on either side wins and stays: 150 then 300 gives 300, but 150 then
        // unknown gives unknown, and a later 300 does not bring a value back.
        const auto merged = known->second.maximumDPI && maximumDPI
                                ? std::optional<double>(std::max(*known->second.maximumDPI, *maximumDPI))
                                : std::nullopt;
        known->second = {stream, merged};
        return;
    }
    // Tested after the lookup above, so a stream already registered can still be merged when the
    // map is full.
    if (streams.size() >= kMaximumStreams) {
        limited = true;
        return;
    }
    streams.emplace(identity, RegisteredStream{stream, maximumDPI});
}

bool PDFJPEGInspection::inspected(const PdfObj& dictionary) const {
    if (limited) return false;
    const auto identity = pdfmodel::objectIdentity(dictionary);
    return identity && inspectedGraphics.contains(*identity);
}

std::map<std::string, PDFJPEGImageEvidence> PDFJPEGInspection::inspect() const {
    return inspect(PDFCompressionCancellationContext::currentTask());
}

std::map<std::string, PDFJPEGImageEvidence> PDFJPEGInspection::inspect(
    const PDFCompressionCancellationContext& cancellation) const {
    std::map<std::string, PDFJPEGImageEvidence> evidence;
    if (limited || sourceBytes < 1 || sourceBytes > kMaximumSourceBytes) return evidence;
    std::int64_t budget = kReadBudget;
    for (const auto& [identity, registered] : streams) {
        throwIfCancelled(cancellation);
        const auto dictionary = registered.stream.streamDictionary();
        // These keys place the stream's data in an external file, so the embedded bytes would
        // prove nothing about the image.
        if (!dictionary || hasAnyKey(*dictionary, {"F", "FFilter", "FDecodeParms"})) continue;
        const StoredAs stored = storage(*dictionary);
        if (stored == StoredAs::lossless) {
            evidence.emplace(identity, PDFJPEGImageEvidence::lossless());
            continue;
        }
        if (stored != StoredAs::jpeg) continue;
        const auto dpi = registered.maximumDPI;
        // Lossless streams were settled above without a DPI; only JPEG evidence carries one, and
        // it must be a finite number above zero.
        if (!dpi || !std::isfinite(*dpi) || !(*dpi > 0)) continue;
        // These entries alter decoding, remap samples or add masking, so the JPEG file alone would
        // not describe what is drawn.
        if (hasAnyKey(*dictionary, {"Decode", "DecodeParms", "SMask", "Mask"})) continue;
        // Each JPEG attempt costs the size of the whole source file. With a budget of 100 and a
        // source of 30, three images are read and the fourth is skipped with 10 left. The loop
        // goes on because later lossless streams cost nothing.
        if (budget < sourceBytes) continue;
        // Charged whatever the outcome: an unreadable image costs as much.
        budget -= sourceBytes;
        if (const auto header = checkedJPEG(registered.stream, *dictionary))
            evidence.emplace(identity, PDFJPEGImageEvidence::jpeg(*header, *dpi));
    }
    // Catches a cancellation that arrived during the last stream, so the caller gets the error and
    // not a result.
    throwIfCancelled(cancellation);
    return evidence;
}

}  // namespace media_compression
