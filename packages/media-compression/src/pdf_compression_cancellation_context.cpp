/*
 * Builds cancellation probes: one that reports no cancellation, and one tied to a stop token.
 */
#include "media_compression/pdf_compression_cancellation_context.hpp"

#include <stop_token>

#include "support/cancellation.hpp"

namespace media_compression {

PDFCompressionCancellationContext PDFCompressionCancellationContext::disabled() {
    return PDFCompressionCancellationContext([] { return false; });
}

PDFCompressionCancellationContext PDFCompressionCancellationContext::currentTask() {
    // The token is captured here, so the probe follows the task that created it, whichever thread
    // calls it.
    return PDFCompressionCancellationContext(
        [token = support::currentStopToken()] { return token.stop_requested(); });
}

}  // namespace media_compression
