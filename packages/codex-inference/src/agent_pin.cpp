/*
 * Builds the built-in agent pin from the digest and version label that the build must define.
 */
#include "codex_inference/agent_pin.hpp"

#ifndef VZ_CODEX_SHA256
#error "VZ_CODEX_SHA256 is set by the build"
#endif
#ifndef VZ_CODEX_VERSION
#error "VZ_CODEX_VERSION is set by the build"
#endif

namespace codex_inference {

AgentPin AgentPin::builtIn() {
    return AgentPin{VZ_CODEX_SHA256, VZ_CODEX_VERSION};
}

}  // namespace codex_inference
