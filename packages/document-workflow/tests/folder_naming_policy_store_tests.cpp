// The per-folder policy file on real folders: defaults, one entry per
// folder however it is reached, and files that are never overwritten when
// they cannot be read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "document_workflow/folder_naming_policy_store.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/json.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {

// Lets googletest print a policy's three raw values when an EXPECT_EQ fails. It stands outside the
// unnamed namespace below because googletest finds PrintTo through argument-dependent lookup,
// which does not search a nested unnamed namespace.
void PrintTo(const NamingPolicy& policy, std::ostream* out) {
    *out << "{" << rawValue(policy.dateRule) << ", " << rawValue(policy.githubRule) << ", "
         << rawValue(policy.lexofficeRule) << "}";
}

namespace {

using DateRule = NamingPolicy::DateRule;
using ProductRule = NamingPolicy::ProductRule;
using support::FileURL;
using support::testing::entriesOf;
using support::testing::TemporaryFolder;
using support::testing::readFile;
using support::testing::writeFile;

// The two policies differ from each other in all three rules, and both differ from the default in
// dateRule, so a load that returns another folder's entry or the default cannot pass for the right
// one.
const NamingPolicy byInvoiceDate{DateRule::invoiceDate, ProductRule::sourceLabel, ProductRule::keepFilename};
const NamingPolicy keepingNames{DateRule::keepFilename, ProductRule::keepFilename, ProductRule::sourceLabel};

FileURL folderURL(const std::string& path) { return FileURL::fromPath(path, true); }

class FolderNamingPolicyStoreTest : public ::testing::Test {
protected:
    // Vaderuzuze is not made here, so a test's first save has to create it, unless the test does
    // so itself.
    void SetUp() override {
        ::mkdir((temporary_ / "Rechnungen").c_str(), 0700);
        ::mkdir((temporary_ / "Belege").c_str(), 0700);
    }
    std::string storePath() const { return temporary_ / "Vaderuzuze/naming-rules.json"; }
    // Builds a new store on each call, so a load after a save runs on another object and has to
    // get the policy from the file.
    FolderNamingPolicyStore store() const { return FolderNamingPolicyStore(FileURL::fromPath(storePath())); }

    TemporaryFolder temporary_;
};

TEST_F(FolderNamingPolicyStoreTest, MissingFileOrEntryGivesTheDefaultPolicyAndLoadingWritesNothing) {
    EXPECT_EQ(NamingPolicy::defaultPolicy(),
              NamingPolicy(DateRule::review, ProductRule::keepFilename, ProductRule::keepFilename));
    EXPECT_EQ(store().load(folderURL(temporary_ / "Rechnungen")), NamingPolicy::defaultPolicy());
    EXPECT_FALSE(support::entryExists(temporary_ / "Vaderuzuze"));

    store().save(byInvoiceDate, folderURL(temporary_ / "Rechnungen"));
    EXPECT_EQ(store().load(folderURL(temporary_ / "Belege")), NamingPolicy::defaultPolicy());
    EXPECT_EQ(store().load(folderURL(temporary_ / "Rechnungen")), byInvoiceDate);
}

TEST_F(FolderNamingPolicyStoreTest, SavingCreatesTheFoldersAndKeepsEveryOtherEntryInItsPlace) {
    const std::string rechnungen = temporary_ / "Rechnungen";
    const std::string belege = temporary_ / "Belege";
    store().save(byInvoiceDate, folderURL(rechnungen));
    store().save(keepingNames, folderURL(belege));
    // Replaces the first entry where it stands. Sorted keys, or an entry removed and added again
    // at the end, would put Belege before Rechnungen, and the text comparison would fail. The
    // default policy is written out like any other and does not delete the entry.
    store().save(NamingPolicy::defaultPolicy(), folderURL(rechnungen));

    // Compact JSON, entries in the order they were first stored.
    EXPECT_EQ(readFile(storePath()),
              "{\"" + rechnungen + R"(":{"dateRule":"review","githubRule":"keepFilename","lexofficeRule":"keepFilename"},")" +
                  belege + R"(":{"dateRule":"keepFilename","githubRule":"keepFilename","lexofficeRule":"sourceLabel"}})");
    EXPECT_EQ(store().load(folderURL(belege)), keepingNames);
    EXPECT_EQ(store().load(folderURL(rechnungen)), NamingPolicy::defaultPolicy());
    // Only the file itself: no temporary file stays behind.
    EXPECT_EQ(entriesOf(temporary_ / "Vaderuzuze"), std::vector<std::string>{"naming-rules.json"});
}

