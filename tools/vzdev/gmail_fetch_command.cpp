// vzdev gmail-fetch: one import pass of the application's Gmail engine in a
// process of its own, for crash tests and benchmarks.
//
// Without --provider it reaches Google and the sign-in stored in the Secret
// Service; with fake-google's provider file, that server and the file's
// tokens, kept in memory.
//
// Crash runs: VZDEV_GMAIL_KILL_AT=POINT:N kills the process with SIGKILL
// the N-th (from 1) time the import reaches POINT (see import_crash_seam.hpp).
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/gmail_importer.hpp"
#include "mail_intake/gmail_keychain.hpp"
#include "mail_intake/gmail_oauth.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "mail_intake/import_crash_seam.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "provider_file.hpp"
#include "support/date.hpp"
#include "support/json.hpp"

namespace vzdev {

namespace {

constexpr std::string_view kUsage =
    "usage: vzdev gmail-fetch --store FILE --into DIR --client-id ID [--activated-at SECONDS] [--provider FILE]";

// Empty strings stand for options not given: parse() insists on store, into and clientID, while an
// empty provider makes the command use the stored sign-in.
struct FetchOptions {
    std::string store;
    std::string into;
    std::string clientID;
    std::string provider;
    // A fresh activation: only mail from now on.
    double activatedAt = support::Date::now().unixTime();
};

// The number must fill the whole text: for "12x" from_chars stops at the x, short of the end, and
// the result is nullopt. Fractions such as 1.5 are accepted.
std::optional<double> secondsArgument(std::string_view text) {
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<FetchOptions> parse(std::span<char* const> arguments) {
    FetchOptions options;
    // Options are read as name and value pairs, so a repeated option keeps its last value. The
    // bound i + 1 leaves a lone last argument unread; the parity check after the loop turns it
    // down.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        const std::string_view option = arguments[i];
        const std::string value = arguments[i + 1];
        if (option == "--store") options.store = value;
        else if (option == "--into") options.into = value;
        else if (option == "--client-id") options.clientID = value;
        else if (option == "--provider") options.provider = value;
        else if (option == "--activated-at") {
            const auto seconds = secondsArgument(value);
            if (!seconds) return std::nullopt;
            options.activatedAt = *seconds;
        } else {
            return std::nullopt;
        }
    }
    // An option given with an empty value counts as missing here.
    if (arguments.size() % 2 != 0 || options.store.empty() || options.into.empty() || options.clientID.empty())
        return std::nullopt;
    return options;
}

// The seam of VZDEV_GMAIL_KILL_AT; none without the variable. False when
// the variable cannot be read.
bool killSeam(mail_intake::ImportCrashSeam& seam) {
    const char* setting = std::getenv("VZDEV_GMAIL_KILL_AT");
    // Without the variable the seam stays as the caller made it, which still counts as success.
    if (!setting) return true;
    const std::string_view text = setting;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto point = mail_intake::crashPointNamed(text.substr(0, colon));
    long long occurrence = 0;
    const std::string_view number = text.substr(colon + 1);
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), occurrence);
    // The counter below is raised before it is compared, so its first value is 1 and an occurrence
    // of 0 could never match.
    if (!point || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || occurrence < 1)
        return false;
    // Held by shared_ptr because the same seam goes to both the store and the importer: copies of
    // the closure then advance one common count.
    auto seen = std::make_shared<long long>(0);
    seam = [point = *point, occurrence, seen](mail_intake::ImportCrashPoint reached) {
        // The point is compared first, so other points leave the count alone. With N = 2 the first
        // hit raises it from 0 to 1 and returns, the second reaches 2 and kills. SIGKILL cannot be
        // caught, so no destructor or cleanup runs, as in a real crash.
        if (reached == point && ++*seen == occurrence) std::raise(SIGKILL);
    };
    return true;
}

}  // namespace

int gmailFetchCommand(std::span<char* const> arguments) {
    const auto options = parse(arguments);
    // Options and the kill setting are both checked before the credentials or the store are
    // touched, so a typing mistake leaves the store unopened.
    if (!options) return fail(kUsage);
    mail_intake::ImportCrashSeam seam;
    if (!killSeam(seam)) return fail("VZDEV_GMAIL_KILL_AT: expected POINT:N");
    try {
        // Declared ahead of oauth, which is given a reference to it, so that it is destroyed after
        // oauth.
        std::unique_ptr<mail_intake::GmailCredentialStore> credentials;
        mail_intake::GmailHTTPTransportOptions transportOptions;
        if (options->provider.empty()) {
            credentials = std::make_unique<mail_intake::GmailKeychain>();
        } else {
            const ProviderFile provider = readProviderFile(options->provider);
            transportOptions = provider.transport;
            auto memory = std::make_unique<mail_intake::InMemoryCredentialStore>();
            // Saved under the client ID that acquire() is later given. A provider file without
            // tokens leaves this store empty.
            if (provider.tokens) memory->save(*provider.tokens, options->clientID);
            credentials = std::move(memory);
        }
        mail_intake::GmailHTTPTransport transport(transportOptions);
        // A pass never signs in: a missing sign-in fails with its message.
        mail_intake::GmailOAuth oauth(transport, *credentials, [](const std::string&) { return false; });
        mail_intake::MailImportStore store(pathArgument(options->store));
        store.setCrashSeam(seam);
        mail_intake::GmailImporter importer(store, oauth, transport);
        importer.setCrashSeam(seam);
        const mail_intake::GmailImportResult result =
            importer.acquire({options->clientID, ""}, pathArgument(options->into),
                             support::Date::fromUnixTime(options->activatedAt));
        // Made as an array explicitly so that a pass without files prints an empty list.
        support::Json files = support::Json::array();
        for (const auto& file : result.files) files.push_back(file.path());
        support::Json output = support::Json::object();
        output["files"] = std::move(files);
        output["skipped"] = result.skipped;
        output["hasMore"] = result.hasMore;
        support::Json refused = support::Json::array();
        for (const auto& message : result.refused)
            refused.push_back({{"message", message.message}, {"reason", mail_intake::rawValue(message.reason)}});
        output["refused"] = std::move(refused);
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace vzdev
