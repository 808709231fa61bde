// Reconcile of journalled operations in every stored state: it finishes what
// the evidence proves, blocks what it cannot, and answers settled ones as
// stored.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

const support::testing::RandomDocument kDocument(150000, 3);

// One stored operation, set up by each case, and what reconcile of it must
// answer.
struct StoredCase {
    UUID id;
    FilingOperationState expectedState;
    std::optional<std::string> expectedFailure;
    bool writesNothing = false;
    std::function<void()> check = [] {};
};

FilingStep intentStep(const UUID& operationID, std::int64_t ordinal, const std::string& source,
                      const std::string& destination) {
    FilingStep step(UUID::random(), operationID, ordinal, FilingStepKind::copy, url(source), url(destination),
                    support::testing::sha256sumOf(source), FilingStepState::intentRecorded);
    step.ownershipToken = UUID::random();
    return step;
}

std::string incomplete(const UUID& id) { return "Filing step " + id.text() + " could not be reconciled automatically"; }

}  // namespace

TEST(Reconcile, AnswersEveryStoredState) {
    struct Case {
        std::string name;
        std::function<StoredCase(FilingFixture&, const std::string& source, const std::string& out)> setUp;
    };
    const std::vector<Case> cases = {
        {"unknown id",
         [](FilingFixture&, const std::string&, const std::string&) {
             UUID id = UUID::random();
             return StoredCase{id, FilingOperationState::failed, "Filing operation " + id.text() + " was not found", true};
         }},
        {"blocked answers its stored failure",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             UUID id = UUID::random();
             f.journal->store(FilingOperation(id, url(source), "digest", 1, FilingOperationState::blocked, "why"));
             f.journal->store(intentStep(id, 0, source, out + "/x.pdf"));
             return StoredCase{id, FilingOperationState::blocked, "why", true};
         }},
        {"failed with its copy cleaned up",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             // A foreign file takes the destination between preparation and
             // publication; the failed copy's staged file is cleaned up.
             FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, std::nullopt);
             f.filer.crashInjector = [out](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPrepared) support::testing::writeFile(out + "/x.pdf", "foreign");
             };
             EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
             f.filer.crashInjector = nullptr;
             std::filesystem::remove(out + "/x.pdf");
             // Blocked on the step, which keeps the reason it failed for.
             const FilingStep failed = f.journal->storedSteps(plan.id())[0];
             EXPECT_TRUE(failed.failure);
             return StoredCase{plan.id(), FilingOperationState::blocked, failed.failure, false, [&f, out, failed] {
                              EXPECT_TRUE(std::filesystem::is_empty(out));
                              EXPECT_EQ(f.journal->storedSteps(failed.operationID)[0].failure, failed.failure);
                          }};
         }},
        {"pending with every step present",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             UUID id = UUID::random();
             f.journal->store(FilingOperation(id, url(source), kDocument(), 2, FilingOperationState::pending, {}));
             f.journal->store(intentStep(id, 0, source, out + "/x.pdf"));
             f.journal->store(intentStep(id, 1, source, out + "/y.pdf"));
             return StoredCase{id, FilingOperationState::blocked, incomplete(id), false, [&f, id, out] {
                              EXPECT_EQ(f.journal->storedOperation(id)->failure, incomplete(id));
                              EXPECT_TRUE(std::filesystem::is_empty(out));
                          }};
         }},
        {"fewer steps than journalled",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             UUID id = UUID::random();
             f.journal->store(FilingOperation(id, url(source), kDocument(), 2, FilingOperationState::running, {}));
             f.journal->store(intentStep(id, 0, source, out + "/x.pdf"));
             return StoredCase{id, FilingOperationState::blocked, incomplete(id), false,
                          [out] { EXPECT_TRUE(std::filesystem::is_empty(out)); }};
         }},
        {"completed whose output was deleted",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, std::nullopt);
             EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
             std::filesystem::remove(out + "/x.pdf");
             return StoredCase{plan.id(), FilingOperationState::completed, std::nullopt, true};
         }},
        {"running with its last rename unrecorded",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             auto identity = std::make_shared<std::string>();
             FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, url(out + "/m.pdf"));
             f.filer.crashInjector = [](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPublished) throw std::runtime_error("killed");
             };
             // The copy crashes after its rename; the second pass publishes
             // the move and crashes after that rename too.
             EXPECT_EQ(f.filer.execute(plan).failure, "Injected filing crash");
             EXPECT_EQ(f.filer.execute(plan).failure, "Injected filing crash");
             f.filer.crashInjector = nullptr;
             EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::running);
             *identity = statIdentity(out + "/m.pdf");
             return StoredCase{plan.id(), FilingOperationState::completed, std::nullopt, false, [&f, out, identity, id = plan.id()] {
                              EXPECT_EQ(statIdentity(out + "/m.pdf"), *identity);
                              for (const FilingStep& step : f.journal->storedSteps(id))
                                  EXPECT_EQ(step.state, FilingStepState::completed);
                              EXPECT_TRUE(filingSiblings(out).empty());
                          }};
         }},
        {"undoPending is handed to undo",
         [](FilingFixture& f, const std::string& source, const std::string& out) {
             FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, url(out + "/m.pdf"));
             EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
             FilingOperation operation = *f.journal->storedOperation(plan.id());
             operation.state = FilingOperationState::undoPending;
             f.journal->store(operation);
             return StoredCase{plan.id(), FilingOperationState::undone, std::nullopt, false, [out, source] {
                              EXPECT_TRUE(std::filesystem::is_empty(out));
                              EXPECT_EQ(support::testing::readFile(source), kDocument());
                          }};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string out = f.makeFolder("out");
        StoredCase setup = c.setUp(f, source, out);
        const int writes = f.journal->writeCount();
        const auto before = snapshot(f.folder.path());

        EXPECT_EQ(f.filer.reconcile(setup.id), (FilingResult{setup.id, setup.expectedState, setup.expectedFailure}));
        if (auto stored = f.journal->storedOperation(setup.id)) {
            EXPECT_EQ(stored->state, setup.expectedState);
        }
        if (setup.writesNothing) {
            EXPECT_EQ(f.journal->writeCount(), writes);
            EXPECT_EQ(snapshot(f.folder.path()), before);
        }
        setup.check();

        // Settled now: a second reconcile changes no record and no file.
        const auto settledOperation = f.journal->storedOperation(setup.id);
        const auto settledSteps = f.journal->storedSteps(setup.id);
        const auto settled = snapshot(f.folder.path());
        EXPECT_EQ(f.filer.reconcile(setup.id), (FilingResult{setup.id, setup.expectedState, setup.expectedFailure}));
        EXPECT_EQ(f.journal->storedOperation(setup.id), settledOperation);
        EXPECT_EQ(f.journal->storedSteps(setup.id), settledSteps);
        EXPECT_EQ(snapshot(f.folder.path()), settled);
    }
}

