// The update gate's reasons, in their order, over a real coordinator: a
// real scan, a parked decision, an analysis task, sheets in any window and
// open profile panels.
#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis_fakes.hpp"
#include "coordinator/operations/task_handle.hpp"
#include "update_gate_fixture.hpp"

namespace vaderuzuze {
namespace {

using ui::VaderuzuzeUpdates;

// Begins each test with a shown main window and a live coordinator, a state in which the gate has
// nothing to object to. A test then adds causes of its own and reads which one is named first.
class UpdateGateReasons : public testing::UpdateGateTest {
protected:
    void SetUp() override {
        mainWindow.resize(940, 620);
        mainWindow.show();
        gate.setCoordinator(&coordinator);
    }

    // The gate's answer, and the framework's when it asks to proceed: the
    // two must agree.
    std::optional<std::string> reason() {
        // An empty refusal means that the framework may proceed and must match an empty answer
        // from the gate. A disagreement is recorded as a failure, yet the gate's answer is still
        // returned, so the test goes on.
        const auto refusal = fakeUpdater().askToProceed();
        const auto answer = gate.blockReason();
        EXPECT_EQ(refusal ? std::optional(refusal->description()) : std::nullopt, answer);
        return answer;
    }
};

TEST_F(UpdateGateReasons, WithoutALiveCoordinatorTheApplicationIsStillStarting) {
    gate.setCoordinator(nullptr);
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kStarting));

    // A second coordinator over the same store, whose lifetime the test controls; the fixture's
    // own has to outlive the test.
    auto gone = std::make_unique<InboxCoordinator>(library.store, std::nullopt, library.compressionNamespace);
    gate.setCoordinator(gone.get());
    EXPECT_EQ(reason(), std::nullopt);
    gone.reset();
    // The gate does not own its coordinator. It has to notice the destruction by itself, since
    // nobody calls setCoordinator here, and then answer as it did before one was set.
    EXPECT_EQ(gate.coordinator(), nullptr);
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kStarting));
}

TEST_F(UpdateGateReasons, ARealScanComesBeforeAnOpenProfilePanel) {
    gate.insertOpenEditor(support::UUID::random());
    // Both causes hold at the same moment, so the answer shows their order and not merely that a
    // scan is noticed.
    holdRealScan();
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kWorking));
}

// A running analysis holds busy; the gate asks for work before it asks for
// the analysis task.
TEST_F(UpdateGateReasons, WorkComesBeforeAnAnalysisTaskAndAnOpenSheet) {
    // The folder gets its consent to cloud analysis and a consent revision in the same step that
    // stores it, before the item that is to be analysed.
    const auto folder = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) {
        root.cloudAnalysisConsent = true;
        root.cloudConsentRevision = "revision-1";
    });
    const auto item = testing::storeAnalysableInvoice(*library.store, folder, disk / "Eingang/scan 0042.pdf",
                                                      "scan 0042.pdf", 100);
    // The item went straight into the store; the coordinator learns of it only by reading the
    // library again.
    reload();
    auto provider = std::make_shared<testing::FakeAnalysisProvider>();
    // The provider holds still until it is stopped. Otherwise the analysis could end before the
    // gate is asked.
    provider->waitForStop = true;
    coordinator.setAnalysisProviderFactory([provider] { return provider; });
    openSheet(mainWindow);

    coordinator.requestAnalysis(item, false);
    // The flag is read across threads, hence the load. Waiting for it, and not just for the
    // request, means that the provider has really been reached.
    ASSERT_TRUE(testing::runEventsUntil([&] { return provider->waiting.load(); }, std::chrono::seconds(60)));
    // Task, busy flag and open sheet must all be there together; without these two checks the
    // answer below could be right without saying anything about the order.
    ASSERT_TRUE(coordinator.analysisTask());
    ASSERT_TRUE(coordinator.busy());
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kWorking));

    // Stopping only asks for the end. The wait lets the task and the busy flag clear before the
    // fixture is taken down, and the single call shows that the stop started no second attempt.
    coordinator.stop();
    ASSERT_TRUE(testing::runEventsUntil([this] { return !coordinator.analysisTask() && !coordinator.busy(); },
                                        std::chrono::seconds(60)));
    EXPECT_EQ(provider->calls.load(), 1);
}

