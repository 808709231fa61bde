/*
 * Checks which folder is suggested for a new invoice from its name and the records of earlier
 * ones. The fixture builds real files and links in a temporary folder, makes records for them and
 * passes these to InvoiceDestination::suggest together with a fixed source path and digest. The
 * tests cover a byte-identical reference, the issuer taken from the name, the references that
 * match it, the rule of one folder with three different documents, and the comparison of years.
 * They compare the whole Suggestion, including the exact German reason. The last test calls
 * yearTokens directly on paths that need not exist.
 */
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow/invoice_destination.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

namespace fs = std::filesystem;
using InvoiceDestination::Suggestion;
using support::FileURL;

// Three outcomes without a folder: the name yields no issuer, no earlier invoice matches the
// issuer, or the matches do not form one folder with three different documents.
const std::string kNoIssuer = "Kein eindeutiger Anbieter für einen Zielvorschlag. Ziel manuell wählen.";
const std::string kNothingYet = "Noch keine passende Ablage gefunden. Ziel manuell wählen.";
const std::string kTooFew = "Zu wenige Beispiele oder mehrere Ablageordner. Ziel manuell wählen.";

// Earlier invoices filed on disk: real folders and files, so that links
// resolve as they would in the user's archive.
class ArchiveFixture : public ::testing::Test {
protected:
    support::testing::TemporaryFolder temporary;

    std::string path(const std::string& relative) const { return temporary / relative; }

    // Writes the file and returns its record. The digest is the one passed in, not computed from
    // the contents, so a test decides which records count as the same document.
    DocumentRecord filed(const std::string& relative, const std::string& digest) {
        fs::create_directories(fs::path(path(relative)).parent_path());
        support::testing::writeFile(path(relative), "%PDF " + digest);
        return DocumentRecord{FileURL::fromPath(path(relative)), 6, digest, std::nullopt, 1};
    }

    // A reference as the library knows it, whether or not its file is still
    // there: only its name, folder and digest count.
    DocumentRecord recorded(const std::string& relative, const std::string& digest) {
        return DocumentRecord{FileURL::fromPath(path(relative)), 6, digest, std::nullopt, 1};
    }

    FileURL folder(const std::string& relative) {
        fs::create_directories(path(relative));
        return FileURL::fromPath(path(relative), true);
    }

    // Three different digests in one folder, the smallest set that yields a proposal. The third
    // name has a further part after GitHub and still counts for the same issuer.
    std::vector<DocumentRecord> threeGitHubInvoicesIn(const std::string& relativeFolder) {
        return {filed(relativeFolder + "/2023-01-10 - GitHub.pdf", "a1"),
                filed(relativeFolder + "/2023-02-10 - GitHub.pdf", "a2"),
                filed(relativeFolder + "/2023-03-10 - GitHub - Copilot.pdf", "a3")};
    }

    // The new document has the digest "ffff" and the path Eingang/neu.pdf in each call. A record
    // with that digest is a duplicate unless it resolves to the same file. The path itself does
    // not exist on disk until a test creates it.
    Suggestion suggest(const std::string& name, const std::vector<DocumentRecord>& references,
                       const std::string& rootRelative = "Belege") {
        const FileURL source = FileURL::fromPath(path("Eingang/neu.pdf"));
        return InvoiceDestination::suggest(name, "ffff", source, references, folder(rootRelative));
    }

    Suggestion proposed(const std::string& relativeFolder, const std::string& reason) {
        return Suggestion{FileURL::fromPath(path(relativeFolder), true), reason, std::nullopt};
    }
    static Suggestion none(const std::string& reason) { return Suggestion{std::nullopt, reason, std::nullopt}; }
};

TEST_F(ArchiveFixture, ProposesTheOneFolderOfTheIssuer) {
    const auto references = threeGitHubInvoicesIn("Belege/GitHub");
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", references),
              proposed("Belege/GitHub", "3 Rechnungen desselben Anbieters in diesem Ordner"));
}

TEST_F(ArchiveFixture, ReportsAnIdenticalDocumentBeforeAnythingElse) {
    auto references = threeGitHubInvoicesIn("Belege/GitHub");
    const DocumentRecord same = filed("Sonstiges/scan 7.pdf", "ffff");
    // The duplicate comes last in the list and lies outside the root Belege, yet it wins over the
    // folder that the other three would give, and over the missing issuer in the second name.
    references.push_back(same);
    const Suggestion expected{std::nullopt, "Byte-identische Datei bereits in der Ablage: " + path("Sonstiges/scan 7.pdf"),
                              same.id};
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", references), expected);
    EXPECT_EQ(suggest("Rechnung März.pdf", references), expected);
}

