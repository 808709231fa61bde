// A failure of the journal (the library's database) while a filing runs its
// steps is the library's, not the filing's: nothing is recorded against a
// step for it, whatever the failed write left, and once the journal takes
// writes again the next pass ends what the journal holds. A write may fail
// before it lands or after (its commit stood, the sync after it failed).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_filing/filing_error.hpp"
#include "filing_fixture.hpp"
#include "support/error.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;

namespace {

const support::testing::RandomDocument kFiledDocument(90000, 7);

// The fixture's journal, whose write `failing` (counted from 1 over the
// appends and updates; 0 for none) fails once with an I/O error: before it
// takes effect, or after, as a commit whose sync failed is reported.
class OnceFailingWrites final : public FilingJournal {
public:
    explicit OnceFailingWrites(std::shared_ptr<FilingJournal> inner) : inner_(std::move(inner)) {}

    int failing = 0;
    bool landing = false;
    int writes() const { return writes_; }

    void withExclusiveAccess(const std::function<void()>& body) override { inner_->withExclusiveAccess(body); }
    void append(const FilingOperation& operation) override {
        write([&] { inner_->append(operation); });
    }
    void update(const FilingOperation& operation) override {
        write([&] { inner_->update(operation); });
    }
    std::optional<FilingOperation> operation(const UUID& id) override { return inner_->operation(id); }
    void append(const FilingStep& step) override {
        write([&] { inner_->append(step); });
    }
    void update(const FilingStep& step) override {
        write([&] { inner_->update(step); });
    }
    std::vector<FilingStep> steps(const UUID& operationID) override { return inner_->steps(operationID); }

private:
    void write(const std::function<void()>& body) {
        const bool fails = ++writes_ == failing;
        if (fails && !landing) throw support::posixError(EIO);
        body();
        if (fails) throw support::posixError(EIO);
    }

    std::shared_ptr<FilingJournal> inner_;
    int writes_ = 0;
};

// A filing of the document into the copy folders and its move into B.
struct LibraryFailureFiling {
    FilingFixture f;
    std::shared_ptr<OnceFailingWrites> faulty = std::make_shared<OnceFailingWrites>(f.journal);
    DocumentFiler filer{faulty};
    std::vector<std::string> folders;
    std::string source = f.write("doc.pdf", kFiledDocument());
    std::optional<FilingPlan> plan;

    explicit LibraryFailureFiling(const std::vector<std::string>& copies) {
        std::vector<FileURL> destinations;
        for (const std::string& folder : copies) {
            destinations.push_back(url(f.makeFolder(folder) + "/x.pdf"));
            folders.push_back(folder);
        }
        folders.push_back("B");
        plan.emplace(UUID::random(), url(source), destinations, url(f.makeFolder("B") + "/x.pdf"));
    }

    const UUID& id() const { return plan->id(); }

    void expectFiledWhole() const {
        EXPECT_EQ(f.journal->storedOperation(id())->state, FilingOperationState::completed);
        for (const std::string& folder : folders)
            EXPECT_EQ(support::testing::readFile(f.path(folder + "/x.pdf")), kFiledDocument()) << folder;
        EXPECT_FALSE(exists(source));
        for (const std::string& folder : folders) EXPECT_TRUE(filingSiblings(f.path(folder)).empty()) << folder;
    }

    void expectUndoneWhole() const {
        EXPECT_EQ(support::testing::readFile(source), kFiledDocument());
        for (const std::string& folder : folders) {
            EXPECT_FALSE(exists(f.path(folder + "/x.pdf"))) << folder;
            EXPECT_TRUE(filingSiblings(f.path(folder)).empty()) << folder;
        }
    }

    // No step recorded failed or blocked: the library's failure is not the
    // step's.
    void expectNoStepStopped() const {
        for (const FilingStep& step : f.journal->storedSteps(id())) {
            EXPECT_NE(step.state, FilingStepState::failed) << step.ordinal << " " << step.failure.value_or("");
            EXPECT_NE(step.state, FilingStepState::blocked) << step.ordinal << " " << step.failure.value_or("");
        }
    }
};

const std::vector<std::vector<std::string>> kCopyFolders = {{"A"}, {"A", "C"}};

}  // namespace

// Each write of a filing failing once, before or after it landed: the
// answer is the journal's failure, no step is recorded stopped for it, and
// once the journal takes writes a reconcile finishes a filing the journal
// holds under way, while undo ends one whose first records the journal
// refused, the document whole either way.
TEST(LibraryFailure, AFilingStoppedByTheJournalIsFinishedByTheNextPass) {
    for (const auto& copies : kCopyFolders) {
        int points = 0;
        {
            LibraryFailureFiling whole(copies);
            ASSERT_EQ(whole.filer.execute(*whole.plan).state, FilingOperationState::completed);
            points = whole.faulty->writes();
        }
        ASSERT_GT(points, 5);
        for (const bool landing : {false, true})
            for (int at = 1; at <= points; ++at) {
                SCOPED_TRACE(std::to_string(copies.size() + 1) + " folders, write " + std::to_string(at) + " of " +
                             std::to_string(points) + (landing ? " landed and" : "") + " failing");
                LibraryFailureFiling filing(copies);
                filing.faulty->failing = at;
                filing.faulty->landing = landing;
                const FilingResult result = filing.filer.execute(*filing.plan);
                filing.faulty->failing = 0;

                const std::optional<FilingOperation> held = filing.f.journal->storedOperation(filing.id());
                if (result.state != FilingOperationState::completed) {
                    EXPECT_EQ(result.failure, support::errnoDescription(EIO));
                }
                filing.expectNoStepStopped();
                if (!held) {
                    EXPECT_EQ(support::testing::readFile(filing.source), kFiledDocument());
                    continue;
                }
                // Failed only where the journal refused a step's first
                // record: no step failed.
                if (held->state == FilingOperationState::pending || held->state == FilingOperationState::failed) {
                    EXPECT_EQ(filing.filer.undo(filing.id()).state, FilingOperationState::undone);
                    filing.expectUndoneWhole();
                    continue;
                }
                EXPECT_TRUE(held->state == FilingOperationState::running ||
                            held->state == FilingOperationState::completed)
                    << rawValue(held->state);
                EXPECT_EQ(filing.filer.reconcile(filing.id()).state, FilingOperationState::completed);
                filing.expectFiledWhole();
            }
    }
}

