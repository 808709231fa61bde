// What a reader of the document can interact with: the catalog's and the
// pages' interactive keys, the document information a user sees, the
// annotations of each page, and the actions, additional actions and
// appearances they carry. Each value is read by what its key means, so a
// destination is compared by its target, an action by its entries, and an
// appearance by what it draws.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "media_compression/pdf_annotation_extension_inventory.hpp"
#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_stream_free_semantic_guard.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

// The order of this table is the order of the text, because fields does not sort. A catalog key
// that is not listed leaves no trace in the result.
constexpr std::array<std::string_view, 16> kCatalogSemanticKeys = {
    "MarkInfo", "Lang",         "OpenAction", "AA",         "OCProperties", "PageLabels", "PageMode", "PageLayout",
    "ViewerPreferences", "Metadata", "OutputIntents", "Requirements", "Collection", "URI", "Threads", "AF"};

constexpr std::array<std::string_view, 12> kPageKeys = {"AA",        "Dur",       "Trans", "Tabs", "Metadata", "PieceInfo",
                                                       "PresSteps", "VP",        "B",     "Group", "Thumb",   "AF"};

// The popup's link to its parent annotation is not among them, as following it would lead back to
// the annotation being walked.
constexpr std::array<std::string_view, 6> kPopupKeys = {"Subtype", "Rect", "F", "Open", "NM", "M"};

// Entries every writer sets to itself and the time of writing.
constexpr std::array<std::string_view, 2> kToolOwnedInfoKeys = {"Producer", "ModDate"};

// An action of a type that is not listed is refused as unknown and not compared in part.
constexpr std::array<std::string_view, 18> kActionTypes = {
    "GoTo",      "GoToR",      "GoToE",     "Launch",     "Thread",      "URI",       "Sound",
    "Movie",     "Hide",       "Named",     "SubmitForm", "ResetForm",   "ImportData", "JavaScript",
    "SetOCGState", "Rendition", "Trans",    "GoTo3DView"};

// A key outside this table fails the whole action, so an entry this code does not know cannot go
// unnoticed in a comparison.
constexpr std::array<std::string_view, 38> kActionKeys = {
    "Type",   "S",         "Next",     "D",     "F",          "NewWindow", "URI",     "IsMap",  "JS",     "N",
    "O",      "T",         "H",        "Fields", "Flags",     "Status",    "R",       "B",      "C",      "State",
    "PreserveRB", "AN",    "OP",       "TA",    "V",          "Screen",    "Rendition", "Sound", "Movie", "Win",
    "Mac",    "Unix",      "Synchronous", "Volume", "Repeat", "Mix",       "Operation", "Annotation"};

// One table serves every holder of additional actions, so a trigger is not checked against the
// kind of object that carries it.
constexpr std::array<std::string_view, 20> kAdditionalActionTriggers = {
    "E", "X", "D", "U", "Fo", "Bl", "PO", "PC", "PV", "PI", "K", "F", "V", "C", "O", "WC", "WS", "DS", "WP", "DP"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view key) {
    return std::find(table.begin(), table.end(), key) != table.end();
}

// A value of another type counts as absent, so callers need to handle only one empty case.
std::optional<PdfObj> arrayUnder(const PdfObj& dictionary, std::string_view key) {
    auto value = dictionary.get(key);
    if (!value || !value->is(PdfType::array)) return std::nullopt;
    return value;
}

}  // namespace

PdfObj SemanticPDFInventory::catalogDictionary() const {
    PdfObj catalog = document_.catalog();
    if (!catalog.is(PdfType::dictionary)) fail(Failure::Case::unknown);
    return catalog;
}

// The flag is a request: without a canonicalizer from the constructor, both settings give the
// plain reading. The depth starts again at 0, to go with the fresh inventory.
std::string SemanticPDFInventory::destinationText(const PdfObj& destination, bool canonicalized) {
    // A fresh inventory per value: its budget and its collected named
    // destinations belong to this one value.
    if (canonicalized && destinationCanonicalizer_ != nullptr) {
        PDFSemanticDestinationInventory inventory(document_, cancellation_, *destinationCanonicalizer_);
        return inventory.canonical(destination, 0);
    }
    PDFSemanticDestinationInventory inventory(document_, cancellation_);
    return inventory.canonical(destination, 0);
}