// A prepared copy whose staged file is gone is made again only where
// nothing of it is left: neither a file under its cleanup quarantine (a
// crash in the clean-up of a failed publication left it there), nor a
// record of undo evidence. Made again beside either, the filing would end
// with a second, hidden copy that no record names, or file again what an
// undo was taking away.
TEST(Reconcile, MakesALostPreparedCopyAgainOnlyWhereNothingOfItIsLeft) {
    struct Case {
        const char* name;
        // What is left of the prepared copy, once the filing stopped after
        // preparing it.
        std::function<void(FilingFixture&, const FilingStep&)> leave;
        // After the crash in the clean-up of a publication that met a
        // foreign file, which the user has removed since.
        bool crashInCleanup = false;
        bool madeAgain = false;
    };
    const std::vector<Case> cases = {
        {"its staged copy gone, nothing else left",
         [](FilingFixture&, const FilingStep& step) { std::filesystem::remove(step.preparedURL->path()); }, false,
         true},
        {"its staged copy in its cleanup quarantine", [](FilingFixture&, const FilingStep&) {}, true, false},
        // No record this engine writes names an undo quarantine for a copy
        // it never published; a journal written elsewhere may.
        {"its staged copy gone, its record naming an undo quarantine",
         [](FilingFixture& f, const FilingStep& step) {
             std::filesystem::remove(step.preparedURL->path());
             FilingStep recorded = step;
             recorded.undoQuarantineURL = undoQuarantineURL(step);
             f.journal->store(recorded);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string out = f.makeFolder("out");
        const std::string destination = out + "/x.pdf";
        const FilingPlan plan(UUID::random(), url(source), {url(destination)}, std::nullopt);
        f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (c.crashInCleanup) {
                if (point.kind == Kind::afterPrepared) support::testing::writeFile(destination, "foreign");
                if (point.kind == Kind::afterStagingCleanupQuarantine) throw std::runtime_error("killed");
            } else if (point.kind == Kind::afterPrepared) {
                throw std::runtime_error("killed");
            }
        };
        ASSERT_EQ(f.filer.execute(plan).failure, "Injected filing crash");
        f.filer.crashInjector = nullptr;
        const FilingStep prepared = f.journal->storedSteps(plan.id()).at(0);
        ASSERT_EQ(prepared.state, FilingStepState::prepared);
        if (c.crashInCleanup) std::filesystem::remove(destination);
        c.leave(f, prepared);
        const std::string quarantine = cleanupQuarantineURL(prepared).path();

        const FilingResult result = f.filer.reconcile(plan.id());
        if (c.madeAgain) {
            EXPECT_EQ(result.state, FilingOperationState::completed) << result.failure.value_or("");
            EXPECT_EQ(support::testing::readFile(destination), kDocument());
            EXPECT_TRUE(filingSiblings(out).empty());
            continue;
        }
        EXPECT_EQ(result.state, FilingOperationState::blocked);
        EXPECT_FALSE(exists(destination));
        EXPECT_EQ(f.journal->storedSteps(plan.id()).at(0).state, FilingStepState::blocked);
        if (c.crashInCleanup) {
            // Still the step's own, for undo to prove and remove.
            EXPECT_EQ(support::testing::readFile(quarantine), kDocument());
            EXPECT_EQ(statIdentity(quarantine), prepared.preparedFileIdentity);
            EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
            EXPECT_TRUE(std::filesystem::is_empty(out));
            EXPECT_EQ(support::testing::readFile(source), kDocument());
        }
    }
}

// Recovery never cleans up: a staged copy whose step never recorded it is
// left as evidence, and the operation blocks naming it.
TEST(Reconcile, BlocksOnAStagedCopyItNeverRecordedAndLeavesIt) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    UUID id = UUID::random();
    f.journal->store(FilingOperation(id, url(source), support::testing::sha256sumOf(source), 1,
                                     FilingOperationState::running, {}));
    FilingStep step = intentStep(id, 0, source, out + "/x.pdf");
    f.journal->store(step);
    const std::string staged = stagedCopyURL(step).path();
    support::testing::writeFile(staged, kDocument());

    const std::string message = "Destination already exists: " + staged;
    EXPECT_EQ(f.filer.reconcile(id), (FilingResult{id, FilingOperationState::blocked, message}));
    EXPECT_EQ(support::testing::readFile(staged), kDocument());
    EXPECT_FALSE(exists(out + "/x.pdf"));
    EXPECT_EQ(f.journal->storedSteps(id)[0].state, FilingStepState::blocked);
    EXPECT_EQ(f.journal->storedSteps(id)[0].failure, message);
}

