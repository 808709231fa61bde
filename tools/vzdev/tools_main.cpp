/*
 * Hands the command line to runCommand together with a fixed table that pairs command names with
 * the functions that carry them out. main adjusts the heap first, before a command allocates
 * anything, and returns runCommand's result as the exit status.
 */
#include <span>
#include <string_view>

#include "command_list.hpp"
#include "commands.hpp"
#include "support/heap_reuse.hpp"

namespace vzdev {
namespace {
// A command needs its name and function here to be passed to runCommand. Being constexpr, the
// table is ready before main starts.
constexpr CommandRun kRuns[] = {
    {"hash", &hashCommand},
    {"text", &textCommand},
    {"file", &fileCommand},
    {"suggest", &suggestCommand},
    {"library", &libraryCommand},
    {"profile", &profileCommand},
    {"gmail-decode", &gmailDecodeCommand},
    {"gmail-get", &gmailGetCommand},
    {"gmail-fetch", &gmailFetchCommand},
    {"codex-check", &codexCheckCommand},
    {"tool", &toolCommand},
    {"image", &imageCommand},
    {"tools", &toolsCommand},
    {"pagecompare", &pagecompareCommand},
    {"pdfscan", &pdfscanCommand},
    {"compare", &compareCommand},
    {"pdfanalyze", &pdfanalyzeCommand},
    {"plan", &planCommand},
    {"preview-check", &previewCheckCommand},
    {"semantic", &semanticCommand},
    {"validate", &validateCommand},
    {"publish", &publishCommand},
    {"raster", &rasterCommand},
    {"compress", &compressCommand},
};
}  // namespace
}  // namespace vzdev

// vzdev-tools COMMAND ARGUMENTS...: started by vzdev, which lists the commands.
int main(int argc, char** argv) {
    // The engines work page by page through large pictures.
    support::keepLargeBlocksForReuse();
    return vzdev::runCommand(vzdev::kRuns, argc, argv);
}
