/*
 * Serves a scripted Gmail mailbox over local HTTPS. Requests enter through answer(), which waits
 * at the latch, hands the OAuth paths to oauth_, and then, under mutex_, tries overrides, the
 * bearer token, the method and the route in that order. The setters change the same state under
 * mutex_, so a test can alter the mailbox between two requests. The latch has a mutex of its own,
 * which keeps a held request from blocking the setters. Scenarios are built from addMessage() and
 * setAttachment(), and list() cuts the messages into pages.
 */
#include "fake_google/fake_google.hpp"

#include <charconv>
#include <functional>

#include "mail_intake/gmail_tokens.hpp"
#include "support/date.hpp"

#include "mail_intake/gmail_endpoints.hpp"

namespace mail_intake::testing {

namespace {

using support::Json;
using support::testing::HttpsReply;
using support::testing::HttpsRequest;

// list() accepts only a "q" that begins with exactly this text and ends in a whole number:
// "has:attachment filename:pdf after:1700000000" lists what came after 1700000000.
constexpr std::string_view kQueryPrefix = "has:attachment filename:pdf after:";

HttpsReply jsonReply(int status, const Json& body) {
    HttpsReply reply = HttpsReply::text(status, support::encodeJson(body));
    reply.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    return reply;
}

HttpsReply errorReply(int status, std::string_view message) {
    return jsonReply(status, Json{{"error", {{"code", status}, {"message", message}}}});
}

// The whole text has to be the number: "12" gives 12, while "", "12a", " 12" and a value too large
// for Number give none. A minus sign passes only for signed types.
template <typename Number>
std::optional<Number> decimalNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string decimal(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the buffer always suffices.
    // to_chars writes no terminator; the length comes from written.ptr.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An incomplete or malformed escape stays as written: "a+b%2F" becomes "a b/", but "a%2" remains
// "a%2".
std::string formDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            // Skips the two digits; the loop's own increment moves past the percent sign.
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

}  // namespace

// Splits before decoding, so an escaped "&" stays inside its value: "a=1&b=x%26y&c" gives (a, 1),
// (b, x&y) and (c, empty). Only the first "=" of an item separates name from value.
std::vector<std::pair<std::string, std::string>> decodedQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view item = query.substr(0, end);
        // The last item needs its own case: npos + 1 wraps to 0, and the loop would read the same
        // item forever.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) items.emplace_back(formDecoded(item), std::string());
        else items.emplace_back(formDecoded(item.substr(0, equals)), formDecoded(item.substr(equals + 1)));
    }
    return items;
}

// The first of several equal names wins. A name without a value gives an empty string, a name that
// is absent gives none.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    for (auto& [key, value] : decodedQuery(query))
        if (key == name) return value;
    return std::nullopt;
}

