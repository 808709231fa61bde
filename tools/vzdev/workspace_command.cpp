/*
 * Inspects, sweeps or resolves the private workspace root that holds the engine's artifacts.
 * workspaceCommand picks the action and checks the options before any of the three touches the
 * disk. Inspecting prints the inventory as JSON, sweeping prints its outcome and reflects it in
 * the exit status, and resolving prints a path, after any requested number of run cycles.
 */
#include <fcntl.h>

#include <charconv>
#include <ctime>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace vzdev {

namespace {

namespace Root = media_compression::PDFCompressionPrivateArtifactRoot;

// The retained limit the compression engine passes to every sweep.
constexpr std::int64_t kDefaultRetainedLimit = 17'179'869'184;

// The inventory's JSON, written straight out: a root holds thousands of
// candidates, and a document tree for them cost more than reading them.
template <typename Number>
void appendNumber(std::string& out, Number number) {
    char digits[24];
    // A 64-bit integer needs at most 20 characters, sign included, so 24 are enough and the error
    // code can go unread. to_chars writes no terminator; its end pointer bounds the append.
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

void appendIdentity(std::string& out, const Root::FileIdentity& identity) {
    out += "{\"device\":";
    appendNumber(out, identity.device);
    out += ",\"inode\":";
    appendNumber(out, identity.inode);
    out += '}';
}

// Commas go before each element but the first, so empty lists come out well formed: an empty
// inventory gives {"artifacts":[],"quarantinedBytes":0}. Names go through appendJsonString,
// numbers and booleans are written bare.
std::string inventoryJson(const Root::ArtifactInventory& inventory) {
    std::string out = "{\"artifacts\":[";
    for (std::size_t index = 0; index < inventory.artifacts.size(); ++index) {
        const auto& record = inventory.artifacts[index];
        if (index > 0) out += ',';
        out += "{\"name\":";
        support::appendJsonString(out, record.name);
        out += ",\"identity\":";
        appendIdentity(out, record.identity);
        out += ",\"markerIdentity\":";
        // The key is written even without a marker, with null as its value, so records keep the
        // same shape.
        if (record.markerIdentity)
            appendIdentity(out, *record.markerIdentity);
        else
            out += "null";
        out += ",\"candidates\":[";
        for (std::size_t candidate = 0; candidate < record.candidates.size(); ++candidate) {
            if (candidate > 0) out += ',';
            out += "{\"name\":";
            support::appendJsonString(out, record.candidates[candidate].name);
            out += ",\"bytes\":";
            appendNumber(out, record.candidates[candidate].bytes);
            out += '}';
        }
        out += "],\"bytes\":";
        appendNumber(out, record.bytes);
        out += ",\"reservedBytes\":";
        appendNumber(out, record.reservedBytes);
        out += ",\"modified\":";
        appendNumber(out, static_cast<std::int64_t>(record.modified));
        out += ",\"active\":";
        out += record.active ? "true" : "false";
        out += '}';
    }
    out += "],\"quarantinedBytes\":";
    appendNumber(out, inventory.quarantinedBytes);
    out += '}';
    return out;
}

int inspect(const std::string& root) {
    // O_NOFOLLOW refuses a root whose last component is a symbolic link, and O_DIRECTORY refuses a
    // plain file. The inventory then works from this descriptor, not from the path.
    const support::UniqueFd folder(support::openatCloexec(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder) return fail("the workspace root cannot be opened: " + root);
    const auto inventory = Root::artifactInventory(folder.get(), 4096);
    if (!inventory) return fail("the workspace root cannot be inventoried: " + root);
    std::cout << inventoryJson(*inventory) << '\n';
    return 0;
}

int sweep(const std::string& root, std::int64_t limit) {
    const auto outcome =
        Root::sweepStaleOwnedDirectoriesOutcome(root, static_cast<double>(std::time(nullptr)), limit);
    // Any outcome other than the two named ones is printed as unavailable.
    const char* text = outcome == Root::SweepOutcome::completed              ? "completed"
                       : outcome == Root::SweepOutcome::insufficientCapacity ? "insufficientCapacity"
                                                                             : "unavailable";
    std::cout << support::encodeJson(support::Json{{"outcome", text}}) << '\n';
    // The outcome is printed in every case, but the status is 0 only for a completed sweep, so
    // scripts can test it without reading the JSON.
    return outcome == Root::SweepOutcome::completed ? 0 : 1;
}

// The root for a source as the application resolves it; each cycle is one
// run's share of the workspace: resolve, a run folder with one candidate,
// cleanup.
int resolveRoot(const support::FileURL& source, const std::string& rootNamespace, long cycles) {
    try {
        // Resolving once before the loop gives a path to print when cycles is 0, the default.
        support::FileURL root = Root::url(source, rootNamespace);
        for (long cycle = 0; cycle < cycles; ++cycle) {
            root = Root::url(source, rootNamespace);
            media_compression::PDFCompressionOwnedCandidateDirectory run(root);
            run.candidateURL("c");
            // Cleanup runs inside the cycle, so the next one starts after this run's folder has
            // been dealt with.
            run.cleanup();
        }
        std::cout << root.path() << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

// Expects PATH as the first argument, so the span must not be empty. It returns -1 for bad
// options, which the caller turns into the usage text; other results are exit statuses.
int root(std::span<char* const> arguments) {
    std::string rootNamespace(media_compression::PDFCompressionPrivateArtifactNamespace::applicationName);
    long cycles = 0;
    const bool read = readOptions(arguments.subspan(1), {}, [&](std::string_view name, const std::string& value) {
        if (name == "--namespace") {
            rootNamespace = value;
            return true;
        }
        if (name != "--cycles") return false;
        try {
            std::size_t used = 0;
            cycles = std::stol(value, &used);
            // stol stops at the first character that is no digit: 12x gives 12 with used at 2 of
            // 3, and is refused. Text without a number or out of range throws and is refused
            // below.
            return used == value.size() && cycles >= 0;
        } catch (const std::exception&) {
            return false;
        }
    });
    if (!read) return -1;
    return resolveRoot(pathArgument(arguments[0]), rootNamespace, cycles);
}

}  // namespace

int workspaceCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage =
        "usage: vzdev workspace inspect ROOT | sweep ROOT [--limit BYTES] | root PATH [--namespace N] [--cycles N]";
    // Every action needs a name and a path; this check is what lets the code below read both
    // without looking again.
    if (arguments.size() < 2) return fail(usage);
    const std::string action = arguments[0];
    if (action == "root") {
        const int status = root(arguments.subspan(1));
        return status < 0 ? fail(usage) : status;
    }
    // From here on this name hides the function root, which is why that action is handled above.
    const std::string root = pathArgument(arguments[1]).path();
    // Inspect takes no options. With extra arguments it fails this test and the next line answers
    // with the usage text.
    if (action == "inspect" && arguments.size() == 2) return inspect(root);
    if (action != "sweep") return fail(usage);
    std::int64_t limit = kDefaultRetainedLimit;
    const bool read = readOptions(arguments.subspan(2), {}, [&](std::string_view name, const std::string& value) {
        if (name != "--limit") return false;
        try {
            std::size_t used = 0;
            limit = std::stoll(value, &used);
            // Zero is an accepted limit; a negative number or trailing text such as 10G is not.
            return used == value.size() && limit >= 0;
        } catch (const std::exception&) {
            return false;
        }
    });
    if (!read) return fail(usage);
    return sweep(root, limit);
}

}  // namespace vzdev
