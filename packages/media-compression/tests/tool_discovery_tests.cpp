// Finding and probing gs, mutool and brew: copies of the fake tool in
// temporary folders, run for real through the tool runner, with a PATH and
// fallback folders made for each case.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/unicode.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using testing::Json;
using State = PDFCompressionToolState;

// The runs of one fake, one JSON object each, oldest first.
std::vector<Json> runsOf(const std::string& runLog) {
    // A log that was never written reads as no runs, so a case can ask about tools that did not
    // run at all.
    std::vector<Json> runs;
    std::ifstream in(runLog);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) runs.push_back(Json::parse(line));
    return runs;
}

std::vector<std::vector<std::string>> argumentsOf(const std::string& runLog) {
    std::vector<std::vector<std::string>> all;
    for (const Json& run : runsOf(runLog)) {
        std::vector<std::string> arguments = run["argv"].get<std::vector<std::string>>();
        // Drops the program's own path, so callers compare only what was passed to the tool. Each
        // logged run must therefore hold at least that first entry.
        arguments.erase(arguments.begin());
        all.push_back(arguments);
    }
    return all;
}

// The whole argument list has to match, in order: a run of "list --versions mupdf" does not count
// as one of "list". All tools of a machine share one log, so this does not tell which of them ran.
bool ran(const std::string& runLog, const std::vector<std::string>& arguments) {
    for (const auto& run : argumentsOf(runLog))
        if (run == arguments) return true;
    return false;
}

// A machine made of temporary folders: fake tools copied where a case wants
// them, an environment with a PATH over those folders, no fallback folder
// unless a case names one.
struct Machine {
    // `folder` has to stay the first member: the initializers of `runLog` and `environment` below
    // use its path, and members are initialized in the order of their declaration.
    support::testing::TemporaryFolder folder;
    std::string runLog = folder / "runs.jsonl";
    // Holds variables a probe is meant to see next to ones it is not, LD_PRELOAD and GS_LIB. The
    // sanitizing test below relies on this mixture. PATH is absent until a case calls `setPath`.
    PDFCompressionEnvironment environment{{"HOME", folder.path()},     {"TMPDIR", folder.path()},
                                          {"LANG", "de_DE.UTF-8"},     {"USER", "tester"},
                                          {"LOGNAME", "tester"},       {"LC_ALL", "de_DE.UTF-8"},
                                          {"LD_PRELOAD", "/nowhere.so"}, {"GS_LIB", "/nowhere"}};
    PDFCompressionToolDiscovery::Overrides overrides;
    // Empty instead of the default folders, so that a gs or mutool really installed on the
    // computer running the tests does not decide a result.
    std::vector<std::string> fallback;

    // A fake tool `name` in folder/<place>/bin, logging every run.
    std::string install(const std::string& place, const std::string& name, Json behaviour = Json::object()) {
        // Set here for every tool, so that the runs of all fakes of one machine end up in a single
        // log in the order they happened.
        behaviour["runLog"] = runLog;
        return testing::installFakeTool(folder / place, name, behaviour);
    }
    // The slash binds tighter than the plus, so this is (folder / place) + "/bin", the folder into
    // which `install` puts its tools.
    std::string bin(const std::string& place) const { return folder / place + "/bin"; }
    void setPath(const std::string& path) { environment["PATH"] = path; }
    PDFCompressionToolDiscovery discovery() const {
        // Takes the overrides, variables and fallback folders as they are at this moment, so a
        // case sets them up before calling it. The runner is the real one: probes start processes.
        return {overrides, environment, std::make_shared<SystemPDFCompressionCommandRunner>(), fallback};
    }
};

support::FileURL url(const std::string& path) { return support::FileURL::fromPath(path); }

