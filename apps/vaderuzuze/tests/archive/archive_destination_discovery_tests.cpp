// The archive discovery on real home folders: every outcome with its
// reason, the limits that make a search end as too large, document roots
// and blocked paths, and the order in which files are sampled.
#include "coordinator/archive/archive_destination_discovery.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_home.hpp"

namespace vaderuzuze {
namespace {

using support::FileURL;
using testing::ArchiveHome;
using testing::CountingCalls;
using testing::examples;
using testing::kArchiveTooLarge;
using testing::kDuplicate;
using testing::kFolderTooLarge;
using testing::kInvoiceContent;
using testing::kNoProvider;
using testing::kSeveral;
using testing::kUnreadable;
using testing::noFolder;
using testing::oneExample;
namespace fs = std::filesystem;

// Builds a home folder, asks the discovery where an invoice belongs and compares the answer as one
// line of text: "Ordner", path and reason for a folder, "Kopie", path and reason for an identical
// file, or the reason alone. The search runs in stages that the tests take one by one: the
// invoice's name must yield a date and a provider, the roots are walked for folders with an
// archive keyword in their name, those folders are walked for files of the same provider, and some
// of these are read and compared with the invoice. Each walk has its own limit and its own "too
// large" reason.
const std::string kInvoice = "2024-03-05 - GitHub - Copilot.pdf";

struct Case {
    const char* what;
    std::vector<std::string> files;  // below the home folder; "=" at the end: the invoice's own content
    std::string invoice;
    std::string expected;
};

// Builds a new home folder for each case, so that no case sees another's files and their order
// does not matter.
std::string run(const Case& c) {
    ArchiveHome home;
    // A copy of the text, because the marker at its end is cut off before the rest serves as the
    // path.
    for (std::string file : c.files) {
        const bool copy = file.back() == '=';
        if (copy) file.pop_back();
        home.file(file, copy ? kInvoiceContent : std::string());
    }
    return home.describe(home.suggest(c.invoice));
}

TEST(ArchiveDiscovery, OutcomesOnHomeFolders) {
    const std::string github = "Documents/Rechnungen/GitHub/";
    // Years are read from folder names, not from file names. For an invoice of 2024, "GitHub/2024"
    // fits and "GitHub/2023" drops out; one of 2025 finds neither. A folder without a year fits
    // any invoice, so "Rechnungen" next to "Rechnungen/2024" makes two candidates, and no folder
    // is chosen.
    const Case cases[] = {
        {"one matching file", {github + "2024-01-10 - GitHub - Copilot.pdf"}, kInvoice,
         "Ordner Documents/Rechnungen/GitHub | " + oneExample()},
        {"two matching files",
         {github + "2024-01-10 - GitHub - Copilot.pdf", github + "2024-02-10 - GitHub - Copilot.pdf"}, kInvoice,
         "Ordner Documents/Rechnungen/GitHub | " + examples(2, 2)},
        {"a byte-identical file",
         {github + "2024-01-10 - GitHub - Copilot.pdf", github + "2024-02-10 - GitHub - Copilot.pdf="}, kInvoice,
         "Kopie Documents/Rechnungen/GitHub/2024-02-10 - GitHub - Copilot.pdf | " + kDuplicate},
        {"year folders without the invoice's year",
         {github + "2024/2024-01-10 - GitHub - a.pdf", github + "2023/2023-01-10 - GitHub - b.pdf"},
         "2025-01-05 - GitHub - Copilot.pdf", noFolder("2025")},
        {"year folders with the invoice's year",
         {github + "2024/2024-01-10 - GitHub - a.pdf", github + "2023/2023-01-10 - GitHub - b.pdf"}, kInvoice,
         "Ordner Documents/Rechnungen/GitHub/2024 | " + oneExample()},
        {"a folder without year and one with the year",
         {"Documents/Rechnungen/2024-01-10 - GitHub - a.pdf", "Documents/Rechnungen/2024/2024-02-10 - GitHub - b.pdf"},
         kInvoice, kSeveral},
        {"xAI Inc. is Grok's maker", {"Documents/Belege/2024-01-10 - xAI Inc. - Abo.pdf"},
         "2024-05-02 - Grok - SuperGrok.pdf", "Ordner Documents/Belege | " + oneExample()},
        {"GitHub Copilot is GitHub", {"Documents/Invoices/2024-01-10 - GitHub - Team.pdf"},
         "2024-03-05 - GitHub Copilot - Business.pdf", "Ordner Documents/Invoices | " + oneExample()},
        {"Anthropic PBC is Anthropic", {"Documents/Receipts/2024-01-10 - Anthropic - Claude.pdf"},
         "2024-03-05 - Anthropic, PBC - Claude.pdf", "Ordner Documents/Receipts | " + oneExample()},
        {"another provider", {"Documents/Rechnungen/2024-01-10 - GitLab - Premium.pdf"}, kInvoice, noFolder("2024")},
        {"names without a leading date never count",
         {"Documents/Rechnungen/Rechnung GitHub.pdf=", "Documents/Rechnungen/GitHub - 2024-01-10 - x.pdf"}, kInvoice,
         noFolder("2024")},
        {"a file's year is not compared",
         {"Documents/Rechnungen/2019-01-10 - GitHub - alt.pdf"}, kInvoice,
         "Ordner Documents/Rechnungen | " + oneExample()},
        {"a folder naming two years fits neither",
         {"Documents/Rechnungen/2023-2024/2024-01-10 - GitHub - a.pdf"}, kInvoice, noFolder("2024")},
        {"... also not the other one",
         {"Documents/Rechnungen/2023-2024/2024-01-10 - GitHub - a.pdf"}, "2023-03-05 - GitHub - x.pdf",
         noFolder("2023")},
        {"a keyword in a longer name, a year in the keyword folder's own name",
         {"Documents/Kassenbelege 2024/2024-01-10 - GitHub - a.pdf"}, kInvoice,
         "Ordner Documents/Kassenbelege 2024 | " + oneExample()},
        {"no archive folder at all", {"Documents/Privat/2024-01-10 - GitHub - a.pdf"}, kInvoice, noFolder("2024")},
        {"keyword folders are not entered in search of others",
         {"Documents/Rechnungen/Belege/2024-01-10 - GitHub - a.pdf"}, kInvoice,
         "Ordner Documents/Rechnungen/Belege | " + oneExample()},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c), c.expected) << c.what;
}

// A root named like an archive is one and is still searched below: a
// keyword folder inside it is found too, so both scans list its files, and
// they count (and are sampled) twice.
TEST(ArchiveDiscovery, AKeywordRootIsAnArchiveAndItsKeywordFoldersCountTwice) {
    ArchiveHome home;
    home.file("Rechnungen/Belege/2024-01-10 - GitHub - a.pdf");
    const auto roots = std::vector{home.folder("Rechnungen")};
    // The source lies in "Eingang", outside the root, so nothing is left out as the invoice itself
    // and both listings of the one file count.
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, FileURL::fromPath(home.path("Eingang/x.pdf")), roots)),
              "Ordner Rechnungen/Belege | " + examples(2, 2));
}

