// The comparison row over the real coordinator and library: the main road
// from a fresh row to a real filing, the target check's messages on real
// folders, its cancellation, and every action read back from SQLite.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coordinator/filing/filing_target_validation.hpp"
#include "filing_comparison_row_fixture.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::runEventsFor;
using testing::runEventsUntil;
using document_library::LibraryIgnoreReason;
using testing::drainPostedEvents;
using testing::FilingComparisonRowTest;

constexpr const char* kName = "2024-03-05 - Hetzner.pdf";
const std::string kChecking = "Ziel wird gepr\u00FCft\u2026";
// Shown while a decision on the item is pending. It differs from the text above, which belongs to
// the check of the target.
const std::string kPending = "Ablage wird gepr\u00FCft\u2026";

ino_t inodeOf(const std::string& path) {
    // lstat looks at the entry itself, so a symbolic link would give its own inode and not that of
    // the file it points to.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

dev_t deviceOf(const std::string& path) {
    struct stat status {};
    // Returns 0 for a path that cannot be read, which the caller uses to tell that the folder is
    // missing on this machine.
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_dev;
}

class FilingComparisonRowMainRoad : public FilingComparisonRowTest {};

// Follows one item from a fresh row through the check and the accept button to files on disk and
// the stored state. With retainSource false and the folders A and B, A receives a copy and B
// receives the original.
TEST_F(FilingComparisonRowMainRoad, AcceptCopiesIntoTheFirstFolderAndMovesIntoTheLast) {
    const support::FileURL a = folder("Ablage A");
    const support::FileURL b = folder("Ablage B");
    LibraryItem item = storeItem("scan.pdf", LibraryFilingProposal({a, b}, false, false));
    item.proposedName = kName;
    library.store->saveItem(item);
    reload();
    const std::string source = item.sourceURL.path();
    // Digest and inode are taken before filing, because the source no longer exists at its old
    // path afterwards.
    const std::string sourceDigest = support::testing::sha256sumOf(source);
    const ino_t sourceInode = inodeOf(source);

    // Uses makeRow and not checkedRow, since the texts and the disabled button during the first
    // check are part of what is tested.
    ui::FilingComparisonRow& row = makeRow(item);
    // There is one caption and one path label per destination, in the order of the proposal, so
    // index 1 belongs to the last folder, the one that receives the original.
    const auto captions = row.findChildren<QLabel*>(QStringLiteral("destinationCaption"));
    const auto paths = row.findChildren<QLabel*>(QStringLiteral("destinationPath"));
    ASSERT_EQ(captions.size(), 2);
    ASSERT_EQ(paths.size(), 2);
    EXPECT_EQ(text(captions[0]), "Kopie hier erstellen:");
    EXPECT_EQ(text(paths[0]), a.path());
    EXPECT_EQ(text(captions[1]), "Original hierhin verschieben:");
    EXPECT_EQ(text(paths[1]), b.path());
    EXPECT_EQ(button(row, "accept")->toolTip().toStdString(), "Kopien erstellen und Original verschieben");

    // Until the first check ends.
    EXPECT_EQ(text(label(row, "status")), kChecking);
    EXPECT_TRUE(isSecondary(label(row, "status")));
    EXPECT_FALSE(button(row, "accept")->isEnabled());

    ASSERT_TRUE(runEventsUntil([&row] { return !row.checkingTarget(); }, 10s));
    EXPECT_EQ(row.targetProblem(), std::nullopt);
    EXPECT_EQ(text(label(row, "status")), " ");
    ASSERT_TRUE(button(row, "accept")->isEnabled());

    std::vector<std::string> whilePending;
    // Reads the status line inside the signal, because the pending state is over by the time the
    // operation has finished. The row has to be up to date at that moment, not at some later
    // event.
    QObject::connect(&coordinator, &InboxCoordinator::pendingDecisionsChanged, &row, [&] {
        if (coordinator.pendingDecisions().count(item.id)) whilePending.push_back(text(label(row, "status")));
    });
    button(row, "accept")->click();
    finishOperations();

    // Without this check the loop below would pass even if the pending state had never been seen.
    ASSERT_FALSE(whilePending.empty());
    for (const std::string& status : whilePending) EXPECT_EQ(status, kPending);
    const std::string copy = a.path() + "/" + kName;
    const std::string moved = b.path() + "/" + kName;
    EXPECT_EQ(support::testing::sha256sumOf(copy), sourceDigest);
    // The same inode in folder B proves that the original itself was moved. A copy followed by a
    // deletion would give equal bytes but a new file.
    EXPECT_EQ(inodeOf(moved), sourceInode);
    EXPECT_FALSE(std::filesystem::exists(source));
    const auto stored = storedItem(item.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, LibraryItemState::completed);
    // The stored reason names the resulting files in the order of the folders, first the copy and
    // then the moved original.
    EXPECT_EQ(stored->reason, "Abgelegt: " + copy + " \u00B7 " + moved);
}

TEST_F(FilingComparisonRowMainRoad, AMoveIntoOneFolderIsFiledWithoutCompressionWhateverTheOptIn) {
    // The opt-in asks to compress copies; a move into one folder makes none,
    // and a filing asked to compress there would be refused.
    const support::FileURL a = folder("Ablage A");
    // The last argument is the wish for compression and is set here, while retainSource is false
    // and there is a single folder. No copy is made, so the caption about compression has to stay
    // hidden as well.
    const LibraryItem item = storeItem("scan.pdf", LibraryFilingProposal({a}, false, true));
    ui::FilingComparisonRow& row = checkedRow(item);
    EXPECT_TRUE(label(row, "compressionCaption")->isHidden());
    ASSERT_TRUE(button(row, "accept")->isEnabled());
    button(row, "accept")->click();
    finishOperations();
    const auto stored = storedItem(item.id);
    ASSERT_TRUE(stored);
    // A refused filing leaves the item in another state, and the printed status of the coordinator
    // then tells why.
    EXPECT_EQ(stored->state, LibraryItemState::completed) << coordinator.status();
    EXPECT_TRUE(std::filesystem::exists(a.path() + "/scan.pdf"));
}

// ---- Target messages

class FilingComparisonTargets : public FilingComparisonRowTest {
protected:
    // The row's status once its check ran, after checking that the
    // message blocks in orange.
    std::string checkedStatus(const LibraryItem& item) {
        // Makes a new row for each call, so the same item can be checked again under another
        // checkTarget. EXPECT lets the test go on after a failure and reach its cleanup.
        ui::FilingComparisonRow& row = checkedRow(item);
        const QLabel* status = label(row, "status");
        EXPECT_TRUE(isOrange(status)) << text(status);
        EXPECT_FALSE(button(row, "accept")->isEnabled()) << text(status);
        return text(status);
    }

    // Takes a copy, stores it under the new name and returns it, so the value given to the row
    // matches the one in the library.
    LibraryItem named(LibraryItem item, const std::string& name) {
        item.proposedName = name;
        library.store->saveItem(item);
        reload();
        return item;
    }

    // Runs the real validation with replaced probes, so the choice of message stays under test
    // while a test decides what the drive seems to support and which device a path is on.
    static ui::TargetCheck probing(FilingTargetValidation::ExclusiveRenameProbe exclusive,
                                   FilingTargetValidation::DeviceIDProbe device = {}) {
        return [exclusive, device](const ui::TargetCheckInput& input) {
            return FilingTargetValidation::problem(input.source, input.name, input.destinations, input.retainSource,
                                                   exclusive, device);
        };
    }
};

// Each case pairs real folders with the message expected for them. The items are to be copied, so
// moving between drives plays no part here.
TEST_F(FilingComparisonTargets, EachProblemOfRealFoldersShowsItsMessage) {
    const std::string redirected = "Zielordner wurde umgeleitet. Bitte den Ordner erneut ausw\u00E4hlen.";
    const std::string unavailable = "Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
    const std::string exists = "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";
    const std::string same = "Quelle und Ziel sind gleich. Bitte einen anderen Namen oder Ordner w\u00E4hlen.";

    const support::FileURL real = folder("Echt");
    std::filesystem::create_directory_symlink(disk / "Echt", disk / "Verweis");
    const support::FileURL linked = support::FileURL::fromPath(disk / "Verweis", true);
    const support::FileURL missing = support::FileURL::fromPath(disk / "fehlt", true);
    const support::FileURL taken = folder("Belegt");
    support::testing::writeFile(taken.path() + "/" + kName, "schon da");
    const support::FileURL dangling = folder("Verwaist");
    // A link whose target does not exist still occupies the name. A check that followed the link
    // would find nothing there and wrongly call the name free.
    std::filesystem::create_symlink(disk / "nirgends.pdf", dangling.path() + "/" + kName);

    struct Case {
        const char* what;
        std::vector<support::FileURL> folders;
        std::string name;
        std::string message;
    };
    // An empty name stands for the name of the source file. With the inbox as folder the target is
    // then the source path itself. In the last case the missing folder comes first, so its message
    // wins over the one about the existing file.
    const std::vector<Case> cases{
        {"a linked folder", {linked}, kName, redirected},
        {"a missing folder", {missing}, kName, unavailable},
        {"a file at the target name", {taken}, kName, exists},
        {"a dangling link at the target", {dangling}, kName, exists},
        {"the target is the source", {inbox.url}, "", same},
        {"the first failure in list order", {missing, taken}, kName, unavailable},
    };
    int variant = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // The cases share one inbox, so numbered sources from quelle-1.pdf to quelle-6.pdf keep
        // them from overwriting each other.
        const std::string file = "quelle-" + std::to_string(++variant) + ".pdf";
        const LibraryItem item = named(storeItem(file, LibraryFilingProposal(row.folders, true, false)),
                                       row.name.empty() ? file : row.name);
        EXPECT_EQ(checkedStatus(item), row.message);
    }
    // And the same folders pass once their problem is gone.
    const LibraryItem fine = named(storeItem("gut.pdf", LibraryFilingProposal({real}, true, false)), kName);
    ui::FilingComparisonRow& row = checkedRow(fine);
    EXPECT_EQ(row.targetProblem(), std::nullopt);
    EXPECT_TRUE(button(row, "accept")->isEnabled());
}

