// Real gs and mutool writing into candidates of a run folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;

// Sets up a run folder under a private cache. The folders are declared before run, so they are
// destroyed after it.
struct ToolRun {
    support::testing::TemporaryFolder cache;
    support::testing::TemporaryFolder sources;
    std::optional<std::string> previousCache;
    std::string in;
    std::unique_ptr<PDFCompressionOwnedCandidateDirectory> run;

    ToolRun() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previousCache = old;
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        in = testing::makePDF(sources.path());
        // XDG_CACHE_HOME must already point at the private cache here, because the root is
        // resolved below it.
        run = std::make_unique<PDFCompressionOwnedCandidateDirectory>(Root::url(support::FileURL::fromPath(in)));
    }
    // Cleanup comes first, while the variable and both folders are still in place.
    ~ToolRun() {
        run->cleanup();
        if (previousCache) ::setenv("XDG_CACHE_HOME", previousCache->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }
    // Looks the candidate up by the last component of out, so out must come from candidateURL of
    // this run; at() throws for an unknown name. The size bound 64 << 20 is 67,108,864 bytes.
    PDFCompressionCommand command(std::vector<std::string> arguments, const support::FileURL& out, bool replacement) {
        return PDFCompressionCommand(std::move(arguments), run->url(), testing::toolEnvironment(), 60, out,
                                     std::int64_t{64} << 20, run->candidates().at(out.lastPathComponent()).descriptor.get(),
                                     replacement);
    }
};

TEST(WorkspaceRealTools, GhostscriptWritesIntoAHeldCandidate) {
    ToolRun tools;
    const auto out = tools.run->candidateURL("gs");
    const auto before = tools.run->candidates().at("gs.pdf").identity;
    SystemPDFCompressionCommandRunner().run(tools.command(
        {"/usr/local/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + out.path(),
         tools.in},
        out, false));
    EXPECT_NO_THROW(tools.run->verifyCandidate(out));
    // An unchanged identity shows that gs wrote into the file the run already held instead of
    // replacing it.
    EXPECT_EQ(tools.run->candidates().at("gs.pdf").identity, before);
    EXPECT_GT(std::filesystem::file_size(out.path()), 0U);
    // The shell prints qpdf's exit status as the sole output, so "0\n" means that the check passed
    // without errors or warnings.
    EXPECT_EQ(support::testing::commandOutput("qpdf --check " + support::testing::shellQuoted(out.path()) +
                                              " >/dev/null 2>&1; echo $?"),
              "0\n");
}

// Debian's MuPDF 1.21 unlinks its output and creates it anew with
// 0666 & ~umask; the tool's umask, not the application's, decides.
TEST(WorkspaceRealTools, MuPDFsNewOutputIsAdoptedUnderAGroupWritableUmask) {
    ToolRun tools;
    const auto out = tools.run->candidateURL("mutool");
    const auto before = tools.run->candidates().at("mutool.pdf").identity;
    // The umask belongs to the whole process. The call that restores it also returns the value in
    // force, which shows that the runner left 002 untouched.
    const mode_t previousUmask = ::umask(002);
    SystemPDFCompressionCommandRunner().run(tools.command({"/usr/bin/mutool", "clean", tools.in, out.path()}, out, true));
    EXPECT_EQ(::umask(previousUmask), 002U);
    // The path now names a file other than the held one, so verification fails until the new file
    // is adopted.
    EXPECT_THROW(tools.run->verifyCandidate(out), PDFCompressionProcessorError);
    tools.run->adoptAtomicallyReplacedCandidate(out);
    EXPECT_NE(tools.run->candidates().at("mutool.pdf").identity, before);
    EXPECT_NO_THROW(tools.run->verifyCandidate(out));
    struct stat status {};
    ASSERT_EQ(::stat(out.path().c_str(), &status), 0);
    // A tool that inherited the umask 002 would have created its file as 0666 & ~002 = 0664.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(testing::rendering(out.path()), testing::rendering(tools.in));
}

}  // namespace
}  // namespace media_compression