TEST(ArchiveDiscovery, NamesWithoutProviderOrDateAreAnsweredWithoutTheDisk) {
    ArchiveHome home;
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    // Each name misses the form "2024-03-05 - provider - ...": no date, no dash after the date,
    // the day first, and a month without a day.
    for (const char* name : {"Rechnung GitHub.pdf", "2024-03-01 GitHub.pdf", "03.05.2024 - GitHub - x.pdf",
                             "2024-03 - GitHub - x.pdf"}) {
        // A new counter for each name, so that the zeros below hold for that name alone. The
        // folder above has a file to find, so a search that did start would show in the counts.
        CountingCalls calls;
        support::ScopedSystemCalls counted(calls);
        EXPECT_EQ(home.describe(home.suggest(name)), kNoProvider) << name;
        EXPECT_EQ(calls.stats.load(), 0) << name;
        EXPECT_EQ(calls.opens.load(), 0) << name;
    }
}

TEST(ArchiveDiscovery, TheInvoiceItselfInTheArchiveIsNeitherCountedNorSampled) {
    ArchiveHome home;
    // Holds the invoice's content under the invoice's name. Sampled, it would be reported as a
    // copy of itself; counted, it would make two examples instead of one.
    const std::string own = home.file("Documents/Rechnungen/" + kInvoice, kInvoiceContent);
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, FileURL::fromPath(own), home.defaultRoots())),
              "Ordner Documents/Rechnungen | " + oneExample());
    // Also when the invoice is named through a link to its folder.
    fs::create_directory_symlink(home.path("Documents/Rechnungen"), home.path("Verweis"));
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, FileURL::fromPath(home.path("Verweis/" + kInvoice)),
                                            home.defaultRoots())),
              "Ordner Documents/Rechnungen | " + oneExample());
}

