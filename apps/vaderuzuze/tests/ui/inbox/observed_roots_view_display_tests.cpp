// What the watched-folder screen shows: always the coordinator's published
// folders and notes, never a copy of its own.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "roots_screen_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "ui/inbox/observed_roots_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_library::LibraryRootSchedule;
using testing::choose;
using testing::labelTexts;
using testing::optionsOf;
using testing::part;
using testing::rowOf;
using testing::rowsOf;

// Checks what the watched-folder screen displays for a given stored state. Tests put folders into
// the library or notes into the coordinator, let the state be published, and then read the widgets
// by object name. The screen is built before any folder exists, so every row seen here arrived
// through an update and not through the constructor. Rows are reused when a folder's data changes
// and rebuilt when the set of folders changes, which decides how long a row pointer may be kept.
class ObservedRootsViewDisplayTest : public testing::RootsScreenTest {
protected:
    int addInboxRuns = 0;
    // The callback counts through the fixture, so the counter is declared ahead of the view that
    // uses it.
    ui::ObservedRootsView view{coordinator, [this] { ++addInboxRuns; }, panel.chooser()};

    // Visibility is asked relative to the view, so this works although the view itself is never
    // shown on screen.
    bool placeholderShown() {
        return view.findChild<QLabel*>(QStringLiteral("placeholderTitle"))->isVisibleTo(&view);
    }
};

TEST_F(ObservedRootsViewDisplayTest, WithoutFoldersOnlyThePlaceholderShowsAndItsButtonAddsAnInbox) {
    EXPECT_TRUE(placeholderShown());
    EXPECT_TRUE(rowsOf(view).isEmpty());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("placeholderTitle"))->text(),
              QStringLiteral("Noch keine überwachten Ordner"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("placeholderDescription"))->text(),
              QStringLiteral("Füge einen Eingangsordner hinzu, damit neue PDFs dort lokal geprüft werden "
                             "können."));
    auto* add = view.findChild<QPushButton*>(QStringLiteral("addInbox"));
    EXPECT_EQ(add->text(), QStringLiteral("Eingangsordner hinzufügen…"));

    // The button must run the action given to the constructor exactly once and leave the screen's
    // own panel alone.
    add->click();
    EXPECT_EQ(addInboxRuns, 1);
    EXPECT_TRUE(panel.opened().empty());  // the window's chooser, not the screen's

    const LibraryRoot root = watch("Eingang", LibraryRootRole::inbox);
    // The first folder replaces the placeholder with a row, without any call on the view itself.
    EXPECT_FALSE(placeholderShown());
    ASSERT_EQ(rowsOf(view).size(), 1);
    EXPECT_TRUE(rowOf(view, root.id)->isVisibleTo(&view));

    // The folder is removed behind the screen's back, directly in the store. After the reload the
    // screen must follow, which shows that it takes its rows from the published state and not from
    // its own clicks.
    library.store->removeRoot(root.id);
    reload();
    EXPECT_TRUE(placeholderShown());
    EXPECT_TRUE(rowsOf(view).isEmpty());
}

