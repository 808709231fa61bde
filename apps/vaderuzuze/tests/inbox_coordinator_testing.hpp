#pragma once
// Lets tests put the coordinator into the states its operations produce,
// without running those operations.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/watching/inbox_observer.hpp"
#include "coordinator/watching/watch_environment.hpp"
#include "coordinator/watching/watch_timer.hpp"
#include "coordinator/mail/gmail_source_service.hpp"

namespace vaderuzuze {

class InboxCoordinatorTesting {
public:
    explicit InboxCoordinatorTesting(InboxCoordinator& coordinator) : coordinator_(coordinator) {}

    // The published state whose signals the coordinator forwards.
    PublishedState& state() { return coordinator_.state_; }
    void setStatus(std::string status) { coordinator_.state_.setStatus(std::move(status)); }
    void setItems(std::vector<document_library::LibraryItem> items) {
        coordinator_.state_.setItems(std::move(items));
    }
    void setRoots(std::vector<document_library::LibraryRoot> roots) {
        coordinator_.state_.setRoots(std::move(roots));
    }
    // What the scan pass leaves for a folder.
    void setRootNote(support::UUID id, std::string note) {
        coordinator_.state_.setRootNote(id, std::move(note));
    }
    // Watching without folders: the observer exists, no stream runs.
    void startWatching() {
        coordinator_.observer_ = std::make_unique<InboxObserver>([] {});
    }
    // What stop() does to the tasks started before it.
    void advanceGeneration() { ++coordinator_.scanGeneration_; }
    int followUpTurnsRun() const { return coordinator_.followUpTurnsRun_; }
    int reloadsStarted() const { return coordinator_.reloadsStarted_; }
    // History snapshots begun, and what runs on the worker before each
    // reads the library (a test holds one open there).
    int historySnapshotsStarted() const { return coordinator_.historySnapshotsStarted_; }
    void setHistorySnapshotHook(std::function<void()> hook) { coordinator_.historySnapshotHook_ = std::move(hook); }
    // How the recovery before a reload fingerprints files.
    void setFingerprintCapture(InboxCoordinator::FingerprintCapture capture) {
        coordinator_.fingerprintCapture_ = std::move(capture);
    }
    // What filing compresses with.
    void setCompressionProcessorFactory(PDFCompressionProcessorFactory factory) {
        coordinator_.compressionProcessorFactory_ = std::move(factory);
    }
    // The OCR engine every reading of the coordinator gets.
    void setTextRecognizerFactory(document_workflow::TextRecognizerFactory factory) {
        coordinator_.textRecognizerFactory_ = std::move(factory);
    }

    // Scan pass: the settle follow-up the last pass left. (The folder
    // inventories' file-system calls are replaced through
    // support::ScopedSystemCalls.)
    const std::optional<TaskHandle>& settleTask() const { return coordinator_.settleTask_; }

    // ---- Watching lifecycle, manual import and item actions
    void setWatchEnvironment(WatchEnvironment environment) {
        coordinator_.watchEnvironment_ = std::move(environment);
    }
    // The Gmail service fetchMail asks instead of the application's.
    void setGmailSource(GmailSourceService& service) { coordinator_.gmailSource_ = &service; }
    // Back to the application's shared one.
    void clearGmailSource() { coordinator_.gmailSource_ = nullptr; }
    // The running watch timer, or null.
    std::shared_ptr<WatchTimer> timer() const { return coordinator_.timer_; }
    bool hasWakeRegistration() const { return coordinator_.wakeObserver_.has_value(); }
    // What the observer's and the wake signal's handlers of the period that
    // began at `generation` do.
    void folderChanged(std::int64_t generation) { coordinator_.scheduleWatchScan(generation, false); }
    void woke(std::int64_t generation) { coordinator_.scheduleWatchScan(generation, true); }
    void setImportAfterFingerprint(std::function<void(const support::FileURL&)> hook) {
        coordinator_.manualImport_.setAfterFingerprint(std::move(hook));
    }
    // Runs on the worker once local text recognition built its new record.
    void setRecognitionRecordBuilt(std::function<void(const support::FileURL&)> hook) {
        coordinator_.itemActions_.setRecognitionRecordBuilt(std::move(hook));
    }
    // Runs on the worker once the proposal re-check read a file's stamp.
    void setRecheckStampRead(std::function<void(const support::FileURL&)> hook) {
        coordinator_.profileEditing_.setRecheckStampRead(std::move(hook));
    }
    // Runs on the worker once the exact-copy listing hashed a file.
    void setCandidateHashed(std::function<void(const support::FileURL&)> hook) {
        coordinator_.exactCopies_.setCandidateHashed(std::move(hook));
    }
    // The AI analysis's clock.
    void setAnalysisClock(std::function<support::Date()> clock) { coordinator_.analysisClock_ = std::move(clock); }
    // An analysis task as the analysis workflow keeps it, without one
    // running (nothing holds busy).
    void setAnalysisTask(std::optional<TaskHandle> task) { coordinator_.analysisTask_ = std::move(task); }
    void setFilingError(support::UUID id, std::string text) {
        coordinator_.state_.setFilingError(id, std::move(text));
    }

private:
    InboxCoordinator& coordinator_;
};

}  // namespace vaderuzuze
