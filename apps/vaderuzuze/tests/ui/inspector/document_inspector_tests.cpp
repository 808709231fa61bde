// The inspector sheet, offscreen: what it shows of the model, which of its
// controls work when, the keyboard, plain text for names and paths, its
// words, and that closing it stops nothing that runs.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document_inspector_fixture.hpp"

namespace vaderuzuze {
namespace {

using document_workflow::DocumentRecord;
using support::FileURL;
using testing::entries;
namespace fs = std::filesystem;

// Works the sheet through its own buttons, field and keys and compares what it shows with the
// model, the scripted engine, the folder panel and the desktop recorder. A test usually presents
// the sheet, acts on it, waits until the model has settled and then reads the labels. Where the
// running state matters, a gate in the engine script holds the compression until the test opens
// it. The last test gives up its own hold on the model to show who keeps it alive.
class DocumentInspectorTest : public testing::DocumentInspectorTest {};

TEST_F(DocumentInspectorTest, ItOpensOnTheFileWithTheGroupCollapsedAndNothingToSave) {
    present();
    EXPECT_EQ(sheet->size(), QSize(804, 496)) << "two fixed frames and the padding";
    EXPECT_EQ(label("fileName")->text(), QStringLiteral("Rechnung.pdf"));
    EXPECT_FALSE(group()->expanded());
    // isVisibleTo asks whether the content would show along with the sheet, so the answer depends
    // on the group's state and not on the window's.
    EXPECT_FALSE(group()->content()->isVisibleTo(sheet));
    EXPECT_EQ(field()->text(), QStringLiteral("Rechnung.pdf"));
    EXPECT_FALSE(button("save")->isEnabled());
    EXPECT_FALSE(button("useTitle")->isEnabled()) << "the window's record has no title";
    EXPECT_FALSE(part("duplicates")->isVisibleTo(sheet));
    EXPECT_EQ(label("status")->text(), ui::WorkspaceModel::initialStatus());
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(preview()->url(), source);
    EXPECT_EQ(preview()->size(), QSize(300, 420));
}

TEST_F(DocumentInspectorTest, WhileBusyOnlyTheGroupsControlsRestAndSavingWaitsForAPreparedCopy) {
    present();
    groupHeader()->click();
    ASSERT_TRUE(group()->expanded());
    // The gate has to be in the script before the click. Once it is reached the engine has started
    // and cannot finish, so the checks below do not race with it.
    script->compressionGate = std::make_shared<testing::Gate>();
    button("prepare")->click();
    ASSERT_TRUE(testing::runEventsUntil([this] { return script->compressionGate->reached(); }, std::chrono::seconds(10)));
    // "save" rests for two reasons here, the running work and the lack of a prepared copy; the
    // others were stopped by the work or, like "useTitle", had nothing to offer before.
    for (QWidget* resting : std::vector<QWidget*>{field(), button("useTitle"), button("prepare"), button("save")})
        EXPECT_FALSE(resting->isEnabled()) << resting->objectName().toStdString();
    for (QWidget* usable : std::vector<QWidget*>{groupHeader(), button("done"), button("reveal")})
        EXPECT_TRUE(usable->isEnabled()) << usable->objectName().toStdString();
    EXPECT_EQ(label("status")->text(), QStringLiteral("Komprimierung und Validierung laufen…"));
    // Closed and opened again, so the group is open for the rest of the test.
    groupHeader()->click();
    EXPECT_FALSE(group()->expanded()) << "the header still opens and closes the group";
    groupHeader()->click();

    script->compressionGate->open();
    ASSERT_TRUE(settled(*model));
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_TRUE(button("save")->isEnabled());
    EXPECT_TRUE(label("status")->text().startsWith(QStringLiteral("Geprüfte Kopie: ")));
    // Announcing a selection change makes the prepared copy unusable for saving, even though the
    // file selected is the same.
    model->selectionChanged();
    EXPECT_FALSE(button("save")->isEnabled());
}

TEST_F(DocumentInspectorTest, TheButtonsReachTheModelAndTheDesktop) {
    present();
    groupHeader()->click();
    button("reveal")->click();
    EXPECT_EQ(desktop->revealed, std::vector<FileURL>{source});

    // With everything selected the typing replaces "Rechnung.pdf" instead of being added to it.
    field()->selectAll();
    QTest::keyClicks(field(), QStringLiteral("Strom 03-2024"));
    EXPECT_EQ(model->proposedName(), "Strom 03-2024");

    prepared(*model);
    // The answer is queued before the click, because the save asks the panel for its folder.
    panel.answer(FileURL::fromPath(destination, true));
    button("save")->click();
    ASSERT_TRUE(settled(*model));
    // The name was typed without an extension: "Strom 03-2024" is saved as "Strom 03-2024.pdf".
    EXPECT_TRUE(fs::exists(destination + "/Strom 03-2024.pdf")) << model->status().toStdString();
    EXPECT_EQ(panel.opened().size(), 1u);
}

TEST_F(DocumentInspectorTest, ThePDFTitleIsOfferedOnlyWhenThereIsOne) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        bool offered;
    };
    // A missing title and an empty one are separate cases in the record and have to look the same
    // in the sheet.
    for (const Case& test : {Case{"no title", std::nullopt, false}, Case{"an empty title", "", false},
                             Case{"a title", "Stadtwerke: Rechnung 03/2024", true}}) {
        SCOPED_TRACE(test.name);
        present(windowModel(test.title));
        QPushButton* useTitle = button("useTitle");
        EXPECT_EQ(useTitle->isEnabled(), test.offered);
        groupHeader()->click();
        // click() does nothing on a disabled button, so in the first two cases the name stays
        // "Rechnung.pdf".
        useTitle->click();
        // The title holds "/", which no file name can, so the expected name comes from the same
        // conversion and not from the raw title.
        const std::string expected =
            test.offered ? document_workflow::DocumentScan::filename(*test.title) : std::string("Rechnung.pdf");
        EXPECT_EQ(field()->text(), QString::fromStdString(expected));
        EXPECT_EQ(sheet->model()->proposedName(), expected);
        // present() replaces the pointer without closing the sheet before it, so each case removes
        // its own.
        delete sheet.data();
    }
}

