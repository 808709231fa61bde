// The tagged structure tree as one text. Elements point back at their
// parents and are reached again through the parent tree, so every element
// first gets a path from the root through /K; a parent is then written as
// that path, and an element met again while it is being written as
// "cycle:" + its path, instead of either walking up or failing. Large
// trees are normal here, hence the large budget.
#include <set>
#include <string>

#include "media_compression/pdf_semantic_inventory.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

bool hasNameUnder(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    return value && value->is(PdfType::name);
}

bool hasTypeName(const PdfObj& dictionary, std::string_view type) {
    const auto value = dictionary.get("Type");
    return value && value->name() == type;
}

// The key being walked stays on the trace until its entry is done, however
// it ends, so a cycle's limit context names the keys that led to it.
class TracedKey {
public:
    TracedKey(std::vector<std::string>& trace, const std::string& key) : trace_(trace) { trace_.push_back(key); }
    ~TracedKey() { trace_.pop_back(); }
    TracedKey(const TracedKey&) = delete;
    TracedKey& operator=(const TracedKey&) = delete;

private:
    std::vector<std::string>& trace_;
};

}  // namespace

std::optional<std::string> SemanticPDFInventory::taggedStructure() {
    reset(Budget::large);
    const PdfObj catalog = document_.catalog();
    const auto root = catalog.get("StructTreeRoot");
    if (!root || !root->is(PdfType::dictionary)) return std::nullopt;
    indexStructurePaths(*root);
    return structureDictionary(*root, 0);
}

void SemanticPDFInventory::indexStructurePaths(const PdfObj& root) {
    structurePaths_.clear();
    if (maximumNodes_ <= 0) limit("nodes=0");
    std::set<std::uintptr_t> visited;
    const std::uintptr_t rootIdentity = identityOf(root);
    visited.insert(rootIdentity);
    structurePaths_[rootIdentity] = "root";
    std::int64_t visits = 0;
    if (const auto kids = root.get("K")) indexStructureObject(*kids, "root/K", 1, visited, visits);
}

void SemanticPDFInventory::indexStructureObject(const PdfObj& object, const std::string& path, int depth,
                                                std::set<std::uintptr_t>& visited, std::int64_t& visits) {
    checkCancellation();
    // Arrays are not elements, but an array may hold itself or be shared
    // by every slot of another array; counting every object visited keeps
    // the index within what the walk after it may spend, and the depth
    // bound keeps the recursion finite.
    if (++visits > maximumNodes_) limit("nodes=" + std::to_string(visits));
    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    if (*type == PdfType::dictionary) {
        if (!hasNameUnder(object, "S")) return;
        const std::uintptr_t identity = identityOf(object);
        if (depth > kMaximumDepth) limit("depth=" + std::to_string(depth));
        if (static_cast<std::int64_t>(visited.size()) >= maximumNodes_) limit("nodes=" + std::to_string(visits));
        if (!visited.insert(identity).second) limit("structure-element-reached-twice@" + path);
        structurePaths_[identity] = path;
        if (const auto kids = object.get("K")) indexStructureObject(*kids, path + "/K", depth + 1, visited, visits);
        return;
    }
    if (*type != PdfType::array) return;
    if (depth > kMaximumDepth) limit("depth=" + std::to_string(depth));
    const auto count = object.arraySize();
    if (!count) fail(Failure::Case::unknown);
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = object.at(index);
        if (!element) fail(Failure::Case::unknown);
        indexStructureObject(*element, path + "[" + std::to_string(index) + "]", depth + 1, visited, visits);
    }
}

std::string SemanticPDFInventory::structureDictionary(const PdfObj& dictionary, int depth) {
    if (const auto index = pageIndex(dictionary)) return "page:" + std::to_string(*index);
    if (hasTypeName(dictionary, "Page"))
        return fingerprint(dictionary, "page-signature", depth, [&] { return pageSignature(dictionary, depth); });
    if (hasTypeName(dictionary, "OBJR")) {
        return fingerprint(dictionary, "object-reference", depth, [&] {
            return dictionaryEntries(dictionary, [&](const std::string& key, const PdfObj& value) {
                if (key == "Obj") return "Obj=" + objectReferenceValue(value, depth + 1);
                return key + "=" + semanticValue(value, depth + 1);
            });
        });
    }
    const bool isStructureElement = hasNameUnder(dictionary, "S");
    return fingerprint(dictionary, "tagged-structure", depth, [&] {
        return dictionaryEntries(dictionary, [&](const std::string& key, const PdfObj& value) {
            return structureEntry(key, value, isStructureElement, depth);
        });
    });
}

std::string SemanticPDFInventory::structureEntry(const std::string& key, const PdfObj& value,
                                                 bool isStructureElement, int depth) {
    const TracedKey traced(walkTrace_, key);
    if (key == "P") {
        // A parent is where it sits in the tree, not what it contains.
        if (value.is(PdfType::dictionary)) {
            const auto identity = pdfmodel::objectIdentity(value);
            if (identity) {
                if (const auto path = structurePaths_.find(*identity); path != structurePaths_.end())
                    return "P=" + path->second;
            }
        }
        if (isStructureElement) {
            limitContext_ = "unindexed-structure-parent";
            fail(Failure::Case::unknown);
        }
    }
    if (key == "ParentTree") return "ParentTree=" + parentTree(value, depth + 1);
    if (key == "Stm" && value.is(PdfType::stream)) return "Stm=" + semanticValue(value, depth + 1);
    return key + "=" + structureValue(value, depth + 1);
}

std::string SemanticPDFInventory::structureValue(const PdfObj& object, int depth) {
    consumeNode(depth);
    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    switch (*type) {
    case PdfType::null: return "null";
    case PdfType::boolean: {
        const auto value = object.boolean();
        if (!value) fail(Failure::Case::unknown);
        return *value ? "b:1" : "b:0";
    }
    case PdfType::integer:
    case PdfType::real: {
        const auto value = object.number();
        if (!value) fail(Failure::Case::unknown);
        return semanticNumber(*value);
    }
    case PdfType::name: {
        // Structure types and roles are compared as written: no name here
        // is a font's, so no subset prefix is dropped.
        const auto value = object.name();
        if (!value) fail(Failure::Case::unknown);
        return bounded("n:" + *value);
    }
    case PdfType::string: return bounded("s:" + object.text().value_or(""));
    case PdfType::array: {
        const auto count = object.arraySize();
        if (!count) fail(Failure::Case::unknown);
        std::string text;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = object.at(index);
            if (!element) fail(Failure::Case::unknown);
            if (index > 0) text += ",";
            text += structureValue(*element, depth + 1);
        }
        return text;
    }
    case PdfType::dictionary: return structureDictionary(object, depth);
    case PdfType::stream: return semanticValue(object, depth);
    case PdfType::other: break;
    }
    fail(Failure::Case::unknown);
}

}  // namespace media_compression
