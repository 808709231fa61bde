// The adapter's one busy flag for both operations, and what every kind of
// failure reaches the application as.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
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
        VZ_REQUIRE_SANDBOX();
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
    std::atomic<bool> preparing = false;
    std::atomic<bool> release = false;
    CodexAppServerAdapter adapter([&](std::stop_token stop) {
        preparing = true;
        auto engine = NativeCodexFactory::prepare(FAKE_CODEX, stop, environment);
        while (!release) std::this_thread::sleep_for(5ms);
        return engine;
    });
    std::optional<InvoiceAnalysis> analysis;
    std::jthread running([&] { analysis = adapter.analyze(sampleRequest(), {}); });
    // The calls below come while the analysis surely holds the adapter,
    // however late its thread gets there; the bound is for one that never
    // does.
    for (const auto until = std::chrono::steady_clock::now() + 120s;
         !preparing && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    if (!preparing) {
        release = true;
        FAIL() << "the analysis never began its preparation";
    }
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

// The installed agent is looked for where npm keeps the global packages:
// npm is asked at the first call and, once it has answered, never again by
// the same adapter; while it gives no answer it is asked at every call.
TEST_F(AdapterTest, TheDefaultAdapterAsksNpmUntilItAnswers) {
    struct Case {
        const char* name;
        const char* answer;  // the fake npm's last lines
        int asked;           // after three diagnostics
    };
    const Case cases[] = {
        {"npm answers", "echo /nonexistent/lib/node_modules\n", 1},
        {"npm fails", "exit 1\n", 3},
    };
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string bin = root_ / "bin";
    std::filesystem::create_directory(bin);
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string asked = root_ / "npm-asked";
        std::filesystem::remove(asked);
        support::testing::writeFile(bin + "/npm", "#!/bin/sh\necho \"$*\" >> '" + asked + "'\n" + testCase.answer);
        std::filesystem::permissions(bin + "/npm", std::filesystem::perms::owner_all);
        CodexAppServerAdapter adapter;
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(adapter.diagnostic(), InferenceError(Kind::unsupportedBinary));
        }
        std::string expected;
        for (int ask = 0; ask < testCase.asked; ++ask) expected += "root -g\n";
        EXPECT_EQ(support::testing::readFile(asked), expected);
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}
