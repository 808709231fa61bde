#include <cstdlib>
#include <memory>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "document_workflow/text_recognizer.hpp"

namespace document_workflow {
namespace {

// Tesseract parallelises with OpenMP, and on a machine with many cores the
// spinning worker threads make one page several times slower than a single
// thread does; the inbox also runs its own workers beside OCR. libgomp
// reads its limits once, when it is loaded, so the limit is set from the
// executable's pre-initialisers, which run before any shared library's
// constructor. A limit the user set stays.
void limitOpenMPToOneThread(int, char**, char**) { ::setenv("OMP_THREAD_LIMIT", "1", 0); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kLimitOpenMP)(int, char**, char**) =
    &limitOpenMPToOneThread;

class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer() {
        // German before English; the language data comes from the system's
        // tessdata folder (or TESSDATA_PREFIX).
        if (api_.Init(nullptr, "deu+eng", tesseract::OEM_DEFAULT) != 0)
            throw TextRecognitionError(TextRecognitionError::Code::languageDataUnavailable);
        // A whole page with its own layout, as the command-line tool reads it
        // (the library's default would take the page as one block).
        api_.SetPageSegMode(tesseract::PSM_AUTO);
    }

    std::vector<RecognizedLine> recognize(const PageImage& image) override {
        api_.SetImage(image.pixels, image.width, image.height, 1, image.bytesPerRow);
        api_.SetSourceResolution(image.dotsPerInch);
        if (api_.Recognize(nullptr) != 0) {
            api_.Clear();
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> line(api_.GetIterator());
        if (line) {
            do {
                std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                std::string value(text.get());
                while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
                    value.pop_back();
                // A line without text is a line without a candidate.
                if (value.empty()) continue;
                lines.push_back({std::move(value), line->Confidence(tesseract::RIL_TEXTLINE) / 100.0f});
            } while (line->Next(tesseract::RIL_TEXTLINE));
        }
        api_.Clear();
        return lines;
    }

private:
    tesseract::TessBaseAPI api_;
};

}  // namespace

TextRecognitionError::TextRecognitionError(Code code)
    : support::Error(std::string(kTextRecognitionDomain), static_cast<int>(code),
                     code == Code::languageDataUnavailable
                         ? "The text recognizer could not load its German and English language data."
                         : "The text recognizer could not read the page image.") {}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace document_workflow