// mutool lies in three places and gs in one, so the expected paths show which source wins: the
// override before the variable, the variable before PATH.
TEST(PDFCompressionToolDiscovery, SearchesOverridesVariablesAndPathInOrder) {
    Machine machine;
    const std::string gs = machine.install("path", "gs");
    const std::string mutoolOnPath = machine.install("path", "mutool");
    const std::string mutoolOverride = machine.install("override", "mutool");
    const std::string mutoolVariable = machine.install("variable", "mutool");
    // The file exists but is not executable. The variable for Ghostscript names it, and the search
    // is expected to pass over it and take gs from PATH.
    const std::string notExecutable = machine.folder / "gs-plain";
    support::testing::writeFile(notExecutable, "not a program");
    machine.environment["DUZAD_GHOSTSCRIPT_PATH"] = notExecutable;
    machine.environment["DUZAD_MUPDF_PATH"] = mutoolVariable;
    machine.overrides[PDFCompressionTool::mupdf] = url(mutoolOverride);
    const std::string brew = machine.install("brew", "brew", {{"prefix", machine.folder / "brew"}});
    machine.environment["DUZAD_HOMEBREW_PATH"] = brew;
    machine.setPath(machine.bin("path"));

    const PDFCompressionToolchain toolchain = machine.discovery().discover();
    // Compares the whole installation: tool, path, version, state and the mark for Homebrew. The
    // fake was given no version, so 10.08.0 is what it reports by default, as 1.28.0 is for
    // mutool.
    EXPECT_EQ(toolchain.ghostscript, (PDFCompressionToolInstallation{PDFCompressionTool::ghostscript, url(gs),
                                                                     "10.08.0", State::available, false}));
    EXPECT_EQ(toolchain.mupdf, (PDFCompressionToolInstallation{PDFCompressionTool::mupdf, url(mutoolOverride),
                                                               "1.28.0", State::available, false}));
    EXPECT_TRUE(toolchain.isReady());
    EXPECT_EQ(toolchain[PDFCompressionTool::mupdf].executableURL, url(mutoolOverride));
    // Both found before the fallback and both fine: brew is found, never run.
    EXPECT_EQ(toolchain.homebrewURL, url(brew));
    EXPECT_EQ(toolchain.homebrewPrefixURL, std::nullopt);
    // The first entry of argv is the program started, so comparing it with brew's path covers brew
    // calls with any arguments.
    for (const Json& run : runsOf(machine.runLog)) EXPECT_NE(run["argv"][0], brew) << run.dump();
}

// gs is found but too old, and mutool is fine. Both are on PATH, so the fallback folders and with
// them brew's prefix are not needed; only the failing tool leads to a question about its formula.
TEST(PDFCompressionToolDiscovery, AsksHomebrewOnlyWhatEachOutcomeNeeds) {
    Machine machine;
    machine.install("path", "gs", {{"version", "10.03.1"}});
    machine.install("path", "mutool");
    const std::string brew = machine.install("brew", "brew", {{"prefix", machine.folder / "brew"}});
    // No variable names brew here, so it has to be found through PATH, in a folder after the one
    // with the other tools.
    machine.setPath(machine.bin("path") + ":" + machine.bin("brew"));

    const PDFCompressionToolchain toolchain = machine.discovery().discover();
    EXPECT_EQ(toolchain.ghostscript.state, State::unsupportedVersion);
    EXPECT_EQ(toolchain.ghostscript.version, "10.03.1");
    EXPECT_FALSE(toolchain.isReady());
    EXPECT_FALSE(ran(machine.runLog, {"--prefix"}));
    EXPECT_TRUE(ran(machine.runLog, {"list", "--versions", "ghostscript"}));
    EXPECT_FALSE(ran(machine.runLog, {"list", "--versions", "mupdf"}));
    EXPECT_EQ(toolchain.homebrewPrefixURL, std::nullopt);
}

