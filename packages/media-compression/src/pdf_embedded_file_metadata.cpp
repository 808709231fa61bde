#include "pdf_embedded_file_metadata.hpp"

#include <algorithm>
#include <vector>

#include "media_compression/pdf_embedded_file_inventory.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/sha256.hpp"

namespace media_compression::embedded_files {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Inventory = PDFEmbeddedFileInventory;

std::string hex(const std::string& bytes) {
    return support::hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

bool MetadataText::spend(std::size_t bytes) {
    ++nodes_;
    bytes_ += static_cast<std::int64_t>(bytes);
    return nodes_ <= Inventory::kMaximumMetadataNodes && bytes_ <= Inventory::kMaximumMetadataBytes;
}

bool MetadataText::spendValueNode() {
    ++nodes_;
    return nodes_ <= Inventory::kMaximumMetadataNodes && bytes_ <= Inventory::kMaximumMetadataBytes;
}

std::optional<std::string> MetadataText::rawString(const PdfObj& value) {
    const auto bytes = value.stringBytes();
    if (!bytes || !spend(bytes->size())) return std::nullopt;
    return hex(*bytes);
}

std::optional<std::string> MetadataText::limitedName(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    auto name = value ? value->name() : std::nullopt;
    if (!name || !spend(name->size())) return std::nullopt;
    return name;
}

std::optional<std::string> MetadataText::dictionaryMetadata(const PdfObj& dictionary,
                                                            std::initializer_list<std::string_view> excluding,
                                                            int depth) {
    if (depth > Inventory::kMaximumMetadataDepth) return std::nullopt;
    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& [key, value] : *entries) {
        if (!spend(key.size())) return std::nullopt;
        if (std::find(excluding.begin(), excluding.end(), key) != excluding.end()) continue;
        auto text = metadataValue(value, depth + 1);
        if (!text) return std::nullopt;
        texts.push_back(key + "=" + *text);
    }
    // Sorted as whole texts: the entry of a key F comes after that of F0,
    // since "=" follows the digits.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : "|") + text;
    return joined;
}

std::optional<std::string> MetadataText::metadataValue(const PdfObj& value, int depth) {
    if (depth > Inventory::kMaximumMetadataDepth || !spendValueNode()) return std::nullopt;
    const auto kind = value.type();
    if (!kind) return std::nullopt;
    switch (*kind) {
    case PdfType::null: return "null";
    case PdfType::boolean: {
        const auto flag = value.boolean();
        if (!flag) return std::nullopt;
        return *flag ? "b:1" : "b:0";
    }
    case PdfType::integer: {
        const auto number = value.integer();
        if (!number) return std::nullopt;
        return "i:" + std::to_string(*number);
    }
    case PdfType::real: {
        const auto number = value.real();
        if (!number) return std::nullopt;
        return "r:" + pdfmodel::numberText(*number);
    }
    case PdfType::name: {
        const auto name = value.name();
        if (!name || !spend(name->size())) return std::nullopt;
        return "n:" + *name;
    }
    case PdfType::string: {
        const auto text = rawString(value);
        if (!text) return std::nullopt;
        return "s:" + *text;
    }
    case PdfType::array: {
        const auto count = value.arraySize();
        if (!count) return std::nullopt;
        std::string text = "[";
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = value.at(index);
            auto rendered = element ? metadataValue(*element, depth + 1) : std::nullopt;
            if (!rendered) return std::nullopt;
            text += (index == 0 ? "" : ",") + *rendered;
        }
        return text + "]";
    }
    case PdfType::dictionary: {
        const auto text = dictionaryMetadata(value, {}, depth + 1);
        if (!text) return std::nullopt;
        return "{" + *text + "}";
    }
    case PdfType::stream:
    case PdfType::other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace media_compression::embedded_files
