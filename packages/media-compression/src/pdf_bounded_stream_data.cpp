#include "media_compression/pdf_bounded_stream_data.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_stream_decode_preflight.hpp"
#include "pdf_bounded_flate_decode.hpp"
#include "support/unicode.hpp"

namespace media_compression::PDFBoundedStreamData {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

constexpr std::size_t kMaximumFilters = 8;

std::atomic<std::uint64_t> decodes{0};

struct DecodedLimitReached : std::exception {
    const char* what() const noexcept override { return "decoded stream data beyond its limit"; }
};

// Collects decoded bytes and stops the decoding by a throw as soon as one
// byte more than the limit arrives: qpdf lets the throw through, so a bomb
// never inflates past the limit.
class BoundedSink final : public Pipeline {
public:
    BoundedSink(std::string& collected, std::size_t limit)
        : Pipeline("bounded stream data", nullptr), collected_(collected), limit_(limit) {}

    void write(unsigned char const* data, size_t length) override {
        if (length > limit_ - collected_.size()) {
            // Remembered apart from the throw, which qpdf may report as a
            // mere failure of the decoding.
            limitReached_ = true;
            throw DecodedLimitReached();
        }
        collected_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    bool limitReached() const { return limitReached_; }

private:
    std::string& collected_;
    std::size_t limit_;
    bool limitReached_ = false;
};

// Why a copy has no data.
enum class Refusal { none, exceedsLimits, unreadable };

struct Copied {
    std::optional<PDFStreamData> data;
    Refusal refusal = Refusal::none;
};

Copied refused(Refusal refusal) { return {std::nullopt, refusal}; }

// How the decoded size is judged before decoding.
enum class Preflight {
    worstCase,     // by the declared length and the filters' worst case
    decodedBytes,  // by decoding, up to the limit
};

std::optional<PDFDataFormat> imageFormat(const std::string& filter) {
    if (filter == "DCTDecode" || filter == "DCT") return PDFDataFormat::jpegEncoded;
    if (filter == "JPXDecode") return PDFDataFormat::jpeg2000;
    return std::nullopt;
}

QPDFObjectHandle filterArray(const std::vector<std::string>& names) {
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (const auto& name : names) array.appendItem(QPDFObjectHandle::newName("/" + name));
    return array;
}

struct ParametersUnreadable : std::exception {
    const char* what() const noexcept override { return "decode parameters cannot be copied"; }
};

// A copy of `value` that belongs to no document, indirect values resolved:
// qpdf refuses to place an object of the source document into the scratch
// one. Decode parameters are small; deeper nesting, and streams, refuse
// the copy.
QPDFObjectHandle detached(const PdfObj& value, int depth = 0) {
    constexpr int kMaximumDepth = 8;
    if (depth > kMaximumDepth) throw ParametersUnreadable();
    QPDFObjectHandle handle = value.handle();
    switch (value.type().value_or(PdfType::other)) {
    case PdfType::null: return QPDFObjectHandle::newNull();
    case PdfType::boolean: return QPDFObjectHandle::newBool(handle.getBoolValue());
    case PdfType::integer: return QPDFObjectHandle::newInteger(handle.getIntValue());
    case PdfType::real: return QPDFObjectHandle::newReal(handle.getRealValue());
    case PdfType::name: return QPDFObjectHandle::newName(handle.getName());
    case PdfType::string: return QPDFObjectHandle::newString(handle.getStringValue());
    case PdfType::array: {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        const std::size_t count = value.arraySize().value_or(0);
        for (std::size_t index = 0; index < count; ++index) {
            const auto item = value.at(index);
            if (!item) throw ParametersUnreadable();
            array.appendItem(detached(*item, depth + 1));
        }
        return array;
    }
    case PdfType::dictionary: {
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
        const auto entries = pdfmodel::rawEntries(value);
        if (!entries) throw ParametersUnreadable();
        for (const auto& [key, item] : *entries) dictionary.replaceKey("/" + key, detached(item, depth + 1));
        return dictionary;
    }
    default: throw ParametersUnreadable();
    }
}

// The parameters of the first `count` filters.
QPDFObjectHandle leadingParameters(const PdfObj& dictionary, std::size_t count) {
    const auto parameters = dictionary.get("DecodeParms");
    if (!parameters || parameters->is(PdfType::null)) return QPDFObjectHandle::newNull();
    if (!parameters->is(PdfType::array)) return detached(*parameters);
    QPDFObjectHandle leading = QPDFObjectHandle::newArray();
    for (std::size_t index = 0; index < count; ++index) {
        const auto item = parameters->at(index);
        leading.appendItem(item ? detached(*item) : QPDFObjectHandle::newNull());
    }
    return leading;
}

// Flate alone with no decode parameters (absent, null, or null for the
// first filter in an array): the common picture and page content, inflated
// straight into the result instead of through qpdf's pipeline.
bool inflatesDirectly(const std::vector<std::string>& leading, const PdfObj& dictionary) {
    if (leading.size() != 1 || (leading.front() != "FlateDecode" && leading.front() != "Fl")) return false;
    const auto parameters = dictionary.get("DecodeParms");
    if (!parameters || parameters->is(PdfType::null)) return true;
    if (!parameters->is(PdfType::array)) return false;
    const auto first = parameters->at(0);
    return !first || first->is(PdfType::null);
}

// Decodes the leading filters of `raw` in a scratch document: qpdf decodes a
// stream's filters all or nothing, and so would either keep a Flate layer
// over a JPEG or decode the JPEG to pixels.
Copied decodeLeading(const std::shared_ptr<Buffer>& raw, const std::vector<std::string>& leading,
                     const PdfObj& dictionary, std::size_t decodedLimit) {
    ++decodes;
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch);
    stream.replaceStreamData(raw, filterArray(leading), leadingParameters(dictionary, leading.size()));
    std::string decoded;
    BoundedSink sink(decoded, decodedLimit);
    bool filtered = false;
    bool complete = false;
    try {
        complete = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    } catch (const DecodedLimitReached&) {
        return refused(Refusal::exceedsLimits);
    }
    if (sink.limitReached()) return refused(Refusal::exceedsLimits);
    if (!complete || !filtered) return refused(Refusal::unreadable);
    return {PDFStreamData{std::move(decoded), PDFDataFormat::raw}, Refusal::none};
}

// Every filter of the chain is one the preflight can bound.
bool knowsEveryFilter(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return PDFStreamDecodePreflight::expansionFactor(name).has_value();
    });
}

