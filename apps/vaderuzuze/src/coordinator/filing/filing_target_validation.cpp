/*
 * Tests the destinations one after another and answers with the first problem found. The public
 * entry picks the default probes where none are given and works out which folder is the move
 * target; a file-local helper then runs the checks on each folder, from the folder itself through
 * its volume to the target name. Nothing is kept between calls.
 */
#include "coordinator/filing/filing_target_validation.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "support/error.hpp"
#include "support/exclusive_rename_volumes.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {
namespace {

const char* const kRedirected = "Zielordner wurde umgeleitet. Bitte den Ordner erneut ausw\u00E4hlen.";
const char* const kUnavailable = "Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
const char* const kExclusiveRenameUnreadable =
    "Die sichere Ablage auf diesem Ziellaufwerk konnte nicht gepr\u00FCft werden. Bitte erneut versuchen "
    "oder einen anderen Zielordner w\u00E4hlen.";
const char* const kNoExclusiveRename =
    "Dieses Ziellaufwerk unterst\u00FCtzt keine sichere Ablage ohne \u00DCberschreiben. Bitte einen anderen "
    "Zielordner w\u00E4hlen.";
const char* const kDeviceUnreadable = "Quelle oder Ziel ist nicht erreichbar. Bitte erneut pr\u00FCfen.";
const char* const kOtherDevice =
    "Verschieben auf ein anderes Laufwerk wird nicht unterst\u00FCtzt. Bitte Kopie erstellen w\u00E4hlen.";
const char* const kSameAsSource = "Quelle und Ziel sind gleich. Bitte einen anderen Namen oder Ordner w\u00E4hlen.";
const char* const kTargetExists = "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";

// stat follows links, and a path that cannot be read counts as no directory.
bool isDirectoryFollowingLinks(const std::string& path) {
    const auto status = support::statPath(path);
    return status && S_ISDIR(status->st_mode);
}

// The order decides which sentence the user sees: the folder must be direct and present before its
// volume is probed, and the target name is looked at last. Probe exceptions end here as sentences.
std::optional<std::string> folderProblem(const support::FileURL& source, const std::string& name,
                                         const support::FileURL& folder, bool isMoveFolder,
                                         const FilingTargetValidation::ExclusiveRenameProbe& supportsExclusiveRename,
                                         const FilingTargetValidation::DeviceIDProbe& deviceID) {
    // Paths, not URL texts: a folder chosen with or without its trailing
    // slash is the same folder.
    const std::string folderPath = support::standardizedPath(folder.path());
    // A link anywhere on the path makes the resolved path differ, so the folder is refused even if
    // the link leads to a valid directory.
    if (support::resolvingSymlinks(folderPath) != folderPath) return kRedirected;
    if (!isDirectoryFollowingLinks(folderPath)) return kUnavailable;

    std::optional<bool> exclusive;
    try {
        exclusive = supportsExclusiveRename(folder);
    } catch (...) {
        return kExclusiveRenameUnreadable;
    }
    // An empty optional also differs from true, so a volume that does not say is refused like one
    // that says no.
    if (exclusive != true) return kNoExclusiveRename;

    if (isMoveFolder) {
        std::uint64_t sourceDevice = 0;
        std::uint64_t folderDevice = 0;
        try {
            sourceDevice = deviceID(source);
            folderDevice = deviceID(folder);
        } catch (...) {
            return kDeviceUnreadable;
        }
        // A rename cannot cross file systems, so only the move needs equal devices; copies may go
        // to another drive.
        if (sourceDevice != folderDevice) return kOtherDevice;
    }

    const std::string target = support::standardizedPath(support::appendingPathComponent(folderPath, name));
    // Tested before existence: the source is itself an entry there and would otherwise be reported
    // as an existing target file.
    if (target == support::standardizedPath(source.path())) return kSameAsSource;
    // lstat: a dangling link at the target is an entry the engine would
    // refuse to replace.
    if (support::entryExists(target)) return kTargetExists;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FilingTargetValidation::problem(
    const support::FileURL& source, const std::string& name, const std::vector<support::FileURL>& destinations,
    bool retainSource, const ExclusiveRenameProbe& supportsExclusiveRename, const DeviceIDProbe& deviceID) {
    // Also guards the call to back() below, which needs at least one folder.
    if (destinations.empty()) return std::nullopt;
    const ExclusiveRenameProbe exclusiveProbe =
        supportsExclusiveRename ? supportsExclusiveRename : ExclusiveRenameProbe(&volumeSupportsExclusiveRenaming);
    const DeviceIDProbe deviceProbe = deviceID ? deviceID : DeviceIDProbe(&FilingTargetValidation::deviceID);
    const std::string moveFolderPath = support::standardizedPath(destinations.back().path());

    for (const support::FileURL& folder : destinations) {
        // Compared by path, not by position: with A, B, A and the source not retained, both
        // entries of A get the device check and B does not.
        const bool isMoveFolder = !retainSource && support::standardizedPath(folder.path()) == moveFolderPath;
        if (auto message = folderProblem(source, name, folder, isMoveFolder, exclusiveProbe, deviceProbe))
            return message;
    }
    return std::nullopt;
}

std::optional<bool> FilingTargetValidation::volumeSupportsExclusiveRenaming(const support::FileURL& folder) {
    return support::volumeSupportsExclusiveRenaming(folder.path());
}

std::uint64_t FilingTargetValidation::deviceID(const support::FileURL& url) {
    // Cleared first so that an older error is not reported as this call's; if it is still zero
    // after a failure, EIO stands in.
    errno = 0;
    const auto status = support::lstatPath(url.path());
    if (!status) support::throwPOSIX(errno != 0 ? errno : EIO);
    return static_cast<std::uint64_t>(status->st_dev);
}

}  // namespace vaderuzuze
