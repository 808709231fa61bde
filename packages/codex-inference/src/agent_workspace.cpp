// The private folder of one agent process.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "codex_inference/native_codex_factory.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace codex_inference {

namespace {

std::string temporaryFolder(const NativeCodexFactory::Environment& environment) {
    if (!environment.temporaryFolder.empty()) return environment.temporaryFolder;
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && folder[0] == '/') return folder;
    return "/tmp";
}

}  // namespace

std::string NativeCodexFactory::workspace(const Environment& environment) {
    // The temporary folder is shared between users here: the random name
    // and the exclusive creation keep the folder the agent's alone, and the
    // resolved path is what the agent echoes back as its working folder.
    const std::string path =
        support::resolvingSymlinks(temporaryFolder(environment)) + "/vaderuzuze-codex-" + support::UUID::random().text();
    if (::mkdir(path.c_str(), 0700) != 0) throw support::posixError(errno);
    return path;
}

}  // namespace codex_inference
