#pragma once
// One numbered request/response conversation with one agent process. It
// trusts nothing the agent sends: a response must answer the request just
// made, a notification must be one of the known methods in its expected
// shape, every request from the agent is refused, and agent activity beyond
// plain messages and reasoning is an unsafe configuration. Notifications
// that arrive while a response is awaited are kept, in order, for event().
//
// A session belongs to one run on one freshly started process and is never
// reused; it never closes the transport (its owner does, on every path).
// Its owner calls it from one thread, one call at a time.
#include <cstddef>
#include <deque>
#include <stop_token>
#include <string>
#include <string_view>

#include "codex_inference/boot_clock.hpp"
#include "codex_inference/json_line_transport.hpp"
#include "codex_inference/json_value.hpp"
#include "codex_inference/protocol_diagnostic.hpp"

namespace codex_inference {

class AppServerSession {
public:
    // Every receive of the session waits for stop as well as for its
    // deadline: a stop request ends it with support::CancellationError.
    explicit AppServerSession(JSONLineTransport& transport, std::stop_token stop = {});
    AppServerSession(const AppServerSession&) = delete;
    AppServerSession& operator=(const AppServerSession&) = delete;

    // Sends the request with the next identifier (1 for the first of the
    // session) and returns the "result" member of its response, whatever
    // value that is. Notifications received meanwhile are validated and
    // queued. Throws InferenceError: protocolViolation for a response of
    // another shape or identifier, for an invalid notification or for one
    // more than 256 queued; unsafeConfiguration after refusing a request of
    // the agent; and whatever the transport throws, unchanged.
    JSONValue call(std::string_view method, JSONValue params, BootClock::time_point deadline);
    // Sends the "initialized" notification. The diagnostic's stage stays.
    void initialized();
    // The oldest queued notification, or else the next message received
    // before the deadline, validated.
    JSONValue event(BootClock::time_point deadline);
    // Screens a message the agent sent on its own. A message with an "id" is
    // a request: it is refused with the id echoed exactly as it came, then
    // unsafeConfiguration is thrown (a failure to send the refusal is thrown
    // instead). Anything but a known notification in its expected shape
    // throws protocolViolation; an item other than a user message, an agent
    // message or reasoning throws unsafeConfiguration. The method is
    // recorded in the diagnostic before it is judged.
    void validateEvent(const JSONValue& message);

    const ProtocolDiagnostic& diagnostic() const noexcept { return diagnostic_; }
    // For the owner's own stages, such as waiting for a turn to end.
    void setStage(std::string stage) { diagnostic_.stage = std::move(stage); }

    // The most notifications kept while a response is awaited.
    static constexpr std::size_t kQueueLimit = 256;

private:
    JSONLineTransport& transport_;
    std::stop_token stop_;
    ProtocolDiagnostic diagnostic_;
    int nextID_ = 0;  // the identifier of the last request sent
    std::deque<JSONValue> events_;
};

}  // namespace codex_inference
