#include "mail_intake/gmail_keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "mail_intake/mail_intake_error.hpp"
#include "support/json.hpp"

namespace mail_intake {

namespace {

[[noreturn]] void unavailable() { throw MailIntakeError(MailIntakeError::Case::credentialsUnavailable); }

// Items are matched by service and account alone, not by the schema name, so
// an item stored by another tool (secret-tool) under the same two attributes
// is found, replaced and removed like our own.
const SecretSchema* schema() {
    static const SecretSchema kSchema = [] {
        SecretSchema value{};
        value.name = "com.zazu.vaderuzuze.gmail-oauth.v1";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &kSchema;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The base query: the service and the client ID, character for character.
Attributes attributesFor(const std::string& clientID) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the texts; both outlive every call it is passed to.
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(GmailKeychain::kService.data()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(clientID.c_str()));
    return attributes;
}

// Any error fails the call; the error itself carries nothing the user can act
// on beyond the fixed message.
void check(GError* error) {
    if (error != nullptr) {
        g_error_free(error);
        unavailable();
    }
}

struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

}  // namespace

std::optional<GmailTokens> GmailKeychain::load(std::string_view clientID) {
    const std::string account(clientID);
    const Attributes attributes = attributesFor(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(schema(), attributes.get(), nullptr, &error);
    check(error);
    if (secret == nullptr) return std::nullopt;
    const std::string text(secret);
    secret_password_free(secret);
    try {
        return GmailTokens::fromJson(support::decodeJson(text));
    } catch (const support::DecodingError&) {
        unavailable();
    }
}

void GmailKeychain::save(const GmailTokens& tokens, std::string_view clientID) {
    const std::string text = support::encodeJson(tokens.toJson());
    const std::string account(clientID);
    const Attributes attributes = attributesFor(account);

    // Update every matching item first: storing alone would replace only an
    // item that also carries our schema name and add a second one beside an
    // item stored by another tool.
    GError* error = nullptr;
    const std::unique_ptr<GList, ListDeleter> items(secret_password_searchv_sync(
        schema(), attributes.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
        nullptr, &error));
    check(error);
    if (items) {
        for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
            if (!SECRET_IS_ITEM(entry->data)) unavailable();
            auto* item = SECRET_ITEM(entry->data);
            SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
            const gboolean stored = secret_item_set_secret_sync(item, value, nullptr, &error);
            secret_value_unref(value);
            check(error);
            if (!stored) unavailable();
        }
        return;
    }

    const std::string label = "Vaderuzuze Gmail (" + account + ")";
    const gboolean stored = secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), text.c_str(), nullptr, &error);
    check(error);
    if (!stored) unavailable();
}

void GmailKeychain::remove(std::string_view clientID) {
    const std::string account(clientID);
    const Attributes attributes = attributesFor(account);
    GError* error = nullptr;
    // FALSE without an error: nothing matched, which is no failure.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, &error);
    check(error);
}

}  // namespace mail_intake
