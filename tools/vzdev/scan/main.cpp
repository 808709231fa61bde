#include <cstddef>
#include <span>

#include "../commands.hpp"

int main(int argc, char** argv) {
    return vzdev::scanCommand(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
