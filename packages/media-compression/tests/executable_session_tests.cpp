// Binding planned candidates to pinned executables: real copies of the fake
// tools and the real Ghostscript, probed again through the pinned file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using testing::Json;

// Checks how a planned candidate is tied to one exact executable file before its command runs. A
// test installs a fake mutool in a temporary folder, builds a candidate and a toolchain that name
// it, and hands them to the binder, or to a session that holds leases for a whole plan. The fake
// writes a JSON line to a run log when it starts, so the log tells whether a probe took place and
// which file ran. A bind ends in a lease, in null where none is needed, or in an error.
std::vector<Json> runsOf(const std::string& runLog) {
    std::vector<Json> runs;
    std::ifstream in(runLog);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) runs.push_back(Json::parse(line));
    return runs;
}

std::shared_ptr<const PDFCompressionCommandRunning> runner() {
    return std::make_shared<SystemPDFCompressionCommandRunner>();
}

// The executable path becomes the command's first argument. Passing nullopt as revision makes a
// candidate without a recorded file identity, which the binder refuses for mupdf.
PDFCompressionCandidate candidate(PDFCompressionCandidateTool tool, const std::string& executable,
                                  std::optional<PDFCompressionContentRevision> revision) {
    PDFCompressionCommand command({executable, "-q"}, support::FileURL::fromPath("/tmp", true),
                                  testing::toolEnvironment(), 60);
    return {"c1", "Kandidat", tool, command, PDFCompressionExecution::direct(), "sig", std::move(revision)};
}

// The toolchain discovery gives for `mutool` (and a missing Ghostscript).
PDFCompressionToolchain toolchainWith(const std::string& mutool) {
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    // The version must be the one the fake answers by default, because binding probes the tool
    // again and refuses it when the answer differs.
    toolchain.mupdf = {PDFCompressionTool::mupdf, support::FileURL::fromPath(mutool), "1.28.0",
                       PDFCompressionToolState::available, false};
    return toolchain;
}

// An action that throws nothing gives an empty string, which equals none of the expected messages,
// so a missing refusal fails the comparison. Exceptions other than support::Error pass through and
// fail the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
        return "";
    } catch (const support::Error& error) {
        return error.description();
    }
}

// The system runner, noting which lease every command it is given carries.
class LeaseNotingRunner final : public PDFCompressionCommandRunning {
public:
    PDFCompressionCommandResult run(const PDFCompressionCommand& command) const override {
        // A raw pointer does not keep the lease alive, so the entries are meaningful only while
        // the test itself still holds the lease it compares them with.
        leases.push_back(command.executableLease.get());
        return SystemPDFCompressionCommandRunner().run(command);
    }
    mutable std::vector<const PDFCompressionExecutableLease*> leases;
};

struct FakeMuPDF {
    // The members are initialised in this order and build on each other: the tool is installed
    // into the folder with the log's path, and the revision is then read from the installed file.
    support::testing::TemporaryFolder folder;
    std::string runLog = folder / "runs.jsonl";
    std::string mutool = testing::installFakeTool(folder.path(), "mutool", {{"runLog", runLog}});
    PDFCompressionContentRevision revision = testing::revisionOf(mutool);
};

TEST(PDFCompressionExecutableBinder, WhatGetsNoLeaseAndWhatIsRefused) {
    FakeMuPDF fake;
    const PDFCompressionToolchain toolchain = toolchainWith(fake.mutool);
    // A native candidate has no executable to pin, so it gets null even with the third argument
    // true.
    EXPECT_EQ(PDFCompressionExecutableBinder::bind(candidate(PDFCompressionCandidateTool::native, "", std::nullopt),
                                                   toolchain, true, runner()),
              nullptr);
    // This candidate could be bound, as its tool and revision are both there; the third argument,
    // false, is what makes the result null.
    EXPECT_EQ(PDFCompressionExecutableBinder::bind(
                  candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision), toolchain, false, runner()),
              nullptr);
    // Neither null result cost a probe: the fake was not started.
    EXPECT_TRUE(runsOf(fake.runLog).empty());

    // With binding on, a missing tool is an error and not a null lease, so it cannot be mistaken
    // for a candidate that needs none.
    const auto missing = failureOf([&] {
        PDFCompressionExecutableBinder::bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision),
                                             PDFCompressionToolchain::missing(std::nullopt), true, runner());
    });
    EXPECT_EQ(missing, "mupdf is required for this PDF compression profile.");
    // The tool is available this time, but without a recorded revision there is nothing to compare
    // the file with.
    const auto noRevision = failureOf([&] {
        PDFCompressionExecutableBinder::bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, std::nullopt),
                                             toolchain, true, runner());
    });
    EXPECT_EQ(noRevision, "mupdf executable identity is unavailable");

    PDFCompressionExecutableSession session(toolchain, true, runner());
    EXPECT_EQ(session.bind(candidate(PDFCompressionCandidateTool::native, "", std::nullopt)), nullptr);
}