// Excluded keys are removed before anything is read, so they use no budget and cannot make the
// call fail. Texts are comparable only if both sides exclude the same keys.
std::string SemanticPDFInventory::catalogSemantics(const std::set<std::string>& excluding) {
    reset(Budget::standard);
    const PdfObj catalog = catalogDictionary();
    std::vector<std::string_view> keys;
    for (const std::string_view key : kCatalogSemanticKeys)
        if (!excluding.contains(std::string(key))) keys.push_back(key);
    return fields(catalog, keys, 0);
}

// A failure while reading the catalog counts as no metadata, because an exception leaving a
// noexcept function would end the program.
bool SemanticPDFInventory::hasCatalogMetadata() const noexcept {
    try {
        const PdfObj catalog = document_.catalog();
        return catalog.is(PdfType::dictionary) && catalog.has("Metadata");
    } catch (...) {
        return false;
    }
}

// A missing dictionary and one that holds nothing but tool-owned entries both give an empty text,
// so the two compare as equal.
std::string SemanticPDFInventory::documentInfo() {
    reset(Budget::standard);
    const auto info = document_.trailer().get("Info");
    if (!info || !info->is(PdfType::dictionary)) return {};
    std::string text = dictionaryEntries(*info, [&](const std::string& key, const PdfObj& entry) -> std::string {
        // The empty text makes dictionaryEntries drop the entry, though its key has already been
        // charged.
        if (contains(kToolOwnedInfoKeys, key)) return {};
        return key + "=" + semanticValue(entry, 1);
    });
    if (text.empty()) return {};
    // The text is finished by now, so the build step just hands it over. What the call adds is the
    // demand for an identity, one more node and the cache entry.
    return fingerprint(*info, "document-info", 0, [&] { return text; });
}

// Joins the keys present in table order with "|". It does not use fields because B needs a reading
// of its own.
std::string SemanticPDFInventory::pageSemantics(std::size_t pageIndex) {
    reset(Budget::standard);
    if (pageIndex >= document_.pageCount()) fail(Failure::Case::unknown);
    const PdfObj& page = document_.page(pageIndex);
    if (!page.is(PdfType::dictionary)) fail(Failure::Case::unknown);
    std::string text;
    for (const std::string_view key : kPageKeys) {
        const auto entry = page.get(key);
        if (!entry) continue;
        if (!text.empty()) text += "|";
        text += std::string(key) + "=" + (key == "B" ? pageBeads(*entry, 1) : value(*entry, std::string(key), 1));
    }
    return text;
}

// Each bead of a page as its page and rectangle, in the page's order. The
// rings the beads stand in are the catalog's threads and get their text
// there; walked as plain values, a bead's thread and neighbours would
// lead round the ring back to the bead itself, and every page with an
// article on it would be beyond the inventory.
std::string SemanticPDFInventory::pageBeads(const PdfObj& beads, int depth) {
    if (!beads.is(PdfType::array)) fail(Failure::Case::unknown);
    const auto count = beads.arraySize();
    if (!count) fail(Failure::Case::unknown);
    // A bead without one of the two entries still gives a complete text with "none" in that place,
    // so a missing entry differs from a present one.
    const auto entry = [&](const PdfObj& bead, const char* key) {
        const auto found = bead.get(key);
        return found ? value(*found, key, depth + 1) : std::string("none");
    };
    std::string text;
    for (std::size_t index = 0; index < *count; ++index) {
        // Charged before the bead is read, so a very long array meets the node limit or a
        // cancellation on the way and not after the loop.
        consumeNode(depth);
        const auto bead = beads.at(index);
        if (!bead || !bead->is(PdfType::dictionary)) fail(Failure::Case::unknown);
        if (index > 0) text += ";";
        // The first entry goes through value, where a listed page becomes its index: a bead on the
        // page with index 2 starts "bead:page:2:".
        text += "bead:" + entry(*bead, "P") + ":" + entry(*bead, "R");
    }
    return text;
}

