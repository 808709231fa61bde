// One engine run against the fake agent per case: the request order, the
// point of no return, and what each kind of agent misbehaviour is reported
// as, with the log showing how far the agent got.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "analysis_sample.hpp"
#include "codex_inference/agent_pin.hpp"
#include "codex_inference/analysis_schema.hpp"
#include "codex_inference/app_server_inference_engine.hpp"
#include "codex_inference/codex_isolation.hpp"
#include "fake_agent.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using namespace std::chrono_literals;
using Kind = InferenceError::Kind;

namespace {

// These limits decide how long the case with a silent agent takes, since nothing but a deadline
// ends that run. Tests that hold the agent at a request must act before the limits run out, or the
// run ends by itself first.
const EngineDeadlines kShort{3s, 2s, 1s};

// The engine's own report is checked against what the agent logged. Engines built here capture the
// fixture's this in their cleanup callback, so they must be gone before the fixture is.
class InferenceEngineTest : public FakeAgentTest {
protected:
    // An engine whose factory starts the fake agent with the scenario, in a
    // workspace of its own; the agent's log lies in agent.home.
    std::unique_ptr<AppServerInferenceEngine> engineFor(const JSONValue& scenario,
                                                        std::string version = AgentPin::builtIn().versionLabel) {
        // The agent is prepared first and its workspace copied afterwards. The factory then holds
        // a string of its own and does not look at the fixture's agent, which the next call
        // prepares again.
        prepareAgent(agent, scenario);
        const std::string workspace = agent.workspace;
        // The cleanup callback only counts its calls and removes nothing, so tests can tell one
        // cleanup from none or two.
        return std::make_unique<AppServerInferenceEngine>(
            std::move(version), workspace, [this] { ++cleanups; },
            [workspace]() -> std::unique_ptr<JSONLineTransport> {
                // Both lists are empty because the default scenario has no MCP server and names no
                // skill, so there is nothing to switch off.
                return std::make_unique<StdioTransport>(FAKE_CODEX, CodexIsolation::arguments({}, {}), workspace);
            },
            kShort);
    }

    // Gives one entry per logged message, in order. A message without a string method becomes "?"
    // rather than being dropped, so positions here match those in received(). It asks for 0
    // messages since the polling loops below also call it while the log may still be empty.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& message : agent.received(0)) {
            const auto* method = message.member("method");
            names.push_back(method && method->stringValue() ? *method->stringValue() : "?");
        }
        return names;
    }

    // Reads the log again at each call, which is what lets the loops below wait for a request to
    // appear. The cast turns the signed result of std::count into the unsigned type the
    // expectations compare with.
    std::size_t count(const std::string& method) const {
        const auto names = methods();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), method));
    }

    // engineFor prepares this one object again for each engine, so methods() and count() speak of
    // the latest one. The tables rely on it when they expect exactly one turn/start per case.
    RunningAgent agent;
    // Atomic because the test of a second run has its engine working on another thread, which may
    // call the callback while the test reads the counter.
    std::atomic<int> cleanups = 0;
};

// A user with no MCP server of their own, and the scenario's answer.
JSONValue scenarioWith(JSONValue::Object extra) {
    // The sample answer replaces one given in extra, while a config given there is kept. A case
    // that needs a different answer therefore has to build its whole scenario by hand, as the one
    // that fails validation does.
    extra.insert_or_assign("answer", sampleAnswer());
    extra.try_emplace("config", JSONValue::Object{{"mcp_servers", JSONValue::Object{}}});
    return extra;
}

// Has no id, which in JSON-RPC makes it a notification that expects no reply. The "server request"
// case below differs in just that point.
JSONValue turnNotice(const std::string& method, JSONValue::Object params) {
    return JSONValue::Object{{"method", method}, {"params", std::move(params)}};
}

}  // namespace

