/*
 * Turns the content of a page or a form into a list of text events that can be compared with
 * another such list. inspect() and canonicalFormEvents() settle the resources and start a
 * TaggedContentScannerState, whose scan() runs the operators; the callbacks then call back into
 * the same state, which scans drawn forms recursively. Stacks hold the current stream, its digest
 * and its resources, while the counters run on across all nested scans. The first failure clears
 * isValid, which stays cleared, and the caller then gets no list at all.
 */
#include "media_compression/pdf_tagged_content_inventory.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <utility>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_content_token_budget.hpp"
#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = TaggedContentScannerState::Failure;

// Names enter the events as text; bytes that are no UTF-8 are repaired, as
// every text of this system is.
std::string nameText(const std::string& name) { return support::toValidUTF8(name); }

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += ',';
        text += items[index];
    }
    return text;
}

// UTF-16 needs whole code units; an odd count has no text.
bool hasTextString(const std::string& raw) {
    // The two byte orders are recognised by FE FF or FF FE at the front. The mark has two bytes
    // itself, so the total length must be even: 6 bytes pass, 5 do not. Strings without a mark are
    // not restricted.
    const bool utf16 = raw.size() >= 2 && ((raw[0] == '\xFE' && raw[1] == '\xFF') || (raw[0] == '\xFF' && raw[1] == '\xFE'));
    return !utf16 || raw.size() % 2 == 0;
}

