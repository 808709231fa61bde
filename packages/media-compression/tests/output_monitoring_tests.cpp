// Output monitoring with real files: a held output in a private run folder,
// changed the way misbehaving tools change it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_output_monitoring.hpp"
#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using Failure = PDFCompressionOutputMonitoringFailure;
using testing::Json;

// An ASSERT here ends only this helper, not the test that called it. The open mode is cut by the
// umask (0660 under 022 would come out as 0640), so the fchmod sets the exact bits the permission
// cases rely on.
void writeSized(const std::string& path, std::size_t size, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    // Stretching an empty file leaves a hole, so a 2 MiB scratch file costs no writes. The growth
    // cases therefore hold only while growth is taken from the file size, not from the blocks in
    // use.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::fchmod(fd, mode);
    ::close(fd);
}

// A tool's private run folder with the output the caller created and holds.
struct RunFolder {
    // Declared first because run and out are built from it. It is also destroyed last, after the
    // destructor's body has closed the held output.
    support::testing::TemporaryFolder root;
    std::string run = root / "run";
    std::string out = run + "/out.pdf";
    // Refers to the file first created at out, even after that name is unlinked, renamed over or
    // turned into something else. The cases live on this difference between descriptor and path.
    int held = -1;

    explicit RunFolder(std::size_t outputSize = 0) {
        ::mkdir(run.c_str(), 0700);
        ::chmod(run.c_str(), 0700);
        held = ::open(out.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::ftruncate(held, static_cast<off_t>(outputSize)), 0);
    }
    // Cases take the folder by reference, since a copy would close the same descriptor a second
    // time.
    ~RunFolder() { ::close(held); }

    // A limit of nullopt switches the output checks off. With replacement set, the path may come
    // to name another file than the held one.
    PDFCompressionCommand command(std::optional<std::int64_t> limit, bool replacement,
                                  std::vector<std::string> arguments = {"/bin/true"}) const {
        return PDFCompressionCommand(std::move(arguments), support::FileURL::fromPath(run, true),
                                     testing::toolEnvironment(), 30, support::FileURL::fromPath(out), limit, held,
                                     replacement);
    }
};

// No failure becomes an empty string, so an expected "" in the table means the output was
// accepted.
std::string describe(const std::optional<Failure>& failure) { return failure ? failure->description() : ""; }

// Builds the whole sentence, so a test pins the phase, the reason, any errno and their order, not
// just that something failed.
std::string rejected(const std::string& parts) { return "PDF output monitoring rejected (" + parts + ")."; }