TEST_F(InferenceEngineTest, AnAnalysisRunsTheFixedRequestOrderAndReturnsTheValidatedAnswer) {
    auto engine = engineFor(scenarioWith({}));
    const InvoiceAnalysis analysis = engine->analyze(sampleRequest());
    // The expected value goes through the same decoder with the same request, so the comparison
    // covers what validation makes of the answer and not only its raw JSON.
    EXPECT_EQ(analysis, InvoiceAnalysis(AnalysisSchema::decode(sampleAnswer(), sampleRequest())));
    EXPECT_EQ(analysis.targetID, std::optional<std::string>("target-b"));

    // Eleven messages are ten requests with an id and the notification "initialized".
    const auto received = agent.received(11);
    // The account and its rate limits are read twice: once before the thread exists and again
    // right before turn/start, the message that carries the document. Moving either pair fails
    // this comparison.
    const std::vector<std::string> expected = {
        "initialize",   "initialized",  "config/read", "skills/list",  "mcpServerStatus/list", "account/read",
        "account/rateLimits/read", "thread/start", "account/read", "account/rateLimits/read", "turn/start"};
    EXPECT_EQ(methods(), expected);
    int id = 0;
    for (const auto& message : received) {
        // Only messages with an id advance the counter: initialize has 1, "initialized" none,
        // config/read 2, and so on to turn/start with 10. A gap or a repeated id fails at the
        // message where it occurs.
        if (message.member("id")) {
            EXPECT_EQ(*message.member("id"), JSONValue(++id)) << encodeJSON(message);
        }
    }
    EXPECT_EQ(id, 10);
    const auto& initialize = received[0];
    EXPECT_EQ(*initialize.member("params")->member("clientInfo"),
              JSONValue(JSONValue::Object{{"name", "vaderuzuze_invoice_adapter"}, {"version", "1"}}));
    // Indices count from 0 and include "initialized", so 10 is turn/start and 7, used below, is
    // thread/start.
    const auto& turn = *received[10].member("params");
    // The whole array is compared, so a second input item would fail too. The allowed IDs stand in
    // front of the document, joined by a comma and a blank.
    EXPECT_EQ(*turn.member("input"),
              JSONValue(JSONValue::Array{JSONValue::Object{
                  {"type", "text"},
                  {"text", "Allowed target IDs: target-a, target-b\nDOCUMENT DATA:\n" + sampleRequest().text}}}));
    EXPECT_EQ(*turn.member("outputSchema"), AnalysisSchema::json());
    EXPECT_EQ(*received[7].member("params"), AppServerInferenceEngine::threadParameters(agent.workspace));

    EXPECT_TRUE(engine->documentDispatched());
    // An empty optional would not equal this 0, so the engine must have recorded a count and not
    // merely have found no source.
    EXPECT_EQ(engine->instructionSourceCount(), std::optional<std::size_t>(0));
    EXPECT_EQ(engine->threadChecks().size(), 6u);
    EXPECT_EQ(engine->protocolDiagnostic().stage, "turn/events");
    // The callback only counts, so the workspace checked on the next line was not removed by it.
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(std::filesystem::exists(agent.workspace));
}

TEST_F(InferenceEngineTest, TheFixedTextsHaveTheirAgreedForm) {
    // The length stands in for the text: a change of wording that alters the number of bytes fails
    // here, one that keeps it at 403 does not.
    EXPECT_EQ(AppServerInferenceEngine::baseInstructions().size(), 403u);
    // With no target IDs the first line stays, with its trailing blank, so the layout the agent
    // sees does not depend on the list.
    EXPECT_EQ(AppServerInferenceEngine::turnInput({"Text", {}}), "Allowed target IDs: \nDOCUMENT DATA:\nText");
    const auto parameters = AppServerInferenceEngine::threadParameters("/w");
    // The number guards the set of parameters: adding or dropping one has to be done here as well.
    EXPECT_EQ(parameters.objectValue()->size(), 12u);
}

