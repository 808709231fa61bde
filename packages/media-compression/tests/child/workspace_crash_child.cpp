// A process acting on a private workspace root for the tests, which kill it
// at the hooks of the workspace operations and then look at what is left.
//
//   workspace_crash_child ROOT STEPS [--kill-at HOOK[:N]] [--seconds S] [--limit BYTES]
//
// STEPS is a comma-separated list run in order: hold (start an own run and
// lock its marker; "held NAME" on stdout), inventory, reserve, release,
// sweep, quarantine, loop (reserve/resize/release for S seconds, one line
// "admitted BYTES TOTAL" per admitted reservation), sweeploop (sweeps for S
// seconds), wait (until stdin ends).
// --kill-at ends the process with SIGKILL at the N-th call (default 1) of
// the named hook.
//
//   workspace_crash_child probe MARKER
//
// tries flock(LOCK_EX|LOCK_NB) on the file and prints "locked" (EWOULDBLOCK)
// or "free".
//
//   workspace_crash_child root SOURCE STEPS [--namespace N] [--times T] [--kill-at HOOK[:N]]
//
// runs STEPS T times (default 1), in order: resolve (the root for SOURCE;
// "root PATH"), run (a run folder with the candidate "c"; "run NAME"),
// quarantine (a "c.pdf.tmp" beside it, then its preservation), cleanup,
// holdbootstrap (the container's bootstrap lock, "holding", until stdin
// ends), wait. Hooks: containerOpener, bootstrapRemovalHook,
// rootMarkerWriter (after 5 of its bytes), markerRandomBytes, afterOpen,
// beforeCandidateRemoval, beforeMarkerRemoval, markerMutationHook.
//
//   workspace_crash_child snapshot SOURCE [--kill-at HOOK[:N]]
//
// an engine run's start and end around a source snapshot: the root for
// SOURCE, a run folder, the preparation and the snapshot ("snapshot PATH"),
// then the snapshot unlinked and the run folder cleaned up. Hook:
// onCopyStart.
//
//   workspace_crash_child publish SOURCE DEST [--kill-at HOOK[:N]]
//   workspace_crash_child publishsnapshot SOURCE DEST [--kill-at HOOK[:N]]
//
// publishes the file SOURCE (or a snapshot of it, taken in a run folder of
// SOURCE's root) at DEST with a validation that reads the copy's revision;
// "published" on success. Hooks: onCopyStart, onCopyChunk,
// duplicateDescriptor, beforeAdoptingPublished, validation, beforeCommit,
// afterCommit (right after the final rename); the snapshot form passes only
// publicationCopyStart (its own copy start), validation and afterCommit.
//
//   workspace_crash_child keeporiginal SOURCE OUTDIR [--kill-at HOOK[:N]]
//   workspace_crash_child publishwinner SOURCE OUTDIR [--kill-at HOOK[:N]]
//
// a run's end as the pipeline ends it: a run folder in SOURCE's root, the
// snapshot, and the result publication of the kept original (or of a
// winner the run generated, a byte-reversed copy of SOURCE, with full
// evidence for its bytes) into a fresh "<UUID>-compressed.pdf" in OUTDIR;
// "published NAME" on success. Hooks: onPublicationCopyStart,
// beforeOutputPromotion.
//
//   workspace_crash_child compress SOURCE OUTDIR [--kill-at HOOK[:N]] [--gs PATH] [--now SECONDS]
//
// one compression run through the pipeline as the engine's entry builds
// it, with its hooks armed: the tools as discovery finds them, or only the
// given gs (MuPDF missing, so no pre-stage runs); the application's
// workspace name. "running PID" first, then "published PATH DIGEST KEPT"
// on success, "failed TEXT" otherwise. Hooks: onSnapshotCopyStart, beforeOutputPromotion,
// onPublicationCopyStart. --now is the date (seconds since 1970) the run's
// sweep of stale run folders takes.
//
//   workspace_crash_child scripts
//
// prints the five MuPDF script lookups, one path (or "-") a line, as this
// program, wherever it was copied, finds them.
//
//   workspace_crash_child toolsweep BASE
//
// sweeps BASE for abandoned tool temporary folders again and again until
// stdin ends; "sweeping" after the first sweep, "removed N in M sweeps" at
// the end.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_processor.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_resource_locator.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/tool_temporary_folder.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"
#include "support_testing/repeated_sweep.hpp"

