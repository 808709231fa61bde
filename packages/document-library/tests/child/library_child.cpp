// The second process of the library tests.
//
//   library_child hold-filing-access DATABASE
//     Opens the library, takes withExclusiveFilingAccess, writes "locked\n"
//     to stdout and holds the access until stdin says "release" (or
//     closes); exits 0.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "document_library/document_library_store.hpp"

namespace {

void writeAll(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int holdFilingAccess(const char* databasePath) {
    document_library::DocumentLibraryStore store(support::FileURL::fromPath(databasePath));
    store.withExclusiveFilingAccess([] {
        writeAll("locked\n");
        std::string received;
        char c;
        while (received.find("release") == std::string::npos && ::read(STDIN_FILENO, &c, 1) == 1)
            received.push_back(c);
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "hold-filing-access") return holdFilingAccess(argv[2]);
    std::fputs("usage: library_child hold-filing-access DATABASE\n", stderr);
    return 2;
}
