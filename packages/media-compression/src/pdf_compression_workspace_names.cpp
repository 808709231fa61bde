/*
 * Identifies the files and folders of a private workspace by device and inode, and removes them
 * without trusting the name alone. Removal renames an entry to a quarantine name that encodes its
 * kind, device, inode and a random UUID, checks that the expected entry was moved, and then
 * unlinks it. A marker left under such a name can be recognised by parsing and moved back. The
 * marker may also hold an eight-byte big-endian reservation word, which is read and written here
 * at a fixed offset.
 */
#include "media_compression/pdf_compression_workspace_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media_compression/pdf_compression_private_artifact_root.hpp"
#include "support/exclusive_rename.hpp"
#include "support/system_calls.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace media_compression::PDFCompressionPrivateArtifactRoot {

namespace testing {
// Called between the quarantine rename and the identity check that follows it, so a test can alter
// the entry in exactly that window. Null means no call.
void (*afterQuarantineRename)() = nullptr;
}  // namespace testing

namespace {

constexpr std::string_view quarantinePrefix = ".duzad-quarantine-v1-";
// Device numbers from 2^63 upwards are refused both when a name is built and when it is parsed, so
// the two sides agree. Inodes have no such bound.
constexpr std::uint64_t deviceBound = std::uint64_t{1} << 63;

void reachedQuarantineName() {
    if (testing::afterQuarantineRename != nullptr) testing::afterQuarantineRename();
}

// Digits come out lowest first and are inserted at the front: 31 gives "f", then "1f". The loop
// body runs at least once, so zero becomes "0" and not an empty field.
std::string hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::optional<std::uint64_t> parseHex(std::string_view text) {
    // Sixteen digits fill 64 bits, so the shifts below cannot push a digit out. For "1f" the value
    // goes from 1 to 16 | 15 = 31.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

// A link count of one rules out a second hard link to the file. The mode must be exactly 0600,
// with the setuid, setgid and sticky bits clear as well.
bool isPrivateRegularFile(const struct stat& status, off_t size1, off_t size2) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1 &&
           (status.st_mode & 07777) == 0600 && (status.st_size == size1 || status.st_size == size2);
}

// The whole marker read from offset 0 and its prefix compared.
bool markerContentIsValid(int descriptor, off_t size) {
    // The buffer has room for the larger marker, so the caller must have checked the size against
    // the two known ones first; a bigger size would read past its end.
    std::array<char, markerSizeWithWord> bytes{};
    std::size_t done = 0;
    const auto wanted = static_cast<std::size_t>(size);
    while (done < wanted) {
        const ssize_t count = ::pread(descriptor, bytes.data() + done, wanted - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        // Zero bytes before the wanted size means the file shrank after it was measured, so it is
        // rejected.
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return std::string_view(bytes.data(), markerPrefix.size()) == markerPrefix;
}

// A marker file open and passing every check, or an empty descriptor.
support::UniqueFd openProvenMarker(int runFolder, const std::string& name) {
    // Opened for writing too, so the returned descriptor can serve for updating the reservation
    // word. A symbolic link at this name is refused.
    support::UniqueFd marker(support::openatCloexec(runFolder, name.c_str(), O_RDWR | O_NOFOLLOW));
    if (!marker) return {};
    struct stat status {};
    // The checks use the open descriptor and not the name, so the file that passes is the file
    // that is returned.
    if (::fstat(marker.get(), &status) != 0 ||
        !isPrivateRegularFile(status, static_cast<off_t>(markerSizeWithoutWord),
                              static_cast<off_t>(markerSizeWithWord)) ||
        !markerContentIsValid(marker.get(), status.st_size))
        return {};
    return marker;
}

// Accepts the Unicode letter, mark and number categories, so a combining accent after its base
// letter is allowed.
bool isAlphanumeric(char32_t c) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isHexOrHyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

FileIdentity identityFromStat(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A symbolic link yields its own identity, not its target's. Errors give an empty result, which
// compares unequal to any identity, so callers can test the match in one step.
std::optional<FileIdentity> identityAt(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityFromStat(status);
}

std::optional<FileIdentity> identityOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return identityFromStat(status);
}

// These words become part of names on disk and the parser expects the same ones. Changing a word
// would make existing quarantine entries unrecognisable.
std::string_view quarantineKindName(QuarantineKind kind) {
    switch (kind) {
    case QuarantineKind::file: return "file";
    case QuarantineKind::marker: return "marker";
    case QuarantineKind::directory: return "directory";
    }
    return "file";
}

// Kind file, device 2049 and inode 42 give ".duzad-quarantine-v1-file-801-2a-" followed by a UUID.
// The random part keeps repeated attempts on one inode from colliding.
std::optional<std::string> QuarantineEntry::name(QuarantineKind kind, FileIdentity identity) {
    if (identity.device >= deviceBound) return std::nullopt;
    std::string text(quarantinePrefix);
    text += quarantineKindName(kind);
    text += "-" + hex(identity.device) + "-" + hex(identity.inode) + "-" + support::UUID::random().text();
    return text;
}

std::optional<QuarantineEntry> QuarantineEntry::parse(std::string_view name) {
    if (!name.starts_with(quarantinePrefix)) return std::nullopt;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(quarantinePrefix.size());
    std::array<std::string_view, 4> parts;
    // Three cuts at a hyphen give kind, device and inode. What remains is kept whole, because the
    // UUID contains hyphens of its own.
    for (std::size_t index = 0; index < 3; ++index) {
        const auto hyphen = rest.find('-');
        if (hyphen == std::string_view::npos) return std::nullopt;
        parts[index] = rest.substr(0, hyphen);
        rest = rest.substr(hyphen + 1);
    }
    parts[3] = rest;
    QuarantineEntry entry;
    if (parts[0] == "file") entry.kind = QuarantineKind::file;
    else if (parts[0] == "marker") entry.kind = QuarantineKind::marker;
    else if (parts[0] == "directory") entry.kind = QuarantineKind::directory;
    else return std::nullopt;
    const auto device = parseHex(parts[1]);
    const auto inode = parseHex(parts[2]);
    if (!device || *device >= deviceBound || !inode) return std::nullopt;
    const auto uuid = support::UUID::parse(parts[3]);
    // The UUID must print back as the given text, letter case aside, so another spelling that the
    // UUID parser might tolerate is still refused.
    if (!uuid || uuid->text() != support::uppercased(parts[3])) return std::nullopt;
    entry.identity = {*device, *inode};
    return entry;
}

bool isCandidateName(std::string_view name) {
    constexpr std::string_view sourcePrefix = ".duzad-source-";
    constexpr std::string_view suffix = ".pdf";
    // Names with the source prefix are judged here and do not fall through to the general rule:
    // ".duzad-source-1A-2b.pdf" passes, while an empty middle or a letter such as "g" fails.
    if (name.starts_with(sourcePrefix) && name.ends_with(suffix) && support::graphemeCount(name) <= 160) {
        const auto middle = name.substr(sourcePrefix.size(), name.size() - sourcePrefix.size() - suffix.size());
        return name.size() >= sourcePrefix.size() + suffix.size() && !middle.empty() &&
               std::all_of(middle.begin(), middle.end(), isHexOrHyphen);
    }
    // Length is counted in graphemes, so a name in a multi-byte script may exceed 128 bytes.
    if (!name.ends_with(suffix) || support::graphemeCount(name) > 128) return false;
    const auto stem = name.substr(0, name.size() - suffix.size());
    if (stem.empty() || !support::isValidUTF8(stem)) return false;
    const auto points = support::codePoints(stem);
    // Dots and slashes are not in the permitted set, so "a_1.pdf" passes while "a.b.pdf" and
    // "a/b.pdf" do not.
    return std::all_of(points.begin(), points.end(),
                       [](char32_t c) { return c == U'_' || c == U'-' || isAlphanumeric(c); });
}

int openAndVerifyMarker(int runFolder) {
    // Ownership of the descriptor passes to the caller, who has to close it.
    return openProvenMarker(runFolder, std::string(ownerMarkerName)).release();
}

// Puts back an owner marker whose removal stopped after the rename. True means that nothing needed
// restoring or that the marker is back under its name; false means the folder's state could not be
// settled.
bool restoreMarkerQuarantine(int runFolder) {
    const auto names = directoryEntryNames(runFolder, 4096);
    if (!names) return false;
    std::optional<std::pair<std::string, QuarantineEntry>> found;
    for (const auto& name : *names) {
        const auto entry = QuarantineEntry::parse(name);
        if (!entry || entry->kind != QuarantineKind::marker) continue;
        // With two quarantined markers there is no telling which one belongs here, so neither is
        // touched.
        if (found) return false;
        found.emplace(name, *entry);
    }
    if (!found) return true;
    const auto& [name, entry] = *found;
    // The name records which inode was moved. A different file under that name is not the marker
    // that was set aside.
    if (identityAt(runFolder, name) != entry.identity) return false;
    struct stat status {};
    // Goes on only when the marker name is known to be free. Any error other than ENOENT leaves
    // that open and counts as failure.
    if (::fstatat(runFolder, std::string(ownerMarkerName).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return false;
    if (!openProvenMarker(runFolder, name)) return false;
    // The exclusive rename will not overwrite a marker that appears after the check above.
    if (support::renameExclusive(runFolder, name, runFolder, std::string(ownerMarkerName)) != 0) return false;
    return identityAt(runFolder, std::string(ownerMarkerName)) == entry.identity;
}

bool removeFileIfIdentity(int parent, const std::string& name, FileIdentity identity) {
    if (identityAt(parent, name) != identity) return false;
    // The owner marker gets its own kind so that the restore step can find it if the process dies
    // between the rename and the unlink.
    const auto kind = name == ownerMarkerName ? QuarantineKind::marker : QuarantineKind::file;
    const auto quarantined = QuarantineEntry::name(kind, identity);
    if (!quarantined || support::renameExclusive(parent, name, parent, *quarantined) != 0) return false;
    reachedQuarantineName();
    // Checked again under the new name, because the entry could have been swapped between the
    // first check and the rename. The unlink then acts on a random name that others are unlikely
    // to reuse.
    if (identityAt(parent, *quarantined) == identity && ::unlinkat(parent, quarantined->c_str(), 0) == 0) return true;
    // Tries to give the entry its old name back. The result is ignored, since the removal has
    // failed either way.
    support::renameExclusive(parent, *quarantined, parent, name);
    return false;
}

bool removeDirectoryIfIdentity(int parent, const std::string& name, FileIdentity identity) {
    support::UniqueFd folder(support::openatCloexec(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    // Ties the open folder to the expected identity, so the listing below describes the right
    // folder.
    if (!folder || identityOf(folder.get()) != identity) return false;
    const auto names = directoryEntryNames(folder.get(), 4096);
    if (!names || !names->empty()) return false;
    // The name is looked up again because the listing went through the descriptor and says nothing
    // about where the name leads now.
    if (identityAt(parent, name) != identity) return false;
    const auto quarantined = QuarantineEntry::name(QuarantineKind::directory, identity);
    if (!quarantined || support::renameExclusive(parent, name, parent, *quarantined) != 0) return false;
    reachedQuarantineName();
    if (identityAt(parent, *quarantined) == identity && ::unlinkat(parent, quarantined->c_str(), AT_REMOVEDIR) == 0)
        return true;
    support::renameExclusive(parent, *quarantined, parent, name);
    return false;
}

// Takes the folder out of its known name without deleting it or looking at its contents. The
// caller receives the new name to work with.
std::optional<std::string> quarantineDirectoryForRemoval(int parent, const std::string& name, FileIdentity identity) {
    if (identityAt(parent, name) != identity) return std::nullopt;
    const auto quarantined = QuarantineEntry::name(QuarantineKind::directory, identity);
    if (!quarantined || support::renameExclusive(parent, name, parent, *quarantined) != 0) return std::nullopt;
    reachedQuarantineName();
    if (identityAt(parent, *quarantined) != identity) return std::nullopt;
    return quarantined;
}

// Size decides the first step: a marker without the word gives a default reservation, and any size
// other than the two known ones gives no result.
std::optional<MarkerReservation> reservation(int marker) {
    struct stat status {};
    if (::fstat(marker, &status) != 0) return std::nullopt;
    if (status.st_size == static_cast<off_t>(markerSizeWithoutWord)) return MarkerReservation{};
    if (status.st_size != static_cast<off_t>(markerSizeWithWord)) return std::nullopt;
    std::array<std::uint8_t, 8> word{};
    ssize_t count = 0;
    do {
        count = ::pread(marker, word.data(), word.size(), static_cast<off_t>(markerReservationOffset));
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(word.size())) return std::nullopt;
    // This test must come before the sign test, because a word of eight 0xFF bytes also has its
    // top bit set and would be refused there.
    if (std::all_of(word.begin(), word.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return MarkerReservation{MarkerReservation::Kind::quarantined, 0};
    // A set top bit would turn negative in the signed result, so the value is refused.
    if (word[0] >= 0x80) return std::nullopt;
    std::uint64_t value = 0;
    // The first byte is the most significant: six zero bytes followed by 01 and 02 give 258.
    for (const auto byte : word) value = (value << 8) | byte;
    return MarkerReservation{MarkerReservation::Kind::reserved, static_cast<std::int64_t>(value)};
}

std::array<std::uint8_t, 8> bigEndianWord(std::uint64_t value) {
    std::array<std::uint8_t, 8> word{};
    for (std::size_t index = 0; index < 8; ++index)
        word[7 - index] = static_cast<std::uint8_t>((value >> (8 * index)) & 0xFF);
    return word;
}

// Empty operations fall back to the real system calls. A failure can leave the word partly
// replaced, so success is reported only after the sync.
MarkerWriteResult writeAndSyncReservationWord(const std::array<std::uint8_t, 8>& word, int marker,
                                              const PwriteOperation& pwriteOperation,
                                              const SyncOperation& syncOperation) {
    const auto isSpace = [](int error) { return error == ENOSPC || error == EDQUOT; };
    std::size_t done = 0;
    while (done < word.size()) {
        const ssize_t count =
            pwriteOperation
                ? pwriteOperation(marker, word.data() + done, word.size() - done,
                                  static_cast<off_t>(markerReservationOffset + done))
                : ::pwrite(marker, word.data() + done, word.size() - done,
                           static_cast<off_t>(markerReservationOffset + done));
        // Treated as failure because retrying a write that makes no progress could loop without
        // end.
        if (count == 0) return MarkerWriteResult::failed;
        if (count < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return isSpace(error) ? MarkerWriteResult::insufficientSpace : MarkerWriteResult::failed;
        }
        // The clamp keeps the offset within the word even if a supplied operation claims more
        // bytes than it was given.
        done += std::min(static_cast<std::size_t>(count), word.size() - done);
    }
    const int synced = syncOperation ? syncOperation(marker) : support::systemCalls().fsync(marker);
    if (synced == 0) return MarkerWriteResult::written;
    // Lack of space can surface as late as the sync, so it is told apart from other failures here
    // too.
    return isSpace(errno) ? MarkerWriteResult::insufficientSpace : MarkerWriteResult::failed;
}

}  // namespace media_compression::PDFCompressionPrivateArtifactRoot
