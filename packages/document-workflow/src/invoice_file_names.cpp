/*
 * Splits a file name at " - " and reads the date and the issuer back out of it. Both readers run
 * parts and then followsScheme, so they accept and reject the same names. The parts are views into
 * the caller's name; the results are copied into strings of their own.
 */
#include "invoice_file_names.hpp"

#include <vector>

#include "support/regex.hpp"

namespace document_workflow::invoice_file_names {

namespace {

std::vector<std::string_view> parts(std::string_view fileName) {
    constexpr std::string_view separator = " - ";
    std::vector<std::string_view> found;
    std::size_t start = 0;
    // "2024-05-01 - Acme - Pro.pdf" gives "2024-05-01", "Acme" and "Pro.pdf".
    for (std::size_t at; (at = fileName.find(separator, start)) != std::string_view::npos; start = at + separator.size())
        found.push_back(fileName.substr(start, at - start));
    found.push_back(fileName.substr(start));
    return found;
}

bool followsScheme(const std::vector<std::string_view>& split) {
    static const support::Regex datePattern(R"(^\d{4}-\d{2}-\d{2}$)");
    // The size test also guards split[1] in issuerPart. Only the shape counts: "2024-99-99"
    // passes.
    return split.size() >= 2 && datePattern.matches(split.front());
}

}  // namespace

std::optional<std::string> issuerPart(std::string_view fileName) {
    const auto split = parts(fileName);
    if (!followsScheme(split)) return std::nullopt;
    std::string issuer;
    const std::string_view second = split[1];
    constexpr std::string_view extension = ".pdf";
    std::size_t start = 0;
    // Without a product the extension sits in this part: "Acme.pdf" becomes "Acme". The search is
    // case-sensitive.
    for (std::size_t at; (at = second.find(extension, start)) != std::string_view::npos; start = at + extension.size())
        issuer.append(second.substr(start, at - start));
    issuer.append(second.substr(start));
    return issuer;
}

std::optional<std::string> datePart(std::string_view fileName) {
    const auto split = parts(fileName);
    if (!followsScheme(split)) return std::nullopt;
    return std::string(split.front());
}

}  // namespace document_workflow::invoice_file_names
