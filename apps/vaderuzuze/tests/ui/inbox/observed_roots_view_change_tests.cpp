// Every change on the watched-folder screen reaches the library as a
// changed copy of the folder's whole record, through the coordinator; the
// screen then shows what the coordinator holds, also when it dropped the
// change.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "roots_screen_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "ui/inbox/observed_roots_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_library::LibraryRootSchedule;
using support::FileURL;
using testing::choose;
using testing::part;
using testing::rowOf;
using testing::rowsOf;

// Drives the controls of the watched-folder screen and compares what ends up stored with a full
// expected record. A test watches a folder, finds its row by id, operates a control by object
// name, and lets the pending work finish before it reads the stored record. That wait matters,
// since a change is stored asynchronously and reading earlier would see the old state. Comparing
// whole records rather than single fields also catches a change that resets something unrelated.
class ObservedRootsViewChangeTest : public testing::RootsScreenTest {
protected:
    // The view is a member of the derived class, so it is destroyed before the coordinator and
    // panel it was given. The action for adding an inbox is empty because no test here triggers
    // it.
    ui::ObservedRootsView view{coordinator, [] {}, panel.chooser()};

    // A folder whose every field differs from a new folder's, so that a
    // change that loses or resets a field shows.
    LibraryRoot watchConfigured(const std::string& name, LibraryRootRole role) {
        // Creating the subfolder creates the watched folder above it as well, so both exist on
        // disk before the record names them.
        std::filesystem::create_directories(disk / (name + "/Alt"));
        return watch(name, role, [&](LibraryRoot& root) {
            root.excludedPaths = {FileURL::fromPath(disk / (name + "/Alt"), true)};
            root.cloudConsentRevision = "0C4C1F4E-6F43-4B0D-9E0D-3B1F2A7D9C11";
            root.baselineCompletedAt = support::Date(700000000);
            // The values are chosen so that the options picked in the tests all differ from them:
            // priority 0 is neither -1 nor 1, and 3600 seconds is none of 86400, 900 or absent.
            root.schedule = LibraryRootSchedule(0, 3600);
        });
    }

    // The header button toggles, so it is clicked only while the group is closed. A second click
    // without this check would close the group again.
    void openExclusions(const support::UUID& id) {
        ui::ObservedRootRow* row = rowOf(view, id);
        if (!part<QPushButton>(row, "excludeSubfolder")->isVisibleTo(row)) part<QToolButton>(row, "exclusions")->click();
    }

    void excludeThrough(const support::UUID& id, std::optional<FileURL> answer) {
        // The answer is queued before the click, because the click is what makes the view ask the
        // panel.
        panel.answer(std::move(answer));
        openExclusions(id);
        part<QPushButton>(rowOf(view, id), "excludeSubfolder")->click();
        finishOperations();
        // Proves the panel was really asked, so a case where nothing changes cannot pass merely
        // because the click did nothing. A failure here leaves only this helper; the calling test
        // goes on.
        ASSERT_TRUE(panel.answeredAll());
    }

    std::vector<FileURL> excludedOf(const support::UUID& id) { return stored(id).excludedPaths; }
};

