// The destination check before filing, on real folders of this machine,
// with the sentences byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "coordinator/filing/filing_target_validation.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using support::FileURL;

// The expected sentences are written out here instead of being taken from the validator, so a
// changed word or umlaut there fails a comparison.
const std::string kRedirected = "Zielordner wurde umgeleitet. Bitte den Ordner erneut ausw\u00E4hlen.";
const std::string kUnavailable = "Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
const std::string kExclusiveUnreadable =
    "Die sichere Ablage auf diesem Ziellaufwerk konnte nicht gepr\u00FCft werden. Bitte erneut versuchen oder "
    "einen anderen Zielordner w\u00E4hlen.";
const std::string kNoExclusive =
    "Dieses Ziellaufwerk unterst\u00FCtzt keine sichere Ablage ohne \u00DCberschreiben. Bitte einen anderen "
    "Zielordner w\u00E4hlen.";
const std::string kDeviceUnreadable = "Quelle oder Ziel ist nicht erreichbar. Bitte erneut pr\u00FCfen.";
const std::string kOtherDevice =
    "Verschieben auf ein anderes Laufwerk wird nicht unterst\u00FCtzt. Bitte Kopie erstellen w\u00E4hlen.";
const std::string kSame = "Quelle und Ziel sind gleich. Bitte einen anderen Namen oder Ordner w\u00E4hlen.";
const std::string kExists = "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";

// Sets the folder flag on the URL. Rows that call FileURL::fromPath without it hand over a folder
// in its other spelling and expect the same answer.
FileURL folderURL(const std::string& path) { return FileURL::fromPath(path, true); }

// Eingang/Rechnung.pdf is the source. Archiv and Zweit are folders, Zweit
// holds Belegt.pdf and a dangling link Verwaist.pdf; Umleitung links to
// Archiv; Datei.pdf is a file; nothing is at Fehlt.
class FilingTargetValidationTest : public ::testing::Test {
protected:
    // The folders come first because the files and links are written into them.
    FilingTargetValidationTest() {
        for (const char* name : {"Eingang", "Archiv", "Zweit"}) support::createDirectories(root / name);
        support::testing::writeFile(source.path(), "%PDF-1.4 Rechnung");
        support::testing::writeFile(root / "Zweit/Belegt.pdf", "belegt");
        support::testing::writeFile(root / "Datei.pdf", "kein Ordner");
        // The target is never created. A check that follows the link finds nothing there, yet the
        // name in Zweit is taken.
        std::filesystem::create_symlink(root / "nirgends.pdf", root / "Zweit/Verwaist.pdf");
        std::filesystem::create_directory_symlink(root / "Archiv", root / "Umleitung");
    }
    // The second folder lies outside root, so it needs its own removal. The string stays empty in
    // tests that never ask for it.
    ~FilingTargetValidationTest() override {
        if (!otherDevice_.empty()) std::filesystem::remove_all(otherDevice_);
    }

    // A folder on another device than the test's own, or empty.
    std::string otherDeviceFolder() {
        // Made once per test and then reused. It is remembered even when the device comparison
        // below rejects it, so the destructor still removes it.
        if (otherDevice_.empty()) {
            // mkdtemp writes the final name over the X characters, which is why the pattern is a
            // mutable string.
            std::string pattern = "/dev/shm/vz-test.XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) return {};
            otherDevice_ = std::filesystem::canonical(pattern).string();
        }
        // Being under /dev/shm proves nothing by itself: if root lies on the same tmpfs, both
        // st_dev values match and the result is empty.
        const auto here = support::statPath(root.path());
        const auto there = support::statPath(otherDevice_);
        return here && there && here->st_dev != there->st_dev ? otherDevice_ : std::string();
    }

    // Must stay declared before source, whose initialiser reads it; members are initialised in
    // declaration order.
    support::testing::TemporaryFolder root;
    FileURL source = FileURL::fromPath(root / "Eingang/Rechnung.pdf");

private:
    std::string otherDevice_;
};

// Runs the check without injected probes, so the default ones read the real folders. A problem of
// nullopt means the filing may go ahead.
TEST_F(FilingTargetValidationTest, RealFoldersGiveTheirSentenceOrPass) {
    struct Case {
        const char* what;
        std::vector<FileURL> destinations;
        std::string name;
        bool retainSource;
        std::optional<std::string> problem;
    };
    // Several rows fix which rule wins. Rechnung.pdf already exists in Eingang, yet filing it
    // there must give kSame and not kExists, whether it is kept or moved. The rows with Archiv in
    // front show that a good first folder does not end the check. An empty list passes even for a
    // move, since there is no folder to object to.
    const std::vector<Case> cases = {
        {"linked folder", {folderURL(root / "Umleitung")}, "Neu.pdf", true, kRedirected},
        {"link later in the list", {folderURL(root / "Archiv"), folderURL(root / "Umleitung")}, "Neu.pdf", true,
         kRedirected},
        {"file as folder", {folderURL(root / "Datei.pdf")}, "Neu.pdf", true, kUnavailable},
        {"missing folder", {folderURL(root / "Fehlt")}, "Neu.pdf", true, kUnavailable},
        {"own name, own folder, kept", {folderURL(root / "Eingang")}, "Rechnung.pdf", true, kSame},
        {"own name, own folder, moved", {FileURL::fromPath(root / "Eingang")}, "Rechnung.pdf", false, kSame},
        {"name taken in the second folder", {folderURL(root / "Archiv"), folderURL(root / "Zweit")}, "Belegt.pdf",
         true, kExists},
        {"dangling link in the second folder", {folderURL(root / "Archiv"), folderURL(root / "Zweit")},
         "Verwaist.pdf", false, kExists},
        {"free name, copy and move", {folderURL(root / "Archiv"), folderURL(root / "Zweit")}, "Neu.pdf", false,
         std::nullopt},
        {"empty list", {}, "Rechnung.pdf", false, std::nullopt},
    };
    // The binding named problem does not hide the function, because the call is qualified with its
    // class.
    for (const auto& [what, destinations, name, retainSource, problem] : cases)
        EXPECT_EQ(FilingTargetValidation::problem(source, name, destinations, retainSource), problem) << what;
}

