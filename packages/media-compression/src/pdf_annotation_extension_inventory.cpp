/*
 * Reduces a PDF dictionary to an "extension:" fingerprint by hashing a depth-first sequence of
 * length-prefixed tokens. fingerprint starts the walk, visit dispatches on the object type, and
 * the container visitors recurse through it. The owner is charged for nodes and bytes on the way,
 * and the path sets stop cycles. With an annotation present, the mirror's Rect, QuadPoints and AP
 * are written in a normalised form when they agree with that annotation. sharesAppearance decides
 * the AP case by running further fingerprints of its own, each on a new object because tokens
 * accumulate in hash_.
 */
#include "media_compression/pdf_annotation_extension_inventory.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

// The big-endian byte count that precedes every token.
std::array<unsigned char, 8> lengthPrefix(std::uint64_t length) {
    // A length of 258 gives six zero bytes, then 1 and 2. Framing tokens this way keeps "ab", "c"
    // distinct from "a", "bc".
    std::array<unsigned char, 8> prefix{};
    for (std::size_t index = 0; index < prefix.size(); ++index)
        prefix[prefix.size() - 1 - index] = static_cast<unsigned char>((length >> (8 * index)) & 0xFFu);
    return prefix;
}

// A finite real that is exactly a signed 64-bit integer is written as that
// integer, so 2.0 and 2 give the same token.
std::string numberToken(double value) {
    // The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer and
    // the cast would be undefined.
    if (std::trunc(value) == value && value >= -0x1p63 && value < 0x1p63)
        return "number:" + std::to_string(static_cast<long long>(value));
    return "real:" + pdfmodel::numberText(value);
}

// These numbers become part of the stream token, so changing one changes the fingerprint of every
// stream in that format.
int formatNumber(PDFDataFormat format) {
    switch (format) {
    case PDFDataFormat::raw: return 0;
    case PDFDataFormat::jpegEncoded: return 1;
    case PDFDataFormat::jpeg2000: return 2;
    }
    return 0;
}

std::optional<PdfObj> dictionaryAt(const PdfObj& dictionary, std::string_view key) {
    auto value = dictionary.get(key);
    if (!value || !value->is(PdfType::dictionary)) return std::nullopt;
    return value;
}

std::optional<std::string> subtypeOf(const PdfObj& dictionary) {
    const auto subtype = dictionary.get("Subtype");
    if (!subtype || !subtype->is(PdfType::name)) return std::nullopt;
    return subtype->name();
}

// The mirror inside an annotation's private dictionary.
std::optional<PdfObj> mirrorOf(const PdfObj& annotation) {
    const auto extension = dictionaryAt(annotation, kAnnotationExtensionKey);
    if (!extension) return std::nullopt;
    return dictionaryAt(*extension, kAnnotationMirrorKey);
}

// Rect needs exactly four numbers. Any other key is treated as quads of eight, so 16 passes while
// 12 and an empty list fail.
bool isMirrorGeometryCount(const std::string& key, std::size_t count) {
    if (key == "Rect") return count == 4;
    return count > 0 && count % 8 == 0;
}

// The geometry of `key` that the mirror copies exactly from the annotation.
std::optional<std::vector<double>> copiedGeometry(const PdfObj& mirror, const PdfObj& annotation,
                                                  const std::string& key, std::size_t limit) {
    const auto mirrorSubtype = subtypeOf(mirror);
    const auto annotationSubtype = subtypeOf(annotation);
    // Both subtypes must be present and equal; otherwise the geometry is not treated as a copy,
    // even if the numbers agree.
    if (!mirrorSubtype || !annotationSubtype || *mirrorSubtype != *annotationSubtype) return std::nullopt;
    auto values = PDFAppleAnnotationMirror::numbers(mirror, key, limit);
    const auto own = PDFAppleAnnotationMirror::numbers(annotation, key, limit);
    // The comparison is exact. The tolerance for rounding belongs to matchingQuadPoints, which
    // runs only after this has succeeded.
    if (!values || !own || *values != *own || !isMirrorGeometryCount(key, values->size())) return std::nullopt;
    return values;
}

