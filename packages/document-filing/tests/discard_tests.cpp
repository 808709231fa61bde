// Discard settles only an operation that provably changed nothing; every
// refusal names its reason and writes nothing, and no file is ever touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

const std::string kDocument = support::testing::randomBytes(120000, 5);

struct Discardable {
    FilingFixture f;
    std::string source, out;

    Discardable() {
        source = f.write("doc.pdf", kDocument);
        out = f.makeFolder("out");
    }

    // A copy into a folder that does not exist fails before anything is
    // staged.
    UUID failedBeforeStaging() {
        FilingPlan plan(UUID::random(), url(source), {url(out + "/missing/x.pdf")}, std::nullopt);
        EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
        return plan.id();
    }
    FilingStep step(const UUID& id, std::size_t index = 0) const { return f.journal->storedSteps(id).at(index); }
};

}  // namespace

TEST(Discard, SettlesOnlyWhatProvablyChangedNothing) {
    struct Case {
        std::string name;
        // Sets up the operation; answers its id and the expected result's
        // failure (none for a successful discard).
        std::function<std::pair<UUID, std::optional<std::string>>(Discardable&)> setUp;
    };
    const std::vector<Case> cases = {
        {"failed before staging",
         [](Discardable& d) { return std::make_pair(d.failedBeforeStaging(), std::optional<std::string>()); }},
        {"failed copy cleaned up",
         [](Discardable& d) {
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf")}, std::nullopt);
             d.f.filer.crashInjector = [&d](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPrepared) support::testing::writeFile(d.out + "/x.pdf", "foreign");
             };
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             return std::make_pair(plan.id(), std::optional<std::string>());
         }},
        {"leftover staged copy",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             std::filesystem::create_directories(d.out + "/missing");
             const std::string sibling = stagedCopyURL(d.step(id)).path();
             support::testing::writeFile(sibling, "left over");
             return std::make_pair(id, std::optional("Filing operation still has prepared evidence: " + sibling));
         }},
        {"leftover cleanup quarantine",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             std::filesystem::create_directories(d.out + "/missing");
             const std::string sibling = cleanupQuarantineURL(d.step(id)).path();
             support::testing::writeFile(sibling, "left over");
             return std::make_pair(id, std::optional("Filing operation still has prepared evidence: " + sibling));
         }},
        {"leftover undo quarantine",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             std::filesystem::create_directories(d.out + "/missing");
             const std::string sibling = undoQuarantineURL(d.step(id)).path();
             support::testing::writeFile(sibling, "left over");
             return std::make_pair(id, std::optional("Filing operation still has prepared evidence: " + sibling));
         }},
        {"prepared move",
         [](Discardable& d) {
             FilingPlan plan(UUID::random(), url(d.source), {}, url(d.out + "/m.pdf"));
             d.f.filer.crashInjector = [&d](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPrepared) support::testing::writeFile(d.out + "/m.pdf", "foreign");
             };
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             return std::make_pair(plan.id(), std::optional("Filing step " + d.step(plan.id()).id.text() +
                                                            " has ambiguous recovery evidence"));
         }},
        {"published copy in a blocked operation",
         [](Discardable& d) {
             d.f.write("out/taken.pdf", "taken");
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf"), url(d.out + "/taken.pdf")},
                             std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::partial);
             EXPECT_EQ(d.f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
             return std::make_pair(plan.id(),
                                   std::optional("Filing operation may already have published output: " + d.out +
                                                 "/x.pdf"));
         }},
        {"partial",
         [](Discardable& d) {
             d.f.write("out/taken.pdf", "taken");
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf"), url(d.out + "/taken.pdf")},
                             std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::partial);
             return std::make_pair(plan.id(), std::optional("Filing operation " + plan.id().text() +
                                                            " cannot be discarded from state partial"));
         }},
        {"document removed by the user",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             std::filesystem::remove(d.source);
             return std::make_pair(id, std::optional<std::string>());
         }},
        {"document replaced",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             support::testing::writeFile(d.source, "another document");
             return std::make_pair(id, std::optional("Source changed before filing: " + d.source));
         }},
        {"document's folder replaced by a file",
         [](Discardable& d) {
             d.f.makeFolder("inbox");
             const std::string source = d.f.write("inbox/doc.pdf", kDocument);
             FilingPlan plan(UUID::random(), url(source), {url(d.out + "/missing/x.pdf")}, std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             std::filesystem::remove_all(d.f.path("inbox"));
             d.f.write("inbox", "a file");
             return std::make_pair(plan.id(), std::optional(support::errnoDescription(ENOTDIR)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Discardable d;
        auto [id, refusal] = c.setUp(d);
        d.f.filer.crashInjector = nullptr;
        const FilingOperation operation = *d.f.journal->storedOperation(id);
        const auto steps = d.f.journal->storedSteps(id);
        const int writes = d.f.journal->writeCount();
        const auto before = snapshot(d.f.folder.path());

        FilingResult result = d.f.filer.discard(id);
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
        EXPECT_EQ(d.f.journal->storedSteps(id), steps);
        if (refusal) {
            EXPECT_EQ(result, (FilingResult{id, FilingOperationState::blocked, refusal}));
            EXPECT_EQ(d.f.journal->writeCount(), writes);
            EXPECT_EQ(*d.f.journal->storedOperation(id), operation);
            continue;
        }
        EXPECT_EQ(result, (FilingResult{id, FilingOperationState::undone, std::nullopt}));
        FilingOperation expected = operation;
        expected.state = FilingOperationState::undone;
        expected.failure.reset();
        EXPECT_EQ(*d.f.journal->storedOperation(id), expected);

        // Settled: a second discard answers without writing.
        const int settled = d.f.journal->writeCount();
        EXPECT_EQ(d.f.filer.discard(id), (FilingResult{id, FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(d.f.journal->writeCount(), settled);
    }
}

TEST(Discard, RefusesStatesThatMayHaveDoneSomething) {
    for (FilingOperationState state : {FilingOperationState::pending, FilingOperationState::running,
                                       FilingOperationState::completed, FilingOperationState::undoPending}) {
        FilingFixture f;
        UUID id = UUID::random();
        f.journal->store(FilingOperation(id, url(f.path("doc.pdf")), "digest", 0, state, std::nullopt));
        const std::string message = "Filing operation " + id.text() + " cannot be discarded from state " +
                                    std::string(rawValue(state));
        EXPECT_EQ(f.filer.discard(id), (FilingResult{id, FilingOperationState::blocked, message}));
        EXPECT_EQ(f.journal->writeCount(), 0);
    }

    FilingFixture f;
    UUID unknown = UUID::random();
    EXPECT_EQ(f.filer.discard(unknown), (FilingResult{unknown, FilingOperationState::failed,
                                                      "Filing operation " + unknown.text() + " was not found"}));

    // A failed operation whose step count is not what was journalled.
    UUID id = UUID::random();
    f.journal->store(FilingOperation(id, url(f.path("doc.pdf")), "digest", 1, FilingOperationState::failed, "x"));
    EXPECT_EQ(f.filer.discard(id),
              (FilingResult{id, FilingOperationState::blocked,
                            "Filing step " + id.text() + " could not be reconciled automatically"}));
    EXPECT_EQ(f.journal->writeCount(), 0);
}