TEST_F(ObservedRootsViewChangeTest, EachControlStoresItsOneFieldAndEveryOtherFieldAsShown) {
    struct Case {
        const char* name;
        LibraryRootRole role;
        // The action receives the row at the time of use, since the row does not exist yet when
        // the table is built.
        std::function<void(QWidget* row)> act;
        std::function<void(LibraryRoot&)> expected;
    };
    // Returns an action for later use. It keeps just the pointer to the name, which is fine for
    // the string literals passed here.
    auto click = [](const char* control) {
        return [control](QWidget* row) { part<QCheckBox>(row, control)->click(); };
    };
    auto pick = [](const char* picker, const char* option) {
        return [picker, option](QWidget* row) { choose(part<QComboBox>(row, picker), QString::fromUtf8(option)); };
    };
    const std::vector<Case> cases = {
        {"Aktiv", LibraryRootRole::inbox, click("enabled"), [](LibraryRoot& r) { r.enabled = false; }},
        {"Freigabe", LibraryRootRole::archive, click("allowsMutations"),
         [](LibraryRoot& r) { r.allowsMutations = true; }},
        {"Archivprüfung", LibraryRootRole::archive, click("archivePlausibilityEnabled"),
         [](LibraryRoot& r) { r.archivePlausibilityEnabled = true; }},
        {"Hoch", LibraryRootRole::inbox, pick("inboxPriority", "Hoch"),
         [](LibraryRoot& r) { r.schedule.inboxPriority = -1; }},
        {"Niedrig", LibraryRootRole::inbox, pick("inboxPriority", "Niedrig"),
         [](LibraryRoot& r) { r.schedule.inboxPriority = 1; }},
        {"Täglich", LibraryRootRole::archive, pick("archiveInterval", "Täglich"),
         [](LibraryRoot& r) { r.schedule.archiveIntervalSeconds = 86400; }},
        {"Alle 15 Minuten", LibraryRootRole::archive, pick("archiveInterval", "Alle 15 Minuten"),
         [](LibraryRoot& r) { r.schedule.archiveIntervalSeconds = 900; }},
        {"Nur beim Start", LibraryRootRole::archive, pick("archiveInterval", "Nur beim Start und manuell"),
         [](LibraryRoot& r) { r.schedule.archiveIntervalSeconds = std::nullopt; }},
    };
    // The folders of earlier cases stay watched, so the screen grows by one row per round and each
    // case needs a name of its own.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const LibraryRoot before = watchConfigured(test.name, test.role);
        // The expected record starts as a copy of the stored one and gets the single change, so
        // every other field is compared too.
        LibraryRoot expected = before;
        test.expected(expected);

        test.act(rowOf(view, before.id));
        finishOperations();
        EXPECT_EQ(stored(before.id), expected);
        // No change may add or lose a row, so the screen and the coordinator must still agree on
        // the number of folders.
        EXPECT_EQ(coordinator.roots().size(), rowsOf(view).size());
    }
}

TEST_F(ObservedRootsViewChangeTest, NoIntervalIsStoredAbsentNeverAsZeroSeconds) {
    const LibraryRoot archive = watchConfigured("Archiv", LibraryRootRole::archive);
    // The pointer is used again after both changes, which works because a stored change updates
    // the row in place instead of replacing it.
    auto* interval = part<QComboBox>(rowOf(view, archive.id), "archiveInterval");

    choose(interval, QStringLiteral("Täglich"));
    finishOperations();
    EXPECT_EQ(stored(archive.id).schedule.archiveIntervalSeconds, std::optional<double>(86400));
    EXPECT_EQ(interval->currentText(), QStringLiteral("Täglich"));

    choose(interval, QStringLiteral("Nur beim Start und manuell"));
    finishOperations();
    EXPECT_EQ(stored(archive.id).schedule.archiveIntervalSeconds, std::nullopt);
    // An absent optional alone would not show how it is written out. The exact text proves the
    // interval key is left out, neither null nor 0.
    EXPECT_EQ(stored(archive.id).toJson()["schedule"].dump(), R"({"inboxPriority":0})");
    EXPECT_EQ(interval->currentText(), QStringLiteral("Nur beim Start und manuell"));
}

// Consent is the one control that changes two fields: the flag itself and the revision, which must
// be present and differ from the one the folder started with.
TEST_F(ObservedRootsViewChangeTest, ConsentIsStoredWithTheCoordinatorsNewRevision) {
    const LibraryRoot before = watchConfigured("Eingang", LibraryRootRole::inbox);
    part<QCheckBox>(rowOf(view, before.id), "cloudAnalysisConsent")->click();
    finishOperations();

    const LibraryRoot after = stored(before.id);
    EXPECT_TRUE(after.cloudAnalysisConsent);
    ASSERT_TRUE(after.cloudConsentRevision.has_value());
    EXPECT_NE(after.cloudConsentRevision, before.cloudConsentRevision);
    // With both consent fields put back to their old values the record must equal the original,
    // which shows that nothing else moved.
    LibraryRoot rest = after;
    rest.cloudAnalysisConsent = before.cloudAnalysisConsent;
    rest.cloudConsentRevision = before.cloudConsentRevision;
    EXPECT_EQ(rest, before);
}