// A bounding box of four numbers of plausible size.
std::optional<std::vector<double>> boundingBox(const PdfObj& streamDictionary) {
    // The limit of 4 turns away longer arrays before they are read; the size check below turns
    // away shorter ones.
    auto box = PDFAppleAnnotationMirror::numbers(streamDictionary, "BBox", 4);
    if (!box || box->size() != 4) return std::nullopt;
    for (const double value : *box)
        if (std::fabs(value) > 1000000) return std::nullopt;
    return box;
}

// The dictionary of the normal appearance stream in an appearance dictionary.
std::optional<PdfObj> normalAppearanceDictionary(const PdfObj& appearance) {
    const auto normal = appearance.get("N");
    // Only a stream directly under N qualifies. A dictionary of several appearance states yields
    // nothing, and sharesAppearance then skips its bounds check.
    if (!normal || !normal->is(PdfType::stream)) return std::nullopt;
    return normal->streamDictionary();
}

// The value in single precision, absent beyond its range.
std::optional<float> singlePrecision(double value) {
    // The range is tested before the cast because converting a double beyond the float range is
    // undefined.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

}  // namespace

// The annotation turns normalisation on, the original supplies preferred QuadPoints values, and
// the counterpart adds a second annotation that must pass the same tests. With the owner alone,
// the walk hashes everything as it stands.
PDFAnnotationExtensionInventory::PDFAnnotationExtensionInventory(SemanticPDFInventory& owner,
                                                                 std::optional<PdfObj> annotation,
                                                                 std::optional<PdfObj> original,
                                                                 std::optional<PdfObj> counterpart)
    : owner_(owner),
      annotation_(std::move(annotation)),
      original_(std::move(original)),
      counterpart_(std::move(counterpart)) {}

// Charges nothing to the owner. Code that calls this directly instead of append accounts for the
// bytes elsewhere: gather for keys, the string case for its contents, and appendStreamPayload for
// stream data.
void PDFAnnotationExtensionInventory::hashToken(std::string_view bytes) {
    const auto prefix = lengthPrefix(bytes.size());
    hash_.update(prefix.data(), prefix.size());
    hash_.update(bytes);
}

void PDFAnnotationExtensionInventory::append(std::string_view token) {
    owner_.chargeBytes(static_cast<std::int64_t>(token.size()));
    hashToken(token);
}

std::uintptr_t PDFAnnotationExtensionInventory::open(std::set<std::uintptr_t>& path, const PdfObj& object) {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) fail(Failure::Case::unknown);
    // An identity already in the set means the object contains itself somewhere along the path, so
    // the walk fails instead of recursing without end.
    if (!path.insert(*identity).second) fail(Failure::Case::limit);
    return *identity;
}

// Charges one node and the key's bytes for each kept entry before any value is visited, so a huge
// dictionary hits the owner's limits early. Each value is charged again when visit reaches it.
PDFAnnotationExtensionInventory::Entries PDFAnnotationExtensionInventory::gather(const PdfObj& dictionary, int depth,
                                                                                 bool withoutLengthAndFilter) {
    auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) fail(Failure::Case::unknown);
    Entries kept;
    kept.reserve(entries->size());
    for (auto& [key, value] : *entries) {
        // appendStreamPayload hashes the copied data and its format, so these two entries are left
        // out of the stream's own tokens.
        if (withoutLengthAndFilter && (key == "Length" || key == "Filter")) continue;
        owner_.consumeNode(depth);
        owner_.chargeBytes(static_cast<std::int64_t>(key.size()));
        kept.emplace_back(std::move(key), std::move(value));
    }
    // Ascending by key bytes; the enumeration is sorted already, this keeps
    // the token order independent of it.
    std::sort(kept.begin(), kept.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    return kept;
}

std::string PDFAnnotationExtensionInventory::fingerprint(const PdfObj& dictionary, int depth) {
    owner_.consumeNode(depth);
    const WalkPathExit closing(dictionaries_, open(dictionaries_, dictionary));
    const Entries entries = gather(dictionary, depth, false);
    append("dictionary:" + std::to_string(entries.size()));
    for (const auto& [key, value] : entries) {
        hashToken(key);
        // Only a direct entry of the root can be the mirror; the recursive calls all pass false,
        // so an entry with the same key deeper down is hashed as ordinary data.
        visit(value, depth + 1, key == kAnnotationMirrorKey, false);
    }
    return "extension:" + hash_.finishHex();
}