std::string base64URL(std::string_view bytes) {
    std::string text = support::base64Encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::string scenarioAttachmentID(std::string_view messageID, std::size_t index) {
    return std::string(messageID) + "-pdf" + decimal(static_cast<std::int64_t>(index));
}

// The bytes follow from the arguments alone, so a test can call this again to get what the server
// sends instead of keeping a copy.
std::string scenarioPDF(std::string_view messageID, std::size_t index, std::size_t size) {
    std::string bytes = "%PDF-1.4\n";
    // A small linear congruential generator: the same bytes every run.
    std::uint64_t state = std::hash<std::string_view>{}(messageID) ^ (index * 0x9E3779B97F4A7C15ULL) ^ size;
    bytes.reserve(size);
    while (bytes.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte is used because the high bits of such a generator vary best; the low ones
        // repeat after short periods.
        bytes.push_back(static_cast<char>(state >> 56));
    }
    // Matters only for sizes below the 9 characters of the header: size 5 leaves "%PDF-".
    bytes.resize(size);
    return bytes;
}

// Below the REST base, "messages/m1" is a message and "messages/m1/attachments/a" an attachment;
// "messages" alone is the list.
RequestKind requestKindOf(std::string_view path) {
    if (path == gmail_endpoints::kTokenPath) return RequestKind::token;
    if (!path.starts_with(gmail_endpoints::kRESTBasePath)) return RequestKind::other;
    const std::string_view route = path.substr(gmail_endpoints::kRESTBasePath.size());
    if (route == "profile") return RequestKind::profile;
    if (route == "messages") return RequestKind::list;
    if (!route.starts_with("messages/")) return RequestKind::other;
    return route.find("/attachments/") == std::string_view::npos ? RequestKind::message : RequestKind::attachment;
}

FakeGoogle::FakeGoogle()
    : server_({std::string(gmail_endpoints::kRESTHost), std::string(gmail_endpoints::kTokenHost),
               std::string(gmail_endpoints::kAuthorizationHost)}) {
    // The handler keeps this, so the object must not change its address; the deleted copy
    // operations rule out moves as well.
    server_.setHandler([this](const HttpsRequest& request) { return answer(request); });
}

GmailHTTPTransportOptions FakeGoogle::transportOptions() const {
    GmailHTTPTransportOptions options;
    options.certificateAuthorityFile = server_.authorityFile();
    options.connectTo = server_.connectTo(server_.serverNames());
    options.resolve = server_.resolve(server_.serverNames());
    return options;
}

void FakeGoogle::setAccessToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

void FakeGoogle::setAddress(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
}

// internalDate is in milliseconds and sent as a string: 1700000000 becomes "1700000000000". With a
// null payload the reply has no "payload" key at all. If an ID is added twice, both entries are
// listed, but a fetch returns the first.
void FakeGoogle::addMessage(std::string id, std::int64_t receivedAt, Json payload) {
    Json reply{{"id", id}, {"threadId", id}, {"internalDate", decimal(receivedAt * 1000)}};
    if (!payload.is_null()) reply["payload"] = std::move(payload);
    std::lock_guard lock(mutex_);
    messages_.push_back(Message{std::move(id), receivedAt, support::encodeJson(reply)});
}

void FakeGoogle::setMessageReply(std::string id, std::string body) {
    std::lock_guard lock(mutex_);
    for (auto& message : messages_) {
        if (message.id == id) {
            message.reply = std::move(body);
            return;
        }
    }
    // An unknown ID gets time 0, so it can be fetched by ID but is not listed for any "after" of 0
    // or later.
    messages_.push_back(Message{std::move(id), 0, std::move(body)});
}

void FakeGoogle::setAttachment(std::string messageID, std::string attachmentID, std::string bytes) {
    const Json reply{{"attachmentId", attachmentID},
                     {"size", static_cast<std::int64_t>(bytes.size())},
                     {"data", base64URL(bytes)}};
    std::lock_guard lock(mutex_);
    // The key is the route without its leading "messages/", which is how answer() looks it up.
    // Setting the same pair again replaces the reply.
    attachments_[messageID + "/attachments/" + attachmentID] = support::encodeJson(reply);
}

// One scenario message's MIME tree, its PDF parts fetched by the attachment
// IDs of that issue.
Json FakeGoogle::scenarioPayload(const ScenarioMessage& message, int issue) {
    Json parts = Json::array();
    parts.push_back(Json{{"partId", "0"}, {"mimeType", "text/plain"}, {"body", {{"size", 5}, {"data", "SGFsbG8"}}}});
    for (std::size_t i = 0; i < message.pdfSizes.size(); ++i) {
        std::string attachmentID = scenarioAttachmentID(message.id, i);
        // Issue 0 keeps the plain scenarioAttachmentID(); issue 2 of the first PDF of "m1" is
        // "m1-pdf0-issue2". The bytes are derived without the issue and so stay the same.
        if (issue > 0) attachmentID += "-issue" + decimal(issue);
        parts.push_back(Json{{"partId", decimal(static_cast<std::int64_t>(i + 1))},
                             {"mimeType", "application/pdf"},
                             {"filename", "Rechnung " + decimal(static_cast<std::int64_t>(i + 1)) + ".pdf"},
                             {"body", {{"attachmentId", attachmentID},
                                       {"size", static_cast<std::int64_t>(message.pdfSizes[i])}}}});
        setAttachment(message.id, attachmentID, scenarioPDF(message.id, i, message.pdfSizes[i]));
    }
    return Json{{"partId", ""}, {"mimeType", "multipart/mixed"}, {"parts", std::move(parts)}};
}

void FakeGoogle::addScenario(const std::vector<ScenarioMessage>& messages, std::int64_t receivedAt) {
    for (const auto& message : messages) {
        addMessage(message.id, receivedAt, scenarioPayload(message, 0));
        std::lock_guard lock(mutex_);
        scenario_.push_back(message);
    }
}

// Works on a copy of scenario_ because scenarioPayload() takes mutex_ itself. Entries of earlier
// issues stay in attachments_, so old IDs are still answered.
void FakeGoogle::reissueAttachmentIDs() {
    std::vector<ScenarioMessage> messages;
    int issue = 0;
    {
        std::lock_guard lock(mutex_);
        messages = scenario_;
        issue = ++attachmentIssue_;
    }
    for (const auto& message : messages) {
        const Json payload = scenarioPayload(message, issue);
        std::lock_guard lock(mutex_);
        for (auto& listed : messages_) {
            if (listed.id != message.id) continue;
            // Only the payload is swapped; ID, thread and date stay as they were.
            Json reply = support::decodeJson(listed.reply);
            reply["payload"] = payload;
            listed.reply = support::encodeJson(reply);
        }
    }
}

void FakeGoogle::setPageSizes(std::vector<std::size_t> sizes) {
    std::lock_guard lock(mutex_);
    pageSizes_ = std::move(sizes);
}

void FakeGoogle::repeatPageToken(std::size_t page) {
    std::lock_guard lock(mutex_);
    repeatingPage_ = page;
}

std::size_t FakeGoogle::requestCount(RequestKind kind) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests())
        if (requestKindOf(request.path()) == kind) ++count;
    return count;
}