namespace {

namespace Root = media_compression::PDFCompressionPrivateArtifactRoot;
namespace Reservation = media_compression::PDFCompressionPrivateArtifactReservation;

std::string killHook;
int killAt = 1;
std::map<std::string, int> calls;

void hook(const std::string& name) {
    if (name != killHook) return;
    if (++calls[name] >= killAt) ::raise(SIGKILL);
}

void killAtQuarantineRename() { hook("afterQuarantineRename"); }

struct OwnRun {
    std::string name;
    support::UniqueFd folder;
    support::UniqueFd marker;
};

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count <= 0) std::exit(3);
        done += static_cast<std::size_t>(count);
    }
}

// The layout a run makes: 0700 folder, 59-byte 0600 marker, one candidate.
OwnRun startRun(int root) {
    OwnRun run;
    run.name = ".duzad-pdf-" + support::UUID::random().text();
    if (::mkdirat(root, run.name.c_str(), 0700) != 0) std::exit(3);
    run.folder = support::UniqueFd(support::openatCloexec(root, run.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    run.marker = support::UniqueFd(support::openatCloexec(run.folder.get(), std::string(Root::ownerMarkerName).c_str(),
                                                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!run.folder || !run.marker || ::flock(run.marker.get(), LOCK_EX | LOCK_NB) != 0) std::exit(3);
    std::string bytes(Root::markerPrefix);
    const auto random = support::UUID::random().bytes();
    bytes.append(reinterpret_cast<const char*>(random.data()), random.size());
    bytes.append(reinterpret_cast<const char*>(random.data()), random.size());
    bytes.append(8, '\0');
    writeAll(run.marker.get(), bytes);
    const support::UniqueFd candidate(
        support::openatCloexec(run.folder.get(), "c.pdf", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!candidate) std::exit(3);
    writeAll(candidate.get(), std::string(64, 'c'));
    return run;
}

Root::MarkerWriteResult hookedWriter(std::int64_t bytes, int marker) {
    hook("reservationWriter");
    if (bytes < 0) return Root::MarkerWriteResult::failed;
    return Root::writeAndSyncReservationWord(
        Root::bigEndianWord(static_cast<std::uint64_t>(bytes)), marker,
        [](int fd, const void* buffer, std::size_t length, off_t offset) {
            hook("pwriteOperation");
            return ::pwrite(fd, buffer, length, offset);
        },
        [](int fd) {
            hook("syncOperation");
            return ::fsync(fd);
        });
}

bool reserve(int root, const OwnRun& run, std::int64_t bytes, std::int64_t limit) {
    try {
        Reservation::reserve(
            root, run.folder.get(), run.name, run.marker.get(), bytes, limit,
            [root] {
                hook("availableCapacity");
                return Reservation::availableBytes(root);
            },
            hookedWriter,
            [](int container, const std::string& name) {
                hook("quotaLockOpener");
                return support::openatCloexec(container, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
            });
        return true;
    } catch (const media_compression::PDFCompressionProcessorError&) {
        return false;
    }
}

// The root's total charge as the inventory sees it, under the quota lock so
// that it matches the admission just made.
std::int64_t chargedTotal(int root) {
    std::int64_t total = -1;
    try {
        Reservation::withQuotaLock(root, {}, [&] {
            const auto inventory = Root::artifactInventory(root, 512);
            if (!inventory) return;
            total = inventory->quarantinedBytes;
            for (const auto& record : inventory->artifacts) total += record.charge();
        });
    } catch (const media_compression::PDFCompressionProcessorError&) {
    }
    return total;
}

int probe(const std::string& path) {
    const support::UniqueFd marker(support::openatCloexec(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW));
    if (!marker) return 3;
    if (::flock(marker.get(), LOCK_EX | LOCK_NB) == 0) {
        std::cout << "free" << std::endl;
    } else {
        std::cout << (errno == EWOULDBLOCK ? "locked" : "failed") << std::endl;
    }
    return 0;
}

// The engine's path through the root and one run, with every hook armed.
int rootMain(int argc, char** argv) {
    if (argc < 4) return 2;
    const auto source = support::FileURL::fromPath(argv[2]);
    const std::string steps = argv[3];
    std::optional<std::string> rootNamespace;
    int times = 1;
    for (int index = 4; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        const std::string value = argv[index + 1];
        if (option == "--kill-at") {
            const auto colon = value.find(':');
            killHook = value.substr(0, colon);
            if (colon != std::string::npos) killAt = std::stoi(value.substr(colon + 1));
        } else if (option == "--namespace") {
            rootNamespace = value;
        } else if (option == "--times") {
            times = std::stoi(value);
        }
    }
    const auto writer = [](int descriptor, std::string_view bytes) {
        if (::pwrite(descriptor, bytes.data(), 5, 0) != 5) return false;
        hook("rootMarkerWriter");
        return Root::writeAndSyncRootMarker(descriptor, bytes);
    };
    const auto removal = [](const support::FileURL&) { hook("bootstrapRemovalHook"); };
    const auto opener = [](const std::string& path) {
        hook("containerOpener");
        return support::openatCloexec(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    };
    const auto cleanupHook = [](const media_compression::CleanupMutationPoint& point) {
        hook(point.kind == media_compression::CleanupMutationPoint::Kind::beforeCandidateRemoval
                 ? "beforeCandidateRemoval"
                 : "beforeMarkerRemoval");
    };
    support::FileURL root;
    std::unique_ptr<media_compression::PDFCompressionOwnedCandidateDirectory> run;
    support::FileURL candidate;
    try {
        for (int time = 0; time < times; ++time) {
            std::stringstream list(steps);
            std::string step;
            while (std::getline(list, step, ',')) {
                if (step == "resolve") {
                    root = Root::url(source, rootNamespace, writer, removal, opener);
                    std::cout << "root " << root.path() << std::endl;
                } else if (step == "run") {
                    run = std::make_unique<media_compression::PDFCompressionOwnedCandidateDirectory>(
                        root, [](std::array<std::uint8_t, 32>& bytes) {
                            hook("markerRandomBytes");
                            return Root::defaultMarkerRandomBytes(bytes);
                        });
                    candidate = run->candidateURL("c", [](int descriptor) {
                        if (::write(descriptor, "%PDF-1.4\n", 9) != 9) std::exit(3);
                        hook("afterOpen");
                    });
                    std::cout << "run " << run->entryName() << std::endl;
                } else if (step == "quarantine") {
                    const support::UniqueFd sibling(support::openatCloexec(
                        run->descriptor(), "c.pdf.tmp", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
                    run->preserveUnverifiedMuPDFTemporarySibling(candidate, [] { hook("markerMutationHook"); });
                    std::cout << "quarantined" << std::endl;
                } else if (step == "cleanup") {
                    run->cleanup(cleanupHook);
                    run.reset();
                    std::cout << "cleaned" << std::endl;
                } else if (step == "holdbootstrap") {
                    const support::UniqueFd container(
                        support::openatCloexec(AT_FDCWD, (root.path() + "/..").c_str(), O_RDONLY | O_DIRECTORY));
                    const auto lock = Root::openBootstrapLock(container.get(), Root::identityOf(container.get())->device,
                                                              std::string(Root::bootstrapLockName));
                    std::cout << "holding" << std::endl;
                    std::string ignored;
                    while (std::getline(std::cin, ignored)) {
                    }
                } else if (step == "wait") {
                    std::string ignored;
                    while (std::getline(std::cin, ignored)) {
                    }
                } else {
                    return 2;
                }
            }
        }
    } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

void armKillHook(int argc, char** argv, int first) {
    for (int index = first; index + 1 < argc; index += 2) {
        if (std::string(argv[index]) != "--kill-at") continue;
        const std::string value = argv[index + 1];
        const auto colon = value.find(':');
        killHook = value.substr(0, colon);
        if (colon != std::string::npos) killAt = std::stoi(value.substr(colon + 1));
    }
}

// The run folder an engine run makes for `source`.
std::unique_ptr<media_compression::PDFCompressionOwnedCandidateDirectory> runFolderFor(const std::string& source) {
    return std::make_unique<media_compression::PDFCompressionOwnedCandidateDirectory>(
        Root::url(support::FileURL::fromPath(source)));
}

std::unique_ptr<media_compression::PDFCompressionSourceSnapshot> snapshotOf(
    const std::string& source, media_compression::PDFCompressionOwnedCandidateDirectory& run) {
    return std::make_unique<media_compression::PDFCompressionSourceSnapshot>(
        std::make_shared<const media_compression::PDFCompressionSourcePreparation>(support::FileURL::fromPath(source)),
        run.url(), [] { hook("onCopyStart"); });
}

int snapshotMain(int argc, char** argv) {
    if (argc < 3) return 2;
    armKillHook(argc, argv, 3);
    const auto run = runFolderFor(argv[2]);
    int code = 0;
    try {
        const auto snapshot = snapshotOf(argv[2], *run);
        std::cout << "snapshot " << snapshot->url().path() << std::endl;
        ::unlink(snapshot->url().path().c_str());
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        code = 1;
    }
    run->cleanup();
    return code;
}

int publishMain(int argc, char** argv) {
    if (argc < 4) return 2;
    armKillHook(argc, argv, 4);
    const bool ofSnapshot = std::string(argv[1]) == "publishsnapshot";
    const auto destination = support::FileURL::fromPath(argv[3]);
    const auto validation = [](const media_compression::PDFCompressionPublishedOutput& adopted) {
        hook("validation");
        return adopted.contentRevision();
    };
    std::unique_ptr<media_compression::PDFCompressionOwnedCandidateDirectory> run;
    int code = 0;
    try {
        if (ofSnapshot) {
            run = runFolderFor(argv[2]);
            const auto snapshot = snapshotOf(argv[2], *run);
            media_compression::PDFCompressionPublicationOptions::TestHooks hooks;
            hooks.afterCommit = [] { hook("afterCommit"); };
            std::optional<media_compression::PDFCompressionContentRevision> revision;
            snapshot->copyValidatedOutput(
                destination, Root::rootSweepLimit, [] { hook("publicationCopyStart"); }, std::nullopt,
                [&](const media_compression::PDFCompressionPublishedOutput& adopted) { revision = validation(adopted); },
                hooks);
            ::unlink(snapshot->url().path().c_str());
        } else {
            const media_compression::PDFCompressionPublishedOutput output(support::FileURL::fromPath(argv[2]));
            media_compression::PDFCompressionPublicationOptions options;
            options.onCopyStart = [] { hook("onCopyStart"); };
            options.onCopyChunk = [] { hook("onCopyChunk"); };
            options.duplicateDescriptor = [](int descriptor) {
                hook("duplicateDescriptor");
                return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
            };
            options.beforeAdoptingPublished = [] { hook("beforeAdoptingPublished"); };
            options.beforeCommit = [] { hook("beforeCommit"); };
            options.testHooks.afterCommit = [] { hook("afterCommit"); };
            (void)output.copyValidated(destination, options, validation);
        }
        std::cout << "published" << std::endl;
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        code = 1;
    }
    if (run) run->cleanup();
    return code;
}

// The winner a run would have generated and fully validated: its bytes in
// a candidate of the run folder, held as an owned output, and the evidence
// for exactly those bytes in `cache`.
media_compression::PDFGeneratedCandidate generatedWinner(
    const std::string& source, media_compression::PDFCompressionOwnedCandidateDirectory& run,
    std::vector<std::unique_ptr<media_compression::PDFCompressionPublishedOutput>>& owned,
    media_compression::PDFCompressionValidationCache& cache) {
    namespace mc = media_compression;
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::reverse(bytes.begin(), bytes.end());
    const mc::PDFCompressionCandidate candidate("winner", "Ghostscript adaptive", mc::PDFCompressionCandidateTool::ghostscript,
                                                mc::PDFCompressionCommand({"/usr/local/bin/gs"},
                                                                          support::FileURL::fromPath("/", true), {}, 1),
                                                mc::PDFCompressionExecution::direct(), "gs-adaptive", std::nullopt);
    const support::FileURL url = run.candidateURL(candidate.id);
    run.replaceContents(bytes, url);
    owned.push_back(run.adoptCandidate(url, [](int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }));
    const auto digest = mc::PDFCompressionCandidateDigest::digest(owned.back()->descriptor(), std::int64_t{1} << 32);
    cache.insert(mc::PDFCompressionCachedEvidence(true, std::nullopt, digest), {}, mc::PDFCompressionCacheStage::full);
    return {candidate, url, static_cast<std::int64_t>(bytes.size())};
}

int resultPublicationMain(int argc, char** argv) {
    namespace mc = media_compression;
    if (argc < 4) return 2;
    armKillHook(argc, argv, 4);
    const bool winner = std::string(argv[1]) == "publishwinner";
    const auto run = runFolderFor(argv[2]);
    std::vector<std::unique_ptr<mc::PDFCompressionPublishedOutput>> owned;
    int code = 0;
    try {
        const auto snapshot = snapshotOf(argv[2], *run);
        mc::PDFCompressionValidationCache cache(mc::PDFCompressionValidationCache::sharedMaximumEntries,
                                                mc::PDFCompressionValidationCache::sharedMaximumBytes);
        const mc::PDFCompressionResultPublication publication{
            *snapshot,
            *run,
            support::FileURL::fromPath(argv[3], true),
            mc::PDFCompressionMode::automatic,
            1,
            Root::rootSweepLimit,
            [](std::int64_t) { hook("onPublicationCopyStart"); },
            std::nullopt,
            [](const support::FileURL&) { hook("beforeOutputPromotion"); },
            &cache};
        const mc::CompressedPDF result =
            winner ? publication.publishWinner(generatedWinner(argv[2], *run, owned, cache), owned,
                                               [](const mc::PDFCompressionCandidate&) { return mc::PDFCompressionCacheKey{}; },
                                               {})
                   : publication.keepOriginal("kill test", {}, owned);
        std::cout << "published " << result.fileURL().lastPathComponent() << std::endl;
        ::unlink(snapshot->url().path().c_str());
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        code = 1;
    }
    owned.clear();
    run->cleanup();
    return code;
}

media_compression::PDFCompressionToolchain onlyGhostscript(const std::string& path) {
    auto toolchain = media_compression::PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript.executableURL = support::FileURL::fromPath(path);
    toolchain.ghostscript.version = "10.08.0";
    toolchain.ghostscript.state = media_compression::PDFCompressionToolState::available;
    return toolchain;
}

int compressMain(int argc, char** argv) {
    if (argc < 4) return 2;
    armKillHook(argc, argv, 4);
    std::optional<std::string> ghostscript;
    std::optional<double> now;
    for (int index = 4; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        if (option == "--gs") ghostscript = argv[index + 1];
        else if (option == "--now") now = std::stod(argv[index + 1]);
    }
    const auto runner = std::make_shared<media_compression::SystemPDFCompressionCommandRunner>();
    const std::string rootNamespace(media_compression::PDFCompressionPrivateArtifactNamespace::applicationName);
    // Without --gs, the pipeline exactly as the application's processor
    // configures it, discovery included.
    media_compression::PDFCompressionPipeline pipeline =
        ghostscript ? media_compression::PDFCompressionPipeline(onlyGhostscript(*ghostscript), runner,
                                                                media_compression::PDFCompressionAnalyzer(),
                                                                rootNamespace)
                    : media_compression::PDFCompressionProcessor(runner, rootNamespace).pipeline();
    pipeline.onSnapshotCopyStart = [] { hook("onSnapshotCopyStart"); };
    pipeline.beforeOutputPromotion = [](const support::FileURL&) { hook("beforeOutputPromotion"); };
    pipeline.onPublicationCopyStart = [](std::int64_t) { hook("onPublicationCopyStart"); };
    if (now) pipeline.sweepNow = [seconds = *now] { return seconds; };
    std::cout << "running " << ::getpid() << std::endl;
    try {
        const auto result = pipeline.compress(support::FileURL::fromPath(argv[2]),
                                              {media_compression::PDFCompressionMode::automatic, true, "_compressed"},
                                              support::FileURL::fromPath(argv[3], true));
        std::cout << "published " << result.fileURL().path() << ' ' << result.outputRevision().contentDigest << ' '
                  << (result.keptOriginal() ? "kept" : "compressed") << std::endl;
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

int scriptsMain() {
    namespace Locator = media_compression::PDFCompressionResourceLocator;
    for (const auto& url : {Locator::normalizeInfoScriptURL(), Locator::normalizeBilevelImagesScriptURL(),
                            Locator::recompressStreamsScriptURL(), Locator::recompressICCGrayJPEGScriptURL(),
                            Locator::downsampleSoftMasksScriptURL()})
        std::cout << (url ? url->path() : std::string("-")) << '\n';
    return 0;
}

int toolSweepMain(const std::string& base) {
    return support::testing::sweepUntilInputEnds(
        [&] { return media_compression::ToolTemporaryFolder::removeAbandoned(base); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "toolsweep") return toolSweepMain(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "probe") return probe(argv[2]);
    if (argc >= 2 && std::string(argv[1]) == "root") return rootMain(argc, argv);
    if (argc == 2 && std::string(argv[1]) == "scripts") return scriptsMain();
    if (argc >= 2 && (std::string(argv[1]) == "keeporiginal" || std::string(argv[1]) == "publishwinner"))
        return resultPublicationMain(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "snapshot") return snapshotMain(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "compress") return compressMain(argc, argv);
    if (argc >= 2 && (std::string(argv[1]) == "publish" || std::string(argv[1]) == "publishsnapshot"))
        return publishMain(argc, argv);
    if (argc < 3) return 2;
    const std::string rootPath = argv[1];
    std::string steps = argv[2];
    double seconds = 1;
    std::int64_t limit = INT64_MAX;
    for (int index = 3; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        const std::string value = argv[index + 1];
        if (option == "--kill-at") {
            const auto colon = value.find(':');
            killHook = value.substr(0, colon);
            if (colon != std::string::npos) killAt = std::stoi(value.substr(colon + 1));
        } else if (option == "--seconds") {
            seconds = std::stod(value);
        } else if (option == "--limit") {
            limit = std::stoll(value);
        }
    }
    Root::testing::afterQuarantineRename = killAtQuarantineRename;
    const support::UniqueFd root(support::openatCloexec(AT_FDCWD, rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!root) return 3;
    OwnRun run;
    std::stringstream list(steps);
    std::string step;
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    while (std::getline(list, step, ',')) {
        if (step == "hold") {
            run = startRun(root.get());
            std::cout << "held " << run.name << std::endl;
        } else if (step == "inventory") {
            const auto inventory = Root::artifactInventory(root.get(), 512, {},
                                                           [](int, const std::string&) { hook("beforeActiveEntryOpen"); });
            std::cout << (inventory ? "inventory " + std::to_string(inventory->artifacts.size()) : "inventory none")
                      << std::endl;
        } else if (step == "reserve") {
            std::cout << (reserve(root.get(), run, 1000, limit) ? "reserved" : "refused") << std::endl;
        } else if (step == "release") {
            Reservation::withQuotaLock(root.get(), {}, [&] {
                Reservation::release(root.get(), run.folder.get(), run.name, run.marker.get());
            });
            std::cout << "released" << std::endl;
        } else if (step == "quarantine") {
            Reservation::withQuotaLock(root.get(), {}, [&] {
                Reservation::quarantine(root.get(), run.folder.get(), run.name, run.marker.get(),
                                        [] { hook("markerMutationHook"); });
            });
            std::cout << "quarantined" << std::endl;
        } else if (step == "sweep") {
            const auto outcome = Root::sweepStaleOwnedDirectoriesOutcome(
                rootPath, static_cast<double>(std::time(nullptr)), limit, [](const Root::SweepMutationPoint& point) {
                    static const char* const names[] = {"beforeSweep", "afterVerification", "beforeEntryRemoval"};
                    hook(names[static_cast<int>(point.kind)]);
                });
            std::cout << "sweep " << static_cast<int>(outcome) << std::endl;
        } else if (step == "loop") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end) {
                const auto bytes = static_cast<std::int64_t>(random() % 4096);
                if (reserve(root.get(), run, bytes, limit)) {
                    std::cout << "admitted " << bytes << " " << chargedTotal(root.get()) << std::endl;
                }
                try {
                    Reservation::withQuotaLock(root.get(), {}, [&] {
                        Reservation::release(root.get(), run.folder.get(), run.name, run.marker.get());
                    });
                } catch (const media_compression::PDFCompressionProcessorError&) {
                    // Release failures are ignored, as every caller of release does.
                }
            }
            std::cout << "loop done" << std::endl;
        } else if (step == "sweeploop") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            int sweeps = 0;
            while (std::chrono::steady_clock::now() < end) {
                Root::sweepStaleOwnedDirectoriesOutcome(rootPath, static_cast<double>(std::time(nullptr)), limit);
                ++sweeps;
            }
            std::cout << "sweeps " << sweeps << std::endl;
        } else if (step == "wait") {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
        } else {
            return 2;
        }
    }
    return 0;
}