TEST_F(DocumentInspectorTest, ByteIdenticalFilesAreCountedOnlyFromTwoOn) {
    const DocumentRecord original = recordOf(source);
    // The copies keep the size and digest of the original and differ in their id, which makes them
    // byte-identical files at three paths.
    DocumentRecord second = original;
    second.id = FileURL::fromPath(inbox + "/Kopie.pdf");
    DocumentRecord third = original;
    third.id = FileURL::fromPath(inbox + "/Noch eine.pdf");
    present();
    EXPECT_FALSE(part("duplicates")->isVisibleTo(sheet));
    // The selected file stands in the middle, so the count cannot depend on its being first. It is
    // counted itself: three records give "3 byte-identische Dateien".
    model->setDocuments({second, original, third});
    ASSERT_TRUE(part("duplicates")->isVisibleTo(sheet));
    EXPECT_EQ(label("duplicatesText")->text(), QStringLiteral("3 byte-identische Dateien"));
    model->setDocuments({original});
    EXPECT_FALSE(part("duplicates")->isVisibleTo(sheet));
}

TEST_F(DocumentInspectorTest, NamesAndPathsShowAsTheyAreNeverAsMarkup) {
    // A file name holds no "/", so the closing tag cannot be written here;
    // an opening one would still turn the rest bold if taken for markup.
    const FileURL marked = FileURL::fromPath(inbox + "/<b>x<b>.pdf");
    // A real copy of the PDF, because this file is prepared and saved further down.
    fs::copy_file(source.path(), marked.path());
    auto shown = std::make_shared<ui::WorkspaceModel>(std::nullopt, ui::WorkspaceModel::JournalWriter{}, services());
    shown->setDocuments({recordOf(marked)});
    shown->setSelection(marked);
    shown->selectionChanged();
    present(shown);
    EXPECT_EQ(label("fileName")->text(), QStringLiteral("<b>x<b>.pdf"));
    // text() returns the raw string even when a label draws it as markup, so the comparison above
    // would not notice; the format decides.
    EXPECT_EQ(label("fileName")->textFormat(), Qt::PlainText);

    // A path may hold a whole element: "<i>Ziel<" and "i>" are two folders.
    const std::string folder = disk / "<i>Ziel</i>";
    // The slash in the closing tag separates two folders, so create_directories is needed to make
    // both levels.
    fs::create_directories(folder);
    prepared(*shown);
    panel.answer(FileURL::fromPath(folder, true));
    shown->save();
    ASSERT_TRUE(settled(*shown));
    EXPECT_EQ(label("status")->text(), QStringLiteral("Kopie gespeichert: ") + QString::fromStdString(folder) +
                                           QStringLiteral("/<b>x<b>.pdf"));
    EXPECT_EQ(label("status")->textFormat(), Qt::PlainText);
}

// What a button shows of its text: "&&" is one "&", a lone "&" marks the
// next letter as a shortcut and is not shown.
QString shownText(const QString& text) {
    QString shown;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // "A && B" becomes "A & B" and "&Fertig" becomes "Fertig". An "&" at the very end has no
        // letter after it and is kept.
        if (text[at] == QLatin1Char('&') && at + 1 < text.size()) ++at;
        shown += text[at];
    }
    return shown;
}