TEST_F(ObservedRootsViewChangeTest, SubfoldersInsideTheWatchedFolderAreAppendedStandardizedOthersIgnoredSilently) {
    std::filesystem::create_directories(disk / "Eingang/Belege/Alt");
    std::filesystem::create_directories(disk / "Eingang/Post");
    // This folder lies next to the watched one and shares the beginning of its name, for the
    // sibling case below.
    std::filesystem::create_directories(disk / "Eingang2");
    std::filesystem::create_directories(disk / "Andere");
    const LibraryRoot root = watch("Eingang", LibraryRootRole::inbox);

    excludeThrough(root.id, FileURL::fromPath(disk / "Eingang/Belege", true));
    ASSERT_EQ(panel.opened().size(), 1u);
    // The panel opens in the watched folder itself, so picking a subfolder starts from the right
    // place.
    EXPECT_EQ(panel.opened()[0].startingFolder, root.url);
    const std::vector<FileURL> first = {FileURL::fromPath(disk / "Eingang/Belege", true)};
    EXPECT_EQ(excludedOf(root.id), first);

    // The status text is remembered to prove the silence: an ignored answer may not leave a
    // message there either.
    const std::string status = coordinator.status();
    struct Ignored {
        const char* why;
        std::optional<FileURL> answer;
    };
    // The sibling is the tricky entry. The path of "Eingang2" starts with the characters of
    // "Eingang", so a plain text prefix test would take it for a subfolder; containment has to go
    // by path components.
    const Ignored ignored[] = {
        {"already excluded", FileURL::fromPath(disk / "Eingang/Belege", true)},
        {"outside", FileURL::fromPath(disk / "Andere", true)},
        {"a sibling whose name begins alike", FileURL::fromPath(disk / "Eingang2", true)},
        {"the parent", FileURL::fromPath(disk.path(), true)},
        {"cancelled", std::nullopt},
    };
    for (const Ignored& each : ignored) {
        SCOPED_TRACE(each.why);
        excludeThrough(root.id, each.answer);
        EXPECT_EQ(excludedOf(root.id), first);
        EXPECT_EQ(coordinator.status(), status);
    }

    // The path resolves step by step: the first ".." undoes "Alt", the second undoes "Belege", and
    // "Post/." is "Post". What is stored is the resolved "Eingang/Post", not the text as answered.
    excludeThrough(root.id, FileURL::fromPath(disk / "Eingang/Belege/Alt/../../Post/.", true));
    // The watched folder itself counts as inside and is accepted, unlike its parent above.
    excludeThrough(root.id, root.url);
    const std::vector<FileURL> all = {FileURL::fromPath(disk / "Eingang/Belege", true),
                                      FileURL::fromPath(disk / "Eingang/Post", true), root.url};
    EXPECT_EQ(excludedOf(root.id), all);
    EXPECT_EQ(part<QToolButton>(rowOf(view, root.id), "exclusions")->text(),
              QStringLiteral("Ausgeschlossene Unterordner (3)"));
}

