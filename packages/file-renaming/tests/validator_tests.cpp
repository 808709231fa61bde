// Name checks of whole batches: the rules in their order, duplicates across
// the batch, the disk, and the bound on file-system queries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "file_renaming/rename_proposal.hpp"
#include "file_renaming/rename_validator.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using support::FileURL;

namespace {

// Taking a string_view lets the tables mix literals with the message constants of RenameValidator.
RenameValidation invalid(std::string_view message) { return RenameValidation::invalid(std::string(message)); }
RenameValidation conflict(std::string_view message) { return RenameValidation::conflict(std::string(message)); }

struct Proposed {
    // Not explicit, so the tables can write a proposal as a braced list and leave out the
    // selection and the folder.
    Proposed(std::string source, std::string name, bool selected = true, std::string folder = {})
        : source(std::move(source)), name(std::move(name)), selected(selected), folder(std::move(folder)) {}
    std::string source;
    std::string name;
    bool selected;
    std::string folder;  // destination folder; empty for the source's own
};

struct Case {
    const char* what;
    std::vector<Proposed> batch;
    // Compared with the complete target path, so "/in/b.pdf" says nothing about a b.pdf in another
    // folder.
    std::set<std::string> existing;  // paths the existence check reports
    // One verdict per proposal, in the order of the batch.
    std::vector<RenameValidation> expected;
};

std::vector<RenameProposal> proposalsOf(const std::vector<Proposed>& batch) {
    std::vector<RenameProposal> proposals;
    for (const auto& p : batch) {
        std::optional<FileURL> folder;
        // An empty string leaves the optional unset, so the destination stays in the source's
        // folder.
        if (!p.folder.empty()) folder = FileURL::fromPath(p.folder, true);
        proposals.emplace_back(FileURL::fromPath(p.source), p.name, p.selected, "test", std::nullopt, folder);
    }
    return proposals;
}

}  // namespace

TEST(RenameValidator, JudgesEachProposalByTheFirstRuleThatApplies) {
    // The explicit length is needed: built from the bare literal, the string would end at the NUL
    // and hold only "a".
    const std::string nul("a\0b.pdf", 7);
    const std::string slashAndNul("a/\0.pdf", 7);
    // The order of the rules shows where several apply: empty, dots, slash, NUL, duplicate,
    // unchanged, existing. A target is a duplicate only if at least two selected proposals share
    // it; then an unselected one with that target is marked too. Targets are compared without
    // regard to case or composition, and after the folder is standardized. " a.pdf" is not empty
    // when trimmed, but its target keeps the space, so it is ready instead of unchanged. A
    // case-only rename ignores an existing target, since that may be the source itself.
    const Case cases[] = {
        {"only spaces and newlines", {{"/in/a.pdf", " \n\t\u3000 "}}, {}, {invalid("Name is empty")}},
        {"a dot between spaces", {{"/in/a.pdf", "  .  "}}, {}, {invalid("Name is invalid")}},
        {"two dots", {{"/in/a.pdf", ".."}}, {}, {invalid("Name is invalid")}},
        {"a path", {{"/in/a.pdf", "a/b.pdf"}}, {}, {invalid(RenameValidator::pathSeparatorMessage)}},
        {"a slash alone is no empty name", {{"/in/a.pdf", "/"}}, {}, {invalid(RenameValidator::pathSeparatorMessage)}},
        {"NUL", {{"/in/a.pdf", nul}}, {}, {invalid(RenameValidator::invalidCharacterMessage)}},
        {"slash wins over NUL", {{"/in/a.pdf", slashAndNul}}, {}, {invalid(RenameValidator::pathSeparatorMessage)}},
        {"unselected names are judged too", {{"/in/a.pdf", "", false}}, {}, {invalid("Name is empty")}},
        {"names differing in case share a target",
         {{"/in/1.pdf", "A.pdf"}, {"/in/2.pdf", "a.pdf"}, {"/in/3.pdf", "a.pdf", false}},
         {},
         {conflict("Duplicate target"), conflict("Duplicate target"), conflict("Duplicate target")}},
        {"composed and decomposed forms share a target",
         {{"/in/1.pdf", "M\u00fcller.pdf"}, {"/in/2.pdf", "mu\u0308ller.pdf"}},
         {},
         {conflict("Duplicate target"), conflict("Duplicate target")}},
        {"one selected proposal leaves the unselected one to later rules",
         {{"/in/1.pdf", "A.pdf"}, {"/in/3.pdf", "a.pdf", false}},
         {},
         {RenameValidation::ready(), RenameValidation::ready()}},
        {"a duplicate that is also its own source is a conflict",
         {{"/in/a.pdf", "a.pdf"}, {"/in/b.pdf", "A.pdf"}},
         {},
         {conflict("Duplicate target"), conflict("Duplicate target")}},
        {"the same name is unchanged, selected or not",
         {{"/in/a.pdf", "a.pdf"}, {"/in/b.pdf", "b.pdf", false}},
         {"/in/a.pdf", "/in/b.pdf"},
         {RenameValidation::unchanged(), RenameValidation::unchanged()}},
        {"names are tested trimmed but used as entered",
         {{"/in/a.pdf", " a.pdf"}},
         {"/in/a.pdf"},
         {RenameValidation::ready()}},
        {"an existing target", {{"/in/a.pdf", "b.pdf"}}, {"/in/b.pdf"}, {conflict("Name already exists")}},
        {"a case-only rename onto a name the disk reports",
         {{"/in/a.pdf", "A.pdf"}},
         {"/in/A.pdf"},
         {RenameValidation::ready()}},
        {"another folder is judged there",
         {{"/in/a.pdf", "a.pdf", true, "/out"}, {"/in/b.pdf", "b.pdf", true, "/out/"}},
         {"/out/b.pdf"},
         {RenameValidation::ready(), conflict("Name already exists")}},
        {"duplicates in another folder",
         {{"/in/a.pdf", "x.pdf", true, "/out"}, {"/other/b.pdf", "X.pdf", true, "/out/./"}},
         {},
         {conflict("Duplicate target"), conflict("Duplicate target")}},
        {"a folder that standardizes to the source's own is unchanged",
         {{"/in/a.pdf", "a.pdf", true, "/in/sub/.."}, {"/in/b.pdf", "b.pdf", true, "/out"}},
         {},
         {RenameValidation::unchanged(), RenameValidation::ready()}},
    };
    for (const auto& c : cases) {
        const auto proposals = proposalsOf(c.batch);
        // The set stands in for the disk, so these paths need not exist. The batches are far below
        // the limit of 200, so the existence rule stays active.
        const auto verdicts = RenameValidator::validate(
            proposals, [&](const FileURL& url) { return c.existing.contains(url.path()); }, 200);
        // Fatal, because the lookups below rely on one verdict for each proposal. Verdicts are
        // keyed by id, so two proposals with the same source could not both be counted.
        ASSERT_EQ(verdicts.size(), proposals.size()) << c.what;
        for (std::size_t i = 0; i < proposals.size(); ++i) {
            const auto& verdict = verdicts.at(proposals[i].id());
            EXPECT_EQ(verdict, c.expected[i]) << c.what << ", proposal " << i << ": " << verdict.label();
        }
    }
    // The check answers true for every path, yet without proposals there is nothing to report.
    EXPECT_TRUE(RenameValidator::validate({}, [](const FileURL&) { return true; }, 200).empty());
}

