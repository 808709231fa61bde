// The folder walk's decisions, on a real tree: what each entry is, what is
// entered, and how a folder that cannot be listed is reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/folder_walk.hpp"
#include "support/paths.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace support;
using support::testing::TemporaryFolder;
using support::testing::pathAt;
using support::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// These names end up in the recorded lines, so the expected lists below spell them exactly. The
// switch has no default, which lets a compiler that checks enumerations point out a kind added
// later.
const char* kindName(WalkEntryKind kind) {
    switch (kind) {
    case WalkEntryKind::hidden: return "hidden";
    case WalkEntryKind::undecodableName: return "undecodableName";
    case WalkEntryKind::unreadable: return "unreadable";
    case WalkEntryKind::symbolicLink: return "symbolicLink";
    case WalkEntryKind::folder: return "folder";
    case WalkEntryKind::packageFolder: return "packageFolder";
    case WalkEntryKind::pdfFile: return "pdfFile";
    case WalkEntryKind::otherFile: return "otherFile";
    case WalkEntryKind::special: return "special";
    }
    // Only a value matching no case gets here; its "?" then makes the comparison with an expected
    // list fail.
    return "?";
}

// Writes down every report, relative to the root, and enters every folder
// it is offered except the declined ones.
class Recorder : public FolderVisitor {
public:
    // `root` carries no trailing slash, because both reports cut one character more than its
    // length. `declined` holds paths relative to it, such as "sub".
    Recorder(std::string root, std::set<std::string> declined)
        : root_(std::move(root)), declined_(std::move(declined)) {}

    // Records the entry before answering, so a declined folder still has its own line and only
    // what lies below it is missing.
    bool visit(const WalkEntry& entry) override {
        // The extra character is the slash: below a root "/t/Ablage" the entry
        // "/t/Ablage/sub/tief" is written as "sub/tief".
        const std::string relative = entry.path.substr(root_.size() + 1);
        std::string line = relative + " " + kindName(entry.kind);
        if (entry.kind == WalkEntryKind::unreadable) line += " (" + errnoDescription(entry.error) + ")";
        // The status is the entry's own lstat, made through its folder.
        struct stat status {};
        // An unreadable entry has no status to compare, and for hidden and undecodable names none
        // is demanded. In the scope for every folder ".versteckt" and "\xFFordner" come as plain
        // folders and are compared as well.
        if (entry.kind != WalkEntryKind::hidden && entry.kind != WalkEntryKind::undecodableName &&
            entry.kind != WalkEntryKind::unreadable) {
            // Not following links matters for "link.pdf": its own inode is wanted, not that of
            // "a.pdf". The call goes straight to the system, past the injected faults, and needs
            // `entry.folder` to be open during the visit.
            EXPECT_EQ(::fstatat(entry.folder, std::string(entry.name).c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
            EXPECT_EQ(entry.status.st_ino, status.st_ino) << relative;
        }
        EXPECT_EQ(entry.name, lastPathComponent(entry.path));
        lines.push_back(line);
        return declined_.count(relative) == 0;
    }

    // Comes after the folder's own visit, so a locked folder leaves two lines. The path must lie
    // below the root; for the root itself `substr` would throw.
    void listingFailed(const std::string& path, int error) override {
        lines.push_back("listing failed: " + path.substr(root_.size() + 1) + " (" + errnoDescription(error) + ")");
    }

    // In the order of the reports; a visitor derived from this one can count them to decide when
    // it is finished.
    std::vector<std::string> lines;

private:
    std::string root_;
    std::set<std::string> declined_;
};

// The folder "gesperrt" cannot be opened, as if it belonged to another user;
// the entry "kaputt.pdf" cannot be examined.
struct Faults : SystemCalls {
    // Only opening as a folder fails, and only for that last path component; the rest reaches the
    // real call. Permission bits would not do here, since root may open such a folder anyway.
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        if ((flags & O_DIRECTORY) != 0 && lastPathComponent(pathAt(folder, path)) == "gesperrt") {
            // A failing call leaves its reason in errno and returns -1; this one appears in the
            // expected lists as "Keine Berechtigung".
            errno = EACCES;
            return -1;
        }
        return SystemCalls::openAt(folder, path, flags, mode);
    }
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        if (lastPathComponent(pathAt(folder, path)) == "kaputt.pdf") {
            errno = EIO;
            return -1;
        }
        return SystemCalls::statAt(folder, path, status, flags);
    }
};

// Each test gets a fresh tree. It is built before `walk` puts the faults in place, so "gesperrt"
// and "kaputt.pdf" can be created normally.
class FolderWalkTest : public ::testing::Test {
protected:
    FolderWalkTest() : root(temporary / "Ablage") {
        // All files have the same content, so differences between their reports come from name,
        // place or type. The byte 0xFF occurs nowhere in valid UTF-8, which makes the last two
        // names undecodable.
        for (const char* file : {"a.pdf", "Scan.PDF", "a.pdf.tmp", "notes.txt", ".hidden.pdf", ".versteckt/f.pdf",
                                 "Programm.app/Contents/e.pdf", "Buch.RTFD/g.pdf", "ordner.pdf/innen.pdf",
                                 "sub/tief/d.pdf", "gesperrt/x.pdf", "kaputt.pdf", "\xFF.pdf", "\xFFordner/y.pdf"}) {
            fs::create_directories(fs::path(root + "/" + file).parent_path());
            writeFile(root + "/" + file, "%PDF-1.4");
        }
        // The scope for every folder reports no files, so "f.pdf" alone could not show that
        // ".versteckt" was entered; this subfolder does.
        fs::create_directories(root + "/.versteckt/innen");
        // Both links have tempting targets: followed, one would count as a second PDF file and the
        // other would report the contents of "sub" twice.
        fs::create_symlink(root + "/a.pdf", root + "/link.pdf");
        fs::create_directory_symlink(root + "/sub", root + "/verlinkt");
        // A pipe named like a PDF shows that the type outranks the name. Opening it for reading
        // would block until a writer came.
        EXPECT_EQ(::mkfifo((root + "/pipe.pdf").c_str(), 0600), 0);
    }