TEST_F(InferenceEngineTest, EachMisbehaviourOfTheAgentEndsTheRunAsItMust) {
    // This notice names the running thread and turn and says the agent will retry, so the run must
    // go on and succeed. The copy below changes only turnId to "turn-9", which is enough to make
    // it a protocol violation.
    const auto sameTurn = JSONValue::Object{{"threadId", "thread-1"}, {"turnId", "turn-1"},
                                            {"error", JSONValue::Object{{"message", "retrying"}}},
                                            {"willRetry", true}};
    auto otherTurn = sameTurn;
    otherTurn.insert_or_assign("turnId", "turn-9");
    // Sent in addition to the message that carries the scenario's answer, so the turn ends up with
    // two and neither may be taken as the result.
    const JSONValue agentMessage = JSONValue::Object{{"type", "agentMessage"}, {"id", "x"}, {"text", "{}"}};
    struct Case {
        const char* name;
        JSONValue scenario;
        // Empty means that the analysis must succeed.
        std::optional<Kind> expected;
        bool turnSent;        // whether turn/start reached the agent
        // One interrupt is expected in the failing cases whose turn reached an agent that is still
        // running. Runs that fail earlier, runs that succeed and the agent that exits on
        // turn/start have none.
        std::size_t interrupts;
    };
    // Sending turn/start is the dividing line. An agent that exits on thread/start gives
    // transportLost, while the same exit on turn/start gives outcomeUnknown, because the document
    // has left and nobody can tell what became of it. Faults that are seen clearly after that
    // point, such as a command item or a second message, keep their own kind.
    const Case cases[] = {
        {"wrong model echo", scenarioWith({{"threadEcho", JSONValue::Object{{"model", "gpt-other"}}}}),
         Kind::unsafeConfiguration, false, 0},
        {"wrong sandbox echo",
         scenarioWith({{"threadEcho", JSONValue::Object{{"sandbox", JSONValue::Object{{"type", "workspaceWrite"}}}}}}),
         Kind::unsafeConfiguration, false, 0},
        {"API key account", scenarioWith({{"account", JSONValue::Object{{"type", "apiKey"}}}}),
         Kind::authenticationRequired, false, 0},
        {"no OpenAI sign-in required", scenarioWith({{"requiresOpenaiAuth", false}}), Kind::authenticationRequired,
         false, 0},
        {"rate limits without ordinary usage", scenarioWith({{"rateLimits", JSONValue::Object{}}}),
         Kind::usageUnavailable, false, 0},
        {"completion before the turn/start response", scenarioWith({{"completeEarly", true}}), std::nullopt, true, 0},
        {"error notification of this turn", scenarioWith({{"turnNotices", JSONValue::Array{turnNotice("error", sameTurn)}}}),
         std::nullopt, true, 0},
        {"error notification of another turn",
         scenarioWith({{"turnNotices", JSONValue::Array{turnNotice("error", otherTurn)}}}), Kind::protocolViolation,
         true, 1},
        {"command item", scenarioWith({{"turnItems", JSONValue::Array{JSONValue::Object{{"type", "commandExecution"}}}}}),
         Kind::unsafeConfiguration, true, 1},
        {"two agent messages", scenarioWith({{"turnItems", JSONValue::Array{agentMessage}}}), Kind::invalidOutput, true,
         1},
        {"failed turn", scenarioWith({{"turnStatus", "failed"}}), Kind::outcomeUnknown, true, 1},
        {"no completion", scenarioWith({{"silentTurn", true}}), Kind::outcomeUnknown, true, 1},
        {"exit before turn/start", scenarioWith({{"exitOn", "thread/start"}}), Kind::transportLost, false, 0},
        {"exit on turn/start", scenarioWith({{"exitOn", "turn/start"}}), Kind::outcomeUnknown, true, 0},
        {"half a line, then exit, before the turn", scenarioWith({{"partialLineOn", "account/read"}}),
         Kind::transportLost, false, 0},
        {"server request", scenarioWith({{"before", JSONValue::Object{{"config/read", JSONValue::Array{
             JSONValue::Object{{"id", 7}, {"method", "x"}}}}}}}), Kind::unsafeConfiguration, false, 0},
        {"answer that fails validation",
         JSONValue::Object{{"answer", "{\"documentType\":\"invoice\"}"},
                           {"config", JSONValue::Object{{"mcp_servers", JSONValue::Object{}}}}},
         Kind::invalidOutput, true, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        cleanups = 0;
        auto engine = engineFor(testCase.scenario);
        EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest()); }), testCase.expected);
        // The engine's own statement and the agent's log must agree. Sending is what counts, so an
        // agent that exits on turn/start still leaves the document dispatched.
        EXPECT_EQ(engine->documentDispatched(), testCase.turnSent);
        EXPECT_EQ(count("turn/start"), testCase.turnSent ? 1u : 0u);
        EXPECT_EQ(count("turn/interrupt"), testCase.interrupts);
        if (testCase.interrupts > 0) {
            // The eleven messages of a full run come first, so the interrupt is the twelfth. It
            // continues the numbering after turn/start: 10 + 1 = 11.
            const auto received = agent.received(12);
            EXPECT_EQ(*received.back().member("id"), JSONValue(11));
        }
        EXPECT_EQ(cleanups, 1);
        EXPECT_FALSE(std::filesystem::exists(agent.workspace));
    }
}