namespace {

// A folder that refuses new files, as the kernel answers an ordinary user
// for a folder without write permission.
class RefusingFolder final : public support::SystemCalls {
public:
    explicit RefusingFolder(std::string folder) : prefix_(std::move(folder) + "/") {}
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        if ((flags & O_CREAT) != 0 && std::string_view(path).starts_with(prefix_)) {
            errno = EACCES;
            return -1;
        }
        return support::SystemCalls::openAt(folder, path, flags, mode);
    }

private:
    std::string prefix_;
};

}  // namespace

// A copy its folder refused fails and cleans up after itself, so once the
// folder takes files again reconcile cannot resume it and blocks on it.
// The step and the operation keep the refused write as their reason, for
// the history; only the result's cause is the reconcile's own.
TEST(Reconcile, KeepsTheFailureThatStoppedTheStep) {
    struct Case {
        const char* name;
        std::vector<std::string> copies;  // below the fixture's folder
        FilingOperationState filed;
        std::int64_t refused;  // the ordinal of the refused copy
    };
    const std::vector<Case> cases = {
        {"the only copy", {"refusing/x.pdf"}, FilingOperationState::failed, 0},
        {"the copy after one that was filed", {"out/x.pdf", "refusing/y.pdf"}, FilingOperationState::partial, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        f.makeFolder("out");
        const RefusingFolder refusing(f.makeFolder("refusing"));
        std::vector<FileURL> copies;
        for (const std::string& copy : c.copies) copies.push_back(url(f.path(copy)));
        const FilingPlan plan(UUID::random(), url(source), copies, std::nullopt);
        {
            const support::ScopedSystemCalls scope(refusing);
            ASSERT_EQ(f.filer.execute(plan).state, c.filed);
        }
        const auto refusedStep = [&] {
            for (const FilingStep& step : f.journal->storedSteps(plan.id()))
                if (step.ordinal == c.refused) return step;
            return FilingStep();
        };
        const UUID stepID = refusedStep().id;
        const std::string first = refusedStep().failure.value_or("");
        ASSERT_EQ(first, support::cocoaWriteError(EACCES).description());
        ASSERT_EQ(f.journal->storedOperation(plan.id())->failure, first);

        const FilingResult result = f.filer.reconcile(plan.id());
        EXPECT_EQ(result, (FilingResult{plan.id(), FilingOperationState::blocked, first}));
        ASSERT_TRUE(result.cause);
        try {
            std::rethrow_exception(result.cause);
        } catch (const FilingError& error) {
            EXPECT_EQ(error.errorCase(), FilingError::Case::incompleteStep);
            EXPECT_EQ(error.identifier(), stepID);
        } catch (...) {
            ADD_FAILURE() << "the cause is no filing error";
        }
        EXPECT_EQ(refusedStep().state, FilingStepState::blocked);
        EXPECT_EQ(refusedStep().failure, first);
        EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::blocked);
        EXPECT_EQ(f.journal->storedOperation(plan.id())->failure, first);

        // Settled for reconcile, and undo ends it with the reason kept.
        EXPECT_EQ(f.filer.reconcile(plan.id()), result);
        EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
        EXPECT_EQ(refusedStep().failure, first);
        EXPECT_EQ(support::testing::readFile(source), kDocument());
        EXPECT_TRUE(std::filesystem::is_empty(f.path("out")));
        EXPECT_TRUE(std::filesystem::is_empty(f.path("refusing")));
    }
}

