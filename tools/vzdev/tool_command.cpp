/*
 * Runs one external program through the compression engine's command runner and prints its output
 * and error texts as JSON. The flags are parsed first, and a mistake there ends with the usage
 * text before a command is built. The command then gets its folder, sanitized environment and
 * timeout, after that the optional monitored output file and last the optional binding to a
 * captured executable. A support::Error from any of these steps or from the run becomes the
 * command's failure message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_lease.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace vzdev {

namespace {

using namespace media_compression;

constexpr const char* kToolUsage =
    "usage: vzdev tool run [--timeout S] [--cwd DIR] [--lease [--digest HEX]] "
    "[--output FILE --limit N [--replace]] -- PATH ARG...";

// What the flags set. parse returns this only when output and limit are both present or both
// absent, when a digest comes with a lease, and when arguments holds at least the program's path.
struct ToolRunOptions {
    double timeout = 60;
    std::optional<std::string> folder;
    bool lease = false;
    std::optional<std::string> digest;
    std::optional<std::string> output;
    std::optional<std::int64_t> limit;
    bool replace = false;
    std::vector<std::string> arguments;
};

// The whole text must be the number: from_chars stops at the first character that does not fit, so
// "60s" leaves end before the s and is refused. An empty text, a leading space or plus sign and a
// value out of range are refused too.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<ToolRunOptions> parse(std::span<char* const> arguments) {
    ToolRunOptions options;
    std::size_t i = 0;
    // Takes the argument after the flag and moves i onto it, so that the loop's own increment
    // continues behind the value. A flag that stands last gets nothing.
    const auto value = [&]() -> std::optional<std::string_view> {
        if (i + 1 >= arguments.size()) return std::nullopt;
        return std::string_view(arguments[++i]);
    };
    for (; i < arguments.size(); ++i) {
        const std::string_view flag = arguments[i];
        if (flag == "--") {
            // Everything after -- belongs to the program and is not read as a flag here, so its
            // own --output stays its own.
            for (++i; i < arguments.size(); ++i) options.arguments.emplace_back(arguments[i]);
            break;
        }
        std::optional<std::string_view> given;
        if (flag == "--timeout") {
            if (!(given = value()) || !parseNumber(*given, options.timeout)) return std::nullopt;
        } else if (flag == "--cwd") {
            if (!(given = value())) return std::nullopt;
            options.folder = pathArgument(*given).path();
        } else if (flag == "--lease") {
            options.lease = true;
        } else if (flag == "--digest") {
            if (!(given = value())) return std::nullopt;
            options.digest = std::string(*given);
        } else if (flag == "--output") {
            if (!(given = value())) return std::nullopt;
            options.output = pathArgument(*given).path();
        } else if (flag == "--limit") {
            std::int64_t limit = 0;
            if (!(given = value()) || !parseNumber(*given, limit)) return std::nullopt;
            options.limit = limit;
        } else if (flag == "--replace") {
            options.replace = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.arguments.empty() || options.output.has_value() != options.limit.has_value()) return std::nullopt;
    if (options.digest && !options.lease) return std::nullopt;
    return options;
}

// The engine's names for its tools, as the lease's messages use them.
std::string toolName(const std::string& path) {
    // The last path component decides: /usr/bin/gs gives "ghostscript", while /usr/bin/qpdf stays
    // "qpdf".
    const std::string name = support::FileURL::fromPath(path).lastPathComponent();
    if (name == "gs") return "ghostscript";
    if (name == "mutool") return "mupdf";
    return name;
}

// What a planner records of the executable: its status, and its digest
// unless one is given.
PDFCompressionContentRevision revisionOf(const std::string& path, const std::optional<std::string>& digest) {
    struct stat status {};
    // stat follows symbolic links, so the size, time and inode are those of the file behind the
    // link.
    if (::stat(path.c_str(), &status) != 0) throw support::posixError(errno);
    // The modification time becomes one count of nanoseconds: 5 s and 20 ns give 5000000020. A
    // given digest is taken as it is, which spares hashing the file.
    return {static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            digest ? *digest : support::sha256OfFile(path).hex};
}

}  // namespace

int toolCommand(std::span<char* const> arguments) {
    if (arguments.empty() || std::string_view(arguments[0]) != "run") return fail(kToolUsage);
    const auto options = parse(arguments.subspan(1));
    if (!options) return fail(kToolUsage);
    try {
        char here[4096] = {};
        // Without --cwd the program runs in the current folder, or in / when getcwd fails, for
        // example because the path does not fit the buffer.
        const std::string folder = options->folder ? *options->folder : (::getcwd(here, sizeof here) ? here : "/");
        PDFCompressionCommand command(
            options->arguments, support::FileURL::fromPath(folder, true),
            PDFCompressionProcessEnvironment::sanitized(PDFCompressionProcessEnvironment::current()), options->timeout);
        // Declared outside the block below because the command gets only the descriptor's number;
        // the file must stay open until the runner has returned.
        support::UniqueFd output;
        if (options->output) {
            // Without O_TRUNC an existing file keeps its content when opened; a new one is
            // readable and writable by its owner at most.
            output.reset(support::openCloexec(options->output->c_str(), O_RDWR | O_CREAT, 0600));
            if (!output) throw support::posixError(errno);
            command.monitoredOutputURL = support::FileURL::fromPath(*options->output);
            command.monitoredOutputDescriptor = output.get();
            command.maximumOutputBytes = options->limit;
            command.permitsOwnedAtomicOutputReplacement = options->replace;
        }
        if (options->lease) {
            const std::string& path = options->arguments[0];
            command = command.bindingExecutable(PDFCompressionExecutableLease::capture(
                support::FileURL::fromPath(path), revisionOf(path, options->digest), toolName(path)));
        }
        const auto result = SystemPDFCompressionCommandRunner().run(command);
        support::Json printed;
        printed["stdout"] = result.stdoutText;
        printed["stderr"] = result.stderrText;
        std::cout << support::encodeJson(printed) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
