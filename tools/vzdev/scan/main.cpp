#include "../command_list.hpp"
#include "../commands.hpp"

namespace {
constexpr vzdev::CommandRun kRuns[] = {
    {"scan", &vzdev::scanCommand},
    {"reload", &vzdev::reloadCommand},
    {"discover", &vzdev::discoverCommand},
    {"analyze", &vzdev::analyzeCommand},
    {"file", &vzdev::filingCommand},
    {"history", &vzdev::historyCommand},
    {"profile", &vzdev::profileChangeCommand},
    {"copies", &vzdev::copiesCommand},
};
}  // namespace

// vzdev-scan COMMAND ARGUMENTS...: started by vzdev (and by vzdev-tools for
// `file --data` and `profile --save`/`--remove`), which lists the commands.
int main(int argc, char** argv) { return vzdev::runCommand(kRuns, argc, argv); }