void FakeGoogle::holdRequests(RequestKind kind) {
    std::lock_guard lock(latchMutex_);
    heldKind_ = kind;
}

void FakeGoogle::waitUntilHeld() {
    std::unique_lock lock(latchMutex_);
    // There is no timeout: this blocks until a request of the held kind has arrived.
    latchChanged_.wait(lock, [this] { return heldCount_ > 0; });
}

void FakeGoogle::releaseHeld() {
    std::lock_guard lock(latchMutex_);
    heldKind_.reset();
    latchChanged_.notify_all();
}

// One condition variable serves both directions: an arriving request wakes waitUntilHeld(), and
// releaseHeld() wakes the requests. With nothing held, heldKind_ is empty and equals no kind, so
// requests pass straight through.
void FakeGoogle::waitWhileHeld(RequestKind kind) {
    std::unique_lock lock(latchMutex_);
    if (heldKind_ != kind) return;
    ++heldCount_;
    latchChanged_.notify_all();
    latchChanged_.wait(lock, [&] { return heldKind_ != kind; });
    --heldCount_;
}

// Numbers count from the creation of this object, not from this call: after two list requests, {3}
// refuses the next one.
void FakeGoogle::refuseListRequests(std::set<std::size_t> numbers) {
    std::lock_guard lock(mutex_);
    refusedLists_ = std::move(numbers);
}

void FakeGoogle::expirePageTokens() {
    std::lock_guard lock(mutex_);
    // Tokens carry the generation they were issued in, so "1-2" is refused once this turns 1 into
    // 2.
    ++tokenGeneration_;
}

void FakeGoogle::overrideReply(std::string path, HttpsReply reply) {
    std::lock_guard lock(mutex_);
    overrides_[std::move(path)] = std::move(reply);
}

std::size_t FakeGoogle::requestCount(std::string_view path) const {
    return server_.hitCount(std::string(gmail_endpoints::kRESTBasePath) + std::string(path));
}

