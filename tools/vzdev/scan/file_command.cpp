// vzdev file --data DIR: files one item of a library that vzdev scan
// filled, through the application's own coordinator, as a user's approval
// in the inbox does (not automatic). The name, the folders and the
// retention default to the item's proposal; --to replaces the folders (the
// last one receives the document unless --keep), --keep retains the
// document, --compress asks for a compressed working copy. Prints whether
// the filing completed, the status line and the item afterwards.
//
//   vzdev file --data DIR --source PATH [--name NAME] [--to DIR]... [--keep] [--compress]
//
// Crash runs: VZDEV_SCAN_KILL_AT=STEP:N kills the process with SIGKILL at
// the N-th (from 1) occurrence of STEP: intentSaved (the item records the
// filing, the engine has not begun), one of the filing engine's crash
// points by its name (afterPrepared, afterPublished, ...), or
// engineReturned (the engine is done, its outcome not saved).
#include <QCoroTask>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../commands.hpp"
#include "headless_application.hpp"
#include "kill_setting.hpp"
#include "task_wait.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_filing/filing_error.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

using vaderuzuze::FilingStepPoint;
using vaderuzuze::InboxCoordinator;

constexpr std::string_view kUsage =
    "usage: vzdev file --data DIR --source PATH [--name NAME] [--to DIR]... [--keep] [--compress]";

struct Options {
    std::string data;
    std::string source;
    std::optional<std::string> name;
    std::vector<support::FileURL> destinations;
    bool keep = false;
    bool compress = false;
};

std::optional<Options> parse(std::span<char* const> arguments) {
    Options options;
    const bool read = readOptions(arguments, {"--keep", "--compress"}, [&](std::string_view name, const std::string& value) {
        if (name == "--keep")
            options.keep = true;
        else if (name == "--compress")
            options.compress = true;
        else if (name == "--data")
            options.data = value;
        else if (name == "--source")
            options.source = value;
        else if (name == "--name")
            options.name = value;
        else if (name == "--to")
            options.destinations.push_back(support::FileURL::fromPath(pathArgument(value).path(), true));
        else
            return false;
        return true;
    });
    if (!read) return std::nullopt;
    if (options.data.empty() || options.source.empty()) return std::nullopt;
    return options;
}

std::optional<FilingStepPoint> coordinatorPointNamed(std::string_view name) {
    if (name == "intentSaved") return FilingStepPoint::intentSaved;
    if (name == "engineReturned") return FilingStepPoint::engineReturned;
    return std::nullopt;
}

// false when the variable is set but not understood.
bool installKillPoint(InboxCoordinator& coordinator) {
    return installKillSetting([&](std::string_view point, long long occurrence) {
        if (const auto own = coordinatorPointNamed(point)) {
            coordinator.setFilingStepHook([own = *own, kill = killAtOccurrence(occurrence)](FilingStepPoint reached) {
                if (reached == own) kill();
            });
            return true;
        }
        const auto engine = document_filing::filingCrashPointKindNamed(point);
        if (!engine) return false;
        coordinator.setFilingCrashInjector(
            [engine = *engine, kill = killAtOccurrence(occurrence)](const document_filing::FilingCrashPoint& reached) {
                if (reached.kind == engine) kill();
            });
        return true;
    });
}

support::Json itemJson(const document_library::LibraryItem& item) {
    support::Json entry = support::Json::object();
    entry["id"] = item.id.text();
    entry["sourcePath"] = item.sourceURL.path();
    entry["state"] = std::string(document_library::rawValue(item.state));
    entry["reason"] = item.reason;
    entry["proposedName"] = item.proposedName;
    entry["operationID"] = item.operationID ? support::Json(item.operationID->text()) : support::Json();
    entry["filingProposal"] = item.filingProposal ? item.filingProposal->toJson() : support::Json();
    return entry;
}

struct Run {
    bool completed = false;
    std::optional<support::UUID> itemID;
};

QCoro::Task<Run> fileItem(InboxCoordinator& coordinator, const Options& options) {
    co_await coordinator.reload(std::nullopt);
    const support::FileURL source = pathArgument(options.source);
    std::optional<document_library::LibraryItem> item;
    for (const auto& candidate : coordinator.items())
        if (candidate.sourceURL.path() == source.path()) item = candidate;
    if (!item) co_return Run{};
    const auto& proposal = item->filingProposal;
    const std::string name = options.name.value_or(item->proposedName);
    std::vector<support::FileURL> destinations = options.destinations;
    bool retainSource = options.keep;
    if (destinations.empty()) {
        if (proposal) destinations = proposal->destinations;
        retainSource = options.keep || !proposal || proposal->retainSource;
    }
    const bool completed = co_await coordinator.file(*item, name, destinations, retainSource, options.compress, false);
    co_return Run{completed, item->id};
}

}  // namespace

int filingCommand(std::span<char* const> arguments) {
    const auto options = parse(arguments);
    if (!options) return fail(kUsage);

    HeadlessApplication application;
    const auto store = openLibrary(libraryInDataFolder(options->data));
    if (!store) return 1;
    InboxCoordinator coordinator(store, std::vector<support::FileURL>{}, ownCompressionNamespace());
    if (!installKillPoint(coordinator)) return fail("VZDEV_SCAN_KILL_AT: expected STEP:N");

    const auto run = waitForTask(fileItem(coordinator, *options), "reload: ");
    if (!run) return 1;
    if (!run->itemID) return fail("no item for " + pathArgument(options->source).path());

    support::Json out = support::Json::object();
    out["completed"] = run->completed;
    out["status"] = coordinator.status();
    support::Json filed;
    for (const auto& item : coordinator.items()) {
        if (item.id != *run->itemID) continue;
        filed = itemJson(item);
        const auto error = coordinator.filingErrors().find(item.id);
        filed["filingError"] =
            error != coordinator.filingErrors().end() ? support::Json(error->second) : support::Json();
    }
    out["item"] = filed;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