// Writes the tokens for one object. A value that cannot be read, or a type with no token, fails
// the whole inventory instead of being skipped, since a skipped value would let different
// dictionaries share a fingerprint.
void PDFAnnotationExtensionInventory::visit(const PdfObj& object, int depth, bool isMirror, bool sharedAppearance) {
    owner_.consumeNode(depth);
    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    switch (*type) {
    case PdfType::null: append("null"); return;
    case PdfType::boolean: {
        const auto flag = object.boolean();
        if (!flag) fail(Failure::Case::unknown);
        append(*flag ? "true" : "false");
        return;
    }
    case PdfType::integer: {
        const auto integer = object.integer();
        if (!integer) fail(Failure::Case::unknown);
        append("number:" + std::to_string(*integer));
        return;
    }
    case PdfType::real: {
        const auto real = object.real();
        if (!real || !std::isfinite(*real)) fail(Failure::Case::unknown);
        append(numberToken(*real));
        return;
    }
    case PdfType::name: {
        const auto name = object.name();
        if (!name) fail(Failure::Case::unknown);
        // The separate type token keeps a name apart from a string with the same bytes, and the
        // name "null" apart from a null object.
        append("name");
        append(*name);
        return;
    }
    case PdfType::string: {
        const auto bytes = object.stringBytes();
        if (!bytes) fail(Failure::Case::unknown);
        // The 6 is the length of "string". Both tokens are charged at once, before hashing,
        // because hashToken does not charge.
        owner_.chargeBytes(static_cast<std::int64_t>(bytes->size()) + 6);
        hashToken("string");
        hashToken(*bytes);
        return;
    }
    case PdfType::array: visitArray(object, depth); return;
    // A dictionary costs a node here and another in visitDictionary, which is why the depth goes
    // up by one on the way in.
    case PdfType::dictionary: visitDictionary(object, depth + 1, isMirror, sharedAppearance); return;
    case PdfType::stream: visitStream(object, depth, sharedAppearance); return;
    case PdfType::other: break;
    }
    fail(Failure::Case::unknown);
}

void PDFAnnotationExtensionInventory::visitArray(const PdfObj& array, int depth) {
    const WalkPathExit closing(arrays_, open(arrays_, array));
    const auto count = array.arraySize();
    if (!count) fail(Failure::Case::unknown);
    // Tested before the loop, so an array that could never fit the node limit fails without its
    // elements being read.
    if (static_cast<std::int64_t>(*count) > owner_.maximumNodes()) fail(Failure::Case::limit);
    append("array:" + std::to_string(*count));
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = array.at(index);
        if (!element) fail(Failure::Case::unknown);
        visit(*element, depth + 1, false, false);
    }
}

// Hashes the payload first and then the remaining dictionary entries. The dictionary goes on the
// same path set as ordinary ones, so a stream that refers back to itself through its resources is
// caught as a cycle.
void PDFAnnotationExtensionInventory::visitStream(const PdfObj& stream, int depth, bool sharedAppearance) {
    const auto dictionary = stream.streamDictionary();
    if (!dictionary) fail(Failure::Case::unknown);
    appendStreamPayload(stream);
    owner_.consumeNode(depth + 1);
    const WalkPathExit closing(dictionaries_, open(dictionaries_, *dictionary));
    const Entries entries = gather(*dictionary, depth + 1, true);
    append("dictionary:" + std::to_string(entries.size()));
    for (const auto& [key, value] : entries) {
        hashToken(key);
        // The key is already hashed at this point, so when the bounds are unusable the value can
        // simply fall through to the ordinary visit.
        if (sharedAppearance && key == "BBox" && appendSharedBounds(*dictionary, depth)) continue;
        visit(value, depth + 2, false, false);
    }
}

