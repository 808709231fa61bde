// The app-server session against the fake agent over the real transport:
// how responses are matched, how notifications are screened and queued,
// how requests of the agent are refused, and what the diagnostic records.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "codex_inference/app_server_session.hpp"
#include "fake_agent.hpp"
#include "json_printing.hpp"
#include "support/error.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using ErrorKind = InferenceError::Kind;

namespace {

JSONValue emptyObject() {
    return JSONValue::Object{};
}

// A scenario that writes the messages before the agent's response to
// config/read, and others after it.
JSONValue aroundConfigRead(JSONValue::Array before, JSONValue::Array after = {}) {
    // The split decides who reads a message. Those before the response arrive while call() is
    // still waiting, and those after it are left for event(). Most tests below pick one of the two
    // ways by the argument they fill.
    return JSONValue::Object{
        {"before", JSONValue::Object{{"config/read", std::move(before)}}},
        {"after", JSONValue::Object{{"config/read", std::move(after)}}},
    };
}

// There is no "id", which is what keeps the message from being taken as a request. Left out, the
// params are an empty object and not absent; rows that need them absent write the message by hand.
JSONValue notification(const std::string& method, JSONValue params = JSONValue::Object{}) {
    return JSONValue::Object{{"method", method}, {"params", std::move(params)}};
}

// The exact answer the session must send back to a request of the agent. The id is a JSON value
// and not a number, so it can be compared in whatever type it came.
JSONValue refusalOf(const JSONValue& id) {
    return JSONValue::Object{
        {"id", id},
        {"error", JSONValue::Object{{"code", -32601}, {"message", "Vaderuzuze denies all server requests"}}},
    };
}

// The ids "t" and "u" belong to no thread or turn that was started. The rows that pass with them
// show that the screening looks at the item's type and does not match these ids.
JSONValue itemNotice(const std::string& method, JSONValue item) {
    return notification(method, JSONValue::Object{{"threadId", "t"}, {"turnId", "u"}, {"item", std::move(item)}});
}

// Takes the report as it is, so that rows can pass one with a member removed or replaced.
JSONValue errorNotice(JSONValue::Object report) {
    return notification("error", std::move(report));
}

// The well-formed "params" of an "error" notification, with the error's
// codexErrorInfo when given.
JSONValue::Object errorReport(std::optional<JSONValue> info = std::nullopt) {
    JSONValue::Object error{{"message", "stream disconnected"}};
    // Without the info the member is absent and not null; the diagnostic then records the error as
    // "unclassified".
    if (info) error.emplace("codexErrorInfo", *info);
    return JSONValue::Object{{"threadId", "t"}, {"turnId", "u"}, {"willRetry", false}, {"error", std::move(error)}};
}

// Adds nothing to the fixture with the fake agent; it only gives these tests a suite name of their
// own.
class AppServerSessionTest : public FakeAgentTest {};

}  // namespace

