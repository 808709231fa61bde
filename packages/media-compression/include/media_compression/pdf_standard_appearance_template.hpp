#pragma once
// The drawing pattern of the appearance a viewer generates for a highlight
// annotation: a clip to the box, one colour, one graphics state, one
// filled rectangle of the box's size. Recognised from the stream's tokens,
// so that a writer that spaces or comments the stream differently, or
// names its resources differently, draws the same highlight.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media_compression::PDFStandardAppearance {

struct Highlight {
    double width = 0;
    double height = 0;
    std::array<double, 3> color{};
    std::string colorSpace;     // resource name, no slash
    std::string graphicsState;  // resource name, no slash
};

// The tokens of a content stream read as Latin-1 (one byte, one
// character): comments dropped, split at whitespace and before every "/".
// Absent when the stream holds a string, array, dictionary or inline data
// delimiter anywhere outside a comment.
std::optional<std::vector<std::string>> appearanceTokens(std::string_view latin1Text);

// The highlight the tokens draw, when they follow the pattern exactly.
std::optional<Highlight> standardHighlight(const std::vector<std::string>& tokens);

// A token read as a number the way the C locale reads it ("+1", "inf",
// "nan", "0x1p3" included), whatever the process locale; absent unless
// the whole token is consumed.
std::optional<double> cLocaleNumber(const std::string& token);

}  // namespace media_compression::PDFStandardAppearance
