// vzdev scan: the application's own inbox coordinator, run without windows
// on a Qt event loop, over a library in DATA (created when missing). It adds
// the given folders as watched folders (once: a second run finds them),
// runs one full scan pass and prints the status line, the folder notes and
// the items with their proposals. A pass that stops with an error ends the
// command with it.
//
//   vzdev scan --data DIR --inbox DIR [--inbox DIR]... [--archive DIR]...
//              [--until-settled | --watch SECONDS] [--discover] [--consent]
//              [--allow-mutations]
//
// --allow-mutations lets the folders this run adds allow changes to their
// files (a move out of them when filing); a folder an earlier run stored
// stays as it is.
//
// --until-settled runs passes one after the other until a pass leaves
// nothing for later, waiting the settle time only while files still settle,
// so that every settled file becomes an item. A file that cannot be read
// ends as a waiting "Nicht gelesen: ..." item and does not keep it running;
// a file dated up to a minute ahead of the clock keeps it running until
// two seconds past that time, one dated further ahead settles as any other.
//
// --watch SECONDS starts watching as the application does (observer, wake
// signal, watch timer, first full pass), watches for that many seconds and
// stops; an operation still running then is let finish before the items are
// printed.
//
// --discover searches the archive folders under $HOME's document folders
// for a destination, as the application does; without it no folder on disk
// is searched.
//
// --consent: the folders this run adds consent to the AI analysis (a new
// consent revision each, as the settings screen gives one); a folder an
// earlier run added stays as it is.
//
// Crash runs: VZDEV_SCAN_KILL_AT=STEP:N kills the process with SIGKILL at
// the N-th (from 1) occurrence of STEP, one of baselineItemWritten,
// waitingItemWritten, intakeRead (after the intake read the file, before
// its item is written) and intakeItemWritten.
#include <QCoreApplication>
#include <QDir>

#include <QCoroTask>

#include <charconv>
#include <chrono>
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
#include "coordinator/archive/archive_destination_discovery.hpp"
#include "coordinator/operations/cancellable_sleep.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "document_library/filing_proposal_text.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using vaderuzuze::InboxCoordinator;

constexpr std::string_view kUsage =
    "usage: vzdev scan --data DIR --inbox DIR [--inbox DIR]... [--archive DIR]... "
    "[--until-settled | --watch SECONDS] [--discover] [--consent] [--allow-mutations]";

// A little over the settle time, so that the next pass's clock reading is
// surely two seconds past the previous one's.
constexpr std::chrono::milliseconds kSettleWait{2100};

struct Folder {
    std::string path;
    LibraryRootRole role;
};

struct Options {
    std::string data;
    std::vector<Folder> folders;
    bool untilSettled = false;
    bool allowMutations = false;
    std::optional<int> watchSeconds;
    bool discover = false;
    bool consent = false;
};