TEST_F(FilingTargetValidationTest, OnlyTheMoveFolderMustShareTheSourcesDevice) {
    const std::string elsewhere = otherDeviceFolder();
    // Without a second device the rows below could not produce kOtherDevice, so the test is
    // skipped rather than failed.
    if (elsewhere.empty()) GTEST_SKIP() << "/dev/shm shares the test folder's device here";
    const FileURL archive = folderURL(root / "Archiv");
    struct Case {
        const char* what;
        std::vector<FileURL> destinations;
        bool retainSource;
        std::optional<std::string> problem;
    };
    // With retainSource false the last folder receives the move and earlier ones receive copies.
    // So {archive, elsewhere} is refused, while {elsewhere, archive} passes because the copy alone
    // crosses devices. With retainSource true nothing is moved and the device does not matter.
    const std::vector<Case> cases = {
        {"move folder", {folderURL(elsewhere)}, false, kOtherDevice},
        {"move folder written without slash", {archive, FileURL::fromPath(elsewhere)}, false, kOtherDevice},
        {"copy folder", {folderURL(elsewhere), archive}, false, std::nullopt},
        {"source retained", {folderURL(elsewhere)}, true, std::nullopt},
    };
    for (const auto& [what, destinations, retainSource, problem] : cases)
        EXPECT_EQ(FilingTargetValidation::problem(source, "Rechnung.pdf", destinations, retainSource), problem)
            << what;
}

TEST_F(FilingTargetValidationTest, InjectedProbesAreAskedFreshAndTheirFailuresBecomeSentences) {
    const std::vector<FileURL> twoFolders{folderURL(root / "Archiv"), folderURL(root / "Zweit")};
    // Three ways for the probe not to say yes. An exception means the volume could not be examined
    // and gets the sentence that suggests trying again; nullopt and false both count as a volume
    // without exclusive renaming.
    auto failing = [](const FileURL&) -> std::optional<bool> { throw support::posixError(EIO); };
    auto unknown = [](const FileURL&) -> std::optional<bool> { return std::nullopt; };
    auto unable = [](const FileURL&) -> std::optional<bool> { return false; };
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, true, failing), kExclusiveUnreadable);
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, true, unknown), kNoExclusive);
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, true, unable), kNoExclusive);

    // Asked once per folder and call, in list order: nothing is kept.
    std::vector<std::string> asked;
    // Answers yes for each folder, so the calls that use it pass this check and their result
    // depends on what follows.
    auto counting = [&asked](const FileURL& folder) -> std::optional<bool> {
        asked.push_back(folder.path());
        return true;
    };
    // Two calls over two folders must leave four entries. An answer cached per folder would leave
    // two.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, true, counting), std::nullopt);
    const std::vector<std::string> expectedAsked{root / "Archiv", root / "Zweit", root / "Archiv", root / "Zweit"};
    EXPECT_EQ(asked, expectedAsked);

    // The device probe: the move folder only, the source first.
    std::vector<std::string> devices;
    // Answers for the source and throws for any other path, so the recorded list shows how far the
    // check got before it failed.
    auto failingOnFolder = [&](const FileURL& url) -> std::uint64_t {
        devices.push_back(url.path());
        if (url.path() != source.path()) throw support::posixError(ENOENT);
        return 1;
    };
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, false, counting, failingOnFolder),
              kDeviceUnreadable);
    // Archiv is absent because it would receive a copy; Zweit, the last folder, is the one
    // compared with the source.
    EXPECT_EQ(devices, (std::vector<std::string>{source.path(), root / "Zweit"}));
    // Emptied so that the next check sees the entries of its own call alone.
    devices.clear();
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, true, counting, failingOnFolder),
              std::nullopt);
    // The probe would have thrown for a folder, so the pass above and this empty list both show
    // that a retained source needs no device comparison.
    EXPECT_TRUE(devices.empty());

    // Both lookups succeed here but differ, 1 for the source and 2 for Zweit, which separates
    // kOtherDevice from the unreadable case above.
    auto twoDevices = [&](const FileURL& url) -> std::uint64_t { return url.path() == source.path() ? 1 : 2; };
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", twoFolders, false, counting, twoDevices),
              kOtherDevice);
}

TEST_F(FilingTargetValidationTest, TheDefaultExclusiveRenameProbeReadsTheFileSystemType) {
    // The test folder lies on ext4, tmpfs or overlayfs, all on the list;
    // procfs is not.
    EXPECT_EQ(FilingTargetValidation::volumeSupportsExclusiveRenaming(folderURL(root.path())), true);
    // The result is an optional, so this demands a definite false; nullopt would fail the
    // comparison.
    EXPECT_EQ(FilingTargetValidation::volumeSupportsExclusiveRenaming(folderURL("/proc")), false);
    // Asked directly, the probe throws for a missing folder. Through problem() the same folder
    // gives kUnavailable, as the first table shows.
    EXPECT_THROW(FilingTargetValidation::volumeSupportsExclusiveRenaming(folderURL(root / "Fehlt")), support::Error);
    // A folder on procfs is a folder; it fails at the volume check.
    EXPECT_EQ(FilingTargetValidation::problem(source, "Neu.pdf", {folderURL("/proc")}, true), kNoExclusive);
}

}  // namespace
}  // namespace vaderuzuze