TEST_F(FilingComparisonTargets, TheInjectedProbesAndAFailingWorker) {
    const support::FileURL a = folder("A");
    const support::FileURL b = folder("B");
    const LibraryItem keep = named(storeItem("k.pdf", LibraryFilingProposal({a}, true, false)), kName);

    // The probe answers a definite no, which gives the message that the drive lacks the needed
    // support. A probe that throws, as in the next step, leaves the question open and gets a
    // different message that also suggests trying again.
    checkTarget = probing([](const support::FileURL&) { return std::optional<bool>(false); });
    EXPECT_EQ(checkedStatus(keep), "Dieses Ziellaufwerk unterst\u00FCtzt keine sichere Ablage ohne \u00DCberschreiben. "
                                   "Bitte einen anderen Zielordner w\u00E4hlen.");
    checkTarget = probing([](const support::FileURL&) -> std::optional<bool> { throw std::runtime_error("statfs"); });
    EXPECT_EQ(checkedStatus(keep), "Die sichere Ablage auf diesem Ziellaufwerk konnte nicht gepr\u00FCft werden. "
                                   "Bitte erneut versuchen oder einen anderen Zielordner w\u00E4hlen.");
    // Here the check as a whole throws and not one of its probes. The row has to turn that into a
    // message of its own and block the accept button.
    checkTarget = [](const ui::TargetCheckInput&) -> std::optional<std::string> {
        throw std::runtime_error("worker");
    };
    EXPECT_EQ(checkedStatus(keep), "Ziel konnte nicht gepr\u00FCft werden. Bitte erneut versuchen.");

    // Only the last folder of a move is asked for its device.
    auto asked = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    const std::string moveFolder = b.path();
    checkTarget = probing(&FilingTargetValidation::volumeSupportsExclusiveRenaming,
                          [asked, mutex, moveFolder](const support::FileURL& url) -> std::uint64_t {
                              std::lock_guard<std::mutex> lock(*mutex);
                              asked->push_back(url.path());
                              // The target of the move reports device 2 and other paths report 1,
                              // so the source and the last folder seem to lie on different drives
                              // although both are in the test folder.
                              return url.path() == moveFolder ? 2 : 1;
                          });
    const LibraryItem move = named(storeItem("m.pdf", LibraryFilingProposal({a, b}, false, false)), kName);
    EXPECT_EQ(checkedStatus(move),
              "Verschieben auf ein anderes Laufwerk wird nicht unterst\u00FCtzt. Bitte Kopie erstellen w\u00E4hlen.");
    // The exact list shows that the source was asked first and then folder B. Folder A is missing
    // from it because it receives a copy, which may cross drives.
    EXPECT_EQ(*asked, (std::vector<std::string>{move.sourceURL.path(), b.path()}));
}