TEST_F(ObservedRootsViewDisplayTest, InboxAndArchiveRowsShowOnlyTheControlsOfTheirRole) {
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox);
    // The archive also gets a priority of 1, which its row must not show, since the priority
    // belongs to inboxes.
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive, [](LibraryRoot& root) {
        root.archivePlausibilityEnabled = true;
        root.schedule = LibraryRootSchedule(1, 3600);
    });

    // The library's order, by path.
    const auto rows = rowsOf(view);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->id(), archive.id);
    EXPECT_EQ(rows[1]->id(), inbox.id);

    const QString permissionNote =
        QStringLiteral("Ohne diese Freigabe bleibt die Quelle erhalten. Bestätigte Arbeitskopien sind möglich.");
    const QString archiveNote =
        QStringLiteral("Standardmäßig wird nur der Bestand erfasst. Diese Option liest lokal verfügbare PDFs "
                       "und sammelt Hinweise getrennt unter Archivhinweise.");
    const QString consentNote = QStringLiteral(
        "Verwendet ausschließlich deinen vorhandenen ChatGPT-Plan. Neue Eingänge werden bevorzugt; der "
        "anfängliche Bestand wird nicht automatisch zur KI geschickt. Bis zu drei Analyseversuche pro Tag "
        "für die gesamte App; keine API-Abrechnung. Ohne Freigabe bleiben Dokumentinhalte lokal.");

    ui::ObservedRootRow* inboxRow = rowOf(view, inbox.id);
    EXPECT_EQ(part<QLabel>(inboxRow, "name")->text(), QStringLiteral("Eingang"));
    EXPECT_EQ(part<QLabel>(inboxRow, "role")->text(), QStringLiteral("Eingang · live"));
    EXPECT_EQ(part<QLabel>(inboxRow, "path")->text(), QString::fromStdString(disk / "Eingang"));
    EXPECT_EQ(optionsOf(part<QComboBox>(inboxRow, "inboxPriority")),
              QStringList({QStringLiteral("Hoch"), QStringLiteral("Normal"), QStringLiteral("Niedrig")}));
    // The note about keeping the source belongs to inbox rows; the archive row is checked below
    // for not having it.
    EXPECT_TRUE(labelTexts(inboxRow).contains(permissionNote));
    EXPECT_TRUE(labelTexts(inboxRow).contains(QStringLiteral("Priorität")));
    EXPECT_FALSE(labelTexts(inboxRow).contains(archiveNote));
    // A control of the other role must not exist at all. A hidden one would be found here and fail
    // the check.
    EXPECT_EQ(part<QCheckBox>(inboxRow, "archivePlausibilityEnabled"), nullptr);
    EXPECT_EQ(part<QComboBox>(inboxRow, "archiveInterval"), nullptr);

    ui::ObservedRootRow* archiveRow = rowOf(view, archive.id);
    EXPECT_EQ(part<QLabel>(archiveRow, "role")->text(), QStringLiteral("Archiv · Intervall"));
    EXPECT_EQ(part<QCheckBox>(archiveRow, "archivePlausibilityEnabled")->text(),
              QStringLiteral("Archiv auf unklare Dateinamen prüfen"));
    EXPECT_TRUE(part<QCheckBox>(archiveRow, "archivePlausibilityEnabled")->isChecked());
    // The comparison covers the order of the options as well as their texts.
    EXPECT_EQ(optionsOf(part<QComboBox>(archiveRow, "archiveInterval")),
              QStringList({QStringLiteral("Nur beim Start und manuell"), QStringLiteral("Alle 15 Minuten"),
                           QStringLiteral("Stündlich"), QStringLiteral("Täglich")}));
    EXPECT_TRUE(labelTexts(archiveRow).contains(archiveNote));
    EXPECT_TRUE(labelTexts(archiveRow).contains(QStringLiteral("Bestand abgleichen")));
    EXPECT_FALSE(labelTexts(archiveRow).contains(permissionNote));
    // The mirror of the inbox checks above: the priority picker is missing from an archive row.
    EXPECT_EQ(part<QComboBox>(archiveRow, "inboxPriority"), nullptr);

    // These controls are common to both roles. The trace adds the row's name to a failure, because
    // the loop would otherwise not tell which row it was.
    for (ui::ObservedRootRow* row : {inboxRow, archiveRow}) {
        SCOPED_TRACE(part<QLabel>(row, "name")->text().toStdString());
        EXPECT_EQ(part<QCheckBox>(row, "enabled")->text(), QStringLiteral("Aktiv"));
        EXPECT_TRUE(part<QCheckBox>(row, "enabled")->isChecked());
        EXPECT_EQ(part<QCheckBox>(row, "allowsMutations")->text(),
                  QStringLiteral("Umbenennen und Verschieben nach Freigabe erlauben"));
        // Permission to rename and move is off for both folders, as neither was set up with it.
        EXPECT_FALSE(part<QCheckBox>(row, "allowsMutations")->isChecked());
        EXPECT_EQ(part<QCheckBox>(row, "cloudAnalysisConsent")->text(),
                  QStringLiteral("Dokumenttext dieses Ordners zur KI-Analyse freigeben"));
        EXPECT_TRUE(labelTexts(row).contains(consentNote));
        EXPECT_EQ(part<QToolButton>(row, "exclusions")->text(), QStringLiteral("Ausgeschlossene Unterordner (0)"));
        // The button exists inside the closed group, so its visibility is tested and not its
        // presence.
        EXPECT_FALSE(part<QPushButton>(row, "excludeSubfolder")->isVisibleTo(row));  // closed at first
        EXPECT_EQ(part<QPushButton>(row, "stopWatching")->text(), QStringLiteral("Beobachtung entfernen"));
        EXPECT_EQ(part<QPushButton>(row, "stopWatching")->toolTip(), QStringLiteral("Dateien bleiben unverändert."));
    }
}

