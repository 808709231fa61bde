#include "codex_inference/line_buffer.hpp"

namespace codex_inference {

std::optional<std::string> LineBuffer::takeLine() {
    // Neither the bytes already searched nor those of lines taken are
    // looked at again: many short lines after one long partial line cost
    // no more than their own length.
    const std::size_t end = bytes_.find('\n', searched_ > start_ ? searched_ : start_);
    if (end == std::string::npos) {
        searched_ = bytes_.size();
        return std::nullopt;
    }
    std::string line = bytes_.substr(start_, end - start_);
    start_ = end + 1;
    searched_ = start_;
    if (start_ > bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
        searched_ = 0;
    }
    return line;
}

}  // namespace codex_inference
