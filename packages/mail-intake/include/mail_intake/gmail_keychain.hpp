#pragma once
// The credential store of the running program: one item per client ID in the
// user's Secret Service (the desktop keyring), reached through libsecret.
// Each call talks to the keyring synchronously over D-Bus and a locked
// collection may ask the user to unlock it, so callers stay off the GUI
// thread.
//
// The keyring neither synchronises items to other devices nor knows access
// classes tied to a device's first unlock; items are protected by the
// keyring's own lock.
#include <optional>
#include <string_view>

#include "mail_intake/gmail_credential_store.hpp"

namespace mail_intake {

class GmailKeychain final : public GmailCredentialStore {
public:
    static constexpr std::string_view kService = "com.zazu.vaderuzuze.gmail-oauth.v1";

    std::optional<GmailTokens> load(std::string_view clientID) override;
    void save(const GmailTokens& tokens, std::string_view clientID) override;
    void remove(std::string_view clientID) override;
};

}  // namespace mail_intake
