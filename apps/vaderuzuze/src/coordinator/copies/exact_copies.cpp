/*
 * Lists the readable inbox files with their content fingerprints and records two files as exact
 * copies once their content is proven equal. Both paths read the published state first and then
 * hash on the worker, taking each file's stamp before and after, so that a fingerprint counts only
 * for a file that held still. The listing drops a file that fails this and goes on; the
 * confirmation fails as a whole, stores nothing and reports the reason as status. Only the
 * confirmation opens an operation and writes to the store.
 */
#include "coordinator/copies/exact_copies.hpp"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "coordinator/items/readable_content.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/date.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {
namespace {

using file_renaming::RenameFingerprint;

const char* const kCannotCompare = "Kopie kann an diesem Ort nicht zum Vergleich gelesen werden.";
const char* const kNotConfirmed = "Kopie nicht best\u00E4tigt: ";

// The fingerprint of a file whose stamp held still while it was hashed;
// none when it changed or could not be read.
std::optional<RenameFingerprint> steadyFingerprint(const support::FileURL& url,
                                                   const std::function<void(const support::FileURL&)>& hashed) {
    // The first stamp must be taken before hashing: a change made during the hashing then shows as
    // a difference between the two stamps.
    try {
        const std::string before = InboxInventory::current(url).stamp;
        RenameFingerprint fingerprint = RenameFingerprint::capture(url);
        if (hashed) hashed(url);
        if (InboxInventory::current(url).stamp != before) return std::nullopt;
        return fingerprint;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

document_library::ExactCopyConfirmation provenCopies(const support::FileURL& first, const support::FileURL& second) {
    // Both stamps are taken before either file is hashed and compared only after both are, so a
    // change to the first file while the second is being hashed is noticed too.
    const std::string firstStamp = InboxInventory::current(first).stamp;
    const std::string secondStamp = InboxInventory::current(second).stamp;
    const RenameFingerprint firstPrint = RenameFingerprint::capture(first);
    const RenameFingerprint secondPrint = RenameFingerprint::capture(second);
    const bool steady = InboxInventory::current(first).stamp == firstStamp &&
                        InboxInventory::current(second).stamp == secondStamp;
    // Two distinct files, so their identities differ; the content decides.
    if (!steady || firstPrint.byteCount != secondPrint.byteCount || firstPrint.digest != secondPrint.digest)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    return {support::UUID::random(), first,  contentRevisionText(firstPrint),
            second,                  contentRevisionText(secondPrint), support::Date::now()};
}

}  // namespace

std::string contentRevisionText(const std::string& digest, std::int64_t byteCount) {
    // A digest ab12 with 2048 bytes gives sha256:ab12:2048.
    return "sha256:" + digest + ":" + std::to_string(byteCount);
}

std::string contentRevisionText(const RenameFingerprint& fingerprint) {
    return contentRevisionText(fingerprint.digest, fingerprint.byteCount);
}

// Host and store pointer are held by reference, so both must outlive this object; a store the
// owner sets or clears later is what the next confirmation sees.
ExactCopies::ExactCopies(OperationHost& host, const std::shared_ptr<Store>& store) : host_(host), store_(store) {}

QCoro::Task<std::vector<ExactCopyCandidate>> ExactCopies::candidates() {
    // Neither checks nor claims the guard: hashing files changes nothing,
    // and the screen may list while a scan or a filing runs.
    const PublishedState& state = host_.publishedState();
    // A set of standardized URLs, so two items on the same file yield one candidate and the file
    // is never offered as a copy of itself.
    std::set<support::FileURL> urls;
    for (const auto& item : state.items())
        if (readable_content::canRead(state.roots(), item.sourceURL, item.rootID))
            urls.insert(item.sourceURL.standardized());
    if (urls.empty()) co_return std::vector<ExactCopyCandidate>{};

    std::vector<ExactCopyCandidate> found;
    try {
        // URLs and hook are captured as copies, so the worker does not touch the published state,
        // which may change while it hashes.
        auto hash = [urls, hashed = candidateHashed_] {
            std::vector<ExactCopyCandidate> steady;
            for (const auto& url : urls)
                if (auto fingerprint = steadyFingerprint(url, hashed))
                    steady.push_back(ExactCopyCandidate{url, std::move(*fingerprint)});
            return steady;
        };
        found = co_await onInboxWorker(hash);
    } catch (const std::exception&) {
        found.clear();
    }
    co_return found;
}

QCoro::Task<bool> ExactCopies::confirm(support::FileURL firstURL, support::FileURL secondURL) {
    PublishedState& state = host_.publishedState();
    // Only URLs are known here, not items, so readability is asked without a root id. Without a
    // store there is nowhere to record the result, and the user gets the same message.
    if (state.busy() || !store_ || !readable_content::canRead(state.roots(), firstURL, std::nullopt) ||
        !readable_content::canRead(state.roots(), secondURL, std::nullopt)) {
        state.setStatus(kCannotCompare);
        co_return false;
    }
    OperationSequence operation(host_);
    if (!operation) co_return false;

    std::exception_ptr failure;
    try {
        // The captured shared pointer keeps the store alive until the worker is done. Proof and
        // save are one step: when the proof throws, the save is not reached.
        auto prove = [store = store_, first = firstURL.standardized(), second = secondURL.standardized()] {
            store->saveExactCopyConfirmation(provenCopies(first, second));
        };
        co_await onInboxWorker(prove);
        // Reloaded only after the save, so that the published library includes the new
        // confirmation.
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(kNotConfirmed + localizedDescription(failure));
        co_return false;
    }
    co_return true;
}

}  // namespace vaderuzuze