// Returns false before anything is charged or hashed, which leaves the caller free to visit the
// value instead. The charges equal those of an ordinary visit: one node for the array and one for
// each of its four numbers.
bool PDFAnnotationExtensionInventory::appendSharedBounds(const PdfObj& streamDictionary, int depth) {
    const auto box = boundingBox(streamDictionary);
    if (!box) return false;
    owner_.consumeNode(depth + 2);
    append("shared-appearance-bounds");
    for (const double value : *box) {
        owner_.consumeNode(depth + 3);
        append(semanticNumber(value));
    }
    return true;
}

void PDFAnnotationExtensionInventory::appendStreamPayload(const PdfObj& stream) {
    // What is left after the stream bytes already recorded on the owner, so the limit applies to
    // the streams together and not to each one.
    const std::int64_t room = kMaximumStreamBytes - owner_.extensionStreamBytes();
    const auto copy = PDFBoundedStreamData::copy(stream, std::min(room, kMaximumEncodedStreamBytes), room);
    if (!copy) fail(Failure::Case::limit);
    owner_.checkCancellation();
    owner_.addExtensionStreamBytes(static_cast<std::int64_t>(copy->data.size()));
    append("stream:" + std::to_string(formatNumber(copy->format)));
    hashToken(copy->data);
}

void PDFAnnotationExtensionInventory::visitDictionary(const PdfObj& dictionary, int depth, bool isMirror,
                                                      bool sharedAppearance) {
    owner_.consumeNode(depth);
    const WalkPathExit closing(dictionaries_, open(dictionaries_, dictionary));
    const Entries entries = gather(dictionary, depth, false);
    append("dictionary:" + std::to_string(entries.size()));
    for (const auto& [key, value] : entries) {
        hashToken(key);
        const bool normalizes = isMirror && annotation_.has_value();
        // A false result has added no tokens, so control goes on to the plain visit below.
        if (normalizes && (key == "Rect" || key == "QuadPoints") && appendMirrorGeometry(dictionary, key, depth))
            continue;
        if (normalizes && key == "AP" && appearanceIsShared(dictionary, depth)) {
            // The flag travels from AP through N to the normal appearance stream, where it changes
            // how BBox is written. Entries under other keys are visited without it.
            visit(value, depth + 1, false, true);
            continue;
        }
        visit(value, depth + 1, false, sharedAppearance && key == "N");
    }
}

bool PDFAnnotationExtensionInventory::appendMirrorGeometry(const PdfObj& mirror, const std::string& key, int depth) {
    const auto limit = static_cast<std::size_t>(owner_.maximumNodes());
    auto values = copiedGeometry(mirror, *annotation_, key, limit);
    // Both tests must hold before anything is charged or hashed, so a mismatch falls back to the
    // plain values.
    if (!values || !counterpartGeometryMatches(key)) return false;
    owner_.consumeNode(depth + 1);
    // Rect gives "standard-mirror:Rect:4". The prefix keeps normalised geometry distinct from an
    // array with the same numbers.
    append("standard-mirror:" + key + ":" + std::to_string(values->size()));
    // Swaps in the original's coordinates where they differ only by rounding, so such differences
    // do not reach the hash.
    if (key == "QuadPoints" && original_)
        values = PDFAppleAnnotationMirror::matchingQuadPoints(std::move(*values), original_, limit);
    for (const double value : *values) {
        owner_.consumeNode(depth + 2);
        append(annotationReal(value, key));
    }
    return true;
}

// With a counterpart, each of the two annotations must share its appearance with its own mirror;
// one failing side is enough to hash AP without normalisation.
bool PDFAnnotationExtensionInventory::appearanceIsShared(const PdfObj& mirror, int depth) {
    if (counterpart_) {
        const auto counterpartMirror = mirrorOf(*counterpart_);
        if (!counterpartMirror ||
            !PDFAppleAnnotationMirror::sharesAppearance(*counterpartMirror, *counterpart_, owner_, depth + 1))
            return false;
    }
    // annotation_ has a value here because visitDictionary asks only when it does.
    return PDFAppleAnnotationMirror::sharesAppearance(mirror, *annotation_, owner_, depth + 1);
}

