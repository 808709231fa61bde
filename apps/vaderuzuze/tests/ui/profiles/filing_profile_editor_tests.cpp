// The profile editor over a real coordinator and library: what it allows to
// save, and what each save stores, read back from the database.
#include <QCoroTask>

#include <filesystem>
#include <set>

#include "coordinator_records.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "profiles_screen_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;
using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;
namespace texts = ui::profile_texts;

// Tests fill the editor through its widgets, press the real save button and compare the profile
// read back from the store. The widgets are looked up by object name on each call, so those names
// are part of what the tests rely on.
class ProfileEditorTest : public ProfilesScreenTest {
public:
    void SetUp() override {
        // The inbox allows changes to its files and the archive does not. The tests about moving
        // originals depend on this difference: of the two, only the inbox as a context folder
        // makes a move possible.
        inbox = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
        archive = watch("Archiv", LibraryRootRole::archive);
        // Comes last, so the editor is built when both folders are already watched.
        view = showPanel();
    }

    ui::FilingProfileEditor& editor() { return view->editor(); }
    QLineEdit* field(const char* name) { return child<QLineEdit>(editor(), name); }
    QComboBox* picker(const char* name) { return child<QComboBox>(editor(), name); }
    QCheckBox* box(const char* name) { return child<QCheckBox>(editor(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(editor(), name); }
    // The toggle is found by the folder's last path component, so the folders a test watches need
    // different names. The same folder has one toggle among the contexts and another among the
    // destinations.
    QCheckBox* context(const LibraryRoot& root) {
        return folderToggle(editor(), "contextFolders", root.url.lastPathComponent());
    }
    QCheckBox* destination(const LibraryRoot& root) {
        return folderToggle(editor(), "destinations", root.url.lastPathComponent());
    }

    // Provider, the inbox as context, the archive as destination.
    void fillValid(const std::string& provider = "Stadtwerke") {
        type(field("provider"), provider);
        context(inbox)->setChecked(true);
        destination(archive)->setChecked(true);
    }

    // Presses the save button and lets the save run to its end.
    void save() {
        click(button("save"));
        finishOperations();
        // A little more event time after the operation has ended, so the editor can react to the
        // finished save, for instance by emptying itself, before the test looks at it.
        runEventsFor(20ms);
    }

    // Placeholders until SetUp puts the watched folders here.
    LibraryRoot inbox{UUID(), FileURL(), LibraryRootRole::inbox, true, false};
    LibraryRoot archive{UUID(), FileURL(), LibraryRootRole::archive, true, false};
    std::unique_ptr<ui::FilingProfilesView> view;
};

TEST_F(ProfileEditorTest, SavingIsAllowedOnlyWhenEveryRuleHolds) {
    // One departure from a valid form, and whether the form may still be saved after it.
    struct Row {
        const char* what;
        std::function<void(ProfileEditorTest&)> change;
        bool canSave;
    };
    const Row rows[] = {
        {"everything given", [](ProfileEditorTest&) {}, true},
        {"a provider of blanks", [](ProfileEditorTest& t) { type(t.field("provider"), " \u00A0\u3000\t\u2028"); },
         false},
        {"no context folder", [](ProfileEditorTest& t) { t.context(t.inbox)->setChecked(false); }, false},
        {"no destination", [](ProfileEditorTest& t) { t.destination(t.archive)->setChecked(false); }, false},
        {"a move with a context folder that allows changes",
         [](ProfileEditorTest& t) { t.picker("original")->setCurrentIndex(1); }, true},
        {"a move without a context folder that allows changes",
         [](ProfileEditorTest& t) {
             // The archive is ticked before the inbox is unticked, so a context folder is chosen
             // throughout. The refusal then comes from the move alone, as the archive forbids
             // changes, and not from the rule that a context folder is needed.
             t.picker("original")->setCurrentIndex(1);
             t.context(t.archive)->setChecked(true);
             t.context(t.inbox)->setChecked(false);
         },
         false},
        {"automation with both anchors",
         [](ProfileEditorTest& t) {
             // The anchors are typed before the toggle is set, because the toggle can be reached
             // only while both are filled.
             type(t.field("providerMatch"), "Stadtwerke");
             type(t.field("recipientMatch"), "Erika Mustermann");
             t.box("automation")->setChecked(true);
         },
         true},
        {"automation whose recipient anchor was cleared",
         [](ProfileEditorTest& t) {
             type(t.field("providerMatch"), "Stadtwerke");
             type(t.field("recipientMatch"), "Erika Mustermann");
             t.box("automation")->setChecked(true);
             // An ideographic space counts as blank, so this clears the anchor although the field
             // is not empty. It has to follow the toggle, to reach the state of automation on with
             // an anchor gone.
             type(t.field("recipientMatch"), "\u3000");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts each row from an empty editor, so a move or an anchor from the row before cannot
        // decide this one.
        editor().reset();
        fillValid();
        row.change(*this);
        // The rule and the button are checked separately: the button could lag behind a right
        // answer.
        EXPECT_EQ(editor().canSave(), row.canSave);
        EXPECT_EQ(button("save")->isEnabled(), row.canSave);
    }
    // Cleared anchors leave the automation toggle on, but out of reach.
    EXPECT_TRUE(box("automation")->isChecked());
    EXPECT_FALSE(box("automation")->isEnabled());
}

TEST_F(ProfileEditorTest, TheProviderIsStoredAsTypedAndABlankAnchorAsAbsent) {
    // The provider keeps the blanks around it. The anchor, typed into both match fields, is stored
    // as absent when it is nothing but blanks; otherwise it is stored untrimmed, so " Erika" with
    // a no-break space behind it keeps both.
    struct Row {
        const char* provider;
        const char* anchor;
        std::optional<std::string> stored;
    };
    const Row rows[] = {
        {" Stadtwerke ", " ", std::nullopt},
        {"Stadtwerke\t", "\u00A0", std::nullopt},
        {"\u3000Stadtwerke", "\u2028", std::nullopt},
        {"Stadtwerke", "\u3000\t\u00A0", std::nullopt},
        {"Stadtwerke", " Erika\u00A0", " Erika\u00A0"},
        {"Stadtwerke", "\tErika Mustermann\u3000", "\tErika Mustermann\u3000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.provider + std::string(" / anchor ") + row.anchor);
        fillValid(row.provider);
        type(field("providerMatch"), row.anchor);
        type(field("recipientMatch"), row.anchor);
        // Read before the save: a draft that was saved leaves an emptied editor with a new draft
        // id, and the stored profile could no longer be found through it.
        const UUID id = editor().state().draftID;
        save();
        const FilingProfile stored = storedProfile(id);
        EXPECT_EQ(stored.providerLabel, row.provider);
        EXPECT_EQ(stored.providerMatch, row.stored);
        EXPECT_EQ(stored.recipientMatch, row.stored);
    }
}

TEST_F(ProfileEditorTest, OnlyAKeptFileNameSurvivesLoadingAndEveryOtherNamingSavesTheInvoiceDate) {
    // The naming a profile comes with, the one its save writes, and the picker's text in between.
    // Only a list of exactly the kept file name counts as keeping it; with the invoice date beside
    // it, even in second place, the date wins, and so it does for an empty list.
    struct Row {
        std::vector<FilingNamingOption> loaded;
        FilingNamingOption saved;
        const char* shown;
    };
    const Row rows[] = {
        {{FilingNamingOption::providerLabel}, FilingNamingOption::invoiceDate, texts::kNamingDate},
        {{FilingNamingOption::preserveFilename, FilingNamingOption::invoiceDate}, FilingNamingOption::invoiceDate,
         texts::kNamingDate},
        {{}, FilingNamingOption::invoiceDate, texts::kNamingDate},
        {{FilingNamingOption::preserveFilename}, FilingNamingOption::preserveFilename, texts::kNamingKeep},
    };
    for (const Row& row : rows) {
        FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
        // Changed only in this copy. The store still has the profile as storeProfile wrote it,
        // until the save puts the editor's version there under the same id.
        profile.namingOptions = row.loaded;
        editor().beginEditing(profile, false);
        SCOPED_TRACE(row.shown);
        // Checked before the save: the choice is already made when the profile is loaded.
        EXPECT_EQ(picker("naming")->currentText(), QString::fromUtf8(row.shown));
        save();
        EXPECT_EQ(storedProfile(profile.id).namingOptions, std::vector<FilingNamingOption>{row.saved});
    }
}

TEST_F(ProfileEditorTest, AMoveIntoOneDestinationSavesNoCompressionButKeepsTheTogglesPosition) {
    // Watched while the editor is already showing; it gets a toggle among the destinations there,
    // which the second round uses.
    const LibraryRoot second = watch("Steuer", LibraryRootRole::archive);
    for (const bool twoDestinations : {false, true}) {
        SCOPED_TRACE(twoDestinations ? "two destinations" : "one destination");
        fillValid();
        // Set before the move is chosen, because the move into a single destination then disables
        // the toggle. It stays checked but has no effect: the profile is stored without
        // compression.
        box("compression")->setChecked(true);
        picker("original")->setCurrentIndex(1);
        EXPECT_TRUE(box("compression")->isChecked());
        EXPECT_FALSE(box("compression")->isEnabled());
        // isVisibleTo() asks whether the note would show if the editor did, so the answer does not
        // depend on the windows around the editor.
        EXPECT_TRUE(child<QLabel>(editor(), "singleTargetNote")->isVisibleTo(&editor()));
        EXPECT_TRUE(child<QLabel>(editor(), "moveNote")->isVisibleTo(&editor()));
        if (twoDestinations) {
            // With a second destination the toggle is within reach again, still checked from
            // before, and the save now stores compression without another click.
            destination(second)->setChecked(true);
            EXPECT_TRUE(box("compression")->isEnabled());
            EXPECT_FALSE(child<QLabel>(editor(), "singleTargetNote")->isVisibleTo(&editor()));
        }
        const UUID id = editor().state().draftID;
        save();
        const FilingProfile stored = storedProfile(id);
        EXPECT_EQ(stored.sourceRetentionMode, FilingSourceRetentionMode::moveAfterCopies);
        // The toggle was on in both rounds; only the number of destinations decides what is
        // stored.
        EXPECT_EQ(stored.compressionOptIn, twoDestinations);
        EXPECT_EQ(stored.approvedDestinations.size(), twoDestinations ? 2u : 1u);
    }
}

TEST_F(ProfileEditorTest, EverySaveGivesFreshDestinationIdsAndDropsAFolderThatIsGone) {
    const UUID removedFolder = UUID::random();
    FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
    // A destination whose folder id belongs to no watched folder. The same id is added to the
    // contexts below, and the two fare differently: the save drops the destination and keeps the
    // context id.
    profile.approvedDestinations.emplace_back(UUID::random(), removedFolder, FileURL::fromPath(disk / "Weg", true));
    profile.contextRootIDs.push_back(removedFolder);
    // The id of the archive's entry, the only one storeProfile made. It is kept to show that the
    // save does not reuse it.
    const UUID earlier = profile.approvedDestinations.front().id;

    editor().beginEditing(profile, false);
    // The folder that is gone never allows moving, even beside one that
    // forbids changes.
    context(inbox)->setChecked(false);
    context(archive)->setChecked(true);
    EXPECT_FALSE(editor().state().canMove(coordinator.roots()));
    EXPECT_FALSE(picker("original")->isEnabled());
    // Undoes the change made for the check on moving, so the save has three contexts: the inbox,
    // the archive and the id without a folder.
    context(inbox)->setChecked(true);

    // Two calls on an unchanged state give different ids, as the list is built anew each time.
    // Compare destinations by their folder id, not by their own id.
    const std::vector<FilingDestination> first = editor().state().destinations(coordinator.roots());
    const std::vector<FilingDestination> second = editor().state().destinations(coordinator.roots());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].id, second[0].id);
    save();
    const FilingProfile stored = storedProfile(profile.id);
    ASSERT_EQ(stored.approvedDestinations.size(), 1u);
    EXPECT_NE(stored.approvedDestinations[0].id, earlier);
    EXPECT_EQ(stored.approvedDestinations[0].rootID, archive.id);
    // Compared as sets, since the order of the contexts is not part of the rule.
    EXPECT_EQ(std::set<UUID>(stored.contextRootIDs.begin(), stored.contextRootIDs.end()),
              (std::set<UUID>{inbox.id, archive.id, removedFolder}));
}

TEST_F(ProfileEditorTest, TheDerivedValuesFollowTheWatchedFoldersLive) {
    fillValid();
    // Moving is possible here only because the inbox, the one context folder, allows changes.
    picker("original")->setCurrentIndex(1);
    ASSERT_TRUE(editor().canSave());
    // The inbox stops allowing changes elsewhere: moving is no longer possible.
    LibraryRoot changed = stored(inbox.id);
    changed.allowsMutations = false;
    library.store->saveRoot(changed);
    reload();
    // No field of the form was touched: the answer changes because it is worked out from the
    // folders as they are now.
    EXPECT_FALSE(editor().canSave());
    EXPECT_FALSE(picker("original")->isEnabled());
    EXPECT_FALSE(button("save")->isEnabled());
    // The destination folder goes away: no destination is left.
    library.store->removeRoot(archive.id);
    reload();
    EXPECT_TRUE(editor().state().destinations(coordinator.roots()).empty());
    // The archive's toggle is gone and the inbox's is left.
    EXPECT_EQ(editor().findChild<QWidget*>(QStringLiteral("destinations"))->findChildren<QCheckBox*>().size(), 1);
}

TEST_F(ProfileEditorTest, ANewProfileOrADraftSavedLeavesAnEmptyEditorAndEditingReplacesTheSameProfile) {
    fillValid("Stadtwerke");
    // Taken before the save, because the id goes with the draft. The rest of the test finds the
    // first profile by it.
    const UUID firstID = editor().state().draftID;
    save();
    EXPECT_EQ(editor().state().provider, "");
    EXPECT_FALSE(editor().state().editingID);
    // A new id for the next draft; with the old one, saving "Telekom" would replace "Stadtwerke"
    // and leave one profile instead of two.
    EXPECT_NE(editor().state().draftID, firstID);
    EXPECT_TRUE(field("provider")->text().isEmpty());

    fillValid("Telekom");
    save();
    EXPECT_EQ(storedProfiles().size(), 2u);

    // Editing the first stores it under its id again.
    editor().beginEditing(storedProfile(firstID), false);
    EXPECT_EQ(button("save")->text(), QString::fromUtf8(texts::kSaveEdited));
    EXPECT_EQ(child<QLabel>(editor(), "editorTitle")->text(), QString::fromUtf8(texts::kEditTitle));
    type(field("provider"), "Stadtwerke Nord");
    save();
    // Still two: the edited profile went back under its own id.
    EXPECT_EQ(storedProfiles().size(), 2u);
    EXPECT_EQ(storedProfile(firstID).providerLabel, "Stadtwerke Nord");

    // A draft is stored as a new profile under its own id, then the editor is empty.
    FilingProfile draft = storedProfile(firstID);
    // A new id makes the copy a profile of its own. Passing true to beginEditing loads it as a
    // draft, so the button offers to save a new profile, and the count goes from two to three.
    draft.id = UUID::random();
    draft.providerLabel = "Entwurf";
    editor().beginEditing(draft, true);
    EXPECT_EQ(button("save")->text(), QString::fromUtf8(texts::kSaveNew));
    save();
    EXPECT_EQ(storedProfiles().size(), 3u);
    EXPECT_EQ(storedProfile(draft.id).providerLabel, "Entwurf");
    EXPECT_NE(editor().state().draftID, draft.id);
}

TEST_F(ProfileEditorTest, CancelShowsOnlyWhileEditingAndEmptiesTheEditor) {
    EXPECT_FALSE(button("cancel")->isVisibleTo(&editor()));
    const FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
    // A draft does not count as editing, so there is nothing to cancel; only a profile loaded with
    // false brings the button out.
    editor().beginEditing(profile, true);
    EXPECT_FALSE(button("cancel")->isVisibleTo(&editor()));
    editor().beginEditing(profile, false);
    EXPECT_TRUE(button("cancel")->isVisibleTo(&editor()));
    click(button("cancel"));
    EXPECT_FALSE(editor().state().editingID);
    EXPECT_EQ(editor().state().provider, "");
    EXPECT_FALSE(button("cancel")->isVisibleTo(&editor()));
    // Cancelling empties the form and leaves the stored profile alone.
    EXPECT_EQ(storedProfile(profile.id).providerLabel, "Stadtwerke");
}

TEST_F(ProfileEditorTest, ASaveRefusedWhileARetryHoldsTheCoordinatorChangesNoField) {
    std::filesystem::create_directories(disk / "Eingang");
    support::testing::writeFile(disk / "Eingang/wartet.pdf", "%PDF-1.4\n%%EOF\n");
    auto item = makeItem(LibraryItemState::waiting, inbox.id, std::nullopt, disk / "Eingang/wartet.pdf");
    // The stamp of the file just written, so the waiting item agrees with the disk and the
    // coordinator accepts a retry of it.
    item.stamp = InboxInventory::current(FileURL::fromPath(disk / "Eingang/wartet.pdf")).stamp;
    library.store->saveItem(item);
    reload();
    ASSERT_TRUE(coordinator.canRetry(coordinator.items()[0]));

    FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
    editor().beginEditing(profile, false);
    type(field("provider"), " Stadtwerke Nord ");
    type(field("recipientMatch"), "Erika");
    // A copy, not a reference: the state is compared with itself later, and a reference would
    // follow any change the refused save made.
    const ui::FilingProfileEditorState before = editor().state();

    // A real retry holds the coordinator for its two-second wait.
    QCoro::Task<> retry = coordinator.retry(coordinator.items()[0]);
    ASSERT_TRUE(coordinator.busy());
    click(button("save"));
    drainPostedEvents();
    runEventsFor(50ms);
    // Still busy after the click and its events, so the whole attempt to save fell within the
    // retry and met a held coordinator.
    ASSERT_TRUE(coordinator.busy());
    // Lets the retry end before the comparison. A save that had only been put off would run by now
    // and show up in the store.
    finishOperations();
    const ui::FilingProfileEditorState& after = editor().state();
    EXPECT_EQ(after.editingID, before.editingID);
    EXPECT_EQ(after.draftID, before.draftID);
    EXPECT_EQ(after.provider, before.provider);
    EXPECT_EQ(after.recipientMatch, before.recipientMatch);
    EXPECT_EQ(after.selectedContexts, before.selectedContexts);
    EXPECT_EQ(after.selectedRootDestinations, before.selectedRootDestinations);
    EXPECT_EQ(field("provider")->text(), QStringLiteral(" Stadtwerke Nord "));
    EXPECT_EQ(storedProfile(profile.id).providerLabel, "Stadtwerke");
}

TEST_F(ProfileEditorTest, AStoredContextOutsideTheTwoChoicesLoadsUnchangedAndIsSavedAgain) {
    FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {archive});
    // A label that is neither of the picker's two choices. The picker shows this as no selection,
    // index -1, and a save in that state writes the loaded label back instead of a blank one or
    // the first choice.
    profile.contextLabel = "Verein";
    editor().beginEditing(profile, false);
    EXPECT_EQ(picker("context")->currentIndex(), -1);
    save();
    EXPECT_EQ(storedProfile(profile.id).contextLabel, "Verein");

    editor().beginEditing(storedProfile(profile.id), false);
    // An actual choice replaces the unknown label, and the store then has the picker's second
    // entry.
    picker("context")->setCurrentIndex(1);
    save();
    EXPECT_EQ(storedProfile(profile.id).contextLabel, "Gesch\u00E4ftlich");
}

// ---- The folder chooser

TEST_F(ProfileEditorTest, TheFolderChooserAddsEachRealFolderOnceAndNothingElse) {
    std::filesystem::create_directories(disk / "Ziele/Strom");
    // The link makes one folder reachable by two paths, Verweis/Strom and Ziele/Strom.
    std::filesystem::create_directory_symlink(disk / "Ziele", disk / "Verweis");
    const FileURL real = FileURL::fromPath(disk / "Ziele/Strom", true);

    // Answers are queued in advance and used up one for each choice. The first adds the folder;
    // the next two name it again, by its real path and with a dot in the path and the directory
    // flag off; the last is a cancelled panel.
    panel.answer(FileURL::fromPath(disk / "Verweis/Strom", true));  // through a link
    panel.answer(real);
    panel.answer(FileURL::fromPath(disk / "Ziele/./Strom", false));  // the same folder again
    panel.answer(std::nullopt);  // cancelled
    for (int choice = 0; choice < 4; ++choice) editor().chooseDestinationFolder();
    EXPECT_TRUE(panel.answeredAll());
    ASSERT_EQ(editor().state().selectedFolders.size(), 1u);
    // The folder was added through the link, yet the path that is kept is the real one. That is
    // what lets the later answers be recognised as the same folder.
    EXPECT_EQ(editor().state().selectedFolders[0].path(), real.path());
    // The panel is the plain one: no confirm label of its own.
    for (const ui::FolderPanel& opened : panel.opened()) EXPECT_TRUE(opened.confirmLabel.isEmpty());
    const auto rows = editor().findChildren<QLabel*>(QStringLiteral("chosenFolder"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->text(), QString::fromStdString(real.path()));
}

TEST_F(ProfileEditorTest, RemoveTakesOutEveryEntryOfThatFolder) {
    std::filesystem::create_directories(disk / "Ziele/Strom");
    std::filesystem::create_directories(disk / "Ziele/Gas");
    FilingProfile profile = storeProfile("Stadtwerke", {inbox}, {});
    // Strom is entered twice, with and without the directory flag, around Gas. Loading keeps all
    // three entries: the check for duplicates belongs to the chooser, not to a stored profile.
    for (const auto& [path, directory] : {std::pair{"Ziele/Strom", true}, std::pair{"Ziele/Gas", true},
                                          std::pair{"Ziele/Strom", false}})
        profile.approvedDestinations.emplace_back(UUID::random(), std::nullopt,
                                                  FileURL::fromPath(disk / path, directory));
    editor().beginEditing(profile, false);
    ASSERT_EQ(editor().state().selectedFolders.size(), 3u);
    const auto removes = editor().findChild<QWidget*>(QStringLiteral("destinations"))
                             ->findChildren<QPushButton*>(QString(), Qt::FindChildrenRecursively);
    QPushButton* first = nullptr;
    // The remove buttons are told by their text, as the section may contain other buttons. The
    // first one belongs to the first entry, Strom.
    for (QPushButton* each : removes)
        if (each->text() == QString::fromUtf8(texts::kRemove)) {
            first = each;
            break;
        }
    ASSERT_NE(first, nullptr);
    click(first);
    drainPostedEvents();
    // One click took out two entries, the first and the third, because they have the same path;
    // removing only the clicked row would leave two.
    ASSERT_EQ(editor().state().selectedFolders.size(), 1u);
    EXPECT_EQ(editor().state().selectedFolders[0].path(), disk / "Ziele/Gas");
}

}  // namespace
}  // namespace vaderuzuze::testing
