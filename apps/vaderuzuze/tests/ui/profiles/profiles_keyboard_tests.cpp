// The profile panel and the exact-copies screen with the keyboard alone: Tab
// walks every control in screen order, the pickers choose with the arrow
// keys and Space ticks.
#include <QAbstractItemView>
#include <QApplication>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "profiles_screen_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;
using document_library::FilingNamingOption;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;

// Sends real key events to whichever widget has the focus and compares the outcome with widgets
// found by name or with the editor's state. A window has to be shown and activated first, because
// without an active window no widget holds the focus. The order of the Tab stops depends on data
// as well as layout: the folder tick boxes follow the coordinator's list of roots, and the copies
// follow the groups computed from stored items. Disabled controls are no Tab stops, so each test
// first brings the screen into a state where the controls it expects are enabled.
class ProfilesKeyboardTest : public ProfilesScreenTest {
protected:
    void SetUp() override {
        inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
        archive = watch("Archiv", LibraryRootRole::archive);
    }

    // The widgets Tab reaches from `start`, in order, until it comes round.
    static std::vector<QWidget*> tabWalk(QWidget* start, std::size_t limit) {
        std::vector<QWidget*> walked{start};
        start->setFocus(Qt::TabFocusReason);
        // The limit ends a walk that never returns to the start, for example when the focus is
        // caught in a smaller circle. With a limit of 40 the result has at most 41 entries.
        for (std::size_t step = 0; step < limit; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            // Checked before the push, so the start appears once, at the front.
            if (now == start) break;
            walked.push_back(now);
        }
        return walked;
    }
    // Waits until the window system has made the window active; callers assert on the result,
    // since key events sent before that would not find a focused widget.
    static bool activate(QWidget& window) {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    LibraryRoot inbox{UUID(), FileURL(), LibraryRootRole::inbox, true, false};
    LibraryRoot archive{UUID(), FileURL(), LibraryRootRole::archive, true, false};
};

TEST_F(ProfilesKeyboardTest, TabWalksEveryControlOfThePanelInScreenOrder) {
    FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive}, true);
    std::filesystem::create_directories(disk / "Ziele");
    // A destination without a root id, known only by its path. It is added to the local copy
    // alone, so the stored profile behind the row does not have it.
    profile.approvedDestinations.emplace_back(UUID::random(), std::nullopt, FileURL::fromPath(disk / "Ziele", true));
    auto view = showPanel();
    ASSERT_TRUE(activate(*view));
    ui::FilingProfileEditor& editor = view->editor();
    // The profile is complete and has both match texts, so Save is enabled and takes its place in
    // the walk.
    editor.beginEditing(profile, false);
    drainPostedEvents();

    auto named = [&](const char* name) { return static_cast<QWidget*>(child<QWidget>(*view, name)); };
    auto toggle = [&](const char* block, const char* folder) {
        return static_cast<QWidget*>(folderToggle(editor, block, folder));
    };
    QWidget* remove = nullptr;
    for (QPushButton* button : named("destinations")->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Entfernen")) remove = button;
    // The pointers are compared one by one, so a missing, additional or misplaced Tab stop fails
    // the test.
    const std::vector<QWidget*> expected{
        named("provider"), named("context"), named("providerMatch"), named("recipientMatch"), named("anchor"),
        // The watched folders in the order of the coordinator's list.
        toggle("contextFolders", "Archiv"), toggle("contextFolders", "Eingang"), toggle("destinations", "Archiv"),
        toggle("destinations", "Eingang"), remove, named("chooseFolder"), named("naming"), named("original"),
        named("compression"), named("automation"), named("cancel"), named("save"),
        // The row's three actions, then the link.
        named("edit"), named("toggleAutomation"), named("removeProfile"), named("copiesLink")};
    // The coordinator lists Archiv first although SetUp watched Eingang first; if that order
    // changed, this check would fail before the walk does.
    std::vector<std::string> order;
    for (const LibraryRoot& root : coordinator.roots()) order.push_back(root.url.lastPathComponent());
    ASSERT_EQ(order, (std::vector<std::string>{"Archiv", "Eingang"})) << "the expected walk assumes this order";
    // The expected walk has 21 stops; 40 leaves room for unexpected ones to appear in the failure
    // message.
    EXPECT_EQ(tabWalk(named("provider"), 40), expected);
}

