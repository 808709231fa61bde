#include "media_compression/pdfmodel/pdf_number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace media_compression::pdfmodel {

std::string numberText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::optional<double> parsePDFReal(std::string_view spelling) {
    if (!spelling.empty() && spelling.front() == '+') spelling.remove_prefix(1);
    // from_chars reads no leading "+", and a second sign would be a fault.
    if (spelling.empty() || spelling.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != spelling.data() + spelling.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace media_compression::pdfmodel