// Gives one text per annotation in the page's order, and an empty list for a page without an
// annotation array. The two optional pages name the other document's page: the original when this
// inventory describes the candidate, the candidate when it describes the original. If both are
// given, the original is used.
std::vector<std::string> SemanticPDFInventory::annotations(std::size_t pageIndex,
                                                           const std::optional<PdfObj>& matchingOriginalPage,
                                                           const std::optional<PdfObj>& matchingCandidatePage,
                                                           bool normalizeAppleMirrors) {
    reset(Budget::standard);
    normalizesAppleMirrors_ = normalizeAppleMirrors;
    if (pageIndex >= document_.pageCount()) fail(Failure::Case::unknown);
    const PdfObj& page = document_.page(pageIndex);
    if (!page.is(PdfType::dictionary)) fail(Failure::Case::unknown);
    const auto annots = arrayUnder(page, "Annots");
    if (!annots) return {};
    const auto count = annots->arraySize();
    if (!count) fail(Failure::Case::unknown);

    const std::optional<PdfObj>& counterpartPage = matchingOriginalPage ? matchingOriginalPage : matchingCandidatePage;
    std::optional<PdfObj> counterpartAnnots;
    if (counterpartPage) counterpartAnnots = arrayUnder(*counterpartPage, "Annots");
    // Annotations are paired by position, which means something only while both lists have the
    // same length. With one inserted at the front, each later annotation would be paired with the
    // wrong partner, so with differing counts there is no pairing at all.
    const bool countsAgree = counterpartAnnots && counterpartAnnots->arraySize() == count;

    std::vector<std::string> texts;
    texts.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        consumeNode(0);
        const auto annotation = annots->at(index);
        if (!annotation || !annotation->is(PdfType::dictionary)) fail(Failure::Case::unknown);
        std::optional<PdfObj> counterpart;
        if (countsAgree) {
            counterpart = counterpartAnnots->at(index);
            // A partner that is not a dictionary is treated as missing; the annotation itself is
            // still described.
            if (counterpart && !counterpart->is(PdfType::dictionary)) counterpart.reset();
        }
        // The original's annotation only where this inventory describes the
        // candidate: the candidate's numbers snap to the original's, never
        // the other way round.
        const std::optional<PdfObj> original = matchingOriginalPage ? counterpart : std::nullopt;

        consumeNode(0);
        const std::uintptr_t identity = identityOf(*annotation);
        // The annotation is marked here and not through fingerprint, so its text is not cached: it
        // depends on the partner as well as on the dictionary. While the mark is set, an entry
        // that leads back to this annotation runs into the cycle branch of fingerprint.
        if (!active_.insert(identity).second) limit("cycle");
        const WalkPathExit entered(active_, identity);
        const auto subtypeObject = annotation->get("Subtype");
        const std::optional<std::string> subtype = subtypeObject ? subtypeObject->name() : std::nullopt;
        // The subtype is read before the entries because the transform needs it for the
        // appearance, whatever order the entries are stored in.
        const std::string entries = dictionaryEntries(*annotation, [&](const std::string& key, const PdfObj& entry) {
            return annotationValue(key, entry, subtype, *annotation, original, counterpart, 0);
        });
        texts.push_back(std::string(subtype == "Link" ? "link" : "annotation") + ":" + entries);
    }
    return texts;
}

// Reads the listed keys through value, so each is treated by its meaning. The order is that of the
// list, without sorting, and the separator is "|" where dictionaryEntries uses a comma.
std::string SemanticPDFInventory::fields(const PdfObj& dictionary, std::span<const std::string_view> keys,
                                         int depth) {
    std::string text;
    bool first = true;
    for (const std::string_view key : keys) {
        const auto entry = dictionary.get(key);
        if (!entry) continue;
        const std::string part = std::string(key) + "=" + value(*entry, std::string(key), depth + 1);
        if (!first) text += "|";
        first = false;
        text += part;
    }
    return text;
}

std::string SemanticPDFInventory::annotationValue(const std::string& key, const PdfObj& entry,
                                                  const std::optional<std::string>& subtype,
                                                  const PdfObj& annotation, const std::optional<PdfObj>& original,
                                                  const std::optional<PdfObj>& counterpart, int depth) {
    // The page back-reference says nothing the page list does not.
    if (key == "P") return {};
    if (key == "AP" && entry.is(PdfType::dictionary)) {
        // The subtype decides whether the appearance can be described as a standard one. If so,
        // that text stands for the whole entry and the dictionary is not walked here; otherwise it
        // is described by its contents.
        if (const auto derived = standardDerivedAppearance(entry, subtype, depth + 1)) return "AP=" + *derived;
        return "AP=" + fingerprint(entry, "appearance", depth + 1,
                                   [&] { return appearanceDictionary(entry, depth + 1); });
    }
    // This path hands on the annotation and its partners, which the reading of QuadPoints and of
    // the extension entry depends on.
    return key + "=" + value(entry, key, depth + 1, annotation, original, counterpart);
}

