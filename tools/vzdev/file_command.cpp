// vzdev file: files one document with the filing engine on an in-memory
// journal and prints the result, the journal's records and the bytes this
// process read and wrote while planning and filing. With --data it files an
// item of a library through the coordinator instead (vzdev-scan).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_record_coding.hpp"
#include "document_filing_testing/in_memory_filing_journal.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

// Covers only the form parsed here; the library form with --data has its own options.
constexpr std::string_view kUsage =
    "usage: vzdev file [--copy DEST]... [--move DEST] [--compressed FILE] SOURCE";

// Linux counts in rchar and wchar the bytes passed through read and write calls, whether or not a
// disk was touched, so data served from the page cache counts too.
struct IoCounters {
    long long rchar = 0;
    long long wchar = 0;
};

// The file is a run of "key: value" pairs, so extracting a word and a number in turn walks it to
// the end, and keys other than these two are passed over. If it cannot be opened the loop never
// starts and both counters stay 0.
IoCounters readIoCounters() {
    IoCounters counters;
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") counters.rchar = value;
        if (key == "wchar:") counters.wchar = value;
    }
    return counters;
}

}  // namespace

int fileCommand(std::span<char* const> arguments) {
#ifdef VZDEV_WITH_SCAN
    // With a library, the application's coordinator files (vzdev-scan).
    for (const char* argument : arguments)
        if (std::string_view(argument) == "--data") return handOverFilingToScanProgram(arguments);
#endif
    // A repeated --copy adds a destination, in the order given, while a repeated --move or
    // --compressed replaces the earlier one.
    std::vector<support::FileURL> copies;
    std::optional<support::FileURL> move;
    std::optional<std::string> compressed;
    std::optional<std::string> source;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        bool takesValue = argument == "--copy" || argument == "--move" || argument == "--compressed";
        // Checked once here, so that each ++i below has an argument to land on: "--move" as the
        // last word ends in the usage line.
        if (takesValue && i + 1 >= arguments.size()) return fail(kUsage);
        // Paths are taken from the working folder, as the shell means them;
        // the engine itself refuses relative ones.
        if (argument == "--copy")
            copies.push_back(pathArgument(arguments[++i]));
        else if (argument == "--move")
            move = pathArgument(arguments[++i]);
        else if (argument == "--compressed")
            compressed = arguments[++i];
        else if (!source && !argument.starts_with("--"))
            source = std::string(argument);
        else
            return fail(kUsage);
    }
    if (!source) return fail(kUsage);

    try {
        auto journal = std::make_shared<document_filing::testing::InMemoryFilingJournal>();
        document_filing::DocumentFiler filer(journal);
        // Taken before the artifact is hashed and the plan is built, so their reading counts along
        // with the filing itself. Moving it down to execute would change what bytesRead means.
        const IoCounters before = readIoCounters();
        std::optional<document_filing::FilingPreparedCompression> compression;
        const support::FileURL sourceURL = pathArgument(*source);
        if (compressed) {
            const support::FileURL artifact = pathArgument(*compressed);
            // The plan carries the artifact's hash and size as they are at this moment, so both
            // are taken from the finished file before anything is filed.
            compression.emplace(artifact, document_filing::DocumentHash::hash(artifact),
                                static_cast<std::int64_t>(std::filesystem::file_size(artifact.path())));
        }
        // The random id made here is also the key under which the journal is asked for its records
        // after the run.
        document_filing::FilingPlan plan(support::UUID::random(), sourceURL, copies, move, compression);
        const document_filing::FilingResult result = filer.execute(plan);
        const IoCounters after = readIoCounters();

        support::Json output;
        output["result"]["operationID"] = result.operationID.text();
        output["result"]["state"] = std::string(document_filing::rawValue(result.state));
        if (result.failure) output["result"]["failure"] = *result.failure;
        if (result.keptWorkingCopy) output["result"]["keptWorkingCopy"] = result.keptWorkingCopy->path();
        // The "operation" key is left out when the journal has no record under this id.
        if (auto operation = journal->storedOperation(plan.id()))
            output["operation"] = document_filing::encodeFilingOperation(*operation);
        // Set to an array first, so that a filing without steps prints [] rather than no key.
        output["steps"] = support::Json::array();
        for (const auto& step : journal->storedSteps(plan.id()))
            output["steps"].push_back(document_filing::encodeFilingStep(step));
        // Differences of two totals for the whole process: 5000 before and 12000 after gives 7000.
        output["bytesRead"] = after.rchar - before.rchar;
        output["bytesWritten"] = after.wchar - before.wchar;
        std::cout << support::encodeJson(output) << '\n';
        const std::string kept =
            result.keptWorkingCopy ? "; the working copy was left in place: " + result.keptWorkingCopy->path() : "";
        // The JSON is already on standard output by now, so a filing that did not complete still
        // shows its result and steps; only the exit code and the error line tell it apart.
        if (result.state != document_filing::FilingOperationState::completed)
            return fail(result.failure.value_or("filing did not complete") + kept);
        // Only the printing is wanted here: the 1 that fail returns is dropped, because the filing
        // completed and the command exits with 0.
        if (!kept.empty()) fail("filed" + kept);
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