TEST(PDFCompressionToolDiscovery, PathPiecesLinksAndFallbackFolders) {
    Machine machine;
    const std::string gs = machine.install("real", "gs");
    std::filesystem::create_directories(machine.bin("links"));
    // PATH holds only this link, yet the installation is expected to carry the path of the real
    // file behind it.
    std::filesystem::create_symlink(gs, machine.bin("links") + "/gs");
    // Only the fallback holds mutool; Homebrew's prefix comes first there.
    const std::string mutool = machine.install("prefix", "mutool");
    machine.install("later", "mutool");
    // The prefix is reported with a needless "/./" at its end; the assertions below expect the
    // plain folder.
    const std::string brew = machine.install("brew", "brew", {{"prefix", machine.folder / "prefix/./"}});
    machine.environment["DUZAD_HOMEBREW_PATH"] = brew;
    // The list names `later` before `prefix` and repeats it in another spelling. mutool is in
    // both, so finding the one in `prefix` shows that brew's own prefix goes ahead of the order
    // given here.
    machine.fallback = {machine.bin("later"), machine.bin("prefix") + "/", machine.bin("later") + "/."};
    // Empty and relative pieces surround the one absolute folder, at the start, in the middle and
    // at the end. The search has to get past them to reach the link.
    machine.setPath("::" + machine.bin("links") + "::relative/bin:");

    const PDFCompressionToolDiscovery discovery = machine.discovery();
    const PDFCompressionToolchain toolchain = discovery.discover();
    EXPECT_EQ(toolchain.ghostscript.executableURL, url(gs));
    EXPECT_EQ(toolchain.ghostscript.state, State::available);
    EXPECT_EQ(toolchain.mupdf.executableURL, url(mutool));
    EXPECT_EQ(toolchain.homebrewPrefixURL, support::FileURL::fromPath(machine.folder / "prefix", true));
    // The counterpart of the case above: mutool is not on PATH, so the fallback is needed and brew
    // is asked for its prefix.
    EXPECT_TRUE(ran(machine.runLog, {"--prefix"}));

    // The prefix's bin folder plus the three given ones make four candidates, but two pairs name
    // the same folder. Spellings with "/" or "/." at the end are expected to merge, leaving two
    // folders in order of first appearance.
    const auto folders = discovery.fallbackFolders(support::FileURL::fromPath(machine.folder / "prefix", true));
    std::vector<std::string> paths;
    for (const auto& folder : folders) paths.push_back(folder.path());
    EXPECT_EQ(paths, (std::vector<std::string>{machine.bin("prefix"), machine.bin("later")}));
    EXPECT_EQ(PDFCompressionToolDiscovery::defaultFallbackFolders(),
              (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
}

TEST(PDFCompressionToolDiscovery, NothingFoundIsMissing) {
    Machine machine;
    // This folder is never created, so the case also covers a PATH piece that does not exist.
    machine.setPath(machine.folder / "empty");
    const PDFCompressionToolchain toolchain = machine.discovery().discover();
    // Comparing with the whole missing toolchain checks both tools and the Homebrew fields at
    // once.
    EXPECT_EQ(toolchain, PDFCompressionToolchain::missing(std::nullopt));
}

// One fake and what a probe of it should report. `behaviour` configures the fake; an empty object
// leaves its defaults.
struct ProbeCase {
    std::string name;
    Json behaviour;
    State state;
    // Empty when no version could be read. A version can stand next to a failing state, even
    // invalidIdentity, as when Ghostscript's help does not name the program.
    std::optional<std::string> version;
};

TEST(PDFCompressionToolDiscovery, GhostscriptProbes) {
    const std::string help = "GPL Ghostscript 10.05.1 (2025-04-29)\nAvailable devices:\n   pdfwrite png16m\n";
    // The rows fix which finding wins. Version 9.56 without pdfwrite is missingCapability, so for
    // Ghostscript the missing device outranks the old version; "10." with a complete help is
    // unsupportedVersion. "Version 10.05.1" fails on identity because it has neither the name nor
    // a bare number.
    const std::vector<ProbeCase> cases = {
        {"bare version", {{"version", "10.04.0"}}, State::available, "10.04.0"},
        {"named with a date", {{"version", "GPL Ghostscript 10.05.1 (2025-04-29)"}}, State::available, "10.05.1"},
        {"version without the name", {{"version", "Version 10.05.1"}}, State::invalidIdentity, std::nullopt},
        {"no version at all", {{"version", "Ghostscript"}}, State::invalidIdentity, std::nullopt},
        {"ten and a dot", {{"version", "10."}, {"usage", help}}, State::unsupportedVersion, "10."},
        {"old without pdfwrite", {{"version", "9.56"}, {"usage", "GPL Ghostscript 9.56\nAvailable devices: png16m\n"}},
         State::missingCapability, "9.56"},
        {"help not naming it", {{"version", "10.05.1"}, {"usage", "Available devices: pdfwrite\n"}},
         State::invalidIdentity, "10.05.1"},
        {"version probe fails", {{"exitCode", 2}}, State::invalidIdentity, std::nullopt},
    };
    for (const ProbeCase& probe : cases) {
        SCOPED_TRACE(probe.name);
        // A new machine for each probe gives each fake its own folder and log, so no case sees
        // another's tool or runs.
        Machine machine;
        const std::string gs = machine.install("path", "gs", probe.behaviour);
        // Probes the given path directly, without any search. No brew is passed, so the Homebrew
        // mark is expected to be false even for tools that fail.
        const auto installation =
            machine.discovery().installation(PDFCompressionTool::ghostscript, url(gs), std::nullopt);
        EXPECT_EQ(installation, (PDFCompressionToolInstallation{PDFCompressionTool::ghostscript, url(gs),
                                                                probe.version, probe.state, false}));
    }
}

std::string withoutWord(std::string text, const std::string& word) {
    // The tabs on both sides make this match a whole column of the usage, so removing "-c" does
    // not cut into a longer word that contains it.
    const std::string marked = "\t" + word + "\t";
    const auto at = text.find(marked);
    // Both tabs stay, so the neighbouring columns keep their separators. Only the first match
    // goes, and a text without the word comes back unchanged.
    if (at != std::string::npos) text.replace(at, marked.size(), "\t\t");
    return text;
}

// Removes every line that contains `part`, searching again from the start after each removal until
// none is left.
std::string withoutLine(std::string text, const std::string& part) {
    while (true) {
        const auto at = text.find(part);
        if (at == std::string::npos) return text;
        // When the match is in the first line, rfind returns npos, and adding 1 wraps it to 0, the
        // start of the text. Otherwise it is the character after the previous newline.
        const auto start = text.rfind('\n', at) + 1;
        const auto end = text.find('\n', at);
        text.erase(start, end - start + 1);
    }
}

// The usage of the fake mutool (brace patterns), and the older form that
// lists every long option.
std::string braceUsage() {
    Machine machine;
    const std::string mutool = machine.install("path", "mutool");
    // The usage is taken from the fake itself, so the altered texts below follow it when it
    // changes. Both output streams are joined, so it does not matter which one the tool prints to.
    return support::testing::commandOutput(support::testing::shellQuoted(mutool) + " clean 2>&1");
}

TEST(PDFCompressionToolDiscovery, MuPDFVersionsAndCleanUsage) {
    const std::string usage = braceUsage();
    // The cases below are cut from this text. Without a real usage they would test nothing useful,
    // so the test stops here.
    ASSERT_NE(usage.find("mutool clean"), std::string::npos);
    // Takes out the brace lines and spells each option out instead, so the options can only be
    // recognised by their full names.
    const std::string longUsage = withoutLine(usage, "--{") +
                                  "\t--structure=keep\n\t--color-lossy-image-subsample-method\n"
                                  "\t--gray-lossy-image-subsample-method\n\t--color-lossy-image-subsample-dpi\n"
                                  "\t--gray-lossy-image-subsample-dpi\n\t--color-lossy-image-recompress-method\n"
                                  "\t--gray-lossy-image-recompress-method\n"
                                  "\t--color-lossless-image-recompress-method\n"
                                  "\t--gray-lossless-image-recompress-method\n";
    // Here the version is judged first, the other way round from Ghostscript: 1.27.2 is
    // unsupportedVersion with the usage left unread. Only a version that is new enough can end in
    // missingCapability.
    std::vector<ProbeCase> cases = {
        {"1.28.0 with the usage", Json::object(), State::available, "1.28.0"},
        {"named mupdf", {{"version", "MuPDF 1.29.1"}}, State::available, "1.29.1"},
        {"not naming it", {{"version", "version 1.28.0"}}, State::invalidIdentity, std::nullopt},
        {"1.27.2", {{"version", "mutool version 1.27.2"}}, State::unsupportedVersion, "1.27.2"},
        {"long options", {{"usage", longUsage}}, State::available, "1.28.0"},
        {"a long option missing without braces",
         {{"usage", withoutLine(longUsage, "--gray-lossy-image-subsample-dpi")}},
         State::missingCapability,
         "1.28.0"},
        {"no brace patterns", {{"usage", withoutLine(usage, "--{")}}, State::missingCapability, "1.28.0"},
        {"not a clean usage", {{"usage", "usage: mutool draw\n"}}, State::missingCapability, "1.28.0"},
    };
    // Takes away one short option at a time, so that each is shown to be required by itself. An
    // option the usage did not list would leave the text unchanged, and its case would fail as
    // available.
    for (const std::string option : {"-gggg", "-z", "-c", "-t", "-Z", "-m", "-f", "-i", "-S"})
        cases.push_back({"without " + option, {{"usage", withoutWord(usage, option)}}, State::missingCapability,
                         "1.28.0"});
    for (const ProbeCase& probe : cases) {
        SCOPED_TRACE(probe.name);
        Machine machine;
        const std::string mutool = machine.install("path", "mutool", probe.behaviour);
        const auto installation = machine.discovery().installation(PDFCompressionTool::mupdf, url(mutool), std::nullopt);
        EXPECT_EQ(installation, (PDFCompressionToolInstallation{PDFCompressionTool::mupdf, url(mutool), probe.version,
                                                                probe.state, false}));
        // The usage is read only of a version that is new enough.
        EXPECT_EQ(ran(machine.runLog, {"clean"}), probe.state == State::available ||
                                                      probe.state == State::missingCapability);
    }
}

TEST(PDFCompressionToolDiscovery, VersionComparisonIsNumeric) {
    // Compared as text, "10.10" would come before "10.4" and "1.100" before "1.28"; as numbers
    // they are newer. Leading zeros do not matter (10.4 is as good as 10.04.0), a missing later
    // part is accepted ("11"), but an empty or non-numeric part, as in "10." or "1.x.0", is
    // refused.
    const std::vector<std::tuple<PDFCompressionTool, std::string, bool>> cases = {
        {PDFCompressionTool::ghostscript, "10.04.0", true},  {PDFCompressionTool::ghostscript, "10.4", true},
        {PDFCompressionTool::ghostscript, "10.10", true},    {PDFCompressionTool::ghostscript, "9.99", false},
        {PDFCompressionTool::ghostscript, "10.03.1", false}, {PDFCompressionTool::ghostscript, "10.", false},
        {PDFCompressionTool::ghostscript, "11", true},       {PDFCompressionTool::mupdf, "1.28", true},
        {PDFCompressionTool::mupdf, "1.100", true},          {PDFCompressionTool::mupdf, "1.27.9", false},
        {PDFCompressionTool::mupdf, "1.x.0", false},
        // Full-width digits are numeric and form a run, but are no ASCII number.
        {PDFCompressionTool::ghostscript, "\uFF11\uFF10.\uFF15", false},
    };
    for (const auto& [tool, version, supported] : cases) {
        SCOPED_TRACE(version);
        // The static function and the member must give the same answer, so each row goes through
        // both.
        EXPECT_EQ(PDFCompressionToolVersion::isSupported(tool, version), supported);
        EXPECT_EQ((PDFCompressionToolVersion{tool, version}.isSupported()), supported);
    }
    // Reading and judging are separate steps: the full-width version is returned as it stands,
    // although the table above shows that it is not supported.
    EXPECT_EQ(PDFCompressionToolDiscovery::parsedVersion(PDFCompressionTool::ghostscript, "\uFF11\uFF10.\uFF15"),
              "\uFF11\uFF10.\uFF15");
    // A version has to begin with a digit, so ".5" is passed over and the next number is taken.
    EXPECT_EQ(PDFCompressionToolDiscovery::parsedVersion(PDFCompressionTool::mupdf, "mutool version .5 1.28.0"),
              "1.28.0");
}

TEST(PDFCompressionToolDiscovery, HomebrewManagesOnlyFailingToolsInsideItsFormula) {
    Machine machine;
    // `install` adds "/bin", so gs lies inside this folder, which brew will name as the formula's
    // prefix.
    const std::string prefix = machine.folder / "cellar/ghostscript/10.03.1";
    const std::string gs = machine.install("cellar/ghostscript/10.03.1", "gs", {{"version", "10.03.1"}});
    const std::string mutool = machine.install("cellar/mupdf/1.28.0", "mutool");
    const std::string brew = machine.install(
        "brew", "brew",
        {{"formulaVersions", {{"ghostscript", "ghostscript 10.03.1"}, {"mupdf", "mupdf 1.28.0"}}},
         {"formulaPrefixes", {{"ghostscript", prefix}, {"mupdf", machine.folder / "cellar/mupdf/1.28.0"}}}});
    const PDFCompressionToolDiscovery discovery = machine.discovery();

    // Both conditions hold here: the tool fails its check and its file is inside the formula's
    // prefix.
    const auto old = discovery.installation(PDFCompressionTool::ghostscript, url(gs), url(brew));
    EXPECT_EQ(old.state, State::unsupportedVersion);
    EXPECT_TRUE(old.isManagedByHomebrew);
    // mutool is inside its formula's prefix too, but it is available, so brew is not asked and the
    // mark stays false.
    const auto fine = discovery.installation(PDFCompressionTool::mupdf, url(mutool), url(brew));
    EXPECT_EQ(fine.state, State::available);
    EXPECT_FALSE(fine.isManagedByHomebrew);
    EXPECT_FALSE(ran(machine.runLog, {"list", "--versions", "mupdf"}));

    // Outside the formula's prefix, or with brew not knowing the formula.
    const std::string elsewhere = machine.install("elsewhere", "gs", {{"version", "10.03.1"}});
    EXPECT_FALSE(discovery.installation(PDFCompressionTool::ghostscript, url(elsewhere), url(brew)).isManagedByHomebrew);
    // This brew is set up without any formula, so the gs that counted as managed above no longer
    // does.
    const std::string silent = machine.install("silent", "brew");
    EXPECT_FALSE(discovery.installation(PDFCompressionTool::ghostscript, url(gs), url(silent)).isManagedByHomebrew);
}

TEST(PDFCompressionToolDiscovery, ProbesSeeOnlyTheSanitizedEnvironmentInTheTemporaryFolder) {
    Machine machine;
    // An old gs makes brew take part as well, so the log can hold runs of brew beside those of the
    // tools.
    machine.install("path", "gs", {{"version", "10.03.1"}});
    machine.install("path", "mutool");
    machine.install("path", "brew", {{"prefix", machine.folder / "path"}});
    machine.setPath(machine.bin("path"));
    // The variable names a file that does not exist, while mutool itself lies on PATH.
    machine.environment["DUZAD_MUPDF_PATH"] = machine.folder / "nowhere";
    machine.fallback = {machine.folder / "none"};
    machine.discovery().discover();
    const std::vector<Json> runs = runsOf(machine.runLog);
    // The loop below would pass on an empty log, so this first makes sure that enough probes
    // really ran.
    ASSERT_GE(runs.size(), 5u);
    for (const Json& run : runs) {
        std::vector<std::string> keys;
        // Keeps only the name before the equals sign; the values are not compared.
        for (const auto& entry : run["environment"]) keys.push_back(entry.get<std::string>().substr(0, entry.get<std::string>().find('=')));
        std::sort(keys.begin(), keys.end());
        // An exact list, so it fails both when a needed variable is lost and when another gets
        // through. PATH, LD_PRELOAD, GS_LIB and the DUZAD variable are all set on the machine and
        // must be absent here.
        EXPECT_EQ(keys, (std::vector<std::string>{"HOME", "LANG", "LC_ALL", "LOGNAME", "TMPDIR", "USER"})) << run.dump();
    }
    // A relative TMPDIR is not used and /tmp takes its place; an absolute one is kept without its
    // final slash.
    EXPECT_EQ(PDFCompressionToolDiscovery::temporaryDirectory({{"TMPDIR", "relative"}}).path(), "/tmp");
    EXPECT_EQ(PDFCompressionToolDiscovery::temporaryDirectory({{"TMPDIR", "/var/tmp/"}}).path(), "/var/tmp");
}

TEST(PDFCompressionToolDiscovery, AHangingProbeEndsAfterTenSecondsAsInvalidIdentity) {
    Machine machine;
    // Sleeping 60 seconds goes far beyond the limit of ten, so the probe has to be ended from
    // outside and no version is read.
    const std::string gs = machine.install("path", "gs", {{"sleepSeconds", 60}});
    const auto start = std::chrono::steady_clock::now();
    const auto installation = machine.discovery().installation(PDFCompressionTool::ghostscript, url(gs), std::nullopt);
    EXPECT_EQ(installation.state, State::invalidIdentity);
    EXPECT_EQ(installation.version, std::nullopt);
    // Checks that the probe was not given up early; the half second below ten leaves room for
    // inexact timing.
    EXPECT_GE(testing::secondsSince(start), 9.5);
}

TEST(PDFCompressionTool, RawValuesAndNames) {
    EXPECT_EQ(pdfCompressionToolFromRawValue("ghostscript"), PDFCompressionTool::ghostscript);
    EXPECT_EQ(pdfCompressionToolFromRawValue("mupdf"), PDFCompressionTool::mupdf);
    // Raw values are matched exactly: the executable's name "gs", a capital letter and an empty
    // text all give no tool.
    for (const std::string_view other : {"native", "gs", "Mupdf", ""}) EXPECT_EQ(pdfCompressionToolFromRawValue(other), std::nullopt);
    EXPECT_EQ(executableName(PDFCompressionTool::ghostscript), "gs");
    EXPECT_EQ(executableName(PDFCompressionTool::mupdf), "mutool");
    // Fixes Ghostscript as the first entry, for code that depends on the order of the list.
    EXPECT_EQ(kPDFCompressionToolAllCases[0], PDFCompressionTool::ghostscript);
}

}  // namespace
}  // namespace media_compression