TEST(ArchiveDiscovery, MatchingFilesThatCannotBeReadAreNotSampled) {
    ArchiveHome home;
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    home.file("Documents/Rechnungen/2024-02-10 - GitHub - b.pdf");
    {
        // Refused by name, whoever runs the test. The files can still be listed and match by name,
        // hence the reason for unreadable files rather than the one for no folder.
        CountingCalls calls({"2024-01-10 - GitHub - a.pdf", "2024-02-10 - GitHub - b.pdf"});
        support::ScopedSystemCalls refused(calls);
        EXPECT_EQ(home.describe(home.suggest(kInvoice)), kUnreadable);
    }
    {
        // One of them readable: only it is sampled.
        CountingCalls calls({"2024-01-10 - GitHub - a.pdf"});
        support::ScopedSystemCalls refused(calls);
        // One sample out of two matches: the refused file is not read but still counts as a match.
        EXPECT_EQ(home.describe(home.suggest(kInvoice)), "Ordner Documents/Rechnungen | " + oneExample(2));
    }
}

TEST(ArchiveDiscovery, MatchingFilesOfMode000AreNotSampledAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "mode 000 does not keep root out";
    ArchiveHome home;
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    home.file("Documents/Rechnungen/2024-02-10 - GitHub - b.pdf");
    // Only the files lose their rights. The folder can still be listed, so the names are found and
    // it is the reading that fails.
    fs::permissions(home.path("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf"), fs::perms::none);
    fs::permissions(home.path("Documents/Rechnungen/2024-02-10 - GitHub - b.pdf"), fs::perms::none);
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), kUnreadable);
}

TEST(ArchiveDiscovery, RootsListMoreThanTenThousandEntriesNeverHiddenOnesNorKeywordFolderContents) {
    ArchiveHome home;
    home.manyFiles("Documents", 9999);
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");  // the 10,000th entry
    home.manyFiles("Documents/Rechnungen", 100);                   // listed by the folder's scan only
    home.manyFiles("Documents/.versteckt", 50);
    home.manyFiles("Documents", 20, ".h");
    // Exactly at the limit: 9,999 files and the folder "Rechnungen" make 10,000 entries. The 70
    // hidden ones and the contents of the keyword folder would pass it if they counted.
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), "Ordner Documents/Rechnungen | " + oneExample());

    // The 10,001st entry. The match in "Rechnungen" is still there, but an incomplete walk gives
    // no folder.
    home.file("Documents/eins-mehr.txt");
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), kArchiveTooLarge);
}

TEST(ArchiveDiscovery, KeywordFoldersListMoreThanFiveThousandEntriesAlsoWithoutMatchingFiles) {
    ArchiveHome home;
    home.manyFiles("Documents/Rechnungen/Sonstiges", 4999);  // with its folder: 5,000 entries
    home.manyFiles("Documents/Rechnungen", 30, ".h");
    // 4,999 files and their folder are 5,000 entries, which is still allowed. The walk is
    // complete, so the answer may say that there is no folder.
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), noFolder("2024"));

    // The 5,001st entry. None of the files matches, yet the answer changes, since an incomplete
    // walk cannot say that nothing is there.
    home.file("Documents/Rechnungen/eins-mehr.pdf");
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), kFolderTooLarge);
    // A match does not help either: the folder stays over its limit, and no destination is drawn
    // from a partial list.
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), kFolderTooLarge);
}

// A listing error ends the search as too large, and the walk goes on, so
// that an error is never mistaken for a folder that holds nothing.
TEST(ArchiveDiscovery, AFolderThatCannotBeListedMakesTheScanIncompleteAsOrdinaryUser) {
    struct Where {
        const char* folder;
        const std::string& expected;
    };
    // The place of the locked folder decides the reason. "Privat" is met on the walk of the root,
    // so the archive counts as too large; "Rechnungen/Alt" is met on the walk of the keyword
    // folder, so that folder does.
    for (const Where& where : {Where{"Documents/Privat/gesperrt", kArchiveTooLarge},
                               Where{"Documents/Rechnungen/Alt/gesperrt", kFolderTooLarge}}) {
        ArchiveHome home;
        home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
        home.file(std::string(where.folder) + "/2024-02-10 - GitHub - b.pdf");
        {
            CountingCalls calls({"gesperrt"});
            support::ScopedSystemCalls refused(calls);
            // The readable match in "Rechnungen" would give a folder if the error were passed
            // over.
            EXPECT_EQ(home.describe(home.suggest(kInvoice)), where.expected) << where.folder;
        }
        if (::geteuid() == 0) continue;  // mode 000 does not keep root out
        // The same once more with real rights instead of a refused call.
        fs::permissions(home.path(where.folder), fs::perms::none);
        EXPECT_EQ(home.describe(home.suggest(kInvoice)), where.expected) << where.folder << " (mode 000)";
        // Gives the rights back, as an ordinary user could not remove what lies inside a folder of
        // mode 000.
        fs::permissions(home.path(where.folder), fs::perms::owner_all);
    }
}

