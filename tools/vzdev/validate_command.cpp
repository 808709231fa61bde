// The candidate validation of the compression engine over one original and
// any number of candidate files, in the engine's order (smallest first, then
// by name): screen, then full validation, until one passes. Prints the
// session's diagnostics, the winner and the steps the shared cache answered.
// The original is read through the descriptor that holds it, as the engine
// reads its snapshot. Also times the two byte-level steps alone: the
// candidate digest and the exact-byte copy.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_candidate_validation_session.hpp"
#include "media_compression/pdf_compression_page_sampler.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

namespace vzdev {
namespace {

namespace mc = media_compression;

constexpr std::string_view kUsage =
    "usage: vzdev validate ORIGINAL CANDIDATE... [--mode M] [--class digital|scan|hybrid]\n"
    "       vzdev validate --digest FILE\n"
    "       vzdev validate --copy FROM TO";

int digestCommand(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
    support::UniqueFd file(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!file) return fail("the file cannot be opened");
    // The byte limit is the session's own, so the digest is taken under the same bound as in the
    // validation steps below.
    const auto digest = mc::PDFCompressionCandidateDigest::digest(
        file.get(), mc::PDFCompressionCandidateValidationSession::maximumCandidateBytes);
    support::Json output;
    output["sha256"] = support::hexString(digest.data(), digest.size());
    std::cout << support::encodeJson(output) << '\n';
    return 0;
}

// The target is made new: an existing file is never overwritten.
int copyCommand(const std::string& from, const std::string& to) {
    support::UniqueFd source(support::openCloexec(from.c_str(), O_RDONLY | O_NONBLOCK));
    if (!source) return fail("the source cannot be opened");
    struct stat status {};
    // Type and size come from the open descriptor, not from the path, so they belong to the file
    // that is copied even if the path is replaced meanwhile.
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return fail("the source is no file");
    // O_EXCL makes the open fail when the name exists, even as a dangling link. Mode 0600 leaves
    // the new file to its owner alone.
    support::UniqueFd target(support::openCloexec(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!target) return fail("the target cannot be created (it must not exist)");
    mc::PDFCompressionPublishedOutputCopy::copyExactBytes(source.get(), status.st_size, target.get());
    support::Json output;
    output["byteCount"] = static_cast<std::int64_t>(status.st_size);
    std::cout << support::encodeJson(output) << '\n';
    return 0;
}

// Every page gets the class given on the command line, as in pagecompare.
mc::PDFCompressionAnalysis analysisOf(const mc::pdfmodel::Document& original, mc::PDFPageClassification pageClass) {
    // The page count is kept signed because pageIndex and the analysis take it so; the vector is
    // indexed with the cast back.
    const auto pageCount = static_cast<std::int64_t>(original.pageCount());
    std::vector<mc::PDFPageAnalysis> pages(original.pageCount());
    for (std::int64_t index = 0; index < pageCount; ++index) {
        pages[static_cast<std::size_t>(index)].pageIndex = index;
        pages[static_cast<std::size_t>(index)].classification = pageClass;
    }
    // Nothing is measured here: the flags are fixed to false and the document is declared
    // compressible, so validation goes ahead whatever the original holds.
    return mc::PDFCompressionAnalysis(mc::PDFCompressionAnalysis::currentRevision, pageCount, std::move(pages), false,
                                      false, false, mc::PDFPreservationDecision::compressible(), std::nullopt,
                                      std::nullopt);
}

// Ties a candidate to its published output and owns that output, so the descriptor used for digest
// and validation lasts as long as the list.
struct HeldCandidate {
    mc::PDFGeneratedCandidate generated;
    std::unique_ptr<mc::PDFCompressionPublishedOutput> output;
};

// Builds the candidates and the session, then lets the selector drive both validation steps
// through callbacks. Declaration order matters: the session and the lambdas refer to the
// descriptor, the analysis and the held outputs, which are declared earlier and so are destroyed
// later.
int validateCandidates(const std::string& originalPath, const std::vector<support::FileURL>& candidatePaths,
                       mc::PDFCompressionMode mode, mc::PDFPageClassification pageClass) {
    support::UniqueFd originalFile(support::openCloexec(originalPath.c_str(), O_RDONLY | O_NONBLOCK));
    if (!originalFile) return fail("the original cannot be opened");
    // Descriptor 5 becomes /dev/fd/5, so later reads by URL reach the file opened here even if the
    // original path is replaced. The URL is good only while originalFile stays open.
    const support::FileURL originalURL = support::FileURL::fromPath("/dev/fd/" + std::to_string(originalFile.get()));
    auto original = mc::pdfmodel::Document::open(originalURL.path());
    if (!original) return fail("the original cannot be read as a PDF");
    // The analysis must be made before the session is, since the session's callback moves the
    // document away.
    const mc::PDFCompressionAnalysis analysis = analysisOf(*original, pageClass);

    std::vector<mc::PDFGeneratedCandidate> generated;
    std::vector<HeldCandidate> held;
    for (const auto& url : candidatePaths) {
        auto output = std::make_unique<mc::PDFCompressionPublishedOutput>(url);
        const std::string name = url.lastPathComponent();
        // The file already exists, so the command is empty. The file name serves as the id, while
        // the signature carries the full path and thereby keeps equally named files in different
        // folders apart in the cache key.
        mc::PDFCompressionCandidate candidate(
            name, name, mc::PDFCompressionCandidateTool::native,
            mc::PDFCompressionCommand({}, url.deletingLastPathComponent(), {}, 0), mc::PDFCompressionExecution{},
            "file:" + url.path(), std::nullopt);
        // URL and size are read from the output before the pointer moves into held two lines
        // below.
        mc::PDFGeneratedCandidate one{std::move(candidate), output->url(), output->identity().size};
        // This list gets a copy because the held entry takes the value itself next.
        generated.push_back(one);
        held.push_back({std::move(one), std::move(output)});
    }
    // The key names the original by its standardized path instead of the /dev/fd URL, whose number
    // says nothing about which file it is. The lookup in step and the session both use this
    // function, so they agree on the key.
    const auto keyOf = [&](const mc::PDFCompressionCandidate& candidate) {
        mc::PDFCompressionCacheKey key;
        key.sourceIdentity = support::FileURL::fromPath(originalPath).standardized().path();
        key.mode = mode;
        key.strategySignature = candidate.strategySignature;
        key.analysisRevision = analysis.revision;
        return key;
    };
    // The session takes over the document the analysis was made from: the
    // original is opened once.
    mc::PDFCompressionCandidateValidationSession session(
        originalURL, mode, analysis, {}, {}, keyOf, {},
        [&original](const support::FileURL&) { return std::move(original); });

    // The id alone is not enough: a/out.pdf and b/out.pdf both have the id out.pdf, and only the
    // URL tells them apart. The selector passes back candidates from the generated list, which has
    // a held partner for each entry, so the throw marks a broken pairing.
    const auto outputOf = [&](const mc::PDFGeneratedCandidate& candidate) -> const mc::PDFCompressionPublishedOutput& {
        for (const auto& one : held)
            if (one.generated.candidate.id == candidate.candidate.id && one.generated.fileURL == candidate.fileURL)
                return *one.output;
        throw std::logic_error("candidate not held");
    };
    support::Json cacheHits = support::Json::array();
    // Runs one validation stage for the selector. The cache is asked before the session works,
    // because a result stored during this very step would otherwise look like a hit.
    const auto step = [&](const mc::PDFGeneratedCandidate& candidate, mc::PDFCompressionCacheStage stage) {
        const auto& output = outputOf(candidate);
        // The digest is taken from the held descriptor and is part of the lookup, so a cached
        // answer counts for these bytes and not just for this path.
        const auto digest = mc::PDFCompressionCandidateDigest::digest(
            output.descriptor(), mc::PDFCompressionCandidateValidationSession::maximumCandidateBytes);
        if (mc::PDFCompressionValidationCache::shared().value(keyOf(candidate.candidate), stage, digest)) {
            support::Json hit;
            hit["candidate"] = candidate.candidate.id;
            hit["stage"] = std::string(mc::rawValue(stage));
            cacheHits.push_back(hit);
        }
        return stage == mc::PDFCompressionCacheStage::screen ? session.screen(candidate, output)
                                                             : session.fullValidate(candidate, output);
    };
    // The two callbacks differ only in the stage they pass on; which candidate comes next is the
    // selector's decision.
    const auto winner = mc::PDFCompressionCandidateSelector().select(
        generated, [&](const mc::PDFGeneratedCandidate& c) { return step(c, mc::PDFCompressionCacheStage::screen); },
        [&](const mc::PDFGeneratedCandidate& c) { return step(c, mc::PDFCompressionCacheStage::full); });

    support::Json output;
    output["diagnostics"] = session.diagnostics();
    // No winner is a valid result: it prints null and exits with 0. The exit status therefore does
    // not tell whether a candidate passed.
    output["winner"] = winner ? support::Json(winner->candidate.id) : support::Json(nullptr);
    output["cacheHits"] = cacheHits;
    std::cout << support::encodeJson(output) << '\n';
    return 0;
}

}  // namespace

// Tells the three forms apart and turns exceptions from any of them into a failure message. The
// digest and copy forms need their exact argument count; a bare --digest falls through, counts no
// leading paths and ends in the usage text.
int validateCommand(std::span<char* const> arguments) {
    try {
        if (arguments.size() == 2 && std::string_view(arguments[0]) == "--digest")
            return digestCommand(pathArgument(arguments[1]).path());
        if (arguments.size() == 3 && std::string_view(arguments[0]) == "--copy")
            return copyCommand(pathArgument(arguments[1]).path(), pathArgument(arguments[2]).path());

        // Paths must come before options, as counting stops at the first argument that starts with
        // two dashes. For a.pdf b.pdf c.pdf --mode M the count is 3: index 0 is the original, 1
        // and 2 are candidates.
        std::size_t positional = 0;
        while (positional < arguments.size() && std::string_view(arguments[positional]).rfind("--", 0) != 0)
            ++positional;
        if (positional < 2) return fail(kUsage);
        auto mode = mc::PDFCompressionMode::automatic;
        auto pageClass = mc::PDFPageClassification::digital;
        const bool read =
            readOptions(arguments.subspan(positional), {}, [&](std::string_view name, const std::string& value) {
                if (name == "--mode") {
                    const auto parsed = mc::pdfCompressionModeFromRawValue(value);
                    // The default is replaced only by a value that parsed; an unknown one makes
                    // the callback answer false.
                    if (parsed) mode = *parsed;
                    return parsed.has_value();
                }
                if (name == "--class") {
                    const auto parsed = mc::pdfPageClassificationFromRawValue(value);
                    if (parsed) pageClass = *parsed;
                    return parsed.has_value();
                }
                return false;
            });
        if (!read) return fail(kUsage);
        std::vector<support::FileURL> candidates;
        for (std::size_t index = 1; index < positional; ++index) candidates.push_back(pathArgument(arguments[index]));
        return validateCandidates(pathArgument(arguments[0]).path(), candidates, mode, pageClass);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace vzdev
