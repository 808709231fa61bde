#pragma once
// Why the compression engine produced no copy. The texts are fixed English;
// the application shows one German sentence for every case.
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kPDFCompressionProcessorErrorDomain =
    "MediaCompression.PDFCompressionProcessorError";

class PDFCompressionProcessorError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case {
        missingTool,
        processFailed,
        processTimedOut,
        failedToReadPDF,
        failedToCreateOutput,
        noSuccessfulCandidates,
        insufficientTemporaryCapacity,
        temporaryWorkspaceUnavailable,
    };

    // The tool's name ("ghostscript" or "mupdf").
    static PDFCompressionProcessorError missingTool(std::string tool) {
        return {Case::missingTool, std::move(tool)};
    }
    // The tool's own account of the failure, shown as it is.
    static PDFCompressionProcessorError processFailed(std::string text) {
        return {Case::processFailed, std::move(text)};
    }
    // The tool's name.
    static PDFCompressionProcessorError processTimedOut(std::string tool) {
        return {Case::processTimedOut, std::move(tool)};
    }
    static PDFCompressionProcessorError failedToReadPDF() { return {Case::failedToReadPDF, {}}; }
    static PDFCompressionProcessorError failedToCreateOutput() { return {Case::failedToCreateOutput, {}}; }
    static PDFCompressionProcessorError noSuccessfulCandidates() {
        return {Case::noSuccessfulCandidates, {}};
    }
    static PDFCompressionProcessorError insufficientTemporaryCapacity() {
        return {Case::insufficientTemporaryCapacity, {}};
    }
    static PDFCompressionProcessorError temporaryWorkspaceUnavailable() {
        return {Case::temporaryWorkspaceUnavailable, {}};
    }

    Case errorCase() const noexcept { return case_; }
    // The fixed English text of the case (the payload's text for
    // processFailed); always present, also with an empty payload.
    const std::string& errorDescription() const noexcept { return description(); }
    // The text a case carries: empty for the cases without one.
    const std::string& text() const noexcept { return text_; }

private:
    PDFCompressionProcessorError(Case errorCase, std::string text)
        : support::Error(std::string(kPDFCompressionProcessorErrorDomain), static_cast<int>(errorCase),
                         descriptionOf(errorCase, text)),
          case_(errorCase),
          text_(std::move(text)) {}

    static std::string descriptionOf(Case errorCase, const std::string& text) {
        switch (errorCase) {
        case Case::missingTool: return text + " is required for this PDF compression profile.";
        case Case::processFailed: return text;
        case Case::processTimedOut: return text + " timed out while compressing the PDF.";
        case Case::failedToReadPDF: return "PDF could not be read.";
        case Case::failedToCreateOutput: return "Compressed PDF could not be created.";
        case Case::noSuccessfulCandidates: return "No PDF compression candidate completed successfully.";
        case Case::insufficientTemporaryCapacity:
            return "There is not enough temporary disk space to validate PDF compression safely.";
        case Case::temporaryWorkspaceUnavailable:
            return "The temporary PDF workspace could not be validated safely.";
        }
        return text;
    }

    Case case_;
    std::string text_;
};

}  // namespace media_compression
