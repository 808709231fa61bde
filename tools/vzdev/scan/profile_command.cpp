// vzdev profile --save / --remove: a filing profile saved or removed
// through the application's coordinator, with its validity rules, the
// re-check of the open items' proposals and the status line it shows.
// (--list reads the store alone and stays in vzdev.)
//
//   vzdev profile --data DIR --save FILE.json   prints {"saved":ID,"status":...}
//   vzdev profile --data DIR --remove ID        prints {"removed":ID,"status":...}
//                                               (the status line as it stood)
//
// A refused or failed change ends with "profile: " and the status line.
#include <QCoroTask>

#include <fstream>
#include <iostream>
#include <iterator>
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
#include "support/uuid.hpp"

namespace vzdev {
namespace {

using vaderuzuze::InboxCoordinator;

constexpr std::string_view kUsage = "usage: vzdev profile --data DIR (--save FILE.json | --remove ID | --list)";
constexpr std::string_view kNotRemoved = "Profil nicht entfernt: ";

struct Options {
    std::string data;
    std::optional<std::string> save;
    std::optional<support::UUID> remove;
};

std::optional<Options> parse(std::span<char* const> arguments) {
    Options options;
    bool badID = false;
    const bool read = readOptions(arguments, {}, [&](std::string_view name, const std::string& value) {
        if (name == "--data")
            options.data = value;
        else if (name == "--save")
            options.save = value;
        else if (name == "--remove") {
            options.remove = support::UUID::parse(value);
            badID = !options.remove;
        } else
            return false;
        return true;
    });
    if (!read || badID || options.data.empty() || options.save.has_value() == options.remove.has_value())
        return std::nullopt;
    return options;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return content;
}

// The coordinator sees the library as the application would after start:
// reloaded, so that the re-check finds the published items and folders.
QCoro::Task<bool> change(InboxCoordinator& coordinator, document_library::FilingProfile profile, bool save) {
    co_await coordinator.reload(std::nullopt);
    if (save) {
        const bool saved = co_await coordinator.saveFilingProfile(std::move(profile));
        co_return saved;
    }
    co_await coordinator.removeFilingProfile(std::move(profile));
    // Removing writes a status line only when it failed.
    co_return coordinator.status().rfind(kNotRemoved, 0) != 0;
}

}  // namespace

int profileChangeCommand(std::span<char* const> arguments) {
    const auto options = parse(arguments);
    if (!options) return fail(kUsage);

    document_library::FilingProfile profile;
    if (options->save) {
        const auto content = readFile(*options->save);
        if (!content) return fail("profile: cannot read " + *options->save);
        try {
            profile = document_library::FilingProfile::fromJson(support::decodeJson(*content));
        } catch (const support::Error& error) {
            return fail("profile: " + error.description());
        } catch (const std::exception& error) {
            return fail(std::string("profile: ") + error.what());
        }
    } else {
        profile.id = *options->remove;
    }

    HeadlessApplication application;
    const auto store = openLibrary(libraryInDataFolder(options->data));
    if (!store) return 1;
    InboxCoordinator coordinator(store, std::vector<support::FileURL>{}, ownCompressionNamespace());
    const auto changed = waitForTask(change(coordinator, profile, options->save.has_value()), "reload: ");
    if (!changed) return 1;
    if (!*changed) return fail("profile: " + coordinator.status());

    support::Json out = support::Json::object();
    out[options->save ? "saved" : "removed"] = profile.id.text();
    out["status"] = coordinator.status();
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
