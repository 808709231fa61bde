#pragma once
// The inbox window over a real coordinator and a real library: items are
// written through the store and reach the window by a reload, as after a
// scan. Both panels answer from a script.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coordinator_records.hpp"
#include "desktop_services_recorder.hpp"
#include "document_library/library_item.hpp"
#include "roots_screen_fixture.hpp"
#include "support/date.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/pdf_chooser.hpp"

namespace vaderuzuze::testing {

// Plays the user in front of the PDF panel: each opening takes the next
// answer (nothing left: the user cancels).
class ScriptedPDFPanel {
public:
    void answer(std::vector<support::FileURL> files) { answers_.push_back(std::move(files)); }
    const std::vector<ui::PDFPanel>& opened() const { return opened_; }

    ui::PDFChooser chooser() {
        return [this](QWidget*, const ui::PDFPanel& panel) {
            opened_.push_back(panel);
            std::vector<support::FileURL> next;
            if (!answers_.empty()) {
                next = answers_.front();
                answers_.pop_front();
            }
            return next;
        };
    }

private:
    std::deque<std::vector<support::FileURL>> answers_;
    std::vector<ui::PDFPanel> opened_;
};

class InboxWindowTest : public RootsScreenTest {
protected:
    using LibraryItem = document_library::LibraryItem;
    using LibraryItemState = document_library::LibraryItemState;

    // An item of the folder (or of none) stored as the scan would leave it,
    // its file named `name`; not yet reloaded.
    LibraryItem storeItem(const std::string& name, LibraryItemState state,
                          const std::optional<LibraryRoot>& root = std::nullopt,
                          const std::string& proposedName = {}) {
        const std::string folder = root ? root->url.path() : disk / "lose";
        LibraryItem item = makeItem(state, root ? std::optional(root->id) : std::nullopt, std::nullopt,
                                    folder + "/" + name);
        item.proposedName = proposedName.empty() ? name : proposedName;
        if (state == LibraryItemState::completed) item.operationID = support::UUID::random();
        library.store->saveItem(item);
        return item;
    }

    // One item in every state, one ready item in an archive folder, one
    // completed item not yet seen, one review item of no folder.
    void storeEveryState() {
        inbox = watch("Eingang", LibraryRootRole::inbox);
        archive = watch("Archiv", LibraryRootRole::archive);
        storeItem("wartet.pdf", LibraryItemState::waiting, inbox);
        storeItem("pruefen.pdf", LibraryItemState::review, inbox);
        storeItem("bereit.pdf", LibraryItemState::ready, inbox);
        storeItem("ignoriert.pdf", LibraryItemState::ignored, inbox);
        completed = storeItem("erledigt.pdf", LibraryItemState::completed, inbox);
        archived = storeItem("altbestand.pdf", LibraryItemState::ready, archive);
        storeItem("ohne-ordner.pdf", LibraryItemState::review);
        reload();
    }

    std::vector<std::string> fileNames(const std::vector<LibraryItem>& items) const {
        std::vector<std::string> names;
        for (const auto& item : items) names.push_back(item.sourceURL.lastPathComponent());
        return names;
    }

    // The rows' collaborators: the desktop records what it was asked to
    // open, and the real target check counts its runs.
    ui::InboxRowServices rowServices() {
        ui::InboxRowServices services;
        services.desktop = desktop;
        services.checkTarget = [this](const ui::TargetCheckInput& input) {
            ++targetChecks;
            return ui::standardTargetCheck(input);
        };
        return services;
    }

    // Starts a scan pass over every folder and holds it on the worker once
    // it wrote its first item: the coordinator stays busy and scanning until
    // releaseScan(). A pass still held when a test stops early is released
    // by the fixture, so a failed assertion cannot leave the worker spinning.
    ::testing::AssertionResult holdScan() {
        coordinator.setScanStepHook([this](InboxCoordinator::ScanStep step) {
            if (step != InboxCoordinator::ScanStep::baselineItemWritten || scanHeld_) return;
            scanHeld_ = true;
            while (!scanReleased_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        heldScan_.emplace(coordinator.refresh(support::Date::now(), true));
        if (!runEventsUntil([this] { return scanHeld_.load(); }, std::chrono::seconds(10)))
            return ::testing::AssertionFailure() << "the scan pass wrote no item";
        return ::testing::AssertionSuccess();
    }

    void releaseScan() {
        scanReleased_ = true;
        if (heldScan_) QCoro::waitFor(*heldScan_);
        heldScan_.reset();
        coordinator.setScanStepHook({});
    }

    ~InboxWindowTest() override {
        if (heldScan_) releaseScan();
    }

    ScriptedPDFPanel pdfPanel;
    std::shared_ptr<DesktopServicesRecorder> desktop = std::make_shared<DesktopServicesRecorder>();
    std::atomic<int> targetChecks{0};
    ui::InboxView window{coordinator, panel.chooser(), pdfPanel.chooser(), rowServices()};
    std::optional<LibraryRoot> inbox;
    std::optional<LibraryRoot> archive;
    std::optional<LibraryItem> completed;
    std::optional<LibraryItem> archived;

private:
    std::atomic<bool> scanHeld_{false};
    std::atomic<bool> scanReleased_{false};
    std::optional<QCoro::Task<>> heldScan_;
};

}  // namespace vaderuzuze::testing