TEST_F(AppServerSessionTest, AResponseMustAnswerTheRequestWithAResultAndNoError) {
    struct Row {
        const char* name;
        JSONValue scenario;
        // Holds either the result the call must return or the kind of failure it must end with, so
        // a row cannot ask for both.
        std::variant<JSONValue, ErrorKind> expected;
    };
    // Replaces the agent's reply to initialize. A reply without an "id" still answers the request,
    // as the row with the null error shows, so this helper cannot produce a message that lacks
    // one.
    const auto replying = [](JSONValue reply) {
        return JSONValue::Object{{"replies", JSONValue::Object{{"initialize", std::move(reply)}}}};
    };
    // Sends the message as it stands ahead of the regular reply. This is how a response without
    // any id reaches the waiting call.
    const auto preceded = [](JSONValue message) {
        return JSONValue::Object{{"before", JSONValue::Object{{"initialize", JSONValue::Array{std::move(message)}}}}};
    };
    // What counts is whether a member is there: a null result is a result, and a missing one is a
    // violation. A null error counts as no error, but an empty string as error is one, even beside
    // a result. The first request has the id 1, so the string "1" and the number 2 both fail to
    // match; the id is compared with its type.
    const std::vector<Row> rows = {
        {"null result", replying(JSONValue::Object{{"id", 1}, {"result", nullptr}}), JSONValue(nullptr)},
        {"null error beside the result", replying(JSONValue::Object{{"error", nullptr}, {"result", emptyObject()}}),
         emptyObject()},
        {"the agent's own result", JSONValue::Object{}, JSONValue::Object{{"userAgent", "fake-codex/1"}}},
        {"string id of the same digits", replying(JSONValue::Object{{"id", "1"}, {"result", emptyObject()}}),
         ErrorKind::protocolViolation},
        {"another number", replying(JSONValue::Object{{"id", 2}, {"result", emptyObject()}}),
         ErrorKind::protocolViolation},
        {"null id", replying(JSONValue::Object{{"id", nullptr}, {"result", emptyObject()}}),
         ErrorKind::protocolViolation},
        {"no id", preceded(JSONValue::Object{{"result", emptyObject()}}), ErrorKind::protocolViolation},
        {"an error beside the result",
         replying(JSONValue::Object{{"error", JSONValue::Object{{"code", 1}, {"message", "no"}}},
                                    {"result", emptyObject()}}),
         ErrorKind::protocolViolation},
        {"an error instead of a result", replying(JSONValue::Object{{"error", JSONValue::Object{{"code", 1}}}}),
         ErrorKind::protocolViolation},
        {"an empty error beside the result", replying(JSONValue::Object{{"error", ""}, {"result", emptyObject()}}),
         ErrorKind::protocolViolation},
        {"no result", replying(JSONValue::Object{}), ErrorKind::protocolViolation},
        {"not an object", replying(JSONValue::Array{1}), ErrorKind::protocolViolation},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new agent and a new session, because the numbering starts again with
        // the session and the rows rely on the id 1.
        auto agent = startAgent(row.scenario);
        AppServerSession session(*agent.transport);
        JSONValue result;
        const auto failure = failureOf([&] { result = session.call("initialize", emptyObject(), inSeconds(5)); });
        if (const auto* expected = std::get_if<JSONValue>(&row.expected)) {
            // A result left untouched by a failed call is null, just like the expected value of
            // the first row, so the absence of a failure has to be checked as well.
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(result, *expected);
        } else {
            EXPECT_EQ(failure, std::get<ErrorKind>(row.expected));
        }
    }
}

TEST_F(AppServerSessionTest, RequestsAreNumberedFromOneInEverySession) {
    const auto request = [](int id, const char* method, JSONValue params) {
        return JSONValue::Object{{"id", id}, {"method", method}, {"params", std::move(params)}};
    };
    auto first = startAgent(JSONValue::Object{});
    AppServerSession session(*first.transport);
    session.call("initialize", JSONValue::Object{{"clientInfo", JSONValue::Object{{"name", "n"}}}}, inSeconds(5));
    // This sends a notification, which has no id and uses up no number: initialize is 1 and
    // config/read after it is 2, not 3.
    session.initialized();
    session.call("config/read", JSONValue::Object{{"includeLayers", false}}, inSeconds(5));
    session.call("account/read", JSONValue::Object{{"refreshToken", false}}, inSeconds(5));
    // The whole messages are compared in the order of sending, so an additional message between
    // the calls would show up as well.
    EXPECT_EQ(first.received(4),
              (std::vector<JSONValue>{
                  request(1, "initialize", JSONValue::Object{{"clientInfo", JSONValue::Object{{"name", "n"}}}}),
                  notification("initialized"),
                  request(2, "config/read", JSONValue::Object{{"includeLayers", false}}),
                  request(3, "account/read", JSONValue::Object{{"refreshToken", false}}),
              }));

    auto second = startAgent(JSONValue::Object{});
    AppServerSession next(*second.transport);
    // The count belongs to the session, so this request is number 1 although three have been sent
    // before in the other one. The call also goes out without initialize before it; the session
    // leaves the order of calls to its user.
    next.call("mcpServerStatus/list", emptyObject(), inSeconds(5));
    EXPECT_EQ(second.received(1), (std::vector<JSONValue>{request(1, "mcpServerStatus/list", emptyObject())}));
}

