// The walk behind PDFImageStreamConsistencyInventory: page resources
// (XObjects, patterns, soft-mask groups, Type 3 glyph resources, through
// forms) and annotation appearances with their states, every stream and
// resource dictionary entered once per document.
#include "media_compression/pdf_image_stream_consistency_inventory.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Inventory = PDFImageStreamConsistencyInventory;

std::optional<PdfObj> entryOfType(const PdfObj& dictionary, const char* key, PdfType type) {
    auto value = dictionary.get(key);
    if (!value || !value->is(type)) return std::nullopt;
    return value;
}

std::optional<std::string> nameOf(const PdfObj& dictionary, const char* key) {
    const auto value = entryOfType(dictionary, key, PdfType::name);
    return value ? value->name() : std::nullopt;
}

std::int64_t integerOr(const PdfObj& dictionary, const char* key, std::int64_t fallback) {
    const auto value = entryOfType(dictionary, key, PdfType::integer);
    const auto integer = value ? value->integer() : std::nullopt;
    return integer ? *integer : fallback;
}

bool isDCTName(const std::optional<std::string>& name) { return name == "DCTDecode" || name == "DCT"; }

bool declaresDCT(const PdfObj& dictionary) {
    const auto filter = dictionary.get("Filter");
    if (!filter) return false;
    if (filter->is(PdfType::name)) return isDCTName(filter->name());
    if (!filter->is(PdfType::array)) return false;
    const auto count = filter->arraySize();
    for (std::size_t index = 0; count && index < *count; ++index) {
        const auto element = filter->at(index);
        if (element && element->is(PdfType::name) && isDCTName(element->name())) return true;
    }
    return false;
}

// The components a colour space implies; absent when it cannot be told.
std::optional<std::int64_t> components(const PdfObj& space, const PdfObj& resources, int depth) {
    if (depth > Inventory::kMaximumColourSpaceLookups) return std::nullopt;
    if (space.is(PdfType::name)) {
        const auto name = space.name();
        if (!name) return std::nullopt;
        if (*name == "DeviceGray" || *name == "G" || *name == "CalGray") return 1;
        if (*name == "DeviceRGB" || *name == "RGB" || *name == "CalRGB" || *name == "Lab") return 3;
        if (*name == "DeviceCMYK" || *name == "CMYK") return 4;
        if (*name == "Pattern") return std::nullopt;
        const auto named = entryOfType(resources, "ColorSpace", PdfType::dictionary);
        const auto found = named ? named->get(*name) : std::nullopt;
        if (!found) return std::nullopt;
        return components(*found, resources, depth + 1);
    }
    if (!space.is(PdfType::array)) return std::nullopt;
    const auto family = space.at(0);
    const auto name = family && family->is(PdfType::name) ? family->name() : std::nullopt;
    if (!name) return std::nullopt;
    if (*name == "ICCBased") {
        const auto profile = space.at(1);
        if (!profile || !profile->is(PdfType::stream)) return std::nullopt;
        const auto dictionary = profile->streamDictionary();
        const auto n = dictionary ? entryOfType(*dictionary, "N", PdfType::integer) : std::nullopt;
        return n ? n->integer() : std::nullopt;
    }
    if (*name == "Indexed" || *name == "I" || *name == "Separation" || *name == "CalGray") return 1;
    if (*name == "CalRGB" || *name == "Lab") return 3;
    if (*name == "DeviceN") {
        const auto colorants = space.at(1);
        if (!colorants || !colorants->is(PdfType::array)) return std::nullopt;
        const auto count = colorants->arraySize();
        if (!count) return std::nullopt;
        return static_cast<std::int64_t>(*count);
    }
    return std::nullopt;
}

class Walker {
public:
    explicit Walker(const PDFCompressionCancellationContext& cancellation) : cancellation_(cancellation) {}

    void visitPage(const PdfObj& page);
    Inventory& inventory() { return inventory_; }
    bool limited() const { return inventory_.traversalWasLimited; }
    void markLimited() { inventory_.traversalWasLimited = true; }
    void throwIfCancelled() const {
        if (cancellation_.isCancelled && cancellation_.isCancelled()) throw support::CancellationError();
    }

private:
    std::optional<PdfObj> inheritedResources(const PdfObj& page);
    std::vector<PdfObj> objects(const PdfObj& dictionary);
    void visitResources(const PdfObj& resources, int depth);
    void visitCategory(const PdfObj& resources, const char* category, int depth);
    // A group or form stream's /Resources, once per walk.
    void enterStream(const PdfObj& stream, int depth);
    void visitSoftMaskGroup(const PdfObj& softMask, int depth);
    void visitSoftMaskGroups(const PdfObj& resources, int depth);
    void visitType3FontResources(const PdfObj& resources, int depth);
    void visitAppearances(const PdfObj& appearances, int depth);
    void inspectImage(const PdfObj& image, const PdfObj& resources);
    bool firstEntry(std::set<std::uintptr_t>& visited, const PdfObj& object);

