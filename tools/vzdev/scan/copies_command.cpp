// vzdev copies --data DIR: the exact-copy candidates of a library's items as
// the exact-copies screen gets them from the application's coordinator,
// each with its content revision, and the seconds the listing took.
#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../commands.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "headless_application.hpp"
#include "task_wait.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

using vaderuzuze::ExactCopyCandidate;
using vaderuzuze::InboxCoordinator;

constexpr std::string_view kUsage = "usage: vzdev copies --data DIR";

// Both parameters are references, so the coordinator and the caller's seconds must outlive the
// coroutine across its suspensions.
QCoro::Task<std::vector<ExactCopyCandidate>> listing(InboxCoordinator& coordinator, double& seconds) {
    co_await coordinator.reload(std::nullopt);
    // The clock starts only after the reload, so seconds covers the candidate listing alone.
    const auto start = std::chrono::steady_clock::now();
    std::vector<ExactCopyCandidate> found = co_await coordinator.exactCopyCandidates();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    co_return found;
}

}  // namespace

int copiesCommand(std::span<char* const> arguments) {
    std::string data;
    // Only --data is accepted; a repeated one overwrites the earlier value.
    const bool read = readOptions(arguments, {}, [&](std::string_view name, const std::string& value) {
        if (name != "--data") return false;
        data = value;
        return true;
    });
    // A missing --data and an empty value both leave data empty and end in the usage text.
    if (!read || data.empty()) return fail(kUsage);

    // Declared before the coordinator, so the event loop exists first and is destroyed last.
    HeadlessApplication application;
    const auto store = openLibrary(libraryInDataFolder(data));
    if (!store) return 1;
    InboxCoordinator coordinator(store, std::vector<support::FileURL>{}, ownCompressionNamespace());
    double seconds = 0;
    // Reload and listing run as one task, so "reload: " is the prefix passed for both. seconds is
    // read only after this task has succeeded.
    auto listed = waitForTask(listing(coordinator, seconds), "reload: ");
    if (!listed) return 1;
    std::vector<ExactCopyCandidate> found = std::move(*listed);
    // Sorting by URL makes the output independent of the order the coordinator returns; it happens
    // after the timing and adds nothing to seconds.
    std::sort(found.begin(), found.end(),
              [](const ExactCopyCandidate& a, const ExactCopyCandidate& b) { return a.url < b.url; });

    support::Json candidates = support::Json::array();
    for (const auto& candidate : found) {
        support::Json entry = support::Json::object();
        entry["path"] = candidate.url.path();
        entry["revision"] = vaderuzuze::contentRevisionText(candidate.fingerprint);
        candidates.push_back(std::move(entry));
    }
    support::Json out = support::Json::object();
    out["candidates"] = std::move(candidates);
    out["seconds"] = seconds;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
