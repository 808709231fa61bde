#pragma once
// The bytes read from an agent's output that do not yet form whole lines.
// Lines end at a line feed (0x0A), which is not part of the line; bytes
// after it stay for the next line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace codex_inference {

class LineBuffer {
public:
    void append(std::string_view bytes) { bytes_.append(bytes); }
    // The first complete line, removed with its line feed; nothing while the
    // buffer holds no line feed.
    std::optional<std::string> takeLine();
    // Buffered bytes, the partial line included.
    std::size_t size() const noexcept { return bytes_.size() - start_; }

private:
    std::string bytes_;
    std::size_t start_ = 0;     // where the first buffered line begins
    std::size_t searched_ = 0;  // no line feed before this offset
};

}  // namespace codex_inference
