#pragma once
// The information dictionaries of article threads as text, under budgets
// shared by all threads of one inventory call. Every produced text is
// counted when it is produced, so text nested k levels deep counts k + 1
// times against the byte budget.
#include <cstdint>
#include <set>
#include <string>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class ThreadInfoCanonicalizer {
public:
    static constexpr long long kMaximumNodes = 1024;
    static constexpr int kMaximumDepth = 24;
    static constexpr std::size_t kMaximumBytes = 262144;
    static constexpr std::size_t kMaximumNameBytes = 4096;
    static constexpr std::size_t kMaximumKeyBytes = 4096;
    static constexpr std::size_t kMaximumStringBytes = 65536;
    static constexpr std::size_t kMaximumElements = 256;
    static constexpr std::int64_t kStreamEncodedLimit = 1048576;
    static constexpr std::int64_t kStreamDecodedLimit = 2097152;

    // Both throw PDFThreadTopologyInventory::Failure.
    std::string canonical(const pdfmodel::PdfObj& value, int depth);
    std::string canonicalDictionary(const pdfmodel::PdfObj& dictionary, int depth);

private:
    // Counts a produced text and hands it back.
    std::string counted(std::string text);
    std::string name(const pdfmodel::PdfObj& value);
    std::string array(const pdfmodel::PdfObj& value, int depth);
    std::string stream(const pdfmodel::PdfObj& value, int depth);

    long long nodes_ = 0;
    std::size_t bytes_ = 0;
    std::set<std::uintptr_t> activeDictionaries_;
    std::set<std::uintptr_t> activeArrays_;
};

}  // namespace media_compression