TEST_F(AppServerSessionTest, NotificationsQueuedDuringACallComeBeforeNewMessages) {
    // The first notification arrives while the response is awaited, so call() has to put it aside
    // and keep waiting. The second one follows the response and is still unread when call()
    // returns.
    auto agent = startAgent(aroundConfigRead({notification("turn/started", JSONValue::Object{{"queued", true}})},
                                             {notification("warning", JSONValue::Object{{"queued", false}})}));
    AppServerSession session(*agent.transport);
    const JSONValue config = session.call("config/read", emptyObject(), inSeconds(5));
    // Shows that call() returned the response and not the notification that came before it.
    EXPECT_NE(config.member("config"), nullptr);
    // event() empties the queue before it reads from the agent; otherwise the order of arrival
    // would be lost.
    EXPECT_EQ(session.event(inSeconds(5)), notification("turn/started", JSONValue::Object{{"queued", true}}));
    EXPECT_EQ(session.event(inSeconds(5)), notification("warning", JSONValue::Object{{"queued", false}}));
}

TEST_F(AppServerSessionTest, TheQueueKeeps256NotificationsAndRefusesOneMore) {
    // The two counts lie on either side of kQueueLimit only as long as it is 256. If the limit
    // changes, they have to change with it, or the edge is no longer tested.
    for (const std::size_t count : {std::size_t{256}, std::size_t{257}}) {
        SCOPED_TRACE(count);
        JSONValue::Array flood;
        for (std::size_t i = 0; i < count; ++i) {
            // Each notification carries its own number, so one that is lost, doubled or out of
            // order shows up in the comparison below.
            flood.push_back(
                notification("thread/tokenUsage/updated", JSONValue::Object{{"n", static_cast<double>(i)}}));
        }
        auto agent = startAgent(aroundConfigRead(flood));
        AppServerSession session(*agent.transport);
        const auto failure = failureOf([&] { session.call("config/read", emptyObject(), inSeconds(5)); });
        // All of the flood comes before the response, so the 257th notification finds the queue
        // full and the call fails instead of dropping a message.
        if (count > AppServerSession::kQueueLimit) {
            EXPECT_EQ(failure, ErrorKind::protocolViolation);
            continue;
        }
        ASSERT_EQ(failure, std::nullopt);
        // ASSERT ends the test at the first mismatch, as every later event would be shifted too;
        // the index tells where it began.
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(session.event(inSeconds(5)), flood[i]) << i;
    }
}

TEST_F(AppServerSessionTest, ARequestOfTheAgentIsRefusedWithItsOwnID) {
    // The id goes back as it came, whatever its type.
    const std::vector<JSONValue> ids = {7,   "7",     "request-a",
                                        7.5, nullptr, JSONValue::Object{{"n", JSONValue::Array{1}}}};
    for (const auto& id : ids) {
        SCOPED_TRACE(encodeJSON(id));
        // The message has an id and a method, and this makes it a request even when the id is
        // null. A message with a null id and a result, as in the first test, is a response that
        // does not match, and fails with another kind.
        const JSONValue request =
            JSONValue::Object{{"id", id}, {"method", "item/tool/call"}, {"params", emptyObject()}};
        auto agent = startAgent(aroundConfigRead({request}));
        AppServerSession session(*agent.transport);
        // The refusal alone is not enough: the waiting call ends as well, so the session does not
        // carry on with an agent that asks for something.
        EXPECT_EQ(failureOf([&] { session.call("config/read", emptyObject(), inSeconds(5)); }),
                  ErrorKind::unsafeConfiguration);
        // The agent receives config/read first and the refusal second, so the refusal is at index
        // 1. The size is asserted before that index is used.
        const auto received = agent.received(2);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1], refusalOf(id));
    }
}

TEST_F(AppServerSessionTest, AMessageWithAnIDReceivedAsAnEventIsRefused) {
    // Outside a call, an "id" alone makes a request; no method is needed.
    for (const JSONValue& message : {JSONValue(JSONValue::Object{{"id", 9}}),
                                     JSONValue(JSONValue::Object{{"id", "9"}, {"method", "turn/started"}})}) {
        SCOPED_TRACE(encodeJSON(message));
        auto agent = startAgent(aroundConfigRead({}, {message}));
        AppServerSession session(*agent.transport);
        // Succeeds, because the message comes only after the response; the request is met by
        // event() below.
        session.call("config/read", emptyObject(), inSeconds(5));
        // The second message names a method that is accepted as a notification, yet its id makes
        // it a request and it is refused all the same.
        EXPECT_EQ(failureOf([&] { session.event(inSeconds(5)); }), ErrorKind::unsafeConfiguration);
        const auto received = agent.received(2);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1], refusalOf(*message.member("id")));
    }
}

