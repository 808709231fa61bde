#pragma once
// What the engine's long loops poll to learn that their task was cancelled.
#include <functional>
#include <utility>

namespace media_compression {

struct PDFCompressionCancellationContext {
    // May be called from any thread.
    std::function<bool()> isCancelled;

    explicit PDFCompressionCancellationContext(std::function<bool()> callback)
        : isCancelled(std::move(callback)) {}

    // Never cancelled.
    static PDFCompressionCancellationContext disabled();
    // The calling thread's current task (support::CancellationScope), taken
    // when the context is made, so that the context answers the same on any
    // thread it is handed to.
    static PDFCompressionCancellationContext currentTask();
};

}  // namespace media_compression
