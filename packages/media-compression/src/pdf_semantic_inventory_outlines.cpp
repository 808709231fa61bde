// The outline (bookmarks) item by item, and the appearances a viewer
// derives for links and highlights described by what they draw: a writer
// that regenerates such a stream with other bytes, another box for an
// empty link, or other resource names keeps the same text.
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_standard_appearance_template.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/sha256.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

// Turns the outline and the standard link and highlight appearances into texts that can be
// compared. The outline walk goes through First and Next and adds one text per item, with the
// root's text in front. An appearance gets a derived text only if its stream, box and resources
// all fit a known template; any mismatch gives no value rather than an error. Objects that cannot
// be read throw a Failure instead. The walk keeps the items it is inside in active_, and a fresh
// budget is set before it starts.
[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

constexpr std::array<std::string_view, 1> kOutlineRootKeys = {"Count"};
// First, Next, Prev and Parent are left out: the walk itself follows the first two, and all four
// are links to other items rather than content of this one.
constexpr std::array<std::string_view, 6> kOutlineItemKeys = {"Title", "Dest", "A", "C", "F", "Count"};

// Used for both the encoded and the decoded size of an appearance stream, so it is 64 KiB either
// way.
constexpr std::int64_t kAppearanceLimit = 65536;
// 64 shifted left by 20 is 67108864 bytes, or 64 MiB; the decoded limit below is twice that.
constexpr std::int64_t kProfileEncodedLimit = std::int64_t{64} << 20;
constexpr std::int64_t kProfileDecodedLimit = std::int64_t{128} << 20;

double thousandths(double value) { return std::round(value * 1000) / 1000; }

// A value of another type counts as absent, so callers have one case to handle instead of two.
std::optional<PdfObj> dictionaryUnder(const PdfObj& dictionary, std::string_view key) {
    auto value = dictionary.get(key);
    if (!value || !value->is(PdfType::dictionary)) return std::nullopt;
    return value;
}

}  // namespace

// An empty result means there is no Outlines dictionary or it has no First item. Otherwise the
// root's text comes first and the items follow in reading order.
std::vector<std::string> SemanticPDFInventory::outlines() {
    reset(Budget::standard);
    const PdfObj catalog = catalogDictionary();
    const auto root = dictionaryUnder(catalog, "Outlines");
    if (!root) return {};
    const auto first = dictionaryUnder(*root, "First");
    // A root that only counts compares equal to no outline at all.
    if (!first) return {};
    std::vector<std::string> result{"root:" + fields(*root, kOutlineRootKeys, 0)};
    walkOutline(*first, 0, result);
    return result;
}

// Visits an item, then its children, then its next sibling. If A holds A1 and is followed by B,
// the texts come out as A, A1, B.
void SemanticPDFInventory::walkOutline(const PdfObj& item, int depth, std::vector<std::string>& result) {
    consumeNode(depth);
    const std::uintptr_t identity = identityOf(item);
    if (!active_.insert(identity).second) limit("cycle");
    // Created only after the insert succeeded, so an item met twice stops the walk without
    // touching the entry that belongs to the outer call.
    const WalkPathExit entered(active_, identity);
    result.push_back(fields(item, kOutlineItemKeys, depth));
    if (const auto child = dictionaryUnder(item, "First")) walkOutline(*child, depth + 1, result);
    // The item stays active while its siblings are walked, so a chain of
    // siblings that comes back is a cycle, not an endless list.
    if (const auto next = dictionaryUnder(item, "Next")) walkOutline(*next, depth, result);
}

// No value means the key is missing or holds no array. An array with an element that is not a
// number throws instead, so a broken BBox ends the inventory rather than making the appearance
// merely nonstandard.
std::optional<std::vector<double>> SemanticPDFInventory::numericArray(const PdfObj& dictionary,
                                                                      std::string_view key) {
    const auto array = dictionary.get(key);
    if (!array || !array->is(PdfType::array)) return std::nullopt;
    const auto count = array->arraySize();
    if (!count) fail(Failure::Case::unknown);
    std::vector<double> numbers;
    numbers.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = array->at(index);
        const auto number = element ? element->number() : std::nullopt;
        if (!number) fail(Failure::Case::unknown);
        numbers.push_back(thousandths(*number));
    }
    return numbers;
}