// An object that belongs to no document has no owner and so no catalog. The library may also throw
// while it looks for the root, which is treated the same way.
std::optional<PdfObj> catalogOf(const PdfObj& page) {
    try {
        QPDF* owner = page.handle().getOwningQPDF();
        if (owner == nullptr) return std::nullopt;
        return PdfObj(owner->getRoot());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> scanned(const PDFContentStream& content, const PdfObj& resources,
                                                bool includeOptionalContent,
                                                std::map<std::uintptr_t, std::int64_t> groups,
                                                const PDFCompressionCancellationContext& cancellation) {
    const auto table = PDFTaggedGraphicsCallbacks::makeOperatorTable();
    TaggedContentScannerState state(table, includeOptionalContent, std::move(groups), cancellation);
    // Events gathered before a failure are dropped with the state, so a caller cannot mistake a
    // partial list for a full one.
    if (!state.scan(content, resources, 0)) return std::nullopt;
    return std::move(state.events);
}

}  // namespace

TaggedContentScannerState::TaggedContentScannerState(const PDFContentOperatorTable& table_,
                                                     bool includeOptionalContent_,
                                                     std::map<std::uintptr_t, std::int64_t> optionalContentGroups_,
                                                     PDFCompressionCancellationContext cancellation_)
    : table(table_),
      includeOptionalContent(includeOptionalContent_),
      optionalContentGroups(std::move(optionalContentGroups_)),
      cancellation(std::move(cancellation_)) {}

// Scans one content stream, either the outermost at depth 0 or a form from inspectXObject() one
// level deeper. The three stacks are pushed and popped together, so during a callback their tops
// belong to the stream whose operators are running. The pointer on the stack is not owned:
// `contentStream` must live until this call returns.
bool TaggedContentScannerState::scan(const PDFContentStream& contentStream, const PdfObj& resources,
                                     std::int64_t formDepth_) {
    if (cancellation.isCancelled() || !isValid || formDepth_ > kMaximumDepth) {
        isValid = false;
        return false;
    }
    std::vector<std::string> decodedParts;
    // All parts are decoded and counted before the first operator runs, so a stream over the
    // limits adds no events of its own.
    auto digest = consumeStreamBytes(contentStream, decodedParts);
    if (!digest) {
        isValid = false;
        return false;
    }
    const std::int64_t openedBefore = markedContentDepth;
    const std::int64_t outerDepth = formDepth;
    formDepth = formDepth_;
    contentStreams.push_back(&contentStream);
    contentStreamDigests.push_back(*std::move(digest));
    resourceDictionaries.push_back(resources);

    bool scannedCompletely = false;
    try {
        PDFContentOperatorScanner scanner(contentStream, table, this, cancellation);
        scannedCompletely = scanner.scan(std::move(decodedParts));
    } catch (const std::exception&) {
        scannedCompletely = false;  // out of memory, or a library fault: no list
    }
    // A stream must leave as many marked sections open as it found. A form entered at depth 2 has
    // to end at depth 2; a BMC without its EMC fails the scan.
    const bool succeeded = scannedCompletely && isValid && markedContentDepth == openedBefore;
    if (!succeeded) isValid = false;

    // The stacks are unwound after a failed scan too, because the outer scans still pop their own
    // entries.
    contentStreams.pop_back();
    contentStreamDigests.pop_back();
    resourceDictionaries.pop_back();
    formDepth = outerDepth;
    return succeeded;
}

// Decodes the parts in order, charges them to the shared limits and returns a digest over all of
// them. The counters are members, so a form drawn twice is charged twice.
std::optional<std::string> TaggedContentScannerState::consumeStreamBytes(const PDFContentStream& contentStream,
                                                                         std::vector<std::string>& decodedParts) {
    const auto& parts = contentStream.parts();
    if (!parts) return std::nullopt;
    support::Sha256 digest;
    decodedParts.clear();
    decodedParts.reserve(parts->size());
    for (const auto& part : *parts) {
        auto data = PDFBoundedStreamData::copy(part, kEncodedLimit, kMaximumDecodedBytes);
        if (!data) return std::nullopt;
        decodedContentBytes += static_cast<std::int64_t>(data->data.size());
        // copy() above is given the limit for one part; this check holds the sum over all parts
        // and nested forms to the same figure.
        if (decodedContentBytes > kMaximumDecodedBytes) return std::nullopt;
        // Each part may use only the tokens that earlier parts and streams have left over.
        const std::int64_t remaining = kMaximumTokens - contentTokens;
        if (remaining < 0 || cancellation.isCancelled()) return std::nullopt;
        const std::span<const std::uint8_t> bytes_(reinterpret_cast<const std::uint8_t*>(data->data.data()),
                                                   data->data.size());
        const auto inspection = PDFContentTokenBudget::inspect(bytes_, remaining, cancellation);
        if (!inspection) return std::nullopt;
        contentTokens += inspection->tokenCount;
        // The length in front keeps part boundaries in the digest: "ab" and "c" enter as
        // "2:ab1:c", "a" and "bc" as "1:a2:bc".
        digest.update(std::to_string(data->data.size()) + ":");
        digest.update(data->data);
        decodedParts.push_back(std::move(data->data));
    }
    return digest.finishHex();
}

// Adds one event or throws Failure::limit. Callers must catch it and clear isValid, since nothing
// is cleared here. The list can hold kMaximumEvents entries, and the next one throws.
void TaggedContentScannerState::record(std::string event) {
    bytes += static_cast<std::int64_t>(event.size());
    if (events.size() >= kMaximumEvents || bytes > kMaximumEventBytes) throw Failure::limit;
    events.push_back(std::move(event));
}

// The properties are written out first and the depth is raised last, so markedContentDepth counts
// only sections whose event was recorded. If either step fails, the inventory is invalid and the
// depth unchanged.
void TaggedContentScannerState::begin(const std::string& tag, const std::optional<PdfObj>& properties) {
    if (!isValid) return;
    try {
        const std::string text = properties ? canonicalProperties(*properties, 0) : "none";
        record("BMC:" + nameText(tag) + ":" + text);
        ++markedContentDepth;
    } catch (Failure) {
        isValid = false;
    }
}

void TaggedContentScannerState::end() {
    // An EMC with no section open invalidates the inventory, so the depth cannot become negative.
    if (!isValid || markedContentDepth <= 0) {
        isValid = false;
        return;
    }
    try {
        record("EMC");
        --markedContentDepth;
    } catch (Failure) {
        isValid = false;
    }
}

// Records a drawn XObject and, if it is a form, everything inside it. The name is looked up
// through the current stream. The events come in a fixed order: "Do:", optionally "XOBJECT:" with
// the /OC membership, and for a form "FORM:", its content and "ENDFORM". Other subtypes stop after
// the first or second.
void TaggedContentScannerState::inspectXObject(const std::string& name) {
    if (!isValid || contentStreams.empty()) {
        isValid = false;
        return;
    }
    const PDFContentStream& current = *contentStreams.back();
    const auto object = current.resource("XObject", name);
    const auto dictionary = object && object->is(PdfType::stream) ? object->streamDictionary() : std::nullopt;
    const auto subtypeValue = dictionary ? dictionary->get("Subtype") : std::nullopt;
    const auto subtype = subtypeValue ? subtypeValue->name() : std::nullopt;
    if (!subtype) {
        isValid = false;
        return;
    }
    const std::string subtypeText = nameText(*subtype);
    std::optional<std::uintptr_t> formIdentity;
    try {
        record("Do:" + subtypeText);
        if (includeOptionalContent) {
            const auto membership = dictionary->get("OC");
            const std::string text = membership ? canonicalProperties(*membership, 0) : "none";
            record("XOBJECT:" + subtypeText + ":OC:" + text);
        }
        if (*subtype != "Form") return;

        formIdentity = pdfmodel::objectIdentity(*object);
        // activeForms holds the forms now being scanned. A form met again while active would
        // recurse without end, but drawing the same form twice in succession is allowed, because
        // it is removed after each scan.
        if (!formIdentity || !activeForms.insert(*formIdentity).second) {
            // The entry belongs to the outer call that is still scanning this form. With the
            // identity reset, the erase at the end of this call leaves that entry in place.
            formIdentity.reset();  // a form drawing itself, directly or through others
            isValid = false;
            return;
        }
        const auto structParentsValue = dictionary->get("StructParents");
        const auto structParents = structParentsValue ? structParentsValue->integer() : std::nullopt;
        // A /StructParents that is absent and one that is no integer are both written as "none".
        record("FORM:" + (structParents ? std::to_string(*structParents) : std::string("none")));

        const auto ownResources = dictionary->get("Resources");
        PdfObj resources;
        // A form without a resource dictionary of its own takes that of the stream that draws it.
        if (ownResources && ownResources->is(PdfType::dictionary)) {
            resources = *ownResources;
        } else if (!resourceDictionaries.empty()) {
            resources = resourceDictionaries.back();
        } else {
            throw Failure::unknown;
        }
        const PDFContentStream form = PDFContentStream::forForm(*object, resources, &current);
        // A failed scan has already cleared isValid, so the missing ENDFORM needs no further
        // handling.
        if (scan(form, resources, formDepth + 1)) record("ENDFORM");
    } catch (Failure) {
        isValid = false;
    }
    if (formIdentity) activeForms.erase(*formIdentity);
}

void TaggedContentScannerState::recordText(const std::string& rawBytes) {
    if (!isValid) return;
    try {
        // The raw string bytes are hashed, not decoded text, so two strings match only if their
        // codes are the same, whatever the font.
        record("TEXT:" + support::sha256Hex(rawBytes));
    } catch (Failure) {
        isValid = false;
    }
}

// Strings become hashes and numbers get an "n:" prefix, with the order kept: [(A) -120 (B)] gives
// hash, number, hash. An element that is neither invalidates the inventory. The result is a single
// event, so the array counts once towards the event limit.
void TaggedContentScannerState::recordTextArray(const PdfObj& array) {
    if (!isValid) return;
    const auto count = array.arraySize();
    if (!count) {
        isValid = false;
        return;
    }
    std::vector<std::string> items;
    items.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = array.at(index);
        const auto raw = element ? element->stringBytes() : std::nullopt;
        if (raw) {
            items.push_back(support::sha256Hex(*raw));
            continue;
        }
        const auto number = element ? element->number() : std::nullopt;
        if (!number) {
            isValid = false;
            return;
        }
        items.push_back("n:" + PDFTaggedContentInventory::numberText(*number));
    }
    try {
        record("TEXTARRAY:" + joined(items));
    } catch (Failure) {
        isValid = false;
    }
}

