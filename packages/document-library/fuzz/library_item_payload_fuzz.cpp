// Any bytes as an item's stored payload. Read straight into the item, the
// payload must give what the Json decoder and LibraryItem::fromJson give:
// the same item, field for field (a date to the bit, since its coded form
// writes -0 and 0 alike), or, where the direct reading leaves the payload
// to the decoder, the same error.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "document_library/library_item.hpp"
#include "library_item_payload.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;

// Holds the path and the directory flag to account beside ==, so the check does not hang on what
// FileURL's own equality takes in.
bool sameURL(const support::FileURL& a, const support::FileURL& b) {
    return a == b && a.path() == b.path() && a.isDirectory() == b.isDirectory();
}

// Bit patterns rather than == on the doubles: a NaN read alike by both ways counts as the same
// date, although NaN == NaN is false, and -0 against 0 counts as a difference.
bool sameDate(const support::Date& a, const support::Date& b) {
    return std::bit_cast<std::uint64_t>(a.secondsSinceReferenceDate) ==
           std::bit_cast<std::uint64_t>(b.secondsSinceReferenceDate);
}

// Presence is compared first, so once a is known to hold a value, b holds one too and may be
// dereferenced. Two absent values are equal without a call of same.
template <typename T, typename Same>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b, Same&& same) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// For types whose == tells enough; URLs, dates and proposals go through the overload above with
// their own comparison.
template <typename T>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b) {
    return sameOptional(a, b, [](const T& x, const T& y) { return x == y; });
}

bool sameProposal(const LibraryFilingProposal& a, const LibraryFilingProposal& b) {
    // Must come before the loop, which indexes b by a's size. Order counts: the same folders in
    // another order are a different proposal.
    if (a.destinations.size() != b.destinations.size()) return false;
    for (std::size_t i = 0; i < a.destinations.size(); ++i)
        if (!sameURL(a.destinations[i], b.destinations[i])) return false;
    return a.retainSource == b.retainSource && a.compressionOptIn == b.compressionOptIn &&
           sameOptional(a.profileID, b.profileID) && sameOptional(a.providerLabel, b.providerLabel) &&
           sameOptional(a.contextLabel, b.contextLabel) && a.automationEligible == b.automationEligible;
}

// The closing comparison of encoded texts also catches a coded field that the list of members does
// not name. It cannot replace the list, since two values may share one coded form. A new member of
// LibraryItem belongs in the list as well.
bool sameItem(const LibraryItem& a, const LibraryItem& b) {
    return a.id == b.id && sameOptional(a.rootID, b.rootID) && sameURL(a.sourceURL, b.sourceURL) &&
           a.stamp == b.stamp && sameOptional(a.fingerprint, b.fingerprint) && a.proposedName == b.proposedName &&
           sameOptional(a.destinationDirectory, b.destinationDirectory, sameURL) && a.reason == b.reason &&
           a.state == b.state && sameOptional(a.operationID, b.operationID) &&
           sameOptional(a.ignoreReason, b.ignoreReason) &&
           sameOptional(a.filingProposal, b.filingProposal, sameProposal) &&
           sameOptional(a.analysisCacheKey, b.analysisCacheKey) && sameOptional(a.firstSeenAt, b.firstSeenAt, sameDate) &&
           sameOptional(a.presentAtObservationStart, b.presentAtObservationStart) &&
           sameOptional(a.automaticFilingSuppressedStamp, b.automaticFilingSuppressedStamp) &&
           support::encodeJson(a.toJson()) == support::encodeJson(b.toJson());
}

// An item, or an error as its type and texts.
struct Outcome {
    // Tells the two outcomes apart: when it is set, error is empty and is not compared.
    std::optional<LibraryItem> item;
    std::string error;
};

// Turns a throw into text, so that two failures can be compared like two items. Handlers are tried
// in the order written, and the first keeps the detail text that the later ones would leave out.
template <typename Decode>
Outcome outcomeOf(Decode&& decode) {
    try {
        return {decode(), {}};
    } catch (const support::DecodingError& error) {
        return {std::nullopt, "decoding error " + error.domain() + " " + std::to_string(error.code()) + " " +
                                  error.detail() + " / " + error.description()};
    } catch (const support::Error& error) {
        return {std::nullopt, "error " + error.domain() + " " + std::to_string(error.code()) + " " +
                                  error.description()};
    } catch (const std::exception& error) {
        // typeid on the reference gives the thrown object's own type, so two kinds of exception
        // with the same what() still differ.
        return {std::nullopt, std::string("exception ") + typeid(error).name() + " " + error.what()};
    }
}

std::string describe(const Outcome& outcome) {
    if (outcome.item) {
        std::string text = "item " + support::encodeJson(outcome.item->toJson());
        if (outcome.item->firstSeenAt) {
            char bits[32];
            std::snprintf(bits, sizeof bits, " (firstSeenAt %a)", outcome.item->firstSeenAt->secondsSinceReferenceDate);
            text += bits;
        }
        return text;
    }
    return outcome.error;
}

// An item matches only an equal item and an error only the same text; an item against an error is
// false whichever side it is on.
bool sameOutcome(const Outcome& a, const Outcome& b) {
    return a.item ? b.item && sameItem(*a.item, *b.item) : !b.item && a.error == b.error;
}

// Prints both outcomes before abort, which libFuzzer takes as a crash and answers by keeping the
// input.
[[noreturn]] void differ(const char* way, const Outcome& got, const Outcome& expected) {
    std::fprintf(stderr, "%s gives\n  %s\nthe decoder gives\n  %s\n", way, describe(got).c_str(),
                 describe(expected).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A view of the fuzzer's own bytes: not null-terminated, possibly empty, and valid only during
    // this call.
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const Outcome expected = outcomeOf([&] { return LibraryItem::fromJson(support::decodeJson(payload)); });
    // The direct reading alone may give up, but what it takes must be the
    // decoder's item; the public entry must answer as the decoder does.
    if (auto direct = document_library::readLibraryItemDirectly(payload)) {
        // An item is certain here, so if the decoder refused the payload, expected holds none and
        // the comparison fails: taking too much counts as a difference just as a wrong field does.
        const Outcome got{std::move(direct), {}};
        if (!sameOutcome(got, expected)) differ("the direct reading", got, expected);
    }
    const Outcome got = outcomeOf([&] { return document_library::decodeLibraryItemPayload(payload); });
    // Here failures are compared too: a refusal with another code or detail than the decoder's
    // ends the run.
    if (!sameOutcome(got, expected)) differ("decodeLibraryItemPayload", got, expected);
    return 0;
}
