// The filing profile panel over a real coordinator and library: the list of
// stored profiles and its actions, the seed, the registration with the
// update gate and the way to the exact-copies screen and back.
#include <QMainWindow>
#include <QStackedWidget>

#include "profiles_screen_fixture.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;
using document_library::FilingSourceRetentionMode;
using support::FileURL;
using support::UUID;
using ui::VaderuzuzeUpdates;
namespace texts = ui::profile_texts;

// Each test writes profiles straight into the library store, has the coordinator publish them with
// reload, and then works the panel through widgets found by object name. A click only starts a
// change, so finishOperations must run before the store, the status or the rows are read. The rows
// are read back as plain text, while the editor's state is compared with both its fields and the
// stored profile. The panels share the fixture's gate through services(), so the set of open
// editors counts exactly the panels a test has on screen.
const char* const kInvalid = "Profil ben\u00F6tigt Anbieter, Kontext, mindestens einen Ordner und ein Ziel. "
                             "Automatisierung ben\u00F6tigt best\u00E4tigten Anbieter- und Rechnungsempf\u00E4ngertext.";

class ProfilesPanelTest : public ProfilesScreenTest {
protected:
    void SetUp() override {
        gate.setCoordinator(&coordinator);
        inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
        archive = watch("Archiv", LibraryRootRole::archive);
    }

    // Holds copies of a row's texts, so a result stays valid after the panel has rebuilt its rows.
    struct ShownRow {
        QString name, mode, summary, automationButton;
    };
    // Rows come in the order findChildren meets them in the object tree, and the indexes used by
    // the tests rest on that order.
    static std::vector<ShownRow> rows(const ui::FilingProfilesView& view) {
        std::vector<ShownRow> shown;
        for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("profileRow")))
            shown.push_back({child<QLabel>(*row, "profileName")->text(), child<QLabel>(*row, "profileMode")->text(),
                             child<QLabel>(*row, "profileSummary")->text(),
                             child<QPushButton>(*row, "toggleAutomation")->text()});
        return shown;
    }
    // Finds the row anew on every call, so a click after a reload never goes through a pointer to
    // a row that has since been replaced. The index must be below the number of rows.
    static QPushButton* rowButton(const ui::FilingProfilesView& view, int index, const char* name) {
        const auto found = view.findChildren<QWidget*>(QStringLiteral("profileRow"));
        return child<QPushButton>(*found.at(index), name);
    }
    std::optional<std::string> reason() const { return gate.blockReason(); }

    // Placeholders only, because LibraryRoot is given its values here; SetUp replaces both with
    // the folders that watch returns.
    LibraryRoot inbox{UUID(), FileURL(), LibraryRootRole::inbox, true, false};
    LibraryRoot archive{UUID(), FileURL(), LibraryRootRole::archive, true, false};
};

TEST_F(ProfilesPanelTest, WithoutProfilesThePanelSaysSo) {
    auto view = showPanel();
    EXPECT_TRUE(child<QLabel>(*view, "noProfiles")->isVisible());
    EXPECT_EQ(child<QLabel>(*view, "noProfiles")->text(), QString::fromUtf8(texts::kNoProfiles));
    EXPECT_TRUE(rows(*view).empty());
}

TEST_F(ProfilesPanelTest, EachRowNamesTheProfileItsModeAndASummary) {
    FilingProfile moving = storeProfile("Stadtwerke", {inbox, archive}, {archive});
    moving.sourceRetentionMode = FilingSourceRetentionMode::moveAfterCopies;
    // Saving under the same id replaces the profile stored two lines above. The panel's data is
    // brought up to date by the reload inside the next storeProfile.
    library.store->saveFilingProfile(moving);
    storeProfile("Telekom", {inbox}, {archive, inbox}, true);
    auto view = showPanel();
    EXPECT_FALSE(child<QLabel>(*view, "noProfiles")->isVisible());
    const auto shown = rows(*view);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, QStringLiteral("Stadtwerke \u00B7 Privat"));
    EXPECT_EQ(shown[0].mode, QStringLiteral("Nur Review"));
    // The two context folders give "2 Ordner", the single destination gives "1 Ziele", and
    // moveAfterCopies gives the last part.
    EXPECT_EQ(shown[0].summary, QStringLiteral("2 Ordner \u00B7 1 Ziele \u00B7 Original verschieben"));
    EXPECT_EQ(shown[0].automationButton, QStringLiteral("Automatisierung aktivieren"));
    EXPECT_EQ(shown[1].mode, QStringLiteral("Automatisierung aktiv"));
    // The counts are the reverse of the first row's, so mixing up contexts and destinations would
    // show. The retention mode was left at its default, which keeps the original.
    EXPECT_EQ(shown[1].summary, QStringLiteral("1 Ordner \u00B7 2 Ziele \u00B7 Original behalten"));
    EXPECT_EQ(shown[1].automationButton, QStringLiteral("Automatisierung deaktivieren"));
}

