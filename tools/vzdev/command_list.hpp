#pragma once
#include <span>
#include <string_view>

namespace vzdev {

// vzdev is four programs. `vzdev` itself loads few libraries, so the
// commands timed against small outside tools start as fast as those tools;
// it hands every other command over to the program that runs it, in the
// same process (exec): `vzdev-stream` for the stream copy, which needs qpdf
// alone, `vzdev-tools` for the engines that read PDFs or talk to services,
// `vzdev-scan` for the commands that run the application's coordinator,
// which brings Qt.
enum class Program { front, stream, tools, scan };

struct CommandListing {
    std::string_view name;
    std::string_view usage;
    Program program;
};

const CommandListing* listedCommand(std::string_view name);

// The commands one program runs itself.
using CommandRunner = int (*)(std::span<char* const> arguments);
struct CommandRun {
    std::string_view name;
    CommandRunner run;
};

// Runs the command named in `argv[1]` if `runs` has it, else prints the usage.
int runCommand(std::span<const CommandRun> runs, int argc, char** argv);

// Every command's usage on standard error; returns the exit code 2.
int usage();

// Replaces this process with `program` (a file beside this one), passing the
// command's name and its arguments; returns only when that fails.
int handOver(std::string_view program, std::string_view command, std::span<char* const> arguments);

}  // namespace vzdev
