/*
 * Gives PDF destinations text tokens, so that two sets can be compared even when coordinates
 * differ by a small rounding. original() records each distinct destination under a numbered token.
 * candidate() looks for a token by exact identity first and then by a near match within one
 * bucket. Near matches are kept as pending, and isConsistent() repeats them against all originals
 * known by then, because an original added later can change the answer. Side sends a destination
 * to one or the other method.
 */
#include "media_compression/pdf_destination_comparison_context.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "support/cancellation.hpp"

namespace media_compression {
namespace {

using Failure = PDFSemanticDestinationInventory::Failure;

const std::string kUnmatched = "unmatched-destination";

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// equal texts mean equal values. A double needs far fewer than 64 characters, so the call cannot
// run out of room.
std::string shortestText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

bool isReal(const PDFResolvedDestination::Coordinate& coordinate) {
    return coordinate.canonical.starts_with("r:") && coordinate.value.has_value();
}

// Two destinations with the same identity are the same destination.
std::string identity(const PDFResolvedDestination& destination) {
    return destination.canonical() + ":unit:" +
           (destination.userUnit ? shortestText(*destination.userUnit) : std::string("remote"));
}

// Destinations that may be near copies of each other share a bucket: the
// same target, unit and fit, and real operands that round to the same
// single-precision number.
std::optional<std::string> bucket(const PDFResolvedDestination& destination) {
    // Without a finite, positive unit there is no bucket, and such a destination can match by
    // identity only.
    if (!destination.userUnit || !std::isfinite(*destination.userUnit) || !(*destination.userUnit > 0))
        return std::nullopt;
    std::string text = destination.target + ":" + shortestText(*destination.userUnit) + ":" + destination.fit;
    for (const auto& coordinate : destination.coordinates) {
        text += ":";
        if (isReal(coordinate)) {
            const auto single = static_cast<float>(*coordinate.value);
            if (!std::isfinite(single)) return std::nullopt;
            // The bit pattern is used as the key text: 1.0 gives "f:1065353216". Zero and negative
            // zero have different bits and so land in different buckets.
            text += "f:" + std::to_string(std::bit_cast<std::uint32_t>(single));
        } else {
            text += coordinate.canonical;
        }
    }
    return text;
}

// Whether the coordinates at `position` of `a` (the one asked, whose unit
// and fit apply) and `b` are equivalent.
bool coordinatesEquivalent(const PDFResolvedDestination& a, const PDFResolvedDestination& b, std::size_t position) {
    const auto& first = a.coordinates[position];
    const auto& second = b.coordinates[position];
    if (first.canonical == second.canonical) return true;
    if (!a.userUnit) return false;
    if (!isReal(first) || !isReal(second)) return false;
    const double x = *first.value;
    const double y = *second.value;
    // The canonical texts differ by now, so numerically equal values are not taken as near copies.
    if (!std::isfinite(x) || !std::isfinite(y) || x == y) return false;
    const auto singleX = static_cast<float>(x);
    if (!std::isfinite(singleX) || singleX != static_cast<float>(y)) return false;
    // The zoom is a factor, not a length on the page: the unit does not scale it.
    const bool isZoom = a.fit == "XYZ" && position == 2;
    // With a unit of 2, a difference of 0.00002 scales to 0.00004 and passes the limit of 0.00005;
    // with a unit of 3 it scales to 0.00006 and fails. This holds only for values that already
    // round to the same single-precision number.
    const double scale = isZoom ? 1.0 : *a.userUnit;
    const double tolerance = isZoom ? 1e-7 : 5e-5;
    const double difference = std::fabs(x - y) * scale;
    return std::isfinite(difference) && difference <= tolerance;
}

bool isEquivalent(const PDFResolvedDestination& a, const PDFResolvedDestination& b) {
    // Indexes both lists by the size of the first, so sameFrame() must have confirmed equal sizes
    // beforehand.
    for (std::size_t position = 0; position < a.coordinates.size(); ++position)
        if (!coordinatesEquivalent(a, b, position)) return false;
    return true;
}

bool sameFrame(const PDFResolvedDestination& a, const PDFResolvedDestination& b) {
    return a.target == b.target && a.userUnit == b.userUnit && a.fit == b.fit &&
           a.coordinates.size() == b.coordinates.size();
}

}  // namespace

PDFDestinationComparisonContext::PDFDestinationComparisonContext(PDFCompressionCancellationContext cancellation)
    : cancellation_(std::move(cancellation)) {}

void PDFDestinationComparisonContext::poll() const {
    // An empty callback means that the work cannot be cancelled.
    if (cancellation_.isCancelled && cancellation_.isCancelled()) throw support::CancellationError();
}

std::string PDFDestinationComparisonContext::match(const PDFResolvedDestination& destination) const {
    // An exact identity wins at once, even if other originals lie close by.
    if (const auto found = originals_.find(identity(destination)); found != originals_.end())
        return found->second.token;
    const auto key = bucket(destination);
    if (!key) return kUnmatched;
    const auto list = buckets_.find(*key);
    // original() stops adding to a bucket at its capacity, so a full one may lack some originals.
    // A single match in it would not prove that there is no second, so nothing is matched.
    if (list == buckets_.end() || list->second.size() >= kBucketCapacity) return kUnmatched;
    const Record* selected = nullptr;
    for (const auto& record : list->second) {
        if (!sameFrame(record.value, destination) || !isEquivalent(record.value, destination)) continue;
        if (selected) return kUnmatched;  // ambiguous
        selected = &record;
    }
    return selected ? selected->token : kUnmatched;
}

std::string PDFDestinationComparisonContext::original(const PDFResolvedDestination& destination) {
    poll();
    std::string key = identity(destination);
    if (const auto found = originals_.find(key); found != originals_.end()) return found->second.token;
    // Originals and pending candidates share one limit. Both methods check before adding, so the
    // sum stays within it and the subtraction does not wrap.
    if (originals_.size() >= kMaximumRecords - pending_.size()) throw Failure(Failure::Case::limit);
    // The number is the count before insertion, so the first token is "resolved-destination:0".
    Record record{destination, "resolved-destination:" + std::to_string(originals_.size())};
    // A destination without a bucket, or with a full one, is still recorded below and can be found
    // by identity.
    if (const auto bucketKey = bucket(destination)) {
        auto& list = buckets_[*bucketKey];
        if (list.size() < kBucketCapacity) list.push_back(record);
    }
    std::string token = record.token;
    originals_.emplace(std::move(key), std::move(record));
    return token;
}

std::string PDFDestinationComparisonContext::candidate(const PDFResolvedDestination& destination) {
    poll();
    std::string matched = match(destination);
    std::string key = identity(destination);
    const auto pending = pending_.find(key);
    // The same candidate was matched before, and an original added since has changed its token.
    // Tokens already handed out would then disagree, so this fails.
    if (pending != pending_.end() && pending->second.token != matched) throw Failure(Failure::Case::unknown);
    // Only a new near match goes on to be stored; exact matches and unmatched destinations are
    // returned without using up the limit.
    if (originals_.contains(key) || pending != pending_.end() || matched == kUnmatched) return matched;
    if (pending_.size() >= kMaximumRecords - originals_.size()) throw Failure(Failure::Case::limit);
    pending_.emplace(std::move(key), Record{destination, matched});
    return matched;
}

bool PDFDestinationComparisonContext::isConsistent() {
    for (const auto& [key, record] : pending_) {
        poll();
        // If a candidate was matched to one original and a second near original was added later,
        // match() now finds both and returns the unmatched token, so the result is false.
        if (match(record.value) != record.token) return false;
    }
    return true;
}

std::string PDFDestinationComparisonContext::Side::canonical(const PDFResolvedDestination& destination) {
    return isOriginal_ ? context_.original(destination) : context_.candidate(destination);
}

}  // namespace media_compression