TEST_F(FolderNamingPolicyStoreTest, EveryWayOfReachingAFolderSharesOneEntry) {
    const std::string real = temporary_ / "Rechnungen";
    ASSERT_EQ(::symlink(real.c_str(), (temporary_ / "link").c_str()), 0);
    ASSERT_EQ(::symlink(temporary_.path().c_str(), (temporary_ / "parent-link").c_str()), 0);

    // The entry is saved through the link and looked up by the real path, so a store that used the
    // given path as its key would return the default here.
    store().save(byInvoiceDate, folderURL(temporary_ / "link"));
    EXPECT_EQ(store().load(folderURL(real)), byInvoiceDate);

    store().save(keepingNames, FileURL::fromPath(real));
    // The link leads to the temporary folder, and Belege/.. cancels out, so this is again
    // Rechnungen. A key made from the spelling would add a second entry, which the size check
    // below would catch.
    store().save(keepingNames, folderURL(temporary_ / "parent-link/./Belege/../Rechnungen"));
    for (const std::string& way : {real, temporary_ / "link", temporary_ / "parent-link/Rechnungen",
                                   real + "/.", temporary_ / "Belege/../link"}) {
        SCOPED_TRACE(way);
        EXPECT_EQ(store().load(folderURL(way)), keepingNames);
        EXPECT_EQ(store().load(FileURL::fromPath(way)), keepingNames);
    }
    const support::Json stored = support::decodeJson(readFile(storePath()));
    // An assertion that stops the test, because begin() of an empty object has no key to read. The
    // one key is the real path, though the first save came through the link.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin().key(), real);
}

// A policy with an unknown member that nests arrays `depth` deep.
std::string policyWithDeepMember(std::size_t depth) {
    // A depth of 2 gives "x":[[]]. The three known members are valid and hold the default policy's
    // values, so the nesting alone decides whether the text decodes.
    return R"({"dateRule":"review","githubRule":"keepFilename","lexofficeRule":"keepFilename","x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(FolderNamingPolicyStoreTest, AFileThatCannotBeDecodedIsNeverOverwritten) {
    const std::string rechnungen = temporary_ / "Rechnungen";
    const std::string good = R"({"dateRule":"review","githubRule":"keepFilename","lexofficeRule":"keepFilename"})";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "naming rules, hand-edited\n"},
        {"cut short", "{\"/a\":" + good.substr(0, 20)},
        {"not an object", "[" + good + "]"},
        {"policy without lexofficeRule", R"({"/a":{"dateRule":"review","githubRule":"keepFilename"}})"},
        {"unknown raw value", R"({"/a":{"dateRule":"always","githubRule":"keepFilename","lexofficeRule":"keepFilename"}})"},
        {"damaged entry of the same folder",
         "{\"" + rechnungen + R"(":{"dateRule":"review","githubRule":"keepFilename","lexofficeRule":"label"}})"},
        {"one good and one damaged entry", "{\"/a\":" + good + R"(,"/b":{"dateRule":"review"}})"},
        {"policy that is not an object", R"({"/a":"review"})"},
        {"ignored member nested 100,000 arrays deep", "{\"/a\":" + policyWithDeepMember(100000) + "}"},
    };
    support::createDirectories(temporary_ / "Vaderuzuze");
    for (const auto& [label, contents] : cases) {
        SCOPED_TRACE(label);
        writeFile(storePath(), contents);
        // No case has an entry for Belege, yet load must throw and not fall back to the default:
        // one bad entry for another folder makes the whole file undecodable.
        EXPECT_THROW(store().load(folderURL(temporary_ / "Belege")), support::DecodingError);
        // In one case the damaged entry belongs to this very folder. Even then save must not
        // replace it, since the existing file has to decode before anything is written.
        EXPECT_THROW(store().save(byInvoiceDate, folderURL(rechnungen)), support::DecodingError);
        EXPECT_EQ(readFile(storePath()), contents);
        EXPECT_EQ(entriesOf(temporary_ / "Vaderuzuze"), std::vector<std::string>{"naming-rules.json"});
    }
}