TEST_F(ArchiveFixture, TheDocumentItselfIsNeverADuplicate) {
    fs::create_directories(path("Eingang"));
    // The record has the digest and the issuer of the new document, but both paths lead to one
    // file, so it counts neither as a duplicate nor as an earlier invoice.
    const DocumentRecord itself = filed("Belege/GitHub/2024-01-10 - GitHub.pdf", "ffff");
    // The new document is reached through a link in the inbox...
    fs::create_symlink(path("Belege/GitHub/2024-01-10 - GitHub.pdf"), path("Eingang/neu.pdf"));
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", {itself}), none(kNothingYet));

    // ...or the reference is a link to the new document, or its folder is.
    fs::create_directories(path("Links"));
    fs::create_symlink(path("Eingang/neu.pdf"), path("Links/2024-01-10 - GitHub.pdf"));
    fs::create_directory_symlink(path("Eingang"), path("Belege/Eingang-Link"));
    const std::vector<DocumentRecord> links = {
        recorded("Links/2024-01-10 - GitHub.pdf", "ffff"),
        recorded("Belege/Eingang-Link/neu.pdf", "ffff"),
    };
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", links), none(kNothingYet));
}

TEST_F(ArchiveFixture, ComparesTheYearOfTheFolderWithTheInvoice) {
    const auto references = threeGitHubInvoicesIn("Belege/2023/GitHub");
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", references),
              none("Ablageordner gehört zu 2023, Rechnung ist von 2024. Ziel manuell wählen."));
    EXPECT_EQ(suggest("2023-05-10 - GitHub.pdf", references),
              proposed("Belege/2023/GitHub", "3 Rechnungen desselben Anbieters in diesem Ordner"));

    // A folder that carries years must carry exactly the invoice's year: 2023 is one of 2022 and
    // 2023 here and is still refused.
    const auto range = threeGitHubInvoicesIn("Belege/2022-2023/Abos");
    EXPECT_EQ(suggest("2023-05-10 - GitHub.pdf", range),
              none("Ablageordner gehört zu 2022, 2023, Rechnung ist von 2023. Ziel manuell wählen."));
}

TEST_F(ArchiveFixture, TheRootsOwnNameCountsButNothingAboveIt) {
    // 2019 lies above the root and is ignored; 2024 is part of the root's own name and counts. So
    // an invoice of 2024 passes, and the reason for 2023 names just 2024.
    const auto references = threeGitHubInvoicesIn("2019 Archiv/Belege 2024/GitHub");
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", references, "2019 Archiv/Belege 2024"),
              proposed("2019 Archiv/Belege 2024/GitHub", "3 Rechnungen desselben Anbieters in diesem Ordner"));
    EXPECT_EQ(suggest("2023-01-10 - GitHub.pdf", references, "2019 Archiv/Belege 2024"),
              none("Ablageordner gehört zu 2024, Rechnung ist von 2023. Ziel manuell wählen."));
}

TEST_F(ArchiveFixture, NeedsThreeDifferentDocumentsInOneFolder) {
    // Three files but two digests, a1 and a3, so one document is still lacking. Adding a4 below
    // gives three digests, while the reason counts all four files.
    const std::vector<DocumentRecord> repeated = {filed("Belege/GitHub/2023-01-10 - GitHub.pdf", "a1"),
                                                  filed("Belege/GitHub/2023-02-10 - GitHub.pdf", "a1"),
                                                  filed("Belege/GitHub/2023-03-10 - GitHub.pdf", "a3")};
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", repeated), none(kTooFew));

    auto four = repeated;
    four.push_back(filed("Belege/GitHub/2023-04-10 - GitHub.pdf", "a4"));
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", four),
              proposed("Belege/GitHub", "4 Rechnungen desselben Anbieters in diesem Ordner"));

    auto twoFolders = threeGitHubInvoicesIn("Belege/GitHub");
    twoFolders.push_back(filed("Belege/Abos/2023-04-10 - GitHub.pdf", "a4"));
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", twoFolders), none(kTooFew));
}