    const PDFCompressionCancellationContext& cancellation_;
    Inventory inventory_;
    std::set<std::uintptr_t> visitedStreams_;
    std::set<std::uintptr_t> visitedResourceDictionaries_;
    std::int64_t inspectedImages_ = 0;
    std::int64_t resourceEntries_ = 0;
};

// An object whose identity cannot be had is malformed.
bool Walker::firstEntry(std::set<std::uintptr_t>& visited, const PdfObj& object) {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) {
        markLimited();
        return false;
    }
    return visited.insert(*identity).second;
}

void Walker::visitPage(const PdfObj& page) {
    if (const auto resources = inheritedResources(page)) visitResources(*resources, 0);
    if (limited()) return;
    throwIfCancelled();
    const auto annotations = entryOfType(page, "Annots", PdfType::array);
    const auto count = annotations ? annotations->arraySize() : std::nullopt;
    if (!count || *count == 0) return;
    std::size_t looked = *count;
    if (looked > Inventory::kMaximumAnnotations) {
        markLimited();
        looked = Inventory::kMaximumAnnotations;
    }
    for (std::size_t index = 0; index < looked; ++index) {
        throwIfCancelled();
        const auto annotation = annotations->at(index);
        if (annotation && annotation->is(PdfType::dictionary)) {
            if (const auto appearances = entryOfType(*annotation, "AP", PdfType::dictionary))
                visitAppearances(*appearances, 1);
        }
        if (limited()) return;
    }
}

std::optional<PdfObj> Walker::inheritedResources(const PdfObj& page) {
    std::set<std::uintptr_t> seen;
    PdfObj node = page;
    for (;;) {
        const auto identity = pdfmodel::objectIdentity(node);
        if (!identity || !seen.insert(*identity).second ||
            seen.size() > static_cast<std::size_t>(Inventory::kMaximumResourceAncestors)) {
            markLimited();
            return std::nullopt;
        }
        if (auto resources = entryOfType(node, "Resources", PdfType::dictionary)) return resources;
        const auto parent = entryOfType(node, "Parent", PdfType::dictionary);
        if (!parent) return std::nullopt;
        node = *parent;
    }
}

std::vector<PdfObj> Walker::objects(const PdfObj& dictionary) {
    std::vector<PdfObj> values;
    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) {
        markLimited();
        return values;
    }
    for (const auto& [key, value] : *entries) {
        throwIfCancelled();
        if (resourceEntries_ >= Inventory::kMaximumResourceEntries) {
            markLimited();
            break;
        }
        ++resourceEntries_;
        values.push_back(value);
    }
    return values;
}

void Walker::visitResources(const PdfObj& resources, int depth) {
    if (depth > Inventory::kMaximumResourceDepth) {
        markLimited();
        return;
    }
    if (!firstEntry(visitedResourceDictionaries_, resources)) return;
    for (const char* category : {"XObject", "Pattern"}) {
        visitCategory(resources, category, depth);
        if (limited()) return;
    }
    visitSoftMaskGroups(resources, depth);
    if (!limited()) visitType3FontResources(resources, depth);
}

void Walker::visitCategory(const PdfObj& resources, const char* category, int depth) {
    const auto dictionary = entryOfType(resources, category, PdfType::dictionary);
    if (!dictionary) return;
    const bool patterns = std::string_view(category) == "Pattern";
    for (const PdfObj& value : objects(*dictionary)) {
        if (value.is(PdfType::stream)) {
            throwIfCancelled();
            const auto streamDictionary = value.streamDictionary();
            if (!streamDictionary) {
                markLimited();
            } else if (nameOf(*streamDictionary, "Subtype") == "Image") {
                inspectImage(value, resources);
            } else {
                enterStream(value, depth + 1);  // a form or a tiling pattern
            }
        } else if (patterns && value.is(PdfType::dictionary) && integerOr(value, "PatternType", 0) == 2) {
            // A shading pattern paints no image, but its graphics state's
            // soft mask is a group that may.
            const auto state = entryOfType(value, "ExtGState", PdfType::dictionary);
            const auto softMask = state ? entryOfType(*state, "SMask", PdfType::dictionary) : std::nullopt;
            if (softMask) visitSoftMaskGroup(*softMask, depth + 1);
        } else {
            markLimited();
        }
        if (limited()) return;
    }
}

