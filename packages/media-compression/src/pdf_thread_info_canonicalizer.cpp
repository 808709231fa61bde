/*
 * Turns a PDF object into tagged text, recursing through arrays, dictionaries and streams.
 * canonical picks the form by type and the container methods call it again for their members, one
 * depth further down. The node and byte totals are members that are not reset between calls, so
 * one instance spreads its limits over all it is given. Any missing value or exceeded limit ends
 * in a thrown Failure rather than shortened text.
 */
#include "pdf_thread_info_canonicalizer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"
#include "walk_path_exit.hpp"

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

// An empty list gives empty text, so an empty array becomes [] and an empty dictionary {}.
std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) text += ",";
        text += texts[index];
    }
    return text;
}

}  // namespace

std::string ThreadInfoCanonicalizer::counted(std::string text) {
    bytes_ += text.size();
    // A total of exactly kMaximumBytes still passes. The total also includes texts that are later
    // embedded in a longer one.
    if (bytes_ > kMaximumBytes) malformed();
    return text;
}

std::string ThreadInfoCanonicalizer::canonical(const PdfObj& value, int depth) {
    ++nodes_;
    // Checked before the value is read, so wide and deep structures both stop the recursion here.
    if (nodes_ > kMaximumNodes || depth > kMaximumDepth) malformed();
    const auto type = value.type();
    if (!type) malformed();
    switch (*type) {
    case PdfType::null: return counted("null");
    case PdfType::boolean: {
        const auto flag = value.boolean();
        if (!flag) malformed();
        return counted(*flag ? "b:1" : "b:0");
    }
    case PdfType::integer: {
        const auto integer = value.integer();
        if (!integer) malformed();
        return counted("i:" + std::to_string(*integer));
    }
    case PdfType::real: {
        // The bit pattern, so that an integral real stays apart from the
        // integer and -0.0 from 0.
        const auto real = value.real();
        // NaN and infinities are rejected before the bit pattern is taken.
        if (!real || !std::isfinite(*real)) malformed();
        return counted("r:" + std::to_string(std::bit_cast<std::uint64_t>(*real)));
    }
    // The name is counted inside name and again with its tag: Foo adds 3 bytes, then n:Foo adds 5.
    case PdfType::name: return counted("n:" + name(value));
    case PdfType::string: {
        const auto bytes = value.stringBytes();
        if (!bytes || bytes->size() > kMaximumStringBytes) malformed();
        // Base64 keeps commas and brackets inside the string apart from those that array and
        // canonicalDictionary write.
        return counted("s:" + support::base64Encode(*bytes));
    }
    case PdfType::array: return counted(array(value, depth));
    // Not wrapped in counted, because canonicalDictionary already counts its own result; array and
    // stream leave that to this switch.
    case PdfType::dictionary: return canonicalDictionary(value, depth);
    case PdfType::stream: return counted(stream(value, depth));
    case PdfType::other: break;
    }
    malformed();
}

std::string ThreadInfoCanonicalizer::name(const PdfObj& value) {
    const auto raw = value.name();
    if (!raw) malformed();
    std::string text = support::toValidUTF8(*raw);
    if (text.size() > kMaximumNameBytes) malformed();
    return counted(std::move(text));
}

std::string ThreadInfoCanonicalizer::array(const PdfObj& value, int depth) {
    const std::uintptr_t identity = identityOf(value);
    // The insertion fails when this array is already being walked, so an array that contains
    // itself throws instead of recursing without end.
    if (!activeArrays_.insert(identity).second) malformed();
    const WalkPathExit onPath(activeArrays_, identity);
    const auto count = value.arraySize();
    if (!count || *count > kMaximumElements) malformed();
    std::vector<std::string> texts;
    texts.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = value.at(index);
        if (!element) malformed();
        texts.push_back(canonical(*element, depth + 1));
    }
    return "[" + joined(texts) + "]";
}

std::string ThreadInfoCanonicalizer::stream(const PdfObj& value, int depth) {
    const auto dictionary = value.streamDictionary();
    if (!dictionary) malformed();
    const auto data = PDFBoundedStreamData::copy(value, kStreamEncodedLimit, kStreamDecodedLimit);
    if (!data) malformed();
    // The data enters as its length and SHA-256 digest, so its size hardly affects the byte
    // budget. The dictionary goes straight to canonicalDictionary and adds no node itself, though
    // its values do.
    return "stream:" + canonicalDictionary(*dictionary, depth + 1) + ":" + std::to_string(data->data.size()) + ":" +
           support::sha256Hex(data->data);
}

std::string ThreadInfoCanonicalizer::canonicalDictionary(const PdfObj& dictionary, int depth) {
    const std::uintptr_t identity = identityOf(dictionary);
    if (!activeDictionaries_.insert(identity).second) malformed();
    const WalkPathExit onPath(activeDictionaries_, identity);
    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries || entries->size() > kMaximumElements) malformed();
    std::vector<std::pair<std::string, PdfObj>> repaired;
    repaired.reserve(entries->size());
    for (const auto& [key, value] : *entries) repaired.emplace_back(support::toValidUTF8(key), value);
    // Sorting by repaired key makes the text independent of the entry order. Keys that become
    // equal through the repair keep the order of rawEntries, which is why the sort is stable.
    std::stable_sort(repaired.begin(), repaired.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<std::string> texts;
    texts.reserve(repaired.size());
    for (const auto& [key, value] : repaired) {
        if (key.size() > kMaximumKeyBytes) malformed();
        // Keys are charged on their own as well. Entries B = 1 and A = true give {A=b:1,B=i:1}: 1
        // + 3 for each entry, then 13 for the whole, 21 bytes in total.
        counted(key);
        texts.push_back(key + "=" + canonical(value, depth + 1));
    }
    return counted("{" + joined(texts) + "}");
}

}  // namespace media_compression