TEST_F(FilingComparisonTargets, AMoveOntoAnotherRealDevice) {
    const std::string shm = "/dev/shm";
    // A missing folder gives 0. Equal device numbers mean that the move would stay on one file
    // system, so there would be nothing to refuse and the test is skipped.
    if (deviceOf(shm) == 0 || deviceOf(shm) == deviceOf(disk.path())) {
        GTEST_SKIP() << "/dev/shm is on the test folder's device here";
    }
    std::string pattern = shm + "/vz-test.XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so the name of the created
    // folder is read from the pattern after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string other = pattern;
    const support::FileURL away = support::FileURL::fromPath(other, true);
    const LibraryItem item = named(storeItem("weg.pdf", LibraryFilingProposal({away}, false, false)), kName);
    EXPECT_EQ(checkedStatus(item),
              "Verschieben auf ein anderes Laufwerk wird nicht unterst\u00FCtzt. Bitte Kopie erstellen w\u00E4hlen.");
    // The folder lies outside the test's own disk folder, so it has to be removed here.
    std::filesystem::remove_all(other);
}

TEST_F(FilingComparisonTargets, AProblemWhoseCauseIsGoneClearsAtTheNextReloadOrShowing) {
    const std::string unavailable = "Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
    const std::string exists = "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";
    const support::FileURL taken = folder("Belegt");
    const std::string conflict = taken.path() + "/" + kName;
    const support::FileURL drive = support::FileURL::fromPath(disk / "Laufwerk", true);

    // Each case can bring its problem about and take it away again, so the loop below can go
    // through the same steps twice, once with the row visible and once with it hidden.
    struct Case {
        const char* what;
        support::FileURL folder;
        std::string problem;
        std::function<void()> mend;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases{
        {"the conflicting file is removed", taken, exists, [&] { std::filesystem::remove(conflict); },
         [&] { support::testing::writeFile(conflict, "schon da"); }},
        {"the drive is mounted", drive, unavailable, [&] { std::filesystem::create_directory(drive.path()); },
         [&] { std::filesystem::remove(drive.path()); }},
    };
    int variant = 0;
    for (const Case& change : cases) {
        SCOPED_TRACE(change.what);
        // The problem has to exist before the row is made. For the drive this first call finds no
        // folder to remove, which std::filesystem::remove reports by its return value and not by
        // an exception.
        change.spoil();
        const std::string file = "q-" + std::to_string(++variant) + ".pdf";
        const LibraryItem item = named(storeItem(file, LibraryFilingProposal({change.folder}, true, false)), kName);
        ui::FilingComparisonRow& row = checkedRow(item);
        row.show();
        ASSERT_EQ(text(label(row, "status")), change.problem);

        // The key stays the same; only what the folder holds changed.
        change.mend();
        // Neither the item nor its folders changed, so the reload is what has to make the row look
        // at the disk again.
        reload();
        EXPECT_TRUE(runEventsUntil([&row] { return button(row, "accept")->isEnabled(); }, 10s))
            << text(label(row, "status"));
        EXPECT_EQ(row.targetProblem(), std::nullopt);
        EXPECT_NE(text(label(row, "status")), change.problem);

        // Hidden, a reload is noted; the check follows when the row shows.
        row.hide();
        change.spoil();
        reload();
        // Gives an unwanted check time to finish and disable the button. Without the wait the next
        // line could pass simply because it came too early.
        runEventsFor(200ms);
        EXPECT_TRUE(button(row, "accept")->isEnabled()) << "no check while hidden";
        row.show();
        EXPECT_TRUE(runEventsUntil([&row] { return !button(row, "accept")->isEnabled(); }, 10s));
        EXPECT_EQ(text(label(row, "status")), change.problem);
        change.mend();
    }
}

// ---- Cancellation

TEST_F(FilingComparisonRowTest, ALateResultOfAnOlderKeyChangesNothing) {
    // The first check is held back while the item changes and a second check overtakes it. The
    // outcome of the second must stand even after the first finally returns a problem.
    const support::FileURL a = folder("A");
    // The counters and the promise are shared, because the held check runs on another thread and
    // its copy of the function may outlive this scope.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto olderReturned = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    checkTarget = [calls, olderReturned, released](const ui::TargetCheckInput& input) -> std::optional<std::string> {
        ++*calls;
        // An item to be moved passes at once. The one to be copied waits and then returns a
        // problem, so a row that accepted the late answer would visibly change.
        if (!input.retainSource) return std::nullopt;
        released.wait();  // K1 holds until the test lets it go
        olderReturned->store(true);
        return "veraltet";
    };
    const LibraryItem keep = storeItem("k.pdf", LibraryFilingProposal({a}, true, false));
    ui::FilingComparisonRow& row = makeRow(keep);
    // Gives the first check time to start and reach its wait before the item changes.
    runEventsFor(50ms);
    ASSERT_TRUE(row.checkingTarget());

    LibraryItem moving = keep;
    moving.filingProposal->retainSource = false;  // K2
    row.setItem(moving);
    // The second check ends although the first is still blocked, so a new check must not queue up
    // behind an older one.
    ASSERT_TRUE(runEventsUntil([&row] { return !row.checkingTarget(); }, 10s));
    EXPECT_EQ(row.targetProblem(), std::nullopt);
    EXPECT_TRUE(button(row, "accept")->isEnabled());

    release->set_value();
    // The flag is set just before the function returns, so the 200 milliseconds that follow give
    // the late result time to reach the row, where it has to be dropped.
    ASSERT_TRUE(runEventsUntil([&] { return olderReturned->load(); }, 10s));
    runEventsFor(200ms);
    EXPECT_EQ(row.targetProblem(), std::nullopt);
    EXPECT_FALSE(row.checkingTarget());
    EXPECT_EQ(text(label(row, "status")), " ");
    // One call for the item to be copied and one for the item to be moved.
    EXPECT_EQ(*calls, 2);

    // A reloaded value with the same key starts no check.
    LibraryItem reasoned = moving;
    reasoned.reason = "Neu gelesen";
    // The new value differs in its reason alone, which plays no part in the check. The row shows
    // the new text, and the count stays at 2.
    row.setItem(reasoned);
    runEventsFor(100ms);
    EXPECT_EQ(*calls, 2);
    EXPECT_FALSE(row.checkingTarget());
    EXPECT_EQ(text(label(row, "reason")), "Neu gelesen");
}