TEST(ArchiveDiscovery, SamplesTwelveFilesInPathOrderWithinThirtyTwoMebibytes) {
    {
        // 20, 20 and 10 MiB (sparse): the second would pass the budget, the
        // third still fits.
        ArchiveHome home;
        const std::uintmax_t mebibyte = 1024 * 1024;
        const std::pair<const char*, std::uintmax_t> files[] = {{"2024-01-01 - GitHub - a.pdf", 20 * mebibyte},
                                                                {"2024-01-02 - GitHub - b.pdf", 20 * mebibyte},
                                                                {"2024-01-03 - GitHub - c.pdf", 10 * mebibyte}};
        // home.file() creates the file and returns its path; resize_file then only sets the
        // length, so hardly any disk space is used.
        for (const auto& [name, size] : files) fs::resize_file(home.file(std::string("Documents/Belege/") + name), size);
        // The first and third file make 30 MiB and fit; the first two would make 40. Two are
        // sampled out of three matches, so a file that does not fit is passed over without ending
        // the sampling.
        EXPECT_EQ(home.describe(home.suggest(kInvoice)), "Ordner Documents/Belege | " + examples(2, 3));
        // A file over 32 MiB is not even listed.
        fs::resize_file(home.file("Documents/Belege/2024-01-04 - GitHub - d.pdf"), 32 * mebibyte + 1);
        EXPECT_EQ(home.describe(home.suggest(kInvoice)), "Ordner Documents/Belege | " + examples(2, 3));
    }
    // Writes twelve files dated 10 to 21 January and one more that alone holds the invoice's
    // content. The answer thus tells whether the thirteenth was read: a copy if it sorts among the
    // first twelve, otherwise the folder with 12 of 13 sampled.
    const auto twelveAnd = [](const std::string& thirteenth) {
        ArchiveHome home;
        for (int day = 10; day < 22; ++day)
            home.file("Documents/Belege/2024-01-" + std::to_string(day) + " - GitHub - B.pdf");
        home.file("Documents/Belege/" + thirteenth, kInvoiceContent);
        return home.describe(home.suggest(kInvoice));
    };
    // The 30th sorts last and is not read, so the identical content goes unnoticed.
    EXPECT_EQ(twelveAnd("2024-01-30 - GitHub - B.pdf"), "Ordner Documents/Belege | " + examples(12, 13));
    // The 9th sorts first, so it is read, and the copy outranks the folder.
    EXPECT_EQ(twelveAnd("2024-01-09 - GitHub - B.pdf"), "Kopie Documents/Belege/2024-01-09 - GitHub - B.pdf | " + kDuplicate);
    // Path order is that of the composed text: a decomposed "Ä" ("A" and a
    // combining diaeresis) sorts after "B" as the precomposed one does,
    // although its bytes sort before.
    EXPECT_EQ(twelveAnd("2024-01-21 - GitHub - A\u0308.pdf"), "Ordner Documents/Belege | " + examples(12, 13));
    // Shares its day with the last of the twelve files, so the letter decides. In UTF-8 the
    // precomposed letter begins with a byte above that of "B", which puts the file in thirteenth
    // place.
    EXPECT_EQ(twelveAnd("2024-01-21 - GitHub - \u00C4.pdf"), "Ordner Documents/Belege | " + examples(12, 13));
}