// Every word of the sheet, written out code point by code point.
TEST_F(DocumentInspectorTest, EveryTextIsTheDesignsWordForWord) {
    // The same record twice, so that the duplicates line has a text to compare.
    model->setDocuments({recordOf(source), recordOf(source)});
    present();
    struct Shown {
        const char* part;
        QString text;
        const char* expected;
    };
    // The texts are read while the table is built, with the group still collapsed: a hidden widget
    // keeps its text.
    const std::vector<Shown> shown = {
        {"title", label("title")->text(), "Dokument pr\u00fcfen"},
        {"window title", sheet->windowTitle(), "Dokument pr\u00fcfen"},
        {"done", shownText(button("done")->text()), "Fertig"},
        {"reveal", shownText(button("reveal")->text()), "Im Dateimanager zeigen"},
        {"group", shownText(groupHeader()->text()), "Kopie & Komprimierung"},
        {"field", field()->placeholderText(), "Dateiname f\u00fcr Kopie"},
        {"useTitle", shownText(button("useTitle")->text()), "PDF-Titel \u00fcbernehmen"},
        {"prepare", shownText(button("prepare")->text()), "Komprimierung pr\u00fcfen"},
        {"save", shownText(button("save")->text()), "Kopie speichern\u2026"},
        {"caption", label("previewCaption")->text(), "Die Vorschau zeigt das Original."},
        {"duplicates", label("duplicatesText")->text(), "2 byte-identische Dateien"},
        {"status", label("status")->text(), "Bereit. Es werden ausschlie\u00dflich ausgew\u00e4hlte Ordner gelesen."},
    };
    for (const Shown& text : shown) EXPECT_EQ(text.text.toStdString(), std::string(text.expected)) << text.part;

    // The model's sentences as the status line shows them.
    script->compressionGate = std::make_shared<testing::Gate>();
    model->prepare();
    ASSERT_TRUE(testing::runEventsUntil([this] { return script->compressionGate->reached(); }, std::chrono::seconds(10)));
    EXPECT_EQ(label("status")->text().toStdString(), "Komprimierung und Validierung laufen\u2026");
    // The selection moves away while the engine is held at the gate, so its result arrives for a
    // file no longer selected and the model asks for a new check.
    model->setSelection(FileURL::fromPath("/anderswo.pdf"));
    script->compressionGate->open();
    ASSERT_TRUE(settled(*model));
    EXPECT_EQ(model->status().toStdString(), "Auswahl ge\u00e4ndert. Bitte erneut pr\u00fcfen.");
    model->setSelection(source);
    // Without this the two prepares that follow would still run through the old gate.
    script->compressionGate.reset();
    script->engine = testing::Engine::keptOriginal;
    // Two diagnostics, to show how they are joined: "a" and "b" become "a · b" after the sentence
    // on the kept original.
    script->diagnostics = {"a", "b"};
    prepared(*model);
    EXPECT_EQ(label("status")->text().toStdString(), "Original wird beibehalten. a \u00b7 b");
    // The diagnostics are still in the script, but the sentence for a smaller copy does not show
    // them.
    script->engine = testing::Engine::smaller;
    prepared(*model);
    // The size is read from the result, because the length of the scripted copy is not fixed in
    // this test.
    const std::string size = ui::WorkspaceModel::fileSizeText(model->prepared()->sizeBytes()).toStdString();
    EXPECT_EQ(label("status")->text().toStdString(),
              "Gepr\u00fcfte Kopie: " + size + ". Vorschau oben zeigt das Original.");
    panel.answer(FileURL::fromPath(inbox, true));
    model->save();
    ASSERT_TRUE(settled(*model));
    // rfind with position 0 tests the beginning only. The reason in the middle of the sentence is
    // left open, its start and end are not.
    EXPECT_EQ(label("status")->text().toStdString().rfind("Speichern nicht abgeschlossen: ", 0), 0u);
    EXPECT_TRUE(label("status")->text().endsWith(QString::fromUtf8(". Bitte Zielordner pr\u00fcfen.")));
    ASSERT_FALSE(panel.opened().empty());
    EXPECT_EQ(panel.opened().back().confirmLabel.toStdString(), "Zielordner w\u00e4hlen");
}

