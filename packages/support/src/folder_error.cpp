/*
 * Rewords German file error texts to speak of a folder, and builds a folder read error with such a
 * text and the POSIX error attached.
 */
#include "support/folder_error.hpp"

#include <memory>

#include "support/error_descriptions.hpp"

namespace support {
namespace {

constexpr std::string_view kFileLead = "Die Datei ";
constexpr std::string_view kFilePronoun = ", da sie ";

}  // namespace

std::string cocoaFolderDescription(CocoaCode code, std::string_view folderName) {
    std::string description = cocoaDescription(code, folderName);
    // A text that opens differently is returned untouched.
    if (!description.starts_with(kFileLead)) return description;
    description.replace(0, kFileLead.size(), "Der Ordner ");
    // "Ordner" is masculine, so the pronoun has to change along with the noun.
    if (const auto at = description.find(kFilePronoun); at != std::string::npos)
        description.replace(at, kFilePronoun.size(), ", da er ");
    return description;
}

Error cocoaFolderReadError(int errnoValue, std::string_view folderName) {
    // Serves only to map errno to a domain and code.
    const Error unnamed = cocoaReadError(errnoValue);
    return Error(unnamed.domain(), unnamed.code(),
                 cocoaFolderDescription(static_cast<CocoaCode>(unnamed.code()), folderName),
                 std::make_shared<Error>(posixError(errnoValue)));
}

}  // namespace support