std::optional<int> positiveNumber(std::string_view text) {
    int value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

std::optional<Options> parse(std::span<char* const> arguments) {
    Options options;
    bool hasInbox = false;
    const bool read =
        readOptions(arguments, {"--until-settled", "--discover", "--consent", "--allow-mutations"}, [&](std::string_view name, const std::string& value) {
            if (name == "--until-settled") {
                options.untilSettled = true;
            } else if (name == "--discover") {
                options.discover = true;
            } else if (name == "--consent") {
                options.consent = true;
            } else if (name == "--allow-mutations") {
                options.allowMutations = true;
            } else if (name == "--data") {
                options.data = value;
            } else if (name == "--inbox") {
                options.folders.push_back({value, LibraryRootRole::inbox});
                hasInbox = true;
            } else if (name == "--archive") {
                options.folders.push_back({value, LibraryRootRole::archive});
            } else if (name == "--watch") {
                options.watchSeconds = positiveNumber(value);
                return options.watchSeconds.has_value();
            } else {
                return false;
            }
            return true;
        });
    if (!read || options.data.empty() || !hasInbox) return std::nullopt;
    if (options.untilSettled && options.watchSeconds) return std::nullopt;
    return options;
}

// The folders as the settings screen adds them: watched, nothing else
// allowed. A folder watched already (by an earlier run) stays as it is.
void addFolders(document_library::DocumentLibraryStore& store, const std::vector<Folder>& folders, bool consent,
                bool allowMutations) {
    const auto roots = store.roots();
    for (const auto& folder : folders) {
        const auto url = support::FileURL::fromPath(pathArgument(folder.path).path(), true);
        bool known = false;
        for (const auto& root : roots) known = known || root.url == url;
        if (known) continue;
        LibraryRoot root(support::UUID::random(), url, folder.role, true, allowMutations);
        if (consent) {
            root.cloudAnalysisConsent = true;
            root.cloudConsentRevision = support::UUID::random().text();
        }
        store.saveRoot(root);
    }
}

std::optional<InboxCoordinator::ScanStep> stepNamed(std::string_view name) {
    using Step = InboxCoordinator::ScanStep;
    if (name == "baselineItemWritten") return Step::baselineItemWritten;
    if (name == "waitingItemWritten") return Step::waitingItemWritten;
    if (name == "intakeRead") return Step::intakeRead;
    if (name == "intakeItemWritten") return Step::intakeItemWritten;
    return std::nullopt;
}

// false when the variable is set but not understood.
bool installKillPoint(InboxCoordinator& coordinator) {
    return installKillSetting([&](std::string_view name, long long occurrence) {
        const auto step = stepNamed(name);
        if (!step) return false;
        coordinator.setScanStepHook([step = *step, kill = killAtOccurrence(occurrence)](InboxCoordinator::ScanStep reached) {
            if (reached == step) kill();
        });
        return true;
    });
}

QCoro::Task<> runPasses(InboxCoordinator& coordinator, bool untilSettled) {
    co_await coordinator.refresh(support::Date::now(), true);
    while (untilSettled && coordinator.lastPassLeftovers().any()) {
        // Files held back only by the limit per pass have settled already.
        if (coordinator.lastPassLeftovers().unsettled) {
            auto waiting = vaderuzuze::sleepUnlessCancelled(kSettleWait, {});
            co_await waiting;
        }
        co_await coordinator.refresh(support::Date::now(), false);
    }
}

QCoro::Task<> watchFor(InboxCoordinator& coordinator, std::chrono::seconds duration) {
    co_await coordinator.start();
    auto watching = vaderuzuze::sleepUnlessCancelled(duration, {});
    co_await watching;
    coordinator.stop();
    while (coordinator.busy()) {
        auto finishing = vaderuzuze::sleepUnlessCancelled(std::chrono::milliseconds(50), {});
        co_await finishing;
    }
}

// The items as a JSON array, written straight into the text as encodeJson
// would code the same values: a Json tree of a large library's items took
// longer than the pass itself.
void appendItems(std::string& out, const InboxCoordinator& coordinator) {
    const auto member = [&out](std::string_view key) {
        out += '"';
        out += key;
        out += "\":";
    };
    const auto optionalString = [&out](const std::optional<std::string>& value) {
        if (value)
            support::appendJsonString(out, *value);
        else
            out += "null";
    };
    out += '[';
    bool first = true;
    for (const auto& item : coordinator.items()) {
        out += first ? "{" : ",{";
        first = false;
        member("sourcePath");
        support::appendJsonString(out, item.sourceURL.path());
        out += ',';
        member("state");
        support::appendJsonString(out, document_library::rawValue(item.state));
        out += ',';
        member("reason");
        support::appendJsonString(out, item.reason);
        out += ',';
        member("proposedName");
        support::appendJsonString(out, item.proposedName);
        out += ',';
        member("fingerprint");
        optionalString(item.fingerprint ? std::optional(item.fingerprint->digest) : std::nullopt);
        out += ',';
        member("filingProposal");
        if (item.filingProposal)
            document_library::appendFilingProposalJson(out, *item.filingProposal);
        else
            out += "null";
        out += ',';
        member("destinationDirectory");
        optionalString(item.destinationDirectory ? std::optional(item.destinationDirectory->absoluteString())
                                                 : std::nullopt);
        out += '}';
    }
    out += ']';
}

}  // namespace

int scanCommand(std::span<char* const> arguments) {
    const auto options = parse(arguments);
    if (!options) return fail(kUsage);

    HeadlessApplication application;

    std::shared_ptr<document_library::DocumentLibraryStore> store;
    try {
        store = std::make_shared<document_library::DocumentLibraryStore>(
            libraryInDataFolder(options->data));
        addFolders(*store, options->folders, options->consent, options->allowMutations);
    } catch (const support::Error& error) {
        return fail("library: " + error.description());
    } catch (const std::exception& error) {
        return fail(std::string("library: ") + error.what());
    }

    std::vector<support::FileURL> discoveryRoots;
    if (options->discover)
        discoveryRoots = vaderuzuze::ArchiveDestinationDiscovery::defaultDocumentRoots(
            support::FileURL::fromPath(QDir::homePath().toStdString(), true));
    InboxCoordinator coordinator(store, discoveryRoots, ownCompressionNamespace());
    if (!installKillPoint(coordinator)) return fail("VZDEV_SCAN_KILL_AT: expected STEP:N");
    if (options->watchSeconds) {
        if (!waitForTask(watchFor(coordinator, std::chrono::seconds(*options->watchSeconds)), "scan: ")) return 1;
        // The stopped timer and follow-up end in the next turn of the loop.
        QCoreApplication::sendPostedEvents();
    } else {
        if (!waitForTask(runPasses(coordinator, options->untilSettled), "scan: ")) return 1;
    }
    // A pass that could not run to its end says why in the status line.
    const std::string stopped = "Pr\u00FCfung angehalten: ";
    if (coordinator.status().rfind(stopped, 0) == 0) return fail(coordinator.status());

    support::Json out = support::Json::object();
    out["status"] = coordinator.status();
    support::Json notes = support::Json::object();
    for (const auto& root : coordinator.roots()) {
        const auto note = coordinator.rootNotes().find(root.id);
        if (note != coordinator.rootNotes().end()) notes[root.url.path()] = note->second;
    }
    out["folderNotes"] = std::move(notes);
    // The items go in as the last member, written apart.
    std::string text = support::encodeJson(out);
    text.pop_back();
    text += ",\"items\":";
    appendItems(text, coordinator);
    text += "}\n";
    std::cout << text;
    return 0;
}

}  // namespace vzdev
