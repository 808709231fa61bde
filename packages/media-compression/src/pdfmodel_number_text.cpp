#include "media_compression/pdfmodel/pdf_number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace media_compression::pdfmodel {

std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation between 1e-4 and 2^53 (and for zero), where every
    // whole number is exact; an exponent outside, as 1e-05 and 1e+16.
    const double magnitude = std::fabs(value);
    const bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   fixed ? std::chars_format::fixed : std::chars_format::scientific)
                         .ptr;
    std::string text(buffer, end);
    if (fixed && text.find('.') == std::string::npos) text += ".0";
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