// For values outside an annotation, or below its direct entries: with the three optionals empty,
// QuadPoints are put on the grid without being matched to an original.
std::string SemanticPDFInventory::value(const PdfObj& object, const std::string& key, int depth) {
    static const std::optional<PdfObj> none;
    return value(object, key, depth, none, none, none);
}

// The key is looked at first and the type second, since the same type can mean different things:
// an array is a target under Dest and a plain list elsewhere. Names and strings come back without
// the prefixes of semanticValue, and names keep a subset tag. Dictionaries that go on to
// semanticValue are charged again there.
std::string SemanticPDFInventory::value(const PdfObj& object, const std::string& key, int depth,
                                        const std::optional<PdfObj>& annotation,
                                        const std::optional<PdfObj>& original,
                                        const std::optional<PdfObj>& counterpart) {
    consumeNode(depth);

    if (key == "QuadPoints" && annotation && original) {
        const auto limitCount = static_cast<std::size_t>(maximumNodes_);
        const auto numbers = PDFAppleAnnotationMirror::numbers(*annotation, "QuadPoints", limitCount);
        // A quadrilateral has four corners of two numbers each, so 16 numbers are two of them and
        // pass, while 12 fall through to the plain array reading below.
        if (numbers && !numbers->empty() && numbers->size() % 8 == 0) {
            const auto snapped = PDFAppleAnnotationMirror::matchingQuadPoints(*numbers, original, limitCount);
            std::string text;
            for (std::size_t index = 0; index < snapped.size(); ++index) {
                consumeNode(depth + 1);
                if (index > 0) text += ",";
                // The matched numbers still go through the grid and are joined with commas, as
                // arrayText does for a flat array. Without that, the two sides would differ in
                // form even where the numbers agree.
                text += annotationReal(snapped[index], "QuadPoints");
            }
            return text;
        }
    }
    // Article threads form rings, so they get a walk of their own. It is given the document alone,
    // so its work does not count towards the limits here.
    if (key == "Threads") return PDFThreadTopologyInventory(document_).canonical(object);
    if (key == kAnnotationExtensionKey) {
        if (!object.is(PdfType::dictionary)) fail(Failure::Case::unknown);
        // The annotation is passed on only when mirrors are to be normalized; the original and the
        // counterpart are passed either way.
        PDFAnnotationExtensionInventory extension(*this, normalizesAppleMirrors_ ? annotation : std::nullopt,
                                                  original, counterpart);
        return extension.fingerprint(object, depth);
    }
    // Optional content is compared as a plain tree: it must hold no stream
    // whose bytes could change unseen, and that is decided before any of
    // it is read.
    if (key == "OCProperties") PDFStreamFreeSemanticGuard::validate(object);

    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    // This must come before the switch, because a destination may be a name, a string or an array,
    // and each has to be read as a target. OpenAction can be either: a dictionary is an action and
    // goes on to the switch, anything else is a destination.
    if (key == "Dest" || key == "D" || (key == "OpenAction" && *type != PdfType::dictionary))
        return destinationText(object, true);

    switch (*type) {
    case PdfType::null: return "null";
    case PdfType::boolean: {
        const auto flag = object.boolean();
        if (!flag) fail(Failure::Case::unknown);
        return *flag ? "b:1" : "b:0";
    }
    case PdfType::integer:
    case PdfType::real: {
        const auto number = object.number();
        if (!number) fail(Failure::Case::unknown);
        return annotationReal(*number, key);
    }
    case PdfType::name: {
        auto name = object.name();
        if (!name) fail(Failure::Case::unknown);
        return bounded(std::move(*name));
    }
    case PdfType::string: return bounded(object.text().value_or(""));
    case PdfType::array:
        // The elements inherit the key, so the four numbers of Rect are rounded to hundredths, and
        // an array under Next is read as a list of actions.
        return arrayText(object, [&](const PdfObj& element) { return value(element, key, depth + 1); });
    case PdfType::dictionary:
        if (key == "A" || key == "Next" || key == "OpenAction") return actionDictionary(object, depth);
        if (key == "AA") return additionalActions(object, depth);
        // Appearance states come back here under the same key, one dictionary deeper, until a
        // stream is reached.
        if (key == "AP")
            return fingerprint(object, "appearance", depth, [&] { return appearanceDictionary(object, depth); });
        if (key == "Popup") return fields(object, kPopupKeys, depth);
        if (key == "Resources") return semanticValue(object, depth);
        // semanticValue would find the same index; asking here saves the further node it would
        // charge.
        if (const auto index = pageIndex(object)) return "page:" + std::to_string(*index);
        return semanticValue(object, depth);
    case PdfType::stream:
        if (key == "AP") return appearanceStream(object, depth);
        return semanticValue(object, depth);
    case PdfType::other: break;
    }
    fail(Failure::Case::unknown);
}

