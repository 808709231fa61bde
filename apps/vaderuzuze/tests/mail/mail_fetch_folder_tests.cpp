// The mail fetch's check of the Gmail folder, with the real coordinator over
// a real library: which folders may receive attachments, and that a refused
// one changes nothing and asks Google for nothing.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gmail_intake_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using testing::gmailSetting;
using testing::kGmailUnconfigured;
using testing::makeRoot;
namespace fs = std::filesystem;

// The members are public because the arrange functions of the case table are plain lambdas outside
// the class and call watch() and base themselves.
class MailFetchFolderTest : public testing::GmailIntakeTest {
public:
    MailFetchFolderTest() {
        // Only the case's folders are watched.
        world.library.store->removeRoot(inbox.id);
        // The base is resolved once, so a link somewhere in the temporary path cannot decide a
        // case. The only link that matters is then the one a case makes itself.
        base = support::resolvingSymlinks(world.library.folder / "w");
        fs::create_directories(base);
    }

    // Creates the folder and saves it as a root in the store; the coordinator learns of it with
    // the next reload(). Excluded paths are given relative to base, not to the watched folder,
    // hence "inbox/private" for a root at "inbox".
    LibraryRoot watch(const std::string& relative, LibraryRootRole role, bool enabled = true,
                      std::vector<std::string> excluded = {}) {
        fs::create_directories(base + "/" + relative);
        auto root = makeRoot(base + "/" + relative, role);
        root.enabled = enabled;
        for (const auto& path : excluded) root.excludedPaths.push_back(support::FileURL::fromPath(base + "/" + path, true));
        world.library.store->saveRoot(root);
        return root;
    }
    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }

    std::string base;
};

struct FolderCase {
    const char* name;
    std::function<void(MailFetchFolderTest&)> arrange;
    // Below the case's base folder.
    std::string folder;
    bool accepted;
};

// GoogleTest finds this function by argument type and shows the case's name in failures instead of
// the bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class MailFetchFolderCases : public MailFetchFolderTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(MailFetchFolderCases, OnlyAFolderWhoseDeepestWatchedFolderIsAnEnabledInboxIsAccepted) {
    const FolderCase& c = GetParam();
    c.arrange(*this);
    // Comes after arrange, because the roots are saved straight to the store and the folder check
    // would otherwise work with the coordinator's earlier state.
    reload();
    const std::string folder = base + "/" + c.folder;
    testing::storeGmailSetting(gmail_keys::directory, QString::fromStdString(folder));
    const double poll = world.now.unixTime() - 3'600;
    // A poll time with a known value shows whether a refused folder was turned away before the
    // pass began: a pass would have replaced it with the present time.
    testing::storeGmailSetting(gmail_keys::lastPoll, poll);
    access.setStatus("");

    fetch(true);

    if (c.accepted) {
        // No messages exist, so an accepted folder shows zero counts. The request count above zero
        // proves that Google was really asked.
        EXPECT_EQ(coordinator.status(), "Gmail: 0 lokale PDFs · 0 bereits übernommen");
        EXPECT_GT(world.google.totalRequests(), 0u);
    } else {
        EXPECT_EQ(coordinator.status(), kGmailUnconfigured);
        EXPECT_EQ(world.google.totalRequests(), 0u);
        EXPECT_EQ(gmailSetting(gmail_keys::lastPoll).toDouble(), poll);
    }
    // Holds for both outcomes: an unsuitable folder is no reason to switch background fetching
    // off.
    EXPECT_TRUE(backgroundOn());
}

// The deepest watched folder around the path decides, whatever lies above it. For "outer/inner" an
// enabled inner inbox is accepted under a disabled outer one, and a disabled inner inbox is
// refused under an enabled outer one.
const FolderCase kFolderCases[] = {
    {"the watched inbox itself", [](auto& t) { t.watch("inbox", LibraryRootRole::inbox); }, "inbox", true},
    {"a subfolder of a watched inbox",
     [](auto& t) {
         t.watch("inbox", LibraryRootRole::inbox);
         fs::create_directories(t.base + "/inbox/gmail");
     },
     "inbox/gmail", true},
    {"an enabled inbox inside a disabled one",
     [](auto& t) {
         t.watch("outer", LibraryRootRole::inbox, false);
         t.watch("outer/inner", LibraryRootRole::inbox);
     },
     "outer/inner", true},
    {"a folder around a watched one but in none",
     [](auto& t) { t.watch("around/inbox", LibraryRootRole::inbox); }, "around", false},
    {"a disabled inbox inside an enabled one",
     [](auto& t) {
         t.watch("outer", LibraryRootRole::inbox);
         t.watch("outer/inner", LibraryRootRole::inbox, false);
     },
     "outer/inner", false},
    {"an archive folder", [](auto& t) { t.watch("archive", LibraryRootRole::archive); }, "archive", false},
    {"below an excluded path",
     [](auto& t) {
         t.watch("inbox", LibraryRootRole::inbox, true, {"inbox/private"});
         fs::create_directories(t.base + "/inbox/private/gmail");
     },
     "inbox/private/gmail", false},
    {"through a link into a watched inbox",
     [](auto& t) {
         t.watch("inbox", LibraryRootRole::inbox);
         fs::create_directories(t.base + "/inbox/real");
         // The link's target is an ordinary subfolder of an enabled inbox and would pass by its
         // own path, so the refusal comes from the link.
         fs::create_directory_symlink(t.base + "/inbox/real", t.base + "/inbox/link");
     },
     "inbox/link", false},
    {"a missing folder", [](auto& t) { t.watch("inbox", LibraryRootRole::inbox); }, "inbox/missing", false},
    {"a regular file",
     [](auto& t) {
         t.watch("inbox", LibraryRootRole::inbox);
         support::testing::writeFile(t.base + "/inbox/file", "x");
     },
     "inbox/file", false},
    {"a longer name beside the watched folder",
     [](auto& t) {
         // "inboxes" begins with the letters of "inbox", so a comparison of bare text prefixes
         // would take it for a subfolder. The match has to end at a path separator.
         t.watch("inbox", LibraryRootRole::inbox);
         fs::create_directories(t.base + "/inboxes");
     },
     "inboxes", false},
};

INSTANTIATE_TEST_SUITE_P(Folders, MailFetchFolderCases, ::testing::ValuesIn(kFolderCases));

}  // namespace
}  // namespace vaderuzuze