TEST_F(ProfilesKeyboardTest, PickersChooseWithTheArrowsAndSpaceToggles) {
    auto view = showPanel();
    ASSERT_TRUE(activate(*view));
    ui::FilingProfileEditor& editor = view->editor();
    QWidget* naming = child<QWidget>(editor, "naming");
    naming->setFocus();
    // The list stays closed: each arrow key changes the choice at once, and the state follows
    // without a further confirmation.
    QTest::keyClick(naming, Qt::Key_Down);
    EXPECT_EQ(editor.state().namingOption, FilingNamingOption::preserveFilename);
    QTest::keyClick(naming, Qt::Key_Up);
    EXPECT_EQ(editor.state().namingOption, FilingNamingOption::invoiceDate);
    QWidget* context = child<QWidget>(editor, "context");
    context->setFocus();
    QTest::keyClick(context, Qt::Key_Down);
    EXPECT_EQ(editor.state().context, "Gesch\u00E4ftlich");
    // Opened from the keyboard, the list chooses with the arrows and Return.
    QComboBox* anchor = child<QComboBox>(editor, "anchor");
    anchor->setFocus();
    // Alt with Down opens the list instead of changing the choice.
    QTest::keyClick(anchor, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(runEventsUntil([anchor] { return anchor->view()->isVisible(); }, 5s));
    // While the list is open the keys go to its view, not to the picker; Return takes the marked
    // entry and closes the list.
    QTest::keyClick(anchor->view(), Qt::Key_Down);
    QTest::keyClick(anchor->view(), Qt::Key_Return);
    ASSERT_TRUE(runEventsUntil([anchor] { return !anchor->view()->isVisible(); }, 5s));
    EXPECT_EQ(editor.state().recipientAnchorMode, document_library::FilingRecipientAnchorMode::documentText);

    QCheckBox* folder = folderToggle(editor, "contextFolders", "Eingang");
    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_Space);
    EXPECT_EQ(editor.state().selectedContexts, std::set<UUID>{inbox.id});
    QCheckBox* compression = child<QCheckBox>(editor, "compression");
    compression->setFocus();
    QTest::keyClick(compression, Qt::Key_Space);
    EXPECT_TRUE(editor.state().compressionOptIn);
}

TEST_F(ProfilesKeyboardTest, TheTickBoxesOfAGroupComeInPathOrder) {
    std::vector<FileURL> files;
    // Stored in neither alphabetical nor path order, so the expected order cannot come from the
    // order of saving.
    for (const char* name : {"c.pdf", "B.pdf", "a.pdf"}) {
        const FileURL url = FileURL::fromPath(disk / (std::string("Eingang/") + name));
        // The same contents in all three files make them one group. The file has to exist before
        // its stamp is read for the item.
        support::testing::writeFile(url.path(), "%PDF-1.4 gleich");
        library.store->saveItem(LibraryItem(UUID::random(), inbox.id, url, InboxInventory::current(url).stamp,
                                            std::nullopt, name, std::nullopt, "", LibraryItemState::review));
        files.push_back(url);
    }
    reload();
    ui::ExactCopiesView screen(coordinator);
    screen.resize(800, 600);
    screen.show();
    ASSERT_TRUE(activate(screen));
    // Waits for the groups too, because a screen that is not loading may still have nothing to
    // show.
    ASSERT_TRUE(runEventsUntil([&] { return !screen.loading() && !screen.groups().empty(); }, 10s));
    drainPostedEvents();
    std::vector<QString> walked;
    for (QWidget* widget : tabWalk(child<QWidget>(screen, "refresh"), 10)) {
        if (auto* box = qobject_cast<QCheckBox*>(widget)) walked.push_back(box->text());
        else if (auto* button = qobject_cast<QPushButton*>(widget)) walked.push_back(button->text());
    }
    // The order is B, a, c: capital letters sort before small ones when paths are compared by
    // character code. Ignoring case would give a, B, c. The confirm button is absent because it is
    // still disabled.
    const std::vector<QString> expected{QStringLiteral("Aktualisieren"), QString::fromStdString(files[1].path()),
                                        QString::fromStdString(files[2].path()),
                                        QString::fromStdString(files[0].path())};
    EXPECT_EQ(walked, expected);
    // Space ticks; with two ticked the confirmation is reachable.
    for (QCheckBox* box : screen.findChildren<QCheckBox*>()) {
        // Leaves c.pdf unticked, so exactly B.pdf and a.pdf are chosen.
        if (box->text() == QString::fromStdString(files[0].path())) continue;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
    }
    QPushButton* confirm = child<QPushButton>(screen, "confirm");
    EXPECT_TRUE(confirm->isEnabled());
    // Now enabled, the button joins the walk as the last stop before it comes round to the refresh
    // button.
    EXPECT_EQ(tabWalk(child<QWidget>(screen, "refresh"), 10).back(), confirm);
}

}  // namespace
}  // namespace vaderuzuze::testing