TEST_F(ProfilesPanelTest, SwitchingAutomationOnNeedsBothAnchors) {
    // Stored without automation, so storeProfile leaves the provider and recipient match texts
    // unset.
    const FilingProfile bare = storeProfile("Stadtwerke", {inbox}, {archive});
    auto view = showPanel();
    click(rowButton(*view, 0, "toggleAutomation"));
    finishOperations();
    // The refusal is reported through the coordinator's status; the row and the stored profile
    // must both stay as they were.
    EXPECT_EQ(coordinator.status(), kInvalid);
    EXPECT_EQ(rows(*view)[0].mode, QStringLiteral("Nur Review"));
    EXPECT_EQ(rows(*view)[0].automationButton, QStringLiteral("Automatisierung aktivieren"));
    EXPECT_FALSE(storedProfile(bare.id).automationEnabled);

    // The copy keeps the id, so the save replaces the stored profile instead of adding a second
    // one.
    FilingProfile anchored = bare;
    anchored.providerMatch = "Stadtwerke";
    anchored.recipientMatch = "Erika Mustermann";
    library.store->saveFilingProfile(anchored);
    // The store was written behind the coordinator's back; without this the open panel would still
    // act on the profile without match texts.
    reload();
    click(rowButton(*view, 0, "toggleAutomation"));
    finishOperations();
    EXPECT_TRUE(storedProfile(bare.id).automationEnabled);
    EXPECT_EQ(rows(*view)[0].mode, QStringLiteral("Automatisierung aktiv"));
    click(rowButton(*view, 0, "toggleAutomation"));
    finishOperations();
    EXPECT_EQ(rows(*view)[0].mode, QStringLiteral("Nur Review"));
}

TEST_F(ProfilesPanelTest, RemovingAskesNothingAndLeavesTheEditorFilledToStoreItAgain) {
    const FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
    auto view = showPanel();
    // Opening the profile first is what fills the editor; removal must then leave that content
    // alone.
    click(rowButton(*view, 0, "edit"));
    ASSERT_EQ(view->editor().state().editingID, profile.id);
    click(rowButton(*view, 0, "removeProfile"));
    finishOperations();
    EXPECT_TRUE(storedProfiles().empty());
    EXPECT_TRUE(rows(*view).empty());
    EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);
    // The editor still holds the id of a profile that is gone, which lets Save below bring it back
    // under the same id.
    EXPECT_EQ(view->editor().state().editingID, profile.id);
    EXPECT_EQ(child<QLineEdit>(view->editor(), "provider")->text(), QStringLiteral("Stadtwerke"));

    click(child<QPushButton>(view->editor(), "save"));
    finishOperations();
    ASSERT_EQ(storedProfiles().size(), 1u);
    EXPECT_EQ(storedProfiles()[0].id, profile.id);
}

// ---- The update gate

TEST_F(ProfilesPanelTest, AVisiblePanelHoldsBackUpdatesUntilItIsHiddenOrDestroyed) {
    EXPECT_EQ(reason(), std::nullopt);
    auto first = showPanel();
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kEditorOpen));
    auto second = showPanel();
    // Each panel registers under an id of its own, so hiding one cannot release the hold of
    // another.
    EXPECT_NE(first->updaterEditorID(), second->updaterEditorID());
    EXPECT_EQ(gate.openEditors(), (std::set<UUID>{first->updaterEditorID(), second->updaterEditorID()}));

    first->hide();
    EXPECT_EQ(gate.openEditors(), std::set<UUID>{second->updaterEditorID()});
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kEditorOpen));
    first->show();
    EXPECT_EQ(gate.openEditors().size(), 2u);

    // Deleted while on screen: no hide event comes, the destructor removes it.
    second.reset();
    // The remaining id is the one the first panel had before it was hidden, so showing it again
    // registered it under the same id.
    EXPECT_EQ(gate.openEditors(), std::set<UUID>{first->updaterEditorID()});
    first.reset();
    EXPECT_TRUE(gate.openEditors().empty());
    EXPECT_EQ(reason(), std::nullopt);
}

