// vzdev profile: filing profiles in a library. --list reads the store
// alone: the watched folders whose ids a profile names, and the stored
// profiles. Saving and removing run the application's coordinator (its
// validity rules, the re-check of open items and the status line), so they
// hand over to vzdev-scan.
//
//   vzdev profile --data DIR --list              prints the watched folders
//                                                and the stored profiles
//   vzdev profile --data DIR --save FILE.json    (vzdev-scan)
//   vzdev profile --data DIR --remove ID         (vzdev-scan)
#include <iostream>
#include <optional>
#include <string>

#include "commands.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

constexpr std::string_view kUsage = "usage: vzdev profile --data DIR (--save FILE.json | --remove ID | --list)";

bool changesProfiles(std::span<char* const> arguments) {
    for (const char* argument : arguments) {
        const std::string_view name(argument);
        if (name == "--save" || name == "--remove") return true;
    }
    return false;
}

std::optional<std::string> parseList(std::span<char* const> arguments) {
    std::string data;
    bool list = false;
    const bool read = readOptions(arguments, {"--list"}, [&](std::string_view name, const std::string& value) {
        if (name == "--list") list = true;
        else if (name == "--data") data = value;
        else return false;
        return true;
    });
    if (!read || data.empty() || !list) return std::nullopt;
    return data;
}

int list(const std::string& data) {
    document_library::DocumentLibraryStore store(libraryInDataFolder(data));
    support::Json folders = support::Json::array();
    for (const auto& root : store.roots()) {
        support::Json folder = support::Json::object();
        folder["id"] = root.id.text();
        folder["path"] = root.url.path();
        folder["role"] = std::string(document_library::rawValue(root.role));
        folder["enabled"] = root.enabled;
        folders.push_back(std::move(folder));
    }
    support::Json profiles = support::Json::array();
    for (const auto& profile : store.filingProfiles()) profiles.push_back(profile.toJson());
    support::Json out = support::Json::object();
    out["folders"] = std::move(folders);
    out["profiles"] = std::move(profiles);
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace

int profileCommand(std::span<char* const> arguments) {
    if (changesProfiles(arguments)) {
#ifdef VZDEV_WITH_SCAN
        return handOverProfileToScanProgram(arguments);
#else
        return fail("profile: saving and removing need the application's coordinator (vzdev-scan)");
#endif
    }
    const auto data = parseList(arguments);
    if (!data) return fail(kUsage);
    try {
        return list(*data);
    } catch (const support::Error& error) {
        return fail("profile: " + error.description());
    } catch (const std::exception& error) {
        return fail(std::string("profile: ") + error.what());
    }
}

}  // namespace vzdev