TEST_F(ArchiveFixture, OneFolderReachedTwoWaysIsOneFolder) {
    auto references = threeGitHubInvoicesIn("Belege/GitHub");
    fs::create_directory_symlink(path("Belege/GitHub"), path("Belege/Kurzweg"));
    // The record's path goes through the link, but it resolves to Belege/GitHub, so it adds a
    // fourth example there and no second folder.
    references.push_back(recorded("Belege/Kurzweg/2023-04-10 - GitHub.pdf", "a4"));
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", references),
              proposed("Belege/GitHub", "4 Rechnungen desselben Anbieters in diesem Ordner"));
}

TEST_F(ArchiveFixture, MatchesIssuerPartsInLowerCaseAndByLeadingWords) {
    // a1 to a3 count: letter case is ignored, and further words or parts may follow the issuer.
    // GitHubber does not, because the match must end where a word ends, and the last name has no
    // date in front.
    const std::vector<DocumentRecord> mixed = {recorded("Belege/GitHub/2023-01-10 - GITHUB.pdf", "a1"),
                                               recorded("Belege/GitHub/2023-02-10 - GitHub Inc.pdf", "a2"),
                                               recorded("Belege/GitHub/2023-03-10 - github - Copilot.pdf", "a3"),
                                               recorded("Belege/GitHub/2023-03-11 - GitHubber.pdf", "a4"),
                                               recorded("Belege/GitHub/Rechnung - GitHub.pdf", "a5")};
    EXPECT_EQ(suggest("2024-01-10 - GitHub - Copilot.pdf", mixed),
              proposed("Belege/GitHub", "3 Rechnungen desselben Anbieters in diesem Ordner"));
    // An earlier "GitHub" says nothing about a new "GitHub Inc".
    EXPECT_EQ(suggest("2024-01-10 - GitHub Inc.pdf", threeGitHubInvoicesIn("Belege/GitHub")), none(kNothingYet));
}

TEST_F(ArchiveFixture, SaysWhyThereIsNoFolder) {
    EXPECT_EQ(suggest("Rechnung März.pdf", threeGitHubInvoicesIn("Belege/GitHub")), none(kNoIssuer));
    EXPECT_EQ(suggest("2024-01-10.pdf", threeGitHubInvoicesIn("Belege/GitHub")), none(kNoIssuer));
    EXPECT_EQ(suggest("2024-01-10 - Hetzner.pdf", threeGitHubInvoicesIn("Belege/GitHub")), none(kNothingYet));
    EXPECT_EQ(suggest("2024-01-10 - GitHub.pdf", {}), none(kNothingYet));
}

TEST(InvoiceDestinationYearTokensTest, FindsYearsNotLongerNumbers) {
    struct Case {
        const char* folder;
        std::optional<const char*> root;
        std::set<std::string> expected;
    };
    // A year is a run of exactly four digits: 20240105 gives none, and of 1899, 2100 and 1900 just
    // 1900 counts. A root that does not contain the folder, as with Andere, leaves the whole path
    // to be searched. The last path is reduced to Belege/2021 first, so 2020 drops out.
    const std::vector<Case> cases = {
        {"/nonexistent-vz/Belege/2022-2023/GitHub", "/nonexistent-vz/Belege", {"2022", "2023"}},
        {"/nonexistent-vz/Belege/20240105/GitHub", "/nonexistent-vz/Belege", {}},
        {"/nonexistent-vz/Belege/Q1_2024/1899 2100 1900", "/nonexistent-vz/Belege", {"1900", "2024"}},
        {"/nonexistent-vz/2019 Archiv/Belege 2024/GitHub", "/nonexistent-vz/2019 Archiv/Belege 2024", {"2024"}},
        {"/nonexistent-vz/2019 Archiv/Belege 2024/GitHub", std::nullopt, {"2019", "2024"}},
        {"/nonexistent-vz/2019 Archiv/Andere/GitHub", "/nonexistent-vz/2019 Archiv/Belege 2024", {"2019"}},
        {"/nonexistent-vz/Belege/./2020/../2021", "/nonexistent-vz/Belege/", {"2021"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.folder);
        const std::optional<FileURL> root =
            testCase.root ? std::optional(FileURL::fromPath(*testCase.root, true)) : std::nullopt;
        EXPECT_EQ(InvoiceDestination::yearTokens(FileURL::fromPath(testCase.folder, true), root), testCase.expected);
    }
}

}  // namespace
}  // namespace document_workflow
