/*
 * Runs a JSON text through the library's event parser and stops it at the first syntax error or
 * oversized object, without building a value. The handler keeps a stack with one entry per open
 * container, so a nested object is counted apart from the one around it.
 */
#include "reply_shape.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace mail_intake {

namespace {

// Counts the members of every open object; arrays and scalars pass.
class ShapeCheck {
public:
    using Json = support::Json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        open_.push_back(0);
        return true;
    }
    // A key event comes only inside an object, so back() is that object's counter. Key 1024 still
    // passes and key 1025 ends the parse; repeated names count each time.
    bool key(Json::string_t&) { return ++open_.back() <= kMaximumObjectMembers; }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(kArray);
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Arrays sit on the same stack; their entry is never counted.
    static constexpr std::size_t kArray = SIZE_MAX;
    std::vector<std::size_t> open_;
};

}  // namespace

bool hasDecodableShape(std::string_view text) {
    ShapeCheck check;
    return support::Json::sax_parse(text.begin(), text.end(), &check);
}

}  // namespace mail_intake
