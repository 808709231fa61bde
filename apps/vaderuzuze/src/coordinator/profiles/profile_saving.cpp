// Saving and removing a filing profile. Both store first and then bring the
// open items in line: reload, re-check the proposals against the profiles
// now stored, reload again to publish them. A failure after the store write
// is reported, and the profile change stays stored.
#include <exception>
#include <utility>

#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/profiles/profile_editing.hpp"
#include "coordinator/state/published_state.hpp"
#include "document_library/document_library_store.hpp"

namespace vaderuzuze {
namespace {

const char* const kCompressedMove =
    "Kompression ist beim Verschieben in nur ein Ziel nicht verf\u00FCgbar; das Original bleibt bytegleich.";
const char* const kIncomplete =
    "Profil ben\u00F6tigt Anbieter, Kontext, mindestens einen Ordner und ein Ziel. Automatisierung ben\u00F6tigt "
    "best\u00E4tigten Anbieter- und Rechnungsempf\u00E4ngertext.";
const char* const kSavedManual = "Profil gespeichert. Automatisierung bleibt aus, bis sie ausdr\u00FCcklich aktiviert wird.";
const char* const kSavedAutomatic =
    "Profil gespeichert. Automatisierung ist f\u00FCr den best\u00E4tigten Anbieter- und Empf\u00E4ngeranker aktiv.";
const char* const kNotSaved = "Profil nicht gespeichert: ";
const char* const kNotRemoved = "Profil nicht entfernt: ";

}  // namespace

ProfileEditing::ProfileEditing(OperationHost& host, const std::shared_ptr<Store>& store,
                               const document_workflow::TextRecognizerFactory& recognizers)
    : host_(host), store_(store), recognizers_(recognizers) {}

QCoro::Task<bool> ProfileEditing::save(FilingProfile profile) {
    PublishedState& state = host_.publishedState();
    if (state.busy() || !store_) co_return false;
    // The compression rule first: its own sentence says what to change,
    // whatever else is missing.
    if (compressesTheOnlyMovedCopy(profile)) {
        state.setStatus(kCompressedMove);
        co_return false;
    }
    if (!valid(profile)) {
        state.setStatus(kIncomplete);
        co_return false;
    }
    OperationSequence operation(host_);
    if (!operation) co_return false;

    std::exception_ptr failure;
    try {
        auto write = [library = store_, profile] { library->saveFilingProfile(profile); };
        co_await onInboxWorker(write);
        co_await host_.reloadLibrary();
        co_await recheckProposals();
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(kNotSaved + localizedDescription(failure));
        co_return false;
    }
    operation.closeWith(profile.automationEnabled ? kSavedAutomatic : kSavedManual);
    co_return true;
}

QCoro::Task<> ProfileEditing::remove(FilingProfile profile) {
    if (host_.publishedState().busy() || !store_) co_return;
    OperationSequence operation(host_);
    if (!operation) co_return;

    std::exception_ptr failure;
    try {
        auto removal = [library = store_, id = profile.id] { library->removeFilingProfile(id); };
        co_await onInboxWorker(removal);
        co_await host_.reloadLibrary();
        co_await recheckProposals();
        co_await host_.reloadLibrary();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) operation.closeWith(kNotRemoved + localizedDescription(failure));
}

}  // namespace vaderuzuze
