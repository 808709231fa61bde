// The adapter's one busy flag for both operations, and what every kind of
// failure reaches the application as.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "agent_home.hpp"
#include "analysis_sample.hpp"
#include "codex_inference/codex_app_server_adapter.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using namespace std::chrono_literals;
using Kind = InferenceError::Kind;

namespace {

class AdapterTest : public AgentHomeTest {
protected:
    void SetUp() override {
        AgentHomeTest::SetUp();
        support::testing::writeFile(home + "/.codex/config.toml", "");
    }

    // An adapter over the real factory and the fake agent, counting its
    // preparations.
    CodexAppServerAdapter realAdapter() {
        return CodexAppServerAdapter([this](std::stop_token stop) {
            ++prepared;
            return NativeCodexFactory::prepare(FAKE_CODEX, std::move(stop), environment);
        });
    }

    std::atomic<int> prepared = 0;
};

JSONValue scenario(JSONValue::Object extra = {}) {
    extra.insert_or_assign("answer", sampleAnswer());
    extra.try_emplace("config", JSONValue::Object{{"mcp_servers", JSONValue::Object{}}});
    return extra;
}

// Whether the adapter is free again: a diagnostic then reaches prepare.
bool isFree(CodexAppServerAdapter& adapter) {
    return adapter.diagnostic() != InferenceError(Kind::busy);
}

}  // namespace

TEST_F(AdapterTest, ADiagnosticPassesAgainstAWellBehavedAgent) {
    writeScenario(scenario());
    auto adapter = realAdapter();
    EXPECT_EQ(adapter.diagnostic(), std::nullopt);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(AdapterTest, CallsDuringAnAnalysisAreRefusedAndTheAnalysisCompletes) {
    // The preparation holds until released: the analysis is busy that long.
    writeScenario(scenario());
    std::atomic<bool> release = false;
    CodexAppServerAdapter adapter([&](std::stop_token stop) {
        auto engine = NativeCodexFactory::prepare(FAKE_CODEX, stop, environment);
        while (!release) std::this_thread::sleep_for(5ms);
        return engine;
    });
    std::optional<InvoiceAnalysis> analysis;
    std::jthread running([&] { analysis = adapter.analyze(sampleRequest(), {}); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(adapter.diagnostic(), InferenceError(Kind::busy));
    EXPECT_EQ(failureOf([&] { adapter.analyze(sampleRequest(), {}); }), Kind::busy);
    EXPECT_EQ(failureOf([&] { adapter.analyze({"", {}}, {}); }), Kind::invalidRequest);
    release = true;
    running.join();
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->invoiceNumber.value, "RE-2024-0042");
    EXPECT_EQ(adapter.diagnostic(), std::nullopt);
}

TEST_F(AdapterTest, EveryFailureIsAnInferenceErrorAndFreesTheAdapter) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<AppServerInferenceEngine>()> prepare;
        Kind expected;
    };
    const Case cases[] = {
        {"a runtime error", []() -> std::unique_ptr<AppServerInferenceEngine> { throw std::runtime_error("x"); },
         Kind::transportLost},
        {"a file error", []() -> std::unique_ptr<AppServerInferenceEngine> { throw support::posixError(ENOSPC); },
         Kind::transportLost},
        {"a cancellation", []() -> std::unique_ptr<AppServerInferenceEngine> { throw support::CancellationError(); },
         Kind::interrupted},
        {"an inference error", []() -> std::unique_ptr<AppServerInferenceEngine> {
             throw InferenceError(Kind::unsupportedBinary);
         },
         Kind::unsupportedBinary},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CodexAppServerAdapter adapter([&](std::stop_token) { return testCase.prepare(); });
        EXPECT_EQ(failureOf([&] { adapter.analyze(sampleRequest(), {}); }), testCase.expected);
        EXPECT_EQ(adapter.diagnostic(), InferenceError(testCase.expected));
        EXPECT_TRUE(isFree(adapter));
    }
}

TEST_F(AdapterTest, AStopRequestBeforePreparationPreparesNothing) {
    auto adapter = realAdapter();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(failureOf([&] { adapter.analyze(sampleRequest(), stop.get_token()); }), Kind::interrupted);
    EXPECT_EQ(adapter.diagnostic(stop.get_token()), InferenceError(Kind::interrupted));
    EXPECT_EQ(prepared, 0);
    EXPECT_FALSE(std::filesystem::exists(home + "/.fake-codex"));
}

TEST_F(AdapterTest, AnAgentFailureReachesTheCallerAndFreesTheAdapter) {
    writeScenario(scenario({{"account", JSONValue::Object{{"type", "apiKey"}}}}));
    auto adapter = realAdapter();
    EXPECT_EQ(failureOf([&] { adapter.analyze(sampleRequest(), {}); }), Kind::authenticationRequired);
    EXPECT_EQ(adapter.diagnostic(), InferenceError(Kind::authenticationRequired));
    EXPECT_TRUE(leftovers().empty());
}