void TaggedContentScannerState::recordNumbers(PDFContentOperatorScanner& scanner, std::size_t count,
                                              const std::string& name) {
    if (!isValid) return;
    std::vector<std::string> texts(count);
    // The last operand is popped first, so the texts are filled from the back. For "1 0 0 1 5 7
    // cm" the 7 goes to index 5 and the first 1 to index 0. The condition tests before it
    // decrements, which lets the unsigned index reach 0 and stop.
    for (std::size_t index = count; index-- > 0;) {
        const auto number = scanner.popNumber();
        if (!number) {
            isValid = false;
            return;
        }
        texts[index] = PDFTaggedContentInventory::numberText(*number);
    }
    try {
        record(name + ":" + joined(texts));
    } catch (Failure) {
        isValid = false;
    }
}

void TaggedContentScannerState::recordNumbers(PDFContentOperatorScanner& scanner, std::size_t count,
                                              const std::string& name, double skippingDefault) {
    if (!isValid) return;
    // A default only makes sense for a single operand; for another count the value is ignored and
    // all numbers are recorded.
    if (count != 1) {
        recordNumbers(scanner, count, name);
        return;
    }
    const auto number = scanner.popNumber();
    if (!number) {
        isValid = false;
        return;
    }
    const std::string text = PDFTaggedContentInventory::numberText(*number);
    // The rounded texts are compared, not the doubles: with a default of 1, an operand of 1.0002
    // also rounds to 1 and is skipped.
    if (text == PDFTaggedContentInventory::numberText(skippingDefault)) return;
    try {
        record(name + ":" + text);
    } catch (Failure) {
        isValid = false;
    }
}

