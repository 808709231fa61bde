#include "coordinator/inbox_coordinator.hpp"

#include <QDir>
#include <QStringList>
#include <QVariant>

#include <algorithm>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/archive/archive_destination_discovery.hpp"
#include "coordinator/watching/inbox_observer.hpp"
#include "coordinator/watching/wake_source.hpp"
#include "coordinator/watching/watch_timer.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// INI files keep no types: a list of one key reads back as a plain text,
// so a text counts as a list of one. Anything else that is no list of texts
// (a number written by another build, a map) reads as no keys.
std::set<std::string> readSeenCompletions() {
    const QVariant value = appSettings().value(QString::fromLatin1(InboxCoordinator::kSeenCompletionsKey));
    std::set<std::string> keys;
    switch (value.typeId()) {
    case QMetaType::QStringList:
        for (const auto& key : value.toStringList()) keys.insert(key.toStdString());
        break;
    case QMetaType::QString:
        keys.insert(value.toString().toStdString());
        break;
    case QMetaType::QVariantList: {
        const auto list = value.toList();
        if (!std::all_of(list.begin(), list.end(),
                         [](const QVariant& v) { return v.typeId() == QMetaType::QString; }))
            break;
        for (const auto& key : list) keys.insert(key.toString().toStdString());
        break;
    }
    default:
        break;
    }
    return keys;
}

}  // namespace

InboxCoordinator::InboxCoordinator(std::shared_ptr<Store> store,
                                   std::optional<std::vector<support::FileURL>> archiveDiscoveryRoots,
                                   std::string compressionNamespace, QObject* parent)
    : QObject(parent),
      seenCompletions_(readSeenCompletions()),
      status_("Eingangsordner ausw\u00E4hlen, um die lokale \u00DCberwachung zu starten."),
      baselineToken_(std::make_shared<InboxBaselineToken>()),
      store_(std::move(store)),
      compressionNamespace_(std::move(compressionNamespace)) {
    if (store_) {
        archiveDiscoveryRoots_ = archiveDiscoveryRoots.value_or(std::vector<support::FileURL>{});
    } else {
        archiveDiscoveryRoots_ =
            archiveDiscoveryRoots
                ? std::move(*archiveDiscoveryRoots)
                : ArchiveDestinationDiscovery::defaultDocumentRoots(
                      support::FileURL::fromPath(QDir::homePath().toStdString(), true));
    }
}

// A watch timer left running would go on sleeping and waking for a
// coordinator that no longer exists; it ends with its coordinator.
InboxCoordinator::~InboxCoordinator() {
    if (timer_) timer_->cancel();
}

// ---- Counts

int InboxCoordinator::actionableCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [this](const LibraryItem& item) {
        return (item.state == LibraryItemState::ready || item.state == LibraryItemState::review) &&
               !isArchiveReview(item);
    }));
}

int InboxCoordinator::waitingCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const LibraryItem& item) {
        return item.state == LibraryItemState::waiting;
    }));
}

int InboxCoordinator::completedCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const LibraryItem& item) {
        return item.state == LibraryItemState::completed;
    }));
}

int InboxCoordinator::unseenCompletedCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [this](const LibraryItem& item) {
        return item.state == LibraryItemState::completed &&
               seenCompletions_.count(completionKey(item)) == 0;
    }));
}

std::string InboxCoordinator::completionKey(const LibraryItem& item) {
    return item.operationID ? item.operationID->text() : item.id.text();
}

// ---- Writes of the published members

void InboxCoordinator::setRoots(std::vector<LibraryRoot> roots) {
    if (roots == roots_) return;
    roots_ = std::move(roots);
    emit rootsChanged();
    emit actionableCountChanged();
}

void InboxCoordinator::setItems(std::vector<LibraryItem> items) {
    items_ = std::move(items);
    emit itemsChanged();
    emit actionableCountChanged();
    emit waitingCountChanged();
    emit completedCountChanged();
    emit unseenCompletedCountChanged();
}

void InboxCoordinator::setSeenCompletions(std::set<std::string> keys) {
    if (keys == seenCompletions_) return;
    seenCompletions_ = std::move(keys);
    emit seenCompletionsChanged();
    emit unseenCompletedCountChanged();
}

void InboxCoordinator::insertSeenCompletion(std::string key) {
    seenCompletions_.insert(std::move(key));
    emit seenCompletionsChanged();
    emit unseenCompletedCountChanged();
}

void InboxCoordinator::setProfiles(std::vector<FilingProfile> profiles) {
    profiles_ = std::move(profiles);
    emit profilesChanged();
}

void InboxCoordinator::setExactCopies(std::vector<ExactCopyConfirmation> copies) {
    exactCopies_ = std::move(copies);
    emit exactCopiesChanged();
}

void InboxCoordinator::setStatus(std::string status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void InboxCoordinator::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void InboxCoordinator::setIsScanning(bool scanning) {
    if (scanning == isScanning_) return;
    isScanning_ = scanning;
    emit isScanningChanged();
}

void InboxCoordinator::setPendingDecisions(std::set<support::UUID> decisions) {
    if (decisions == pendingDecisions_) return;
    pendingDecisions_ = std::move(decisions);
    emit pendingDecisionsChanged();
}

void InboxCoordinator::insertPendingDecision(support::UUID id) {
    pendingDecisions_.insert(id);
    emit pendingDecisionsChanged();
}

void InboxCoordinator::removePendingDecision(support::UUID id) {
    if (pendingDecisions_.erase(id) == 0) return;
    emit pendingDecisionsChanged();
}

void InboxCoordinator::setFilingErrors(std::map<support::UUID, std::string> errors) {
    if (errors == filingErrors_) return;
    filingErrors_ = std::move(errors);
    emit filingErrorsChanged();
}

void InboxCoordinator::setFilingError(support::UUID id, std::string text) {
    filingErrors_[id] = std::move(text);
    emit filingErrorsChanged();
}

void InboxCoordinator::removeFilingError(support::UUID id) {
    filingErrors_.erase(id);
    emit filingErrorsChanged();
}

void InboxCoordinator::setRootNotes(std::map<support::UUID, std::string> notes) {
    if (notes == rootNotes_) return;
    rootNotes_ = std::move(notes);
    emit rootNotesChanged();
}

void InboxCoordinator::setRootNote(support::UUID id, std::string note) {
    rootNotes_[id] = std::move(note);
    emit rootNotesChanged();
}

void InboxCoordinator::removeRootNote(support::UUID id) {
    rootNotes_.erase(id);
    emit rootNotesChanged();
}

}  // namespace vaderuzuze