void Walker::enterStream(const PdfObj& stream, int depth) {
    if (!firstEntry(visitedStreams_, stream)) return;
    const auto dictionary = stream.streamDictionary();
    if (!dictionary) {
        markLimited();
        return;
    }
    if (const auto resources = entryOfType(*dictionary, "Resources", PdfType::dictionary))
        visitResources(*resources, depth);
}

void Walker::visitSoftMaskGroup(const PdfObj& softMask, int depth) {
    const auto group = entryOfType(softMask, "G", PdfType::stream);
    if (!group) {
        markLimited();
        return;
    }
    enterStream(*group, depth);
}

void Walker::visitSoftMaskGroups(const PdfObj& resources, int depth) {
    const auto states = entryOfType(resources, "ExtGState", PdfType::dictionary);
    if (!states) return;
    for (const PdfObj& state : objects(*states)) {
        if (!state.is(PdfType::dictionary)) {
            markLimited();
        } else if (const auto softMask = entryOfType(state, "SMask", PdfType::dictionary)) {
            visitSoftMaskGroup(*softMask, depth + 1);
        }
        if (limited()) return;
    }
}

void Walker::visitType3FontResources(const PdfObj& resources, int depth) {
    const auto fonts = entryOfType(resources, "Font", PdfType::dictionary);
    if (!fonts) return;
    for (const PdfObj& font : objects(*fonts)) {
        if (!font.is(PdfType::dictionary)) {
            markLimited();
        } else if (nameOf(font, "Subtype") == "Type3") {
            if (const auto glyphResources = entryOfType(font, "Resources", PdfType::dictionary))
                visitResources(*glyphResources, depth + 1);
        }
        if (limited()) return;
    }
}

// Depth 1: the /AP dictionary (N, R, D); depth 2: a state dictionary.
void Walker::visitAppearances(const PdfObj& appearances, int depth) {
    for (const PdfObj& value : objects(appearances)) {
        if (value.is(PdfType::stream)) {
            enterStream(value, depth);
        } else if (value.is(PdfType::dictionary)) {
            if (depth == 1)
                visitAppearances(value, 2);
            else
                markLimited();
        }
        if (limited()) return;
    }
}

void Walker::inspectImage(const PdfObj& image, const PdfObj& resources) {
    if (!firstEntry(visitedStreams_, image)) return;
    const auto dictionary = image.streamDictionary();
    if (!dictionary) {
        markLimited();
        return;
    }
    if (inspectedImages_ == Inventory::kMaximumImages) {
        markLimited();
        return;
    }
    ++inspectedImages_;
    for (const char* mask : {"SMask", "Mask"})
        if (const auto maskImage = entryOfType(*dictionary, mask, PdfType::stream)) inspectImage(*maskImage, resources);

    if (!declaresDCT(*dictionary)) return;
    ++inventory_.relevantImages;
    const auto space = dictionary->get("ColorSpace");
    const auto declared = space ? components(*space, resources, 0) : std::nullopt;
    if (!declared) {
        ++inventory_.undeterminableImages;
        return;
    }
    const auto copy = PDFBoundedStreamData::copy(image, Inventory::kEncodedImageLimit, Inventory::kDecodedImageLimit);
    if (!copy || copy->format != PDFDataFormat::jpegEncoded) {
        ++inventory_.undeterminableImages;
        return;
    }
    const auto encoded = Inventory::jpegComponents(copy->data);
    if (!encoded) {
        ++inventory_.undeterminableImages;
        return;
    }
    if (*encoded == *declared) return;
    inventory_.mismatches.push_back({support::sha256Hex(copy->data), *declared, *encoded,
                                     integerOr(*dictionary, "Width", -1), integerOr(*dictionary, "Height", -1)});
}

}  // namespace

PDFImageStreamConsistencyInventory PDFImageStreamConsistencyInventory::of(
    const pdfmodel::Document& document, const PDFCompressionCancellationContext& cancellation) {
    Walker walker(cancellation);
    for (std::size_t index = 0; index < document.pageCount(); ++index) {
        walker.throwIfCancelled();
        const PdfObj& page = document.page(index);
        if (!page.is(PdfType::dictionary)) {
            walker.markLimited();
            break;
        }
        try {
            walker.visitPage(page);
        } catch (const support::CancellationError&) {
            throw;
        } catch (...) {
            // qpdf resolves objects lazily and may throw on a damaged one:
            // the walk did not see everything.
            walker.markLimited();
        }
        if (walker.limited()) break;
    }
    return std::move(walker.inventory());
}

}  // namespace media_compression
