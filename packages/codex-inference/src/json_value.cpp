/*
 * Implements copying, moving, destruction and comparison of a JSON tree without recursing to the
 * depth of the data. Copying, destroying and comparing each keep a pending list on the heap, take
 * one node at a time and add its children, so deep nesting costs heap memory and not call stack.
 * Both assignments build a temporary and swap with it, which leaves the old contents to the
 * destructor. The accessors return an empty result when the value holds another type.
 */
#include "codex_inference/json_value.hpp"

#include <utility>

namespace codex_inference {

namespace {

// Empty containers count as leaves: destroying one goes no deeper, so it need not be set aside.
bool holdsNonEmptyContainer(const JSONValue& value) noexcept {
    if (const auto* array = value.arrayValue()) return !array->empty();
    if (const auto* object = value.objectValue()) return !object->empty();
    return false;
}

// Moves every child that has children of its own out of value, so that
// destroying value afterwards goes no deeper than its direct children.
void detachNestedChildren(JSONValue& value, std::vector<JSONValue>& pending) {
    auto detach = [&pending](JSONValue& child) {
        // Moving leaves a null behind.
        if (holdsNonEmptyContainer(child)) pending.push_back(std::move(child));
    };
    if (auto* array = value.arrayValue()) {
        for (auto& child : *array) detach(child);
    } else if (auto* object = value.objectValue()) {
        for (auto& member : *object) detach(member.second);
    }
}

}  // namespace

JSONValue::JSONValue(const JSONValue& other) : storage_(nullptr) {
    // Each container is made with empty children first; its children are
    // filled in later from this list instead of by recursive copies.
    std::vector<std::pair<const JSONValue*, JSONValue*>> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        if (const auto* array = source->arrayValue()) {
            // The array gets its full size at once, because the pending list keeps pointers to its
            // elements and later growth would move them.
            auto& copy = target->storage_.emplace<Array>(array->size());
            for (std::size_t i = 0; i < array->size(); ++i) pending.emplace_back(&(*array)[i], &copy[i]);
        } else if (const auto* object = source->objectValue()) {
            auto& copy = target->storage_.emplace<Object>();
            for (const auto& [name, value] : *object) {
                // Members arrive in name order, so the hint at the end is always right and spares
                // a search. The pointer taken to each new member relies on later insertions not
                // moving it.
                const auto made = copy.emplace_hint(copy.end(), name, JSONValue());
                pending.emplace_back(&value, &made->second);
            }
        } else if (const auto* text = source->stringValue()) {
            target->storage_.emplace<std::string>(*text);
        } else if (const auto number = source->numberValue()) {
            target->storage_.emplace<double>(*number);
        } else if (const auto flag = source->boolValue()) {
            target->storage_.emplace<bool>(*flag);
        }
    }
}

JSONValue::JSONValue(JSONValue&& other) noexcept : storage_(std::move(other.storage_)) {
    // A moved-from variant still holds its old alternative, so it is set to null explicitly;
    // detachNestedChildren counts on finding a null where a child was taken.
    other.storage_.emplace<std::nullptr_t>();
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    // The copy is complete before this value changes, so self-assignment works and a copy that
    // throws leaves the old contents in place.
    JSONValue copy(other);
    storage_.swap(copy.storage_);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    // Taking other first keeps this safe when other lies inside this value.
    JSONValue taken(std::move(other));
    storage_.swap(taken.storage_);
    return *this;
}

// Flattens the tree before the members are destroyed. For [[[1]]], the outer array gives up [[1]]
// to the list; that one in turn gives up [1], whose child 1 is a scalar and stays. Each array is
// then destroyed holding only nulls, scalars or empty containers, so destructor calls nest just a
// few levels however deep the input was.
JSONValue::~JSONValue() {
    if (!holdsNonEmptyContainer(*this)) return;
    std::vector<JSONValue> pending;
    detachNestedChildren(*this, pending);
    while (!pending.empty()) {
        // The value is moved out before pop_back, since detaching its children pushes onto the
        // same list.
        JSONValue value = std::move(pending.back());
        pending.pop_back();
        detachNestedChildren(value, pending);
    }
}

std::optional<double> JSONValue::numberValue() const noexcept {
    if (const auto* number = std::get_if<double>(&storage_)) return *number;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const noexcept {
    if (const auto* flag = std::get_if<bool>(&storage_)) return *flag;
    return std::nullopt;
}

// A null pointer means the name is absent or this is not an object. A member that is present with
// a JSON null gives a valid pointer, so callers can tell the two apart.
const JSONValue* JSONValue::member(std::string_view name) const noexcept {
    const auto* object = objectValue();
    if (!object) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &found->second;
}

// Compares pairs of nodes from a list and stops at the first difference; equality is known only
// once the list is empty.
bool operator==(const JSONValue& a, const JSONValue& b) {
    std::vector<std::pair<const JSONValue*, const JSONValue*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [left, right] = pending.back();
        pending.pop_back();
        if (left->kind() != right->kind()) return false;
        switch (left->kind()) {
        case JSONValue::Kind::object: {
            const auto& leftMembers = *left->objectValue();
            const auto& rightMembers = *right->objectValue();
            // Equal sizes also keep rightMember from running past the end in the loop below.
            if (leftMembers.size() != rightMembers.size()) return false;
            // Both maps are ordered by name, so equal objects line up.
            auto rightMember = rightMembers.begin();
            for (const auto& [name, value] : leftMembers) {
                if (name != rightMember->first) return false;
                pending.emplace_back(&value, &rightMember->second);
                ++rightMember;
            }
            break;
        }
        case JSONValue::Kind::array: {
            const auto& leftElements = *left->arrayValue();
            const auto& rightElements = *right->arrayValue();
            if (leftElements.size() != rightElements.size()) return false;
            for (std::size_t i = 0; i < leftElements.size(); ++i) pending.emplace_back(&leftElements[i], &rightElements[i]);
            break;
        }
        case JSONValue::Kind::string:
            if (*left->stringValue() != *right->stringValue()) return false;
            break;
        case JSONValue::Kind::number:
            // Plain double comparison: 0 equals -0, and not-a-number equals nothing, not even
            // itself.
            if (*left->numberValue() != *right->numberValue()) return false;
            break;
        case JSONValue::Kind::boolean:
            if (*left->boolValue() != *right->boolValue()) return false;
            break;
        case JSONValue::Kind::null:
            break;
        }
    }
    return true;
}

}  // namespace codex_inference