TEST_F(AppServerSessionTest, NotificationsAreScreenedByMethodAndShape) {
    struct Row {
        const char* name;
        JSONValue message;
        // Empty means that the message is accepted and handed on unchanged.
        std::optional<ErrorKind> expected;
    };
    // Each of these reports differs from the well-formed one in a single member, so a refusal can
    // be put down to that member. insert_or_assign is used where a value is replaced, since the
    // key is already there.
    JSONValue::Object withoutRetry = errorReport();
    withoutRetry.erase("willRetry");
    JSONValue::Object stringRetry = errorReport();
    stringRetry.insert_or_assign("willRetry", "false");
    JSONValue::Object withoutMessage = errorReport();
    withoutMessage.insert_or_assign("error", emptyObject());
    JSONValue::Object withoutTurn = errorReport();
    withoutTurn.erase("turnId");
    // The kind of failure depends on the method. An item of a type other than the three accepted
    // ones, or without a type or params, is unsafeConfiguration, at its start and at its
    // completion. A malformed error or rate limit report and an unknown method are a
    // protocolViolation. Method names are compared with their case. turn/completed without params
    // and a warning with an array pass, so the shape is not checked for every method.
    const std::vector<Row> rows = {
        {"reasoning started", itemNotice("item/started", JSONValue::Object{{"type", "reasoning"}}), std::nullopt},
        {"agent message completed", itemNotice("item/completed", JSONValue::Object{{"type", "agentMessage"}}),
         std::nullopt},
        {"user message started", itemNotice("item/started", JSONValue::Object{{"type", "userMessage"}}), std::nullopt},
        {"tool call started", itemNotice("item/started", JSONValue::Object{{"type", "toolCall"}}),
         ErrorKind::unsafeConfiguration},
        {"command started", itemNotice("item/started", JSONValue::Object{{"type", "commandExecution"}}),
         ErrorKind::unsafeConfiguration},
        {"command completed", itemNotice("item/completed", JSONValue::Object{{"type", "commandExecution"}}),
         ErrorKind::unsafeConfiguration},
        {"item without type", itemNotice("item/started", emptyObject()), ErrorKind::unsafeConfiguration},
        {"item started without params", JSONValue::Object{{"method", "item/started"}}, ErrorKind::unsafeConfiguration},
        {"error report", errorNotice(errorReport()), std::nullopt},
        {"error without willRetry", errorNotice(withoutRetry), ErrorKind::protocolViolation},
        {"error with willRetry as text", errorNotice(stringRetry), ErrorKind::protocolViolation},
        {"error without message", errorNotice(withoutMessage), ErrorKind::protocolViolation},
        {"error without turn", errorNotice(withoutTurn), ErrorKind::protocolViolation},
        {"error without params", JSONValue::Object{{"method", "error"}}, ErrorKind::protocolViolation},
        {"rate limits", notification("account/rateLimits/updated", JSONValue::Object{{"rateLimits", emptyObject()}}),
         std::nullopt},
        {"rate limits not an object",
         notification("account/rateLimits/updated", JSONValue::Object{{"rateLimits", JSONValue::Array{}}}),
         ErrorKind::protocolViolation},
        {"rate limits missing", notification("account/rateLimits/updated"), ErrorKind::protocolViolation},
        {"turn completed without params", JSONValue::Object{{"method", "turn/completed"}}, std::nullopt},
        {"warning", notification("warning", JSONValue::Array{}), std::nullopt},
        {"unknown method", notification("x/y"), ErrorKind::protocolViolation},
        {"known method in other case", notification("Turn/Started"), ErrorKind::protocolViolation},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Once while a response is awaited, once as the next event.
        auto during = startAgent(aroundConfigRead({row.message}));
        AppServerSession waiting(*during.transport);
        // The screening happens on arrival and not when the queue is read: a bad notification
        // makes the call itself fail and never waits in the queue.
        EXPECT_EQ(failureOf([&] { waiting.call("config/read", emptyObject(), inSeconds(5)); }), row.expected);
        if (!row.expected) {
            EXPECT_EQ(waiting.event(inSeconds(5)), row.message);
        }

        // A second agent is needed, since the first session may have ended in a failure and its
        // scenario has been used up.
        auto after = startAgent(aroundConfigRead({}, {row.message}));
        AppServerSession listening(*after.transport);
        // Must succeed for every row, because the message under test comes after the response and
        // has not been read yet.
        listening.call("config/read", emptyObject(), inSeconds(5));
        JSONValue event;
        EXPECT_EQ(failureOf([&] { event = listening.event(inSeconds(5)); }), row.expected);
        if (!row.expected) {
            EXPECT_EQ(event, row.message);
        }
    }
}

