/*
 * Runs a request and notification exchange with the agent over a JSON line transport. A call sends
 * a numbered request and reads until its answer comes, checking and queueing the notifications
 * that arrive in between. Fetching an event empties that queue first and reads the transport only
 * when nothing is left. Both routes apply the same validation, which refuses requests from the
 * agent and throws on a message outside the lists below, so a caller is handed only notifications
 * that passed.
 */
#include "codex_inference/app_server_session.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "codex_inference/inference_error.hpp"

namespace codex_inference {

namespace {

constexpr int kMethodNotFound = -32601;
constexpr std::string_view kRefusalMessage = "Vaderuzuze denies all server requests";

// Names are compared whole. A notification missing from this list ends the exchange, so a new one
// has to be added here before the agent may send it.
constexpr std::array<std::string_view, 15> kKnownMethods = {
    "thread/started",
    "thread/status/changed",
    "thread/tokenUsage/updated",
    "turn/started",
    "turn/completed",
    "item/started",
    "item/completed",
    "item/agentMessage/delta",
    "item/reasoning/summaryTextDelta",
    "item/reasoning/summaryPartAdded",
    "item/reasoning/textDelta",
    "remoteControl/status/changed",
    "warning",
    "error",
    "account/rateLimits/updated",
};

constexpr std::array<std::string_view, 3> kAllowedItemTypes = {"userMessage", "agentMessage", "reasoning"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

[[noreturn]] void fail(InferenceError::Kind kind) {
    throw InferenceError(kind);
}

bool isStringMember(const JSONValue& object, std::string_view name) {
    const auto* member = object.member(name);
    return member && member->stringValue();
}

// "params" of an "error" notification: the thread, the turn, whether the
// agent retries, and an error object with its message.
bool isWellFormedErrorReport(const JSONValue* params) {
    if (!params || !params->objectValue()) return false;
    const auto* willRetry = params->member("willRetry");
    const auto* error = params->member("error");
    return isStringMember(*params, "threadId") && isStringMember(*params, "turnId") && willRetry &&
           willRetry->boolValue() && error && error->objectValue() && isStringMember(*error, "message");
}

// A missing "params", "item" or "type" gives false, just like a type outside the list.
bool hasAllowedItem(const JSONValue* params) {
    const auto* item = params ? params->member("item") : nullptr;
    const auto* type = item ? item->member("type") : nullptr;
    return type && type->stringValue() && contains(kAllowedItemTypes, *type->stringValue());
}

}  // namespace

AppServerSession::AppServerSession(JSONLineTransport& transport, std::stop_token stop)
    : transport_(transport), stop_(std::move(stop)) {}

// The deadline is a fixed point passed unchanged to each receive, so a stream of notifications
// cannot prolong the wait.
JSONValue AppServerSession::call(std::string_view method, JSONValue params, BootClock::time_point deadline) {
    diagnostic_.stage = method;
    const int id = ++nextID_;
    transport_.send(JSONValue::Object{{"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
        JSONValue message = transport_.receive(deadline, stop_);
        if (!message.objectValue()) fail(InferenceError::Kind::protocolViolation);
        // Tested before the identifier: a request from the agent may carry the same number as
        // ours, and must reach validateEvent instead of passing for the answer.
        if (const auto* name = message.member("method"); name && name->stringValue()) {
            validateEvent(message);
            // Tested before appending: the queue never holds more than its
            // limit, and one more fails the call.
            if (events_.size() >= kQueueLimit) fail(InferenceError::Kind::protocolViolation);
            events_.push_back(std::move(message));
            continue;
        }
        // A string of the same digits is another identifier.
        const auto* answered = message.member("id");
        if (!answered || answered->numberValue() != static_cast<double>(id)) {
            fail(InferenceError::Kind::protocolViolation);
        }
        // An explicit null counts as no error: {"id":1,"error":null,"result":{}} is a success.
        if (const auto* error = message.member("error"); error && !error->isNull()) {
            fail(InferenceError::Kind::protocolViolation);
        }
        const auto* result = message.member("result");
        if (!result) fail(InferenceError::Kind::protocolViolation);
        return *result;
    }
}

// Carries no "id", so there is no answer to wait for.
void AppServerSession::initialized() {
    transport_.send(JSONValue::Object{{"method", "initialized"}, {"params", JSONValue::Object{}}});
}

// A queued notification is returned without looking at the deadline or the stop token; these
// matter only once the queue is empty.
JSONValue AppServerSession::event(BootClock::time_point deadline) {
    // Queued notifications were validated when they arrived.
    if (!events_.empty()) {
        JSONValue oldest = std::move(events_.front());
        events_.pop_front();
        return oldest;
    }
    JSONValue message = transport_.receive(deadline, stop_);
    validateEvent(message);
    return message;
}

void AppServerSession::validateEvent(const JSONValue& message) {
    if (const auto* id = message.member("id")) {
        // The identifier goes back as the very value that came: a string
        // stays a string, a number a number.
        transport_.send(JSONValue::Object{
            {"id", *id},
            {"error", JSONValue::Object{{"code", kMethodNotFound}, {"message", kRefusalMessage}}},
        });
        // The refusal is sent first, because this throw ends the validation.
        fail(InferenceError::Kind::unsafeConfiguration);
    }
    const auto* name = message.member("method");
    if (!name || !name->stringValue()) fail(InferenceError::Kind::protocolViolation);
    const std::string& method = *name->stringValue();
    // Recorded before it is judged, so that an unknown method shows up too.
    diagnostic_.record(method);
    if (!contains(kKnownMethods, method)) fail(InferenceError::Kind::protocolViolation);

    const auto* params = message.member("params");
    if (method == "error") {
        if (!isWellFormedErrorReport(params)) fail(InferenceError::Kind::protocolViolation);
        // Needs no null tests: the check above has established that "params" and "error" are
        // objects. A report without "codexErrorInfo" is recorded as null, and the notification
        // still goes on to the caller.
        const auto* info = params->member("error")->member("codexErrorInfo");
        diagnostic_.recordError(info ? *info : JSONValue(nullptr));
    } else if (method == "account/rateLimits/updated") {
        const auto* limits = params ? params->member("rateLimits") : nullptr;
        if (!limits || !limits->objectValue()) fail(InferenceError::Kind::protocolViolation);
    } else if (method == "item/started" || method == "item/completed") {
        // A forbidden item is reported as an unsafe configuration, not as a protocol violation.
        // Known methods without a branch here pass on their name alone.
        if (!hasAllowedItem(params)) fail(InferenceError::Kind::unsafeConfiguration);
    }
}

}  // namespace codex_inference
