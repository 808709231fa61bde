// A whole PDF from outside through the preview safety preflight: every input
// ends with a result within the budget or one of its error cases, never with
// another exception or a crash. The preview page is taken from the input's
// first byte, so single-page walks are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "media_compression/pdf_preview_safety_preflight.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kBudget = 16 * 1'048'576;
    for (const std::optional<std::int64_t> index : {std::optional<std::int64_t>(), std::optional<std::int64_t>(size > 0 ? data[0] % 4 : 0)}) {
        try {
            const auto result = PDFPreviewSafetyPreflight::inspect(bytes, kBudget, index);
            if (result.pageCount < 1 || result.pageCount > PDFPreviewSafetyPreflight::kMaximumPageCount ||
                result.decodedResourceBytes < 0 || result.decodedResourceBytes > kBudget)
                std::abort();
        } catch (PDFPreviewSafetyError) {
        }
    }
    return 0;
}