TEST_F(ProfilesPanelTest, MinimisingTheWindowKeepsThePanelRegistered) {
    QMainWindow window;
    // setCentralWidget hands the panel to the window, which deletes it; it must not be deleted
    // here.
    auto* view = new ui::FilingProfilesView(coordinator, std::nullopt, services());
    window.setCentralWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(gate.openEditors().size(), 1u);
    // The panel is told it is hidden, by the window system.
    struct HideCounter : QObject {
        int spontaneous = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            // Spontaneous events come from the window system, while a call to hide() sends one
            // that is not. Returning false lets the panel handle the event as usual.
            if (event->type() == QEvent::Hide && event->spontaneous()) ++spontaneous;
            return false;
        }
    } hides;
    view->installEventFilter(&hides);
    window.showMinimized();
    drainPostedEvents();
    // Proves that minimising really delivered such a hide event; otherwise the next check could
    // pass without having tested anything.
    EXPECT_GE(hides.spontaneous, 1);
    EXPECT_EQ(gate.openEditors().size(), 1u);
    window.showNormal();
    drainPostedEvents();
    EXPECT_EQ(gate.openEditors().size(), 1u);
    // This hide comes from the program, so the panel does leave the gate.
    window.hide();
    EXPECT_TRUE(gate.openEditors().empty());
    // The counter is declared after the window and is destroyed before it, so the filter is taken
    // off while both exist.
    view->removeEventFilter(&hides);
}

TEST_F(ProfilesPanelTest, TheSeedIsLoadedOnceAsADraftAndSavedUnderItsId) {
    FilingProfile seed;
    seed.id = UUID::random();
    seed.providerLabel = "Stadtwerke";
    seed.contextLabel = "Privat";
    seed.contextRootIDs = {inbox.id};
    seed.approvedDestinations.emplace_back(UUID::random(), archive.id, archive.url);
    seed.namingOptions = {document_library::FilingNamingOption::invoiceDate};

    auto view = std::make_unique<ui::FilingProfilesView>(coordinator, seed, services());
    // The constructor only keeps the seed; the first show loads it into the editor.
    EXPECT_FALSE(view->seeded());
    view->show();
    EXPECT_TRUE(view->seeded());
    EXPECT_EQ(child<QLabel>(view->editor(), "editorTitle")->text(), QString::fromUtf8(texts::kNewTitle));
    EXPECT_EQ(child<QLineEdit>(view->editor(), "provider")->text(), QStringLiteral("Stadtwerke"));
    // The seed's id becomes the draft's id and no editing id is set, since nothing is stored under
    // it yet.
    EXPECT_EQ(view->editor().state().draftID, seed.id);
    EXPECT_FALSE(view->editor().state().editingID);

    // The user's edits outlive hiding and showing; the seed is not loaded again.
    type(child<QLineEdit>(view->editor(), "provider"), "Stadtwerke Nord");
    view->hide();
    view->show();
    EXPECT_EQ(view->editor().state().provider, "Stadtwerke Nord");

    click(child<QPushButton>(view->editor(), "save"));
    finishOperations();
    EXPECT_EQ(storedProfile(seed.id).providerLabel, "Stadtwerke Nord");
    view->hide();
    view->show();
    // After the save the editor is blank with a new draft id. A seed loaded a second time would
    // show "Stadtwerke" here.
    EXPECT_EQ(view->editor().state().provider, "");
    EXPECT_NE(view->editor().state().draftID, seed.id);
}

// ---- The way to the exact copies

TEST_F(ProfilesPanelTest, TheLinkOpensTheExactCopiesWhichComputeAtOnceAndBackKeepsTheEditor) {
    auto view = showPanel();
    type(child<QLineEdit>(view->editor(), "provider"), "Halb fertig");
    folderToggle(view->editor(), "contextFolders", "Eingang")->setChecked(true);

    click(child<QPushButton>(*view, "copiesLink"));
    drainPostedEvents();
    // Non-null only while the copies screen is open; the lines below dereference it, hence the
    // assertion.
    ASSERT_NE(view->exactCopies(), nullptr);
    EXPECT_TRUE(view->exactCopies()->isVisible());
    ASSERT_TRUE(runEventsUntil([&] { return !view->exactCopies()->loading(); }, 10s));
    // The watched folders hold no files in this test, so the finished computation has no groups to
    // show.
    EXPECT_TRUE(child<QLabel>(*view->exactCopies(), "noGroups")->isVisible());
    // Inside the panel, the panel stays registered.
    EXPECT_EQ(gate.openEditors().size(), 1u);

    QPushButton* back = child<QPushButton>(*view, "back");
    EXPECT_TRUE(back->isVisible());
    click(back);
    drainPostedEvents();
    EXPECT_EQ(view->exactCopies(), nullptr);
    EXPECT_TRUE(view->editor().isVisible());
    EXPECT_EQ(view->editor().state().provider, "Halb fertig");
    // The ticked folder is kept by its id, not by the name on its tick box.
    EXPECT_EQ(view->editor().state().selectedContexts, std::set<UUID>{inbox.id});
    EXPECT_EQ(child<QLineEdit>(view->editor(), "provider")->text(), QStringLiteral("Halb fertig"));
}

}  // namespace
}  // namespace vaderuzuze::testing