TEST(RenameValidator, AsksTheFileSystemOncePerProposalUpToTheLimit) {
    // The limit itself and the first size above it, to fix that 200 is still allowed.
    for (int size : {200, 201}) {
        std::vector<Proposed> batch;
        for (int i = 0; i < size; ++i) batch.push_back({"/in/" + std::to_string(i) + ".pdf", "n" + std::to_string(i) + ".pdf"});
        // None of these reach the existence rule.
        batch[0].name = "";
        batch[1].name = "1.pdf";                 // unchanged
        // Both entries receive the same name, so each is settled as a duplicate before the disk is
        // asked.
        batch[2].name = batch[3].name = "d.pdf";  // duplicates
        const auto proposals = proposalsOf(batch);
        // A multiset keeps repeated questions about one path, which a set would hide.
        std::multiset<std::string> asked;
        const auto verdicts = RenameValidator::validate(
            proposals,
            [&](const FileURL& url) {
                asked.insert(url.path());
                // With every path reported as taken, any proposal that reaches the existence rule
                // becomes a conflict, so its verdict shows whether it was asked about.
                return true;
            },
            200);
        if (size == 200) {
            // 200 proposals less one empty name, one unchanged name and two duplicates.
            EXPECT_EQ(asked.size(), 196u);
            for (const auto& path : asked) EXPECT_EQ(asked.count(path), 1u) << path;
            EXPECT_FALSE(asked.contains("/in/d.pdf"));
            EXPECT_EQ(verdicts.at("/in/10.pdf"), conflict("Name already exists"));
        } else {
            EXPECT_TRUE(asked.empty()) << "a batch over the limit gets no queries at all";
            // Over the limit the existence rule is skipped rather than failed, so a taken name
            // goes through as ready.
            EXPECT_EQ(verdicts.at("/in/10.pdf"), RenameValidation::ready());
        }
        // The rules that need no disk give the same verdicts on both sides of the limit.
        EXPECT_EQ(verdicts.at("/in/0.pdf"), invalid("Name is empty"));
        EXPECT_EQ(verdicts.at("/in/1.pdf"), RenameValidation::unchanged());
    }
}

TEST(RenameValidator, DefaultExistenceCheckLooksAtTheDisk) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "taken.pdf", "x");
    support::testing::writeFile(folder / "a.pdf", "a");
    const std::vector<RenameProposal> proposals = {
        RenameProposal(FileURL::fromPath(folder / "a.pdf"), "taken.pdf", true, "test"),
    };
    // The overload without a check queries the real file system, where taken.pdf was written
    // above.
    EXPECT_EQ(RenameValidator::validate(proposals, 200).at(proposals[0].id()), conflict("Name already exists"));
}

TEST(RenameProposal, StandardizesPathsAndKeepsTheNameAsEntered) {
    // The source path is standardized, but the proposed name is neither trimmed nor cleaned: its
    // outer spaces and the one before the dot reach the destination path.
    RenameProposal proposal(FileURL::fromPath("/in/./x/../a.pdf"), " b .pdf ", false, "Vorschlag");
    EXPECT_EQ(proposal.id(), "/in/a.pdf");
    EXPECT_EQ(proposal.originalName(), "a.pdf");
    EXPECT_EQ(proposal.destinationURL().path(), "/in/ b .pdf ");
    // Set after construction, so destinationURL() has to be worked out at the call. The folder is
    // standardized there, turning /out/sub/.. into /out.
    proposal.destinationDirectory = FileURL::fromPath("/out/sub/..", true);
    EXPECT_EQ(proposal.destinationURL().path(), "/out/ b .pdf ");
    EXPECT_EQ(RenameValidation::ready().label(), "Ready");
    EXPECT_EQ(RenameValidation::unchanged().label(), "Unchanged");
    // A conflict is labelled with its own message, whereas ready and unchanged have fixed labels.
    EXPECT_EQ(conflict("Duplicate target").label(), "Duplicate target");
    EXPECT_FALSE(conflict("x").canApply());
    EXPECT_TRUE(RenameValidation::ready().canApply());
}