TEST_F(ObservedRootsViewChangeTest, RemovingAnExclusionDropsEveryEqualEntryAndKeepsTheOthersOrder) {
    const FileURL a = FileURL::fromPath(disk / "Eingang/A", true);
    const FileURL b = FileURL::fromPath(disk / "Eingang/B", true);
    const FileURL c = FileURL::fromPath(disk / "Eingang/C", true);
    // The list is deliberately unsorted and holds one entry twice, so that both a lost order and a
    // leftover duplicate would show.
    const LibraryRoot root = watch("Eingang", LibraryRootRole::inbox,
                                   [&](LibraryRoot& folder) { folder.excludedPaths = {c, a, b, a}; });
    openExclusions(root.id);
    ui::ObservedRootRow* row = rowOf(view, root.id);
    EXPECT_EQ(part<QToolButton>(row, "exclusions")->text(), QStringLiteral("Ausgeschlossene Unterordner (4)"));

    const auto lines = row->findChildren<QWidget*>(QStringLiteral("exclusion"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(part<QLabel>(lines[1], "exclusionPath")->text(), QString::fromStdString(a.path()));
    part<QPushButton>(lines[1], "removeExclusion")->click();
    finishOperations();

    // Removing works by value and not by position: taking a out of c, a, b, a drops both copies
    // and leaves c, b.
    const std::vector<FileURL> left = {c, b};
    EXPECT_EQ(excludedOf(root.id), left);
    EXPECT_EQ(part<QToolButton>(rowOf(view, root.id), "exclusions")->text(),
              QStringLiteral("Ausgeschlossene Unterordner (2)"));
    // The lines are searched again, because the list fetched before the removal describes the old
    // four entries.
    EXPECT_EQ(rowOf(view, root.id)->findChildren<QWidget*>(QStringLiteral("exclusion")).size(), 2);
}

TEST_F(ObservedRootsViewChangeTest, AChangeThatArrivesWhileTheCoordinatorWorksIsDroppedAndTheStoredStateShown) {
    const LibraryRoot root = watchConfigured("Eingang", LibraryRootRole::inbox);
    ui::ObservedRootRow* row = rowOf(view, root.id);
    auto* mutations = part<QCheckBox>(row, "allowsMutations");
    auto* priority = part<QComboBox>(row, "inboxPriority");

    // Two quick changes: the second reaches the coordinator while the first
    // is being stored.
    mutations->click();
    choose(priority, QStringLiteral("Hoch"));
    finishOperations();
    // Only the first of the two changes is expected. The second is dropped, not queued, so the
    // priority must go back to Normal although Hoch was picked.
    LibraryRoot expected = root;
    expected.allowsMutations = true;
    EXPECT_EQ(stored(root.id), expected);
    EXPECT_TRUE(mutations->isChecked());
    EXPECT_EQ(priority->currentText(), QStringLiteral("Normal"));

    // A change while another operation runs: nothing is stored, and the
    // control shows the stored value again although the roots never changed.
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    choose(priority, QStringLiteral("Niedrig"));
    mutations->click();
    // The other operation is still held open, so only the posted events are run here; that is
    // enough for the controls to return to the stored values.
    testing::drainPostedEvents();
    EXPECT_EQ(priority->currentText(), QStringLiteral("Normal"));
    EXPECT_TRUE(mutations->isChecked());
    // Ending the operation and waiting once more shows that the dropped changes were not merely
    // postponed.
    otherOperation.reset();
    finishOperations();
    EXPECT_EQ(stored(root.id), expected);
}

TEST_F(ObservedRootsViewChangeTest, StoppingToWatchRemovesTheRowAtOnceAndLeavesTheFolderOnDisk) {
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox);
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive);

    part<QPushButton>(rowOf(view, archive.id), "stopWatching")->click();
    finishOperations();
    EXPECT_EQ(rowOf(view, archive.id), nullptr);
    ASSERT_EQ(rowsOf(view).size(), 1);
    // The library is asked directly, so the row is gone because the folder was removed from the
    // store and not just hidden.
    EXPECT_EQ(library.store->roots().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(disk / "Archiv"));

    part<QPushButton>(rowOf(view, inbox.id), "stopWatching")->click();
    finishOperations();
    EXPECT_TRUE(rowsOf(view).isEmpty());
    // Removing the last folder brings the placeholder back.
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("placeholderTitle"))->isVisibleTo(&view));
    EXPECT_TRUE(std::filesystem::is_directory(disk / "Eingang"));
}

TEST_F(ObservedRootsViewChangeTest, TheSecondPressOfADoubleClickRemovesNoSecondFolder) {
    const LibraryRoot first = watch("Archiv A", LibraryRootRole::archive);
    const LibraryRoot second = watch("Archiv B", LibraryRootRole::archive);
    view.resize(900, 700);
    view.show();
    // The test depends on real positions, so the view must be laid out and on screen before any
    // point is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QPushButton* pressed = part<QPushButton>(rowOf(view, first.id), "stopWatching");
    // The point is kept in the view's coordinates and taken before the click, because the pressed
    // button disappears together with its row.
    const QPoint pointer = pressed->mapTo(&view, pressed->rect().center());
    QTest::mouseClick(pressed, Qt::LeftButton);
    finishOperations();
    ASSERT_EQ(rowOf(view, first.id), nullptr);

    // The next folder's button took the place under the pointer, where the
    // second press of the double click arrives.
    QPushButton* next = part<QPushButton>(rowOf(view, second.id), "stopWatching");
    // Checks the premise: unless the second folder's button really lies under the pointer, the
    // events below would prove nothing.
    EXPECT_EQ(view.childAt(pointer), next);
    const QPoint local = next->mapFrom(&view, pointer);
    // By default a widget treats a double-click press like an ordinary press, so followed by a
    // release it would trigger the button and stop watching the second folder. The view has to
    // prevent that.
    QMouseEvent again(QEvent::MouseButtonDblClick, local, next->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(next, &again);
    // On release the left button is the cause of the event but no longer held, hence no button in
    // the state argument.
    QMouseEvent release(QEvent::MouseButtonRelease, local, next->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(next, &release);
    finishOperations();
    EXPECT_NE(rowOf(view, second.id), nullptr);
    EXPECT_EQ(library.store->roots().size(), 1u);

    // A single click of its own still removes it.
    QTest::mouseClick(next, Qt::LeftButton);
    finishOperations();
    EXPECT_TRUE(library.store->roots().empty());
}

}  // namespace
}  // namespace vaderuzuze