// Each case gets its own folder, takes the baseline between its two steps, then asks once for a
// violation. The expected reason also shows that the intended check spoke, and not another one
// that happened to fire.
TEST(PDFCompressionOutputMonitoring, ChecksOfTheOutputAndItsFolder) {
    struct Case {
        const char* name;
        std::size_t heldSize;
        // Bounds three sizes in the cases below: the held file alone (2,000 over 1,000), the held
        // file plus a different file at the path, and the growth of the folder since the baseline.
        std::optional<std::int64_t> limit;
        bool replacement;
        // Files there before the baseline, then what the tool does.
        std::function<void(RunFolder&)> before, during;
        // Matters for a missing path when replacement is allowed: tolerated while the tool may be
        // between unlink and create, a failure once it has exited. Without replacement a missing
        // path fails even when this is false.
        bool requiresVisibleOutput;
        std::string expected;
    };
    const auto none = [](RunFolder&) {};
    // Removes only the name. The held descriptor stays valid, so it is the look at the path that
    // reports errno 2, ENOENT.
    const auto removeOutput = [](RunFolder& f) { ::unlink(f.out.c_str()); };
    const Case cases[] = {
        {"no limit: nothing is looked at", 0, std::nullopt, false, none, removeOutput, true, ""},
        {"Ghostscript's output removed", 0, 1'000'000, false, none, removeOutput, false,
         rejected("phase=preflight, reason=path_stat, errno=2")},
        {"MuPDF's output missing for a moment", 0, 1'000'000, true, none, removeOutput, false, ""},
        {"MuPDF's output missing after exit", 0, 1'000'000, true, none, removeOutput, true,
         rejected("phase=preflight, reason=path_stat, errno=2")},
        {"the output swapped for a link", 0, 1'000'000, false, none,
         [](RunFolder& f) {
             ::unlink(f.out.c_str());
             ::symlink("/etc/hostname", f.out.c_str());
         },
         false, rejected("phase=preflight, reason=path_type")},
        {"the output swapped for a folder", 0, 1'000'000, true, none,
         [](RunFolder& f) {
             ::unlink(f.out.c_str());
             ::mkdir(f.out.c_str(), 0700);
         },
         false, rejected("phase=preflight, reason=path_type")},
        {"the held output beyond the limit", 2000, 1000, false, none, none, false,
         rejected("phase=preflight, reason=descriptor_size")},
        {"Ghostscript's output replaced by another file", 0, 1'000'000, false, none,
         [](RunFolder& f) {
             // Made under a second name and renamed over the output, so the path leads to a new
             // inode while the descriptor keeps the old one. Ten bytes are far below the limit,
             // which leaves identity as the reason.
             writeSized(f.run + "/new", 10);
             std::filesystem::rename(f.run + "/new", f.out);
         },
         false, rejected("phase=preflight, reason=path_identity")},
        {"held 400,000 and a new 700,000 moved onto the output", 400'000, 1'000'000, true, none,
         [](RunFolder& f) {
             // Each file fits the limit of 1,000,000, but both exist at once: 400,000 held plus
             // 700,000 at the path make 1,100,000.
             writeSized(f.run + "/new", 700'000);
             std::filesystem::rename(f.run + "/new", f.out);
         },
         false, rejected("phase=preflight, reason=aggregate_size")},
        {"a new output open to the group", 0, 1'000'000, true, none,
         [](RunFolder& f) {
             // The size is harmless and replacement is allowed, so only the group bits can reject
             // it. The rename carries the mode along to the output path.
             writeSized(f.run + "/new", 10, 0660);
             std::filesystem::rename(f.run + "/new", f.out);
         },
         false, rejected("phase=preflight, reason=path_ownership")},
        {"2 MiB of scratch over a 1 MiB limit", 0, 1'048'576, true, none,
         [](RunFolder& f) { writeSized(f.run + "/scratch", 2'097'152); }, false,
         rejected("phase=preflight, reason=growth_limit")},
        {"2 MiB of scratch at a limit of exactly 2 MiB", 0, 2'097'152, true, none,
         [](RunFolder& f) { writeSized(f.run + "/scratch", 2'097'152); }, false, ""},
        {"a file that shrank adds nothing", 0, 600, true, [](RunFolder& f) { writeSized(f.run + "/a", 1000); },
         [](RunFolder& f) {
             // a goes from 1,000 to 0 and b appears with 500, so the growth is 500 and fits 600.
             // Counting a's change as a size of its own would give 1,500.
             writeSized(f.run + "/a", 0);
             writeSized(f.run + "/b", 500);
         },
         false, ""},
        {"the growth elsewhere still counts", 0, 400, true, [](RunFolder& f) { writeSized(f.run + "/a", 1000); },
         [](RunFolder& f) {
             // The same change against a limit of 400. Setting a's loss against b's gain would
             // give -500 and let it through, so growth has to be summed per file with shrinking
             // counted as zero.
             writeSized(f.run + "/a", 0);
             writeSized(f.run + "/b", 500);
         },
         false, rejected("phase=preflight, reason=growth_limit")},
        {"the folder opened to others", 0, 1'000'000, true, none,
         [](RunFolder& f) { ::chmod(f.run.c_str(), 0755); }, false,
         rejected("phase=preflight, reason=directory_unsafe, attempt=1")},
        {"the folder replaced by another of the same name", 0, 1'000'000, true, none,
         [](RunFolder& f) {
             // The held file moves away with the old folder. The new one has the same path and
             // private modes, so only its identity gives it away.
             std::filesystem::rename(f.run, f.run + ".old");
             ::mkdir(f.run.c_str(), 0700);
             writeSized(f.out, 0);
         },
         false, rejected("phase=preflight, reason=directory_identity")},
        {"257 entries", 0, 1'000'000, true, none,
         [](RunFolder& f) {
             // With out.pdf these make 257 entries. They are empty, so the growth limit stays out
             // of it.
             for (int i = 0; i < 256; ++i) writeSized(f.run + "/e" + std::to_string(i), 0);
         },
         false, rejected("phase=preflight, reason=directory_enumeration, attempt=1")},
        {"an entry with a second link", 0, 1'000'000, true, [](RunFolder& f) { writeSized(f.run + "/a", 1); },
         [](RunFolder& f) { ::link((f.run + "/a").c_str(), (f.run + "/a2").c_str()); }, false,
         rejected("phase=preflight, reason=directory_entry_unsafe, attempt=1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder(c.heldSize);
        // Has to run before the baseline is made: what it writes counts as already there, and only
        // later changes count as growth.
        c.before(folder);
        const auto command = folder.command(c.limit, c.replacement);
        const auto baseline = OutputMonitoringBaseline::make(command);
        // A baseline exists just for commands that allow replacement. For the others make returns
        // an empty optional, which outputViolation must accept.
        EXPECT_EQ(baseline.has_value(), c.replacement);
        c.during(folder);
        EXPECT_EQ(describe(outputViolation(command, baseline, c.requiresVisibleOutput)), c.expected);
    }
}

TEST(PDFCompressionOutputMonitoring, BaselineNeedsTheOutputInTheWorkingFolderAndHeld) {
    RunFolder folder;
    auto elsewhere = folder.command(1000, true);
    // Directly in the root, one level above the working folder, so a snapshot of the run folder
    // could not cover it.
    elsewhere.monitoredOutputURL = support::FileURL::fromPath(folder.root / "out.pdf");
    auto unheld = folder.command(1000, true);
    unheld.monitoredOutputDescriptor.reset();
    for (const auto* command : {&elsewhere, &unheld}) {
        try {
            // Reports a broken contract by throwing, whereas outputViolation and growthViolation
            // return their failure.
            OutputMonitoringBaseline::make(*command);
            ADD_FAILURE() << "a baseline without its contract";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.description(), rejected("phase=preflight, reason=baseline_contract"));
        }
    }
    // The baseline is valid here. A negative limit gets a reason of its own instead of being
    // compared with a growth of zero.
    EXPECT_EQ(describe(OutputMonitoringBaseline::make(folder.command(1000, true))->growthViolation(-1)),
              rejected("phase=preflight, reason=invalid_limit"));
}

TEST(PDFCompressionOutputMonitoring, AFolderThatCannotBeOpenedNamesItsErrno) {
    RunFolder folder;
    // Turns the exception into text because the child below can hand its result back only as
    // bytes. Success gives an empty string, which fails the final comparison.
    const auto describeCapture = [&] {
        try {
            PDFCompressionOutputDirectorySnapshot::capture(support::FileURL::fromPath(folder.run, true));
            return std::string();
        } catch (const Failure& failure) {
            return failure.description();
        }
    };
    ::chmod(folder.root.path().c_str(), 0700);
    std::string described;
    // Mode 0 keeps out even the owner, as long as the owner is not root. The mode is put back
    // afterwards so that the folder can be entered again for cleaning up.
    if (::geteuid() != 0) {
        ::chmod(folder.run.c_str(), 0);
        described = describeCapture();
        ::chmod(folder.run.c_str(), 0700);
    } else {
        // Root reads any folder: a child that gave up root tries instead.
        int channel[2];
        ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The root folder is 0700 and belongs to root, so the new user cannot pass through it
            // and gets errno 13, EACCES. If the change of user fails, the child exits without
            // writing and the parent compares an empty string.
            if (::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
            // The child leaves through _exit, which runs no destructors, so the temporary folder
            // stays in place for the parent.
            const std::string text = describeCapture();
            ::write(channel[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        char buffer[256];
        // Read returns 0 only once no write end is open, which is why the parent closes its own
        // copy before this loop.
        ssize_t n;
        while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) described.append(buffer, static_cast<std::size_t>(n));
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(described, rejected("phase=preflight, reason=directory_open, errno=13"));
}

TEST(PDFCompressionOutputMonitoring, BoundedListing) {
    support::testing::TemporaryFolder folder;
    // Created out of order, so the expected a, b, c shows that the listing sorts its names.
    for (const char* name : {"b", "a", "c"}) writeSized(folder / name, 0);
    const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    namespace Root = PDFCompressionPrivateArtifactRoot;
    EXPECT_EQ(Root::directoryEntryNames(fd, 3), (std::vector<std::string>{"a", "b", "c"}));
    // One name too many gives no list at all rather than a shortened one. All calls share this
    // descriptor, so each must list from the start: a call that began where the last one stopped
    // would find nothing and return an empty list.
    EXPECT_FALSE(Root::directoryEntryNames(fd, 2));
    EXPECT_FALSE(Root::directoryEntryNames(fd, -1));
    EXPECT_EQ(Root::directoryEntryNames(fd, 0, [](DIR*) { return static_cast<dirent*>(nullptr); }),
              std::vector<std::string>{});
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    // Above, null with errno untouched is an empty folder; here, with EIO, it is a failure.
    EXPECT_FALSE(Root::directoryEntryNames(fd, 5, [](DIR*) {
        errno = EIO;
        return static_cast<dirent*>(nullptr);
    }));
    ::close(fd);
}

// The runner with real tools writing into a held output.
TEST(PDFCompressionOutputMonitoring, RunnerStopsAToolWhoseOutputVanishes) {
    RunFolder folder;
    // The fake removes the output and then stays alive, so the loss can be noticed while it runs.
    // The expected phase=running depends on that.
    const std::string gs = testing::installFakeTool(folder.root.path(), "gs", {{"outputMode", "remove"}, {"lingerSeconds", 5}});
    const std::string in = testing::makePDF(folder.root.path());
    try {
        SystemPDFCompressionCommandRunner().run(
            folder.command(1'000'000, false, {gs, "-sDEVICE=pdfwrite", "-sOutputFile=" + folder.out, in}));
        ADD_FAILURE() << "the run ignored its vanished output";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.description(), rejected("phase=running, reason=path_stat, errno=2"));
    }
}

TEST(PDFCompressionOutputMonitoring, ToolsThatReplaceTheirOutputAreAcceptedWithinTheLimit) {
    struct Case {
        const char* name;
        std::string tool;  // empty: the fake mutool, which renames a rewritten copy over OUT
        std::vector<std::string> options;
    };
    // Debian's MuPDF 1.21 unlinks OUT and creates it anew, with 0666 & ~umask.
    const Case cases[] = {{"the fake mutool", "", {"clean"}}, {"Debian's mutool 1.21", "/usr/bin/mutool", {"clean", "-gggg"}}};
    // With this umask the new file of MuPDF is 0666 & ~002 = 0664, open to the group. The run must
    // still succeed and leave the output at 0600. The umask belongs to the whole process, hence
    // the reset after the loop.
    const mode_t previousUmask = ::umask(002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        // The input, like the fake tool, lies outside the run folder, so neither adds to its
        // entries or its growth.
        const std::string in = testing::makePDF(folder.root.path());
        const std::string tool = c.tool.empty() ? testing::installFakeTool(folder.root.path(), "mutool") : c.tool;
        std::vector<std::string> arguments{tool};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {in, folder.out});
        const auto limit = static_cast<std::int64_t>(8 * std::filesystem::file_size(in));
        EXPECT_NO_THROW(SystemPDFCompressionCommandRunner().run(folder.command(limit, true, arguments)));
        const std::string rendered = testing::rendering(in);
        // Two empty renderings would be equal, so the size is checked before the comparison means
        // anything.
        EXPECT_GT(rendered.size(), 100'000U) << "pdftoppm rendered nothing";
        EXPECT_EQ(testing::rendering(folder.out), rendered);
        EXPECT_EQ(std::filesystem::status(folder.out).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ::umask(previousUmask);
}

TEST(PDFCompressionOutputMonitoring, GhostscriptWritesAValidPDFIntoTheHeldOutput) {
    RunFolder folder;
    const std::string in = testing::makePDF(folder.root.path());
    auto environment = testing::toolEnvironment();
    // Added before the environment is sanitised: the run must still work with these values in its
    // source. The tool is named by its full path, so finding it does not depend on PATH.
    environment.insert({{"PATH", "/nowhere"}, {"GS_LIB", "/nowhere"}, {"LD_PRELOAD", "/nowhere/evil.so"}});
    // The limit is 64 MiB, 67,108,864 bytes. Without replacement, Ghostscript has to write into
    // the very file that is held.
    auto command = folder.command(64 << 20, false,
                                  {"/usr/local/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + folder.out, in});
    command.environment = PDFCompressionProcessEnvironment::sanitized(environment);
    EXPECT_NO_THROW(SystemPDFCompressionCommandRunner().run(command));
    EXPECT_GT(std::filesystem::file_size(folder.out), 0U);
    // Output and errors of qpdf are thrown away and its exit status is printed instead. qpdf exits
    // with 0 only when it has neither errors nor warnings to report.
    const std::string check = support::testing::commandOutput("qpdf --check " + support::testing::shellQuoted(folder.out) +
                                                               " >/dev/null 2>&1; echo $?");
    EXPECT_EQ(check, "0\n");
}

}  // namespace
}  // namespace media_compression
