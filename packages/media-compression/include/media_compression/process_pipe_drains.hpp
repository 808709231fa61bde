#pragma once
// Background readers of a tool's two pipes, each keeping the stream's last
// bytes. A reader is a detached thread owning a duplicate of its pipe end: a
// grandchild may hold a pipe open for ever, so nobody ever joins a reader
// without a bound.
#include <chrono>
#include <cstddef>
#include <memory>

#include "media_compression/pdf_compression_command.hpp"

namespace media_compression {

class ProcessPipeDrains {
public:
    explicit ProcessPipeDrains(std::size_t byteLimit);

    // Starts reading a duplicate of `descriptor` into the output (isError
    // false) or the error stream. Throws the POSIX error when the duplicate
    // or the thread cannot be made.
    void drain(int descriptor, bool isError);
    // Whether every started reader reached the end of its stream.
    bool finished() const;
    // Waits until finished() or the deadline; answers finished().
    bool waitUntilFinished(std::chrono::steady_clock::time_point deadline) const;
    // The tails read so far, decoded.
    PDFCompressionCommandResult result() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace media_compression
