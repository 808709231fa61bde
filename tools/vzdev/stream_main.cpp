#include "command_list.hpp"
#include "commands.hpp"

namespace {
constexpr vzdev::CommandRun kRuns[] = {
    {"stream", &vzdev::streamCommand},
};
}  // namespace

// vzdev-stream stream ARGUMENTS...: started by vzdev, which lists the commands.
int main(int argc, char** argv) { return vzdev::runCommand(kRuns, argc, argv); }