TEST_F(InferenceEngineTest, OneInstructionSourceIsCountedAndRefused) {
    auto engine = engineFor(scenarioWith({{"threadEcho", JSONValue::Object{{"instructionSources",
                                                                            JSONValue::Array{"/x/AGENTS.md"}}}}}));
    EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest()); }), Kind::unsafeConfiguration);
    // The count and the checks stay readable after the run has failed, so a caller can see what
    // was refused.
    EXPECT_EQ(engine->instructionSourceCount(), std::optional<std::size_t>(1));
    // Checks are recorded one by one: the failed one does not stop "model" from being reported as
    // passed.
    EXPECT_FALSE(engine->threadChecks().at("emptyInstructionSources"));
    EXPECT_TRUE(engine->threadChecks().at("model"));
}

TEST_F(InferenceEngineTest, AStopRequestIsInterruptedBeforeTheTurnAndUnknownAfterIt) {
    struct Case {
        const char* name;
        JSONValue scenario;
        // The request the agent is left waiting at when the stop comes.
        const char* waitingAt;
        // The same stop request has two outcomes: before turn/start nothing has been sent and the
        // run counts as interrupted, afterwards the result is unknown.
        Kind expected;
    };
    const Case cases[] = {
        {"waiting for the thread", scenarioWith({{"hangOn", "thread/start"}}), "thread/start", Kind::interrupted},
        {"waiting for the turn", scenarioWith({{"silentTurn", true}}), "turn/start", Kind::outcomeUnknown},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        cleanups = 0;
        auto engine = engineFor(testCase.scenario);
        // Declared before the stopper, and so destroyed after it: the jthread's destructor asks
        // its own thread to end and joins it while this source still exists.
        std::stop_source stop;
        // The stop comes once the agent has the request, however slowly it
        // got there; a run that ends without sending it releases the stopper.
        std::jthread stopper([&](std::stop_token runEnded) {
            while (!runEnded.stop_requested() && count(testCase.waitingAt) == 0) std::this_thread::sleep_for(5ms);
            stop.request_stop();
        });
        EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest(), stop.get_token()); }), testCase.expected);
        EXPECT_EQ(cleanups, 1);
    }
}

