#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/json.hpp"

// Text to Json through the library's event parser with a tree builder of
// our own. The library's own builder inserts each member into the object
// at once; the object keeps its members in a vector of pairs whose keys are
// const, so every time that vector grows it copies the members already in
// it, and copying a value recurses: a deep value followed by two more keys
// overflowed the stack, and an object of n members cost n squared key
// comparisons. Here an object's members are gathered first and placed once,
// in the order of their first appearance, a repeated key keeping its last
// value, as before.

namespace support {
namespace {

class TreeBuilder {
public:
    explicit TreeBuilder(std::size_t maximumDepth) : maximumDepth_(maximumDepth) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool b) { return value(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return value(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return value(Json(n)); }
    bool number_float(Json::number_float_t n, const Json::string_t&) { return value(Json(n)); }
    bool string(Json::string_t& s) { return value(Json(std::move(s))); }
    bool binary(Json::binary_t& b) { return value(Json(std::move(b))); }

    bool start_object(std::size_t) {
        refuseDeeperNesting();
        open_.push_back(Container{Json(), {}, true});
        return true;
    }
    bool key(Json::string_t& k) {
        open_.back().members.emplace_back(std::move(k), Json());
        return true;
    }
    bool end_object() {
        Container done = std::move(open_.back());
        open_.pop_back();
        return value(objectOf(std::move(done.members)));
    }
    bool start_array(std::size_t) {
        refuseDeeperNesting();
        open_.push_back(Container{Json::array(), {}, false});
        return true;
    }
    bool end_array() {
        Json done = std::move(open_.back().array);
        open_.pop_back();
        return value(std::move(done));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw DecodingError(DecodingError::Kind::corrupt, error.what());
    }

    Json result() { return std::move(root_); }

private:
    struct Container {
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        bool isObject;
    };

    // Encoding and copying a value recurse once per level, so a decoded
    // value never nests deeper than the limit.
    void refuseDeeperNesting() const {
        if (open_.size() >= maximumDepth_)
            throw DecodingError(DecodingError::Kind::corrupt, "JSON: nested too deeply");
    }

    bool value(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
        } else if (open_.back().isObject) {
            open_.back().members.back().second = std::move(v);
        } else {
            open_.back().array.get_ref<Json::array_t&>().push_back(std::move(v));
        }
        return true;
    }

    static Json objectOf(std::vector<std::pair<std::string, Json>> members) {
        Json object = Json::object();
        auto& placed = object.get_ref<Json::object_t&>();
        placed.reserve(members.size());
        // A record's few members are searched in place; an index by key
        // pays only for large objects.
        const bool indexed = members.size() > kMembersSearchedInPlace;
        std::unordered_map<std::string_view, std::size_t> position;
        if (indexed) position.reserve(members.size());
        for (auto& [key, member] : members) {
            const std::size_t earlier = indexed ? indexedPosition(position, key) : placedPosition(placed, key);
            if (earlier < placed.size()) {
                (placed.begin() + static_cast<std::ptrdiff_t>(earlier))->second = std::move(member);
                continue;
            }
            // Room was reserved: nothing already placed moves or copies,
            // so the keys placed can be looked up by view.
            placed.Container::emplace_back(std::move(key), std::move(member));
            if (indexed) position.emplace(placed.back().first, placed.size() - 1);
        }
        return object;
    }

    static constexpr std::size_t kMembersSearchedInPlace = 24;

    // The position of the key among the members placed, or their count.
    static std::size_t placedPosition(const Json::object_t& placed, std::string_view key) {
        for (std::size_t index = 0; index < placed.size(); ++index)
            if ((placed.begin() + static_cast<std::ptrdiff_t>(index))->first == key) return index;
        return placed.size();
    }
    static std::size_t indexedPosition(const std::unordered_map<std::string_view, std::size_t>& position,
                                       std::string_view key) {
        const auto found = position.find(key);
        return found == position.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    }

    std::size_t maximumDepth_;
    std::vector<Container> open_;
    Json root_;
};

Json decodeNestedAtMost(std::string_view text, std::size_t maximumDepth) {
    TreeBuilder builder(maximumDepth);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.result();
}

}  // namespace

Json decodeJson(std::string_view text) { return decodeNestedAtMost(text, kMaximumJsonDepth); }

Json decodeDeepJson(std::string_view text) {
    return decodeNestedAtMost(text, std::numeric_limits<std::size_t>::max());
}

}  // namespace support