// The same schedule goes to an inbox and an archive in each round, because each role shows only
// one half of it: the inbox its priority, the archive its interval.
TEST_F(ObservedRootsViewDisplayTest, PickersShowTheStoredScheduleAndNothingForAValueWithoutOption) {
    struct Case {
        std::int64_t priority;
        std::optional<double> interval;
        const char* priorityShown;
        const char* intervalShown;
    };
    // The last entry has no matching option in either picker. Priority 7 and 120 seconds must
    // leave both empty; showing the nearest option would claim a setting that is not stored.
    const Case cases[] = {
        {-1, std::nullopt, "Hoch", "Nur beim Start und manuell"},
        {0, 900, "Normal", "Alle 15 Minuten"},
        {1, 3600, "Niedrig", "Stündlich"},
        {0, 86400, "Normal", "Täglich"},
        {7, 120, "", ""},
    };
    int number = 0;
    for (const Case& test : cases) {
        // Folders from earlier rounds stay watched, so a running number keeps the names apart, as
        // in "Ordner1-Eingang" and "Ordner1-Archiv".
        const std::string name = "Ordner" + std::to_string(++number);
        SCOPED_TRACE(name);
        auto schedule = [&test](LibraryRoot& root) { root.schedule = LibraryRootSchedule(test.priority, test.interval); };
        const LibraryRoot inbox = watch(name + "-Eingang", LibraryRootRole::inbox, schedule);
        const LibraryRoot archive = watch(name + "-Archiv", LibraryRootRole::archive, schedule);
        EXPECT_EQ(part<QComboBox>(rowOf(view, inbox.id), "inboxPriority")->currentText(),
                  QString::fromUtf8(test.priorityShown));
        EXPECT_EQ(part<QComboBox>(rowOf(view, archive.id), "archiveInterval")->currentText(),
                  QString::fromUtf8(test.intervalShown));
    }
}

// The order of precedence is paused, then note, then the default text. The third case decides it:
// the folder has a note but is switched off, so "Pausiert" wins.
TEST_F(ObservedRootsViewDisplayTest, StatusLineShowsPausedOverAnyNoteThenTheNoteThenNotYetChecked) {
    struct Case {
        bool enabled;
        std::optional<std::string> note;
        const char* shown;
    };
    const Case cases[] = {
        {true, std::nullopt, "Noch nicht geprüft"},
        {true, "3 PDFs · 1 Hinweise", "3 PDFs · 1 Hinweise"},
        {false, "3 PDFs · 1 Hinweise", "Pausiert"},
        {false, std::nullopt, "Pausiert"},
    };
    int number = 0;
    for (const Case& test : cases) {
        const std::string name = "Ordner" + std::to_string(++number);
        SCOPED_TRACE(name);
        const LibraryRoot root =
            watch(name, LibraryRootRole::inbox, [&test](LibraryRoot& folder) { folder.enabled = test.enabled; });
        // The note is attached by folder id, so it can be set only once the folder is watched.
        // Cases without a note skip the call and keep the initial state.
        if (test.note) access.setRootNote(root.id, *test.note);
        EXPECT_EQ(part<QLabel>(rowOf(view, root.id), "status")->text(), QString::fromUtf8(test.shown));
        // The checkbox is compared too, so the status line and the switch cannot tell different
        // stories about the same folder.
        EXPECT_EQ(part<QCheckBox>(rowOf(view, root.id), "enabled")->isChecked(), test.enabled);
    }
}

