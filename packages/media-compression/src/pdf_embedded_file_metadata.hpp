#pragma once
// The canonical metadata text of embedded-file dictionaries and the one
// budget every text of an inspection spends: each key, name and string read
// costs a node and its bytes; each value rendered one node more. Absent
// results mean "cannot be rendered" (unreadable, a stream, too deep, or
// over budget).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::embedded_files {

class MetadataText {
public:
    // A string's bytes as lowercase hexadecimal.
    std::optional<std::string> rawString(const pdfmodel::PdfObj& value);
    // The name under `key` of a dictionary.
    std::optional<std::string> limitedName(const pdfmodel::PdfObj& dictionary, std::string_view key);
    // "key=value" entries of every key but the excluded ones, sorted as
    // whole texts and joined by "|".
    std::optional<std::string> dictionaryMetadata(const pdfmodel::PdfObj& dictionary,
                                                  std::initializer_list<std::string_view> excluding, int depth);
    std::optional<std::string> metadataValue(const pdfmodel::PdfObj& value, int depth);

private:
    bool spend(std::size_t bytes);
    bool spendValueNode();

    std::int64_t nodes_ = 0;
    std::int64_t bytes_ = 0;
};

}  // namespace media_compression::embedded_files