// ---- Actions

class FilingComparisonActions : public FilingComparisonRowTest {};

TEST_F(FilingComparisonActions, TheRetentionButtonsStoreOnlyARealChange) {
    const support::FileURL a = folder("A");
    // Starts with the original kept and compression asked for, so a click on copy changes nothing
    // and a click on move changes both values.
    const LibraryItem keep = storeItem("k.pdf", LibraryFilingProposal({a}, true, true));
    ui::FilingComparisonRow& row = checkedRow(keep);
    EXPECT_EQ(button(row, "copy")->accessibleDescription(), QStringLiteral("Ausgew\u00E4hlt"));
    EXPECT_EQ(button(row, "move")->accessibleDescription(), QString());

    const int reloads = access.reloadsStarted();
    button(row, "copy")->click();
    finishOperations();
    // No reload started, so choosing what is already chosen did not write to the library.
    EXPECT_EQ(access.reloadsStarted(), reloads);

    button(row, "move")->click();
    finishOperations();
    const auto stored = storedItem(keep.id);
    ASSERT_TRUE(stored && stored->filingProposal);
    EXPECT_FALSE(stored->filingProposal->retainSource);
    // Choosing the move also withdrew the wish for compression, which was true at the start. The
    // list of destinations stays as it was.
    EXPECT_FALSE(stored->filingProposal->compressionOptIn);
    EXPECT_EQ(stored->filingProposal->destinations, std::vector<support::FileURL>{a});

    // Hands the stored value to the row, which then has to mark the other button. The accessible
    // description carries the choice for screen readers.
    row.setItem(*stored);
    EXPECT_EQ(button(row, "copy")->accessibleDescription(), QString());
    EXPECT_EQ(button(row, "move")->accessibleDescription(), QStringLiteral("Ausgew\u00E4hlt"));
    EXPECT_EQ(text(label(row, "retentionCaption")),
              "Original wird unter dem vorgeschlagenen Namen am Ziel abgelegt.");
}