TEST_F(ObservedRootsViewDisplayTest, NamesPathsAndNotesAreShownAsPlainText) {
    // Folder names cannot hold "/", so the markup stays unclosed.
    const std::string markup = "<b>Fett &amp; Co";
    const LibraryRoot root = watch(markup, LibraryRootRole::inbox, [this](LibraryRoot& folder) {
        // The excluded folder also carries markup in its name, so the path in the exclusion line
        // is covered as well.
        std::filesystem::create_directories(disk / "<b>Fett &amp; Co/<i>Alt");
        folder.excludedPaths = {support::FileURL::fromPath(disk / "<b>Fett &amp; Co/<i>Alt", true)};
    });
    // Notes are put through the same test with a complete link, which a label could otherwise
    // render as clickable.
    access.setRootNote(root.id, "<a href=\"x\">Nicht verfügbar</a>");

    ui::ObservedRootRow* row = rowOf(view, root.id);
    struct Shown {
        QLabel* label;
        QString text;
    };
    // The exclusion line can be looked up although its group is still closed, because the search
    // by name does not depend on visibility.
    const Shown shown[] = {
        {part<QLabel>(row, "name"), QStringLiteral("<b>Fett &amp; Co")},
        {part<QLabel>(row, "path"), QString::fromStdString(disk / markup)},
        {part<QLabel>(row, "status"), QStringLiteral("<a href=\"x\">Nicht verfügbar</a>")},
        {part<QLabel>(row, "exclusionPath"), QString::fromStdString(disk / "<b>Fett &amp; Co/<i>Alt")},
    };
    for (const Shown& each : shown) {
        SCOPED_TRACE(each.text.toStdString());
        // Stops before the pointer is used, in case a label was not found.
        ASSERT_NE(each.label, nullptr);
        // Both checks are needed. A label returns the text it was given even when it renders it as
        // markup, so the text alone would not reveal a rich-text label; the format must be set to
        // plain explicitly.
        EXPECT_EQ(each.label->textFormat(), Qt::PlainText);
        EXPECT_EQ(each.label->text(), each.text);
    }
}

TEST_F(ObservedRootsViewDisplayTest, RowsFollowThePublishedStateAndKeepTheirOpenGroups) {
    const LibraryRoot first = watch("Eingang", LibraryRootRole::inbox);
    // Kept on purpose: the comparison after the reload shows whether the row is still the same
    // widget.
    ui::ObservedRootRow* row = rowOf(view, first.id);
    part<QToolButton>(row, "exclusions")->click();
    EXPECT_TRUE(part<QPushButton>(row, "excludeSubfolder")->isVisibleTo(row));

    // A scan's note or a stored change updates the row in place.
    access.setRootNote(first.id, "2 PDFs");
    // The changed record is built in place from the first one and written directly to the store,
    // so no control of the row takes part in the change.
    library.store->saveRoot([&first] {
        LibraryRoot changed = first;
        changed.allowsMutations = true;
        changed.excludedPaths = {changed.url.appendingPathComponent("Alt", true)};
        return changed;
    }());
    reload();
    // The same pointer means the row was updated and not replaced, so an open group survives
    // without being restored.
    ASSERT_EQ(rowOf(view, first.id), row);
    EXPECT_EQ(part<QLabel>(row, "status")->text(), QStringLiteral("2 PDFs"));
    EXPECT_TRUE(part<QCheckBox>(row, "allowsMutations")->isChecked());
    EXPECT_EQ(part<QToolButton>(row, "exclusions")->text(), QStringLiteral("Ausgeschlossene Unterordner (1)"));

    // A new folder rebuilds the list; the open group stays open.
    const LibraryRoot second = watch("Archiv", LibraryRootRole::archive);
    // The row has to be looked up again, since adding a folder replaced the widgets and the
    // earlier pointer must no longer be used.
    ui::ObservedRootRow* rebuilt = rowOf(view, first.id);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(part<QPushButton>(rebuilt, "excludeSubfolder")->isVisibleTo(rebuilt));
    // Only the group that was open before the rebuild is open after it; the new folder's group
    // starts closed.
    EXPECT_FALSE(part<QPushButton>(rowOf(view, second.id), "excludeSubfolder")->isVisibleTo(rowOf(view, second.id)));
}

}  // namespace
}  // namespace vaderuzuze
