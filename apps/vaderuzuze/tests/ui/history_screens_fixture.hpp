#pragma once
// The two history screens over a real coordinator and library. Filing
// operations come from the coordinator's own filing on real files where
// that is cheap; the rest (a step failure with a given text, a blocked
// operation, one left running by a crash) from the filing engine or its
// journal in the library, never from SQL.
#include <QAbstractButton>
#include <QString>
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_services_recorder.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "event_loop.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_proposal.hpp"
#include "filing/filing_fixture.hpp"
#include "fits_the_width.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_view.hpp"

namespace vaderuzuze::testing {

// Holds a worker at a point until the test lets it go.
class Latch {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        reachedChanged_.notify_all();
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::condition_variable reachedChanged_;
    bool open_ = false;
    bool reached_ = false;
};

class HistoryScreensTest : public FilingTest {
protected:
    using UUID = support::UUID;
    using FileURL = support::FileURL;

    static constexpr const char* kName = "2024-03-05 - Hetzner.pdf";

    // A copy into A and the move into B, filed by the coordinator.
    LibraryItem fileCompleted(const std::string& source = "a.pdf", const std::string& variant = "R0012345") {
        const LibraryItem item = storeItem(source, invoicePDF(variant));
        EXPECT_TRUE(file(item, nameFor(variant), {folderA, folderB}, false)) << coordinator.status();
        return *stored(item.id);
    }
    static std::string nameFor(const std::string& variant) {
        return variant == "R0012345" ? kName : "2024-03-05 - " + variant + ".pdf";
    }

    // A copy into A whose folder vanished after the intent was saved: a
    // failed operation that left nothing behind.
    LibraryItem fileFailed(const std::string& source = "f.pdf") {
        const LibraryItem item = storeItem(source, invoicePDF("F-" + source));
        coordinator.setFilingStepHook([this](FilingStepPoint point) {
            if (point == FilingStepPoint::intentSaved) std::filesystem::remove_all(folderA);
        });
        EXPECT_FALSE(file(item, kName, {folderA}, true));
        coordinator.setFilingStepHook({});
        std::filesystem::create_directories(folderA);
        return *stored(item.id);
    }

    // An operation in `state` with one copy step in `stepState` carrying
    // `stepFailure`, journalled through the library's filing journal.
    UUID journalled(document_filing::FilingOperationState state, document_filing::FilingStepState stepState,
                    std::optional<std::string> stepFailure, const std::string& source = "j.pdf") {
        document_library::DocumentLibraryFilingJournal journal(*library.store);
        const UUID id = UUID::random();
        const FileURL sourceURL = FileURL::fromPath(inbox + "/" + source);
        document_filing::FilingOperation operation(id, sourceURL, "00", 1, document_filing::FilingOperationState::pending,
                                                   std::nullopt);
        journal.append(operation);
        journal.append(document_filing::FilingStep(UUID::random(), id, 0, document_filing::FilingStepKind::copy,
                                                   sourceURL, FileURL::fromPath(folderA + "/" + source), "00",
                                                   stepState, std::move(stepFailure)));
        operation.state = state;
        operation.failure = "raw engine text";
        journal.update(operation);
        return id;
    }

    // The engine files a copy into A and the move into B and dies after
    // publishing the copy, as a killed process would; no reload ran since.
    UUID fileInterrupted(const std::string& source = "k.pdf") {
        const std::string path = inbox + "/" + source;
        support::testing::writeFile(path, invoicePDF("K-" + source));
        document_filing::DocumentFiler filer(
            std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
        filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
            if (point.kind == document_filing::FilingCrashPoint::Kind::afterPublished)
                throw document_filing::FilingInjectedCrash();
        };
        const document_filing::FilingPlan plan(UUID::random(), FileURL::fromPath(path),
                                               {FileURL::fromPath(folderA + "/" + source)},
                                               FileURL::fromPath(folderB + "/" + source));
        filer.execute(plan);
        return plan.id();
    }

    // Folders 50 to 110 characters deep under an archive folder of 100.
    std::vector<std::string> deepFolders() const {
        const std::string archive = library.folder / ("Archiv/" + kFolderWithoutBlanks);
        std::vector<std::string> folders;
        for (const char* name : {"Nebenkosten_Heizung_Wasser_M\u00FCllabfuhr_Stra\u00DFenreinigung_Geb\u00E4udeversicherung_2024",
                                 "Steuerunterlagen_Einkommensteuererkl\u00E4rung_Belege_\u00C4rzte_\u00DCbersicht_"
                                 "Handwerkerleistungen",
                                 "Zweitschrift_Originalbelege_Aufbewahrungspflicht_zehn_Jahre_\u00DCbergabe_an_die_"
                                 "Steuerberatung"}) {
            folders.push_back(archive + "/" + name);
            std::filesystem::create_directories(folders.back());
        }
        return folders;
    }

    // A name of 160 characters without a blank.
    static std::string longName(const char* prefix) {
        const std::string name = prefix + kNameWithoutBlanks;
        EXPECT_EQ(QString::fromStdString(name).size(), 160) << name;
        return name;
    }

