#pragma once
// The link to one agent process, one JSON message per line each way. The
// session above it knows requests and methods; this knows only lines.
#include <stop_token>

#include "codex_inference/boot_clock.hpp"
#include "codex_inference/json_value.hpp"

namespace codex_inference {

class JSONLineTransport {
public:
    virtual ~JSONLineTransport() = default;

    // Writes the message as one line. Throws InferenceError (transportLost,
    // invalidRequest) or the encoder's support::Error.
    virtual void send(const JSONValue& message) = 0;
    // The next message, read before the deadline. Throws InferenceError
    // (deadlineExceeded, transportLost, protocolViolation) or, when stop is
    // requested, support::CancellationError.
    virtual JSONValue receive(BootClock::time_point deadline, const std::stop_token& stop) = 0;
    // Ends the process and the link; never fails, and a second call does
    // nothing. May be called from another thread while receive waits.
    virtual void close() = 0;
};

}  // namespace codex_inference