TEST_F(UpdateGateReasons, AParkedDecisionAloneMeansWork) {
    const support::UUID item = support::UUID::random();
    // The slot is free, so the wait comes back with true and the item now holds it, as a decision
    // does that waits for the user.
    ASSERT_TRUE(QCoro::waitFor(coordinator.waitForDecisionSlot(item)));
    // Not busy, so the refusal that follows can come only from the held slot.
    ASSERT_FALSE(coordinator.busy());
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kWorking));
    coordinator.releaseDecisionSlot(item);
    EXPECT_EQ(reason(), std::nullopt);
}

TEST_F(UpdateGateReasons, AnAnalysisTaskWithoutWorkComesBeforeAnOpenSheet) {
    openSheet(mainWindow);
    // An empty handle is put in directly, because a real analysis would also make the coordinator
    // busy and the gate would then answer with kWorking.
    access.setAnalysisTask(TaskHandle{});
    ASSERT_FALSE(coordinator.busy());
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kAnalysing));
    // The sheet has been open all along; with the task gone, the next reason in the order comes to
    // light.
    access.setAnalysisTask(std::nullopt);
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kSheetOpen));
}

TEST_F(UpdateGateReasons, ASheetInAnyWindowHoldsTheUpdateUntilItCloses) {
    QMainWindow second;
    second.resize(600, 400);
    second.show();
    // The casts give both pointers one type, which the braced list needs to be deduced.
    for (QWidget* window : {static_cast<QWidget*>(&mainWindow), static_cast<QWidget*>(&second)}) {
        SCOPED_TRACE(window == &second ? "second window" : "main window");
        // Another editor panel does not change which reason comes first.
        const support::UUID editor = support::UUID::random();
        gate.insertOpenEditor(editor);
        QDialog* sheet = openSheet(*window);
        // Modal to its own window only, so the sheet in the second window does not block the main
        // window; the gate must find it all the same.
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kSheetOpen));
        sheet->reject();
        // What the closing has posted is delivered before the gate is asked again.
        testing::drainPostedEvents();
        gate.removeOpenEditor(editor);
        EXPECT_EQ(reason(), std::nullopt);
    }
}

TEST_F(UpdateGateReasons, EveryOpenProfilePanelHoldsTheUpdate) {
    const support::UUID first = support::UUID::random();
    const support::UUID second = support::UUID::random();
    gate.insertOpenEditor(first);
    gate.insertOpenEditor(second);
    // Removing one of two panels must leave the other counted: the gate keeps them apart by their
    // IDs, and a plain open-or-closed flag would fail here.
    gate.removeOpenEditor(first);
    EXPECT_EQ(reason(), std::optional<std::string>(VaderuzuzeUpdates::kEditorOpen));
    gate.removeOpenEditor(second);
    EXPECT_EQ(reason(), std::nullopt);
    EXPECT_FALSE(fakeUpdater().askToProceed());
}

TEST(UpdateGateWording, TheFiveReasonsAreFixedSentences) {
    EXPECT_STREQ(VaderuzuzeUpdates::kStarting, "Vaderuzuze wird noch gestartet.");
    EXPECT_STREQ(VaderuzuzeUpdates::kWorking, "Bitte warte, bis die laufende Dateiverarbeitung abgeschlossen ist.");
    EXPECT_STREQ(VaderuzuzeUpdates::kAnalysing, "Bitte beende zuerst die laufende Analyse.");
    // The literal is split after each escaped letter because a hexadecimal escape takes in every
    // hex digit that follows: the "e" after \x9F and the "f" after \xB6 would otherwise become
    // part of the byte.
    EXPECT_STREQ(VaderuzuzeUpdates::kSheetOpen,
                 "Bitte schlie\xC3\x9F" "e zuerst die ge\xC3\xB6" "ffnete Bearbeitung oder Pr\xC3\xBC" "fung.");
    EXPECT_STREQ(VaderuzuzeUpdates::kEditorOpen,
                 "Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.");
}

TEST(UpdateGateShared, TheApplicationsGateIsOneAndNotConfigured) {
    VaderuzuzeUpdates& shared = VaderuzuzeUpdates::shared();
    // The addresses are compared, so a fresh gate on each call would fail. Nothing here gives the
    // shared gate a coordinator, and the last check relies on no other test in the process having
    // left one there.
    EXPECT_EQ(&shared, &VaderuzuzeUpdates::shared());
    EXPECT_EQ(shared.updater().configurationError(),
              std::optional<std::string>("Updates are not configured for this build."));
    EXPECT_EQ(shared.blockReason(), std::optional<std::string>(VaderuzuzeUpdates::kStarting));
}

}  // namespace
}  // namespace vaderuzuze