namespace {

// A folder whose first rename into `place` fails as a failing disk fails it.
class RefusedRenameOnce final : public support::SystemCalls {
public:
    explicit RefusedRenameOnce(std::string place) : place_(std::move(place)) {}
    int renameNoReplace(const char* from, const char* to) const override {
        if (!refused_ && place_ == to) {
            refused_ = true;
            errno = EIO;
            return -1;
        }
        return support::SystemCalls::renameNoReplace(from, to);
    }

private:
    std::string place_;
    mutable bool refused_ = false;
};

bool writes(InMemoryFilingJournal::Call call) {
    using Call = InMemoryFilingJournal::Call;
    return call == Call::appendOperation || call == Call::updateOperation || call == Call::appendStep ||
           call == Call::updateStep;
}

// An operation as an interruption leaves it for reconcile, made in a fresh
// fixture, and whether a reconcile with a whole journal files it whole.
struct Interrupted {
    const char* name;
    std::function<UUID(FilingFixture&)> setUp;
    bool finishes;
};

// A filing of the document into `copies` (folders of the fixture) and its
// move into B, stopped by a crash right after its first copy was
// published: the journal holds it running.
UUID stoppedAfterTheFirstCopy(FilingFixture& f, const std::vector<std::string>& copies) {
    const std::string source = f.write("doc.pdf", kDocument());
    std::vector<FileURL> destinations;
    for (const std::string& folder : copies) destinations.push_back(url(f.makeFolder(folder) + "/x.pdf"));
    const FilingPlan plan(UUID::random(), url(source), destinations, url(f.makeFolder("B") + "/x.pdf"));
    f.filer.crashInjector = [](const FilingCrashPoint& point) {
        if (point.kind == Kind::afterPublished) throw FilingInjectedCrash();
    };
    EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
    f.filer.crashInjector = nullptr;
    return plan.id();
}

}  // namespace

