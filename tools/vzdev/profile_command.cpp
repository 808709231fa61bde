// vzdev profile: filing profiles in a library, through the store alone (no
// checks beyond the profile's JSON form), and the watched folders whose ids
// a profile names.
//
//   vzdev profile --data DIR --save FILE.json   stores the profile in FILE,
//                                               replacing one with its id
//   vzdev profile --data DIR --list             prints the watched folders
//                                               and the stored profiles
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "commands.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

constexpr std::string_view kUsage = "usage: vzdev profile --data DIR (--save FILE.json | --list)";

struct Options {
    std::string data;
    std::optional<std::string> save;
    bool list = false;
};

std::optional<Options> parse(std::span<char* const> arguments) {
    Options options;
    const bool read = readOptions(arguments, {"--list"}, [&](std::string_view name, const std::string& value) {
        if (name == "--list") options.list = true;
        else if (name == "--data") options.data = value;
        else if (name == "--save") options.save = value;
        else return false;
        return true;
    });
    if (!read || options.data.empty() || options.list == options.save.has_value()) return std::nullopt;
    return options;
}

document_library::DocumentLibraryStore openLibrary(const std::string& data) {
    return document_library::DocumentLibraryStore(libraryInDataFolder(data));
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return content;
}

int save(const Options& options) {
    const auto content = readFile(*options.save);
    if (!content) return fail("profile: cannot read " + *options.save);
    const auto profile = document_library::FilingProfile::fromJson(support::decodeJson(*content));
    auto store = openLibrary(options.data);
    store.saveFilingProfile(profile);
    support::Json out = support::Json::object();
    out["saved"] = profile.id.text();
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

int list(const Options& options) {
    auto store = openLibrary(options.data);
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
    const auto options = parse(arguments);
    if (!options) return fail(kUsage);
    try {
        return options->list ? list(*options) : save(*options);
    } catch (const support::Error& error) {
        return fail("profile: " + error.description());
    } catch (const std::exception& error) {
        return fail(std::string("profile: ") + error.what());
    }
}

}  // namespace vzdev