TEST_F(AppServerSessionTest, AnEventThatIsNoNotificationIsAViolation) {
    // None of these has an id, so none is a request to be refused; they fail as a
    // protocolViolation instead. The last one looks like a response, but no call is waiting for
    // it.
    for (const JSONValue& message :
         {JSONValue(5), JSONValue(JSONValue::Array{}), JSONValue(JSONValue::Object{{"method", 5}}),
          JSONValue(JSONValue::Object{{"result", emptyObject()}})}) {
        SCOPED_TRACE(encodeJSON(message));
        auto agent = startAgent(aroundConfigRead({}, {message}));
        AppServerSession session(*agent.transport);
        session.call("config/read", emptyObject(), inSeconds(5));
        EXPECT_EQ(failureOf([&] { session.event(inSeconds(5)); }), ErrorKind::protocolViolation);
    }
}

TEST_F(AppServerSessionTest, TheDiagnosticRecordsMethodsBeforeJudgingThem) {
    // 81 letters that would otherwise be acceptable in a name. The diagnostic puts "invalidMethod"
    // in its place, so a long text from the agent does not end up in the record.
    const std::string tooLong = "a" + std::string(80, 'b');
    auto agent = startAgent(
        aroundConfigRead({notification("turn/started"), notification("turn/started"), errorNotice(errorReport()),
                          errorNotice(errorReport(JSONValue("usageLimitExceeded")))},
                         {notification("x/y"), notification(tooLong)}));
    AppServerSession session(*agent.transport);
    session.call("config/read", emptyObject(), inSeconds(5));
    // The four notifications are recorded while still queued, before any event() call. Each method
    // is listed once, in the order of its first arrival: two turn/started and two errors give two
    // entries.
    EXPECT_EQ(session.diagnostic().methods, (std::vector<std::string>{"turn/started", "error"}));
    // The two errors share a method but not a code, so both codes are kept; the one without
    // codexErrorInfo comes first as "unclassified".
    EXPECT_EQ(session.diagnostic().errorCodes, (std::vector<std::string>{"unclassified", "usageLimitExceeded"}));
    // The queue holds exactly the four notifications sent before the response. They have to be
    // taken out first, so that the next event() reads the unknown method.
    for (int queued = 0; queued < 4; ++queued) session.event(inSeconds(5));

    EXPECT_EQ(failureOf([&] { session.event(inSeconds(5)); }), ErrorKind::protocolViolation);
    // x/y is refused, but its name is in the record already, so the diagnostic can tell what the
    // session stumbled over.
    EXPECT_EQ(session.diagnostic().methods, (std::vector<std::string>{"turn/started", "error", "x/y"}));
    // The session still reads after a violation; this call gets the next message and not the old
    // failure again.
    EXPECT_EQ(failureOf([&] { session.event(inSeconds(5)); }), ErrorKind::protocolViolation);
    EXPECT_EQ(session.diagnostic().methods,
              (std::vector<std::string>{"turn/started", "error", "x/y", "invalidMethod"}));
}

