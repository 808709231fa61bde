/*
 * Decodes a stored item in one pass over its text, writing values straight into the item, and
 * turns to a Json tree whenever that pass gives up. Control runs from decodeLibraryItemPayload
 * through readLibraryItemDirectly to readItem, where readObject walks the members and a lambda
 * picks the reader for each key. Failure travels up as false, an empty optional or an exception
 * and ends as an empty result, so no partly filled item leaves the direct path. Each record has
 * its own SeenKeys, which refuses repeated keys and finally shows whether the required ones were
 * there.
 */
#include "library_item_payload.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/json_scanner.hpp"

namespace document_library {
namespace {

using support::JsonScanner;

// The fields of one record, each read once: a key seen twice (the Json
// decoder keeps the last value) is left to the decoder.
class SeenKeys {
public:
    // Field numbers are bit positions in a 32-bit mask, so they must stay below 32; the longest
    // list, in readItem, runs from 0 to 15. Field 3 has bit 8: the first call sets it and returns
    // true, a second call finds it set and returns false.
    bool first(unsigned field) {
        const std::uint32_t bit = std::uint32_t{1} << field;
        if ((seen_ & bit) != 0) return false;
        seen_ |= bit;
        return true;
    }
    // Bits outside the mask are ignored, so optional fields that were also seen do not affect the
    // answer.
    bool all(std::uint32_t fields) const { return (seen_ & fields) == fields; }

private:
    std::uint32_t seen_ = 0;
};

// Builds the mask of required fields from their numbers: bits({0, 2, 3}) is 1 + 4 + 8 = 13.
constexpr std::uint32_t bits(std::initializer_list<unsigned> fields) {
    std::uint32_t mask = 0;
    for (const unsigned field : fields) mask |= std::uint32_t{1} << field;
    return mask;
}

// Reads a record's members in any order: `member` reads the value of a
// known key (false gives up) and returns true, or returns true with
// `known` false for a key the record ignores.
template <typename Member>
bool readObject(JsonScanner& scanner, Member&& member) {
    if (!scanner.beginObject()) return false;
    for (;;) {
        std::string_view key;
        bool ended = false;
        if (!scanner.nextKey(key, ended)) return false;
        if (ended) return true;
        // Reset for each key, so a member lambda touches it only on the path where no name
        // matched.
        bool known = true;
        if (!member(key, known)) return false;
        // The value of an ignored key is still ahead in the text. It has to be consumed here, or
        // the next nextKey would meet a value where it expects a key or the end.
        if (!known && !scanner.skipValue()) return false;
    }
}

// An optional value or nested record: null is the same as absent.
template <typename T, typename Read>
bool optionalValue(JsonScanner& scanner, std::optional<T>& value, Read&& read) {
    if (scanner.skipNull()) {
        value.reset();
        return true;
    }
    // The value is read into a local and moved over only on success, so a failed read leaves the
    // target as it was. This needs a T that can be value-initialized.
    T present{};
    if (!read(present)) return false;
    value = std::move(present);
    return true;
}

bool uuid(JsonScanner& scanner, support::UUID& value) {
    std::string_view text;
    if (!scanner.stringView(text)) return false;
    const auto parsed = support::UUID::parse(text);
    // Text that is no UUID gives up without an error of its own; the decoder then reads the
    // payload again and reports it.
    if (!parsed) return false;
    value = *parsed;
    return true;
}

bool url(JsonScanner& scanner, support::FileURL& value) {
    std::string_view text;
    if (!scanner.stringView(text)) return false;
    // Unlike uuid, there is no result to test: a refused URL arrives as an exception, which passes
    // through all the readers up to readLibraryItemDirectly. The parsed URL is stored without
    // being standardized.
    value = support::FileURL::parse(text);
    return true;
}

// Serves the item's state and its ignore reason alike, through the fromRawValue of each enum. Text
// that matches no case fails the read and leaves the value unchanged.
template <typename Enum>
bool rawEnum(JsonScanner& scanner, Enum& value) {
    std::string_view text;
    if (!scanner.stringView(text)) return false;
    const auto parsed = fromRawValue<Enum>(text);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

bool fingerprint(JsonScanner& scanner, file_renaming::RenameFingerprint& value) {
    // The enumerators number the fields from 0, which gives each its bit in SeenKeys. A new field
    // needs an enumerator, a branch in the lambda and, if it is required, a place in the final
    // mask.
    enum : unsigned { byteCount, digest, fileIdentity };
    SeenKeys seen;
    const bool read = readObject(scanner, [&](std::string_view key, bool& known) {
        // seen.first stands before the scanner call in each branch, so a repeated key stops the
        // read before a second value can overwrite the first.
        if (key == "byteCount") return seen.first(byteCount) && scanner.integer(value.byteCount);
        if (key == "digest") return seen.first(digest) && scanner.string(value.digest);
        if (key == "fileIdentity") return seen.first(fileIdentity) && scanner.string(value.fileIdentity);
        known = false;
        return true;
    });
    return read && seen.all(bits({byteCount, digest, fileIdentity}));
}

// Works as fingerprint does, with six required strings. The enumerators share their names with the
// members of the key, so the `value.` prefix is what separates a field's storage from its number.
bool analysisCacheKey(JsonScanner& scanner, AnalysisCacheKey& value) {
    enum : unsigned { contentRevision, provider, model, promptRevision, contextRevision, consentRevision };
    SeenKeys seen;
    const bool read = readObject(scanner, [&](std::string_view key, bool& known) {
        if (key == "contentRevision") return seen.first(contentRevision) && scanner.string(value.contentRevision);
        if (key == "provider") return seen.first(provider) && scanner.string(value.provider);
        if (key == "model") return seen.first(model) && scanner.string(value.model);
        if (key == "promptRevision") return seen.first(promptRevision) && scanner.string(value.promptRevision);
        if (key == "contextRevision") return seen.first(contextRevision) && scanner.string(value.contextRevision);
        if (key == "consentRevision") return seen.first(consentRevision) && scanner.string(value.consentRevision);
        known = false;
        return true;
    });
    return read && seen.all(bits({contentRevision, provider, model, promptRevision, contextRevision, consentRevision}));
}

bool urlArray(JsonScanner& scanner, std::vector<support::FileURL>& urls) {
    if (!scanner.beginArray()) return false;
    for (;;) {
        bool ended = false;
        if (!scanner.nextElement(ended)) return false;
        if (ended) return true;
        // The new element is appended first and then filled in place. If that fails, the list
        // keeps the incomplete element, but filingProposal then drops the whole proposal.
        if (!url(scanner, urls.emplace_back())) return false;
    }
}

// Returns the proposal instead of filling one passed in, so its caller has to tell a null member
// from a refused one by itself.
std::optional<LibraryFilingProposal> filingProposal(JsonScanner& scanner) {
    enum : unsigned {
        destinations, retainSource, compressionOptIn, profileID, providerLabel, contextLabel, automationEligible
    };
    LibraryFilingProposal proposal({}, true, false);
    SeenKeys seen;
    const bool read = readObject(scanner, [&](std::string_view key, bool& known) {
        if (key == "destinations") return seen.first(destinations) && urlArray(scanner, proposal.destinations);
        if (key == "retainSource") return seen.first(retainSource) && scanner.boolean(proposal.retainSource);
        if (key == "compressionOptIn")
            return seen.first(compressionOptIn) && scanner.boolean(proposal.compressionOptIn);
        if (key == "profileID")
            return seen.first(profileID) &&
                   optionalValue(scanner, proposal.profileID, [&](support::UUID& id) { return uuid(scanner, id); });
        if (key == "providerLabel")
            return seen.first(providerLabel) && optionalValue(scanner, proposal.providerLabel, [&](std::string& text) {
                       return scanner.string(text);
                   });
        if (key == "contextLabel")
            return seen.first(contextLabel) && optionalValue(scanner, proposal.contextLabel, [&](std::string& text) {
                       return scanner.string(text);
                   });
        if (key == "automationEligible")
            return seen.first(automationEligible) && scanner.boolean(proposal.automationEligible);
        known = false;
        return true;
    });
    // profileID, providerLabel and contextLabel are missing from the mask because they may be
    // absent or null. The other four must appear, even where the proposal already holds a starting
    // value.
    if (!read || !seen.all(bits({destinations, retainSource, compressionOptIn, automationEligible})))
        return std::nullopt;
    return proposal;
}

std::optional<LibraryItem> readItem(JsonScanner& scanner) {
    // Three enumerators end in an extra Key because the lambda calls the functions fingerprint,
    // filingProposal and analysisCacheKey; enumerators with those plain names would hide the
    // functions inside this scope.
    enum : unsigned {
        id, rootID, sourceURL, stamp, fingerprintKey, proposedName, destinationDirectory, reason, state,
        operationID, ignoreReason, filingProposalKey, analysisCacheKeyKey, firstSeenAt, presentAtObservationStart,
        automaticFilingSuppressedStamp
    };
    // As LibraryItem::fromJson builds it: the stored URLs go in untouched,
    // after the initializer, which would standardize them.
    LibraryItem item(support::UUID(), std::nullopt, support::FileURL(), {}, std::nullopt, {}, std::nullopt, {},
                     LibraryItemState::waiting);
    // The directory and the date wait in locals until the whole object has been accepted. The date
    // also needs a conversion, since the payload holds a plain number and the item a
    // support::Date.
    std::optional<support::FileURL> directory;
    std::optional<double> seenAt;
    SeenKeys seen;
    const auto text = [&](std::string& value) { return scanner.string(value); };
    const bool read = readObject(scanner, [&](std::string_view key, bool& known) {
        if (key == "id") return seen.first(id) && uuid(scanner, item.id);
        if (key == "rootID")
            return seen.first(rootID) &&
                   optionalValue(scanner, item.rootID, [&](support::UUID& value) { return uuid(scanner, value); });
        if (key == "sourceURL") return seen.first(sourceURL) && url(scanner, item.sourceURL);
        if (key == "stamp") return seen.first(stamp) && scanner.string(item.stamp);
        if (key == "fingerprint")
            return seen.first(fingerprintKey) &&
                   optionalValue(scanner, item.fingerprint, [&](file_renaming::RenameFingerprint& value) {
                       return fingerprint(scanner, value);
                   });
        if (key == "proposedName") return seen.first(proposedName) && scanner.string(item.proposedName);
        if (key == "destinationDirectory")
            return seen.first(destinationDirectory) &&
                   optionalValue(scanner, directory, [&](support::FileURL& value) { return url(scanner, value); });
        if (key == "reason") return seen.first(reason) && scanner.string(item.reason);
        if (key == "state") return seen.first(state) && rawEnum(scanner, item.state);
        if (key == "operationID")
            return seen.first(operationID) &&
                   optionalValue(scanner, item.operationID, [&](support::UUID& value) { return uuid(scanner, value); });
        if (key == "ignoreReason")
            return seen.first(ignoreReason) && optionalValue(scanner, item.ignoreReason, [&](LibraryIgnoreReason& value) {
                       return rawEnum(scanner, value);
                   });
        // optionalValue does not fit here, because filingProposal hands back an optional rather
        // than filling a reference. Null leaves the field as constructed, while a refused proposal
        // fails the whole item; otherwise a damaged proposal would look like an absent one.
        if (key == "filingProposal") {
            if (!seen.first(filingProposalKey)) return false;
            if (scanner.skipNull()) return true;
            item.filingProposal = filingProposal(scanner);
            return item.filingProposal.has_value();
        }
        if (key == "analysisCacheKey")
            return seen.first(analysisCacheKeyKey) &&
                   optionalValue(scanner, item.analysisCacheKey,
                                 [&](AnalysisCacheKey& value) { return analysisCacheKey(scanner, value); });
        if (key == "firstSeenAt")
            return seen.first(firstSeenAt) &&
                   optionalValue(scanner, seenAt, [&](double& value) { return scanner.number(value); });
        if (key == "presentAtObservationStart")
            return seen.first(presentAtObservationStart) &&
                   optionalValue(scanner, item.presentAtObservationStart,
                                 [&](bool& value) { return scanner.boolean(value); });
        if (key == "automaticFilingSuppressedStamp")
            return seen.first(automaticFilingSuppressedStamp) &&
                   optionalValue(scanner, item.automaticFilingSuppressedStamp, text);
        known = false;
        return true;
    });
    // readObject stops at the closing brace, so atEnd is needed to refuse a payload with more text
    // behind the object.
    if (!read || !scanner.atEnd()) return std::nullopt;
    // Six of the sixteen fields are required. The other ten may be missing, and the item then
    // keeps what its constructor gave it.
    if (!seen.all(bits({id, sourceURL, stamp, proposedName, reason, state}))) return std::nullopt;
    item.destinationDirectory = std::move(directory);
    // Without a stored date, or with null, the value from the constructor stays.
    if (seenAt) item.firstSeenAt = support::Date{*seenAt};
    return item;
}

}  // namespace

std::optional<LibraryItem> readLibraryItemDirectly(std::string_view payload) {
    try {
        JsonScanner scanner(payload);
        return readItem(scanner);
    } catch (const std::exception&) {
        // A value the field's own parser refuses (a URL): the decoder says
        // what is wrong, in the order it checks the fields.
        return std::nullopt;
    }
}

// An empty direct result is not yet an error. The payload is then decoded again from its
// beginning, and that second reading alone decides between an item and an exception, so both paths
// must agree on every payload the direct one accepts.
LibraryItem decodeLibraryItemPayload(std::string_view payload) {
    if (auto item = readLibraryItemDirectly(payload)) return std::move(*item);
    return LibraryItem::fromJson(support::decodeJson(payload));
}

}  // namespace document_library