void TaggedContentScannerState::recordOperands(PDFContentOperatorScanner& scanner, const std::string& name) {
    if (!isValid) return;
    // The count is checked before anything is popped or reserved, so the limit also bounds the
    // memory taken here.
    if (scanner.operandCount() > kMaximumGeneralOperands) {
        isValid = false;
        return;
    }
    std::vector<PdfObj> operands;
    operands.reserve(scanner.operandCount());
    while (scanner.operandCount() > 0) {
        auto operand = scanner.popObject();
        if (!operand) {
            isValid = false;
            return;
        }
        operands.push_back(*std::move(operand));
    }
    // Popping gave the operands last to first; the event lists them as they stand in the content.
    std::reverse(operands.begin(), operands.end());
    try {
        std::vector<std::string> values;
        values.reserve(operands.size());
        for (const auto& operand : operands) values.push_back(propertyValue(operand, 0));
        record(name + ":" + joined(values));
    } catch (Failure) {
        isValid = false;
    }
}

void TaggedContentScannerState::recordInlineImageEnd() {
    if (!isValid) return;
    if (contentStreamDigests.empty()) {
        isValid = false;
        return;
    }
    try {
        // Stands in for the image data: the digest covers the whole decoded content stream, so a
        // change anywhere in that stream changes this event, even outside the image.
        record("INLINESTREAM:" + contentStreamDigests.back());
        record("EI");
    } catch (Failure) {
        isValid = false;
    }
}

// Must be called for each value visited. `nodes` runs on over the whole inventory, while `depth`
// belongs to one nested value. Cancellation is raised as a limit, so it ends the inventory by the
// same path.
void TaggedContentScannerState::countNode(std::int64_t depth) {
    if (cancellation.isCancelled()) throw Failure::limit;
    ++nodes;
    if (nodes > kMaximumNodes || depth > kMaximumDepth) throw Failure::limit;
}

// A group listed in the catalog is written as its place there, such as "ocg:2", and its content is
// not read. Two documents can thus agree although their group objects differ. Any other dictionary
// is written out entry by entry.
std::string TaggedContentScannerState::dictionaryValue(const PdfObj& dictionary, std::int64_t depth) {
    if (const auto identity = pdfmodel::objectIdentity(dictionary)) {
        if (const auto group = optionalContentGroups.find(*identity); group != optionalContentGroups.end())
            return "ocg:" + std::to_string(group->second);
    }
    const auto type = dictionary.get("Type");
    if (type && type->name() == "OCG") throw Failure::unknown;  // a group the catalog does not list
    // The depth grows here and again in propertyDictionary(), so a nested dictionary uses two
    // levels and a nested array one.
    return propertyDictionary(dictionary, depth + 1);
}

