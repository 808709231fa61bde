// Every German text of the profile panel, its editor and the exact-copies
// screen is one of the designed texts, byte for byte, and every designed
// text is shown in some state; data (names, paths, revisions) shows as plain
// text, literally, whatever it holds.
#include <QAbstractButton>
#include <QSet>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "profiles_screen_fixture.hpp"
#include "support_testing/files.hpp"
#include "ui/widgets/literal_text.hpp"

namespace vaderuzuze::testing {
namespace {

using namespace std::chrono_literals;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::FileURL;
using support::UUID;

const QStringList kDesigned = {
    // The editor
    QStringLiteral("Best\u00E4tigtes Filing-Profil"),
    QStringLiteral("Profil bearbeiten"),
    QStringLiteral("Anbieter"),
    QStringLiteral("Kontext"),
    QStringLiteral("Privat"),
    QStringLiteral("Gesch\u00E4ftlich"),
    QStringLiteral("Best\u00E4tigter Anbietertext im Dokument"),
    QStringLiteral("Eindeutiger Rechnungsempf\u00E4nger (f\u00FCr Automatik erforderlich)"),
    QStringLiteral("Empf\u00E4nger-Anker"),
    QStringLiteral("Nur im Rechnungsempf\u00E4nger-Block"),
    QStringLiteral("Explizit im gesamten Dokument"),
    QStringLiteral("Die zweite Option ist nur f\u00FCr einen ausdr\u00FCcklich best\u00E4tigten Empf\u00E4nger ohne "
                   "Rechnungsempf\u00E4nger-\u00DCberschrift gedacht."),
    QStringLiteral("G\u00FCltig f\u00FCr Ordner"),
    QStringLiteral("Freigegebene Ziele"),
    QStringLiteral("Entfernen"),
    QStringLiteral("Zielordner ausw\u00E4hlen\u2026"),
    QStringLiteral("Namensregel"),
    QStringLiteral("Rechnungsdatum"),
    QStringLiteral("Bestehenden Dateinamen erhalten"),
    QStringLiteral("Original"),
    QStringLiteral("Am bisherigen Ort behalten"),
    QStringLiteral("Nach Kopien in letztes Ziel verschieben"),
    QStringLiteral("Die Arbeitskopien werden zuerst angelegt. Das Original wird danach nur bei erlaubter "
                   "Quell\u00E4nderung verschoben."),
    QStringLiteral("Kompression f\u00FCr diesen Kontext vorschlagen"),
    QStringLiteral("Beim Verschieben in nur ein Ziel bleibt das Original bytegleich; Kompression ist daf\u00FCr nicht "
                   "verf\u00FCgbar."),
    QStringLiteral("Automatisierung ausdr\u00FCcklich aktivieren"),
    QStringLiteral("Die Automatisierung ist nur f\u00FCr vollst\u00E4ndige, eindeutig erkannte Rechnungen mit diesem "
                   "Profil zul\u00E4ssig."),
    QStringLiteral("Abbrechen"),
    QStringLiteral("Profil speichern"),
    QStringLiteral("\u00C4nderungen speichern"),
    // The panel
    QStringLiteral("Profile"),
    QStringLiteral("Noch keine best\u00E4tigten Profile."),
    QStringLiteral("Automatisierung aktiv"),
    QStringLiteral("Nur Review"),
    QStringLiteral("Bearbeiten"),
    QStringLiteral("Automatisierung deaktivieren"),
    QStringLiteral("Automatisierung aktivieren"),
    QStringLiteral("Profil entfernen"),
    QStringLiteral("Exakte Kopien"),
    QStringLiteral("Konkrete Kopie-Paare pr\u00FCfen und best\u00E4tigen"),
    QStringLiteral("Zur\u00FCck"),
    // The exact copies
    QStringLiteral("Aktualisieren"),
    QStringLiteral("Aktuell pr\u00FCfbare exakte Kopien"),
    QStringLiteral("Dateien werden lokal verglichen\u2026"),
    QStringLiteral("Keine zwei aktuell lesbaren Dateien mit gleichem Inhalt gefunden."),
    QStringLiteral("Ausgew\u00E4hltes Paar best\u00E4tigen"),
    QStringLiteral("Best\u00E4tigte konkrete Paare"),
    QStringLiteral("Noch keine konkreten Kopie-Paare best\u00E4tigt."),
};

// Shown as the data they come from.
const QSet<QString> kDataNames = {QStringLiteral("profileName"), QStringLiteral("profileSummary"),
                                  QStringLiteral("chosenFolder"), QStringLiteral("groupHeading"),
                                  QStringLiteral("groupRevision")};

// Walks from the widget up through all its parents, so a label deep inside a "pair" or under one
// of the named widgets counts as data as well. Whatever sits in such a subtree is exempt from the
// designed list, so giving a container one of these names exempts its fixed texts too.
bool isData(const QWidget* widget) {
    for (const QWidget* each = widget; each; each = each->parentWidget()) {
        if (kDataNames.contains(each->objectName()) || each->objectName() == QStringLiteral("pair")) return true;
        // Folder toggles and tick boxes name folders and files.
        if (qobject_cast<const QCheckBox*>(each) && each->property("data").toBool()) return true;
    }
    return false;
}

class ProfilesTextsTest : public ProfilesScreenTest {
protected:
    void SetUp() override {
        gate.setCoordinator(&coordinator);
        // `watch` applies the lambda before it saves the root and returns the stored copy, so
        // `inbox` already carries the changed flag.
        inbox = watch(kOddFolder, LibraryRootRole::inbox, [](LibraryRoot& root) { root.allowsMutations = true; });
        archive = watch("Archiv", LibraryRootRole::archive);
    }