TEST_F(DocumentInspectorTest, TheKeyboardAloneWalksOpensAndCloses) {
    // The model has a title, so "useTitle" is enabled and takes its place in the Tab order.
    present(windowModel("Rechnung 42"));
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    button("done")->setFocus();
    std::vector<QString> walked;
    // Each step notes the focused widget before pressing Tab, so two steps record "done" and
    // "reveal" and leave the focus on the header.
    for (int step = 0; step < 2; ++step) {
        walked.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), groupHeader());
    QTest::keyClick(groupHeader(), Qt::Key_Space);
    EXPECT_TRUE(group()->expanded()) << "Space opens the group";
    // The group is open now, so the walk continues inside it: header, field, title button and
    // prepare button. The entry after the loop catches the return to "done", which makes seven
    // names in all.
    for (int step = 0; step < 4; ++step) {
        walked.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    walked.push_back(QApplication::focusWidget()->objectName());
    // "Kopie speichern…" is skipped while nothing is prepared.
    const std::vector<QString> expected = {QStringLiteral("done"),     QStringLiteral("reveal"),
                                           QStringLiteral("disclosureHeader"), QStringLiteral("copyName"),
                                           QStringLiteral("useTitle"), QStringLiteral("prepare"),
                                           QStringLiteral("done")};
    EXPECT_EQ(walked, expected);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The sheet may be deleted by a posted event, so the events are drained before the pointer is
    // checked.
    testing::drainPostedEvents();
    EXPECT_TRUE(sheet.isNull()) << "Escape closes the sheet like Fertig";
}

// Closing the sheet cancels nothing: the running operation keeps the model
// until it ends, and its outcome lands there even with nobody else left.
TEST_F(DocumentInspectorTest, ClosingTheSheetLetsAPrepareAndASaveFinish) {
    QObject listener;
    // Weak, so that the test can watch the model without keeping it alive itself.
    std::weak_ptr<ui::WorkspaceModel> held = model;
    std::vector<QString> finalStatuses;
    // What the work folder held when the prepare ended: the model, and its
    // folder with it, goes right after.
    std::vector<std::string> writtenAtTheEnd;
    // Runs when work starts and when it ends; the busy check lets only the end through. `held` is
    // captured by copy, because the variable is pointed at the second model later on.
    QObject::connect(model.get(), &ui::WorkspaceModel::busyChanged, &listener, [&, held] {
        auto alive = held.lock();
        if (!alive || alive->busy()) return;
        finalStatuses.push_back(alive->status());
        if (alive->prepared()) writtenAtTheEnd = entries(alive->prepared()->fileURL().deletingLastPathComponent().path());
    });

    present();
    script->compressionGate = std::make_shared<testing::Gate>();
    groupHeader()->click();
    button("prepare")->click();
    ASSERT_TRUE(testing::runEventsUntil([this] { return script->compressionGate->reached(); }, std::chrono::seconds(10)));
    // Gives up the fixture's share, and "done" then takes away the sheet's. If the model still
    // lives after that, the running prepare is what holds it.
    model.reset();
    button("done")->click();
    testing::drainPostedEvents();
    ASSERT_TRUE(sheet.isNull());
    ASSERT_FALSE(held.expired()) << "the running prepare holds the model";
    script->compressionGate->open();
    ASSERT_TRUE(testing::runEventsUntil([&finalStatuses] { return !finalStatuses.empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(finalStatuses.back().startsWith(QStringLiteral("Geprüfte Kopie: "))) << finalStatuses.back().toStdString();
    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    // Exactly one file, so the prepare left nothing else beside its copy.
    ASSERT_EQ(writtenAtTheEnd.size(), 1u);
    EXPECT_TRUE(writtenAtTheEnd[0].ends_with("-compressed.pdf"));
    // A wait and not a plain check, since the last busyChanged is sent while the model is still
    // alive and the operation lets go of it afterwards.
    ASSERT_TRUE(testing::runEventsUntil([&held] { return held.expired(); }, std::chrono::seconds(10)))
        << "the model goes with the last holder";
    EXPECT_FALSE(std::filesystem::exists(made[0].outputDirectory.path())) << "and takes its work folder along";

    // A save whose sheet closes before the copy is back still shows it.
    model = windowModel();
    // Prepared and settled before the sheet opens, so that "save" can be clicked at once.
    prepared(*model);
    present();
    groupHeader()->click();
    panel.answer(FileURL::fromPath(destination, true));
    button("save")->click();
    // There is no gate in this half. The check makes sure that the save is still running when the
    // model and the sheet are let go.
    EXPECT_TRUE(model->busy());
    held = model;
    model.reset();
    button("done")->click();
    // Nobody is left to ask for a status, so the desktop recorder tells when the save is done: it
    // is asked to reveal the new copy.
    ASSERT_TRUE(testing::runEventsUntil([this] { return !desktop->revealed.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(desktop->revealed, std::vector<FileURL>{FileURL::fromPath(destination + "/Rechnung.pdf")});
    EXPECT_TRUE(sheet.isNull());
    // The finished save must not keep the model either, just as the prepare did not.
    ASSERT_TRUE(testing::runEventsUntil([&held] { return held.expired(); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vaderuzuze
