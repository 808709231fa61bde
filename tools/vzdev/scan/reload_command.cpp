// vzdev reload DATABASE: one reload of the application's coordinator over
// the library at DATABASE, timed: the recovery of interrupted operations,
// then the reading of the four published lists. Prints the item count and
// the seconds from the call to the published lists.
#include <QCoreApplication>

#include <QCoroTask>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../commands.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {

int reloadCommand(std::span<char* const> arguments) {
    if (arguments.size() != 1) return fail("usage: vzdev reload DATABASE");
    int argc = 1;
    char name[] = "vzdev";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    std::shared_ptr<document_library::DocumentLibraryStore> store;
    try {
        store = std::make_shared<document_library::DocumentLibraryStore>(
            pathArgument(arguments[0]));
    } catch (const support::Error& error) {
        return fail("library: " + error.description());
    }
    vaderuzuze::InboxCoordinator coordinator(store, std::vector<support::FileURL>{});
    const auto start = std::chrono::steady_clock::now();
    try {
        auto reload = coordinator.reload(std::nullopt);
        QCoro::waitFor(reload);
    } catch (const support::Error& error) {
        return fail("reload: " + error.description());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    support::Json out = support::Json::object();
    out["items"] = coordinator.items().size();
    out["seconds"] = seconds;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