// Writes a value as text with a prefix for its kind, which keeps the name /A ("name:A") apart from
// the string (A) ("string:A"). Integers and reals share one form, so 1 and 1.0 come out alike.
// Arrays and dictionaries recurse with a greater depth; a stream, or a value that cannot be read,
// throws Failure::unknown.
std::string TaggedContentScannerState::propertyValue(const PdfObj& value, std::int64_t depth) {
    countNode(depth);
    const auto type = value.type();
    if (!type) throw Failure::unknown;
    switch (*type) {
    case PdfType::null:
        return "null";
    case PdfType::boolean: {
        const auto flag = value.boolean();
        if (!flag) throw Failure::unknown;
        return *flag ? "b:1" : "b:0";
    }
    case PdfType::integer:
    case PdfType::real: {
        const auto number = value.number();
        if (!number || !std::isfinite(*number)) throw Failure::unknown;
        return "number:" + PDFTaggedContentInventory::numberText(*number);
    }
    case PdfType::name: {
        const auto name = value.name();
        if (!name) throw Failure::unknown;
        return "name:" + nameText(*name);
    }
    case PdfType::string: {
        const auto raw = value.stringBytes();
        // The length is checked before text() is asked, so a UTF-16 string with half a code unit
        // at its end is refused and not decoded in part.
        const auto text = raw && hasTextString(*raw) ? value.text() : std::nullopt;
        if (!text) throw Failure::unknown;
        return "string:" + *text;
    }
    case PdfType::array: {
        const auto count = value.arraySize();
        if (!count) throw Failure::unknown;
        std::vector<std::string> items;
        items.reserve(*count);
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = value.at(index);
            if (!element) throw Failure::unknown;
            items.push_back(propertyValue(*element, depth + 1));
        }
        return joined(items);
    }
    case PdfType::dictionary:
        return dictionaryValue(value, depth);
    case PdfType::stream:
    case PdfType::other:
        break;
    }
    throw Failure::unknown;
}

std::string TaggedContentScannerState::propertyDictionary(const PdfObj& dictionary, std::int64_t depth) {
    const auto identity = pdfmodel::objectIdentity(dictionary);
    if (!identity) throw Failure::unknown;
    // activeDictionaries holds the dictionaries on the way down to this one. Meeting one again
    // means a loop and throws; the same dictionary in two sibling entries is fine, since it is
    // removed on the way out.
    if (!activeDictionaries.insert(*identity).second) throw Failure::limit;
    std::vector<std::string> texts;
    try {
        const auto entries = pdfmodel::rawEntries(dictionary);
        if (!entries) throw Failure::unknown;
        texts.reserve(entries->size());
        for (const auto& [key, value] : *entries) texts.push_back(nameText(key) + "=" + propertyValue(value, depth + 1));
    } catch (Failure) {
        // The entry has to go on failure as well, or the identity would remain marked as active in
        // the state.
        activeDictionaries.erase(*identity);
        throw;
    }
    activeDictionaries.erase(*identity);
    // Sorting makes the text independent of the order in which the entries are delivered.
    std::sort(texts.begin(), texts.end());
    return joined(texts);
}

// Accepts a dictionary directly or a name that stands for one, as in "/OC /MC0 BDC", where MC0 is
// looked up under /Properties of the current stream. A name that leads to another name is followed
// again, and the node and depth limits in countNode() end a chain that never stops. Other types
// throw Failure::unknown.
std::string TaggedContentScannerState::canonicalProperties(const PdfObj& properties, std::int64_t depth) {
    countNode(depth);
    const auto type = properties.type();
    if (type == PdfType::dictionary) return dictionaryValue(properties, depth);
    if (type == PdfType::name && !contentStreams.empty()) {
        const auto name = properties.name();
        const auto found = name ? contentStreams.back()->resource("Properties", *name) : std::nullopt;
        if (!found) throw Failure::unknown;
        return canonicalProperties(*found, depth + 1);
    }
    throw Failure::unknown;
}

