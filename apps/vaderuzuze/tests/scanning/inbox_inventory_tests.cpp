/*
 * Tests the listing of PDFs below a folder and the reading of one file's current stamp, both on a
 * real folder tree. scan() runs the inventory with a chosen set of system calls in force, so a
 * test can make single paths fail or pose as files that are not stored locally. Results are
 * checked in three parts that vary independently: the files in order, the completeness flag and
 * the notes. Errors that end the whole call are compared by their Cocoa code.
 */
#include "coordinator/scanning/inbox_inventory.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using support::CocoaCode;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::pathAt;
using support::testing::writeFile;
namespace fs = std::filesystem;

FileURL folderURL(const std::string& path) { return FileURL::fromPath(path, true); }
FileURL fileURL(const std::string& path) { return FileURL::fromPath(path, false); }

// Keeps the order of the result, so comparing with a list also checks the sorting. The extra
// character cut off is the slash after the root.
std::vector<std::string> listedPaths(const InboxInventoryResult& result, const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& file : result.files) paths.push_back(file.url.path().substr(root.size() + 1));
    return paths;
}

// Returns 0 when nothing is thrown, so a call that wrongly succeeds fails the comparison with a
// real code. Exceptions of other types pass through to the test framework.
template <typename Call>
int cocoaCodeOf(Call call) {
    try {
        call();
    } catch (const support::Error& error) {
        EXPECT_EQ(error.domain(), support::kCocoaErrorDomain);
        return error.code();
    }
    return 0;
}

// The stamp as coreutils' stat prints the same fields.
std::string stampFromStatCommand(const std::string& path) {
    // The fields are device, inode, size, modification time and status change time, the last two
    // with nine decimals.
    std::string out = support::testing::commandOutput(
        "stat -c '%d:%i:%s:%.9Y:%.9Z' " + support::testing::shellQuoted(path));
    // "dev:ino:size:sec.nsec:sec.nsec\n" -> nanoseconds without padding
    std::string stamp;
    std::size_t start = 0;
    for (int field = 0; field < 5; ++field) {
        std::size_t end = out.find_first_of(":\n", start);
        std::string part = out.substr(start, end - start);
        // Parsing the decimals as a number drops leading zeros: "1700000000.900000000" becomes
        // "1700000000:900000000", but a fraction of "000000005" becomes "5".
        if (field >= 3) {
            std::size_t dot = part.find('.');
            long long nanoseconds = 0;
            std::from_chars(part.data() + dot + 1, part.data() + part.size(), nanoseconds);
            part = part.substr(0, dot) + ":" + std::to_string(nanoseconds);
        }
        stamp += (field == 0 ? "" : ":") + part;
        start = end + 1;
    }
    return stamp;
}

class InboxInventoryTest : public ::testing::Test {
protected:
    // The scanned folder lies one level below the temporary one, so tests can place link targets
    // and copies outside it.
    InboxInventoryTest() : root(temporary / "Inbox") { fs::create_directories(root); }

    void pdf(const std::string& relative) {
        fs::create_directories(fs::path(root + "/" + relative).parent_path());
        writeFile(root + "/" + relative, "%PDF-1.4 " + relative);
    }

    // The given calls are in force until this function is left, also by an exception, so a later
    // scan in the same test starts from the usual ones.
    InboxInventoryResult scan(const std::vector<FileURL>& exclusions = {},
                              const support::SystemCalls& calls = support::systemCalls()) {
        support::ScopedSystemCalls scope(calls);
        return InboxInventory::scan(folderURL(root), exclusions);
    }

    TemporaryFolder temporary;
    std::string root;
};

TEST_F(InboxInventoryTest, ListsRegularPDFsBelowTheFolderInByteOrderAndNothingElse) {
    // Besides plain PDFs there are names that must drop out: another last extension, hidden files,
    // a file in a hidden folder, and files inside .app and .rtfd packages.
    for (const char* name : {"a.pdf", "Scan.PDF", "B.pdf", "\xC3\x84rger.pdf", "Z/x.pdf",
                             "sub/tief/d.pdf", "a.pdf.txt", "notes.txt", ".hidden.pdf",
                             ".versteckt/f.pdf", "Programm.app/e.pdf", "Buch.rtfd/g.pdf"})
        pdf(name);
    // These entries have a PDF name or lead to a PDF, so only their type rules them out: links to
    // a file and a folder, a pipe, and a folder named like a document.
    fs::create_symlink(root + "/a.pdf", root + "/link.pdf");
    fs::create_directories(temporary / "anderswo");
    writeFile(temporary / "anderswo/fremd.pdf", "%PDF");
    fs::create_directory_symlink(temporary / "anderswo", root + "/verlinkt");
    ASSERT_EQ(::mkfifo((root + "/pipe.pdf").c_str(), 0600), 0);
    fs::create_directory(root + "/ordner.pdf");

    auto result = scan();
    // Sorting by bytes puts capitals before small letters and the name starting with byte C3 last,
    // which an alphabetical order for readers would not do.
    EXPECT_EQ(listedPaths(result, root),
              (std::vector<std::string>{"B.pdf", "Scan.PDF", "Z/x.pdf", "a.pdf", "sub/tief/d.pdf",
                                        "\xC3\x84rger.pdf"}));
    // Entries passed over by rule are no gap in the inventory; neither the flag nor the notes
    // mention them.
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.notes.empty());
}

