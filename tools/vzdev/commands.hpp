#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "support/file_url.hpp"

namespace vzdev {

// Each subcommand gets its own arguments (without the subcommand) and
// returns the process exit code.

int hashCommand(std::span<char* const> arguments);
int textCommand(std::span<char* const> arguments);
int fileCommand(std::span<char* const> arguments);
int suggestCommand(std::span<char* const> arguments);
int libraryCommand(std::span<char* const> arguments);
int profileCommand(std::span<char* const> arguments);
int gmailDecodeCommand(std::span<char* const> arguments);
int gmailGetCommand(std::span<char* const> arguments);
int gmailFetchCommand(std::span<char* const> arguments);
int codexCheckCommand(std::span<char* const> arguments);
int toolCommand(std::span<char* const> arguments);
int imageCommand(std::span<char* const> arguments);
int toolsCommand(std::span<char* const> arguments);
int workspaceCommand(std::span<char* const> arguments);
int streamCommand(std::span<char* const> arguments);
int pagecompareCommand(std::span<char* const> arguments);
int pdfscanCommand(std::span<char* const> arguments);
int compareCommand(std::span<char* const> arguments);
int validateCommand(std::span<char* const> arguments);
int previewCheckCommand(std::span<char* const> arguments);
int semanticCommand(std::span<char* const> arguments);
int publishCommand(std::span<char* const> arguments);
int rasterCommand(std::span<char* const> arguments);
int pdfanalyzeCommand(std::span<char* const> arguments);
int planCommand(std::span<char* const> arguments);
int compressCommand(std::span<char* const> arguments);
#ifdef VZDEV_WITH_SCAN
// The headless coordinator brings Qt with it, so it lives in a program of
// its own (vzdev-scan beside vzdev); the other subcommands start without it.
// vzdev-scan's first argument names the command.
int scanCommand(std::span<char* const> arguments);
int reloadCommand(std::span<char* const> arguments);
int discoverCommand(std::span<char* const> arguments);
int analyzeCommand(std::span<char* const> arguments);
// vzdev file --data: the coordinator's filing of one item of a library.
int filingCommand(std::span<char* const> arguments);
// vzdev history: the coordinator's operation history and its actions.
int historyCommand(std::span<char* const> arguments);
// vzdev profile --save / --remove: through the coordinator's profile
// operations. vzdev copies: the coordinator's exact-copy candidates.
int profileChangeCommand(std::span<char* const> arguments);
int copiesCommand(std::span<char* const> arguments);
int handOverFilingToScanProgram(std::span<char* const> arguments);
int handOverProfileToScanProgram(std::span<char* const> arguments);
#endif

// A path given on the command line as the engines take it: absolute (a
// relative one against the working folder), lexically standardized, a
// trailing "/" marking a folder. Engines derive the folder of a file from
// its URL, so a bare "x.pdf" must not reach them.
support::FileURL pathArgument(std::string_view argument);

// The library database of the application's data folder DIR given as
// "--data DIR".
support::FileURL libraryInDataFolder(std::string_view dataFolder);

// Reads "--name VALUE" options and the bare `flags` among them, in any
// order, handing each to `take` (a flag with an empty value). False at an
// option without a value or with an empty one, or when `take` refuses a
// name; what the command needs at least, it checks itself.
bool readOptions(std::span<char* const> arguments, std::initializer_list<std::string_view> flags,
                 const std::function<bool(std::string_view name, const std::string& value)>& take);

// An option's whole number, as in "--dpi 150": false at anything else (a
// plus sign, a space, a trailing character, a number out of range).
bool wholeNumber(std::string_view text, std::int64_t& number);

// Prints an error line on stderr and returns the exit code for failures.
int fail(std::string_view message);

}  // namespace vzdev
