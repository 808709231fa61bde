// A whole PDF from outside against a copy of itself with one byte changed:
// the structural comparison answers with a rejection or none and lets no
// error out (only a cancellation may leave it, and nothing cancels here).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media_compression/pdf_compression_structural_validator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace {

std::string writtenToTemporaryFile(const std::string& bytes) {
    char path[] = "/tmp/vz-structural-fuzz.XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor < 0) std::abort();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count <= 0) std::abort();
        written += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto original = pdfmodel::Document::openBytes(bytes);
    if (!original) return 0;
    std::string copy = bytes;
    if (!copy.empty()) {
        // The last byte picks the position; the change keeps the copy close
        // enough to the original to get past the cheap checks often.
        const std::size_t position = (static_cast<std::size_t>(data[size - 1]) * 7919U) % copy.size();
        copy[position] = static_cast<char>(copy[position] ^ 0x01);
    }
    const std::string candidatePath = writtenToTemporaryFile(copy);
    const PDFCompressionStructuralValidator validator;
    // Deliberately no catch: an escaping error is a finding.
    (void)validator.rejectionCheckingCancellation("original.pdf", candidatePath, [&] { return original.get(); });
    ::unlink(candidatePath.c_str());
    return 0;
}