TEST(PDFCompressionExecutableBinder, RevalidatesThroughTheLeasedFile) {
    FakeMuPDF fake;
    const auto noting = std::make_shared<LeaseNotingRunner>();
    const auto lease = PDFCompressionExecutableBinder::bind(
        candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision), toolchainWith(fake.mutool), true,
        noting);
    ASSERT_NE(lease, nullptr);
    // Every probe is a leased start of the pinned file, not a start by path.
    EXPECT_EQ(noting->leases, (std::vector<const PDFCompressionExecutableLease*>{lease.get(), lease.get()}));
    EXPECT_EQ(lease->url().path(), fake.mutool);
    const std::vector<Json> runs = runsOf(fake.runLog);
    ASSERT_EQ(runs.size(), 2u);  // -v and clean
    // The first argument still shows the planned path and so cannot prove which file was started.
    // The device and inode that the fake logs for its own executable can, and they must equal
    // those of the lease.
    for (const Json& run : runs) {
        EXPECT_EQ(run["argv"][0], fake.mutool);
        EXPECT_EQ(run["exeDevice"].get<std::uint64_t>(), lease->identity().device);
        EXPECT_EQ(run["exeInode"].get<std::uint64_t>(), lease->identity().inode);
    }

    // Same bytes, but the tool now answers another version.
    support::testing::writeFile(fake.mutool + ".behaviour", Json{{"version", "mutool version 1.29.0"}}.dump());
    // The behaviour sits in a file beside the tool, so the recorded revision still fits. The
    // refusal comes from the version probe: the toolchain says 1.28.0 and the tool now answers
    // 1.29.0.
    const auto changed = failureOf([&] {
        PDFCompressionExecutableBinder::bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision),
                                             toolchainWith(fake.mutool), true, runner());
    });
    EXPECT_EQ(changed, "mupdf changed after validation");
}

TEST(PDFCompressionExecutableSession, OneRevisionPerToolForTheWholePlan) {
    FakeMuPDF fake;
    PDFCompressionExecutableSession session(toolchainWith(fake.mutool), true, runner());
    // The returned shared pointer dies at the end of this statement. A weak pointer that is still
    // valid later therefore proves that the session itself holds the lease.
    std::weak_ptr<const PDFCompressionExecutableLease> first =
        session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision));
    // Counted after the first bind, which does the probing; the later binds must leave this number
    // as it is.
    const std::size_t probes = runsOf(fake.runLog).size();
    const auto second = session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision));
    const auto third = session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision));
    // The table holds the first lease for the whole plan; later binds get
    // fresh ones on the same file, without probing again.
    ASSERT_FALSE(first.expired());
    ASSERT_NE(second, nullptr);
    // Different lease objects with the same inode: the second bind made a new lease on the file
    // the first one pinned.
    EXPECT_NE(first.lock().get(), second.get());
    EXPECT_NE(second.get(), third.get());
    EXPECT_EQ(first.lock()->identity().inode, second->identity().inode);
    EXPECT_EQ(runsOf(fake.runLog).size(), probes);

    // Only the digest differs from the bound revision, while the remaining fields stay equal, so
    // the content digest alone is enough for a refusal.
    PDFCompressionContentRevision other = fake.revision;
    other.contentDigest = std::string(64, 'a');
    const auto otherDigest = failureOf([&] { session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, other)); });
    EXPECT_EQ(otherDigest, "PDF executable revision changed within the compression plan");
    // Once a revision is fixed for the tool, a candidate without one counts as a change too, and
    // gets this message instead of the binder's message about an unavailable identity.
    const auto absent = failureOf([&] { session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, std::nullopt)); });
    EXPECT_EQ(absent, "PDF executable revision changed within the compression plan");
}

TEST(PDFCompressionExecutableSession, ACancelledTaskCapturesNothing) {
    FakeMuPDF fake;
    PDFCompressionExecutableSession session(toolchainWith(fake.mutool), true, runner());
    std::stop_source source;
    source.request_stop();
    // The stop is requested before the scope is entered, so bind meets the cancellation from its
    // very start.
    const support::CancellationScope scope(source.get_token());
    EXPECT_THROW(session.bind(candidate(PDFCompressionCandidateTool::mupdf, fake.mutool, fake.revision)),
                 support::CancellationError);
    EXPECT_TRUE(runsOf(fake.runLog).empty());
}

TEST(PDFCompressionExecutableSession, BindsTheRealGhostscript) {
    const std::string gs = "/usr/local/bin/gs";
    const PDFCompressionToolDiscovery discovery({}, PDFCompressionProcessEnvironment::current(), runner());
    // Discovery supplies the version and state that binding later checks against, so the test does
    // not depend on a particular Ghostscript release.
    const auto installation =
        discovery.installation(PDFCompressionTool::ghostscript, support::FileURL::fromPath(gs), std::nullopt);
    ASSERT_EQ(installation.state, PDFCompressionToolState::available);
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript = installation;
    PDFCompressionExecutableSession session(toolchain, true, runner());
    const auto lease =
        session.bind(candidate(PDFCompressionCandidateTool::ghostscript, gs, testing::revisionOf(gs)));
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->url().path(), gs);
    // The lease on Ghostscript does not help another tool: mupdf is missing from this toolchain,
    // so its bind fails.
    EXPECT_THROW(session.bind(candidate(PDFCompressionCandidateTool::mupdf, "/usr/bin/mutool", std::nullopt)),
                 PDFCompressionProcessorError);
}

}  // namespace
}  // namespace media_compression
