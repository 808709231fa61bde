// Any bytes as an agent's output, arriving in reads of sizes the input also
// chooses. The lines taken out must hold no line feed, and lines plus what
// stays buffered must give back the bytes exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codex_inference/json_value.hpp"
#include "codex_inference/line_buffer.hpp"
#include "support/error.hpp"

using codex_inference::LineBuffer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the read size, as a pipe would cut the stream.
    const std::size_t readSize = data[0] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    LineBuffer buffer;
    std::string taken;
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        buffer.append(stream.substr(at, readSize));
        while (auto line = buffer.takeLine()) {
            if (line->find('\n') != std::string::npos) std::abort();
            try {
                (void)codex_inference::decodeJSON(*line);
            } catch (const support::DecodingError&) {
            }
            taken += *line;
            taken += '\n';
        }
    }
    if (taken.size() + buffer.size() != stream.size() || stream.substr(0, taken.size()) != taken) std::abort();
    return 0;
}