TEST_F(FilingComparisonActions, AProtectedSourceCannotBeMoved) {
    // Watched without allowing changes, which is what protects the files in it from being moved.
    const LibraryRoot locked = watch("Geschuetzt", LibraryRootRole::inbox);
    const support::FileURL a = folder("A");
    const LibraryItem keep = storeItem("k.pdf", LibraryFilingProposal({a}, true, false), locked);
    ui::FilingComparisonRow& row = checkedRow(keep);
    EXPECT_FALSE(button(row, "move")->isEnabled());
    EXPECT_FALSE(label(row, "protectedCaption")->isHidden());
    EXPECT_EQ(text(label(row, "protectedCaption")),
              "Original gesch\u00FCtzt \u00B7 Verschieben unter \u00DCberwachte Ordner freigeben.");
    // Copying leaves the original alone, so a protected source can still be accepted as long as it
    // is kept.
    EXPECT_TRUE(button(row, "accept")->isEnabled());

    // A stored proposal can ask for a move that the folder does not allow. The row then explains
    // the problem and blocks the accept button instead of turning the move into a copy.
    const LibraryItem moving = storeItem("m.pdf", LibraryFilingProposal({a}, false, false), locked);
    ui::FilingComparisonRow& blocked = checkedRow(moving);
    EXPECT_EQ(text(label(blocked, "status")), "Original ist gesch\u00FCtzt \u00B7 bitte Kopie w\u00E4hlen");
    EXPECT_FALSE(button(blocked, "accept")->isEnabled());

    const LibraryItem free = storeItem("f.pdf", LibraryFilingProposal({a}, true, false));
    EXPECT_TRUE(label(checkedRow(free), "protectedCaption")->isHidden());
}

