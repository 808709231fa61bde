// vzdev library: drives the document library store on a real database, for
// benchmarks and for looking at what it writes.
//
//   vzdev library save-items DATABASE COUNT     saves COUNT new items, one
//                                               transaction each
//   vzdev library load-items DATABASE           reads every item
//   vzdev library journal-steps DATABASE COUNT  journals one operation with
//                                               COUNT steps as the engine does
//   vzdev library seed-reload DATABASE ITEMS FILED RENAMED
//                                               ITEMS items, of which FILED
//                                               name a completed filing and
//                                               RENAMED a completed rename,
//                                               as a reload finds them after
//                                               a while of use
#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <optional>

#include "commands.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

constexpr std::string_view kUsage =
    "usage: vzdev library save-items DATABASE COUNT | load-items DATABASE | journal-steps DATABASE COUNT | "
    "seed-reload DATABASE ITEMS FILED RENAMED";

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes of the system time do not distort a measurement.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Accepts a whole non-negative number and nothing after it: "10" gives 10, while "10x", "-1", an
// empty text and a number too large for long long give nullopt. Zero is allowed, which is why the
// callers guard their divisions.
std::optional<long long> parseCount(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// An item as a scan leaves it after reading: a proposal, a fingerprint and
// an analysis key, so the payload has its usual size.
document_library::LibraryItem benchmarkItem(long long index) {
    using namespace document_library;
    // The index makes the file name and the identity text differ between items: index 7 gives
    // "Rechnung 7.pdf" and 66305:1000007, in the item and in its fingerprint alike. The UUIDs are
    // random, so two runs with the same COUNT do not produce the same items.
    const std::string name = "Rechnung " + std::to_string(index) + ".pdf";
    return LibraryItem(support::UUID::random(), std::nullopt,
                       support::FileURL::fromPath("/home/user/Dokumente/Eingang/" + name),
                       "66305:" + std::to_string(1000000 + index) + ":48213:1717171717.123456",
                       file_renaming::RenameFingerprint{48213, std::string(64, 'd'), "66305:" + std::to_string(1000000 + index)},
                       "2024-03-01 - Stadtwerke.pdf", std::nullopt, "Vorschlag bereit", LibraryItemState::ready,
                       std::nullopt, std::nullopt,
                       LibraryFilingProposal({support::FileURL::fromPath("/home/user/Dokumente/Archiv/2024/", true)},
                                             true, false, support::UUID::random(), "Stadtwerke", "Privat", false),
                       AnalysisCacheKey{std::string(64, 'd') + ":48213", "codex-app-server", "gpt-5.6-luna",
                                        "invoice-facts-v1", "document-facts-only",
                                        support::UUID::random().text() + ":legacy-consent"});
}

int saveItems(const std::string& database, long long count) {
    document_library::DocumentLibraryStore store(pathArgument(database));
    // Started after the store is open, so the time covers making and saving the items but not
    // opening the database.
    const auto start = Clock::now();
    for (long long i = 0; i < count; ++i) store.saveItem(benchmarkItem(i));
    const double seconds = secondsSince(start);
    support::Json out = support::Json::object();
    out["saved"] = count;
    out["seconds"] = seconds;
    // A COUNT of 0 reports 0.0 rather than dividing by zero. With 200 items in 5 seconds it is
    // 0.025.
    out["secondsPerItem"] = count > 0 ? seconds / static_cast<double>(count) : 0.0;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

int loadItems(const std::string& database) {
    // Started before the store is opened, unlike in saveItems, so seconds includes opening the
    // database as well as the first read.
    const auto start = Clock::now();
    document_library::DocumentLibraryStore store(pathArgument(database));
    const auto items = store.items();
    const double seconds = secondsSince(start);
    // A reload of the same store with nothing changed: what every scan pass
    // over a settled library pays.
    const auto again = Clock::now();
    // Uses the same store object, so whatever it keeps from the first read can count here; a new
    // one would measure another first load.
    const auto reloaded = store.items();
    support::Json out = support::Json::object();
    out["items"] = items.size();
    out["seconds"] = seconds;
    out["reloadSeconds"] = secondsSince(again);
    out["reloadedItems"] = reloaded.size();
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

// Per step what the forward pass writes: the step's intent, its prepared
// evidence, its completion, and the operation's progress.
int journalSteps(const std::string& database, long long count) {
    namespace engine = document_filing;
    document_library::DocumentLibraryStore store(pathArgument(database));
    document_library::DocumentLibraryFilingJournal journal(store);
    engine::FilingOperation operation(support::UUID::random(),
                                      support::FileURL::fromPath("/home/user/Dokumente/Eingang/a.pdf"),
                                      std::string(64, 'a'), count, engine::FilingOperationState::pending,
                                      std::nullopt);
    double seconds = 0;
    // All writes happen under one exclusive access. The clock starts inside it and after the
    // operation's own append, so neither the wait for access nor that one write counts towards the
    // steps.
    journal.withExclusiveAccess([&] {
        journal.append(operation);
        const auto start = Clock::now();
        // Each round makes four journal writes: one append and two updates for the step, one
        // update for the operation. A COUNT of 10 therefore times 40 writes.
        for (long long i = 0; i < count; ++i) {
            engine::FilingStep step(support::UUID::random(), operation.id, i, engine::FilingStepKind::copy,
                                    operation.sourceURL,
                                    support::FileURL::fromPath("/home/user/Dokumente/Archiv/" + std::to_string(i) +
                                                               "/a.pdf"),
                                    operation.sourceFingerprint, engine::FilingStepState::intentRecorded);
            step.ownershipToken = support::UUID::random();
            // The order follows the states: the intent is recorded before the step names any
            // prepared file, and the prepared evidence before the completion. Merging these writes
            // would leave out part of the cost being measured.
            journal.append(step);
            step.state = engine::FilingStepState::prepared;
            step.preparedURL = support::FileURL::fromPath("/home/user/Dokumente/Archiv/" + std::to_string(i) +
                                                          "/.a.pdf." + step.id.text() + ".filing-staged");
            step.preparedFingerprint = operation.sourceFingerprint;
            // The index is part of the identity, so every step has its own: step 3 gets
            // 66305:2000003.
            step.preparedFileIdentity = "66305:" + std::to_string(2000000 + i);
            journal.update(step);
            step.state = engine::FilingStepState::completed;
            // The published identity equals the prepared one, and the observed fingerprint equals
            // the source's, so the completed record agrees with its evidence.
            step.publishedFileIdentity = step.preparedFileIdentity;
            step.observedFingerprint = operation.sourceFingerprint;
            journal.update(step);
            operation.state = engine::FilingOperationState::running;
            // Written every round even though the state changes only in the first; the repeated
            // write is part of the cost per step.
            journal.update(operation);
        }
        seconds = secondsSince(start);
    });
    support::Json out = support::Json::object();
    out["steps"] = count;
    out["seconds"] = seconds;
    out["secondsPerStep"] = count > 0 ? seconds / static_cast<double>(count) : 0.0;
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

// The filed items first, then the renamed ones, then plain ready items.
// Each filing and rename is one stored operation or journal entry; nothing
// exists on disk, which a reload of settled operations never looks at.
int seedReload(const std::string& database, long long itemCount, long long filed, long long renamed) {
    using namespace document_library;
    // The two groups lie one after the other, so together they must fit into the items. With 100
    // 30 20, items 0 to 29 are filed, 30 to 49 renamed and 50 to 99 stay ready.
    if (filed + renamed > itemCount) return fail(kUsage);
    DocumentLibraryStore store(pathArgument(database));
    const auto start = Clock::now();
    for (long long i = 0; i < itemCount; ++i) {
        LibraryItem item = benchmarkItem(i);
        if (i < filed) {
            const support::Date now = support::Date::now();
            const auto archived = support::FileURL::fromPath("/home/user/Dokumente/Archiv/2024/" +
                                                             item.sourceURL.lastPathComponent());
            const support::UUID operation = support::UUID::random();
            // Stored before the item that names it, so an item in the database does not point to
            // an operation that is not there yet.
            store.saveFilingOperation(FilingOperation(operation, "document-filing", FilingOperationState::completed,
                                                      item.sourceURL, std::string(64, 'd'), false, 1, now, now,
                                                      std::nullopt));
            item.operationID = operation;
            item.state = LibraryItemState::completed;
            item.reason = "Abgelegt: " + archived.path();
        } else if (i < filed + renamed) {
            const support::UUID operation = support::UUID::random();
            // The index keeps the new names apart, since all of these files share one folder and
            // one base name.
            const auto renamedURL = item.sourceURL.deletingLastPathComponent().appendingPathComponent(
                "2024-03-01 - Stadtwerke " + std::to_string(i) + ".pdf");
            // Takes the fingerprint that benchmarkItem always sets, so the dereference holds; an
            // item without one would break it.
            store.journal().append({support::UUID::random(), item.sourceURL, renamedURL, *item.fingerprint,
                                    file_renaming::RenameJournalState::completed, support::Date::now(),
                                    operation});
            // The same id as in the journal entry ties item and rename together.
            item.operationID = operation;
            item.state = LibraryItemState::completed;
            item.reason = "Ausgef\u00FChrt: " + renamedURL.path();
        }
        // Each item is written once, after its state and operation are final.
        store.saveItem(item);
    }
    support::Json out = support::Json::object();
    out["items"] = itemCount;
    out["filed"] = filed;
    out["renamed"] = renamed;
    out["seconds"] = secondsSince(start);
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace

int libraryCommand(std::span<char* const> arguments) {
    // The action and the database are needed by every form, so both can be read below without
    // further checks.
    if (arguments.size() < 2) return fail(kUsage);
    const std::string_view action = arguments[0];
    const std::string database = arguments[1];
    try {
        if (action == "load-items" && arguments.size() == 2) return loadItems(database);
        if ((action == "save-items" || action == "journal-steps") && arguments.size() == 3) {
            auto count = parseCount(arguments[2]);
            if (!count) return fail(kUsage);
            return action == "save-items" ? saveItems(database, *count) : journalSteps(database, *count);
        }
        if (action == "seed-reload" && arguments.size() == 5) {
            const auto items = parseCount(arguments[2]);
            const auto filed = parseCount(arguments[3]);
            const auto renamed = parseCount(arguments[4]);
            if (!items || !filed || !renamed) return fail(kUsage);
            return seedReload(database, *items, *filed, *renamed);
        }
    } catch (const support::Error& error) {
        return fail(error.description());
    }
    // Reached for an unknown action and for a known one with the wrong number of arguments.
    return fail(kUsage);
}

}  // namespace vzdev
