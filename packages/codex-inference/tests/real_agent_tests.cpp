// The real agent as a second peer, where npm can fetch the pinned build:
// the executable at the fixed place in the package has the pinned size and
// digest, and, not signed in, it passes the discovery and isolation checks
// and stops the analysis at the account, before any document goes out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "agent_home.hpp"
#include "analysis_sample.hpp"
#include "codex_inference/agent_pin.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using Kind = InferenceError::Kind;

namespace {

constexpr std::uintmax_t kPinnedSize = 294'277'432;

class RealAgentTest : public AgentHomeTest {};

}  // namespace

TEST_F(RealAgentTest, ThePinnedBuildInstalledByNpmStopsAtTheMissingSignIn) {
    VZ_REQUIRE_SANDBOX();
    const std::string prefix = root_ / "npm";
    const std::string command = "timeout 600 npm install -g --prefix '" + prefix +
                                "' @openai/codex@0.169.0 >'" + (root_ / "npm.log") + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "npm could not install @openai/codex@0.169.0 here (no npm or no registry): "
                     << support::testing::readFile(root_ / "npm.log").substr(0, 400);
    }
    environment = NativeCodexFactory::Environment{};
    environment.home = home;
    environment.temporaryFolder = root_ / "tmp";
    environment.npmRoot = prefix + "/lib/node_modules";

    const std::string binary = NativeCodexFactory::defaultBinary(environment);
    ASSERT_TRUE(std::filesystem::is_regular_file(binary)) << binary;
    EXPECT_EQ(std::filesystem::file_size(binary), kPinnedSize);
    EXPECT_EQ(support::sha256OfFile(binary).hex, AgentPin::builtIn().digest);
    NativeCodexFactory::verifyBinary(binary, environment);

    auto engine = NativeCodexFactory::prepare(binary, {}, environment);
    EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest()); }), Kind::authenticationRequired);
    EXPECT_FALSE(engine->documentDispatched());
    EXPECT_EQ(engine->protocolDiagnostic().stage, "account/read");
    EXPECT_TRUE(leftovers().empty());
}