// A name that is no UTF-8 cannot become a stored URL: such an entry is not
// listed and never touched, but where it may be a document (a PDF name, a
// folder) the inventory is incomplete and a note names it, the undecodable
// byte as U+FFFD. The notes keep their cap; excluded folders stay silent.
TEST_F(InboxInventoryTest, EntriesWithUndecodableNamesMakeTheInventoryIncompleteByName) {
    pdf("a.pdf");
    writeFile(root + "/Rechnung_M\xE4rz.pdf", "%PDF-1.4 M\xE4rz");
    fs::create_directories(root + "/Belege_\xFF");
    writeFile(root + "/Belege_\xFF/innen.pdf", "%PDF");
    // The name cannot be decoded, but its ending shows that it is no PDF, so it needs no note.
    writeFile(root + "/Notiz_\xFF.txt", "keine PDF");
    fs::create_directories(root + "/Alt_\xFF");

    auto result = scan({folderURL(root + "/Alt_\xFF")});
    EXPECT_EQ(listedPaths(result, root), (std::vector<std::string>{"a.pdf"}));
    EXPECT_FALSE(result.complete);
    // The folder is noted once and the PDF inside it not at all. The excluded folder is missing
    // from the notes.
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{
                  "Die Datei \u201EBelege_\uFFFD\u201C konnte nicht ge\u00F6ffnet werden, da der Dateiname "
                  "ung\u00FCltig ist.",
                  "Die Datei \u201ERechnung_M\uFFFDrz.pdf\u201C konnte nicht ge\u00F6ffnet werden, da der "
                  "Dateiname ung\u00FCltig ist."}));
    EXPECT_EQ(support::testing::readFile(root + "/Rechnung_M\xE4rz.pdf"), "%PDF-1.4 M\xE4rz");

    // Without the exclusion this scan meets seven such names, the three from before and these
    // four, so the notes reach their limit.
    for (const char* name : {"c\xE4.pdf", "d\xE4.pdf", "e\xE4.pdf", "f\xE4.pdf"})
        writeFile(root + "/" + name, "%PDF");
    result = scan();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.notes.size(), InboxInventoryResult::kMaximumNotes);
}

TEST_F(InboxInventoryTest, StampsAreTheLstatFieldsAndFollowEveryChange) {
    pdf("a.pdf");
    const std::string path = root + "/a.pdf";
    // The first entry is the access time, the second the modification time.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 900000000}};  // modified at .900 of a second
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto first = scan();
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files[0].stamp, stampFromStatCommand(path));
    // The fraction is cut off, not rounded: .900 of a second still gives 1700000000. The stamp
    // compared above keeps the nanoseconds.
    EXPECT_EQ(first.files[0].modifiedAt.unixTime(), 1700000000.0);
    EXPECT_EQ(first.files[0].url, fileURL(path));
    EXPECT_EQ(scan().files, first.files);
    // Both ways of reading a file must agree completely, or a file found by a scan would look
    // changed when checked alone.
    EXPECT_EQ(InboxInventory::current(fileURL(path)), first.files[0]);

    struct timespec touched[2] = {{1700000100, 0}, {1700000100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), touched, 0), 0);
    auto afterTouch = InboxInventory::current(fileURL(path)).stamp;
    EXPECT_NE(afterTouch, first.files[0].stamp);

    // The same bytes copied over the file: a new inode.
    writeFile(temporary / "copy.pdf", support::testing::readFile(path));
    // The rename puts another inode at the same path. Equal contents do not hide that, because the
    // stamp is made of file attributes and not of the bytes.
    fs::rename(temporary / "copy.pdf", path);
    EXPECT_NE(InboxInventory::current(fileURL(path)).stamp, afterTouch);
}

TEST_F(InboxInventoryTest, RefusesFoldersThroughLinksAndMissingFolders) {
    fs::create_directory_symlink(root, temporary / "Verknuepfung");
    writeFile(temporary / "datei.pdf", "%PDF");
    // A link to a perfectly readable folder is refused as lacking permission, whereas a missing
    // folder and a plain file in its place both count as not found.
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::scan(folderURL(temporary / "Verknuepfung"), {}); }),
              static_cast<int>(CocoaCode::fileReadNoPermission));
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::scan(folderURL(temporary / "fehlt"), {}); }),
              static_cast<int>(CocoaCode::fileReadNoSuchFile));
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::scan(folderURL(temporary / "datei.pdf"), {}); }),
              static_cast<int>(CocoaCode::fileReadNoSuchFile));
}

