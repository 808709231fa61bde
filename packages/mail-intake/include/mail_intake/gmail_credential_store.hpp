#pragma once
// Where the sign-in keeps its tokens, one record per OAuth client ID. Every
// operation is synchronous and may block (a locked keyring asks the user), so
// it is never called on the GUI thread.
#include <optional>
#include <string>
#include <string_view>

#include "mail_intake/gmail_tokens.hpp"

namespace mail_intake {

class GmailCredentialStore {
public:
    virtual ~GmailCredentialStore() = default;

    // The client's record, or none when nothing is stored. A store that
    // cannot be read, or a record that cannot be decoded, fails with
    // credentialsUnavailable.
    virtual std::optional<GmailTokens> load(std::string_view clientID) = 0;
    // Stores the record, replacing the client's earlier one.
    virtual void save(const GmailTokens& tokens, std::string_view clientID) = 0;
    // Deletes the client's record; nothing stored is no failure.
    virtual void remove(std::string_view clientID) = 0;
};

}  // namespace mail_intake
