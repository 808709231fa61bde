/*
 * Sets up the coordinator and relays what its state announces. Construction loads the acknowledged
 * completion keys from the settings into the published state, picks the folders searched for
 * archive destinations, and connects the state's signals to the coordinator's own, so that a
 * screen needs to connect to this one object only. Watching does not begin here. The two item
 * rules at the end pass through to free functions of the same names.
 */
#include "coordinator/inbox_coordinator.hpp"

#include <QDir>
#include <QStringList>
#include <QVariant>

#include <algorithm>

#include "coordinator/settings/app_settings.hpp"
#include "coordinator/archive/archive_destination_discovery.hpp"
#include "coordinator/archive/archive_review.hpp"
#include "coordinator/filing/in_flight_filings.hpp"
#include "coordinator/watching/inbox_observer.hpp"
#include "coordinator/watching/wake_source.hpp"
#include "coordinator/watching/watch_timer.hpp"

namespace vaderuzuze {
namespace {

// INI files keep no types: a list of one key reads back as a plain text,
// so a text counts as a list of one. Anything else that is no list of texts
// (a number written by another build, a map) reads as no keys.
std::set<std::string> readSeenCompletions() {
    // A key that was never written gives an invalid variant, which falls to the default branch and
    // yields an empty set.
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
        // One element that is no text rejects the whole list: "A" followed by the number 7 gives
        // no keys, not just "A". An empty list passes the test and adds nothing.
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

// manualImport_ keeps references to store_ and archiveDiscoveryRoots_, not copies, so it sees the
// folders the body assigns after it was built.
InboxCoordinator::InboxCoordinator(std::shared_ptr<Store> store,
                                   std::optional<std::vector<support::FileURL>> archiveDiscoveryRoots,
                                   std::string compressionNamespace, QObject* parent)
    : QObject(parent),
      state_(readSeenCompletions(),
             "Eingangsordner ausw\u00E4hlen, um die lokale \u00DCberwachung zu starten."),
      baselineToken_(std::make_shared<InboxBaselineToken>()),
      store_(std::move(store)),
      compressionNamespace_(std::move(compressionNamespace)),
      inFlightFilings_(std::make_shared<InFlightFilings>()) {
    forwardStateSignals();
    if (store_) {
        // With a store handed in, omitted folders mean none: the home directory is not searched.
        archiveDiscoveryRoots_ = archiveDiscoveryRoots.value_or(std::vector<support::FileURL>{});
    } else {
        // Here an omitted argument and an empty list differ: only the omitted one brings in the
        // default folders below the home directory, an empty list stays empty.
        archiveDiscoveryRoots_ =
            archiveDiscoveryRoots
                ? std::move(*archiveDiscoveryRoots)
                : ArchiveDestinationDiscovery::defaultDocumentRoots(
                      support::FileURL::fromPath(QDir::homePath().toStdString(), true));
    }
}

void InboxCoordinator::forwardStateSignals() {
    // Signal is connected to signal, with no slot between. A signal added to the state reaches the
    // coordinator's listeners only once it gets a connection here too.
    connect(&state_, &PublishedState::rootsChanged, this, &InboxCoordinator::rootsChanged);
    connect(&state_, &PublishedState::itemsChanged, this, &InboxCoordinator::itemsChanged);
    connect(&state_, &PublishedState::seenCompletionsChanged, this, &InboxCoordinator::seenCompletionsChanged);
    connect(&state_, &PublishedState::profilesChanged, this, &InboxCoordinator::profilesChanged);
    connect(&state_, &PublishedState::exactCopiesChanged, this, &InboxCoordinator::exactCopiesChanged);
    connect(&state_, &PublishedState::statusChanged, this, &InboxCoordinator::statusChanged);
    connect(&state_, &PublishedState::statusWritten, this, &InboxCoordinator::statusWritten);
    connect(&state_, &PublishedState::busyChanged, this, &InboxCoordinator::busyChanged);
    connect(&state_, &PublishedState::isScanningChanged, this, &InboxCoordinator::isScanningChanged);
    connect(&state_, &PublishedState::pendingDecisionsChanged, this,
            &InboxCoordinator::pendingDecisionsChanged);
    connect(&state_, &PublishedState::filingErrorsChanged, this, &InboxCoordinator::filingErrorsChanged);
    connect(&state_, &PublishedState::rootNotesChanged, this, &InboxCoordinator::rootNotesChanged);
    connect(&state_, &PublishedState::actionableCountChanged, this,
            &InboxCoordinator::actionableCountChanged);
    connect(&state_, &PublishedState::waitingCountChanged, this, &InboxCoordinator::waitingCountChanged);
    connect(&state_, &PublishedState::completedCountChanged, this,
            &InboxCoordinator::completedCountChanged);
    connect(&state_, &PublishedState::unseenCompletedCountChanged, this,
            &InboxCoordinator::unseenCompletedCountChanged);
    connect(&state_, &PublishedState::archiveReviewCountChanged, this,
            &InboxCoordinator::archiveReviewCountChanged);
}

// A watch timer left running would go on sleeping and waking for a
// coordinator that no longer exists; it ends with its coordinator.
InboxCoordinator::~InboxCoordinator() {
    // The timer is empty if none was ever set. runWatchTimer takes its own shared pointer to it,
    // so releasing this member alone need not end the timer.
    if (timer_) timer_->cancel();
}

std::string InboxCoordinator::completionKey(const LibraryItem& item) {
    // The namespace is needed: the bare name would find this member again and recurse without end.
    return vaderuzuze::completionKey(item);
}

bool InboxCoordinator::isArchiveReview(const LibraryItem& item) const {
    // Judged against the folders published at the time of the call, so the answer for one item can
    // change when the folders do.
    return vaderuzuze::isArchiveReview(item, state_.roots());
}

}  // namespace vaderuzuze
