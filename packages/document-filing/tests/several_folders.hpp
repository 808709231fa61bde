#pragma once
// A document in an inbox, planned for filing into two or three folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filing_fixture.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"

namespace filing_test {

using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingStep;
using support::UUID;

inline const support::testing::RandomDocument kSeveralFoldersDocument(300000, 11);

// A document filed as copies into the folders "A", "B", ... and, when
// `move` is set, moved into the last of them.
struct SeveralFolders {
    FilingFixture f;
    std::string source, sourceIdentity;
    std::vector<std::string> folders, destinations;
    std::optional<FilingPlan> plan;

    explicit SeveralFolders(int count, bool move, const std::string& document = kSeveralFoldersDocument()) {
        f.makeFolder("inbox");
        source = f.write("inbox/doc.pdf", document);
        // Arrived a while before it is filed, as a document in an inbox
        // does: a file written at its name later reads as written later,
        // however coarse the file system's clock.
        const struct timespec arrived[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        if (::utimensat(AT_FDCWD, source.c_str(), arrived, 0) != 0) throw std::runtime_error("cannot date " + source);
        sourceIdentity = statIdentity(source);
        std::vector<support::FileURL> copies;
        std::optional<support::FileURL> moved;
        for (int index = 0; index < count; ++index) {
            folders.push_back(f.makeFolder(std::string(1, static_cast<char>('A' + index))));
            destinations.push_back(folders.back() + "/Rechnung.pdf");
            if (move && index + 1 == count)
                moved = url(destinations.back());
            else
                copies.push_back(url(destinations.back()));
        }
        plan.emplace(UUID::random(), url(source), copies, moved);
    }

    // Files the plan and stops it, as a crash would, once its first step
    // is prepared.
    document_filing::FilingResult executeStoppedOncePrepared() {
        f.filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
            if (point.kind == document_filing::FilingCrashPoint::Kind::afterPrepared)
                throw std::runtime_error("killed");
        };
        document_filing::FilingResult result = f.filer.execute(*plan);
        f.filer.crashInjector = nullptr;
        return result;
    }

    const UUID& id() const { return plan->id(); }
    std::vector<FilingStep> steps() const { return f.journal->storedSteps(id()); }
    FilingStep step(int ordinal) const { return steps().at(static_cast<std::size_t>(ordinal)); }

    // Undoes the operation with nothing else happening, and answers the
    // number (counted from 1) of the call through the system-call seam
    // that unlinks the last of our files holding the filed bytes (an undo
    // quarantine or a cleanup quarantine); 0 where none does.
    std::size_t undoCallUnlinkingTheLastFiledFile() {
        const support::testing::ActionAtCall counting;
        {
            const support::ScopedSystemCalls scope(counting);
            f.filer.undo(id());
        }
        std::size_t last = 0;
        for (std::size_t index = 0; index < counting.calls().size(); ++index) {
            const auto& call = counting.calls()[index];
            if (call.name == "unlinkAt" &&
                (call.path.ends_with(".filing-undo") || call.path.ends_with(".filing-cleanup")))
                last = index + 1;
        }
        return last;
    }

    // Everything of ours is gone and the document is where it was.
    void expectReversed(const std::map<std::string, std::string>& foreign = {}) const {
        EXPECT_EQ(statIdentity(source), sourceIdentity);
        EXPECT_EQ(support::testing::sha256sumOf(source), plan->sourceFingerprint());
        for (const auto& folder : folders) {
            EXPECT_TRUE(filingSiblings(folder).empty()) << folder;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const auto kept = foreign.find(entry.path().string());
                ASSERT_NE(kept, foreign.end()) << "left behind: " << entry.path();
                EXPECT_EQ(support::testing::readFile(entry.path()), kept->second);
            }
        }
        EXPECT_EQ(f.journal->storedOperation(id())->state, FilingOperationState::undone);
    }
};

}  // namespace filing_test