// Deep nesting below the decoder's limit is data like any other: it loads,
// and a save copies and writes it back unchanged.
TEST_F(FolderNamingPolicyStoreTest, AnIgnoredMemberNestedWithinTheLimitIsKeptOnSave) {
    const std::string contents = "{\"/a\":" + policyWithDeepMember(200) + "}";
    support::createDirectories(temporary_ / "Vaderuzuze");
    writeFile(storePath(), contents);
    EXPECT_EQ(store().load(folderURL("/a")), NamingPolicy::defaultPolicy());
    store().save(byInvoiceDate, folderURL(temporary_ / "Rechnungen"));
    const std::string saved = readFile(storePath());
    // Leaves out the last byte, the brace that closes the outer object, because the saved text
    // continues there with a comma and the new entry.
    EXPECT_EQ(saved.substr(0, contents.size() - 1), contents.substr(0, contents.size() - 1));
    EXPECT_EQ(store().load(folderURL(temporary_ / "Rechnungen")), byInvoiceDate);
}

TEST_F(FolderNamingPolicyStoreTest, AStoreThatCannotBeReadOrWrittenThrowsThePlatformError) {
    // A folder where the file should be: the read error, nothing replaced.
    ::mkdir((temporary_ / "Vaderuzuze").c_str(), 0700);
    ::mkdir(storePath().c_str(), 0700);
    try {
        store().save(byInvoiceDate, folderURL(temporary_ / "Rechnungen"));
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadUnknown)) << error.code();
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_TRUE(error.underlying()->is(support::kPOSIXErrorDomain, EISDIR));
    }
    struct stat status {};
    ASSERT_EQ(::stat(storePath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    // A file where the store's folder should be: the folder cannot be made.
    writeFile(temporary_ / "blocked", "");
    const FolderNamingPolicyStore blocked(FileURL::fromPath(temporary_ / "blocked/naming-rules.json"));
    // A path that runs through a regular file counts as a missing store for load, which gives the
    // default, while the save below has to create the folder and so throws.
    EXPECT_EQ(blocked.load(folderURL(temporary_ / "Rechnungen")), NamingPolicy::defaultPolicy());
    try {
        blocked.save(byInvoiceDate, folderURL(temporary_ / "Rechnungen"));
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileWriteFileExists)) << error.code();
    }
    EXPECT_EQ(readFile(temporary_ / "blocked"), "");
}

TEST_F(FolderNamingPolicyStoreTest, AFolderPathThatIsNotUTF8IsRefusedInsteadOfStoredUnderAnotherKey) {
    // The byte 0xff occurs in no valid UTF-8 text, so this path cannot be written to JSON as it
    // is. Replacing the byte would give a key that no longer names this folder.
    const std::string odd = temporary_ / "Rechnungen \xff";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    store().save(byInvoiceDate, folderURL(temporary_ / "Rechnungen"));
    const std::string before = readFile(storePath());
    try {
        store().save(keepingNames, folderURL(odd));
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::coderInvalidValue)) << error.code();
    }
    EXPECT_EQ(readFile(storePath()), before);
    // Loading is not refused: no entry can be stored under such a path, so the answer is the
    // default.
    EXPECT_EQ(store().load(folderURL(odd)), NamingPolicy::defaultPolicy());
}

}  // namespace
}  // namespace document_workflow
