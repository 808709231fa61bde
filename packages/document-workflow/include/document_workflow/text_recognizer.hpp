#pragma once
// On-device recognition of the text in a page image. The reader asks for a
// recogniser only when a page actually goes to OCR, so callers with an OCR
// budget of 0 never load the engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace document_workflow {

// Eight-bit gray pixels of a rendered page, rows from top to bottom.
struct PageImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int dotsPerInch = 0;
    const std::uint8_t* pixels = nullptr;
};

// One recognised line with the recogniser's confidence from 0 to 1.
struct RecognizedLine {
    std::string text;
    float confidence = 0;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines in reading order. Throws when recognition fails.
    virtual std::vector<RecognizedLine> recognize(const PageImage& image) = 0;
};

using TextRecognizerFactory = std::function<std::unique_ptr<TextRecognizer>()>;

class TextRecognitionError : public support::Error {
public:
    enum class Code { languageDataUnavailable = 1, recognitionFailed = 2, engineUnavailable = 3 };
    explicit TextRecognitionError(Code code);
    Code reason() const noexcept { return static_cast<Code>(code()); }
};

inline constexpr std::string_view kTextRecognitionDomain = "TextRecognition";

// Tesseract with the German and then the English language data, in a single
// thread. Throws TextRecognitionError when the language data is missing.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

}  // namespace document_workflow
