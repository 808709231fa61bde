#pragma once
// A credential store held in memory: the records are kept as the JSON text
// the keyring would hold, so a record that cannot be decoded behaves as in
// the keyring. Each operation can be switched to fail as a locked or absent
// keyring does.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail_intake/gmail_credential_store.hpp"

namespace mail_intake {

class InMemoryCredentialStore final : public GmailCredentialStore {
public:
    struct Failures {
        bool load = false;
        bool save = false;
        bool remove = false;
    };

    std::optional<GmailTokens> load(std::string_view clientID) override;
    void save(const GmailTokens& tokens, std::string_view clientID) override;
    void remove(std::string_view clientID) override;

    void setFailures(Failures failures);
    // The stored text of a client, as the keyring item's secret.
    std::optional<std::string> storedText(std::string_view clientID) const;
    void storeText(std::string text, std::string_view clientID);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> items_;
    Failures failures_;
};

}  // namespace mail_intake