namespace PDFTaggedContentInventory {

std::string numberText(double value) {
    double rounded = std::round(value * 1000) / 1000;
    if (rounded == 0) rounded = 0;  // no "-0.0"
    return pdfmodel::numberText(rounded);
}

// Maps each group's identity to its index in /OCGs, the number dictionaryValue() writes. A
// document without that list gives an empty map.
std::map<std::uintptr_t, std::int64_t> optionalContentGroups(const PdfObj& catalog) {
    std::map<std::uintptr_t, std::int64_t> groups;
    const auto properties = catalog.get("OCProperties");
    const auto list = properties ? properties->get("OCGs") : std::nullopt;
    const auto count = list ? list->arraySize() : std::nullopt;
    if (!count) return groups;
    for (std::size_t index = 0; index < *count; ++index) {
        const auto entry = list->at(index);
        // A skipped entry still uses up its index: in a list of group, null, group the two groups
        // get 0 and 2.
        if (!entry || !entry->is(PdfType::dictionary)) continue;
        if (const auto identity = pdfmodel::objectIdentity(*entry))
            groups[*identity] = static_cast<std::int64_t>(index);  // a group listed twice keeps its last place
    }
    return groups;
}

// Gives no list for a page whose catalog cannot be reached or whose resources are invalid.
// Resources that are merely absent are no failure.
std::optional<std::vector<std::string>> inspect(const PdfObj& page, bool includeOptionalContent,
                                                const PDFCompressionCancellationContext& cancellation) {
    if (!page.is(PdfType::dictionary)) return std::nullopt;
    const auto catalog = catalogOf(page);
    if (!catalog) return std::nullopt;
    const auto resolution = PDFPageResourceResolver::resolve(page);
    if (resolution.outcome == PDFPageResourceResolution::Outcome::invalid) return std::nullopt;
    // Without resources the page dictionary itself is passed on, so lookups still have a
    // dictionary to work on.
    const PdfObj resources =
        resolution.outcome == PDFPageResourceResolution::Outcome::found ? resolution.dictionary : page;
    const PDFContentStream content = PDFContentStream::forPage(page, resources);
    return scanned(content, resources, includeOptionalContent, optionalContentGroups(*catalog), cancellation);
}

// Scans a form by itself, outside any page content. Unlike inspect() it leaves out /OC membership
// and passes an empty group map, so a dictionary of type OCG met in marked content properties
// makes the result empty.
std::optional<std::vector<std::string>> canonicalFormEvents(const PdfObj& stream, const PdfObj& page,
                                                            const PDFCompressionCancellationContext& cancellation) {
    if (!stream.is(PdfType::stream)) return std::nullopt;
    const auto dictionary = stream.streamDictionary();
    if (!dictionary) return std::nullopt;
    const auto ownResources = dictionary->get("Resources");
    // The same fallback as for pages: a form without a resource dictionary passes its own stream
    // dictionary.
    const PdfObj resources =
        ownResources && ownResources->is(PdfType::dictionary) ? *ownResources : *dictionary;
    // The page's content stream is only the parent the form's names fall
    // back on; it is not scanned.
    PdfObj pageResources;
    // If the page is no dictionary or its resources are invalid, pageResources stays a default
    // object and the form is still scanned.
    if (page.is(PdfType::dictionary)) {
        const auto resolution = PDFPageResourceResolver::resolve(page);
        if (resolution.outcome == PDFPageResourceResolution::Outcome::found)
            pageResources = resolution.dictionary;
        else if (resolution.outcome == PDFPageResourceResolution::Outcome::absent)
            pageResources = page;
    }
    // Declared before the form, which is given its address, so the parent remains alive until the
    // scan is over.
    const PDFContentStream pageContent = PDFContentStream::forPage(page, pageResources);
    const PDFContentStream form = PDFContentStream::forForm(stream, resources, &pageContent);
    return scanned(form, resources, false, {}, cancellation);
}

}  // namespace PDFTaggedContentInventory
}  // namespace media_compression