TEST(ArchiveDiscovery, BlockedPathsRemoveRootsOrHideWhatLiesBelowThem) {
    ArchiveHome home;
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    home.file("Documents/Rechnungen/Privat/2024-01-11 - GitHub - b.pdf");
    // Without a block both "Rechnungen" and "Rechnungen/Privat" hold a match, which makes several
    // candidates; blocking the second leaves one.
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), kSeveral);
    EXPECT_EQ(home.describe(home.suggest(kInvoice, {home.folder("Documents/Rechnungen/Privat")})),
              "Ordner Documents/Rechnungen | " + oneExample());
    // A blocked folder's look-alike name is not inside it.
    EXPECT_EQ(home.describe(home.suggest(kInvoice, {home.folder("Documents/Rechnungen/Priv")})), kSeveral);
    // The root itself, the home folder above it, and the keyword folder below it: a block takes
    // effect at each of these levels.
    for (const char* blocked : {"Documents", "", "Documents/Rechnungen"})
        EXPECT_EQ(home.describe(home.suggest(kInvoice, {home.folder(blocked)})), noFolder("2024")) << blocked;
    // Blocked under another name: through a link to it.
    fs::create_directory_symlink(home.path("Documents/Rechnungen"), home.path("Verweis"));
    // The blocked path differs as text from the folder found, so it has to be resolved before the
    // two are compared.
    EXPECT_EQ(home.describe(home.suggest(kInvoice, {home.folder("Verweis")})), noFolder("2024"));
}

TEST(ArchiveDiscovery, OnlyThreeRootsAreSearchedAndEveryRootNamesYears) {
    ArchiveHome home;
    // These files only make the three folders exist, so that they use up the three roots that are
    // searched.
    home.file("Eins/x.txt");
    home.file("Zwei/x.txt");
    home.file("Drei/x.txt");
    home.file("Eins/2023/Archiv/Rechnungen/2024-01-10 - GitHub - a.pdf");
    home.file("Vier/Rechnungen/2024-01-11 - GitHub - b.pdf");
    const auto source = FileURL::fromPath(home.path("Eingang/x.pdf"));
    std::vector<FileURL> roots{home.folder("Eins"), home.folder("Zwei"), home.folder("Drei")};
    // Below "Eins" the folder names 2023.
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, source, roots)), noFolder("2024"));
    // A fourth root is not searched ("Vier" holds a match), but it counts
    // for years: below "Eins/2023/Archiv" the folder names none.
    roots.push_back(home.folder("Vier"));
    // Reached through "Eins", the folder is now judged by its path below this nearer root, which
    // is just "Rechnungen". The 2023 above that root no longer counts, and the invoice of 2024
    // fits.
    roots.push_back(home.folder("Eins/2023/Archiv"));
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, source, roots)),
              "Ordner Eins/2023/Archiv/Rechnungen | " + oneExample());

    // A root's own name is part of every folder below it.
    home.file("Archiv 2019/Rechnungen/2019-01-10 - GitHub - c.pdf");
    // Here the year stands in the root's own name, and that does count: the folder takes the
    // invoice of 2019 and turns down the one of 2024.
    const std::vector<FileURL> archive{home.folder("Archiv 2019")};
    EXPECT_EQ(home.describe(home.suggestFor(kInvoice, source, archive)), noFolder("2024"));
    EXPECT_EQ(home.describe(home.suggestFor("2019-05-01 - GitHub - x.pdf", source, archive)),
              "Ordner Archiv 2019/Rechnungen | " + oneExample());
    // Given with dots, a root still gives dot-free folders.
    const std::vector<FileURL> dotted{FileURL::fromPath(home.path("Eingang/../Archiv 2019/."), true)};
    EXPECT_EQ(home.describe(home.suggestFor("2019-05-01 - GitHub - x.pdf", source, dotted)),
              "Ordner Archiv 2019/Rechnungen | " + oneExample());
}

TEST(ArchiveDiscovery, RootsThatAreLinksOrMissingAreSkipped) {
    ArchiveHome home;
    home.file("Echt/Rechnungen/2024-01-10 - GitHub - a.pdf");
    // "Documents" is a default root, but here it is only a link. It is not followed, although it
    // leads to a matching file.
    fs::create_directory_symlink(home.path("Echt"), home.path("Documents"));
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), noFolder("2024"));
    // The default roots: "Google Drive/Documents" is searched; the missing
    // "My Drive/Documents" is passed over.
    home.file("Google Drive/Documents/Belege/2024-01-10 - GitHub - a.pdf");
    // The link is still in place, so skipping one root does not end the search of the others.
    EXPECT_EQ(home.describe(home.suggest(kInvoice)), "Ordner Google Drive/Documents/Belege | " + oneExample());
}

}  // namespace
}  // namespace vaderuzuze