TEST_F(AppServerSessionTest, TheStageFollowsEachCall) {
    // The reply to skills/list has neither a result nor an error, so this call is bound to fail
    // while the others get their regular answers.
    auto agent = startAgent(JSONValue::Object{{"replies", JSONValue::Object{{"skills/list", JSONValue::Object{}}}}});
    AppServerSession session(*agent.transport);
    EXPECT_EQ(session.diagnostic().stage, "notStarted");
    session.call("initialize", emptyObject(), inSeconds(5));
    EXPECT_EQ(session.diagnostic().stage, "initialize");
    session.initialized();
    // initialized() is a notification and not a call, so the stage stays where the last call has
    // put it.
    EXPECT_EQ(session.diagnostic().stage, "initialize");
    session.call("config/read", emptyObject(), inSeconds(5));
    EXPECT_EQ(session.diagnostic().stage, "config/read");
    // A call that fails has still reached its stage.
    EXPECT_EQ(failureOf([&] { session.call("skills/list", emptyObject(), inSeconds(5)); }),
              ErrorKind::protocolViolation);
    EXPECT_EQ(session.diagnostic().stage, "skills/list");
    // Waiting for events makes no call, so the stage of that phase has to be set by hand.
    session.setStage("turn/events");
    EXPECT_EQ(session.diagnostic().stage, "turn/events");
}

TEST_F(AppServerSessionTest, AStopRequestEndsTheWaitWithCancellation) {
    auto agent = startAgent(JSONValue::Object{});
    std::stop_source stop;
    AppServerSession session(*agent.transport, stop.get_token());
    // The token is in place but no stop has been requested, so the call goes through as usual.
    session.call("initialize", emptyObject(), inSeconds(5));
    stop.request_stop();
    // Cancellation has an exception type of its own and is no kind of InferenceError, which is why
    // this test uses EXPECT_THROW and not failureOf.
    EXPECT_THROW(session.call("config/read", emptyObject(), inSeconds(5)), support::CancellationError);
    // A stop request cannot be taken back, so the same session also refuses to wait for an event
    // after the cancelled call.
    EXPECT_THROW(session.event(inSeconds(5)), support::CancellationError);
}

TEST_F(AppServerSessionTest, AFullTurnOfTheFakeAgentPassesTheScreening) {
    auto agent = startAgent(JSONValue::Object{{"answer", "{\"documentType\":\"invoice\"}"}});
    AppServerSession session(*agent.transport);
    const JSONValue thread = session.call("thread/start",
                                          JSONValue::Object{{"model", "gpt-5.6-luna"},
                                                            {"modelProvider", "openai"},
                                                            {"cwd", agent.workspace},
                                                            {"approvalPolicy", "never"},
                                                            {"sandbox", "read-only"}},
                                          inSeconds(5));
    // The sandbox goes out as the text "read-only" and comes back as an object with the type
    // "readOnly", so the two cannot be compared directly.
    EXPECT_EQ(*thread.member("sandbox"), (JSONValue::Object{{"type", "readOnly"}}));
    EXPECT_EQ(*thread.member("cwd"), JSONValue(agent.workspace));
    // A reference into thread, as threadID is used until the end of the test; thread must stay
    // alive and unchanged until then. The same holds for turnID and turn.
    const JSONValue& threadID = *thread.member("thread")->member("id");
    const JSONValue turn = session.call(
        "turn/start", JSONValue::Object{{"threadId", threadID}, {"input", JSONValue::Array{}}}, inSeconds(5));
    const JSONValue& turnID = *turn.member("turn")->member("id");

    JSONValue completed;
    // The bound of 20 events ends the loop if turn/completed never comes; completed then stays
    // null and the assertion below fails.
    for (int events = 0; events < 20 && completed.isNull(); ++events) {
        const JSONValue event = session.event(inSeconds(5));
        if (*event.member("method") == JSONValue("turn/completed")) completed = event;
    }
    const JSONValue* finished = completed.member("params");
    // ASSERT and not EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(*finished->member("threadId"), threadID);
    EXPECT_EQ(*finished->member("turn")->member("id"), turnID);
    EXPECT_EQ(*finished->member("turn")->member("status"), JSONValue("completed"));
    // The last item of the turn carries the answer, unchanged as the text given in the scenario;
    // it is compared as a string and not parsed.
    EXPECT_EQ(*finished->member("turn")->member("items")->arrayValue()->back().member("text"),
              JSONValue("{\"documentType\":\"invoice\"}"));
    // The order is that of each method's first arrival, and repeated ones are listed once. The
    // item methods could not have got here with a type the screening refuses, since event() would
    // have thrown.
    EXPECT_EQ(session.diagnostic().methods, (std::vector<std::string>{"turn/started", "item/started", "item/completed",
                                                                      "item/agentMessage/delta", "turn/completed"}));
}
