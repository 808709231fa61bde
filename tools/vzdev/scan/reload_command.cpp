// vzdev reload DATABASE: one reload of the application's coordinator over
// the library at DATABASE, timed: the recovery of interrupted operations,
// then the reading of the four published lists. Prints the item count and
// the seconds from the call to the published lists.
#include <QCoroTask>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../commands.hpp"
#include "headless_application.hpp"
#include "task_wait.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {

int reloadCommand(std::span<char* const> arguments) {
    if (arguments.size() != 1) return fail("usage: vzdev reload DATABASE");
    HeadlessApplication application;
    const auto store = openLibrary(pathArgument(arguments[0]));
    if (!store) return 1;
    vaderuzuze::InboxCoordinator coordinator(store, std::vector<support::FileURL>{});
    const auto start = std::chrono::steady_clock::now();
    if (!waitForTask(coordinator.reload(std::nullopt), "reload: ")) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    support::Json out = support::Json::object();
    out["items"] = coordinator.items().size();
    out["seconds"] = seconds;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
