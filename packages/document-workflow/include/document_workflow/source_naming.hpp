#pragma once
// Corrects the subscription label "claude pro" in a file name when the
// Anthropic invoice bills the Max plan at 5 or 20 times instead.
#include <optional>
#include <string>
#include <string_view>

#include "support/file_url.hpp"

namespace document_workflow {

struct SourceNamingSuggestion {
    std::string proposedName;
    std::string reason;  // "PDF nennt Max plan - 5x"

    friend bool operator==(const SourceNamingSuggestion&, const SourceNamingSuggestion&) = default;
};

namespace SourceNaming {

// The name with every "claude pro", in any case, replaced by "claude max
// 5x" or "claude max 20x"; none unless the text is Anthropic's and names
// exactly one Max plan multiplier, and that one is 5 or 20.
std::optional<SourceNamingSuggestion> suggestion(std::string_view name, std::string_view text);

// The same for a PDF, from the text layer of all its pages (no OCR) and
// the file's name; none when the document cannot be opened.
std::optional<SourceNamingSuggestion> suggestion(const support::FileURL& url);

}  // namespace SourceNaming

}  // namespace document_workflow