Json FakeGoogle::providerFile() const {
    const GmailHTTPTransportOptions options = transportOptions();
    std::lock_guard lock(mutex_);
    const GmailTokens tokens{token_, std::string(kFakeRefreshToken), support::Date::now().addingSeconds(86'400),
                             std::nullopt};
    return Json{{"caFile", options.certificateAuthorityFile},
                {"connectTo", options.connectTo},
                {"resolve", options.resolve},
                {"port", server_.port()},
                {"tokens", tokens.toJson()}};
}

HttpsReply FakeGoogle::answer(const HttpsRequest& request) {
    const std::string path = request.path();
    // Has to come before mutex_ is locked; a request held while owning it would block the setters
    // and the other REST requests.
    waitWhileHeld(requestKindOf(path));
    if (path == gmail_endpoints::kAuthorizationPath) return oauth_.authorize(request);
    if (path == gmail_endpoints::kTokenPath) return oauth_.token(request);
    if (!path.starts_with(gmail_endpoints::kRESTBasePath)) return errorReply(404, "Not Found");
    const std::string route = path.substr(gmail_endpoints::kRESTBasePath.size());
    std::lock_guard lock(mutex_);
    // Looked up before the token check, so an override also answers requests with a wrong token or
    // method.
    if (auto found = overrides_.find(route); found != overrides_.end()) return found->second;
    if (request.header("Authorization") != "Bearer " + token_)
        return errorReply(401, "Request had invalid authentication credentials.");
    if (request.method != "GET") return errorReply(405, "Method Not Allowed");

    if (route == "profile") return jsonReply(200, Json{{"emailAddress", address_}, {"messagesTotal", 1}});
    if (route == "messages") return list(request);
    constexpr std::string_view kMessages = "messages/";
    if (!route.starts_with(kMessages)) return errorReply(404, "Not Found");
    const std::string rest = route.substr(kMessages.size());
    // A slash after the message ID marks an attachment route, such as "m1/attachments/m1-pdf0".
    if (rest.find('/') != std::string::npos) {
        if (auto found = attachments_.find(rest); found != attachments_.end())
            return HttpsReply::text(200, found->second);
        return errorReply(404, "Requested entity was not found.");
    }
    if (queryValue(request.query(), "format") != "full") return errorReply(400, "Invalid format");
    for (const auto& message : messages_)
        if (message.id == rest) return HttpsReply::text(200, message.reply);
    return errorReply(404, "Requested entity was not found.");
}

// Called by answer() with mutex_ held, which also keeps the pointers into messages_ valid while
// the page is built.
HttpsReply FakeGoogle::list(const HttpsRequest& request) {
    // Counted before any check, so a malformed list request uses up a number too.
    if (refusedLists_.count(++listRequests_) != 0) return errorReply(400, "Invalid pageToken");
    const std::string query = request.query();
    const std::optional<std::string> q = queryValue(query, "q");
    if (!q || !q->starts_with(kQueryPrefix)) return errorReply(400, "Invalid query");
    const auto after = decimalNumber<std::int64_t>(std::string_view(*q).substr(kQueryPrefix.size()));
    const auto maxResults = decimalNumber<std::size_t>(queryValue(query, "maxResults").value_or(""));
    // A missing maxResults was read as empty text and therefore ends here as well, like any value
    // outside 1 to 500.
    if (!after || !maxResults || *maxResults < 1 || *maxResults > 500) return errorReply(400, "Invalid query");

    // Tokens read "<generation>-<page>"; any other is unknown.
    std::size_t pageIndex = 0;
    const std::optional<std::string> askedToken = queryValue(query, "pageToken");
    if (askedToken) {
        const auto dash = askedToken->find('-');
        // Without a dash this takes the whole text, but page is then empty and the token is
        // refused below.
        const auto generation = decimalNumber<int>(std::string_view(*askedToken).substr(0, dash));
        const auto page = dash == std::string::npos ? std::nullopt
                                                    : decimalNumber<std::size_t>(askedToken->substr(dash + 1));
        if (!generation || !page || *generation != tokenGeneration_) return errorReply(400, "Invalid pageToken");
        pageIndex = *page;
    }
    // "after" is exclusive: a message received in that very second is left out.
    std::vector<const Message*> listed;
    for (const auto& message : messages_)
        if (message.receivedAt > *after) listed.push_back(&message);
    // The page's first message and size: maxResults each, or the layout.
    std::size_t offset = pageIndex * *maxResults;
    std::size_t size = *maxResults;
    // With 5 messages and maxResults 2, page 1 covers 2 and 3 and has a successor (4 < 5); page 2
    // starts at 4 and is the last (6 >= 5).
    bool last = offset + size >= listed.size();
    if (!pageSizes_.empty()) {
        if (pageIndex >= pageSizes_.size()) return errorReply(400, "Invalid pageToken");
        // With sizes {2, 0, 3}, page 2 starts at message 2, and page 1 is empty yet still names a
        // next page. The layout alone decides which page is last, so messages beyond its sum are
        // never listed.
        offset = 0;
        for (std::size_t i = 0; i < pageIndex; ++i) offset += pageSizes_[i];
        size = pageSizes_[pageIndex];
        last = pageIndex + 1 == pageSizes_.size();
    }
    Json page = Json::object();
    Json ids = Json::array();
    for (std::size_t i = offset; i < listed.size() && i < offset + size; ++i)
        ids.push_back(Json{{"id", listed[i]->id}, {"threadId", listed[i]->id}});
    // An empty page has no "messages" key rather than an empty array.
    if (!ids.empty()) page["messages"] = std::move(ids);
    // Tested before last, so even the final page can repeat itself. A first page asked for without
    // a token has none to repeat and goes on normally.
    if (repeatingPage_ == pageIndex && askedToken) page["nextPageToken"] = *askedToken;
    else if (!last)
        page["nextPageToken"] =
            decimal(tokenGeneration_) + "-" + decimal(static_cast<std::int64_t>(pageIndex + 1));
    // Counts all messages that match the query, not just those on this page.
    page["resultSizeEstimate"] = listed.size();
    return jsonReply(200, page);
}

}  // namespace mail_intake::testing
