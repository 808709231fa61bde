/*
 * Keeps Gmail tokens in a map from client ID to JSON text, with switches that make load, save or
 * remove fail on demand. Tokens pass through the same encoding on every save and load, and one
 * mutex guards both map and switches.
 */
#include "mail_intake/in_memory_credential_store.hpp"

#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake {

namespace {

[[noreturn]] void unavailable() { throw MailIntakeError(MailIntakeError::Case::credentialsUnavailable); }

}  // namespace

std::optional<GmailTokens> InMemoryCredentialStore::load(std::string_view clientID) {
    const std::lock_guard lock(mutex_);
    if (failures_.load) unavailable();
    const auto item = items_.find(clientID);
    if (item == items_.end()) return std::nullopt;
    try {
        // Text that is not valid token JSON, such as some placed by storeText, is reported as
        // unavailable credentials; an unknown client gives none instead.
        return GmailTokens::fromJson(support::decodeJson(item->second));
    } catch (const support::DecodingError&) {
        unavailable();
    }
}

void InMemoryCredentialStore::save(const GmailTokens& tokens, std::string_view clientID) {
    // Encoded before the lock is taken, so the mutex covers only the switch and the map.
    std::string text = support::encodeJson(tokens.toJson());
    const std::lock_guard lock(mutex_);
    if (failures_.save) unavailable();
    items_.insert_or_assign(std::string(clientID), std::move(text));
}

void InMemoryCredentialStore::remove(std::string_view clientID) {
    const std::lock_guard lock(mutex_);
    if (failures_.remove) unavailable();
    if (const auto item = items_.find(clientID); item != items_.end()) items_.erase(item);
}

void InMemoryCredentialStore::setFailures(Failures failures) {
    const std::lock_guard lock(mutex_);
    failures_ = failures;
}

std::optional<std::string> InMemoryCredentialStore::storedText(std::string_view clientID) const {
    const std::lock_guard lock(mutex_);
    const auto item = items_.find(clientID);
    if (item == items_.end()) return std::nullopt;
    return item->second;
}

// Bypasses both encoding and the failure switches, so text that load cannot decode may be placed
// here.
void InMemoryCredentialStore::storeText(std::string text, std::string_view clientID) {
    const std::lock_guard lock(mutex_);
    items_.insert_or_assign(std::string(clientID), std::move(text));
}

}  // namespace mail_intake