// Replaces single calls of the real file system, for the entries named by
// these paths.
class FaultyFileSystem : public support::SystemCalls {
public:
    // The three sets hold full paths, and entries not named in them reach the real file system.
    std::set<std::string> unopenable;
    std::set<std::string> unstatable;
    std::set<std::string> placeholders;
    // Mutable because the overridden calls are const. It gathers the download policy in force at
    // each opening of a folder.
    mutable std::set<MaterializationPolicy> policiesSeen;

    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        // Only folder openings are recorded and refused; other openings go straight through.
        if ((flags & O_DIRECTORY) != 0) {
            // The qualified name is needed because the base class has a member of the same name,
            // which would be found first.
            policiesSeen.insert(*vaderuzuze::threadMaterializationPolicy());
            if (unopenable.count(pathAt(folder, path)) != 0) {
                errno = EACCES;
                return -1;
            }
        }
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        if (unstatable.count(pathAt(folder, path)) != 0) {
            errno = EIO;
            return -1;
        }
        return SystemCalls::statAt(folder, path, status, flags);
    }
    // A placeholder is known by the entry its path names.
    bool isDataless(const struct stat& status) const override {
        // Only a stat result arrives here, without a path, so device and inode are compared with
        // those of the listed paths. A listed path that does not exist matches nothing.
        return std::any_of(placeholders.begin(), placeholders.end(), [&](const std::string& path) {
            struct stat placeholder {};
            return ::lstat(path.c_str(), &placeholder) == 0 && placeholder.st_dev == status.st_dev &&
                   placeholder.st_ino == status.st_ino;
        });
    }
};

TEST_F(InboxInventoryTest, CurrentRefusesEverythingButALocalRegularFileReachedWithoutLinks) {
    pdf("a.pdf");
    pdf("sub/b.pdf");
    fs::create_symlink(root + "/a.pdf", root + "/link.pdf");
    // Here the link sits in the middle of the path and the file at its end is regular, so checking
    // the last component alone would not be enough.
    fs::create_directory_symlink(root + "/sub", temporary / "viaLink");
    ASSERT_EQ(::mkfifo((root + "/pipe.pdf").c_str(), 0600), 0);
    FaultyFileSystem fileSystem;
    fileSystem.placeholders = {root + "/a.pdf"};

    const int refused = static_cast<int>(CocoaCode::fileReadNoPermission);
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(root + "/link.pdf")); }), refused);
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(temporary / "viaLink/b.pdf")); }), refused);
    // A file that is gone is not one without access, and says so.
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(root + "/fehlt.pdf")); }),
              static_cast<int>(CocoaCode::fileReadNoSuchFile));
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(root + "/fehlt/b.pdf")); }),
              static_cast<int>(CocoaCode::fileReadNoSuchFile));
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(root + "/pipe.pdf")); }), refused);
    EXPECT_EQ(cocoaCodeOf([&] { InboxInventory::current(fileURL(root + "/sub")); }), refused);
    // The file is an ordinary one and merely poses as a placeholder while the scope lasts.
    EXPECT_EQ(cocoaCodeOf([&] {
                  support::ScopedSystemCalls scope(fileSystem);
                  InboxInventory::current(fileURL(root + "/a.pdf"));
              }),
              refused);
    // Written differently, the same file.
    EXPECT_EQ(InboxInventory::current(fileURL(root + "/sub/../sub/./b.pdf")).url,
              fileURL(root + "/sub/b.pdf"));
}

TEST_F(InboxInventoryTest, ExclusionsCompareWholePathComponents) {
    for (const char* name : {"a/b/x.pdf", "a/b/tief/y.pdf", "a/bc/z.pdf", "a/b.pdf", "c/w.pdf"}) pdf(name);
    // The exclusion a/b covers a/b/x.pdf and a/b/tief/y.pdf, but neither a/bc/z.pdf nor a/b.pdf,
    // though both begin with the same characters. The second exclusion is written with dots and
    // must still hide c/w.pdf.
    auto result = scan({folderURL(root + "/a/b"), folderURL(root + "/c/../c/./")});
    EXPECT_EQ(listedPaths(result, root), (std::vector<std::string>{"a/b.pdf", "a/bc/z.pdf"}));
    EXPECT_TRUE(result.complete);
}