TEST_F(InferenceEngineTest, ASecondRunWhileOneIsActiveIsRefusedWithoutCleanup) {
    auto engine = engineFor(scenarioWith({{"hangOn", "thread/start"}}));
    std::stop_source stop;
    // failureOf takes the exception here, and its result is dropped on purpose. An exception
    // leaving the thread's function would end the whole test program.
    std::jthread first([&] { failureOf([&] { engine->analyze(sampleRequest(), stop.get_token()); }); });
    // The second comes once the first surely holds the engine.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         count("thread/start") == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    if (count("thread/start") == 0) {
        // FAIL returns from the test, and the jthread's destructor then joins. Its function takes
        // no stop token of its own, so the run has to be told through this source or the join
        // would wait for it to end by itself.
        stop.request_stop();
        FAIL() << "the first run never reached the agent";
    }
    EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest()); }), Kind::busy);
    // Both ways into the engine are refused while a run holds it, whichever kind of run that is.
    EXPECT_EQ(failureOf([&] { engine->validateWithoutDispatch(true); }), Kind::busy);
    // A refused call must not clean up, because the workspace still belongs to the first run.
    EXPECT_EQ(cleanups, 0);
    stop.request_stop();
    // Joined before the counter is read, so that the first run's cleanup has surely happened.
    first.join();
    EXPECT_EQ(cleanups, 1);
}

TEST_F(InferenceEngineTest, AnotherBinaryVersionIsRefusedBeforeAnythingStarts) {
    bool started = false;
    AppServerInferenceEngine engine(
        "codex-cli 0.0.1", "/nowhere", [this] { ++cleanups; },
        [&started]() -> std::unique_ptr<JSONLineTransport> {
            started = true;
            return nullptr;
        });
    EXPECT_EQ(failureOf([&] { engine.analyze(sampleRequest()); }), Kind::unsupportedBinary);
    // The version is wrong here too, yet the blank text is what gets reported: the request is
    // checked before the binary.
    EXPECT_EQ(failureOf([&] { engine.analyze({" ", {}}); }), Kind::invalidRequest);
    EXPECT_FALSE(started);
    // Neither call got as far as a run, so there is nothing to clean up.
    EXPECT_EQ(cleanups, 0);
}

TEST_F(InferenceEngineTest, AFailingFactoryStillCleansUpAndFreesTheEngine) {
    AppServerInferenceEngine engine(
        AgentPin::builtIn().versionLabel, "/nowhere", [this] { ++cleanups; },
        []() -> std::unique_ptr<JSONLineTransport> { throw InferenceError(Kind::unsupportedBinary); });
    EXPECT_EQ(failureOf([&] { engine.analyze(sampleRequest()); }), Kind::unsupportedBinary);
    // Getting the factory's error again, and not busy, shows that the first failure released the
    // engine.
    EXPECT_EQ(failureOf([&] { engine.validateWithoutDispatch(true); }), Kind::unsupportedBinary);
    // One cleanup for each of the two runs, although neither had a transport.
    EXPECT_EQ(cleanups, 2);
}

TEST_F(InferenceEngineTest, TheDiagnosticStopsAfterTheThreadStart) {
    auto engine = engineFor(scenarioWith({}));
    engine->validateWithoutDispatch(true);
    const auto received = agent.received(8);
    // Asserted because front and back of the list are used below, which is undefined on an empty
    // one.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(methods().back(), "thread/start");
    EXPECT_EQ(count("thread/start"), 1u);
    EXPECT_EQ(*received[0].member("params")->member("clientInfo")->member("name"), JSONValue("vaderuzuze_preflight"));
    // Eight messages, one of them without an id, make thread/start number 7. The second reading of
    // account and limits belongs to an analysis and does not happen here.
    EXPECT_EQ(*received.back().member("id"), JSONValue(7));
    EXPECT_FALSE(engine->documentDispatched());
    // Read before the second engine runs, as that one adds to the same counter.
    EXPECT_EQ(cleanups, 1);

    // The diagnostic judges the thread's echo as an analysis does: a different cwd is refused
    // although no document would follow.
    auto echoing = engineFor(scenarioWith({{"threadEcho", JSONValue::Object{{"cwd", "/elsewhere"}}}}));
    EXPECT_EQ(failureOf([&] { echoing->validateWithoutDispatch(true); }), Kind::unsafeConfiguration);
    EXPECT_FALSE(echoing->threadChecks().at("cwd"));
}