// The type must be present and pass the guard before the action is walked. Its name is checked
// inside the build step, so a refused action leaves nothing in the cache. A chain of Next entries
// that returns to an earlier action is caught as a cycle by fingerprint.
std::string SemanticPDFInventory::actionDictionary(const PdfObj& action, int depth) {
    const auto type = action.get("S");
    if (!type) fail(Failure::Case::unknown);
    // An action type given as anything but a plain value (a stream above
    // all) cannot be compared; the guard refuses it before it is read.
    PDFStreamFreeSemanticGuard::validate(*type);
    return fingerprint(action, "action", depth, [&] {
        const auto typeName = type->name();
        if (!type->is(PdfType::name) || !typeName || !contains(kActionTypes, *typeName))
            fail(Failure::Case::unknown);
        return dictionaryEntries(action, [&](const std::string& key, const PdfObj& entry) -> std::string {
            if (!contains(kActionKeys, key)) fail(Failure::Case::unknown);
            // Next goes through value so that the following actions get the same checks as this
            // one; semanticValue would read them as plain dictionaries and accept any type or key.
            if (key == "Next") return "Next=" + value(entry, "Next", depth + 1);
            if (key != "D") return key + "=" + semanticValue(entry, depth + 1);
            // The target lies in this document, so it is resolved, and two ways of writing the
            // same destination can compare as equal.
            if (*typeName == "GoTo") return "D=" + destinationText(entry, true);
            if (*typeName == "GoToR" || *typeName == "GoToE") {
                // A destination in another document: its pages are not
                // ours, so it is compared as written.
                if (entry.is(PdfType::name) || entry.is(PdfType::string))
                    return "D=" + semanticValue(entry, depth + 1);
                // An array is still read as a destination, but the canonicalizer, which belongs to
                // this document, is left out. A remote target in any form other than a name, a
                // string or an array is refused.
                if (entry.is(PdfType::array)) return "D=" + destinationText(entry, false);
                fail(Failure::Case::unknown);
            }
            // For the remaining types the entry is not treated as a destination and is compared as
            // a plain value.
            return "D=" + semanticValue(entry, depth + 1);
        });
    });
}

std::string SemanticPDFInventory::additionalActions(const PdfObj& triggers, int depth) {
    return fingerprint(triggers, "additional-actions", depth, [&] {
        return dictionaryEntries(triggers, [&](const std::string& key, const PdfObj& entry) {
            if (!contains(kAdditionalActionTriggers, key) || !entry.is(PdfType::dictionary))
                fail(Failure::Case::unknown);
            // Calls actionDictionary directly and not value, because a trigger can be named D,
            // which value would take for a destination.
            return key + "=" + actionDictionary(entry, depth + 1);
        });
    });
}

std::string SemanticPDFInventory::appearanceDictionary(const PdfObj& appearance, int depth) {
    // Every entry, appearance states included, is an appearance again;
    // the keys are not charged to the byte budget.
    const auto entries = pdfmodel::rawEntries(appearance);
    // Appearances that cannot be listed fail the call; an empty text would make them equal to an
    // appearance without entries.
    if (!entries) fail(Failure::Case::unknown);
    std::vector<std::string> texts;
    texts.reserve(entries->size());
    for (const auto& [key, entry] : *entries) texts.push_back(key + "=" + value(entry, "AP", depth + 1));
    // Sorted as in dictionaryEntries, so the order in which a writer stores the appearances or
    // their states does not matter.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) joined += ",";
        joined += texts[index];
    }
    return joined;
}

}  // namespace media_compression
