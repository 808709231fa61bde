// vzdev discover HOME NAME DIGEST: the archive discovery of the application
// for an invoice named NAME with content digest DIGEST, lying in HOME's
// folder "Eingang", over HOME's default document folders; prints its
// result and the seconds it took.
//
// vzdev discover --pass HOME DATA COUNT: the start-up pass of the
// application's coordinator over COUNT stored open items of such invoices
// (a new library in DATA), timed from the call to its end; prints how many
// items got a destination.
#include <QCoroTask>

#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../commands.hpp"
#include "headless_application.hpp"
#include "task_wait.hpp"
#include "coordinator/archive/archive_destination_discovery.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

using vaderuzuze::ArchiveDestinationDiscovery;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage = "usage: vzdev discover HOME NAME DIGEST | discover --pass HOME DATA COUNT";

// Fractional seconds: an elapsed 1500 ms gives 1.5. The steady clock keeps changes of the system
// time out of the result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An absent URL becomes a default-constructed Json value, so the caller can assign its key in
// either case.
support::Json urlJson(const std::optional<support::FileURL>& url) {
    return url ? support::Json(url->path()) : support::Json();
}

// The digest is passed on as given, not computed here from a file, so the caller is responsible
// for it matching the name.
int discoverOnce(const support::FileURL& home, std::string_view name, std::string_view digest) {
    const auto source = home.appendingPathComponent("Eingang").appendingPathComponent(name);
    const auto start = Clock::now();
    // The default roots are worked out inside the timed expression, so their cost counts towards
    // seconds as well.
    const auto result = ArchiveDestinationDiscovery::suggest(
        name, digest, source, ArchiveDestinationDiscovery::defaultDocumentRoots(home), {});
    const double seconds = secondsSince(start);
    support::Json out = support::Json::object();
    out["directory"] = urlJson(result.directory);
    out["duplicate"] = urlJson(result.duplicate);
    out["reason"] = result.reason;
    out["seconds"] = seconds;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

int discoverPass(const support::FileURL& home, const support::FileURL& data, int count) {
    HeadlessApplication application;

    using document_library::LibraryItem;
    using document_library::LibraryItemState;
    // Declared outside the try block because the coordinator below shares the store once it has
    // been filled.
    std::shared_ptr<document_library::DocumentLibraryStore> store;
    try {
        store = std::make_shared<document_library::DocumentLibraryStore>(data.appendingPathComponent("library.sqlite"));
        const auto inbox = home.appendingPathComponent("Eingang", true);
        const document_library::LibraryRoot root(support::UUID::random(), inbox,
                                                 document_library::LibraryRootRole::inbox, true, false);
        // The root is saved before the items, since each of them refers to it by root.id.
        store->saveRoot(root);
        for (int index = 0; index < count; ++index) {
            // Each item gets its own name, from "scan 0.pdf" for index 0 up to count - 1. The
            // digest is the SHA-256 of that name, not of file contents, so items differ in digest
            // although this loop writes no PDF. The proposed name is the same for all of them.
            const std::string file = "scan " + std::to_string(index) + ".pdf";
            store->saveItem(LibraryItem(
                support::UUID::random(), root.id, inbox.appendingPathComponent(file), "1:2:3:4:5:6:7",
                file_renaming::RenameFingerprint{100, support::sha256Hex(file), "1:2"},
                "2024-03-05 - GitHub - Copilot.pdf", std::nullopt, "", LibraryItemState::ready));
        }
    } catch (const support::Error& error) {
        return fail("library: " + error.description());
    }

    // The coordinator gets the same default document roots that discoverOnce searches, where both
    // are given the same HOME.
    vaderuzuze::InboxCoordinator coordinator(store, ArchiveDestinationDiscovery::defaultDocumentRoots(home),
                                             ownCompressionNamespace());
    // The reload comes first, so that the pass has the stored items to work on, and stays outside
    // the measured time.
    if (!waitForTask(coordinator.reload(std::nullopt), "reload: ")) return 1;
    const auto start = Clock::now();
    if (!waitForTask(coordinator.discoverSavedArchiveDestinations(), "discover: ")) return 1;
    const double seconds = secondsSince(start);

    int proposed = 0;
    // Counted from the coordinator's items after the pass: an item adds 1 when it has a
    // destination directory, otherwise 0.
    for (const auto& item : coordinator.items()) proposed += item.destinationDirectory ? 1 : 0;
    support::Json out = support::Json::object();
    // Taken from the coordinator rather than from count, so the output shows how many items it
    // really holds.
    out["items"] = coordinator.items().size();
    out["proposed"] = proposed;
    out["status"] = coordinator.status();
    out["seconds"] = seconds;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace

int discoverCommand(std::span<char* const> arguments) {
    // The size is tested first, so arguments[0] is not touched when the span is empty. Excluding
    // "--pass" here sends an incomplete "--pass HOME DATA" to the usage text instead of treating
    // "--pass" as HOME.
    if (arguments.size() == 3 && std::string_view(arguments[0]) != "--pass")
        return discoverOnce(pathArgument(arguments[0]), arguments[1], arguments[2]);
    if (arguments.size() == 4 && std::string_view(arguments[0]) == "--pass") {
        const std::string_view text = arguments[3];
        int count = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), count);
        // The whole text must be a number of at least 1: "12x" stops at the x, "0" and "-3" parse
        // but are too small, and a value too large for int sets parsed.ec.
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || count < 1) return fail(kUsage);
        return discoverPass(pathArgument(arguments[1]), pathArgument(arguments[2]), count);
    }
    return fail(kUsage);
}

}  // namespace vzdev