Copied copyStream(const PdfObj& stream, std::int64_t encodedLimit, std::int64_t decodedLimit, Preflight preflight) {
    if (encodedLimit < 0 || decodedLimit < 0) return refused(Refusal::unreadable);
    const auto dictionary = stream.streamDictionary();
    if (!dictionary) return refused(Refusal::unreadable);
    const auto lengthValue = dictionary->get("Length");
    const auto length = lengthValue ? lengthValue->integer() : std::nullopt;
    if (!length || *length < 0) return refused(Refusal::unreadable);
    if (*length > encodedLimit) return refused(Refusal::exceedsLimits);
    auto names = filterNames(*dictionary);
    if (!names) return refused(Refusal::unreadable);
    if (preflight == Preflight::worstCase) {
        if (!PDFStreamDecodePreflight::allowsCopy(*length, *names, decodedLimit)) return refused(Refusal::exceedsLimits);
    } else if (!knowsEveryFilter(*names)) {
        return refused(Refusal::unreadable);
    }

    PDFDataFormat format = PDFDataFormat::raw;
    if (!names->empty()) {
        if (const auto image = imageFormat(names->back())) {
            format = *image;
            names->pop_back();
        }
    }
    for (const auto& name : *names)
        if (imageFormat(name)) return refused(Refusal::unreadable);  // a picture codec before another filter

    // qpdf reads what the file holds when the declared /Length is wrong,
    // so the encoded size is checked again on what was read.
    QPDFObjectHandle handle = stream.handle();
    const std::shared_ptr<Buffer> raw = handle.getRawStreamData();
    const auto encodedMaximum = static_cast<std::uint64_t>(encodedLimit);
    const auto decodedMaximum = static_cast<std::uint64_t>(decodedLimit);
    if (!raw) return refused(Refusal::unreadable);
    if (raw->getSize() > encodedMaximum) return refused(Refusal::exceedsLimits);

    if (names->empty()) {
        if (raw->getSize() > decodedMaximum) return refused(Refusal::exceedsLimits);
        return {PDFStreamData{std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), format},
                Refusal::none};
    }
    if (inflatesDirectly(*names, *dictionary)) {
        ++decodes;
        bool exceeded = false;
        auto inflated = boundedFlateDecode({raw->getBuffer(), raw->getSize()}, decodedMaximum, &exceeded);
        if (!inflated) return refused(exceeded ? Refusal::exceedsLimits : Refusal::unreadable);
        return {PDFStreamData{std::move(*inflated), format}, Refusal::none};
    }
    Copied decoded = decodeLeading(raw, *names, *dictionary, static_cast<std::size_t>(decodedMaximum));
    if (decoded.data) decoded.data->format = format;
    return decoded;
}

}  // namespace

std::uint64_t decodeCount() { return decodes.load(); }

std::optional<std::vector<std::string>> filterNames(const PdfObj& dictionary) {
    const auto filter = dictionary.get("Filter");
    if (!filter) return std::vector<std::string>{};
    const auto repaired = [](const PdfObj& item) -> std::optional<std::string> {
        const auto name = item.name();
        if (!name) return std::nullopt;
        return support::toValidUTF8(*name);
    };
    switch (filter->type().value_or(PdfType::other)) {
    case PdfType::name: {
        auto name = repaired(*filter);
        if (!name) return std::nullopt;
        return std::vector<std::string>{std::move(*name)};
    }
    case PdfType::array: {
        const auto count = filter->arraySize();
        if (!count || *count > kMaximumFilters) return std::nullopt;
        std::vector<std::string> names;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto item = filter->at(index);
            auto name = item ? repaired(*item) : std::nullopt;
            if (!name) return std::nullopt;
            names.push_back(std::move(*name));
        }
        return names;
    }
    default:
        // A null /Filter is malformed too, not "no filter".
        return std::nullopt;
    }
}

std::optional<PDFStreamData> copy(const PdfObj& stream, std::int64_t encodedLimit, std::int64_t decodedLimit) {
    try {
        return copyStream(stream, encodedLimit, decodedLimit, Preflight::worstCase).data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MeasuredCopy copyMeasuringDecodedSize(const PdfObj& stream, std::int64_t encodedLimit, std::int64_t decodedLimit) {
    try {
        Copied copied = copyStream(stream, encodedLimit, decodedLimit, Preflight::decodedBytes);
        return {std::move(copied.data), copied.refusal == Refusal::exceedsLimits};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace media_compression::PDFBoundedStreamData