TEST_F(FilingComparisonActions, TheFolderButtonStoresTheResolvedFolder) {
    folder("Echt/Rechnungen");
    std::filesystem::create_directory_symlink(disk / "Echt", disk / "Verweis");
    const LibraryItem open = storeItem("o.pdf", std::nullopt);
    ui::FilingComparisonRow& row = checkedRow(open);
    ASSERT_FALSE(button(row, "chooseFolder")->isHidden());
    // Without a destination the status line stays blank, and the tool tip of the disabled accept
    // button gives the reason.
    EXPECT_EQ(text(label(row, "status")), " ");
    EXPECT_EQ(button(row, "accept")->toolTip(), QStringLiteral("Vorschlag unvollst\u00E4ndig"));
    EXPECT_FALSE(button(row, "accept")->isEnabled());

    // Cancelled: nothing happens.
    const int reloads = access.reloadsStarted();
    // No answer has been scripted yet, so the panel acts as if the user had cancelled. It was
    // opened, but no reload follows.
    button(row, "chooseFolder")->click();
    finishOperations();
    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].confirmLabel, QStringLiteral("Als Ziel w\u00E4hlen"));
    EXPECT_EQ(access.reloadsStarted(), reloads);

    // The answer goes through a link, has a dot in the middle and ends in a slash. The stored
    // folder is Echt/Rechnungen, with all three resolved, since a path through a link would be
    // refused as redirected by the check.
    panel.answer(support::FileURL::fromPath(disk / "Verweis/./Rechnungen/", true));
    button(row, "chooseFolder")->click();
    finishOperations();
    const auto stored = storedItem(open.id);
    ASSERT_TRUE(stored && stored->filingProposal);
    EXPECT_EQ(stored->filingProposal->destinations,
              std::vector<support::FileURL>{support::FileURL::fromPath(disk / "Echt/Rechnungen", true)});
    // A proposal that begins with a chosen folder keeps the original and does not compress, so
    // picking a folder never leads to a move by itself.
    EXPECT_TRUE(stored->filingProposal->retainSource);
    EXPECT_FALSE(stored->filingProposal->compressionOptIn);
}

