// vzdev history --data DIR: the operation history of a library as the
// history screen gets it from the application's coordinator, newest first.
// With an action, the action runs through the coordinator first (reconcile
// and undo by the record's kind, discard of a filing operation) and its
// status line is printed with the history after it.
//
//   vzdev history --data DIR [--reconcile ID | --undo ID | --discard ID]
#include <QCoroTask>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../commands.hpp"
#include "headless_application.hpp"
#include "task_wait.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

using vaderuzuze::InboxCoordinator;
using vaderuzuze::OperationHistoryRecord;

constexpr std::string_view kUsage =
    "usage: vzdev history --data DIR [--reconcile ID | --undo ID | --discard ID]";

enum class Action { none, reconcile, undo, discard };

struct Options {
    std::string data;
    Action action = Action::none;
    std::optional<support::UUID> id;
};

std::optional<Options> parse(std::span<char* const> arguments) {
    Options options;
    const bool read = readOptions(arguments, {}, [&](std::string_view name, const std::string& value) {
        if (name == "--data") {
            options.data = value;
            return true;
        }
        if (options.action != Action::none) return false;
        if (name == "--reconcile")
            options.action = Action::reconcile;
        else if (name == "--undo")
            options.action = Action::undo;
        else if (name == "--discard")
            options.action = Action::discard;
        else
            return false;
        options.id = support::UUID::parse(value);
        return options.id.has_value();
    });
    if (!read || options.data.empty()) return std::nullopt;
    return options;
}

support::Json recordsJson(const std::vector<OperationHistoryRecord>& records) {
    support::Json list = support::Json::array();
    for (const auto& record : records) {
        support::Json entry = support::Json::object();
        entry["id"] = record.id.text();
        entry["kind"] = std::string(vaderuzuze::rawValue(record.kind));
        entry["state"] = record.state;
        entry["sourcePath"] = record.sourceURL.path();
        entry["createdAt"] = record.createdAt.secondsSinceReferenceDate;
        entry["updatedAt"] = record.updatedAt.secondsSinceReferenceDate;
        entry["failure"] = record.failure ? support::Json(*record.failure) : support::Json();
        entry["steps"] = support::Json::array();
        for (const auto& step : record.steps) {
            support::Json item = support::Json::object();
            item["ordinal"] = step.ordinal;
            item["kindLabel"] = step.kindLabel;
            item["state"] = step.state;
            item["sourcePath"] = step.sourceURL.path();
            item["destinationPath"] = step.destinationURL.path();
            item["failure"] = step.failure ? support::Json(*step.failure) : support::Json();
            entry["steps"].push_back(std::move(item));
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The action on the record with the id; a filing id no record has still
// goes to the filing actions, which say what they make of it.
QCoro::Task<std::vector<OperationHistoryRecord>> run(InboxCoordinator& coordinator, const Options& options) {
    co_await coordinator.reload(std::nullopt);
    if (options.action != Action::none) {
        const auto before = co_await coordinator.operationHistorySnapshot();
        OperationHistoryRecord record;
        record.id = *options.id;
        for (const auto& candidate : before)
            if (candidate.id == *options.id) record = candidate;
        if (options.action == Action::reconcile) co_await coordinator.reconcileOperation(record);
        if (options.action == Action::undo) co_await coordinator.undoOperation(record);
        if (options.action == Action::discard) co_await coordinator.discardFiling(record.id);
    }
    co_return co_await coordinator.operationHistorySnapshot();
}

}  // namespace

int historyCommand(std::span<char* const> arguments) {
    const auto options = parse(arguments);
    if (!options) return fail(kUsage);

    HeadlessApplication application;
    const auto store = openLibrary(libraryInDataFolder(options->data));
    if (!store) return 1;
    InboxCoordinator coordinator(store, std::vector<support::FileURL>{}, ownCompressionNamespace());
    const auto records = waitForTask(run(coordinator, *options), "reload: ");
    if (!records) return 1;
    support::Json out = support::Json::object();
    if (options->action != Action::none) out["status"] = coordinator.status();
    out["records"] = recordsJson(*records);
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
