#pragma once
// Numbers of PDF files and their texts, independent of the C locale.
#include <optional>
#include <string>
#include <string_view>

namespace media_compression::pdfmodel {

// The shortest decimal text that reads back as `value`: fixed notation for
// 1e-4 <= |x| < 2^53 and zero, with ".0" after a whole number ("0.5",
// "612.0", "-3.0", "0.0001"); otherwise shortest digits with an exponent of
// at least two digits ("1e-05", "9.007199254740992e+15"); "nan", "inf",
// "-inf". Independent of the C locale.
std::string numberText(double value);

// A real token as a PDF file spells it ("+.5", "-.5", "5.", "12"): one
// leading "+" is dropped; anything else that is not wholly a finite number
// is absent.
std::optional<double> parsePDFReal(std::string_view spelling);

}  // namespace media_compression::pdfmodel