TEST_F(InboxInventoryTest, UnreadableEntriesMakeTheResultIncompleteAndAreNoted) {
    for (const char* name : {"a.pdf", "gesperrt/x.pdf", "kaputt.pdf", "weiter/y.pdf"}) pdf(name);
    FaultyFileSystem fileSystem;
    fileSystem.unopenable = {root + "/gesperrt"};
    fileSystem.unstatable = {root + "/kaputt.pdf"};

    auto result = scan({}, fileSystem);
    EXPECT_EQ(listedPaths(result, root), (std::vector<std::string>{"a.pdf", "weiter/y.pdf"}));
    EXPECT_FALSE(result.complete);
    // The locked folder gets a note, while the file whose status cannot be read only lowers the
    // flag. The scan goes on after both and still lists weiter/y.pdf.
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{"Der Ordner \u201Egesperrt\u201C konnte nicht ge\u00F6ffnet werden, "
                                        "da die Zugriffsrechte fehlen."}));
    // A set with this single value proves that downloads were switched off at every folder
    // opening, the root included.
    EXPECT_EQ(fileSystem.policiesSeen, (std::set<MaterializationPolicy>{MaterializationPolicy::off}));

    // If the root itself cannot be opened there is no partial result, and the call throws.
    fileSystem.unopenable = {root};
    EXPECT_EQ(cocoaCodeOf([&] { scan({}, fileSystem); }),
              static_cast<int>(CocoaCode::fileReadNoPermission));
}

TEST_F(InboxInventoryTest, AtMostFiveNotesOfBothKindsTogether) {
    FaultyFileSystem fileSystem;
    for (int i = 1; i <= 6; ++i) {
        std::string name = "wolke" + std::to_string(i) + ".pdf";
        pdf(name);
        fileSystem.placeholders.insert(root + "/" + name);
    }
    pdf("lokal.pdf");
    auto onlyPlaceholders = scan({}, fileSystem);
    EXPECT_EQ(listedPaths(onlyPlaceholders, root), (std::vector<std::string>{"lokal.pdf"}));
    // Placeholders are noted but do not make the inventory incomplete. Six of them yield the first
    // five notes in name order.
    EXPECT_TRUE(onlyPlaceholders.complete);
    EXPECT_EQ(onlyPlaceholders.notes,
              (std::vector<std::string>{"Nicht lokal verf\u00FCgbar: wolke1.pdf",
                                        "Nicht lokal verf\u00FCgbar: wolke2.pdf",
                                        "Nicht lokal verf\u00FCgbar: wolke3.pdf",
                                        "Nicht lokal verf\u00FCgbar: wolke4.pdf",
                                        "Nicht lokal verf\u00FCgbar: wolke5.pdf"}));

    // A placeholder folder is not entered; a late folder error still counts.
    pdf("wolkenordner/innen.pdf");
    fileSystem.placeholders.insert(root + "/wolkenordner");
    // The name sorts last, so the five notes are used up before this folder fails. The flag must
    // drop all the same, since no note is left to tell of the error.
    pdf("zzz/spaet.pdf");
    fileSystem.unopenable = {root + "/zzz"};
    auto mixed = scan({}, fileSystem);
    EXPECT_EQ(listedPaths(mixed, root), (std::vector<std::string>{"lokal.pdf"}));
    EXPECT_EQ(mixed.notes.size(), 5u);
    EXPECT_FALSE(mixed.complete);
}

// Without placeholder downloads switched off on its thread, no inventory
// is made.
TEST_F(InboxInventoryTest, FailsWhenDownloadsCannotBeSwitchedOff) {
    pdf("a.pdf");
    // Two ways to fail: the present policy cannot be read, or the new one cannot be set.
    struct Unreadable : support::SystemCalls {
        std::optional<MaterializationPolicy> threadMaterializationPolicy() const override { return std::nullopt; }
    } unreadable;
    struct Unchangeable : support::SystemCalls {
        bool setThreadMaterializationPolicy(MaterializationPolicy) const override { return false; }
    } unchangeable;
    for (const support::SystemCalls* calls : {static_cast<const support::SystemCalls*>(&unreadable),
                                              static_cast<const support::SystemCalls*>(&unchangeable)}) {
        EXPECT_EQ(cocoaCodeOf([&] { scan({}, *calls); }), static_cast<int>(CocoaCode::fileReadNoPermission));
        // Asked after the scan, with the usual calls back in force: the failed attempt must leave
        // the thread's policy as it was.
        EXPECT_EQ(threadMaterializationPolicy(), MaterializationPolicy::standard);
    }
}

TEST_F(InboxInventoryTest, AnEmptyFolderIsCompleteWithoutNotes) {
    // An empty list alone does not mean failure; the flag tells an empty folder from one that
    // could not be read in full.
    auto result = scan();
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.notes.empty());
}

}  // namespace
}  // namespace vaderuzuze