// Accepts two forms: a plain name, or an ICCBased array whose profile has three components and
// DeviceRGB as its alternate. For other forms the caller gives up on the derived text.
std::optional<std::string> SemanticPDFInventory::colorSpaceFingerprint(const PdfObj& resources,
                                                                       const std::string& name, int depth) {
    const auto spaces = dictionaryUnder(resources, "ColorSpace");
    if (!spaces) return std::nullopt;
    const auto space = spaces->get(name);
    if (!space) return std::nullopt;
    if (space->is(PdfType::name)) return semanticValue(*space, depth);
    // An array size that cannot be read also differs from 2, so it is refused here as well.
    if (!space->is(PdfType::array) || space->arraySize() != 2) return std::nullopt;
    const auto family = space->at(0);
    const auto profile = space->at(1);
    if (!family || family->name() != "ICCBased" || !profile || !profile->is(PdfType::stream)) return std::nullopt;
    const auto profileDictionary = profile->streamDictionary();
    if (!profileDictionary) return std::nullopt;
    const auto components = profileDictionary->get("N");
    const auto alternate = profileDictionary->get("Alternate");
    if (!components || !components->is(PdfType::integer) || components->integer() != 3) return std::nullopt;
    if (!alternate || alternate->name() != "DeviceRGB") return std::nullopt;
    // The digest covers the decoded profile, so recompressing the profile stream does not change
    // the fingerprint.
    const auto bytes = PDFBoundedStreamData::copy(*profile, kProfileEncodedLimit, kProfileDecodedLimit);
    if (!bytes) return std::nullopt;
    return "icc-rgb:" + support::sha256Hex(bytes->data);
}

std::optional<std::string> SemanticPDFInventory::standardDerivedAppearance(const PdfObj& appearance,
                                                                           const std::optional<std::string>& subtype,
                                                                           int depth) {
    // A missing subtype equals neither name, so such an annotation leaves at the next check.
    const bool isLink = subtype == "Link";
    if (!isLink && subtype != "Highlight") return std::nullopt;
    // Only a lone normal appearance: rollover and down states are drawn by
    // the writer, not derived.
    const auto states = pdfmodel::rawEntries(appearance);
    if (!states || states->size() != 1 || states->front().first != "N") return std::nullopt;
    const PdfObj& normal = states->front().second;
    if (!normal.is(PdfType::stream)) return std::nullopt;
    const auto dictionary = normal.streamDictionary();
    if (!dictionary) return std::nullopt;
    const auto content = PDFBoundedStreamData::copy(normal, kAppearanceLimit, kAppearanceLimit);
    if (!content) return std::nullopt;
    const auto tokens = PDFStandardAppearance::appearanceTokens(content->data);
    if (!tokens) return std::nullopt;
    const auto box = numericArray(*dictionary, "BBox");

    // Both outcomes return, so a link never reaches the highlight checks. The box must have four
    // numbers, but they are not written into the text.
    if (isLink) {
        // An empty link appearance draws nothing, whatever its box.
        if (*tokens == std::vector<std::string>{"q", "Q"} && box && box->size() == 4) return "standard-link-empty";
        return std::nullopt;
    }

    const auto highlight = PDFStandardAppearance::standardHighlight(*tokens);
    if (!highlight) return std::nullopt;
    // Rounded the same way as the BBox numbers, which makes the exact comparison below workable: a
    // drawn width of 100.0004 matches a box width of 100.
    const double width = thousandths(highlight->width);
    const double height = thousandths(highlight->height);
    if (!box || *box != std::vector<double>{0, 0, width, height}) return std::nullopt;
    const auto resources = dictionaryUnder(*dictionary, "Resources");
    if (!resources) return std::nullopt;
    // The content's resource name is used only for the lookup. The text receives what the name
    // leads to, so renaming the resource changes nothing.
    const auto space = colorSpaceFingerprint(*resources, highlight->colorSpace, depth + 1);
    if (!space) return std::nullopt;
    const auto graphicsStates = dictionaryUnder(*resources, "ExtGState");
    if (!graphicsStates) return std::nullopt;
    const auto state = graphicsStates->get(highlight->graphicsState);
    if (!state) return std::nullopt;
    const std::string graphicsState = semanticValue(*state, depth + 1);
    // Length and Filter depend on the encoding, while the box and the resources used are already
    // covered by the other parts of the text. Every other entry still counts, so an unexpected key
    // makes a difference.
    const std::string entries = dictionaryEntries(*dictionary, [&](const std::string& key, const PdfObj& entry) {
        if (key == "Length" || key == "Filter" || key == "Resources" || key == "BBox") return std::string();
        return key + "=" + semanticValue(entry, depth + 1);
    });
    std::string color;
    for (std::size_t index = 0; index < highlight->color.size(); ++index) {
        if (index > 0) color += ",";
        color += pdfmodel::numberText(thousandths(highlight->color[index]));
    }
    return "standard-highlight:" + pdfmodel::numberText(width) + ":" + pdfmodel::numberText(height) + ":" + color +
           ":" + *space + ":" + graphicsState + ":" + entries;
}

}  // namespace media_compression
