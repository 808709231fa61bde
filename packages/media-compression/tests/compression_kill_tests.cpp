// A compression run killed at each hook of the pipeline, and from outside
// while its tool sleeps: the output folder holds nothing or one whole file
// whose digest is proven, and the next run's sweep takes the dead run's
// folder while it keeps a quarantined one.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analyzer_fixtures.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "publication_fixture.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using support::testing::sha256sumOf;

// The first argument selects the child's mode: "root" prepares a run folder in a given folder,
// "compress" runs the pipeline on a source and an output folder.
const std::string kChild = WORKSPACE_CRASH_CHILD;
// Passed to the child as --namespace and also used to build the root path that the tests list, so
// both sides must use this one value to look at the same folder.
const std::string kApplicationRoot(PDFCompressionPrivateArtifactNamespace::applicationName);

// Seconds since the epoch, 48 hours ahead, as text for the child's --now: a clock at 1700000000
// gives "1700172800". The next run thus sees the dead run's folder as two days old without the
// test waiting.
std::string nowInTwoDays() {
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(48);
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// The output folder's files: none, or one complete "<UUID>-compressed.pdf"
// holding exactly `digest`.
void expectNothingOrOneProvenFile(const std::string& outputFolder, const std::string& digest) {
    // A folder that was never created counts as "nothing", so this returns without a failure. A
    // caller that needs a file must check the count itself.
    if (!std::filesystem::exists(outputFolder)) return;
    const auto names = support::testing::entriesOf(outputFolder);
    // A fatal failure here ends only this helper; the calling test goes on with its next
    // statement.
    ASSERT_LE(names.size(), 1u);
    for (const auto& name : names) {
        // regex_match must cover the whole name, so a leftover with a temporary name, lower-case
        // digits or an extra suffix fails even if its bytes are complete.
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-compressed\\.pdf")))
            << name;
        EXPECT_EQ(sha256sumOf(outputFolder + "/" + name), digest) << "a partial or unproven file";
    }
}

// A quarantined run folder in the application's root of `folder`, which no
// sweep may take.
std::vector<std::string> quarantinedRunIn(const std::string& folder) {
    // The child carries out the listed steps in order: it resolves the root, opens a run folder in
    // it and quarantines that folder. It runs to its end, so this folder is no remnant of a killed
    // process.
    const auto outcome = support::testing::runChild(
        {kChild, "root", folder, "resolve,run,quarantine", "--namespace", kApplicationRoot});
    EXPECT_TRUE(outcome.exitedCleanly()) << outcome.output;
    return testing::runFoldersIn(Root::url(support::FileURL::fromPath(folder, true), kApplicationRoot).path());
}

// The next run in the same output folder, two days later: it sweeps the
// killed run's folder, keeps the quarantined ones and publishes.
void expectTheNextRunSweeps(const std::vector<std::string>& arguments, const std::string& outputFolder,
                            const std::vector<std::string>& quarantined) {
    // Must be built just as in quarantinedRunIn, because the two listings are compared with each
    // other below.
    const std::string root = Root::url(support::FileURL::fromPath(outputFolder, true), kApplicationRoot).path();
    // Strictly more folders than the quarantined ones, for example 2 against 1. Without this check
    // the final comparison would also pass if the killed run had left nothing to sweep.
    EXPECT_GT(testing::runFoldersIn(root).size(), quarantined.size()) << "the killed run left no folder";
    std::vector<std::string> next = arguments;
    next.insert(next.end(), {"--now", nowInTwoDays()});
    const auto outcome = support::testing::runChild(next);
    EXPECT_TRUE(outcome.exitedCleanly()) << outcome.output;
    // The leading newline ties the word to the start of a line that follows earlier output, so the
    // same text in the middle of a message doesn't count.
    EXPECT_NE(outcome.output.find("\npublished "), std::string::npos) << outcome.output;
    // Equality proves three things at once: the killed run's folder is gone, the quarantined one
    // is still there, and the successful run left no folder of its own.
    EXPECT_EQ(testing::runFoldersIn(root), quarantined);
}

// Each hook gets a fresh cache, source and output folder, so no remnant of one kill can satisfy or
// spoil the checks for the next.
TEST(CompressionKill, AKillAtEachHookLeavesNoPartialOutputAndTheNextRunSweeps) {
    for (const char* hook : {"onSnapshotCopyStart", "onPublicationCopyStart", "beforeOutputPromotion"}) {
        SCOPED_TRACE(hook);
        testing::ScopedCacheFolder cache;
        const support::testing::TemporaryFolder folder;
        const std::string source = folder / "Anhang.pdf";
        const std::string output = folder / "Ausgabe";
        support::testing::writeFile(source, testing::unverifiableAttachmentDocument());
        // Taken before any run, the digest serves twice: it shows that the source stays untouched,
        // and it is the digest a published file must have, since this document is expected to come
        // out byte for byte.
        const std::string digest = sha256sumOf(source);
        std::filesystem::create_directories(output);
        // Made before the killed run, so that this list holds the quarantined folder alone; taken
        // later, it would include the dead run's folder as well.
        const auto quarantined = quarantinedRunIn(output);
        ASSERT_EQ(quarantined.size(), 1u);

        const std::vector<std::string> arguments = {kChild, "compress", source, output};
        std::vector<std::string> killed = arguments;
        killed.insert(killed.end(), {"--kill-at", hook});
        const auto outcome = support::testing::runChild(killed);
        EXPECT_TRUE(outcome.killedBySIGKILL()) << outcome.output;
        expectNothingOrOneProvenFile(output, digest);
        EXPECT_EQ(sha256sumOf(source), digest);

        // Removes a file the killed run may already have published. Otherwise it and the next
        // run's file would make two, and the checks below allow one.
        for (const auto& name : support::testing::entriesOf(output)) std::filesystem::remove(output + "/" + name);
        expectTheNextRunSweeps(arguments, output, quarantined);
        expectNothingOrOneProvenFile(output, digest);
        // The helper above also accepts an empty folder, so this count is what demands that the
        // next run really left its file.
        EXPECT_EQ(support::testing::entriesOf(output).size(), 1u);
    }
}

// Here the kill comes from outside at a moment the test has to detect: the child prints its pid,
// the fake tool's log shows that the tool has started, and only then is the child killed.
TEST(CompressionKill, AKillWhileTheToolSleepsLeavesNothingAndTheNextRunSweeps) {
    testing::ScopedCacheFolder cache;
    const support::testing::TemporaryFolder folder;
    const std::string source = folder / "Rechnung.pdf";
    const std::string output = folder / "Ausgabe";
    document_workflow::testing::PDFWriter()
        .textLines({"Rechnung 4711", "Betrag 119,00 EUR"})
        .writeTo(source);
    const std::string digest = sha256sumOf(source);
    std::filesystem::create_directories(output);
    const auto quarantined = quarantinedRunIn(output);
    const std::string log = folder / "gs.log";
    // The tool sleeps for 60 seconds, far longer than the steps up to the kill need once it has
    // started, so the child is still waiting for it when the signal arrives.
    const std::string gs = testing::installFakeTool(folder.path(), "gs", {{"log", log}, {"sleepSeconds", 60}});

    const std::vector<std::string> arguments = {kChild, "compress", source, output, "--gs", gs};
    {
        support::testing::ChildProcess child(arguments);
        const std::string first = child.readLine();
        // rfind with position 0 tests for a prefix. "running " is 8 characters long, so "running
        // 4321" yields pid 4321 below.
        ASSERT_EQ(first.rfind("running ", 0), 0u) << first;
        const pid_t pid = std::stoi(first.substr(8));
        // The steady clock keeps the limit at 60 seconds even if the system time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(log)) << "the tool never started";
        // The log's existence says only that the file was created, not that its content is
        // complete, and its process group is read from it after the kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // Waiting collects the exit status, which must name SIGKILL; a child that had ended by
        // itself would not have been killed in mid-run.
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The orphaned tool sleeps on in its own process group.
        const auto group = static_cast<pid_t>(testing::readLog(log)["processGroup"].get<int>());
        ::kill(-group, SIGKILL);
        EXPECT_TRUE(testing::groupGone(group));
    }
    expectNothingOrOneProvenFile(output, digest);
    // Stricter than the helper, which would allow one complete file: while the tool is still
    // asleep there is no result to publish.
    EXPECT_TRUE(support::testing::entriesOf(output).empty());
    EXPECT_EQ(sha256sumOf(source), digest);

    // The tool stays at the same path, so the arguments can be reused; the empty object drops the
    // 60-second sleep for the next run.
    support::testing::writeFile(gs + ".behaviour", "{}");
    expectTheNextRunSweeps(arguments, output, quarantined);
    EXPECT_EQ(support::testing::entriesOf(output).size(), 1u);
}

}  // namespace
}  // namespace media_compression
