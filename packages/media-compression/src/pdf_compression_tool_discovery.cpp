/*
 * Finds the Ghostscript and MuPDF executables and determines whether each can be used. Explicit
 * overrides, environment variables and PATH are searched first; the Homebrew prefix and the
 * fallback folders are consulted only for a tool still not found. Each executable found is then
 * run through the probe, and its output is checked for identity, version and the needed features.
 * Failed probes become states in the returned toolchain instead of exceptions, and Homebrew is
 * asked about a tool's origin only when that tool was found but failed a check.
 */
#include "media_compression/pdf_compression_tool_discovery.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/unicode.hpp"

namespace media_compression {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The path with its links resolved, standardized; the lexical form when it
// cannot be resolved.
support::FileURL resolvedURL(const support::FileURL& url, bool isDirectory) {
    // With a null buffer realpath allocates the result with malloc, so it has to be released with
    // free and not delete.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(url.path().c_str(), nullptr), &std::free);
    if (!resolved) return support::FileURL::fromPath(url.path(), isDirectory).standardized();
    return support::FileURL::fromPath(resolved.get(), isDirectory).standardized();
}

// A path from an environment variable; a relative one is taken from the
// current folder, as a file URL built from it would be.
std::optional<support::FileURL> fileURLFromVariable(const PDFCompressionEnvironment& environment,
                                                   const std::string& key) {
    const auto entry = environment.find(key);
    // A variable set to an empty string counts as not set.
    if (entry == environment.end() || entry->second.empty()) return std::nullopt;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(entry->second, error);
    if (error) return std::nullopt;
    return support::FileURL::fromPath(absolute.string());
}

std::string_view overrideVariable(PDFCompressionTool tool) {
    return tool == PDFCompressionTool::ghostscript ? "DUZAD_GHOSTSCRIPT_PATH" : "DUZAD_MUPDF_PATH";
}

// Splits at any run of white space, line breaks included, and yields no empty words. It works on
// code points, so a multi-byte character is not cut apart.
std::vector<std::string> whiteSpaceSeparatedWords(std::string_view text) {
    std::vector<std::string> words;
    std::u32string word;
    for (const char32_t c : support::codePoints(text)) {
        if (support::isWhiteSpaceAndNewlines(c)) {
            if (!word.empty()) words.push_back(support::utf8(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(support::utf8(word));
    return words;
}

// Matched as whole words with their case kept, since -z and -Z are different options here.
constexpr std::array<std::string_view, 9> kCleanShortOptions = {"-gggg", "-z", "-c", "-t", "-Z",
                                                                "-m",    "-f", "-i", "-S"};
// Matched as parts of the lowercased usage text, so anything may follow an option name. The
// entries must themselves be lowercase.
constexpr std::array<std::string_view, 9> kCleanLongOptions = {
    "--structure=keep",
    "--color-lossy-image-subsample-method",
    "--gray-lossy-image-subsample-method",
    "--color-lossy-image-subsample-dpi",
    "--gray-lossy-image-subsample-dpi",
    "--color-lossy-image-recompress-method",
    "--gray-lossy-image-recompress-method",
    "--color-lossless-image-recompress-method",
    "--gray-lossless-image-recompress-method",
};
// How newer releases list the same options in one line each.
constexpr std::array<std::string_view, 3> kCleanBracePatterns = {
    "--{color,gray,bitonal}-{,lossy-,lossless-}image-subsample-method",
    "--{color,gray,bitonal}-{,lossy-,lossless-}image-subsample-dpi",
    "--{color,gray,bitonal}-{,lossy-,lossless-}image-recompress-method",
};

template <std::size_t N>
bool containsAll(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (const std::string_view part : parts)
        if (!contains(text, part)) return false;
    return true;
}

}  // namespace

std::vector<std::string> PDFCompressionToolDiscovery::defaultFallbackFolders() {
    return {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
}

// Only an absolute TMPDIR is taken. An unset, empty or relative one gives /tmp, so the folder does
// not depend on the current directory.
support::FileURL PDFCompressionToolDiscovery::temporaryDirectory(const PDFCompressionEnvironment& environment) {
    const auto entry = environment.find("TMPDIR");
    const std::string folder = entry != environment.end() && startsWith(entry->second, "/") ? entry->second : "/tmp";
    return support::FileURL::fromPath(folder, true).standardized();
}

// The probe is built from the environment parameter, which environment_ then moves away. Members
// are initialised in the order the class declares them, not in the order of this list, so probe_
// has to be declared before environment_.
PDFCompressionToolDiscovery::PDFCompressionToolDiscovery(Overrides overrides, PDFCompressionEnvironment environment,
                                                         std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                                         std::vector<std::string> fallbackFolders)
    : fileSystem_(std::make_shared<SystemPDFCompressionExecutableFileSystem>()),
      probe_(std::make_shared<RunnerPDFCompressionToolProbe>(std::move(runner),
                                                             PDFCompressionProcessEnvironment::sanitized(environment),
                                                             temporaryDirectory(environment))),
      environment_(std::move(environment)),
      overrides_(std::move(overrides)),
      fallbackFolders_(std::move(fallbackFolders)) {}

// Takes a ready file system and probe, so the caller decides how executables are checked and run.
// The environment passed here serves the lookups only and is not handed to the probe.
PDFCompressionToolDiscovery::PDFCompressionToolDiscovery(
    std::shared_ptr<const PDFCompressionExecutableFileSystem> fileSystem,
    std::shared_ptr<const PDFCompressionToolProbing> probe, Overrides overrides, PDFCompressionEnvironment environment,
    std::vector<std::string> fallbackFolders)
    : fileSystem_(std::move(fileSystem)),
      probe_(std::move(probe)),
      environment_(std::move(environment)),
      overrides_(std::move(overrides)),
      fallbackFolders_(std::move(fallbackFolders)) {}

// Looks for both tools before it probes either. The brew path found first serves two purposes: its
// prefix adds a fallback folder, and it later tells whether a failing tool came from Homebrew.
PDFCompressionToolchain PDFCompressionToolDiscovery::discover() const {
    const std::optional<support::FileURL> brewURL = resolvedHomebrewURL();
    std::optional<support::FileURL> ghostscript = executableURLBeforeHomebrew(PDFCompressionTool::ghostscript);
    std::optional<support::FileURL> mupdf = executableURLBeforeHomebrew(PDFCompressionTool::mupdf);
    std::optional<support::FileURL> prefix;
    // brew is run for its prefix only when at least one tool is still missing. The prefix in the
    // result is therefore absent when both tools were found early, even if Homebrew is installed.
    if (!ghostscript || !mupdf) prefix = resolvedHomebrewPrefix(brewURL);
    if (!ghostscript) ghostscript = fallbackExecutableURL(PDFCompressionTool::ghostscript, prefix);
    if (!mupdf) mupdf = fallbackExecutableURL(PDFCompressionTool::mupdf, prefix);
    PDFCompressionToolInstallation ghostscriptInstallation =
        installation(PDFCompressionTool::ghostscript, ghostscript, brewURL);
    PDFCompressionToolInstallation mupdfInstallation = installation(PDFCompressionTool::mupdf, mupdf, brewURL);
    return {std::move(ghostscriptInstallation), std::move(mupdfInstallation), brewURL, prefix};
}

// Probes one executable and turns the outcome into a state. Each failed check returns at once, so
// the order of the checks decides which state a tool with several problems gets.
PDFCompressionToolInstallation PDFCompressionToolDiscovery::installation(
    PDFCompressionTool tool, const std::optional<support::FileURL>& executableURL,
    const std::optional<support::FileURL>& brewURL) const {
    if (!executableURL) return {tool, std::nullopt, std::nullopt, PDFCompressionToolState::missing, false};
    const support::FileURL& url = *executableURL;
    const std::string path = url.path();
    // Only failures ask Homebrew whether it installed the tool, as this may run brew twice. An
    // available tool carries false without having been asked.
    const auto failed = [&](PDFCompressionToolState state, std::optional<std::string> version) {
        return PDFCompressionToolInstallation{tool, url, std::move(version), state,
                                              isInstalledHomebrewFormula(tool, url, brewURL)};
    };
    const std::optional<std::string> versionOutput =
        probeOutput({path, tool == PDFCompressionTool::ghostscript ? "--version" : "-v"});
    if (!versionOutput) return failed(PDFCompressionToolState::invalidIdentity, std::nullopt);
    std::optional<std::string> version = parsedVersion(tool, *versionOutput);
    if (!version) return failed(PDFCompressionToolState::invalidIdentity, std::nullopt);
    // Worked out here but acted on at a different point for each tool.
    const bool supported = PDFCompressionToolVersion::isSupported(tool, *version);

    // For Ghostscript identity and capability come before the version: an old build without
    // pdfwrite is reported as missingCapability. For MuPDF the version comes first, so an old
    // mutool is unsupportedVersion and its clean usage is never requested.
    if (tool == PDFCompressionTool::ghostscript) {
        const std::optional<std::string> help = probeOutput({path, "-h"});
        if (!help) return failed(PDFCompressionToolState::invalidIdentity, version);
        const std::string lowered = support::lowercased(*help);
        if (!contains(lowered, "ghostscript")) return failed(PDFCompressionToolState::invalidIdentity, version);
        if (!contains(lowered, "pdfwrite")) return failed(PDFCompressionToolState::missingCapability, version);
        if (!supported) return failed(PDFCompressionToolState::unsupportedVersion, version);
    } else {
        if (!supported) return failed(PDFCompressionToolState::unsupportedVersion, version);
        if (!muPDFCleanCapability(url)) return failed(PDFCompressionToolState::missingCapability, version);
    }
    // Every check has passed, so the version is present and at least the minimum.
    return {tool, url, std::move(version), PDFCompressionToolState::available, false};
}

// Takes the first run of digits and dots that looks like a version, and accepts it only if the
// text also fits the tool. "mutool version 1.28.0" gives 1.28.0.
std::optional<std::string> PDFCompressionToolDiscovery::parsedVersion(PDFCompressionTool tool,
                                                                      std::string_view output) {
    const std::string trimmed = support::trimWhiteSpace(output);
    const std::string lowered = support::lowercased(trimmed);
    const std::u32string characters = support::codePoints(trimmed);

    std::optional<std::string> version;
    std::u32string run;
    const auto endRun = [&] {
        // A run counts only if it starts with a digit and contains a dot, so a lone number such as
        // 64 or a full stop is passed over. Once a version is set, later runs no longer replace
        // it.
        if (!version && !run.empty() && run.find(U'.') != std::u32string::npos && support::isNumeric(run.front()))
            version = support::utf8(run);
        run.clear();
    };
    for (const char32_t c : characters) {
        if (c == U'.' || support::isNumeric(c)) {
            run.push_back(c);
        } else {
            endRun();
        }
    }
    // Closes a run that reaches the end of the text; without it, output that consists only of a
    // version would yield nothing.
    endRun();
    if (!version) return std::nullopt;

    if (tool == PDFCompressionTool::mupdf) {
        // A version number alone is not enough for MuPDF: the output has to name the program too.
        if (!contains(lowered, "mutool version") && !contains(lowered, "mupdf")) return std::nullopt;
        return version;
    }
    // Ghostscript may answer with nothing but the number, so output made up of digits, dots and
    // white space is accepted without a name. Any other character makes the word ghostscript
    // necessary.
    bool isBareVersion = true;
    for (const char32_t c : characters)
        if (c != U'.' && !support::isNumeric(c) && !support::isWhiteSpaceAndNewlines(c)) isBareVersion = false;
    if (!isBareVersion && !contains(lowered, "ghostscript")) return std::nullopt;
    return version;
}

// Reads the usage text of mutool clean and tells whether it lists every option needed. All short
// options must be there, together with one complete set of long options.
bool PDFCompressionToolDiscovery::hasMuPDFCleanCapability(std::string_view usage) {
    const std::string lowered = support::lowercased(usage);
    if (!contains(lowered, "mutool clean")) return false;
    // Split from the original text, not the lowercased copy, or -Z and -z could no longer be told
    // apart.
    const std::vector<std::string> words = whiteSpaceSeparatedWords(usage);
    for (const std::string_view option : kCleanShortOptions) {
        bool found = false;
        for (const std::string& word : words) found = found || word == option;
        if (!found) return false;
    }
    // Either list must be present in full; some entries from one and the rest from the other do
    // not add up to a match.
    return containsAll(lowered, kCleanLongOptions) || containsAll(lowered, kCleanBracePatterns);
}

bool PDFCompressionToolDiscovery::muPDFCleanCapability(const support::FileURL& executableURL) const {
    std::string usage;
    try {
        // A run that succeeds is judged by its output in the same way as the usage text taken from
        // a failure below.
        usage = probe_->output({executableURL.path(), "clean"});
    } catch (const PDFCompressionProcessorError& error) {
        // Without files mutool prints its usage and exits 1: the runner's
        // failure carries that text.
        if (error.errorCase() != PDFCompressionProcessorError::Case::processFailed) return false;
        usage = error.text();
    } catch (...) {
        // Any other exception leaves no usage text to judge, so the capability counts as missing.
        return false;
    }
    return hasMuPDFCleanCapability(usage);
}

// The path must be absolute, so a tool is not picked up relative to the current folder, and the
// file system must report an executable regular file.
bool PDFCompressionToolDiscovery::isUsable(const support::FileURL& url) const {
    return !url.empty() && startsWith(url.path(), "/") && fileSystem_->isExecutableRegular(url);
}

// Splits at colons and drops empty entries: ":/usr/bin::/bin" gives /usr/bin and /bin. A shell
// would read an empty entry as the current folder; here it is ignored.
std::vector<std::string> PDFCompressionToolDiscovery::searchPathEntries(std::string_view path) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t colon = path.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? path.size() : colon;
        if (end > start) entries.emplace_back(path.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return entries;
}

std::vector<support::FileURL> PDFCompressionToolDiscovery::pathFolders() const {
    std::vector<support::FileURL> folders;
    const auto entry = environment_.find("PATH");
    if (entry == environment_.end()) return folders;
    for (const std::string& folder : searchPathEntries(entry->second))
        folders.push_back(support::FileURL::fromPath(folder, true));
    return folders;
}

// Tries the environment variable, then PATH, then the two usual Homebrew folders, and returns the
// first usable brew.
std::optional<support::FileURL> PDFCompressionToolDiscovery::resolvedHomebrewURL() const {
    std::vector<support::FileURL> candidates;
    if (auto variable = fileURLFromVariable(environment_, "DUZAD_HOMEBREW_PATH")) candidates.push_back(*variable);
    for (const support::FileURL& folder : pathFolders()) candidates.push_back(folder.appendingPathComponent("brew"));
    for (const std::string_view folder : {"/opt/homebrew/bin", "/usr/local/bin"})
        candidates.push_back(support::FileURL::fromPath(folder, true).appendingPathComponent("brew"));
    // brew is run by the path it was found under: Homebrew finds its
    // prefix from it.
    for (const support::FileURL& candidate : candidates)
        if (isUsable(candidate)) return candidate.standardized();
    return std::nullopt;
}

// Returns the first usable candidate, so the order of the list is the order of preference. Links
// are resolved here, so the tool is later run by its real path, unlike brew.
std::optional<support::FileURL> PDFCompressionToolDiscovery::firstUsableTool(
    const std::vector<support::FileURL>& candidates) const {
    for (const support::FileURL& candidate : candidates)
        if (isUsable(candidate)) return resolvedURL(candidate, false);
    return std::nullopt;
}

// Candidates are ranked: the override, then the tool's environment variable, then the PATH folders
// in their order. An override that is not usable does not end the search; the next candidate is
// tried.
std::optional<support::FileURL> PDFCompressionToolDiscovery::executableURLBeforeHomebrew(PDFCompressionTool tool) const {
    std::vector<support::FileURL> candidates;
    if (const auto entry = overrides_.find(tool); entry != overrides_.end()) candidates.push_back(entry->second);
    if (auto variable = fileURLFromVariable(environment_, std::string(overrideVariable(tool))))
        candidates.push_back(*variable);
    for (const support::FileURL& folder : pathFolders())
        candidates.push_back(folder.appendingPathComponent(executableName(tool)));
    return firstUsableTool(candidates);
}

// Asks brew for its prefix. A missing brew, a failed run and an answer that is not an absolute
// path all mean no prefix, and the search goes on with the fixed fallback folders.
std::optional<support::FileURL> PDFCompressionToolDiscovery::resolvedHomebrewPrefix(
    const std::optional<support::FileURL>& brewURL) const {
    if (!brewURL) return std::nullopt;
    const std::optional<std::string> output = probeOutput({brewURL->path(), "--prefix"});
    if (!output) return std::nullopt;
    const std::string prefix = support::trimWhiteSpace(*output);
    if (!startsWith(prefix, "/")) return std::nullopt;
    return support::FileURL::fromPath(prefix, true).standardized();
}

// Puts the bin folder of the Homebrew prefix ahead of the configured folders.
std::vector<support::FileURL> PDFCompressionToolDiscovery::fallbackFolders(
    const std::optional<support::FileURL>& brewPrefix) const {
    std::vector<support::FileURL> folders;
    if (brewPrefix) folders.push_back(brewPrefix->appendingPathComponent("bin", true).standardized());
    for (const std::string& folder : fallbackFolders_)
        folders.push_back(support::FileURL::fromPath(folder, true).standardized());
    // Keeps the first of equal paths, so the order stays as it was. With the prefix /opt/homebrew
    // the first default folder is the same /opt/homebrew/bin and is searched once.
    std::vector<support::FileURL> unique;
    for (const support::FileURL& folder : folders) {
        bool seen = false;
        for (const support::FileURL& kept : unique) seen = seen || kept.path() == folder.path();
        if (!seen) unique.push_back(folder);
    }
    return unique;
}

std::optional<support::FileURL> PDFCompressionToolDiscovery::fallbackExecutableURL(
    PDFCompressionTool tool, const std::optional<support::FileURL>& brewPrefix) const {
    std::vector<support::FileURL> candidates;
    for (const support::FileURL& folder : fallbackFolders(brewPrefix))
        candidates.push_back(folder.appendingPathComponent(executableName(tool)));
    return firstUsableTool(candidates);
}

// True only when brew lists the formula and the executable lies inside that formula's own folder.
// A copy from elsewhere gives false, even if Homebrew has the same package installed as well.
bool PDFCompressionToolDiscovery::isInstalledHomebrewFormula(PDFCompressionTool tool,
                                                             const support::FileURL& executableURL,
                                                             const std::optional<support::FileURL>& brewURL) const {
    if (!brewURL || !isUsable(*brewURL)) return false;
    const std::string formula(packageName(tool));
    const std::optional<std::string> listed = probeOutput({brewURL->path(), "list", "--versions", formula});
    if (!listed) return false;
    const std::vector<std::string> words = whiteSpaceSeparatedWords(*listed);
    // The listing starts with the formula name followed by its versions, as in "mupdf 1.28.0";
    // empty output means it is not installed.
    if (words.empty() || words.front() != formula) return false;
    const std::optional<std::string> prefixOutput = probeOutput({brewURL->path(), "--prefix", formula});
    if (!prefixOutput) return false;
    const std::string prefix = support::trimWhiteSpace(*prefixOutput);
    if (!startsWith(prefix, "/")) return false;
    // Both paths are resolved before the comparison, because the prefix brew prints is usually a
    // link into its Cellar, while the tool's path has already been resolved.
    const std::string executable = resolvedURL(executableURL, false).path();
    const std::string folder = resolvedURL(support::FileURL::fromPath(prefix, true), true).path();
    // Needs its own case: adding the separator to the root would give "//", which a standardized
    // path does not start with.
    if (folder == "/") return true;
    // The added separator keeps a sibling folder out: /x/gs10/bin/gs is not inside /x/gs1,
    // although its path begins with the same characters.
    return executable == folder || startsWith(executable, folder + "/");
}

std::optional<std::string> PDFCompressionToolDiscovery::probeOutput(const std::vector<std::string>& arguments) const {
    // Discovery turns every failure into a state; a cancelled task is
    // noticed by the caller's next check.
    try {
        return probe_->output(arguments);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace media_compression