TEST_F(FilingComparisonActions, TheMenuFollowsBusyAndConsent) {
    const LibraryRoot consenting =
        watch("Freigegeben", LibraryRootRole::inbox, [](LibraryRoot& root) { root.cloudAnalysisConsent = true; });
    const support::FileURL a = folder("A");
    ui::FilingComparisonRow& withConsent = checkedRow(storeItem("c.pdf", LibraryFilingProposal({a}, true, false), consenting));
    ui::FilingComparisonRow& without = checkedRow(storeItem("n.pdf", LibraryFilingProposal({a}, true, false)));
    LibraryItem loose = storeItem("l.pdf", LibraryFilingProposal({a}, true, false), consenting);
    // Changes just the value given to the row and not the stored item. Without a root no consent
    // can be found, so the entry has to stay disabled although the file lies in a consenting
    // folder.
    loose.rootID.reset();
    ui::FilingComparisonRow& noRoot = checkedRow(loose);

    auto actions = [](ui::FilingComparisonRow& row) { return ui::RowMenu::of(menuButton(row))->actions(); };
    // Entry 1 depends on the consent of the watched folder. Entry 0, the local text recognition,
    // and entry 3, which ignores the item, are available in the three rows alike. The tests
    // address entries by position, so a new entry in between shifts these numbers.
    EXPECT_TRUE(actions(withConsent)[1]->isEnabled());
    EXPECT_FALSE(actions(without)[1]->isEnabled());
    EXPECT_FALSE(actions(noRoot)[1]->isEnabled());
    for (auto* row : {&withConsent, &without, &noRoot}) {
        EXPECT_TRUE(actions(*row)[0]->isEnabled());
        EXPECT_TRUE(actions(*row)[3]->isEnabled());
        EXPECT_TRUE(menuButton(*row)->isEnabled());
    }

    // While the coordinator is busy the button of the whole menu is disabled, so the state of
    // single entries does not matter then. The rows follow the change at once, without events
    // being run.
    access.state().setBusy(true);
    for (auto* row : {&withConsent, &without, &noRoot}) EXPECT_FALSE(menuButton(*row)->isEnabled());
    access.state().setBusy(false);
    EXPECT_TRUE(menuButton(without)->isEnabled());
}

