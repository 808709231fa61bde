// The process the kill matrix kills.
//
//   filing_crash_child LIBRARY-DIR SCENARIO count
//     Runs the scenario to its end and prints "writes N points K": how many
//     journal writes it made and how often it reached a crash point.
//   filing_crash_child LIBRARY-DIR SCENARIO before:N | after:N | point:K
//     Runs the scenario on the real library and dies by SIGKILL just before
//     or just after its N-th journal write, or at its K-th crash point.
//
// The parent has laid out the files (scenario_layout.hpp); the child opens
// the library below LIBRARY-DIR, as the application would.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing_testing/kill_after_journal_writes.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming_testing/kill_after_journal_writes.hpp"
#include "scenario_layout.hpp"

using namespace crash_safety;
using document_filing::DocumentFiler;
using document_filing::FilingCrashPoint;
using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using support::FileURL;

namespace {

// When the child dies. At most one of nthWrite and nthPoint is above zero; with both at zero the
// run goes to its end, which is how "count" works. beforeWrite matters only beside an nthWrite
// above zero.
struct Kill {
    int nthWrite = 0;  // 0: no write kills
    bool beforeWrite = false;
    int nthPoint = 0;  // 0: no crash point kills
};

// Takes the whole text as a decimal number of at least 1. from_chars stops at the first character
// it cannot use, so "3x" is caught by comparing end with the text's end, and a number too large
// for int by the error code. Zero is refused because Kill reads it as no kill.
std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// Splits at the first colon: "before:3" gives {3, true, 0} and "point:2" gives {0, false, 2}. An
// unknown word, a missing colon or a bad number gives nullopt, which main answers with the usage
// text.
std::optional<Kill> parseKill(std::string_view text) {
    if (text == "count") return Kill{};
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view what = text.substr(0, colon);
    const auto n = number(text.substr(colon + 1));
    if (!n) return std::nullopt;
    if (what == "before") return Kill{*n, true, 0};
    if (what == "after") return Kill{*n, false, 0};
    if (what == "point") return Kill{0, false, *n};
    return std::nullopt;
}

void report(int writes, int points) {
    // The longest line fits: 7 + 8 characters of words, two ints of at most 11 characters each and
    // the newline make 37. The copy of the words checks no bounds, so longer words may need a
    // larger buffer.
    char buffer[64];
    char* end = buffer;
    const auto put = [&](std::string_view word, int value) {
        end = std::copy(word.begin(), word.end(), end);
        end = std::to_chars(end, buffer + sizeof buffer, value).ptr;
    };
    put("writes ", writes);
    put(" points ", points);
    *end++ = '\n';
    std::fwrite(buffer, 1, static_cast<std::size_t>(end - buffer), stdout);
}

FilingPlan planFor(const Layout& layout) {
    // Each call draws a new operation id, so the caller must keep one plan for both the filing and
    // its undo.
    return FilingPlan(support::UUID::random(), FileURL::fromPath(layout.document()),
                      {FileURL::fromPath(layout.copy0()), FileURL::fromPath(layout.copy1())},
                      FileURL::fromPath(layout.moved()));
}

int runFiling(document_library::DocumentLibraryStore& store, const Layout& layout, std::string_view scenario,
              const Kill& kill) {
    auto library = std::make_shared<document_library::DocumentLibraryFilingJournal>(store);
    const FilingPlan plan = planFor(layout);
    // An undo needs a completed filing first. That one goes through the plain library journal,
    // outside the counting wrapper and the injector below, so N and K count from the start of the
    // undo.
    if (scenario == kUndo && DocumentFiler(library).execute(plan).state != FilingOperationState::completed)
        return 3;

    using Dying = document_filing::testing::KillAfterJournalWrites;
    auto dying = std::make_shared<Dying>(library, kill.nthWrite,
                                         kill.beforeWrite ? Dying::Moment::beforeWrite : Dying::Moment::afterWrite);
    DocumentFiler filer(dying);
    int points = 0, prepared = 0;
    filer.crashInjector = [&](const FilingCrashPoint& point) {
        ++points;
        // Only afterPrepared points raise prepared, and the second one puts the foreign file at
        // copy1's path. The temporary stream closes at the end of its statement, so the file is
        // written before a kill at this same point.
        if (scenario == kExecuteWithConflict && point.kind == FilingCrashPoint::Kind::afterPrepared &&
            ++prepared == 2)
            std::ofstream(layout.copy1(), std::ios::binary) << kForeignContents;
        // points was raised above and so starts at 1: an nthPoint of 0 never matches, and a K
        // beyond the last point lets the run end and report.
        if (points == kill.nthPoint) std::raise(SIGKILL);
    };
    if (scenario == kUndo)
        filer.undo(plan.id());
    else
        filer.execute(plan);
    // Reached only when no kill struck. The state of the execute or undo is not looked at, so exit
    // code 0 tells that the run ended, not how.
    report(dying->writes(), points);
    return 0;
}

int runRenames(document_library::DocumentLibraryStore& store, const Layout& layout, std::string_view scenario,
               const Kill& kill) {
    using file_renaming::RenameExecutor;
    std::vector<file_renaming::RenameProposal> proposals;
    for (const auto& rename : kRenames)
        proposals.emplace_back(FileURL::fromPath(layout.renames() + "/" + rename.from), rename.to, true, "crash test");
    const auto operation = support::UUID::random();
    // The batch to be undone is applied on the store's own journal, so its writes are not counted.
    // The id is kept because undo finds the batch by it.
    if (scenario == kRenameUndo)
        for (const auto& result : RenameExecutor::apply(proposals, &store.journal(), operation))
            if (!result.didSucceed()) return 3;

    using Dying = file_renaming::testing::KillAfterJournalWrites;
    Dying dying(store.journal(), kill.nthWrite,
                kill.beforeWrite ? Dying::Moment::beforeWrite : Dying::Moment::afterWrite);
    if (scenario == kRenameUndo)
        RenameExecutor::undo(operation, dying);
    else
        RenameExecutor::apply(proposals, &dying, support::UUID::random());
    // No crash injector is set for renames, so the points are reported as 0 and point:K kills
    // nothing here.
    report(dying.writes(), 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Kill> kill = argc == 4 ? parseKill(argv[3]) : std::nullopt;
    const std::string_view scenario = argc == 4 ? argv[2] : "";
    const bool filing = scenario == kExecute || scenario == kExecuteWithConflict || scenario == kUndo;
    const bool renaming = scenario == kRenameBatch || scenario == kRenameUndo;
    if (!kill || !(filing || renaming)) {
        std::fputs("usage: filing_crash_child LIBRARY-DIR execute|execute-conflict|undo|rename|rename-undo "
                   "count|before:N|after:N|point:K\n",
                   stderr);
        return 2;
    }
    // Exit codes tell the endings apart: 2 for bad arguments, 3 for a preparing step that failed,
    // 4 for an exception.
    try {
        const Layout layout{argv[1]};
        document_library::DocumentLibraryStore store(FileURL::fromPath(layout.library()));
        return filing ? runFiling(store, layout, scenario, *kill) : runRenames(store, layout, scenario, *kill);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "filing_crash_child: %s\n", error.what());
        return 4;
    }
}
