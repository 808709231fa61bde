/*
 * Looks the first argument up in the command list and either runs the command in this process or
 * hands it over to the program that holds it.
 */
#include <span>
#include <string_view>

#include "command_list.hpp"
#include "commands.hpp"

namespace {
// The commands this process runs itself; the others are handed over.
constexpr vzdev::CommandRun kRuns[] = {
    {"workspace", &vzdev::workspaceCommand},
};
}  // namespace

int main(int argc, char** argv) {
    const vzdev::CommandListing* command = argc < 2 ? nullptr : vzdev::listedCommand(argv[1]);
    if (command == nullptr) return vzdev::usage();
    // A listed command implies that argc is at least 2, so the subtraction cannot go below zero.
    const std::span<char* const> arguments(argv + 2, static_cast<std::size_t>(argc - 2));
    switch (command->program) {
    case vzdev::Program::front: return vzdev::runCommand(kRuns, argc, argv);
    case vzdev::Program::stream: return vzdev::handOver("vzdev-stream", command->name, arguments);
    case vzdev::Program::tools: return vzdev::handOver("vzdev-tools", command->name, arguments);
    case vzdev::Program::scan: return vzdev::handOver("vzdev-scan", command->name, arguments);
    }
    return vzdev::usage();
}
