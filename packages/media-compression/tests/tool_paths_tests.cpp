// The bare search-path look-up of mutool and gs: the search path's folders
// first, empty entries skipped, then the fixed folders; only an executable
// regular file (links followed) counts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_tool_paths.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace media_compression;

namespace {

// An executable file `name` in folder `folder` of the temporary folder.
std::string tool(const support::testing::TemporaryFolder& temporary, const std::string& folder,
                 const std::string& name, mode_t mode = 0755) {
    // Does nothing when the folder already exists, so two tools can go into one folder by two
    // calls, as with "fixed" below.
    std::filesystem::create_directories(temporary / folder);
    const std::string path = temporary / (folder + "/" + name);
    // The mode is set by chmod after the file exists, because the umask cuts down the mode of a
    // new file but not that of a chmod.
    support::testing::writeFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path;
}

}  // namespace

TEST(PDFCompressionToolPaths, SearchPathFoldersComeBeforeTheFixedOnesAndOnlyExecutableFilesCount) {
    const support::testing::TemporaryFolder temporary;
    const std::string fixedGS = tool(temporary, "fixed", "gs");
    const std::string fixedMutool = tool(temporary, "fixed", "mutool");
    const std::string earlyGS = tool(temporary, "early", "gs");
    // No execute bit for anyone: not even root may execute such a file, so the row holds whichever
    // user runs the tests.
    tool(temporary, "plain", "gs", 0644);
    // Folders usually carry execute bits too, so a check of the permission alone would take these
    // for tools.
    std::filesystem::create_directories(temporary / "dirs/gs");
    std::filesystem::create_directories(temporary / "dirs/mutool");
    const std::string onlyMutool = tool(temporary, "onlymutool", "mutool");
    std::filesystem::create_directories(temporary / "linked");
    std::filesystem::create_symlink(earlyGS, temporary / "linked/gs");
    std::filesystem::create_directories(temporary / "dangling");
    std::filesystem::create_symlink(temporary / "nowhere", temporary / "dangling/gs");

    // The first folder is never created: the look-up has to pass over it and go on to the second.
    const std::vector<std::string> fixed = {temporary / "absent", temporary / "fixed"};
    struct Row {
        std::string name;
        std::optional<std::string> path;
        std::vector<std::string> fixed;
        // Filled in the order mutool, gs.
        PDFCompressionToolPaths expected;
    };
    // Each tool is looked up by itself. With "early" as the search path, gs comes from there,
    // while mutool, which "early" lacks, still comes from "fixed". The path "::early::" splits
    // into two empty entries, the folder and two more empty ones.
    const std::vector<Row> rows = {
        {"no search path", std::nullopt, fixed, {fixedMutool, fixedGS}},
        {"empty search path", "", fixed, {fixedMutool, fixedGS}},
        {"empty entries around a folder", "::" + (temporary / "early") + "::", fixed, {fixedMutool, earlyGS}},
        {"a search-path gs beats a fixed one", temporary / "early", fixed, {fixedMutool, earlyGS}},
        {"folders named gs and mutool are skipped", temporary / "dirs", fixed, {fixedMutool, fixedGS}},
        {"a file without execute permission is skipped", temporary / "plain", fixed, {fixedMutool, fixedGS}},
        {"a link to an executable counts, its own path kept", temporary / "linked", fixed,
         {fixedMutool, temporary / "linked/gs"}},
        {"a dangling link is skipped", temporary / "dangling", fixed, {fixedMutool, fixedGS}},
        {"mutool found without any gs", temporary / "onlymutool", {}, {onlyMutool, std::nullopt}},
        {"nothing anywhere", temporary / "absent", {temporary / "dirs"}, {std::nullopt, std::nullopt}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PDFCompressionToolPaths::discover(row.path, row.fixed), row.expected) << row.name;
    }
}

TEST(PDFCompressionToolPaths, ARelativeSearchPathFolderCountsFromTheWorkingFolder) {
    const support::testing::TemporaryFolder temporary;
    const std::string gs = tool(temporary, "bin", "gs");
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(temporary.path());
    // With no fixed folders, a gs can come only from the relative entry.
    const auto found = PDFCompressionToolPaths::discover("bin", {});
    // The working folder belongs to the whole process, so it is put back before the check and
    // before the temporary folder goes.
    std::filesystem::current_path(previous);
    // The result is the full path, not "bin/gs", so it stays valid after the working folder has
    // changed back.
    EXPECT_EQ(found.ghostscript, gs);
}

// The four fixed folders of this machine: a gs on the search path still
// wins over the one that scripts/install-deps puts into /usr/local/bin.
TEST(PDFCompressionToolPaths, TheRealLookUpPrefersTheSearchPathOverUsrLocalBin) {
    // Comparing vectors checks the order as well, and the order decides which gs wins.
    EXPECT_EQ(PDFCompressionToolPaths::fixedFolders(),
              (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}));
    const support::testing::TemporaryFolder temporary;
    const std::string gs = tool(temporary, "bin", "gs");
    EXPECT_EQ(PDFCompressionToolPaths::discover(temporary / "bin").ghostscript, gs);
    // A gs in /opt/homebrew/bin would come first, and without one in /usr/local/bin there is
    // nothing to prefer, so other machines leave this check out.
    if (::access("/opt/homebrew/bin/gs", X_OK) != 0 && ::access("/usr/local/bin/gs", X_OK) == 0) {
        EXPECT_EQ(PDFCompressionToolPaths::discover(std::nullopt).ghostscript, "/usr/local/bin/gs");
    }
}