    // `faults` is declared before the scoped replacement and so outlives it. The recorder and the
    // walk must get the same root, or the relative paths would be cut wrongly.
    std::vector<std::string> walk(WalkScope scope, std::set<std::string> declined = {}) {
        Faults faults;
        ScopedSystemCalls faultsInPlace(faults);
        Recorder recorder(root, std::move(declined));
        walkFolder(UniqueFd(openCloexec(root.c_str(), O_RDONLY | O_DIRECTORY)), root, scope, recorder);
        return recorder.lines;
    }

    // Must stay declared before `root`, which is initialised from it: members are initialised in
    // the order of their declaration.
    TemporaryFolder temporary;
    std::string root;
};

}  // namespace

TEST_F(FolderWalkTest, DecidesEachEntryOnceWhereDocumentsAreLookedFor) {
    // The order is part of the expectation: names sort by unsigned bytes, so "Scan.PDF" precedes
    // "a.pdf" and 0xFF comes last, and a folder's contents follow it directly. Hidden, package and
    // undecodable folders have no lines below them, while "ordner.pdf" is entered like any folder.
    EXPECT_EQ(walk(WalkScope::documents), (std::vector<std::string>{
                                              ".hidden.pdf hidden",
                                              ".versteckt hidden",
                                              "Buch.RTFD packageFolder",
                                              "Programm.app packageFolder",
                                              "Scan.PDF pdfFile",
                                              "a.pdf pdfFile",
                                              "a.pdf.tmp otherFile",
                                              "gesperrt folder",
                                              "listing failed: gesperrt (Keine Berechtigung)",
                                              "kaputt.pdf unreadable (Eingabe-/Ausgabefehler)",
                                              "link.pdf symbolicLink",
                                              "notes.txt otherFile",
                                              "ordner.pdf folder",
                                              "ordner.pdf/innen.pdf pdfFile",
                                              "pipe.pdf special",
                                              "sub folder",
                                              "sub/tief folder",
                                              "sub/tief/d.pdf pdfFile",
                                              "verlinkt symbolicLink",
                                              "\xFF.pdf undecodableName",
                                              "\xFFordner undecodableName",
                                          }));
}

TEST_F(FolderWalkTest, EveryFolderReachedWithoutALinkWhateverItsName) {
    // Files, links and the pipe leave no line, nor does "kaputt.pdf". Declining "sub" keeps its
    // own line but drops "sub/tief".
    EXPECT_EQ(walk(WalkScope::everyFolder, {"sub"}), (std::vector<std::string>{
                                                         ".versteckt folder",
                                                         ".versteckt/innen folder",
                                                         "Buch.RTFD folder",
                                                         "Programm.app folder",
                                                         "Programm.app/Contents folder",
                                                         "gesperrt folder",
                                                         "listing failed: gesperrt (Keine Berechtigung)",
                                                         "ordner.pdf folder",
                                                         "sub folder",
                                                         "\xFFordner folder",
                                                     }));
}

// A visitor that has seen enough ends the walk before the next entry.
TEST_F(FolderWalkTest, EndsWhereTheVisitorIsFinished) {
    struct FirstFour : Recorder {
        using Recorder::Recorder;
        // Equality is deliberate in effect: a walk that took a fifth entry without asking would no
        // longer be stopped and would show many more lines.
        bool finished() const override { return lines.size() == 4; }
    } firstFour(root, {});
    // No faults are needed here, as the first four names sort before "gesperrt" and "kaputt.pdf".
    walkFolder(UniqueFd(openCloexec(root.c_str(), O_RDONLY | O_DIRECTORY)), root, WalkScope::documents,
               firstFour);
    EXPECT_EQ(firstFour.lines, (std::vector<std::string>{".hidden.pdf hidden", ".versteckt hidden",
                                                         "Buch.RTFD packageFolder", "Programm.app packageFolder"}));
}

TEST(PDFFileNames, AreTheExtensionPDFInAnyCase) {
    struct Case {
        const char* name;
        bool pdf;
    };
    // ".pdf" has nothing before its extension and does not count, but ".x.pdf" does, so hidden
    // names must be sorted out elsewhere. The last literal is split because the hex escape would
    // otherwise swallow the "f"; its extension has three characters but four bytes.
    const Case cases[] = {
        {"a.pdf", true},      {"Scan.PDF", true},  {"x.Pdf", true},         {"a.pdf.tmp", false},
        {".pdf", false},      {"pdf", false},      {"a.pdfx", false},       {"a.", false},
        {"\xC3\x84rger.pdf", true}, {".x.pdf", true}, {"a.p\xC3\xB6" "f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPDFFileName(c.name), c.pdf) << c.name;
}