TEST_F(FilingComparisonActions, IgnoreStoresTheUsersReasonAndPDFAnsehenOpensTheSource) {
    const LibraryItem item = storeItem("i.pdf", LibraryFilingProposal({folder("A")}, true, false));
    ui::FilingComparisonRow& row = checkedRow(item);
    const std::string before = coordinator.status();
    button(row, "openPDF")->click();
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], item.sourceURL);
    EXPECT_EQ(coordinator.status(), before) << "a file the desktop opened needs no word";

    // A desktop without a program for PDFs: the status line says so.
    desktop->takesRequests = false;
    button(row, "openPDF")->click();
    EXPECT_EQ(coordinator.status(), "Keine Anwendung zum \u00D6ffnen gefunden: " + item.sourceURL.path());
    desktop->takesRequests = true;

    ui::RowMenu::of(menuButton(row))->actions()[3]->trigger();
    finishOperations();
    const auto stored = storedItem(item.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, LibraryItemState::ignored);
    // The reason is stored beside the state, so an item the user ignored can be told from one
    // ignored for another cause.
    EXPECT_EQ(stored->ignoreReason, LibraryIgnoreReason::user);
    EXPECT_EQ(edits, 0);
    button(row, "edit")->click();
    EXPECT_EQ(edits, 1);

    // The file went since the row was made: the status line says so, and
    // the desktop is not asked.
    std::filesystem::remove(item.sourceURL.path());
    button(row, "openPDF")->click();
    EXPECT_EQ(coordinator.status(), "Die Datei \u201Ei.pdf\u201C ist nicht mehr vorhanden.");
    // Still two, from the successful and the refused request. The third click found the file
    // missing and never reached the desktop.
    EXPECT_EQ(desktop->opened.size(), 2u);
}

TEST_F(FilingComparisonActions, TextRecognitionReadsAScannedPageAndSaysSo) {
    const std::string scan = document_workflow::testing::PDFWriter()
                                 .scannedPage({"Hetzner Online GmbH", "Rechnung Nr. R0012345",
                                               "Rechnungsdatum: 05.03.2024"})
                                 .data();
    const LibraryItem item = storeItem("scan.pdf", std::nullopt, std::nullopt, scan);
    ui::FilingComparisonRow& row = checkedRow(item);
    std::vector<std::string> statuses;
    // Collects the messages as they change, because the one that announces the start is replaced
    // by the time the work is done.
    QObject::connect(&coordinator, &InboxCoordinator::statusChanged, &row,
                     [&] { statuses.push_back(coordinator.status()); });

    QAction* recognize = ui::RowMenu::of(menuButton(row))->actions()[0];
    ASSERT_EQ(recognize->text().toStdString(), "Text lokal erkennen");
    recognize->trigger();
    // Queued events are delivered first. If the start were still waiting among them, busy() would
    // be false and the wait below would end at once.
    drainPostedEvents();
    // Recognition really runs on the page, so the limit is far longer than the ten seconds used
    // for a target check.
    ASSERT_TRUE(runEventsUntil([this] { return !coordinator.busy(); }, 60s));
    drainPostedEvents();

    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Lokale Texterkennung \u00B7 h\u00F6chstens drei OCR-Seiten\u2026");
    EXPECT_EQ(coordinator.status(), "Lokale Texterkennung abgeschlossen. Neuen Vorschlag pr\u00FCfen.");
    const auto stored = storedItem(item.id);
    ASSERT_TRUE(stored);
    // Any state but waiting will do, since the test asks whether the text was read and not what
    // was proposed from it. The stored reason is printed if it fails.
    EXPECT_NE(stored->state, LibraryItemState::waiting) << stored->reason;
}

TEST_F(FilingComparisonActions, AStoredFilingErrorShowsInOrangeUntilADecisionIsPending) {
    const LibraryItem item = storeItem("e.pdf", LibraryFilingProposal({folder("A")}, true, false));
    ui::FilingComparisonRow& row = checkedRow(item);
    const std::string failure = "Ablage nicht abgeschlossen: Technischer Fehler bei der Ablage.";
    // The row has to show the error at once, since no events are run between this call and the
    // checks.
    access.setFilingError(item.id, failure);
    EXPECT_EQ(text(label(row, "status")), failure);
    EXPECT_TRUE(isOrange(label(row, "status")));
    // A pending decision covers the error without deleting it: the status changes to the grey
    // pending text, and the error returns when the decision is removed.
    access.state().insertPendingDecision(item.id);
    EXPECT_EQ(text(label(row, "status")), kPending);
    EXPECT_TRUE(isSecondary(label(row, "status")));
    access.state().removePendingDecision(item.id);
    EXPECT_EQ(text(label(row, "status")), failure);
}

}  // namespace
}  // namespace vaderuzuze