    // A document of that name filed into the three deep folders (copies into the first two, the
    // original moved into the third), then an undo refused because the
    // inbox folder was made anew meanwhile.
    LibraryItem fileDeepAndRefused() {
        const std::string name = longName("Kopie2_");
        const LibraryItem item = storeItem(name);
        EXPECT_TRUE(file(item, name, deepFolders(), false)) << coordinator.status();
        std::filesystem::rename(inbox, inbox + " alt");
        std::filesystem::create_directory(inbox);
        QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
        EXPECT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ")) << coordinator.status();
        reload();
        return *stored(item.id);
    }

    // One waiting to be filed into the three deep folders the same way.
    LibraryItem proposeDeep() {
        const std::string name = longName("Kopie3_");
        LibraryItem item = storeItem(name);
        item.proposedName = name;
        std::vector<support::FileURL> destinations;
        for (const std::string& folder : deepFolders()) destinations.push_back(folderURL(folder));
        item.filingProposal = document_library::LibraryFilingProposal(destinations, false, false);
        library.store->saveItem(item);
        reload();
        return *stored(item.id);
    }

    // Renames of inbox files through the library's journal, as one operation.
    UUID renameAll(const std::vector<std::string>& names) {
        const UUID operation = UUID::random();
        std::vector<file_renaming::RenameProposal> proposals;
        for (const auto& name : names) {
            support::testing::writeFile(inbox + "/" + name, "%PDF-1.4 " + name);
            proposals.emplace_back(FileURL::fromPath(inbox + "/" + name), "neu-" + name, true, "Vorschlag");
        }
        for (const auto& result : file_renaming::RenameExecutor::apply(proposals, &library.store->journal(), operation))
            EXPECT_TRUE(result.didSucceed()) << result.errorMessage.value_or("");
        return operation;
    }

    // A rename journalled before there were operation ids.
    file_renaming::RenameJournalEntry legacyRename(const std::string& name, double at) {
        file_renaming::RenameJournalEntry made;
        made.id = UUID::random();
        made.sourceURL = FileURL::fromPath(inbox + "/" + name);
        made.destinationURL = FileURL::fromPath(inbox + "/alt-" + name);
        made.fingerprint = {1, "00", "1:2"};
        made.state = file_renaming::RenameJournalState::completed;
        made.completedAt = support::Date{at};
        library.store->journal().append(made);
        return made;
    }

    std::string operationState(const UUID& id) const {
        return library.sql("SELECT state FROM filing_operations WHERE id = '" + id.text() + "'");
    }

    // Lets every operation a screen started run to its end, and the loads
    // after it. A history sheet reads on a thread of its own, and the
    // history screen loads on the inbox worker without making the
    // coordinator busy; a busy machine may start either late: their reads
    // are waited for, not given a time.
    void settle() {
        drainPostedEvents();
        ASSERT_TRUE(runEventsUntil([this] { return !coordinator.busy(); }, std::chrono::seconds(20)));
        runEventsFor(std::chrono::milliseconds(50));
        drainPostedEvents();
        ASSERT_TRUE(runEventsUntil([] { return !historyReading(); }, std::chrono::seconds(20)));
        drainPostedEvents();
    }
    // The history screen of `window`, once it shows an operation's
    // detail; none where it shows none in time.
    template <typename Window>
    ui::OperationHistoryDetail* showOperationHistory(Window& window) {
        window.setCategory(QStringLiteral("history"));
        settle();
        const auto detail = [&window] { return window.template findChild<ui::OperationHistoryDetail*>(); };
        if (!runEventsUntil([&detail] { return detail() != nullptr; }, std::chrono::seconds(20))) return nullptr;
        return detail();
    }
    static bool historyReading() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* sheet = qobject_cast<ui::FilingHistoryView*>(widget); sheet && sheet->reading()) return true;
            if (auto* screen = qobject_cast<ui::OperationHistoryView*>(widget); screen && screen->loading())
                return true;
        }
        return false;
    }

    template <typename Widget = QWidget>
    static Widget* named(QWidget& root, const char* name) {
        return root.findChild<Widget*>(QString::fromLatin1(name));
    }

    // Every text the widgets show: labels, buttons, tool tips.
    static std::vector<QString> shownTexts(QWidget& root) {
        std::vector<QString> texts;
        for (QLabel* label : root.findChildren<QLabel*>())
            if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts.push_back(label->text());
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&root)) texts.push_back(button->text());
        for (QWidget* widget : root.findChildren<QWidget*>())
            if (!widget->toolTip().isEmpty() && widget->isVisibleTo(&root)) texts.push_back(widget->toolTip());
        return texts;
    }
    static bool shows(QWidget& root, const QString& text) {
        for (const QString& shown : shownTexts(root))
            if (shown.contains(text)) return true;
        return false;
    }

    DesktopServicesRecorder* desktop = new DesktopServicesRecorder;
    std::shared_ptr<ui::DesktopServices> desktopServices{desktop};
};

}  // namespace vaderuzuze::testing