// A journal that fails while reconcile settles an operation (once, or from
// that write on, as a library on a full disk fails) fails the library, not
// the filing: the operation keeps the state and reason it held, no step is
// blocked for it, and a reconcile once the journal takes writes again ends
// it as one on a whole journal does.
TEST(Reconcile, AFailingJournalLeavesTheOperationAsItHeldIt) {
    const std::vector<Interrupted> cases = {
        {"running, stopped after its copy was published",
         [](FilingFixture& f) { return stoppedAfterTheFirstCopy(f, {"A"}); }, true},
        {"running, three folders, stopped after its first copy was published",
         [](FilingFixture& f) { return stoppedAfterTheFirstCopy(f, {"A", "C"}); }, true},
        {"partial, its move refused once after it was prepared",
         [](FilingFixture& f) {
             const std::string source = f.write("doc.pdf", kDocument());
             const FilingPlan plan(UUID::random(), url(source), {url(f.makeFolder("A") + "/x.pdf")},
                                   url(f.makeFolder("B") + "/x.pdf"));
             const RefusedRenameOnce refusing(f.path("B/x.pdf"));
             const support::ScopedSystemCalls scope(refusing);
             EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::partial);
             return plan.id();
         },
         true},
        {"partial, a folder refused its copy",
         [](FilingFixture& f) {
             const std::string source = f.write("doc.pdf", kDocument());
             const RefusingFolder refusing(f.makeFolder("refusing"));
             const FilingPlan plan(UUID::random(), url(source),
                                   {url(f.makeFolder("A") + "/x.pdf"), url(f.path("refusing/x.pdf"))}, std::nullopt);
             const support::ScopedSystemCalls scope(refusing);
             EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::partial);
             return plan.id();
         },
         false},
    };
    for (const Interrupted& c : cases) {
        SCOPED_TRACE(c.name);
        // With a whole journal: how many writes the reconcile makes, and
        // where it ends.
        int points = 0;
        FilingOperationState ends{};
        {
            FilingFixture f;
            const UUID id = c.setUp(f);
            f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
                if (writes(record.call)) ++points;
            });
            ends = f.filer.reconcile(id).state;
            EXPECT_EQ(ends, c.finishes ? FilingOperationState::completed : FilingOperationState::blocked);
        }
        ASSERT_GT(points, 2);
        for (const bool lasting : {false, true})
            for (int at = 1; at <= points; ++at) {
                SCOPED_TRACE("write " + std::to_string(at) + " of " + std::to_string(points) +
                             (lasting ? " and every one after it" : "") + " failing");
                FilingFixture f;
                const UUID id = c.setUp(f);
                const FilingOperation held = *f.journal->storedOperation(id);
                const std::vector<FilingStep> heldSteps = f.journal->storedSteps(id);
                int counted = 0;
                f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
                    if (!writes(record.call)) return;
                    ++counted;
                    if (counted == at || (lasting && counted > at)) throw support::posixError(ENOSPC);
                });
                const FilingResult stopped = f.filer.reconcile(id);
                f.journal->setFaultInjector(nullptr);

                // What stopped the filing stays its reason, also where the
                // block it meets again was written before the library
                // failed; the state goes back where the library takes that
                // write, else stays running, for the next pass.
                const FilingOperation stored = *f.journal->storedOperation(id);
                if (stored.state != ends || ends == FilingOperationState::blocked) {
                    EXPECT_EQ(stored.failure, held.failure);
                }
                if (stored.state != ends) {
                    if (!lasting) {
                        EXPECT_EQ(stored.state, held.state);
                    } else if (stored.state != held.state) {
                        EXPECT_EQ(stored.state, FilingOperationState::running);
                    }
                    EXPECT_NE(stopped.state, FilingOperationState::blocked);
                }
                // No step is blocked for the library's failure.
                for (const FilingStep& step : f.journal->storedSteps(id)) {
                    if (step.state != FilingStepState::blocked) continue;
                    EXPECT_FALSE(c.finishes) << step.ordinal;
                    EXPECT_EQ(step.failure, heldSteps[static_cast<std::size_t>(step.ordinal)].failure);
                }
                EXPECT_EQ(f.filer.reconcile(id).state, ends);
                if (c.finishes) {
                    for (const char* filed : {"A/x.pdf", "B/x.pdf"})
                        EXPECT_EQ(support::testing::readFile(f.path(filed)), kDocument()) << filed;
                    if (exists(f.path("C"))) {
                        EXPECT_EQ(support::testing::readFile(f.path("C/x.pdf")), kDocument());
                    }
                    EXPECT_FALSE(exists(f.path("doc.pdf")));
                } else {
                    EXPECT_EQ(f.journal->storedOperation(id)->failure, held.failure);
                }
            }
    }
}
