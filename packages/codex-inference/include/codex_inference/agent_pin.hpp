#pragma once
// The one agent build the AI client will start: the SHA-256 of its
// executable and the version label that names that build. Both come from
// the build settings VZ_CODEX_SHA256 and VZ_CODEX_VERSION; the executable
// is never run to ask for its version.
#include <string>

namespace codex_inference {

struct AgentPin {
    std::string digest;        // 64 lower-case hexadecimal digits
    std::string versionLabel;  // such as "codex-cli 0.169.0"

    static AgentPin builtIn();
};

}  // namespace codex_inference
