/*
 * Collects the last bytes of a child's output and error streams on background threads, so that a
 * full pipe never blocks the writer. Each drain() call adds one detached reader, which appends to
 * a buffer in the shared state under its lock until the stream ends. Callers poll or wait for the
 * count of active readers to reach zero, then take both tails as text.
 */
#include "media_compression/process_pipe_drains.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/unicode.hpp"

namespace media_compression {

namespace {
constexpr std::size_t kReadChunkBytes = 65'536;
constexpr std::size_t kTrimFactor = 4;

// Counts bytes, not characters: 10 bytes with a limit of 4 start at offset 6. The cut may split a
// multi-byte character, so the conversion comes after it.
std::string decodedTail(const std::string& bytes, std::size_t limit) {
    const std::size_t start = bytes.size() > limit ? bytes.size() - limit : 0;
    return support::toValidUTF8(std::string_view(bytes).substr(start));
}
}

// Shared with the reader threads, which may outlive the drains.
struct ProcessPipeDrains::State {
    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::string errors;
    std::size_t byteLimit = 0;
    int active = 0;
};

ProcessPipeDrains::ProcessPipeDrains(std::size_t byteLimit) : state_(std::make_shared<State>()) {
    state_->byteLimit = byteLimit;
}

void ProcessPipeDrains::drain(int descriptor, bool isError) {
    // A private duplicate lets the caller close its own descriptor at any time; the floor of 3
    // keeps it off the standard streams.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (own < 0) throw support::posixError(errno);
    {
        std::lock_guard guard(state_->lock);
        // Counted before the thread exists, or finished() could report true while a reader is
        // still starting.
        ++state_->active;
    }
    try {
        // Captures the shared state and not this, because a detached reader may still run after
        // the object is gone.
        std::thread([state = state_, own, isError] {
            std::vector<char> chunk(kReadChunkBytes);
            for (;;) {
                const ssize_t n = ::read(own, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) continue;
                // Zero means that every write end is closed; a read error ends the drain the same
                // way, keeping what has arrived.
                if (n <= 0) break;
                std::lock_guard guard(state->lock);
                std::string& buffer = isError ? state->errors : state->output;
                buffer.append(chunk.data(), static_cast<std::size_t>(n));
                // Trimmed in batches, so that a tool printing gigabytes costs
                // one move per megabyte, not one per chunk; result() takes
                // the exact tail.
                if (buffer.size() > kTrimFactor * state->byteLimit)
                    buffer.erase(0, buffer.size() - state->byteLimit);
            }
            ::close(own);
            std::lock_guard guard(state->lock);
            --state->active;
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        ::close(own);
        // No reader will run to lower the count, so it is undone here.
        std::lock_guard guard(state_->lock);
        --state_->active;
        throw support::posixError(error.code().value() != 0 ? error.code().value() : EAGAIN);
    }
}

bool ProcessPipeDrains::finished() const {
    std::lock_guard guard(state_->lock);
    return state_->active == 0;
}

bool ProcessPipeDrains::waitUntilFinished(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(state_->lock);
    // Returns at once when no reader is active, and false if one still is at the deadline.
    return state_->changed.wait_until(guard, deadline, [this] { return state_->active == 0; });
}

PDFCompressionCommandResult ProcessPipeDrains::result() const {
    std::lock_guard guard(state_->lock);
    return {decodedTail(state_->output, state_->byteLimit), decodedTail(state_->errors, state_->byteLimit)};
}

}  // namespace media_compression
