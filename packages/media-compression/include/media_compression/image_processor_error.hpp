/*
 * Carries one of six image failures as a support::Error whose message follows from the failure
 * case. The constructor is private, so instances start in the static factories, which pair each
 * case with its text. The constructor then derives the domain, code and description handed to the
 * base, and keeps the case for callers that branch on it.
 */
#pragma once
// Why an image could not be re-encoded or described. The texts are the
// German sentences a user sees.
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kImageProcessorErrorDomain = "MediaCompression.ImageProcessorError";

class ImageProcessorError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case {
        // Counting starts at 0, so failedToCreateContext has code 5; a case inserted earlier
        // shifts the codes after it.
        unsupportedOutputFormat,
        failedToReadImage,
        failedToDecodeImage,
        failedToCreateDestination,
        failedToFinalize,
        failedToCreateContext,
    };

    // The format's title ("JPEG", "PNG", "WebP", "AVIF").
    static ImageProcessorError unsupportedOutputFormat(std::string title) {
        return {Case::unsupportedOutputFormat, std::move(title)};
    }
    static ImageProcessorError failedToReadImage() { return {Case::failedToReadImage, {}}; }
    static ImageProcessorError failedToDecodeImage() { return {Case::failedToDecodeImage, {}}; }
    static ImageProcessorError failedToCreateDestination() { return {Case::failedToCreateDestination, {}}; }
    static ImageProcessorError failedToFinalize() { return {Case::failedToFinalize, {}}; }
    static ImageProcessorError failedToCreateContext() { return {Case::failedToCreateContext, {}}; }

    Case errorCase() const noexcept { return case_; }
    // The format title of unsupportedOutputFormat; empty otherwise.
    const std::string& text() const noexcept { return text_; }

private:
    // The base is initialised before the members, so the description is built from text before the
    // move into text_ empties it.
    ImageProcessorError(Case errorCase, std::string text)
        : support::Error(std::string(kImageProcessorErrorDomain), static_cast<int>(errorCase),
                         descriptionOf(errorCase, text)),
          case_(errorCase),
          text_(std::move(text)) {}

    // Static because it runs before the members exist; the title "WebP" gives "Ausgabeformat nicht
    // unterstützt: WebP".
    static std::string descriptionOf(Case errorCase, const std::string& text) {
        switch (errorCase) {
        case Case::unsupportedOutputFormat: return "Ausgabeformat nicht unterstützt: " + text;
        case Case::failedToReadImage: return "Bild konnte nicht gelesen werden.";
        case Case::failedToDecodeImage: return "Bild konnte nicht dekodiert werden.";
        case Case::failedToCreateDestination: return "Ausgabebild konnte nicht erstellt werden.";
        case Case::failedToFinalize: return "Ausgabebild konnte nicht finalisiert werden.";
        case Case::failedToCreateContext: return "Bildverarbeitungskontext konnte nicht erstellt werden.";
        }
        // Reached only by a value outside the enumerators, since each case returns above.
        return text;
    }

    Case case_;
    std::string text_;
};

}  // namespace media_compression
