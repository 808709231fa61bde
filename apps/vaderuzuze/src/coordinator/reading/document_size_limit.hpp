#pragma once
// The largest file the inbox reads. Hashing takes time in proportion to a
// file's size, and the pass takes files in one after the other: one huge
// file named .pdf would hold up every other file of the inbox for minutes,
// a larger one for hours. No invoice comes near the limit.
#include <cstdint>
#include <string_view>

#include "file_renaming/rename_fingerprint.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

inline constexpr std::int64_t kLargestReadableDocumentBytes = std::int64_t{2} << 30;  // 2 GiB

inline constexpr std::string_view kDocumentReadingDomain = "DocumentReading";

// Its description follows "Nicht gelesen: " in the item's reason and names
// the size: "Datei zu groß: 64,0 GiB (gelesen werden Dateien bis 2,0 GiB)".
class DocumentReadingError : public support::Error {
public:
    enum class Code { tooLarge = 1 };
    static DocumentReadingError tooLarge(std::int64_t byteCount);

private:
    DocumentReadingError(Code code, std::string description);
};

// Throws DocumentReadingError tooLarge for a file above the limit, before
// anything of it is read.
void refuseOversizedDocument(std::int64_t byteCount);

// RenameFingerprint::capture of a document: the size of the file opened is
// checked against the limit before anything of it is hashed.
file_renaming::RenameFingerprint captureDocumentFingerprint(const support::FileURL& url);

}  // namespace vaderuzuze