// A filing stopped after its first copy was published, reconciled with
// each write failing once after it landed: the staged copy a landed
// "prepared" record names may be gone with the failure, and the next
// reconcile makes it again instead of blocking the filing.
TEST(LibraryFailure, AReconcileWriteThatLandedThoughReportedFailedLeavesTheFilingToTheNext) {
    for (const auto& copies : kCopyFolders) {
        int points = 0;
        for (int at = 0; at <= points; ++at) {
            SCOPED_TRACE(std::to_string(copies.size() + 1) + " folders, write " + std::to_string(at) + " of " +
                         std::to_string(points) + " landed and failing");
            LibraryFailureFiling filing(copies);
            filing.filer.crashInjector = [](const FilingCrashPoint& point) {
                if (point.kind == FilingCrashPoint::Kind::afterPublished) throw FilingInjectedCrash();
            };
            ASSERT_EQ(filing.filer.execute(*filing.plan).state, FilingOperationState::failed);
            filing.filer.crashInjector = nullptr;
            const int before = filing.faulty->writes();

            filing.faulty->failing = at == 0 ? 0 : before + at;
            filing.faulty->landing = true;
            const FilingResult stopped = filing.filer.reconcile(filing.id());
            filing.faulty->failing = 0;
            if (at == 0) {
                EXPECT_EQ(stopped.state, FilingOperationState::completed);
                points = filing.faulty->writes() - before;
                filing.expectFiledWhole();
                continue;
            }
            filing.expectNoStepStopped();
            EXPECT_NE(filing.f.journal->storedOperation(filing.id())->state, FilingOperationState::blocked);
            EXPECT_EQ(filing.filer.reconcile(filing.id()).state, FilingOperationState::completed);
            filing.expectFiledWhole();
        }
        EXPECT_GT(points, 4);
    }
}

// A copy prepared on a stick that is away since (its folder renamed): the
// staged copy missing there proves nothing, so the step keeps naming it,
// and once the folder is back the filing ends from it.
TEST(LibraryFailure, APreparedCopyInAFolderThatIsAwayKeepsItsStagedCopy) {
    LibraryFailureFiling filing({"A", "C"});
    int prepared = 0;
    filing.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == FilingCrashPoint::Kind::afterPrepared && ++prepared == 2) throw FilingInjectedCrash();
    };
    ASSERT_EQ(filing.filer.execute(*filing.plan).state, FilingOperationState::failed);
    filing.filer.crashInjector = nullptr;
    std::filesystem::rename(filing.f.path("C"), filing.f.path("C away"));

    EXPECT_EQ(filing.filer.reconcile(filing.id()).state, FilingOperationState::blocked);
    const FilingStep copy = filing.f.journal->storedSteps(filing.id()).at(1);
    ASSERT_TRUE(copy.preparedURL);

    std::filesystem::rename(filing.f.path("C away"), filing.f.path("C"));
    EXPECT_EQ(filing.filer.undo(filing.id()).state, FilingOperationState::undone);
    filing.expectUndoneWhole();
}

// A write that failed and took on its retry is behind the filing: a step
// that fails afterwards for its own cause (the document changed before
// the move) blocks the filing with that cause, not as the library's.
TEST(LibraryFailure, AStepsOwnFailureAfterARetriedWriteIsTheSteps) {
    LibraryFailureFiling filing({"A", "C"});
    filing.filer.crashInjector = [](const FilingCrashPoint& point) {
        if (point.kind == FilingCrashPoint::Kind::afterPublished) throw FilingInjectedCrash();
    };
    ASSERT_EQ(filing.filer.execute(*filing.plan).state, FilingOperationState::failed);
    filing.filer.crashInjector = nullptr;

    bool refused = false;
    filing.f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
        if (refused || !record.step || record.step->ordinal != 1 || record.step->state != FilingStepState::completed)
            return;
        refused = true;
        // The user's editor appends to the PDF meanwhile.
        std::ofstream(filing.source, std::ios::app) << "%% saved again\n";
        throw support::posixError(EIO);
    });
    const FilingResult result = filing.filer.reconcile(filing.id());
    filing.f.journal->setFaultInjector(nullptr);
    ASSERT_TRUE(refused);

    const std::string changed = FilingError::sourceChanged(url(filing.source)).description();
    EXPECT_EQ(result.state, FilingOperationState::blocked);
    EXPECT_EQ(result.failure, changed);
    EXPECT_EQ(filing.f.journal->storedOperation(filing.id())->state, FilingOperationState::blocked);
    const std::vector<FilingStep> steps = filing.f.journal->storedSteps(filing.id());
    EXPECT_EQ(steps.at(1).state, FilingStepState::completed);
    EXPECT_EQ(steps.at(2).state, FilingStepState::blocked);
    EXPECT_EQ(steps.at(2).failure, changed);
    EXPECT_TRUE(exists(filing.source));
}
