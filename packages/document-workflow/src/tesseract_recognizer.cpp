#include <dlfcn.h>
#include <memory>
#include <mutex>

#include <tesseract/capi.h>

#include "document_workflow/text_recognizer.hpp"

namespace document_workflow {
namespace {

// The engine is loaded on the first page that needs OCR, not when the
// program starts: loading it with its image libraries costs every process
// tens of milliseconds, and most readings never recognise a page.
struct TesseractLibrary {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit2) initialize = nullptr;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setSourceResolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
    decltype(&TessResultIteratorConfidence) confidence = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    bool loaded = false;
};

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Tesseract parallelises its networks with OpenMP. On a machine with many
// cores the spinning worker threads make one page slower than a single
// thread does, and the inbox runs its own workers beside OCR. With no
// active parallel levels every parallel region runs on the calling thread
// alone. An engine built without OpenMP has nothing to limit.
void limitOpenMPToTheCallingThread(void* library) {
    using SetMaxActiveLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetMaxActiveLevels>(::dlsym(library, "omp_set_max_active_levels")))
        set(0);
}

const TesseractLibrary& tesseract() {
    static TesseractLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = ::dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto& l = library;
        l.loaded = lookUp(handle, "TessBaseAPICreate", l.create) &&
                   lookUp(handle, "TessBaseAPIDelete", l.destroy) &&
                   lookUp(handle, "TessBaseAPIInit2", l.initialize) &&
                   lookUp(handle, "TessBaseAPISetPageSegMode", l.setPageSegMode) &&
                   lookUp(handle, "TessBaseAPISetImage", l.setImage) &&
                   lookUp(handle, "TessBaseAPISetSourceResolution", l.setSourceResolution) &&
                   lookUp(handle, "TessBaseAPIRecognize", l.recognize) &&
                   lookUp(handle, "TessBaseAPIClear", l.clear) &&
                   lookUp(handle, "TessBaseAPIGetIterator", l.iterator) &&
                   lookUp(handle, "TessResultIteratorNext", l.next) &&
                   lookUp(handle, "TessResultIteratorGetUTF8Text", l.text) &&
                   lookUp(handle, "TessResultIteratorConfidence", l.confidence) &&
                   lookUp(handle, "TessResultIteratorDelete", l.deleteIterator) &&
                   lookUp(handle, "TessDeleteText", l.deleteText);
        if (l.loaded) limitOpenMPToTheCallingThread(handle);
    });
    return library;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer() : library_(tesseract()) {
        if (!library_.loaded) throw TextRecognitionError(TextRecognitionError::Code::engineUnavailable);
        api_ = library_.create();
        // German before English; the data comes from the system's tessdata
        // folder, or from TESSDATA_PREFIX.
        if (api_ == nullptr || library_.initialize(api_, nullptr, "deu+eng", tesseract::OEM_DEFAULT) != 0) {
            if (api_ != nullptr) library_.destroy(api_);
            throw TextRecognitionError(TextRecognitionError::Code::languageDataUnavailable);
        }
        // A whole page with its own layout, as the command-line tool reads
        // it (the library's default takes the page as one block of text).
        library_.setPageSegMode(api_, tesseract::PSM_AUTO);
    }

    ~TesseractRecognizer() override { library_.destroy(api_); }
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    std::vector<RecognizedLine> recognize(const PageImage& image) override {
        library_.setImage(api_, image.pixels, image.width, image.height, 1, image.bytesPerRow);
        library_.setSourceResolution(api_, image.dotsPerInch);
        if (library_.recognize(api_, nullptr) != 0) {
            library_.clear(api_);
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
        std::vector<RecognizedLine> lines;
        if (TessResultIterator* line = library_.iterator(api_)) {
            do {
                char* text = library_.text(line, tesseract::RIL_TEXTLINE);
                if (text == nullptr) continue;
                std::string value(text);
                library_.deleteText(text);
                while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
                // A line without text is a line without a candidate.
                if (value.empty()) continue;
                float confidence = library_.confidence(line, tesseract::RIL_TEXTLINE) / 100.0f;
                lines.push_back(RecognizedLine{std::move(value), confidence});
            } while (library_.next(line, tesseract::RIL_TEXTLINE));
            library_.deleteIterator(line);
        }
        library_.clear(api_);
        return lines;
    }

private:
    const TesseractLibrary& library_;
    TessBaseAPI* api_ = nullptr;
};

const char* describe(TextRecognitionError::Code code) {
    switch (code) {
    case TextRecognitionError::Code::languageDataUnavailable:
        return "The text recognizer could not load its German and English language data.";
    case TextRecognitionError::Code::recognitionFailed:
        return "The text recognizer could not read the page image.";
    case TextRecognitionError::Code::engineUnavailable:
        return "The text recognizer is not installed.";
    }
    return "The text recognizer failed.";
}

}  // namespace

TextRecognitionError::TextRecognitionError(Code code)
    : support::Error(std::string(kTextRecognitionDomain), static_cast<int>(code), describe(code)) {}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace document_workflow