// Asks whether the counterpart's mirror copies the counterpart's own geometry; its numbers are not
// compared with those of annotation_. Without a counterpart nothing can disagree, so the answer is
// true.
bool PDFAnnotationExtensionInventory::counterpartGeometryMatches(const std::string& key) const {
    if (!counterpart_) return true;
    if (key != "Rect" && key != "QuadPoints") return false;
    const auto counterpartMirror = mirrorOf(*counterpart_);
    if (!counterpartMirror) return false;
    return copiedGeometry(*counterpartMirror, *counterpart_, key, static_cast<std::size_t>(owner_.maximumNodes()))
        .has_value();
}

namespace PDFAppleAnnotationMirror {

// All or nothing: one element that is missing, not a number or not finite discards the list. An
// empty array gives an empty list, not an absent one, so callers check the size themselves.
std::optional<std::vector<double>> numbers(const PdfObj& dictionary, std::string_view key, std::size_t limit) {
    const auto array = dictionary.get(key);
    if (!array || !array->is(PdfType::array)) return std::nullopt;
    const auto count = array->arraySize();
    if (!count || *count > limit) return std::nullopt;
    std::vector<double> values;
    values.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = array->at(index);
        const auto number = element ? element->number() : std::nullopt;
        if (!number || !std::isfinite(*number)) return std::nullopt;
        values.push_back(*number);
    }
    return values;
}

std::vector<double> matchingQuadPoints(std::vector<double> values, const std::optional<PdfObj>& original,
                                       std::size_t limit) {
    if (!original || values.empty() || values.size() % 8 != 0) return values;
    const auto originals = numbers(*original, "QuadPoints", limit);
    // Coordinates are paired by position, so lists of different length cannot be matched and the
    // values come back unchanged.
    if (!originals || originals->size() != values.size()) return values;
    for (std::size_t index = 0; index < values.size(); ++index) {
        const double value = values[index];
        const double originalValue = (*originals)[index];
        const auto single = singlePrecision(value);
        // Both tests must pass. 100.000001 and 100.000002 round to the same float, so the original
        // wins; 100.00001 and 100.00003 lie within the tolerance but round to different floats, so
        // the value stays.
        if (std::fabs(value - originalValue) <= 0.00005 && single && single == singlePrecision(originalValue))
            values[index] = originalValue;
    }
    return values;
}

// Tries the cheap answers first: the same object is shared and different bounds are not. Only then
// are both appearances walked in full and their fingerprints compared.
bool sharesAppearance(const PdfObj& mirror, const PdfObj& annotation, SemanticPDFInventory& owner, int depth) {
    const auto mirrorAppearance = dictionaryAt(mirror, "AP");
    const auto ownAppearance = dictionaryAt(annotation, "AP");
    if (!mirrorAppearance || !ownAppearance) return false;
    const auto mirrorIdentity = pdfmodel::objectIdentity(*mirrorAppearance);
    // The first operand matters: two absent identities compare equal and would otherwise count as
    // the same object.
    if (mirrorIdentity && mirrorIdentity == pdfmodel::objectIdentity(*ownAppearance)) return true;
    const auto mirrorNormal = normalAppearanceDictionary(*mirrorAppearance);
    const auto ownNormal = normalAppearanceDictionary(*ownAppearance);
    if (mirrorNormal && ownNormal) {
        const auto mirrorBox = boundingBox(*mirrorNormal);
        const auto ownBox = boundingBox(*ownNormal);
        // Different bounds never share, whatever the streams hold.
        if (mirrorBox && ownBox && *mirrorBox != *ownBox) return false;
    }
    // These walks have no annotation, so they do not normalise and cannot lead back here. They
    // charge the same owner, so the comparison uses up the limits of the surrounding walk and may
    // fail on them.
    const std::string mirrorText = PDFAnnotationExtensionInventory(owner).fingerprint(*mirrorAppearance, depth);
    return mirrorText == PDFAnnotationExtensionInventory(owner).fingerprint(*ownAppearance, depth);
}

}  // namespace PDFAppleAnnotationMirror
}  // namespace media_compression