    // Every text the widgets under `top` carry, data left out.
    static QSet<QString> shownTexts(const QWidget& top, const QStringList& dataTexts) {
        // A set, because only the presence of a text matters: the same caption on several rows
        // counts once.
        QSet<QString> shown;
        auto keep = [&](const QWidget* widget, const QString& text) {
            // Besides widgets known as data by name or property, this drops exact matches with
            // `dataTexts`, for data in widgets that carry no such mark.
            if (text.isEmpty() || isData(widget) || dataTexts.contains(text)) return;
            shown.insert(text);
        };
        // `findChildren` searches all depths and does not ask for visibility, so texts held by
        // hidden widgets are collected as well.
        for (const QLabel* label : top.findChildren<QLabel*>()) keep(label, label->text());
        for (const QAbstractButton* button : top.findChildren<QAbstractButton*>()) keep(button, button->text());
        // Goes through the items one by one, since a closed picker displays just its current
        // option while the others must be designed texts too.
        for (const QComboBox* picker : top.findChildren<QComboBox*>())
            for (int index = 0; index < picker->count(); ++index) keep(picker, picker->itemText(index));
        return shown;
    }

    // Holds three things a widget could interpret: a tag, an ampersand that button texts take as a
    // shortcut mark, and U+202E, which reverses the display of what follows, so "fdp.exe" reads as
    // "exe.pdf". The tag stays unclosed because the slash of a closing tag would split the name
    // into two path components.
    static inline const std::string kOddFolder = "<b>Ordner&Co\u202Efdp.exe";
    static inline const std::string kOddProvider = "<img src=x>Stadtwerke\u202Etxt.exe";
    // Placeholders with empty addresses until `SetUp` assigns the roots that `watch` returns.
    LibraryRoot inbox{UUID(), FileURL(), LibraryRootRole::inbox, true, false};
    LibraryRoot archive{UUID(), FileURL(), LibraryRootRole::archive, true, false};
};

TEST_F(ProfilesTextsTest, EveryTextIsADesignedOneAndEveryDesignedOneIsShown) {
    // Not const, as the move setting is changed on this copy further down. The second profile is
    // stored without the last argument, because the list has texts for both active automation and
    // review only.
    FilingProfile automated = storeProfile(kOddProvider, {inbox}, {archive}, true);
    storeProfile("Telekom", {inbox}, {archive});
    std::filesystem::create_directories(disk / "Ziele");
    for (const char* name : {"eins.pdf", "zwei.pdf"}) {
        const FileURL url = FileURL::fromPath(disk / (kOddFolder + "/" + name));
        // Both files get the same bytes, which makes them exact copies. The file must exist before
        // the next statement, which takes its current stamp for the stored item.
        support::testing::writeFile(url.path(), "%PDF-1.4 gleich");
        library.store->saveItem(LibraryItem(UUID::random(), inbox.id, url, InboxInventory::current(url).stamp,
                                            std::nullopt, name, std::nullopt, "", LibraryItemState::review));
    }
    reload();
    auto view = showPanel();
    // The folder name is listed twice because labels and buttons can carry it differently: as it
    // is, or with its ampersand protected as "&&" so that a button shows it literally.
    const QStringList data = {QString::fromStdString(kOddFolder),
                              ui::withoutShortcutMarks(QString::fromStdString(kOddFolder)),
                              QStringLiteral("Archiv")};
    QSet<QString> shown;
    // A new profile, then an edited one that moves, then the exact copies.
    shown += shownTexts(*view, data);
    // Changes the local copy only. The editor receives it directly, so the move texts appear
    // without the profile being saved again.
    automated.sourceRetentionMode = FilingSourceRetentionMode::moveAfterCopies;
    view->editor().beginEditing(automated, false);
    // The answer has to be queued before the folder is chosen, since the scripted panel cancels
    // when it has none left.
    panel.answer(FileURL::fromPath(disk / "Ziele", true));
    view->editor().chooseDestinationFolder();
    shown += shownTexts(*view, data);
    library.store->removeFilingProfile(automated.id);
    // The stored profiles are read again after the first removal, so index 0 is now the remaining
    // "Telekom" profile. With both gone, the panel reaches its empty state.
    library.store->removeFilingProfile(storedProfiles()[0].id);
    reload();
    shown += shownTexts(*view, data);
    view->showExactCopies();
    // The comparison of the files finishes through the event loop, so the page is read only once
    // loading has ended, with ten seconds as the limit.
    ASSERT_TRUE(runEventsUntil([&] { return !view->exactCopies()->loading(); }, 10s));
    shown += shownTexts(*view, data);

    // One expectation per text, so a failure names each undesigned text, and the next loop each
    // designed one that never appeared.
    for (const QString& text : shown) EXPECT_TRUE(kDesigned.contains(text)) << text.toStdString();
    for (const QString& text : kDesigned) EXPECT_TRUE(shown.contains(text)) << text.toStdString();
}

TEST_F(ProfilesTextsTest, NamesAndPathsShowLiterally) {
    const FilingProfile profile = storeProfile(kOddProvider, {inbox}, {archive});
    auto view = showPanel();
    const QLabel* name = child<QLabel>(*view, "profileName");
    // The format needs its own check: `text()` returns the raw string even when a label renders it
    // as rich text, and a label's default format guesses from the tags.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QString::fromStdString(kOddProvider + " \u00B7 Privat"));
    // The folder toggles: the name as it is, its ampersand no shortcut mark.
    QCheckBox* toggle = folderToggle(view->editor(), "contextFolders",
                                     ui::withoutShortcutMarks(QString::fromStdString(kOddFolder)).toStdString());
    ASSERT_NE(toggle, nullptr);
    // With a single ampersand, "&Co" would turn C into the button's shortcut, and Qt would hide
    // the ampersand.
    EXPECT_TRUE(toggle->shortcut().isEmpty());

    // A chosen folder and the exact copies of files in the odd folder.
    const std::string oddFolder = disk / kOddFolder;
    panel.answer(FileURL::fromPath(oddFolder, true));
    view->editor().chooseDestinationFolder();
    const QLabel* chosen = child<QLabel>(view->editor(), "chosenFolder");
    EXPECT_EQ(chosen->textFormat(), Qt::PlainText);
    // The label holds the plain path with one ampersand, unlike the toggle above.
    EXPECT_EQ(chosen->text(), QString::fromStdString(oddFolder));

    std::vector<FileURL> files;
    for (const char* fileName : {"<i>a.pdf", "b\u202Efdp.pdf"}) {
        const std::string path = oddFolder + "/" + fileName;
        support::testing::writeFile(path, "%PDF-1.4 gleich");
        const FileURL url = FileURL::fromPath(path);
        library.store->saveItem(LibraryItem(UUID::random(), inbox.id, url, InboxInventory::current(url).stamp,
                                            std::nullopt, fileName, std::nullopt, "", LibraryItemState::review));
        // The order matters below, where the pair's lines are expected to name the first file
        // before the second.
        files.push_back(url);
    }
    reload();
    // Confirmed before the page opens, so that there is a pair to list. `waitFor` runs the event
    // loop until the coroutine ends and hands back its result.
    ASSERT_TRUE(QCoro::waitFor(coordinator.confirmExactCopy(files[0], files[1])));
    view->showExactCopies();
    ASSERT_TRUE(runEventsUntil([&] { return !view->exactCopies()->loading(); }, 10s));
    const auto ticks = view->exactCopies()->findChildren<QCheckBox*>();
    ASSERT_EQ(ticks.size(), 2);
    for (const QCheckBox* tick : ticks) {
        // Reverses the doubling on a copy of the text, so "Ordner&&Co" compares as "Ordner&Co"
        // with the path on disk.
        const QString path = tick->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        // Either path is accepted, as the order of the tick boxes is not part of the rule.
        EXPECT_TRUE(path == QString::fromStdString(files[0].path()) || path == QString::fromStdString(files[1].path()))
            << path.toStdString();
        EXPECT_TRUE(tick->shortcut().isEmpty());
    }
    const QWidget* pair = child<QWidget>(*view->exactCopies(), "pair");
    const auto lines = pair->findChildren<QLabel*>();
    // The count guards the indexes used below. All three lines must be plain text, while the
    // wording is checked for the first two: the file names, then the full paths.
    ASSERT_EQ(lines.size(), 3);
    for (const QLabel* line : lines) EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(lines[0]->text(), QString::fromUtf8("<i>a.pdf = b\u202Efdp.pdf"));
    EXPECT_EQ(lines[1]->text(), QString::fromStdString(files[0].path() + " \u2194 " + files[1].path()));
}

}  // namespace
}  // namespace vaderuzuze::testing
