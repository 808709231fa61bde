#include <cstddef>
#include <span>
#include <string_view>

#include "../commands.hpp"

int main(int argc, char** argv) {
    const std::span<char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    if (arguments.empty()) return vzdev::fail("usage: vzdev-scan scan ARGUMENTS... | reload DATABASE | discover ARGUMENTS... | analyze ARGUMENTS... | file ARGUMENTS... | history ARGUMENTS... | profile ARGUMENTS... | copies ARGUMENTS...");
    const std::string_view command = arguments.front();
    if (command == "scan") return vzdev::scanCommand(arguments.subspan(1));
    if (command == "reload") return vzdev::reloadCommand(arguments.subspan(1));
    if (command == "discover") return vzdev::discoverCommand(arguments.subspan(1));
    if (command == "analyze") return vzdev::analyzeCommand(arguments.subspan(1));
    if (command == "file") return vzdev::filingCommand(arguments.subspan(1));
    if (command == "history") return vzdev::historyCommand(arguments.subspan(1));
    if (command == "profile") return vzdev::profileChangeCommand(arguments.subspan(1));
    if (command == "copies") return vzdev::copiesCommand(arguments.subspan(1));
    return vzdev::fail("usage: vzdev-scan scan ARGUMENTS... | reload DATABASE | discover ARGUMENTS... | analyze ARGUMENTS... | file ARGUMENTS... | history ARGUMENTS... | profile ARGUMENTS... | copies ARGUMENTS...");
}
